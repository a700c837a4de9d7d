/*
 * Packs a frame into one buffer and takes it apart again: two little-endian 32-bit lengths, the
 * header as JSON, then the raw body. The encode overloads all end in the one taking a list of body
 * parts, which checks the limits. The decoding functions share decodeHeader for the checks and
 * differ in the body: decode from a view copies it, decodeReceived keeps the whole buffer, and
 * decodeView points into the caller's memory.
 */
#include "PaxellonKit/Core/FrameCodec.h"

#include "PaxellonKit/Core/RemoteJSONFields.h"
#include "PaxellonKit/Core/RemoteProtocol.h"

#include <array>
#include <cstring>

namespace pax {
namespace {

// Indexed by the numeric value of FrameKind and cast back from the index, so the names must stand
// in the order of the enumerators.
constexpr std::array<std::string_view, 7> kKindNames = {"request", "response", "chunk", "end",
                                                        "error",   "cancel",   "event"};

std::uint32_t readLE32(const char* p) {
    // Read as unsigned: a plain char may be signed, and a byte of 0x80 or more would then spread
    // ones into the higher bits.
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    // Built by shifts, so neither the host's byte order nor the alignment of `p` matters. The
    // bytes 10 01 00 00 (hex) give 16 + 256 = 272.
    return std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
           (std::uint32_t(b[3]) << 24);
}

void writeLE32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

}  // namespace

std::string_view frameKindName(FrameKind kind) {
    return kKindNames[static_cast<std::size_t>(kind)];
}

std::optional<FrameKind> frameKindFromName(std::string_view name) {
    for (std::size_t i = 0; i < kKindNames.size(); ++i)
        if (kKindNames[i] == name) return static_cast<FrameKind>(i);
    return std::nullopt;
}

void toJSON(nlohmann::json& json, const FrameHeader& header) {
    using namespace jsonfield;
    json = Value::object();
    json["kind"] = std::string(frameKindName(header.kind));
    put(json, "id", header.id);
    put(json, "op", header.op);
    put(json, "status", header.status);
    // An empty map is still written, as an empty object, so it stays distinct from an absent one
    // when read back.
    if (header.meta) json["meta"] = Value(*header.meta);
}

void fromJSON(const nlohmann::json& json, FrameHeader& header) {
    using namespace jsonfield;
    object(json);
    const auto kind = frameKindFromName(required<std::string>(json, "kind"));
    // There is no fallback kind: without a known one the receiver could not tell how to handle the
    // frame.
    if (!kind) fail("unknown frame kind");
    header.kind = *kind;
    header.id = required<std::uint32_t>(json, "id");
    header.op = optional<std::string>(json, "op");
    header.status = optional<std::int64_t>(json, "status");
    // Clears what a reused header may still hold, since the key can be absent.
    header.meta.reset();
    if (const Value* meta = member(json, "meta")) {
        if (!meta->is_object()) fail("meta is not an object");
        // Filled aside and moved in at the end, so a value that cannot be read leaves no
        // half-filled map in the header.
        std::map<std::string, std::string> entries;
        for (const auto& [key, value] : meta->items()) entries.emplace(key, readString(value));
        header.meta = std::move(entries);
    }
}

FrameCodecError::FrameCodecError(Code code)
    : Error(code == Code::malformed ? "The connection received an invalid message."
                                    : "A message was too large to send."),
      code_(code) {}

namespace FrameCodec {

Bytes encode(const Frame& frame, std::size_t before, std::size_t after) {
    return encode(frame.header, frame.body, before, after);
}

Bytes encode(const FrameHeader& frameHeader, std::span<const std::uint8_t> body, std::size_t before,
             std::size_t after) {
    // Treats the single body as a list of one. The list points at the parameter `body`, which
    // lives until the inner call returns.
    return encode(frameHeader, std::span<const std::span<const std::uint8_t>>(&body, 1), before, after);
}

Bytes encode(const FrameHeader& frameHeader, std::span<const std::span<const std::uint8_t>> body,
             std::size_t before, std::size_t after) {
    nlohmann::json json;
    toJSON(json, frameHeader);
    const std::string header = writeJSON(json);
    if (header.size() > maxHeaderSize) throw FrameCodecError(FrameCodecError::Code::tooLarge);
    // 64-bit sums: a body near 4 GiB must not wrap around the limit.
    std::uint64_t bodySize = 0;
    for (const auto part : body) bodySize += part.size();
    const std::uint64_t total = std::uint64_t(prefixSize) + header.size() + bodySize;
    if (total > RemoteProtocol::maxFrameSize) throw FrameCodecError(FrameCodecError::Code::tooLarge);
    // Each byte is written once: the header and body are appended into
    // reserved room rather than copied over a buffer filled with zeros first.
    Bytes out;
    out.reserve(before + static_cast<std::size_t>(total) + after);
    // Makes room for the caller's `before` bytes, left as zeros, and for the lengths. With a
    // `before` of 12 the header length goes to offset 12 and the body length to 16.
    out.resize(before + prefixSize);
    writeLE32(out.data() + before, static_cast<std::uint32_t>(header.size()));
    writeLE32(out.data() + before + 4, static_cast<std::uint32_t>(bodySize));
    const auto* text = reinterpret_cast<const std::uint8_t*>(header.data());
    out.insert(out.end(), text, text + header.size());
    for (const auto part : body) out.insert(out.end(), part.begin(), part.end());
    // The `after` bytes at the end are zeros for the caller to fill. They were counted in the
    // reserve above, so nothing is reallocated here.
    out.resize(out.size() + after);
    return out;
}

Bytes encode(const Frame& frame) {
    return encode(frame, 0, 0);
}

namespace {

// The header of a whole encoded frame, and where its body starts.
std::size_t decodeHeader(std::string_view bytes, FrameHeader& header) {
    // Has to come before the lengths are read, which would otherwise run past the end of a short
    // input.
    if (bytes.size() < prefixSize) throw FrameCodecError(FrameCodecError::Code::malformed);
    // Held in 64 bits so that the sum below cannot wrap around and match a small buffer.
    const std::uint64_t headerLength = readLE32(bytes.data());
    const std::uint64_t bodyLength = readLE32(bytes.data() + 4);
    if (headerLength == 0 || headerLength > maxHeaderSize)
        throw FrameCodecError(FrameCodecError::Code::malformed);
    // An exact match: a cut-off frame and one with extra bytes behind it are both refused. Lengths
    // of 20 and 100 need prefixSize + 120 bytes.
    if (std::uint64_t(bytes.size()) != prefixSize + headerLength + bodyLength)
        throw FrameCodecError(FrameCodecError::Code::malformed);
    // Parsed after the size checks, so the header's range is known to lie inside the input.
    fromJSON(readJSON(bytes.substr(prefixSize, headerLength)), header);
    return prefixSize + static_cast<std::size_t>(headerLength);
}

}  // namespace

Frame decode(std::string_view bytes) {
    Frame frame;
    const std::size_t bodyStart = decodeHeader(bytes, frame.header);
    const auto* body = reinterpret_cast<const std::uint8_t*>(bytes.data());
    frame.body.assign(body + bodyStart, body + bytes.size());
    return frame;
}

Frame decode(Bytes&& bytes) {
    // Reuses the received buffer for the body instead of allocating a second one.
    return decodeReceived(std::move(bytes)).take();
}

ReceivedFrame decodeReceived(Bytes&& bytes) {
    ReceivedFrame received;
    // Must precede the move, as the view looks into `bytes`. If it throws, the caller's buffer has
    // not been moved from.
    received.bodyStart = decodeHeader(asStringView(bytes), received.header);
    received.buffer = std::move(bytes);
    return received;
}

// The body stays valid only as long as the memory behind `bytes`; the header is a copy of its own.
FrameView decodeView(std::span<const std::uint8_t> bytes) {
    FrameView view;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    view.body = bytes.subspan(decodeHeader(text, view.header));
    return view;
}

// Callable on an rvalue only, because it empties the object.
Frame ReceivedFrame::take() && {
    Frame frame;
    frame.header = std::move(header);
    // Shifts the body to the front of the same allocation: no new memory, but the body bytes are
    // moved once.
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(bodyStart));
    // Keeps the offset in step with the buffer, which no longer has a header in front.
    bodyStart = 0;
    frame.body = std::move(buffer);
    return frame;
}

}  // namespace FrameCodec

}  // namespace pax
