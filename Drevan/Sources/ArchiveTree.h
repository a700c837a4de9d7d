#pragma once

// The nested archives of a remote host's library as an ordered tree for the
// sidebar, and the one way counts are shown to the user.

#include "PaxellonKit/Core/LibrarySnapshotMessages.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace pax {

struct ArchiveNode {
    ArchiveDTO archive;
    // Archives nested directly under this one, in display order; absent for a leaf.
    std::optional<std::vector<ArchiveNode>> children;

    std::int64_t id() const noexcept { return archive.id; }
    bool operator==(const ArchiveNode&) const = default;

    // Root nodes in display order; nesting stops at depth 32. Archives on a
    // parent chain that never reaches a root are left out.
    static std::vector<ArchiveNode> buildTree(const LibrarySnapshotDTO& snapshot);
};

// A count in the user's current locale with its digit grouping ("12,345" in English).
QString formattedCount(std::int64_t count);

}  // namespace pax

template <>
struct std::hash<pax::ArchiveNode> {
    std::size_t operator()(const pax::ArchiveNode& node) const noexcept {
        return std::hash<std::int64_t>()(node.id());
    }
};
