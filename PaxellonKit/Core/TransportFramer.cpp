/*
 * Puts a length before each outgoing message and rebuilds messages from incoming pieces. feed()
 * fills header_, then body_, with expected_ set only while a body is being read. A bad length or a
 * throwing handler ends in fail(), after which the decoder cannot be used again.
 */
#include "PaxellonKit/Core/TransportFramer.h"

#include "PaxellonKit/Core/Noise.h"

#include <algorithm>

namespace pax {

Bytes TransportFramer::frame(const Bytes& message) {
    if (message.size() < minimumMessageLength || message.size() > maximumMessageLength)
        throw NoiseError(NoiseError::Code::length);
    Bytes framed;
    framed.reserve(message.size() + 2);
    // High byte first: 300 bytes give 1 and 44, as 1 * 256 + 44 = 300.
    framed.push_back(static_cast<std::uint8_t>(message.size() >> 8));
    framed.push_back(static_cast<std::uint8_t>(message.size() & 0xFF));
    framed.insert(framed.end(), message.begin(), message.end());
    return framed;
}

void TransportFramer::fail(const std::exception_ptr& error) {
    failed_ = true;
    header_.clear();
    body_.clear();
    expected_.reset();
    std::rethrow_exception(error);
}

void TransportFramer::feed(const std::uint8_t* data, std::size_t size,
                           const std::function<void(Bytes)>& onMessage) {
    if (failed_ || finished_) throw NoiseError(NoiseError::Code::state);
    std::size_t offset = 0;
    while (offset < size) {
        if (!expected_) {
            while (header_.size() < 2 && offset < size) header_.push_back(data[offset++]);
            if (header_.size() < 2) break;
            // Two bytes cannot exceed 65,535, so only the minimum needs a check.
            const std::size_t length = std::size_t(header_[0]) * 256 + header_[1];
            if (length < minimumMessageLength)
                fail(std::make_exception_ptr(NoiseError(NoiseError::Code::length)));
            expected_ = length;
            body_.reserve(length);
        }
        const std::size_t take = std::min(*expected_ - body_.size(), size - offset);
        body_.insert(body_.end(), data + offset, data + offset + take);
        offset += take;
        if (body_.size() == *expected_) {
            // The decoder is reset before the handler runs, so bufferedCount() is already 0 there.
            // The clear() matters because a moved-from vector has no specified content.
            Bytes message = std::move(body_);
            body_.clear();
            header_.clear();
            expected_.reset();
            try {
                onMessage(std::move(message));
            } catch (...) {
                fail(std::current_exception());
            }
        }
    }
}

void TransportFramer::finish() {
    if (!failed_ && !finished_ && header_.empty() && body_.empty() && !expected_) {
        finished_ = true;
        return;
    }
    fail(std::make_exception_ptr(NoiseError(NoiseError::Code::length)));
}

}  // namespace pax
