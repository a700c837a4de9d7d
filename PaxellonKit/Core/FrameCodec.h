#pragma once

// One frame of the remote protocol: a small JSON header and an opaque body,
// behind two little-endian lengths.
//
//   0  4  header length H, 1 to 8,192
//   4  4  body length B
//   8  H  the header, written by the shared JSON writer
//   8+H B the body
//
// A frame fills at most one transport message (65,519 bytes in all).

#include "PaxellonKit/Core/Bytes.h"

#include "Platform/Error.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pax {

enum class FrameKind { request, response, chunk, end, error, cancel, event };

std::string_view frameKindName(FrameKind kind);
std::optional<FrameKind> frameKindFromName(std::string_view name);

struct FrameHeader {
    FrameKind kind = FrameKind::request;
    std::uint32_t id = 0;
    std::optional<std::string> op;
    std::optional<std::int64_t> status;
    std::optional<std::map<std::string, std::string>> meta;

    bool operator==(const FrameHeader&) const = default;
};

void toJSON(nlohmann::json& json, const FrameHeader& header);
void fromJSON(const nlohmann::json& json, FrameHeader& header);

struct Frame {
    FrameHeader header;
    Bytes body;

    bool operator==(const Frame&) const = default;
};

// The codec's own failures. The JSON writer's and reader's errors
// (RemoteJSONError) pass through the codec unchanged.
class FrameCodecError : public Error {
public:
    enum class Code { malformed, tooLarge };
    explicit FrameCodecError(Code code);
    Code code() const noexcept { return code_; }
    bool operator==(const FrameCodecError& other) const noexcept { return code_ == other.code_; }

private:
    Code code_;
};

namespace FrameCodec {

inline constexpr std::size_t prefixSize = 8;
inline constexpr std::size_t maxHeaderSize = 8192;

// Throws FrameCodecError(tooLarge) or RemoteJSONError; never returns a partial frame.
Bytes encode(const Frame& frame);
// The same encoding with `before` bytes of room ahead of it and `after` behind
// it in one buffer, so that a sender can seal and frame it where it is.
Bytes encode(const Frame& frame, std::size_t before, std::size_t after);
// As above for a header and a body that lies elsewhere (a slice of a larger
// reply), copied once, straight into the frame's buffer.
Bytes encode(const FrameHeader& header, std::span<const std::uint8_t> body, std::size_t before,
             std::size_t after);
// As above for a body whose bytes lie in several places, written one after
// another.
Bytes encode(const FrameHeader& header, std::span<const std::span<const std::uint8_t>> body,
             std::size_t before, std::size_t after);
// Reads exactly one frame filling `bytes`; the body is a copy of its own.
// Throws FrameCodecError(malformed) or RemoteJSONError.
Frame decode(std::string_view bytes);
inline Frame decode(const Bytes& bytes) {
    return decode(asStringView(bytes));
}
// As above; the body keeps the buffer it came in.
Frame decode(Bytes&& bytes);

// A decoded frame whose body stays where it arrived, inside the whole
// frame's buffer: a receiver that copies the body on anyway saves moving it
// to the buffer's start first.
struct ReceivedFrame {
    FrameHeader header;
    Bytes buffer;
    std::size_t bodyStart = 0;

    std::span<const std::uint8_t> body() const {
        return {buffer.data() + bodyStart, buffer.size() - bodyStart};
    }
    // The frame with a body of its own, in the same buffer.
    Frame take() &&;
};
// As decode(); throws the same errors.
ReceivedFrame decodeReceived(Bytes&& bytes);

// A decoded frame whose body lies in bytes the caller keeps.
struct FrameView {
    FrameHeader header;
    std::span<const std::uint8_t> body;
};
// As decode(), without a copy; throws the same errors.
FrameView decodeView(std::span<const std::uint8_t> bytes);

}  // namespace FrameCodec

}  // namespace pax
