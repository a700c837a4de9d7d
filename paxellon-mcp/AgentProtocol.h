#pragma once

// The contract between AI agents and the library: the tool catalogue, the
// argument check every tool call passes before any work is done, and the
// envelope a tool's result travels in. paxellon-mcp and the application's agent
// service both link this, so names, schemas and texts match on both ends of the
// loopback connection. Qt-free; only the JSON type is forward-declared here.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pax {

// A tool call that cannot be carried out. The message is the sentence the agent
// reads, so it is also what `what()` returns.
class AgentError : public std::runtime_error {
public:
    explicit AgentError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

namespace AgentProtocol {

inline constexpr std::string_view version = "1.2.0";
// Longest request line in bytes: a line paxellon-mcp reads from its agent is
// measured without its newline; a line relayed to the application's service,
// newline included.
inline constexpr std::size_t requestLimit = 65536;
// Most bytes accepted for one reply line.
inline constexpr std::size_t responseLimit = 4194304;

// The sixteen tool entries in their fixed order; built once, read-only after.
const nlohmann::json& tools();

// Throws AgentError with the agent-facing reason when the call is not acceptable.
// `arguments` is the call's argument object.
void validate(const std::string& name, const nlohmann::json& arguments);

// Whether one value satisfies one argument schema of the catalogue.
bool check(const nlohmann::json& value, const nlohmann::json& schema);

// {"content": [{"type": "text", "text": <value as compact sorted JSON>}], "isError": error}
nlohmann::json text(const nlohmann::json& value, bool error = false);

// The envelope of a failed call: text({"error": message}, true).
nlohmann::json failure(const std::string& message);

// Number of user-perceived characters (extended grapheme clusters) in UTF-8 text.
std::size_t characterCount(std::string_view utf8);

// Compact JSON with sorted keys, or nothing when the value holds something JSON
// cannot carry (a non-finite number, text that is not UTF-8).
bool tryWriteJson(const nlohmann::json& value, std::string& out);

// Before paxellon-mcp sends a call (and with it the token) it has the service
// prove that it holds the connection file's token: it sends the line
// {"challenge": <64 lower-case hexadecimal digits, fresh>} and expects the line
// {"proof": tokenProof(token, challenge)}. A process that took the port of an
// application gone since cannot answer, and learns nothing it could reuse.
inline constexpr std::size_t challengeDigits = 64;
// A challenge of `challengeDigits` lower-case hexadecimal digits.
bool isChallenge(std::string_view text);
// HMAC-SHA256 keyed with the token over "paxellon agent proof\n" and the
// challenge, in lower-case hexadecimal.
std::string tokenProof(std::string_view token, std::string_view challenge);
// Compares two texts in a time that depends on their lengths only.
bool sameText(std::string_view a, std::string_view b);

}  // namespace AgentProtocol
}  // namespace pax
