#pragma once

// Large previews decoded straight from originals (viewer, grid-quality tiles),
// kept in a cache bounded by bytes and by count, least recently used out first,
// emptied on memory pressure. An epoch read before decoding makes a clear that
// happens during the decode win over that decode's insertion. Thread-safe: every
// operation holds the lock for its whole length; decode outside it.

#include "Previews/MemoryPressureSource.h"
#include "Previews/PreviewImage.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace pax {

// Pins a cache entry to one original file in one state and one requested size.
struct OriginalPreviewKey {
    std::int64_t archiveID = 0;
    std::string path;
    int maxPixel = 0;
    std::int32_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;

    bool operator==(const OriginalPreviewKey&) const = default;

    // The key of the file as it is now (symbolic links followed); none when its
    // status cannot be read or it is not a regular file.
    static std::optional<OriginalPreviewKey> make(std::int64_t archiveID, const std::filesystem::path& file,
                                                  int maxPixel);
};

struct OriginalPreviewKeyHash {
    std::size_t operator()(const OriginalPreviewKey& key) const noexcept;
};

template <class Key, class Hash = std::hash<Key>>
class TransientDecodedPreviewCache
    : public std::enable_shared_from_this<TransientDecodedPreviewCache<Key, Hash>> {
public:
    using Image = std::shared_ptr<const PreviewImage>;

    // Negative limits become 0. The cache watches memory pressure itself.
    static std::shared_ptr<TransientDecodedPreviewCache> create(
        std::int64_t byteLimit, std::int64_t countLimit,
        MemoryPressureSource& source = MemoryPressureSource::shared()) {
        auto cache = std::shared_ptr<TransientDecodedPreviewCache>(
            new TransientDecodedPreviewCache(byteLimit, countLimit));
        std::weak_ptr<TransientDecodedPreviewCache> weak = cache;
        cache->pressure_ = std::make_unique<TransientPreviewPressureObserver>(
            [weak] {
                if (auto strong = weak.lock()) strong->removeAll();
            },
            source);
        return cache;
    }

    Image value(const Key& key) {
        std::lock_guard guard(lock_);
        const auto found = entries_.find(key);
        if (found == entries_.end()) return nullptr;
        found->second.accessed = ++clock_;
        return found->second.value;
    }

    std::int64_t currentEpoch() {
        std::lock_guard guard(lock_);
        return epoch_;
    }

    void insert(Image image, const Key& key, std::int64_t epoch) {
        std::lock_guard guard(lock_);
        if (epoch != epoch_) return;
        if (const auto found = entries_.find(key); found != entries_.end()) {
            bytes_ -= found->second.cost;
            entries_.erase(found);
        }
        if (!image) return;
        const auto cost = image->cost();
        if (cost > byteLimit_ || countLimit_ <= 0) return;
        while (!entries_.empty() &&
               (bytes_ + cost > byteLimit_ || static_cast<std::int64_t>(entries_.size()) >= countLimit_)) {
            auto oldest = entries_.begin();
            for (auto it = entries_.begin(); it != entries_.end(); ++it)
                if (it->second.accessed < oldest->second.accessed) oldest = it;
            bytes_ -= oldest->second.cost;
            entries_.erase(oldest);
        }
        entries_.emplace(key, Entry{std::move(image), cost, ++clock_});
        bytes_ += cost;
    }

    void removeAll() {
        std::lock_guard guard(lock_);
        ++epoch_;
        entries_.clear();
        bytes_ = 0;
    }

    // For tests and diagnostics.
    std::int64_t bytes() {
        std::lock_guard guard(lock_);
        return bytes_;
    }
    std::size_t count() {
        std::lock_guard guard(lock_);
        return entries_.size();
    }

private:
    struct Entry {
        Image value;
        std::int64_t cost;
        std::uint64_t accessed;
    };

    TransientDecodedPreviewCache(std::int64_t byteLimit, std::int64_t countLimit)
        : byteLimit_(std::max<std::int64_t>(byteLimit, 0)),
          countLimit_(std::max<std::int64_t>(countLimit, 0)) {}

    std::mutex lock_;
    std::unordered_map<Key, Entry, Hash> entries_;
    std::int64_t bytes_ = 0;
    std::uint64_t clock_ = 0;
    std::int64_t epoch_ = 0;
    const std::int64_t byteLimit_;
    const std::int64_t countLimit_;
    std::unique_ptr<TransientPreviewPressureObserver> pressure_;
};

using OriginalPreviewCache = TransientDecodedPreviewCache<OriginalPreviewKey, OriginalPreviewKeyHash>;

// The process-wide cache of decoded originals: 64 MiB, 256 entries.
OriginalPreviewCache& sharedOriginalPreviewCache();

// The library store's way of decoding an original through the shared cache:
// key, lookup, epoch, decode, key again; an image of a file that changed while
// it was read is used but not cached. Without a key it decodes uncached.
std::shared_ptr<const PreviewImage> decodeOriginalThroughCache(
    OriginalPreviewCache& cache, std::int64_t archiveID, const std::filesystem::path& file, int maxPixel,
    const std::function<std::shared_ptr<const PreviewImage>()>& decode);

}  // namespace pax
