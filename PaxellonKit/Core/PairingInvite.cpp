/*
 * Makes, writes and reads the invite a host offers to a new device. On the host, localInvite or
 * relayInvite goes through makeInvite, and linkText then turns the result into JSON and Base64URL
 * text. fromLink takes those steps backwards and checks what it read against the rules for its
 * version and against the clock. The 32-byte secret drawn in makeInvite is the source of the
 * pairing key, the pair ID and the relay pass key, so both ends derive the same values from the
 * link.
 */
#include "PaxellonKit/Core/PairingInvite.h"

#include "PaxellonKit/Core/Base64.h"
#include "PaxellonKit/Core/Crypto.h"
#include "PaxellonKit/Core/RelayAdmission.h"
#include "PaxellonKit/Core/RemoteIdentity.h"
#include "PaxellonKit/Core/RemoteJSONFields.h"

#include <cmath>

namespace pax {

namespace {

// Labels of the values derived from an invite secret; host and client share them.
constexpr std::string_view kPairingKeyLabel = "pax-pair-pk";
constexpr std::string_view kPairIDLabel = "pax-pairid";
constexpr std::string_view kRelayPassLabel = "pax-relay-pass-key";
constexpr std::string_view kPrologueLabel = "pax-pair1";  // an 8-byte text and the pairing version digit
// Pins the label lengths at compile time. The labels go into the derived bytes, so host and client
// must use identical ones, and the prologue is its 9-byte label followed directly by the pair ID.
static_assert(kPairingKeyLabel.size() == 11 && kPairIDLabel.size() == 10 && kRelayPassLabel.size() == 18 &&
              kPrologueLabel.size() == 9);

// fromLink applies these limits, counting bytes and not characters. makeInvite does not look at
// them, so the host's caller has to stay within them for its link to be accepted.
constexpr std::size_t kMaxEndpoints = 16;
constexpr std::size_t kMaxEndpointBytes = 253;
constexpr std::size_t kMaxHostNameBytes = 128;

[[noreturn]] void refuse(PairingInviteError::Code code) {
    throw PairingInviteError(code);
}

std::string_view trimmed(std::string_view text) {
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Rounds down to a whole second: now = 1000.7 gives 1600. The relay pass carries the expiry as an
// integer, and a whole value converts to it without loss.
RemoteDate wholeSecondsAfter(RemoteDate now, std::int64_t seconds) {
    return remoteDate(std::floor(remoteSeconds(now) + static_cast<double>(seconds)));
}

PairingInvite makeInvite(std::int64_t version, std::string hostName, std::vector<std::string> endpoints,
                         std::uint16_t port, std::optional<RelayRoute> relay, const RemoteIdentity& identity,
                         RemoteDate now) {
    PairingInvite invite;
    invite.version = version;
    invite.hostName = std::move(hostName);
    invite.endpoints = std::move(endpoints);
    invite.port = port;
    invite.relay = std::move(relay);
    invite.signingKey = identity.signingPublicKey();
    invite.agreementKey = identity.agreementPublicKey();
    invite.secret = crypto::randomBytes(32);
    invite.expires = wholeSecondsAfter(now, PairingInvite::lifetimeSeconds);
    return invite;
}

}  // namespace

PairingInviteError::PairingInviteError(Code code)
    : Error(code == Code::expired       ? "This pairing link has expired."
            : code == Code::needsUpdate ? "This pairing link needs a newer version of Paxellon."
                                        : "This pairing link isn't valid."),
      code_(code) {}

void toJSON(nlohmann::json& json, const PairingInvite& invite) {
    using namespace jsonfield;
    json = Value::object();
    put(json, "version", invite.version);
    put(json, "hostName", invite.hostName);
    put(json, "endpoints", invite.endpoints);
    put(json, "port", invite.port);
    put(json, "signingKey", invite.signingKey);
    put(json, "agreementKey", invite.agreementKey);
    put(json, "secret", invite.secret);
    put(json, "expires", invite.expires);
    if (invite.relay) toJSON(json["relay"], *invite.relay);
    put(json, "relayPass", invite.relayPass);
}

// Assigns field by field, so a throw midway leaves the invite partly filled; fromLink reads into a
// local one for that reason. Version, sizes and expiry are not judged here.
void fromJSON(const nlohmann::json& json, PairingInvite& invite) {
    using namespace jsonfield;
    object(json);
    invite.version = required<std::int64_t>(json, "version");
    invite.hostName = required<std::string>(json, "hostName");
    invite.endpoints = required<std::vector<std::string>>(json, "endpoints");
    // Checked as 64 bits before narrowing, since the cast would turn -1 into 4,294,967,295. Zero
    // passes here and is refused by fromLink.
    const std::int64_t port = required<std::int64_t>(json, "port");
    if (port < 0 || port > 65535) fail("port out of range");
    invite.port = static_cast<std::uint32_t>(port);
    invite.signingKey = required<Bytes>(json, "signingKey");
    invite.agreementKey = required<Bytes>(json, "agreementKey");
    invite.secret = required<Bytes>(json, "secret");
    invite.expires = required<RemoteDate>(json, "expires");
    // Clears a route left from an earlier use of the object; the branch below only sets one.
    invite.relay.reset();
    if (const Value* relay = member(json, "relay")) {
        RelayRoute route;
        fromJSON(*relay, route);
        invite.relay = std::move(route);
    }
    invite.relayPass = optional<std::string>(json, "relayPass");
}

PairingInvite PairingInvite::localInvite(std::string hostName, std::vector<std::string> endpoints,
                                         std::uint16_t port, std::optional<RelayRoute> relay,
                                         const RemoteIdentity& identity, RemoteDate now) {
    return makeInvite(localVersion, std::move(hostName), std::move(endpoints), port, std::move(relay),
                      identity, now);
}

PairingInvite PairingInvite::relayInvite(std::string hostName, std::uint16_t port, RelayRoute relay,
                                         const RemoteIdentity& identity, RemoteDate now) {
    // The route is copied, not moved, because relay.hostID is still read for the pass.
    PairingInvite invite = makeInvite(relayVersion, std::move(hostName), {}, port, relay, identity, now);
    // Built after makeInvite because it covers the expiry and, through a hash of the relay pass
    // key, the secret. Changing either afterwards would make fromLink refuse the link.
    const RelayAdmission::PairingPass pass{1, relay.hostID,
                                           RelayAdmission::sha256Base64URL(invite.relayPassKey()),
                                           static_cast<std::int64_t>(remoteSeconds(invite.expires))};
    invite.relayPass = RelayAdmission::signPairingPass(pass, identity.signingPrivateKey());
    return invite;
}

std::string PairingInvite::linkText() const {
    std::string json;
    try {
        nlohmann::json value;
        toJSON(value, *this);
        json = writeJSON(value);
    } catch (const std::exception&) {
        // An invite that cannot be written gives an empty payload.
    }
    return std::string(linkPrefix) + base64URLEncode(json);
}

PairingInvite PairingInvite::fromLink(std::string_view link, RemoteDate now) {
    using Code = PairingInviteError::Code;
    std::string_view text = trimmed(link);
    if (text.size() > maxLinkBytes) refuse(Code::invalid);
    // Everything up to the first '#' is dropped, so a link and its bare payload decode alike. The
    // size limit above has already counted the dropped part.
    if (const auto hash = text.find('#'); hash != std::string_view::npos) text = text.substr(hash + 1);
    const auto bytes = RelayAdmission::base64URLDecode(text);
    if (!bytes) refuse(Code::invalid);

    PairingInvite invite;
    try {
        fromJSON(readJSON(asStringView(*bytes)), invite);
    } catch (const std::exception&) {
        refuse(Code::invalid);
    }
    // Comes before the general version test, so version 6 asks for an update while version 3 is
    // simply invalid.
    if (invite.version > newestVersion) refuse(Code::needsUpdate);
    if (invite.version != localVersion && invite.version != relayVersion) refuse(Code::invalid);
    if (invite.port == 0) refuse(Code::invalid);
    if (invite.relay && !RelayRoute::isUsable(invite.relay->origin, invite.relay->hostID))
        refuse(Code::invalid);
    if (invite.endpoints.size() > kMaxEndpoints ||
        (invite.endpoints.empty() && invite.version != relayVersion))
        refuse(Code::invalid);
    for (const auto& endpoint : invite.endpoints)
        if (endpoint.empty() || endpoint.size() > kMaxEndpointBytes) refuse(Code::invalid);
    if (invite.hostName.size() > kMaxHostNameBytes) refuse(Code::invalid);
    if (invite.secret.size() != 32 || invite.signingKey.size() != 32 || invite.agreementKey.size() != 32)
        refuse(Code::invalid);
    const double expirySeconds = remoteSeconds(invite.expires);
    // A version 4 invite may carry a relay but no pass; version 5 needs both.
    if (invite.version == localVersion) {
        if (invite.relayPass) refuse(Code::invalid);
    } else {
        if (!invite.relay || !invite.relayPass) refuse(Code::invalid);
        // Ties the route to the key: the host ID has to be the digest of the signing key the
        // invite carries.
        if (invite.relay->hostID != hexDigestString(crypto::sha256(invite.signingKey))) refuse(Code::invalid);
        if (!crypto::isUsableEd25519PublicKey(invite.signingKey)) refuse(Code::invalid);
        // Whole seconds, fraction dropped; only values a signed 64-bit integer holds.
        const double whole = std::trunc(expirySeconds);
        // Casting a double outside the integer's range is undefined. 2^63 is excluded because the
        // largest value is 2^63 - 1, while -2^63 itself fits.
        if (!std::isfinite(whole) || whole < -9223372036854775808.0 || whole >= 9223372036854775808.0)
            refuse(Code::invalid);
        const auto exp = static_cast<std::int64_t>(whole);
        const auto pass = RelayAdmission::verifyPairingPass(*invite.relayPass, invite.signingKey);
        // A good signature is not enough. The signed host, expiry and key hash must also match
        // this invite, so a pass signed for one invite does not fit another.
        if (!pass || pass->v != 1 || pass->hostID != invite.relay->hostID || pass->exp != exp ||
            pass->pass != RelayAdmission::sha256Base64URL(invite.relayPassKey()))
            refuse(Code::invalid);
    }
    const double nowSeconds = remoteSeconds(now);
    // The negated range also refuses a NaN. With now = 1000, an expiry of 1600 passes and 1602 is
    // refused; the bound lies one second past the lifetime, which tolerates a host clock slightly
    // ahead.
    if (!(nowSeconds < expirySeconds && expirySeconds <= nowSeconds + 601.0)) refuse(Code::expired);
    return invite;
}

Bytes PairingInvite::pairingKey() const {
    return hkdfSHA256(secret, kPairingKeyLabel);
}

Bytes PairingInvite::pairID() const {
    return hkdfSHA256(secret, kPairIDLabel);
}

Bytes PairingInvite::relayPassKey() const {
    return hkdfSHA256(secret, kRelayPassLabel);
}

// The pair ID ties the prologue to one secret, so two invites with different secrets get different
// prologues under the same label.
Bytes PairingInvite::pairingPrologue() const {
    Bytes prologue = toBytes(kPrologueLabel);
    const Bytes id = pairID();
    prologue.insert(prologue.end(), id.begin(), id.end());
    return prologue;
}

}  // namespace pax
