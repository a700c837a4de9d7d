/*
 * Judges whether a relay origin and host id can be used, and moves a route to and from JSON.
 * isUsable checks the id first, then has parseAddress split the origin into scheme and host, and
 * finally applies the scheme rule to those two parts. The JSON functions check presence and type
 * only: fromJSON never calls isUsable, so a route that has just been read may still be unusable
 * and its reader has to ask.
 */
#include "PaxellonKit/Core/RelayRoute.h"

#include "PaxellonKit/Core/RemoteJSONFields.h"
#include "PaxellonKit/Core/RemoteOp.h"

namespace pax {
namespace {

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Characters an address may hold (RFC 3986), "%" escapes checked separately.
bool isURLCharacter(char c) {
    if (isAlpha(c) || isDigit(c)) return true;
    return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

struct ParsedAddress {
    std::string scheme;
    std::string host;
};

std::optional<ParsedAddress> parseAddress(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!isURLCharacter(text[i])) return std::nullopt;
        // An escape needs two more characters inside the text: "%4" at the end fails because i + 2
        // equals the size, while "%41" passes. The size test comes first so the two lookups stay
        // in bounds.
        if (text[i] == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])))
            return std::nullopt;
    }
    const std::size_t colon = text.find(':');
    // An empty text has no colon, so it returns before text[0] is read.
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return std::nullopt;
    const std::string_view scheme = text.substr(0, colon);
    for (char c : scheme)
        if (!(isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
    std::string_view rest = text.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return std::nullopt;
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // User information has to go before the port is looked for: in "u:p@host:80" the first colon
    // belongs to it. The last "@" counts, so "a@b@host" leaves "host".
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host;
    std::string_view port;
    // A bracketed host holds colons of its own, so its port is sought only after "]". "[::1]:8080"
    // gives host "[::1]", brackets kept, and port "8080".
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else {
        const std::size_t portColon = authority.find(':');
        host = authority.substr(0, portColon);
        if (portColon != std::string_view::npos) port = authority.substr(portColon + 1);
        if (host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    }
    // This also refuses a second colon: "a:1:2" leaves "1:2" as the port. An empty port, as in
    // "host:", passes.
    for (char c : port)
        if (!isDigit(c)) return std::nullopt;
    if (host.empty()) return std::nullopt;
    return ParsedAddress{std::string(scheme), std::string(host)};
}

}  // namespace

bool RelayRoute::isUsable(std::string_view origin, std::string_view hostID) {
    if (hostID.size() != 64) return false;
    for (char c : hostID)
        if (!isHex(c)) return false;
    const auto address = parseAddress(origin);
    if (!address) return false;
    const std::string scheme = asciiLowercased(address->scheme);
    if (scheme == "https") return true;
    return scheme == "http" && (address->host == "127.0.0.1" || address->host == "localhost");
}

void toJSON(nlohmann::json& json, const RelayRoute& route) {
    using namespace jsonfield;
    json = Value::object();
    put(json, "origin", route.origin);
    put(json, "hostID", route.hostID);
    // With no admission the key is left out altogether, which fromJSON reads back as an empty
    // optional.
    put(json, "admission", route.admission);
}

void fromJSON(const nlohmann::json& json, RelayRoute& route) {
    using namespace jsonfield;
    object(json);
    route.origin = required<std::string>(json, "origin");
    route.hostID = required<std::string>(json, "hostID");
    route.admission = optional<std::string>(json, "admission");
}

}  // namespace pax
