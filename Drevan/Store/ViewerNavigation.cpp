/*
 * Moves a position through a list whose photos are loaded in blocks as needed. A move looks the
 * target up in the position-keyed cache, awaits the loader on a miss, then updates index and
 * photo, emits the change signals and trims the cache. An empty cache entry means a vanished
 * record and is stepped over, while a missing entry means not loaded. The loading flag turns away
 * a second move while a block is being fetched.
 */
#include "Store/ViewerNavigation.h"

#include <algorithm>
#include <cstdlib>

namespace pax {

std::shared_ptr<ViewerNavigation> ViewerNavigation::make(std::int64_t count, std::int64_t index,
                                                         Photo current, std::map<std::int64_t, Photo> cached,
                                                         Loader fetch) {
    // At least 1, so that the clamp below has a valid range: a count of 0 gives 1 and index 0.
    count = std::max<std::int64_t>(count, 1);
    index = std::clamp<std::int64_t>(index, 0, count - 1);
    std::shared_ptr<ViewerNavigation> navigation(
        new ViewerNavigation(count, index, std::move(current), std::move(fetch)));
    for (auto& [position, photo] : cached)
        if (position >= 0 && position < count) navigation->cached_.emplace(position, std::move(photo));
    // Set after the loop, so `current` replaces whatever `cached` held at the index.
    navigation->cached_[index] = navigation->current_;
    return navigation;
}

ViewerNavigation::ViewerNavigation(std::int64_t count, std::int64_t index, Photo current, Loader fetch)
    : count_(count), index_(index), current_(std::move(current)), fetch_(std::move(fetch)) {}

QCoro::Task<bool> ViewerNavigation::move(std::int64_t offset) {
    if (isLoading_ || offset == 0) co_return false;
    // Keeps the object alive across the await below, even if the last outside holder lets go.
    auto self = shared_from_this();
    const std::int64_t direction = offset > 0 ? 1 : -1;
    std::int64_t target = index_ + offset;
    while (target >= 0 && target < count_) {
        auto found = cached_.find(target);
        if (found == cached_.end()) {
            setLoading(true);
            co_await loadBlock(target);
            setLoading(false);
            found = cached_.find(target);
            // Nothing came for the position: stay, so a later try fetches again.
            if (found == cached_.end()) co_return false;
        }
        // With 10 current and 11 vanished, an offset of 1 goes on to 12. If only vanished records
        // remain that way, the loop runs off the list and the position stays.
        if (!found->second) {
            // The record vanished since the list was taken: the next photo that way.
            target += direction;
            continue;
        }
        const Photo photo = *found->second;
        // Sent before the photo is replaced: a directly connected slot still reads the former one
        // from current().
        if (target != index_) {
            index_ = target;
            Q_EMIT indexChanged();
        }
        if (!(photo == current_)) {
            current_ = photo;
            Q_EMIT currentChanged();
        } else {
            current_ = photo;
        }
        trimCache();
        co_return true;
    }
    co_return false;
}

QCoro::Task<> ViewerNavigation::loadBlock(std::int64_t position) {
    // Blocks are aligned to multiples of 48: position 100 in a list of 120 loads 96 up to, not
    // including, 120.
    const std::int64_t start = (position / blockSize) * blockSize;
    const std::int64_t end = std::min(start + blockSize, count_);
    std::vector<std::optional<Photo>> photos;
    if (fetch_) {
        try {
            photos = co_await fetch_(start, end);
        } catch (...) {
            // The loader reports no errors; one that throws loaded nothing.
            photos.clear();
        }
    }
    for (std::size_t i = 0; i < photos.size(); ++i) {
        const std::int64_t key = start + static_cast<std::int64_t>(i);
        // Surplus entries from the loader are dropped, so no key reaches beyond the block.
        if (key >= end) break;
        cached_[key] = std::move(photos[i]);
    }
}

void ViewerNavigation::setLoading(bool loading) {
    if (isLoading_ == loading) return;
    isLoading_ = loading;
    Q_EMIT isLoadingChanged();
}

void ViewerNavigation::trimCache() {
    if (static_cast<std::int64_t>(cached_.size()) > cacheLimit) {
        // At index 200 positions 56 to 344 stay.
        std::erase_if(cached_,
                      [this](const auto& entry) { return std::llabs(entry.first - index_) > cacheRadius; });
    }
    cached_[index_] = current_;
}

}  // namespace pax
