/*
 * Checks and JSON conversion for the playback status and the collection edit messages. A toJSON
 * starts from a fresh object and writes the fields; its fromJSON reads the same keys back as
 * required or optional, so the two halves of a pair have to change together. Reading does not
 * apply isValidName or isValid: whoever receives a value has to call them before using it.
 */
#include "PaxellonKit/Core/CollectionEditMessages.h"

#include "PaxellonKit/Core/RemoteJSONFields.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/UnicodeText.h"

#include <array>

namespace pax {
namespace {

// Indexed by the numeric value of PlaybackStatusDTO::State, in both directions: toJSON looks a
// text up by it and fromJSON casts the matching index back. `waiting` is 2 and gives "waiting"; an
// enumerator added or moved needs the same change here.
constexpr std::array<std::string_view, 4> kStateNames = {"ready", "converting", "waiting", "unsupported"};

}  // namespace

std::string CollectionNameDTO::trimmedName() const {
    return std::string(trimmedUnicodeWhitespace(name));
}

// The limit applies to the trimmed text, so white space at the ends costs nothing. `name` itself
// stays untrimmed; trimmedName gives the text that was measured.
bool CollectionNameDTO::isValidName() const {
    const std::string_view trimmed = trimmedUnicodeWhitespace(name);
    return !trimmed.empty() &&
           trimmed.size() <= static_cast<std::size_t>(RemoteLimits::maxCollectionNameBytes);
}

bool CollectionMembersDTO::isValid() const {
    return !photoIDs.empty() && photoIDs.size() <= static_cast<std::size_t>(RemoteLimits::maxIDsPerRequest);
}

using namespace jsonfield;

void toJSON(nlohmann::json& json, const PlaybackStatusDTO& v) {
    json = Value::object();
    json["state"] = std::string(kStateNames[static_cast<std::size_t>(v.state)]);
    put(json, "progress", v.progress);
    put(json, "byteCount", v.byteCount);
    put(json, "contentType", v.contentType);
    put(json, "message", v.message);
}

void fromJSON(const nlohmann::json& json, PlaybackStatusDTO& v) {
    object(json);
    const std::string state = required<std::string>(json, "state");
    // Set before the search, so that a text matching no name ends as `waiting` even when `v` held
    // another state before the call.
    v.state = PlaybackStatusDTO::State::waiting;
    for (std::size_t i = 0; i < kStateNames.size(); ++i)
        if (kStateNames[i] == state) v.state = static_cast<PlaybackStatusDTO::State>(i);
    v.progress = optional<double>(json, "progress");
    v.byteCount = optional<std::int64_t>(json, "byteCount");
    v.contentType = optional<std::string>(json, "contentType");
    v.message = optional<std::string>(json, "message");
}

void toJSON(nlohmann::json& json, const CollectionNameDTO& v) {
    json = Value::object();
    put(json, "id", v.id);
    put(json, "name", v.name);
}

void fromJSON(const nlohmann::json& json, CollectionNameDTO& v) {
    object(json);
    v.id = optional<std::int64_t>(json, "id");
    // Kept as received, white space included.
    v.name = required<std::string>(json, "name");
}

void toJSON(nlohmann::json& json, const CollectionRefDTO& v) {
    json = Value::object();
    put(json, "id", v.id);
}

void fromJSON(const nlohmann::json& json, CollectionRefDTO& v) {
    object(json);
    v.id = required<std::int64_t>(json, "id");
}

void toJSON(nlohmann::json& json, const CollectionMembersDTO& v) {
    json = Value::object();
    put(json, "collectionID", v.collectionID);
    put(json, "photoIDs", v.photoIDs);
}

void fromJSON(const nlohmann::json& json, CollectionMembersDTO& v) {
    object(json);
    v.collectionID = required<std::int64_t>(json, "collectionID");
    v.photoIDs = required<std::vector<std::int64_t>>(json, "photoIDs");
}

void toJSON(nlohmann::json& json, const CollectionEditResultDTO& v) {
    json = Value::object();
    put(json, "collectionsRevision", v.collectionsRevision);
    put(json, "collection", v.collection);
    put(json, "changed", v.changed);
}

void fromJSON(const nlohmann::json& json, CollectionEditResultDTO& v) {
    object(json);
    v.collectionsRevision = required<std::int64_t>(json, "collectionsRevision");
    v.collection = optional<CollectionDTO>(json, "collection");
    v.changed = required<std::int64_t>(json, "changed");
}

}  // namespace pax
