#pragma once

// The counters that tell the on-disk vector stores whether they still match the
// catalogue: an identity per database file, every change to stored rows, and the
// changes that appending rows cannot express.

#include "Database/Blob.h"
#include "Platform/Error.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pax {

struct SearchIndexRevision {
    std::string identity;
    std::int64_t revision = 0;
    std::int64_t destructiveRevision = 0;
    friend bool operator==(const SearchIndexRevision&, const SearchIndexRevision&) = default;

    // {"identity": text, "revision": number, "destructiveRevision": number}.
    std::string toJSON() const;
    // Throws DecodingError when a key is missing or has the wrong kind.
    static SearchIndexRevision fromJSON(std::string_view json);
};

struct SearchIndexAppendSnapshot {
    SearchIndexRevision revision;
    std::vector<std::pair<std::int64_t, Blob>> evidence;  // ascending by id
    std::vector<std::pair<std::int64_t, Blob>> legacy;    // ascending by id
};

class SearchIndexRevisionError : public Error {
public:
    enum class Kind { missingRevision, incompatibleDimensions };
    explicit SearchIndexRevisionError(Kind kind);
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

}  // namespace pax
