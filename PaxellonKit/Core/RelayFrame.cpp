/*
 * Converts channel frames to and from their binary form, with multi-byte numbers written high byte
 * first. Decoded frames pass through the same constructor as locally built ones, so its id and
 * body limits hold for both.
 */
#include "PaxellonKit/Core/RelayFrame.h"

#include "PaxellonKit/Core/RelayError.h"

namespace pax {

namespace {

constexpr std::uint8_t version = 0x01;
constexpr std::uint8_t reserved = 0x00;
constexpr std::uint8_t format = 0x01;

[[noreturn]] void violation() {
    throw RelayError(RelayError::Case::protocolViolation);
}

}  // namespace

const Bytes& RelayFrame::zeroID() {
    static const Bytes zero(idSize, 0);
    return zero;
}

std::optional<RelayFrame::Kind> RelayFrame::kindFromWire(std::uint8_t byte) noexcept {
    if (byte < 1 || byte > 4) return std::nullopt;
    return static_cast<Kind>(byte);
}

RelayFrame::RelayFrame(Kind kind, Bytes id, Bytes body)
    : kind_(kind), id_(std::move(id)), body_(std::move(body)) {
    if (id_.size() != idSize) violation();
    if (body_.size() > maximumBody) throw RelayError(RelayError::Case::frameTooLarge);
}

RelayFrame RelayFrame::credit(const Bytes& id, std::int64_t amount) {
    if (amount < 1 || amount > 0xFFFF'FFFFLL) violation();
    // The range test above makes this narrowing lossless. An amount of 262,148 is 0x00040004 and
    // becomes the bytes 00 04 00 04.
    const auto value = static_cast<std::uint32_t>(amount);
    Bytes body{static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
               static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    return RelayFrame(Kind::credit, id, std::move(body));
}

Bytes RelayFrame::encoded() const {
    Bytes out;
    out.reserve(headerSize + body_.size());
    out.push_back(version);
    out.push_back(static_cast<std::uint8_t>(kind_));
    out.push_back(reserved);
    out.push_back(format);
    out.insert(out.end(), id_.begin(), id_.end());
    const auto length = static_cast<std::uint32_t>(body_.size());
    out.push_back(static_cast<std::uint8_t>(length >> 24));
    out.push_back(static_cast<std::uint8_t>(length >> 16));
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
    out.insert(out.end(), body_.begin(), body_.end());
    return out;
}

RelayFrame RelayFrame::decode(const std::uint8_t* data, std::size_t size) {
    // Must come first, as the header bytes are read by index below. It also caps the body, so an
    // oversized message ends as a protocolViolation and not as the constructor's frameTooLarge.
    if (size < headerSize || size > maximumMessage) violation();
    if (data[0] != version || data[2] != reserved || data[3] != format) violation();
    const auto kind = kindFromWire(data[1]);
    if (!kind) violation();
    // Each byte is widened before shifting; as a plain int, a high byte of 0x80 or more would not
    // fit after the shift by 24.
    const std::uint32_t length = (std::uint32_t{data[20]} << 24) | (std::uint32_t{data[21]} << 16) |
                                 (std::uint32_t{data[22]} << 8) | std::uint32_t{data[23]};
    // The subtraction cannot wrap, because size is at least headerSize here. Both truncated bodies
    // and trailing bytes are refused.
    if (length != size - headerSize) violation();
    return RelayFrame(*kind, Bytes(data + 4, data + 20), Bytes(data + headerSize, data + size));
}

std::optional<std::uint32_t> RelayFrame::creditAmount() const noexcept {
    if (kind_ != Kind::credit || body_.size() != 4) return std::nullopt;
    std::uint32_t value = 0;
    // Rebuilds the number high byte first: 00 04 00 04 gives 0, 4, 1,024 and then 262,148.
    for (std::uint8_t byte : body_) value = (value << 8) | byte;
    return value;
}

}  // namespace pax
