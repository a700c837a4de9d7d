/*
 * Turns relay payloads into signed text tokens and back. Signing runs from a payload's toJSON
 * through signWith, which signs the serialised text together with its label. Reading runs the
 * other way: split at the dot, decode, then fromJSON, with or without a signature check. The two
 * relay-issued kinds are peeked first, because the key id that selects the verification key sits
 * inside the payload itself. No clock is consulted here: exp is handed back or compared with other
 * values, so judging whether a token has expired is left to the caller.
 */
#include "PaxellonKit/Core/RelayAdmission.h"

#include "PaxellonKit/Core/Base64.h"
#include "PaxellonKit/Core/RelayRoute.h"
#include "PaxellonKit/Core/RemoteJSON.h"
#include "PaxellonKit/Core/RemoteJSONFields.h"

#include <set>
#include <vector>

namespace pax::RelayAdmission {

void toJSON(nlohmann::json& json, const PairingPass& pass) {
    using namespace jsonfield;
    // Starting from a fresh object drops whatever json held before. The member names end up in the
    // signed text and must stay equal to those fromJSON asks for.
    json = Value::object();
    put(json, "v", pass.v);
    put(json, "hostID", pass.hostID);
    put(json, "pass", pass.pass);
    put(json, "exp", pass.exp);
}

// Fields are filled one by one, so an exception partway leaves the payload half written. The
// peekPayload and verify templates hide that: they fill a local value and discard it when the
// reader fails.
void fromJSON(const nlohmann::json& json, PairingPass& pass) {
    using namespace jsonfield;
    object(json);
    pass.v = required<std::int64_t>(json, "v");
    pass.hostID = required<std::string>(json, "hostID");
    pass.pass = required<std::string>(json, "pass");
    pass.exp = required<std::int64_t>(json, "exp");
}

void toJSON(nlohmann::json& json, const HostLease& lease) {
    using namespace jsonfield;
    json = Value::object();
    put(json, "v", lease.v);
    put(json, "kid", lease.kid);
    put(json, "hostID", lease.hostID);
    put(json, "hostKey", lease.hostKey);
    put(json, "origin", lease.origin);
    put(json, "exp", lease.exp);
}

void fromJSON(const nlohmann::json& json, HostLease& lease) {
    using namespace jsonfield;
    object(json);
    lease.v = required<std::int64_t>(json, "v");
    lease.kid = required<std::string>(json, "kid");
    lease.hostID = required<std::string>(json, "hostID");
    lease.hostKey = required<std::string>(json, "hostKey");
    lease.origin = required<std::string>(json, "origin");
    lease.exp = required<std::int64_t>(json, "exp");
}

// readHostAdmission accepts exactly these seven member names, so a member added here must also
// join its expected set, or newly written admissions are refused.
void toJSON(nlohmann::json& json, const HostAdmission& admission) {
    using namespace jsonfield;
    json = Value::object();
    put(json, "v", admission.v);
    put(json, "kid", admission.kid);
    put(json, "hostID", admission.hostID);
    put(json, "hostKey", admission.hostKey);
    put(json, "origin", admission.origin);
    put(json, "iat", admission.iat);
    put(json, "exp", admission.exp);
}

void fromJSON(const nlohmann::json& json, HostAdmission& admission) {
    using namespace jsonfield;
    object(json);
    admission.v = required<std::int64_t>(json, "v");
    admission.kid = required<std::string>(json, "kid");
    admission.hostID = required<std::string>(json, "hostID");
    admission.hostKey = required<std::string>(json, "hostKey");
    admission.origin = required<std::string>(json, "origin");
    admission.iat = required<std::int64_t>(json, "iat");
    admission.exp = required<std::int64_t>(json, "exp");
}

void toJSON(nlohmann::json& json, const ClientCredential& credential) {
    using namespace jsonfield;
    json = Value::object();
    put(json, "v", credential.v);
    put(json, "hostID", credential.hostID);
    put(json, "clientKey", credential.clientKey);
    put(json, "exp", credential.exp);
}

void fromJSON(const nlohmann::json& json, ClientCredential& credential) {
    using namespace jsonfield;
    object(json);
    credential.v = required<std::int64_t>(json, "v");
    credential.hostID = required<std::string>(json, "hostID");
    credential.clientKey = required<std::string>(json, "clientKey");
    credential.exp = required<std::int64_t>(json, "exp");
}

void toJSON(nlohmann::json& json, const DeviceList& list) {
    using namespace jsonfield;
    json = Value::object();
    put(json, "v", list.v);
    put(json, "hostID", list.hostID);
    put(json, "seq", list.seq);
    put(json, "devices", list.devices);
}

void fromJSON(const nlohmann::json& json, DeviceList& list) {
    using namespace jsonfield;
    object(json);
    list.v = required<std::int64_t>(json, "v");
    list.hostID = required<std::string>(json, "hostID");
    list.seq = required<std::int64_t>(json, "seq");
    list.devices = required<std::vector<std::string>>(json, "devices");
}

// This text goes into the bytes that proofMessage builds, so changing a word here changes what
// both ends of a proof must sign and check.
std::string_view routeText(Route route) {
    return route == Route::host ? "host" : "client";
}

std::optional<Route> routeFromText(std::string_view text) {
    if (text == "host") return Route::host;
    if (text == "client") return Route::client;
    return std::nullopt;
}

KeyTable makeKeyTable(const std::vector<std::pair<std::string, std::string>>& pairs) {
    KeyTable table;
    for (const auto& [id, text] : pairs) {
        auto key = base64URLDecode(text);
        if (!key || !crypto::isUsableEd25519PublicKey(*key)) continue;
        table[id] = std::move(*key);
    }
    return table;
}

std::string base64URL(const Bytes& bytes) {
    return base64URLEncode(asStringView(bytes));
}

std::optional<Bytes> base64URLDecode(std::string_view text) {
    std::string standard;
    // Three is the most padding the loop below can add: 5 characters grow to 8, while 22 grow to
    // 24 and 43 to 44.
    standard.reserve(text.size() + 3);
    for (const char c : text) standard.push_back(c == '-' ? '+' : c == '_' ? '/' : c);
    while (standard.size() % 4 != 0) standard.push_back('=');
    auto decoded = base64Decode(standard);
    if (!decoded) return std::nullopt;
    return toBytes(*decoded);
}

std::string sha256Base64URL(const Bytes& bytes) {
    return base64URL(crypto::sha256(bytes));
}

std::string hostID(const Bytes& publicKey) {
    return hexDigestString(crypto::sha256(publicKey));
}

namespace {

// The zero byte marks where the label ends. Joined directly, label "ab" with payload "c" would
// give the same bytes as label "a" with payload "bc", and one signature would fit both.
Bytes signedMessage(std::string_view label, std::string_view payload) {
    Bytes message = toBytes(label);
    message.push_back(0);
    message.insert(message.end(), payload.begin(), payload.end());
    return message;
}

}  // namespace

namespace detail {

// Works on an untyped pointer so that one body serves every payload type; the writer passed by the
// sign template casts it back to the type it came from.
std::string signWith(const void* payload, Writer writer, std::string_view label,
                     const SecretBytes& signingKey) {
    nlohmann::json json;
    writer(json, payload);
    // This one string is both signed and encoded. Checkers verify the decoded bytes and never
    // serialise the payload again, so the two uses must not come from separate writes.
    const std::string text = writeJSON(json, JSONWriteOptions{.escapeSlash = false, .indent = -1});
    const Bytes signature = crypto::ed25519Sign(signingKey, signedMessage(label, text));
    return base64URLEncode(text) + "." + base64URL(signature);
}

bool peekWith(std::string_view token, void* payload, Reader reader) {
    // Without a dot, find gives npos and substr takes the whole text, so a bare payload can be
    // peeked too. The signature piece is not looked at, and a result proves nothing about who
    // wrote it.
    const auto payloadBytes = base64URLDecode(token.substr(0, token.find('.')));
    if (!payloadBytes) return false;
    try {
        reader(readJSON(asStringView(*payloadBytes)), payload);
    } catch (...) {
        return false;
    }
    return true;
}

bool verifyWith(std::string_view token, std::string_view label, const Bytes& publicKey, void* payload,
                Reader reader) {
    const std::size_t dot = token.find('.');
    // The second search starts just after the first dot, so "a.b" passes while "ab" and "a.b.c"
    // are refused.
    if (dot == std::string_view::npos || token.find('.', dot + 1) != std::string_view::npos) return false;
    const auto payloadBytes = base64URLDecode(token.substr(0, dot));
    const auto signature = base64URLDecode(token.substr(dot + 1));
    if (!payloadBytes || !signature) return false;
    // The signature is checked before the JSON is parsed, so the parser and the reader only run on
    // bytes that the key's holder signed under this label.
    if (!crypto::ed25519Verify(publicKey, signedMessage(label, asStringView(*payloadBytes)), *signature))
        return false;
    try {
        reader(readJSON(asStringView(*payloadBytes)), payload);
    } catch (...) {
        return false;
    }
    return true;
}

}  // namespace detail

// Has three outcomes: nothing for an unreadable lease, another version or a failed signature; an
// unchecked lease when the key id is not in the table; a checked one when that key verifies it. A
// known key with a bad signature therefore never falls back to the unchecked result.
std::optional<CheckedToken<HostLease>> readHostLease(std::string_view token, const KeyTable& keys) {
    auto lease = peekPayload<HostLease>(token);
    if (!lease || lease->v != 1) return std::nullopt;
    const auto key = keys.find(lease->kid);
    if (key == keys.end()) return CheckedToken<HostLease>{std::move(*lease), false};
    auto verified = verify<HostLease>(token, leasePrefix, key->second);
    if (!verified) return std::nullopt;
    return CheckedToken<HostLease>{std::move(*verified), true};
}

std::optional<CheckedToken<HostAdmission>> readHostAdmission(std::string_view token, const KeyTable& keys) {
    // 31 days in seconds: 2,678,400.
    constexpr std::int64_t longestValidity = 31 * 24 * 60 * 60;
    const std::size_t dot = token.find('.');
    // Checked here because peekPayload tolerates a missing or extra piece, and an admission with
    // an unknown key id never reaches the stricter split in verifyWith.
    if (dot == std::string_view::npos || token.find('.', dot + 1) != std::string_view::npos)
        return std::nullopt;
    const auto payloadBytes = base64URLDecode(token.substr(0, dot));
    if (!payloadBytes) return std::nullopt;
    try {
        const auto json = readJSON(asStringView(*payloadBytes));
        if (!json.is_object()) return std::nullopt;
        static const std::set<std::string> expected{"v", "kid", "hostID", "hostKey", "origin", "iat", "exp"};
        std::set<std::string> present;
        for (const auto& item : json.items()) present.insert(item.key());
        // Comparing whole sets refuses an extra member as well as a missing one, whatever their
        // order; fromJSON alone would ignore the extra one.
        if (present != expected) return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    auto admission = peekPayload<HostAdmission>(token);
    if (!admission || admission->v != 1) return std::nullopt;
    const auto hostKey = base64URLDecode(admission->hostKey);
    // The id is recomputed from the key, so an admission cannot pair one host's id with another
    // host's key. The null test must stay first, since the later tests dereference the decoded
    // key.
    if (!hostKey || hostKey->size() != 32 || hostID(*hostKey) != admission->hostID) return std::nullopt;
    if (!RelayRoute::isUsable(admission->origin, admission->hostID)) return std::nullopt;
    // The order matters: once iat is at least 1 and exp is larger, the subtraction cannot
    // overflow. With iat 1,000, an exp of 2,679,400 is the last one accepted.
    if (admission->iat < 1 || admission->exp <= admission->iat ||
        admission->exp - admission->iat > longestValidity)
        return std::nullopt;
    const auto key = keys.find(admission->kid);
    // An admission returned unchecked has still passed the shape, host key, origin and validity
    // tests above; only its issuer is unproven.
    if (key == keys.end()) return CheckedToken<HostAdmission>{std::move(*admission), false};
    auto verified = verify<HostAdmission>(token, admissionPrefix, key->second);
    if (!verified) return std::nullopt;
    return CheckedToken<HostAdmission>{std::move(*verified), true};
}

std::string deviceToken(const Bytes& publicKey) {
    const Bytes digest = crypto::sha256(publicKey);
    // Sixteen bytes encode as five groups of three (20 characters) plus one byte (2 characters),
    // which gives the fixed length of 22.
    return base64URL(Bytes(digest.begin(), digest.begin() + 16));
}

// An empty key list still yields a signed list with no devices. The order of the keys is kept, so
// the same keys in another order produce a different token.
std::optional<std::string> makeDeviceList(const std::string& hostIDText, std::int64_t seq,
                                          const std::vector<Bytes>& deviceKeys,
                                          const SecretBytes& signingKey) {
    DeviceList list{1, hostIDText, seq, {}};
    std::set<std::string> seen;
    for (const Bytes& key : deviceKeys) {
        std::string token = deviceToken(key);
        // insert copies the token into seen, so moving it into the list afterwards does not
        // disturb the duplicate check.
        if (seen.insert(token).second) list.devices.push_back(std::move(token));
    }
    // Counted after duplicates are dropped: 70 keys with 10 repeats leave 60 devices and pass.
    if (list.devices.size() > maximumDevices) return std::nullopt;
    return sign(list, deviceListPrefix, signingKey);
}

// For a host the bytes are "pxrelay/1", 0, "host", 0, the id, 0, the nonce. With the route inside,
// a proof made for one route does not verify for the other.
Bytes proofMessage(Route route, std::string_view hostIDText, std::string_view nonce) {
    Bytes message = toBytes(relayProtocol);
    for (std::string_view piece : {routeText(route), hostIDText, nonce}) {
        message.push_back(0);
        message.insert(message.end(), piece.begin(), piece.end());
    }
    return message;
}

std::string proof(Route route, std::string_view hostIDText, std::string_view nonce,
                  const SecretBytes& signingKey) {
    return base64URL(crypto::ed25519Sign(signingKey, proofMessage(route, hostIDText, nonce)));
}

std::string makePairingPass(const std::string& hostIDText, const Bytes& passSecret, std::int64_t exp,
                            const SecretBytes& signingKey) {
    // Only the hash of the secret enters the token, so reading a pass does not reveal the secret.
    return signPairingPass(PairingPass{1, hostIDText, sha256Base64URL(passSecret), exp}, signingKey);
}

bool checkPairingPass(std::string_view token, const std::string& hostIDText, const Bytes& hostKey,
                      const Bytes& passSecret, std::int64_t exp) {
    // Ties the key to the expected host before using it. The signature alone shows only that the
    // holder of hostKey signed the pass, not that this key belongs to the host.
    if (hostID(hostKey) != hostIDText) return false;
    if (!crypto::isUsableEd25519PublicKey(hostKey)) return false;
    const auto pass = verifyPairingPass(token, hostKey);
    // exp must equal the caller's value exactly; a later expiry fails just as an earlier one does.
    return pass && pass->v == 1 && pass->hostID == hostIDText && pass->exp == exp &&
           pass->pass == sha256Base64URL(passSecret);
}

}  // namespace pax::RelayAdmission
