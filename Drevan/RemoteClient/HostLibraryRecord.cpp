/*
 * Turns a host's cached library, and the state behind each browse page, into JSON text and back.
 * Writing goes from DTO to JSON, then shifts the dates, then makes the text; reading takes the
 * same steps in reverse, so both directions must treat the same date members. Page keys are
 * spliced together from text prepared once per state, so many queries can share one serialised
 * state. Text that cannot be written or read ends as an empty optional for the caller, not as an
 * exception.
 */
#include "RemoteClient/HostLibraryRecord.h"

#include "PaxellonKit/Core/Base64.h"
#include "PaxellonKit/Core/RemoteJSONFields.h"
#include "PaxellonKit/Core/TrustRecords.h"

namespace pax {

namespace {

using Value = nlohmann::json;

// Only the members named in these lists are shifted between the two epochs. A date member added to
// the DTOs must be added here too, or it would be stored counting from 1970.
constexpr const char* queryDates[] = {"capturedAfter", "capturedBefore"};
constexpr const char* photoDates[] = {"fileModifiedAt", "capturedAt"};

// The protocol's writers count from 1970; the record and the keys from 2001.
template <std::size_t N>
void datesTo2001(Value& object, const char* const (&keys)[N]) {
    if (!object.is_object()) return;
    for (const char* key : keys) {
        const auto found = object.find(key);
        // Absent and null dates are left as they are, so an optional date that is not set survives
        // the round trip.
        if (found == object.end() || !found->is_number()) continue;
        *found = secondsSince2001(remoteDate(found->get<double>()));
    }
}

// The inverse of datesTo2001. The epochs lie 978307200 seconds apart, so a stored 0 becomes
// 978307200.
template <std::size_t N>
void datesFrom2001(Value& object, const char* const (&keys)[N]) {
    if (!object.is_object()) return;
    for (const char* key : keys) {
        const auto found = object.find(key);
        if (found == object.end() || !found->is_number()) continue;
        *found = remoteSeconds(dateFromSecondsSince2001(found->get<double>()));
    }
}

Value queryJSON(const BrowseQueryDTO& query) {
    Value json;
    toJSON(json, query);
    datesTo2001(json, queryDates);
    return json;
}

BrowseQueryDTO queryFrom(Value json) {
    // The shift must come before fromJSON, which reads dates as the protocol counts them. The
    // parameter is a copy, so the caller's JSON keeps its own count.
    datesFrom2001(json, queryDates);
    BrowseQueryDTO query;
    fromJSON(json, query);
    return query;
}

Value pageJSON(const BrowsePageDTO& page) {
    Value json;
    toJSON(json, page);
    if (auto photos = json.find("photos"); photos != json.end() && photos->is_array())
        for (auto& photo : *photos) datesTo2001(photo, photoDates);
    return json;
}

BrowsePageDTO pageFrom(Value json) {
    if (auto photos = json.find("photos"); photos != json.end() && photos->is_array())
        for (auto& photo : *photos) datesFrom2001(photo, photoDates);
    BrowsePageDTO page;
    fromJSON(json, page);
    return page;
}

// The result points into `object`, which must outlive it. A missing key throws, and the decoders
// turn that into an empty result.
const Value& requiredMember(const Value& object, const char* key) {
    const Value* found = jsonfield::member(jsonfield::object(object), key);
    if (!found) jsonfield::fail(std::string("missing key ") + key);
    return *found;
}

}  // namespace

std::optional<std::string> HostSession::Context::key() const {
    // Serialises the whole state for a single key. For many queries under one state, keep a
    // KeyState instead.
    return KeyState(*this).key(query);
}

// Writes the state once and cuts it where the query belongs. With archives [3,7], index 5 and
// nothing else, beforeQuery is {"archives":[3,7],"index":5,"query": and afterQuery is a lone
// closing brace.
HostSession::KeyState::KeyState(Context context) : state(std::move(context)) {
    // The members sort as "archives", "collections", "index", "library",
    // "query", "settings": the query stands between the state's members.
    Value head = Value::object();
    // Written even when the list is empty, so `head` has at least one member and the comma put
    // before "query" is always valid JSON.
    head["archives"] = state.archives;
    if (state.collections) head["collections"] = *state.collections;
    if (state.index) head["index"] = *state.index;
    if (state.library) head["library"] = *state.library;
    try {
        std::string before = writeJSON(head);
        before.pop_back();  // the closing brace
        before += ",\"query\":";
        if (state.settings) {
            Value settings;
            toJSON(settings, *state.settings);
            afterQuery = ",\"settings\":" + writeJSON(settings);
        }
        afterQuery += '}';
        // Set last, once both halves have been written: key() takes a present beforeQuery as the
        // sign that the whole state can be used.
        beforeQuery = std::move(before);
    } catch (const RemoteJSONError&) {
        beforeQuery.reset();
    }
}

std::optional<std::string> HostSession::KeyState::key(const BrowseQueryDTO& query) const {
    if (!beforeQuery) return std::nullopt;
    try {
        const std::string written = writeJSON(queryJSON(query));
        std::string key;
        key.reserve(beforeQuery->size() + written.size() + afterQuery.size());
        key += *beforeQuery;
        key += written;
        key += afterQuery;
        return key;
    } catch (const RemoteJSONError&) {
        // Only this query fails; the prepared state stays good for others.
        return std::nullopt;
    }
}

std::optional<HostSession::StoredQuery> HostSession::StoredQuery::fromKey(std::string_view key) {
    try {
        const Value json = readJSON(key);
        // The whole key must parse, but its state members are not looked at.
        return StoredQuery{queryFrom(requiredMember(json, "query"))};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> HostSession::CachedLibrary::encode() const {
    Value json = Value::object();
    toJSON(json["hello"], hello);
    toJSON(json["snapshot"], *snapshot);
    Value list = Value::array();
    for (const CachedPage& entry : pages) {
        Value item = Value::object();
        // The key is itself JSON text; Base64 keeps its exact bytes in one plain string.
        item["key"] = base64Encode(entry.key);
        item["page"] = pageJSON(*entry.page);
        list.push_back(std::move(item));
    }
    json["pages"] = std::move(list);
    try {
        return writeJSON(json);
    } catch (const RemoteJSONError&) {
        return std::nullopt;
    }
}

std::optional<HostSession::CachedLibrary> HostSession::CachedLibrary::decode(std::string_view text) {
    try {
        const Value json = readJSON(text);
        CachedLibrary record;
        fromJSON(requiredMember(json, "hello"), record.hello);
        LibrarySnapshotDTO snapshot;
        fromJSON(requiredMember(json, "snapshot"), snapshot);
        record.snapshot = std::make_shared<const LibrarySnapshotDTO>(std::move(snapshot));
        const Value& list = requiredMember(json, "pages");
        // One bad entry discards the whole record: no partly read library is returned.
        if (!list.is_array()) return std::nullopt;
        for (const Value& item : list) {
            const Value& encodedKey = requiredMember(item, "key");
            if (!encodedKey.is_string()) return std::nullopt;
            std::optional<std::string> key = base64Decode(encodedKey.get<std::string>());
            if (!key) return std::nullopt;
            record.pages.push_back({std::move(*key), std::make_shared<const BrowsePageDTO>(
                                                         pageFrom(requiredMember(item, "page")))});
        }
        return record;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace pax
