/*
 * Hands out one shared entry per key and fills it through a blocking load, evicting by least
 * recent use. load checks the store, runs the operation through the work queue without holding
 * lock_, then checks again and stores. slots_ links weakly to the entries handed out, entries_
 * strongly to the stored ones; costs_, accessed_ and retainedBytes_ change together with entries_
 * under lock_. Changed entries are collected under the lock and signal after its release, so a
 * receiver may call back in.
 */
#include "Previews/GridQualityPreviews.h"

#include "Platform/Hash.h"

#include <algorithm>
#include <cmath>

namespace pax {

std::size_t GridQualityPreviews::KeyHash::operator()(const Key& key) const noexcept {
    std::size_t seed = 0;
    hashCombine(seed, key.photoID);
    hashCombine(seed, key.archiveID);
    hashCombine(seed, key.path);
    hashCombine(seed, key.updatedAt.time_since_epoch().count());
    // Hashed apart from the time, so that a missing date and a date whose count is 0 feed
    // different values into the seed.
    hashCombine(seed, key.fileModifiedAt.has_value());
    hashCombine(seed, key.fileModifiedAt ? key.fileModifiedAt->time_since_epoch().count() : 0);
    hashCombine(seed, key.maxPixel);
    return seed;
}

GridQualityPreviewEntry::Image GridQualityPreviewEntry::image() const {
    std::lock_guard guard(lock_);
    return image_;
}

bool GridQualityPreviewEntry::assign(Image image) {
    std::lock_guard guard(lock_);
    // Compares pointers, not pixels: a second decode of the same picture is a new object and
    // counts as a change.
    if (image_ == image) return false;
    image_ = std::move(image);
    return true;
}

void GridQualityPreviewEntry::setImage(Image image) {
    if (assign(std::move(image))) Q_EMIT imageChanged();
}

void GridQualityPreviews::notify(const Changed& changed) {
    for (const auto& entry : changed) Q_EMIT entry->imageChanged();
}

std::int64_t GridQualityPreviews::maxPixelForTile(double tileWidthPoints, double displayScale) {
    const double pixels = tileWidthPoints * displayScale;
    // 300 points at scale 2 are 600 pixels, which round up to 768; 180 points at scale 2 give 360,
    // then 512. An infinite or NaN width takes 1024.
    const auto rounded =
        std::isfinite(pixels) ? static_cast<std::int64_t>(256.0 * std::ceil(pixels / 256.0)) : 1024;
    return std::min<std::int64_t>(std::max<std::int64_t>(rounded, 512), 1024);
}

std::shared_ptr<GridQualityPreviews> GridQualityPreviews::create(std::int64_t byteLimit,
                                                                 MemoryPressureSource& source) {
    auto previews = std::shared_ptr<GridQualityPreviews>(new GridQualityPreviews(byteLimit));
    // The observer belongs to the store, so a strong pointer in its handler would form a cycle and
    // the store would never be destroyed.
    std::weak_ptr<GridQualityPreviews> weak = previews;
    previews->pressure_ = std::make_unique<TransientPreviewPressureObserver>(
        [weak] {
            if (auto strong = weak.lock()) strong->removeAll();
        },
        source);
    return previews;
}

GridQualityPreviews::GridQualityPreviews(std::int64_t byteLimit)
    : byteLimit_(std::max<std::int64_t>(byteLimit, 0)) {}

GridQualityPreviews::~GridQualityPreviews() {
    // Ends the subscription while the other members still exist. This waits for a handler call
    // running on another thread.
    pressure_.reset();
}

std::shared_ptr<GridQualityPreviews::Entry> GridQualityPreviews::entry(const Key& key) {
    std::lock_guard guard(lock_);
    return entryLocked(key);
}

std::shared_ptr<GridQualityPreviews::Entry> GridQualityPreviews::entryLocked(const Key& key) {
    if (const auto found = slots_.find(key); found != slots_.end()) {
        if (auto live = found->second.lock()) return live;
    }
    // Counts misses, not hits. The 64th miss sweeps out slots whose entry nobody holds any more,
    // so dead keys don't pile up and most misses skip the full scan.
    if (++slotLookups_ >= 64) {
        std::erase_if(slots_, [](const auto& slot) { return slot.second.expired(); });
        slotLookups_ = 0;
    }
    auto created = std::make_shared<Entry>();
    slots_[key] = created;
    return created;
}

void GridQualityPreviews::load(const Key& key, LoadOperation operation, CancellationToken cancel) {
    if (cancel.isCancelled()) return;
    std::int64_t generation = 0;
    {
        std::lock_guard guard(lock_);
        // The image is tested as well as the key, because setImage can empty a stored entry from
        // outside; such a key is loaded again.
        if (const auto found = entries_.find(key); found != entries_.end() && found->second->image()) {
            accessed_[key] = ++clock_;
            return;
        }
        // Remembered before the lock is released, so that a removeAll during the decode can be
        // noticed afterwards.
        generation = generation_;
    }
    const auto result = work_.value(
        key,
        [operation = std::move(operation)](CancellationToken stop) -> std::optional<Image> {
            return operation(stop);
        },
        cancel);
    if (!result || !*result || cancel.isCancelled()) return;
    Changed changed;
    {
        std::lock_guard guard(lock_);
        if (generation != generation_) return;
        // Another load of the same key may have stored its image during the wait. Keeping that one
        // spares the tiles a needless change signal.
        if (const auto found = entries_.find(key); found != entries_.end() && found->second->image()) {
            accessed_[key] = ++clock_;
            return;
        }
        store(*result, key, changed);
    }
    notify(changed);
}

void GridQualityPreviews::store(const Image& image, const Key& key, Changed& changed) {
    const auto cost = image->cost();
    // Takes out what the key held before, so its old cost is not counted twice.
    removeStored(key, changed);
    // An image larger than the whole limit is not kept. Without this test the loop below would
    // empty the store and still find no room.
    if (cost > byteLimit_) return;
    // With a limit of 100, 90 retained and a cost of 30, the oldest entries go until at most 70
    // remain.
    while (retainedBytes_ + cost > byteLimit_ && !accessed_.empty()) {
        const auto oldest =
            std::min_element(accessed_.begin(), accessed_.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        const Key evicted = oldest->first;
        if (const auto found = entries_.find(evicted); found != entries_.end()) {
            // A tile may still hold the evicted entry, so the image is cleared inside it; erasing
            // the map's pointer alone would leave the bytes in memory.
            if (found->second->assign(nullptr)) changed.push_back(found->second);
            entries_.erase(found);
        }
        accessed_.erase(evicted);
        if (const auto found = costs_.find(evicted); found != costs_.end()) {
            retainedBytes_ -= found->second;
            costs_.erase(found);
        }
    }
    // Finds the entry the tiles already hold for this key, if one is alive, so that the image
    // reaches them and not a detached copy.
    auto target = entryLocked(key);
    if (target->assign(image)) changed.push_back(target);
    entries_[key] = target;
    costs_[key] = cost;
    retainedBytes_ += cost;
    accessed_[key] = ++clock_;
}

void GridQualityPreviews::removeStored(const Key& key, Changed& changed) {
    if (const auto found = entries_.find(key); found != entries_.end()) {
        if (found->second->assign(nullptr)) changed.push_back(found->second);
        entries_.erase(found);
    }
    accessed_.erase(key);
    if (const auto found = costs_.find(key); found != costs_.end()) {
        retainedBytes_ -= found->second;
        costs_.erase(found);
    }
}

void GridQualityPreviews::removeAll() {
    Changed changed;
    {
        std::lock_guard guard(lock_);
        ++generation_;
        for (auto& [key, entry] : entries_)
            if (entry->assign(nullptr)) changed.push_back(entry);
        entries_.clear();
        costs_.clear();
        accessed_.clear();
        retainedBytes_ = 0;
    }
    notify(changed);
    // Comes after the generation step: a load that finishes in between sees a changed generation_
    // and stores nothing.
    work_.cancelAll();
}

std::int64_t GridQualityPreviews::retainedBytes() {
    std::lock_guard guard(lock_);
    return retainedBytes_;
}

std::size_t GridQualityPreviews::storedCount() {
    std::lock_guard guard(lock_);
    return entries_.size();
}

std::size_t GridQualityPreviews::slotCount() {
    std::lock_guard guard(lock_);
    return slots_.size();
}

}  // namespace pax
