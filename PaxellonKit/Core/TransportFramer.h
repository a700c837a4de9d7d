#pragma once

// The framing of every remote byte stream: a 2-byte big-endian length (16 to
// 65,535) and then one Noise message. Also an incremental decoder for readers
// that get bytes in pieces of any size.

#include "PaxellonKit/Core/Bytes.h"

#include <cstddef>
#include <functional>
#include <optional>

namespace pax {

class TransportFramer {
public:
    static constexpr std::size_t maximumMessageLength = 65535;
    static constexpr std::size_t minimumMessageLength = 16;

    // The message behind its length; NoiseError::length outside 16 to 65,535 bytes.
    static Bytes frame(const Bytes& message);

    // Calls `onMessage` with each complete message; a partial header or body
    // waits for the next call. NoiseError::length for a declared length below
    // 16, NoiseError::state once failed or finished; a failing handler's error
    // passes on. Any failure empties the decoder and leaves it failed.
    void feed(const std::uint8_t* data, std::size_t size, const std::function<void(Bytes)>& onMessage);
    void feed(const Bytes& bytes, const std::function<void(Bytes)>& onMessage) {
        feed(bytes.data(), bytes.size(), onMessage);
    }
    // The input ended: NoiseError::length inside a frame or when already failed or finished.
    void finish();

    std::size_t bufferedCount() const noexcept { return header_.size() + body_.size(); }
    bool failed() const noexcept { return failed_; }

private:
    [[noreturn]] void fail(const std::exception_ptr& error);

    Bytes header_;
    Bytes body_;
    std::optional<std::size_t> expected_;
    bool failed_ = false;
    bool finished_ = false;
};

}  // namespace pax
