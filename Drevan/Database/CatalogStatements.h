#pragma once

// Helpers of the catalogue writes for statements that carry id lists: lists go
// to SQLite in slices so that no statement exceeds the host's variable limit.

#include "Database/Sqlite.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pax::catalog {

inline constexpr std::size_t idSliceSize = 500;

// Calls body(slice) for consecutive slices of at most `size` ids, in order.
template <class F>
void forEachSlice(std::span<const std::int64_t> ids, std::size_t size, F&& body) {
    for (std::size_t start = 0; start < ids.size(); start += size)
        body(ids.subspan(start, std::min(size, ids.size() - start)));
}

// Runs head + "?,?,…" + tail once per slice of ids, with `leading` bound before
// the ids. Returns the summed change count.
inline std::int64_t executeForIDs(Connection& connection, std::string_view head, std::string_view tail,
                                  std::span<const std::int64_t> ids, const Arguments& leading = {}) {
    std::int64_t changed = 0;
    forEachSlice(ids, idSliceSize, [&](std::span<const std::int64_t> slice) {
        Arguments arguments = leading;
        arguments.insert(arguments.end(), slice.begin(), slice.end());
        changed += connection.executeArguments(
            std::string(head) + placeholders(slice.size()) + std::string(tail), arguments);
    });
    return changed;
}

// The ids as one JSON array text, for "IN (SELECT value FROM json_each(?))".
inline std::string jsonIDArray(std::span<const std::int64_t> ids) {
    std::string text = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) text += ',';
        text += std::to_string(ids[i]);
    }
    text += ']';
    return text;
}

// Text of a folder range: rows under F have relativePath >= F + "/" and < F + "0".
inline std::string folderLowerBound(std::string_view folder) {
    return std::string(folder) + "/";
}
inline std::string folderUpperBound(std::string_view folder) {
    return std::string(folder) + "0";
}

}  // namespace pax::catalog
