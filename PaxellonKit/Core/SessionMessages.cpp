/*
 * Checks, merges and converts the session messages between structs and JSON. Each toJSON starts
 * from a fresh object, and the matching fromJSON reads the same literal keys, so a key must be
 * changed in both. Plain members are read with required and std::optional members with optional,
 * which keeps "not sent" apart from false. The readers do not apply the size limits; isValid() is
 * a separate call. Host events that are still waiting can be folded into one with merged() before
 * eventFrame() wraps the result for sending.
 */
#include "PaxellonKit/Core/SessionMessages.h"

#include "PaxellonKit/Core/RemoteJSONFields.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"

#include <array>

namespace pax {
namespace {

// Indexed by the numeric value of HostEventDTO::Reason, so the order must match the enum: library
// is 0 and access is 4. A new reason needs its text at the same position, or toJSON would send the
// wrong name or read past the end.
constexpr std::array<std::string_view, 5> kReasonNames = {"library", "collections", "searchIndex", "multiple",
                                                          "access"};

}  // namespace

// size() counts bytes, not characters: 64 two-byte characters make 128 bytes and pass, 65 make 130
// and fail. An empty name passes.
bool ClientHello::isValid() const {
    return name.size() <= kMaxDeviceNameBytes;
}

// Both limits are inclusive and must hold together: a 128-byte name with a 65-byte device class
// fails.
bool PairingRequest::isValid() const {
    return name.size() <= kMaxDeviceNameBytes && deviceClass.size() <= kMaxDeviceClassBytes;
}

// The feature must be listed, and then only an explicit false turns sorting off; a host that
// leaves sortsSearch out still allows it. The set is keyed by std::string, hence the conversion
// for the lookup.
bool HostHello::allowsSearchSort() const {
    return features.contains(std::string(RemoteProtocol::featureSearchSort)) && sortsSearch.value_or(true);
}

// The default is the opposite of the one for sorting: a host that lists the feature but leaves
// canEditCollections out does not allow editing.
bool HostHello::allowsCollectionEditing() const {
    return features.contains(std::string(RemoteProtocol::featureCollectionEditing)) &&
           canEditCollections.value_or(false);
}

// Starts as a copy of the newer event, so the revisions and the generation are the newer ones.
// Equal reasons stay as they are, and access gives way to the other reason: access with library
// gives library in either order. Two different reasons without access, such as library and
// collections, become multiple.
HostEventDTO HostEventDTO::merged(const HostEventDTO& newer) const {
    HostEventDTO result = newer;
    if (reason == newer.reason || reason == Reason::access)
        result.reason = newer.reason;
    else if (newer.reason == Reason::access)
        result.reason = reason;
    else
        result.reason = Reason::multiple;
    // Tests whether the newer event has a value, not whether it is true. A newer false therefore
    // replaces an older true, while a newer event without the flag keeps the older value;
    // otherwise a waiting permission change would be lost in the merge.
    result.canEditCollections = newer.canEditCollections ? newer.canEditCollections : canEditCollections;
    result.sortsSearch = newer.sortsSearch ? newer.sortsSearch : sortsSearch;
    return result;
}

Frame HostEventDTO::eventFrame() const {
    return Frame{
        FrameHeader{FrameKind::event, 0, std::string(RemoteOp::hostEvents), std::nullopt, std::nullopt},
        RemoteProtocol::encodeBody(*this)};
}

using namespace jsonfield;

void toJSON(nlohmann::json& json, const ClientHello& v) {
    json = Value::object();
    put(json, "name", v.name);
    put(json, "deviceClass", v.deviceClass);
    put(json, "protocolMinor", v.protocolMinor);
    put(json, "features", v.features);
}

// Fields are assigned one after another, so if a read throws, the earlier members of v have
// already been overwritten.
void fromJSON(const nlohmann::json& json, ClientHello& v) {
    object(json);
    v.name = required<std::string>(json, "name");
    v.deviceClass = required<std::string>(json, "deviceClass");
    v.protocolMinor = required<std::int64_t>(json, "protocolMinor");
    v.features = required<std::set<std::string>>(json, "features");
}

// HostHello carries this record nested under its "settings" key.
void toJSON(nlohmann::json& json, const HostSettingsDTO& v) {
    json = Value::object();
    put(json, "showDuplicates", v.showDuplicates);
    put(json, "burstStacking", v.burstStacking);
    put(json, "includePhotosLibrary", v.includePhotosLibrary);
    put(json, "searchRelevance", v.searchRelevance);
}

void fromJSON(const nlohmann::json& json, HostSettingsDTO& v) {
    object(json);
    v.showDuplicates = required<bool>(json, "showDuplicates");
    v.burstStacking = required<bool>(json, "burstStacking");
    v.includePhotosLibrary = required<bool>(json, "includePhotosLibrary");
    v.searchRelevance = required<double>(json, "searchRelevance");
}

void toJSON(nlohmann::json& json, const HostHello& v) {
    json = Value::object();
    put(json, "name", v.name);
    put(json, "protocolMinor", v.protocolMinor);
    put(json, "features", v.features);
    put(json, "peerID", v.peerID);
    put(json, "libraryRevision", v.libraryRevision);
    put(json, "collectionsRevision", v.collectionsRevision);
    put(json, "searchIndexGeneration", v.searchIndexGeneration);
    put(json, "canSearch", v.canSearch);
    put(json, "settings", v.settings);
    put(json, "endpoints", v.endpoints);
    put(json, "relay", v.relay);
    put(json, "relayCredential", v.relayCredential);
    put(json, "relayEnabled", v.relayEnabled);
    put(json, "canEditCollections", v.canEditCollections);
    put(json, "sortsSearch", v.sortsSearch);
}

void fromJSON(const nlohmann::json& json, HostHello& v) {
    object(json);
    v.name = required<std::string>(json, "name");
    v.protocolMinor = required<std::int64_t>(json, "protocolMinor");
    v.features = required<std::set<std::string>>(json, "features");
    v.peerID = required<std::string>(json, "peerID");
    v.libraryRevision = required<std::int64_t>(json, "libraryRevision");
    v.collectionsRevision = required<std::int64_t>(json, "collectionsRevision");
    v.searchIndexGeneration = required<std::int64_t>(json, "searchIndexGeneration");
    v.canSearch = required<bool>(json, "canSearch");
    v.settings = required<HostSettingsDTO>(json, "settings");
    // From here on the fields may be left out. Absent permission flags stay unset and get their
    // defaults in allowsSearchSort() and allowsCollectionEditing().
    v.endpoints = optional<std::vector<std::string>>(json, "endpoints");
    v.relay = optional<RelayRoute>(json, "relay");
    v.relayCredential = optional<std::string>(json, "relayCredential");
    v.relayEnabled = optional<bool>(json, "relayEnabled");
    v.canEditCollections = optional<bool>(json, "canEditCollections");
    v.sortsSearch = optional<bool>(json, "sortsSearch");
}

void toJSON(nlohmann::json& json, const HostEventDTO& v) {
    json = Value::object();
    put(json, "libraryRevision", v.libraryRevision);
    put(json, "collectionsRevision", v.collectionsRevision);
    put(json, "searchIndexGeneration", v.searchIndexGeneration);
    json["reason"] = std::string(kReasonNames[static_cast<std::size_t>(v.reason)]);
    put(json, "canEditCollections", v.canEditCollections);
    put(json, "sortsSearch", v.sortsSearch);
}

void fromJSON(const nlohmann::json& json, HostEventDTO& v) {
    object(json);
    v.libraryRevision = required<std::int64_t>(json, "libraryRevision");
    v.collectionsRevision = required<std::int64_t>(json, "collectionsRevision");
    v.searchIndexGeneration = required<std::int64_t>(json, "searchIndexGeneration");
    const std::string reason = required<std::string>(json, "reason");
    v.reason = HostEventDTO::Reason::multiple;
    // The position of the matching text is the enum value: "collections" is found at index 1 and
    // becomes Reason::collections. Without a match the value set above stays.
    for (std::size_t i = 0; i < kReasonNames.size(); ++i)
        if (kReasonNames[i] == reason) v.reason = static_cast<HostEventDTO::Reason>(i);
    v.canEditCollections = optional<bool>(json, "canEditCollections");
    v.sortsSearch = optional<bool>(json, "sortsSearch");
}

void toJSON(nlohmann::json& json, const PairingRequest& v) {
    json = Value::object();
    put(json, "name", v.name);
    put(json, "deviceClass", v.deviceClass);
    put(json, "handshakeHash", v.handshakeHash);
}

void fromJSON(const nlohmann::json& json, PairingRequest& v) {
    object(json);
    v.name = required<std::string>(json, "name");
    v.deviceClass = required<std::string>(json, "deviceClass");
    v.handshakeHash = required<Bytes>(json, "handshakeHash");
}

void toJSON(nlohmann::json& json, const PairingResult& v) {
    json = Value::object();
    put(json, "hostName", v.hostName);
    put(json, "peerID", v.peerID);
}

void fromJSON(const nlohmann::json& json, PairingResult& v) {
    object(json);
    v.hostName = required<std::string>(json, "hostName");
    v.peerID = required<std::string>(json, "peerID");
}

}  // namespace pax
