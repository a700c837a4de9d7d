#pragma once

// Decoded stored previews for the grid tiles and the viewer's first image: a
// least-recently-used cache bounded by entries and bytes, filled through a
// single-flight queue so that many tiles asking for one photo cause one read and
// one decode, with at most two loads at a time. Emptied on memory pressure.
//
// Thread-safe (one lock for the recency list, the queue has its own); `image`
// blocks until the photo's load ends, so call it off the main thread.
// `cachedImage` never loads and is cheap enough for the main thread.

#include "Platform/Cancellation.h"
#include "Previews/MemoryPressureSource.h"
#include "Previews/PreviewImage.h"
#include "Previews/PreviewWorkQueue.h"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace pax {

class PreviewStore;

enum class ThumbnailLoadOutcome { loaded = 1, missing = 2, cancelled = 3, undecodable = 4 };

class ThumbnailCache : public std::enable_shared_from_this<ThumbnailCache> {
public:
    using Image = std::shared_ptr<const PreviewImage>;
    // Reads and decodes one photo's preview; null when there is none.
    using LoadOperation = std::function<Image(CancellationToken)>;

    struct LoadResult {
        Image image;
        ThumbnailLoadOutcome outcome;
    };

    // Negative limits are stored as 0. The library keeps one of 2,000 entries and
    // 268,435,456 bytes.
    static std::shared_ptr<ThumbnailCache> create(
        std::int64_t countLimit, std::int64_t byteLimit,
        MemoryPressureSource& source = MemoryPressureSource::shared());
    ~ThumbnailCache();

    // A hit becomes the most recently used entry.
    Image cachedImage(std::int64_t photoId);

    // The cached image, or the result of the photo's one load in flight (joined
    // or started). A cancelled caller gets null at once; the load goes on for
    // the others. Loads overtaken by remove/removeAll give null and store nothing.
    Image image(std::int64_t photoId, LoadOperation load, CancellationToken cancel = {});
    // The same with the standard load from the preview database.
    Image image(std::int64_t photoId, std::shared_ptr<const PreviewStore> store,
                CancellationToken cancel = {});

    // The standard load: stored bytes through the stored-preview decoder, at
    // their own size. Loads of 250 ms or more that were not cancelled are logged.
    static LoadResult loadThumbnail(std::int64_t photoId, const PreviewStore& store,
                                    CancellationToken cancel = {});

    // Forgets the photo and its load in flight (whose callers get null).
    void remove(std::int64_t photoId);
    // Forgets everything and every load in flight; late results are dropped.
    void removeAll();

    // For tests and diagnostics.
    std::size_t count();
    std::int64_t retainedBytes();
    std::size_t loadsInFlight();
    // Callers waiting for the photo's load in the queue.
    std::size_t waitingCallers(std::int64_t photoId) { return work_.waiterCount(photoId); }
    std::int64_t countLimit() const noexcept { return countLimit_; }
    std::int64_t byteLimit() const noexcept { return byteLimit_; }

private:
    struct Entry {
        std::int64_t id;
        Image image;
        std::int64_t cost;
    };
    struct LoadTicket {
        std::int64_t waiters = 0;
    };
    using Recency = std::list<Entry>;  // oldest first

    ThumbnailCache(std::int64_t countLimit, std::int64_t byteLimit);
    void finishLoad(const std::shared_ptr<LoadTicket>& ticket, std::int64_t photoId);  // lock held

    std::mutex lock_;
    Recency recency_;
    std::unordered_map<std::int64_t, Recency::iterator> entries_;
    std::int64_t retainedBytes_ = 0;
    std::int64_t generation_ = 0;
    std::unordered_map<std::int64_t, std::shared_ptr<LoadTicket>> loads_;
    const std::int64_t countLimit_;
    const std::int64_t byteLimit_;
    PreviewWorkQueue<std::int64_t, Image> work_{2};
    std::unique_ptr<TransientPreviewPressureObserver> pressure_;
};

}  // namespace pax
