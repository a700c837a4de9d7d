#pragma once

// Values of the store's sidebar caches: the archive tree and the sidebar's nodes.

#include "Database/Archive.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace pax {

struct ArchiveTreeNode {
    Archive archive;
    std::vector<ArchiveTreeNode> children;
};

struct SidebarNode {
    QString id;
    QString kind;
    QString title;
    QString systemImage;
    std::int64_t count = 0;
    std::vector<SidebarNode> children;
};

}  // namespace pax
