#pragma once

// Rebuilding the stack of one video (its own row, the poster, with the frames
// extracted from it), and the key of a stack within one folder.

#include "Database/Photo.h"

#include "Platform/Hash.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pax {

struct VideoStackRequest {
    // The video's own record, already stored; written again with the new stack's id.
    Photo poster;
    // The new frame records, not yet stored, each with sourceRelativePath set to
    // the poster's relativePath.
    std::vector<Photo> siblings;
};

struct VideoStackOutcome {
    std::optional<std::int64_t> posterId;
    std::vector<std::int64_t> frameIds;     // in sibling order
    std::vector<std::int64_t> orphanedIds;  // frames of the previous extraction, deleted
    bool inserted = false;                  // false: the rebuild failed and left nothing behind

    friend bool operator==(const VideoStackOutcome&, const VideoStackOutcome&) = default;
};

// One stack within one folder.
struct FolderStack {
    std::int64_t stack = 0;
    std::string folder;

    friend bool operator==(const FolderStack&, const FolderStack&) = default;
};

}  // namespace pax

template <>
struct std::hash<pax::FolderStack> {
    std::size_t operator()(const pax::FolderStack& key) const noexcept {
        std::size_t seed = std::hash<std::int64_t>{}(key.stack);
        pax::hashCombine(seed, key.folder);
        return seed;
    }
};
