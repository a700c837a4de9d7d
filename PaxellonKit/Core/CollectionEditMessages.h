#pragma once

// Playback preparation status, and the bodies and reply of collection edits.

#include "PaxellonKit/Core/LibrarySnapshotMessages.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pax {

struct PlaybackStatusDTO {
    // Unknown texts read as `waiting`.
    enum class State { ready, converting, waiting, unsupported };

    State state = State::waiting;
    std::optional<double> progress;
    std::optional<std::int64_t> byteCount;
    std::optional<std::string> contentType;
    std::optional<std::string> message;

    bool operator==(const PlaybackStatusDTO&) const = default;
};

struct CollectionNameDTO {
    std::optional<std::int64_t> id;  // absent when creating
    std::string name;

    bool operator==(const CollectionNameDTO&) const = default;

    // `name` without Unicode white space and line breaks at either end.
    std::string trimmedName() const;
    // Not empty once trimmed, and at most 256 UTF-8 bytes.
    bool isValidName() const;
};

struct CollectionRefDTO {
    std::int64_t id = 0;
    bool operator==(const CollectionRefDTO&) const = default;
};

struct CollectionMembersDTO {
    std::int64_t collectionID = 0;
    std::vector<std::int64_t> photoIDs;

    bool operator==(const CollectionMembersDTO&) const = default;
    // 1 to 2,000 ids; repeats are not looked for.
    bool isValid() const;
};

struct CollectionEditResultDTO {
    std::int64_t collectionsRevision = 0;
    std::optional<CollectionDTO> collection;
    std::int64_t changed = 0;

    bool operator==(const CollectionEditResultDTO&) const = default;
};

void toJSON(nlohmann::json& json, const PlaybackStatusDTO& value);
void fromJSON(const nlohmann::json& json, PlaybackStatusDTO& value);
void toJSON(nlohmann::json& json, const CollectionNameDTO& value);
void fromJSON(const nlohmann::json& json, CollectionNameDTO& value);
void toJSON(nlohmann::json& json, const CollectionRefDTO& value);
void fromJSON(const nlohmann::json& json, CollectionRefDTO& value);
void toJSON(nlohmann::json& json, const CollectionMembersDTO& value);
void fromJSON(const nlohmann::json& json, CollectionMembersDTO& value);
void toJSON(nlohmann::json& json, const CollectionEditResultDTO& value);
void fromJSON(const nlohmann::json& json, CollectionEditResultDTO& value);

}  // namespace pax
