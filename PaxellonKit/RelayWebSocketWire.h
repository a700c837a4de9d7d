#pragma once

// The client side of the WebSocket wire (RFC 6455) as pure functions: the
// upgrade request and its answer, masked frames out, and a reader that
// rebuilds whole messages from the bytes as they arrive, refusing an
// oversized message from its frame headers before any payload is kept.

#include "PaxellonKit/Core/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pax::websocket {

enum class Opcode : std::uint8_t {
    continuation = 0x0,
    text = 0x1,
    binary = 0x2,
    close = 0x8,
    ping = 0x9,
    pong = 0xA
};

inline constexpr std::uint16_t goingAway = 1001;

using Headers = std::vector<std::pair<std::string, std::string>>;

// The Sec-WebSocket-Accept a server must answer to `key`.
std::string acceptFor(const std::string& key);

// The GET request text, the extra headers in the given order. A CR, LF or
// NUL in any name or value, or in the path or host, is refused with
// RelayError.protocolViolation: such a value would add headers of its own.
std::string upgradeRequest(const std::string& host, const std::string& path, const std::string& key,
                           const Headers& extra);

struct UpgradeAnswer {
    int status = 0;
    Headers headers;         // names in lower case
    std::size_t length = 0;  // bytes of the answer, blank line included
    std::optional<std::string> header(const std::string& lowerName) const;
};
// Nothing until the blank line has arrived; RelayError.protocolViolation for
// a malformed status line or an answer head over 16 KiB.
std::optional<UpgradeAnswer> readUpgradeAnswer(const Bytes& buffer);

// One frame as a client sends it: FIN set, masked with `mask`.
Bytes encodeFrame(Opcode opcode, const std::uint8_t* payload, std::size_t size, std::uint32_t mask);
inline Bytes encodeFrame(Opcode opcode, const Bytes& payload, std::uint32_t mask) {
    return encodeFrame(opcode, payload.data(), payload.size(), mask);
}
Bytes closePayload(std::uint16_t code);

struct Message {
    Opcode opcode;  // text, binary, close, ping or pong
    Bytes payload;
};

// Reads frames from a server. Data messages are joined from their fragments;
// control frames come out at once, even between fragments.
class MessageReader {
public:
    explicit MessageReader(std::size_t maximumMessage) : maximumMessage_(maximumMessage) {}

    // Appends the bytes and gives every message they complete. Throws
    // RelayError: frameTooLarge when a header (or the sum of fragments) claims
    // more than the maximum, protocolViolation for any other malformation.
    std::vector<Message> feed(const std::uint8_t* data, std::size_t size);

    // Bytes held for an incomplete frame or message.
    std::size_t buffered() const noexcept { return pending_.size() + partial_.size(); }

private:
    std::size_t maximumMessage_;
    Bytes pending_;
    std::optional<Opcode> partialOpcode_;
    Bytes partial_;
};

}  // namespace pax::websocket
