#pragma once

// Full-resolution renders of one host's photos for the remote viewer, fetched
// through the session. This holds what the session drives; the cache itself
// grows here with the viewer.

#include <cstdint>
#include <memory>

namespace pax {

class MediaFetching;

class RenderCache {
public:
    static constexpr std::int64_t largestPixelSize = 2048;

    void setSource(std::weak_ptr<MediaFetching> source) { source_ = std::move(source); }
    std::shared_ptr<MediaFetching> source() const { return source_.lock(); }
    // Starts a new generation and forgets every image.
    void removeAll() { ++generation_; }
    std::uint64_t generation() const { return generation_; }

private:
    std::weak_ptr<MediaFetching> source_;
    std::uint64_t generation_ = 0;
};

}  // namespace pax
