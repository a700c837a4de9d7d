#pragma once

// Collections as the library lists them, and the stable, self-describing reads
// that agents and exports use: members most recently added first, membership row
// id descending on ties, the cover being the first member in that order.

#include "Database/Photo.h"
#include "Platform/Error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pax {

struct CollectionSummary {
    std::int64_t id = 0;
    std::string name;
    std::int64_t photoCount = 0;
    friend bool operator==(const CollectionSummary&, const CollectionSummary&) = default;
};

struct CollectionReadMetadata {
    static constexpr const char* memberOrder = "added_to_collection_desc";
    static constexpr const char* memberTieBreak = "membership_rowid_desc";

    std::int64_t id = 0;
    std::string name;
    std::int64_t photoCount = 0;
    std::optional<std::int64_t> coverPhotoID;
    std::string order = memberOrder;
    std::string tieBreak = memberTieBreak;
    friend bool operator==(const CollectionReadMetadata&, const CollectionReadMetadata&) = default;
};

struct CollectionReadPage {
    CollectionReadMetadata metadata;
    std::vector<Photo> photos;
    std::int64_t offset = 0;
};

struct CollectionExportSnapshot {
    CollectionReadMetadata metadata;
    std::vector<std::int64_t> photoIDs;
};

class CollectionReadError : public Error {
public:
    enum class Kind { tooManyPhotos, notFound, invalidBounds };

    static CollectionReadError tooManyPhotos(std::int64_t limit);
    static CollectionReadError notFound();
    static CollectionReadError invalidBounds();

    Kind kind() const noexcept { return kind_; }
    // The limit of tooManyPhotos; 0 for the other cases.
    std::int64_t limit() const noexcept { return limit_; }
    bool operator==(const CollectionReadError& other) const noexcept {
        return kind_ == other.kind_ && limit_ == other.limit_;
    }

private:
    CollectionReadError(Kind kind, std::int64_t limit, std::string description);
    Kind kind_;
    std::int64_t limit_;
};

}  // namespace pax
