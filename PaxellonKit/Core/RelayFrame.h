#pragma once

// One channel's unit on a relay socket: a 24-byte header (version, kind, two
// fixed bytes, 16-byte channel id, body length) and a body of at most
// 65,535 bytes, carried as exactly one binary WebSocket message.

#include "PaxellonKit/Core/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace pax {

class RelayFrame {
public:
    enum class Kind : std::uint8_t { open = 1, data = 2, credit = 3, close = 4 };

    static constexpr std::size_t headerSize = 24;
    static constexpr std::size_t maximumBody = 65'535;
    static constexpr std::size_t maximumMessage = headerSize + maximumBody;
    static constexpr std::size_t idSize = 16;

    // The channel id of a client's single channel.
    static const Bytes& zeroID();

    static std::optional<Kind> kindFromWire(std::uint8_t byte) noexcept;

    // Throws RelayError: protocolViolation for an id that is not 16 bytes
    // (checked first), frameTooLarge for a body over 65,535 bytes.
    RelayFrame(Kind kind, Bytes id, Bytes body = {});

    // A credit grant of 1 to 2^32 - 1 bytes; anything else is a protocolViolation.
    static RelayFrame credit(const Bytes& id, std::int64_t amount);

    // Reads exactly one frame from one binary message; any malformation,
    // an oversized message included, is a protocolViolation.
    static RelayFrame decode(const std::uint8_t* data, std::size_t size);
    static RelayFrame decode(const Bytes& bytes) { return decode(bytes.data(), bytes.size()); }

    Bytes encoded() const;

    // The granted count of a credit frame with a 4-byte body (0 included).
    std::optional<std::uint32_t> creditAmount() const noexcept;

    Kind kind() const noexcept { return kind_; }
    const Bytes& id() const noexcept { return id_; }
    const Bytes& body() const noexcept { return body_; }
    Bytes takeBody() noexcept { return std::move(body_); }

    bool operator==(const RelayFrame&) const = default;

private:
    Kind kind_;
    Bytes id_;
    Bytes body_;
};

}  // namespace pax
