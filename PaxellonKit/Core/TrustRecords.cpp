/*
 * Converts the trust state to JSON and back, and checks the rules a state must meet. Both
 * directions walk the same tree, from the state to its peers and hosts and on to their identities,
 * and hand the date epoch down so that writer and reader agree. Decoding looks at keys, types and
 * the port range; limits and duplicates are left to validate(), which the vault calls after each
 * decode and before each seal. Dates need special care, because the vault compares a decoded state
 * with the one it sealed.
 */
#include "PaxellonKit/Core/TrustRecords.h"

#include "PaxellonKit/Core/RemoteJSONFields.h"

#include <cmath>
#include <limits>

namespace pax {

namespace {

// The switch has no default, so a compiler can warn when a new code lacks a sentence; the return
// after it serves a value outside the enumerators.
const char* describe(TrustVaultError::Code code) {
    switch (code) {
        case TrustVaultError::Code::isolation:
            return "The remote access keys are stored in a folder that isn't private.";
        case TrustVaultError::Code::unavailable:
            return "The remote access keys are unavailable.";
        case TrustVaultError::Code::invalid:
            return "The remote access keys are damaged or the change isn't allowed.";
        case TrustVaultError::Code::missingEstablishedState:
            return "The remote access keys are missing.";
        case TrustVaultError::Code::unreadable:
            return "This device's stored trust could not be read.";
    }
    return "The remote access keys are unavailable.";
}

// `why` becomes the error's detail, while the user's sentence stays the one describe() gives for
// the code.
[[noreturn]] void invalid(const char* why) {
    throw TrustVaultError(TrustVaultError::Code::invalid, why);
}

// The JSON holds a bare number with no mark of its epoch. Reading with another epoch than the one
// written shifts the date by 31 years without an error.
void putDate(nlohmann::json& json, const char* key, TrustDate date, TrustDateEpoch epoch) {
    json[key] = epoch == TrustDateEpoch::since2001 ? secondsSince2001(date) : remoteSeconds(date);
}

TrustDate readDate(const nlohmann::json& value, TrustDateEpoch epoch) {
    const double seconds = jsonfield::readDouble(value);
    return epoch == TrustDateEpoch::since2001 ? dateFromSecondsSince2001(seconds) : remoteDate(seconds);
}

TrustDate requiredDate(const nlohmann::json& object, const char* key, TrustDateEpoch epoch) {
    const auto* found = jsonfield::member(object, key);
    if (!found) jsonfield::fail(std::string("missing key ") + key);
    return readDate(*found, epoch);
}

// A missing key is the one case that gives none here; a member that is found must read as a date.
std::optional<TrustDate> optionalDate(const nlohmann::json& object, const char* key, TrustDateEpoch epoch) {
    const auto* found = jsonfield::member(object, key);
    if (!found) return std::nullopt;
    return readDate(*found, epoch);
}

}  // namespace

TrustVaultError::TrustVaultError(Code code, std::string detail)
    : Error(describe(code), std::move(detail)), code_(code) {}

TrustVaultError::TrustVaultError(Code code, std::string userMessage, std::string detail)
    : Error(std::move(userMessage), std::move(detail)), code_(code) {}

// Adding the offset back must give the same double, or a decoded state would differ from the one
// sealed. With the offset of 978307200 seconds, a date at 978307201.5 gives the guess 1.5, which
// adds back exactly and is returned on the first pass.
double secondsSince2001(TrustDate date) {
    const double since1970 = remoteSeconds(date);
    const double guess = since1970 - kSecondsFrom1970To2001;
    // Infinity and NaN have no useful neighbour to try, so they leave before the search.
    if (!std::isfinite(guess)) return guess;
    // The subtraction may round; a neighbour may add back exactly where it does not.
    double candidate = guess;
    // Tests the guess and up to three steps from it. Each step moves one representable double up
    // when the sum is too small, else down; if none fits, the plain rounded difference is
    // returned.
    for (int i = 0; i < 4; ++i) {
        if (candidate + kSecondsFrom1970To2001 == since1970) return candidate;
        candidate = std::nextafter(candidate, candidate + kSecondsFrom1970To2001 < since1970
                                                  ? std::numeric_limits<double>::infinity()
                                                  : -std::numeric_limits<double>::infinity());
    }
    return guess;
}

TrustDate dateFromSecondsSince2001(double seconds) {
    return remoteDate(seconds + kSecondsFrom1970To2001);
}

// Built once on the first call and shared afterwards. The editing right is not in it, so a peer
// with just these rights cannot edit collections.
const std::set<std::string>& TrustedPeer::defaultRights() {
    static const std::set<std::string> rights{"browse", "search", "previews", "render"};
    return rights;
}

// Works on a copy, so nothing is stored until the caller saves the result. Granting a right twice
// or removing an absent one changes nothing.
TrustedPeer TrustedPeer::withCollectionEditing(bool allowed) const {
    TrustedPeer copy = *this;
    if (allowed)
        copy.rights.insert(std::string(collectionEditingRight));
    else
        copy.rights.erase(std::string(collectionEditingRight));
    return copy;
}

// Stops at the first broken rule. Counts are checked before the pairwise loops, which keeps those
// small: 10 peers need at most 45 comparisons.
void TrustState::validate() const {
    if (signing.size() != 32 || agreement.size() != 32) invalid("private key size");
    if (peers.size() > maxPeers || hosts.size() > maxHosts) invalid("too many entries");
    // Built and dropped at once: the constructor throws when the keys cannot be used. The size
    // check above has to come first so that it gets 32-byte keys.
    RemoteIdentity(signing, agreement);
    for (std::size_t i = 0; i < peers.size(); ++i)
        for (std::size_t j = i + 1; j < peers.size(); ++j)
            if (peers[i].id == peers[j].id) invalid("duplicate peer id");
    // TrustVault::peer() finds a device by its agreement key and returns the first match, so two
    // peers with one key would be ambiguous.
    for (std::size_t i = 0; i < peers.size(); ++i)
        for (std::size_t j = i + 1; j < peers.size(); ++j)
            if (peers[i].identity.agreementKey == peers[j].identity.agreementKey)
                invalid("duplicate peer key");
    // Hosts must differ by id alone here; saveHost() is what replaces a host with the same two
    // keys.
    for (std::size_t i = 0; i < hosts.size(); ++i)
        for (std::size_t j = i + 1; j < hosts.size(); ++j)
            if (hosts[i].id == hosts[j].id) invalid("duplicate host id");
    for (const auto& peer : peers) {
        if (peer.identity.signingKey.size() != 32 || peer.identity.agreementKey.size() != 32)
            invalid("peer key size");
        // Sizes count bytes, not characters: a name of 64 two-byte letters just fits, a 65th makes
        // 130 and fails. Empty strings pass.
        if (peer.name.size() > 128 || peer.deviceClass.size() > 64 || peer.id.size() > 64 ||
            peer.rights.size() > 32)
            invalid("peer limits");
    }
    for (const auto& host : hosts) {
        if (host.identity.signingKey.size() != 32 || host.identity.agreementKey.size() != 32)
            invalid("host key size");
        if (host.name.size() > 128 || host.id.size() > 64 || host.peerID.size() > 64 ||
            host.endpoints.size() > 16)
            invalid("host limits");
        for (const auto& endpoint : host.endpoints)
            if (endpoint.size() > 253) invalid("host endpoint");
    }
}

void toJSON(nlohmann::json& json, const TrustedPeer& peer, TrustDateEpoch epoch) {
    using namespace jsonfield;
    json = Value::object();
    put(json, "id", peer.id);
    put(json, "name", peer.name);
    put(json, "deviceClass", peer.deviceClass);
    toJSON(json["identity"], peer.identity);
    putDate(json, "pairedAt", peer.pairedAt, epoch);
    // An absent date leaves its key out, which optionalDate() reads back as none.
    if (peer.lastSeenAt) putDate(json, "lastSeenAt", *peer.lastSeenAt, epoch);
    put(json, "rights", peer.rights);
}

// Fields are assigned one by one, so a throw midway leaves the record half filled; callers must
// drop it then.
void fromJSON(const nlohmann::json& json, TrustedPeer& peer, TrustDateEpoch epoch) {
    using namespace jsonfield;
    object(json);
    peer.id = required<std::string>(json, "id");
    peer.name = required<std::string>(json, "name");
    peer.deviceClass = required<std::string>(json, "deviceClass");
    peer.identity = required<RemotePublicIdentity>(json, "identity");
    peer.pairedAt = requiredDate(json, "pairedAt", epoch);
    peer.lastSeenAt = optionalDate(json, "lastSeenAt", epoch);
    peer.rights = required<std::set<std::string>>(json, "rights");
}

void toJSON(nlohmann::json& json, const TrustedHost& host, TrustDateEpoch epoch) {
    using namespace jsonfield;
    json = Value::object();
    put(json, "id", host.id);
    put(json, "name", host.name);
    toJSON(json["identity"], host.identity);
    put(json, "endpoints", host.endpoints);
    put(json, "port", static_cast<std::int64_t>(host.port));
    putDate(json, "pairedAt", host.pairedAt, epoch);
    if (host.lastConnectedAt) putDate(json, "lastConnectedAt", *host.lastConnectedAt, epoch);
    put(json, "peerID", host.peerID);
    if (host.relay) toJSON(json["relay"], *host.relay);
    put(json, "relayCredential", host.relayCredential);
}

void fromJSON(const nlohmann::json& json, TrustedHost& host, TrustDateEpoch epoch) {
    using namespace jsonfield;
    object(json);
    host.id = required<std::string>(json, "id");
    host.name = required<std::string>(json, "name");
    host.identity = required<RemotePublicIdentity>(json, "identity");
    host.endpoints = required<std::vector<std::string>>(json, "endpoints");
    const std::int64_t port = required<std::int64_t>(json, "port");
    // Checked while still 64 bits wide, since the cast would wrap: 65616 would turn into port 80.
    // Port 0 is accepted.
    if (port < 0 || port > 65535) fail("port out of range");
    host.port = static_cast<std::uint16_t>(port);
    host.pairedAt = requiredDate(json, "pairedAt", epoch);
    host.lastConnectedAt = optionalDate(json, "lastConnectedAt", epoch);
    host.peerID = required<std::string>(json, "peerID");
    // Clears a route left in a reused record, since a missing key assigns nothing below.
    host.relay.reset();
    if (const Value* relay = member(json, "relay")) {
        RelayRoute route;
        fromJSON(*relay, route);
        host.relay = std::move(route);
    }
    host.relayCredential = optional<std::string>(json, "relayCredential");
}

void toJSON(nlohmann::json& json, const TrustState& state, TrustDateEpoch epoch) {
    using namespace jsonfield;
    json = Value::object();
    put(json, "signing", state.signing);
    put(json, "agreement", state.agreement);
    auto& peers = json["peers"] = Value::array();
    // emplace_back() returns the new element, which is then filled in place. The overload follows
    // from the record's type.
    for (const auto& peer : state.peers) toJSON(peers.emplace_back(), peer, epoch);
    auto& hosts = json["hosts"] = Value::array();
    for (const auto& host : state.hosts) toJSON(hosts.emplace_back(), host, epoch);
    put(json, "resumeClient", state.resumeClient);
}

void fromJSON(const nlohmann::json& json, TrustState& state, TrustDateEpoch epoch) {
    using namespace jsonfield;
    object(json);
    state.signing = required<Bytes>(json, "signing");
    state.agreement = required<Bytes>(json, "agreement");
    // An empty array is a valid list, but a missing key is an error, so lost data does not pass
    // for an empty list. Old entries are cleared first.
    const auto readList = [&](const char* key, auto& out) {
        const Value* list = member(json, key);
        if (!list) fail(std::string("missing key ") + key);
        if (!list->is_array()) fail("expected an array");
        out.clear();
        for (const auto& item : *list) fromJSON(item, out.emplace_back(), epoch);
    };
    readList("peers", state.peers);
    readList("hosts", state.hosts);
    state.resumeClient = optional<bool>(json, "resumeClient");
}

// Must use the same epoch as decodeTrustState(); changing one alone would shift the dates of
// stored states.
std::string encodeTrustState(const TrustState& state) {
    nlohmann::json json;
    toJSON(json, state, TrustDateEpoch::since2001);
    return writeJSON(json, JSONWriteOptions{.escapeSlash = false, .indent = -1});
}

// Does not apply the limits; callers run validate() on the result before relying on it.
TrustState decodeTrustState(std::string_view text) {
    TrustState state;
    fromJSON(readJSON(text), state, TrustDateEpoch::since2001);
    return state;
}

}  // namespace pax
