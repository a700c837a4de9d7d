#pragma once

// The hellos that open every session, host events, and the pairing request
// and reply.

#include "PaxellonKit/Core/Bytes.h"
#include "PaxellonKit/Core/FrameCodec.h"
#include "PaxellonKit/Core/RelayRoute.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pax {

struct ClientHello {
    std::string name;
    std::string deviceClass;
    std::int64_t protocolMinor = 0;
    std::set<std::string> features;

    bool operator==(const ClientHello&) const = default;
    // The host accepts a name of at most 128 UTF-8 bytes.
    bool isValid() const;
};

struct HostSettingsDTO {
    bool showDuplicates = false;
    bool burstStacking = false;
    bool includePhotosLibrary = false;
    double searchRelevance = 0;

    bool operator==(const HostSettingsDTO&) const = default;
};

struct HostHello {
    std::string name;
    std::int64_t protocolMinor = 0;
    std::set<std::string> features;
    std::string peerID;
    std::int64_t libraryRevision = 0;
    std::int64_t collectionsRevision = 0;
    std::int64_t searchIndexGeneration = 0;
    bool canSearch = false;
    HostSettingsDTO settings;
    std::optional<std::vector<std::string>> endpoints;
    std::optional<RelayRoute> relay;
    std::optional<std::string> relayCredential;
    std::optional<bool> relayEnabled;
    std::optional<bool> canEditCollections;
    std::optional<bool> sortsSearch;

    bool operator==(const HostHello&) const = default;

    bool allowsSearchSort() const;
    bool allowsCollectionEditing() const;
};

struct HostEventDTO {
    // Unknown texts read as `multiple`.
    enum class Reason { library, collections, searchIndex, multiple, access };

    std::int64_t libraryRevision = 0;
    std::int64_t collectionsRevision = 0;
    std::int64_t searchIndexGeneration = 0;
    Reason reason = Reason::multiple;
    std::optional<bool> canEditCollections;
    std::optional<bool> sortsSearch;

    bool operator==(const HostEventDTO&) const = default;

    // The one event that replaces this waiting event and the newer one.
    HostEventDTO merged(const HostEventDTO& newer) const;
    // Kind "event", id 0, op "host.events", the event's JSON as body.
    Frame eventFrame() const;
};

struct PairingRequest {
    std::string name;
    std::string deviceClass;
    Bytes handshakeHash;

    bool operator==(const PairingRequest&) const = default;
    // Name at most 128 and device class at most 64 UTF-8 bytes.
    bool isValid() const;
};

struct PairingResult {
    std::string hostName;
    std::string peerID;

    bool operator==(const PairingResult&) const = default;
};

inline constexpr std::size_t kMaxDeviceNameBytes = 128;
inline constexpr std::size_t kMaxDeviceClassBytes = 64;

void toJSON(nlohmann::json& json, const ClientHello& value);
void fromJSON(const nlohmann::json& json, ClientHello& value);
void toJSON(nlohmann::json& json, const HostSettingsDTO& value);
void fromJSON(const nlohmann::json& json, HostSettingsDTO& value);
void toJSON(nlohmann::json& json, const HostHello& value);
void fromJSON(const nlohmann::json& json, HostHello& value);
void toJSON(nlohmann::json& json, const HostEventDTO& value);
void fromJSON(const nlohmann::json& json, HostEventDTO& value);
void toJSON(nlohmann::json& json, const PairingRequest& value);
void fromJSON(const nlohmann::json& json, PairingRequest& value);
void toJSON(nlohmann::json& json, const PairingResult& value);
void fromJSON(const nlohmann::json& json, PairingResult& value);

}  // namespace pax
