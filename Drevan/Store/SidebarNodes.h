#pragma once

// Values of the store's sidebar caches: the archive tree and the sidebar's nodes.

#include "Database/Archive.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pax {

// Archives nested by their root folders; `children` is empty for a leaf.
struct ArchiveTreeNode {
    Archive archive;
    std::vector<ArchiveTreeNode> children;
    // The archive's id, or -1 without one.
    std::int64_t identity() const { return archive.id.value_or(-1); }
};

struct SidebarNode {
    // An archive (its id), or a folder of an archive (the archive id and the path).
    struct Kind {
        enum class Case { archive, folder };
        Case kind = Case::archive;
        std::int64_t archiveID = 0;
        std::string path;  // folder only
        static Kind archiveNode(std::int64_t id) { return {Case::archive, id, {}}; }
        static Kind folderNode(std::int64_t id, std::string path) {
            return {Case::folder, id, std::move(path)};
        }
        friend bool operator==(const Kind&, const Kind&) = default;
    };

    QString id;  // "a-<archive id>" or "f-<archive id>-<path>"
    Kind kind;
    QString title;
    // The symbol's name; the views map it to an icon.
    QString systemImage;
    std::optional<std::int64_t> count;  // folders only
    std::vector<SidebarNode> children;  // empty for a leaf
};

}  // namespace pax
