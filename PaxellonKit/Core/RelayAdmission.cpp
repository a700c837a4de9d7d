#include "PaxellonKit/Core/RelayAdmission.h"

#include "PaxellonKit/Core/Base64.h"
#include "PaxellonKit/Core/RemoteJSON.h"
#include "PaxellonKit/Core/RemoteJSONFields.h"

#include <vector>

namespace pax::RelayAdmission {

void toJSON(nlohmann::json& json, const PairingPass& pass) {
    using namespace jsonfield;
    json = Value::object();
    put(json, "v", pass.v);
    put(json, "hostID", pass.hostID);
    put(json, "pass", pass.pass);
    put(json, "exp", pass.exp);
}

void fromJSON(const nlohmann::json& json, PairingPass& pass) {
    using namespace jsonfield;
    object(json);
    pass.v = required<std::int64_t>(json, "v");
    pass.hostID = required<std::string>(json, "hostID");
    pass.pass = required<std::string>(json, "pass");
    pass.exp = required<std::int64_t>(json, "exp");
}

std::string base64URL(const Bytes& bytes) {
    return base64URLEncode(asStringView(bytes));
}

std::optional<Bytes> base64URLDecode(std::string_view text) {
    std::string standard;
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

Bytes signedMessage(std::string_view label, std::string_view payload) {
    Bytes message = toBytes(label);
    message.push_back(0);
    message.insert(message.end(), payload.begin(), payload.end());
    return message;
}

}  // namespace

namespace detail {

std::string signWith(const void* payload, Writer writer, std::string_view label,
                     const SecretBytes& signingKey) {
    nlohmann::json json;
    writer(json, payload);
    const std::string text = writeJSON(json, JSONWriteOptions{.escapeSlash = false, .indent = -1});
    const Bytes signature = crypto::ed25519Sign(signingKey, signedMessage(label, text));
    return base64URLEncode(text) + "." + base64URL(signature);
}

bool verifyWith(std::string_view token, std::string_view label, const Bytes& publicKey, void* payload,
                Reader reader) {
    const std::size_t dot = token.find('.');
    if (dot == std::string_view::npos || token.find('.', dot + 1) != std::string_view::npos) return false;
    const auto payloadBytes = base64URLDecode(token.substr(0, dot));
    const auto signature = base64URLDecode(token.substr(dot + 1));
    if (!payloadBytes || !signature) return false;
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

std::string makePairingPass(const std::string& hostIDText, const Bytes& passSecret, std::int64_t exp,
                            const SecretBytes& signingKey) {
    return signPairingPass(PairingPass{1, hostIDText, sha256Base64URL(passSecret), exp}, signingKey);
}

bool checkPairingPass(std::string_view token, const std::string& hostIDText, const Bytes& hostKey,
                      const Bytes& passSecret, std::int64_t exp) {
    if (hostID(hostKey) != hostIDText) return false;
    if (!crypto::isUsableEd25519PublicKey(hostKey)) return false;
    const auto pass = verifyPairingPass(token, hostKey);
    return pass && pass->v == 1 && pass->hostID == hostIDText && pass->exp == exp &&
           pass->pass == sha256Base64URL(passSecret);
}

}  // namespace pax::RelayAdmission
