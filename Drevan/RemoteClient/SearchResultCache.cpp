/*
 * Holds answers in a hash map by search key, beside a vector of the same keys in first-stored
 * order that decides which one leaves first. Each change must reach both, or the vector would name
 * keys the map no longer has. Age is tested only in lookup(), so a stale answer still takes up
 * room until it is looked up, pushed out or dropped.
 */
#include "RemoteClient/SearchResultCache.h"

#include "Platform/MainThread.h"

#include "Platform/Hash.h"

#include <algorithm>

namespace pax {

std::size_t SearchResultCache::Key::hash() const {
    std::size_t seed = 0;
    hashCombine(seed, query);
    hashCombine(seed, scope);
    hashCombine(seed, generation);
    hashCombine(seed, static_cast<int>(sort));
    hashCombine(seed, relevance.has_value());
    // +0 and -0 are equal relevances and must hash alike.
    if (relevance) hashCombine(seed, *relevance == 0 ? 0.0 : *relevance);
    // The index keeps the subject kinds apart; a text subject has nothing further to hash.
    hashCombine(seed, subject.index());
    if (const auto* photo = std::get_if<IndexedPhoto>(&subject)) hashCombine(seed, photo->id);
    if (const auto* image = std::get_if<ImageDigest>(&subject)) hashCombine(seed, image->digest);
    hashCombine(seed, filters);
    return seed;
}

SearchResultCache::SearchResultCache(std::function<ContinuousClock::time_point()> now,
                                     std::chrono::nanoseconds lifetime, std::size_t capacity)
    : lifetime_(lifetime), capacity_(capacity), now_(std::move(now)) {}

std::optional<SearchResultCache::Answer> SearchResultCache::lookup(const Key& key) {
    assertMainThread("SearchResultCache");
    const auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    // An answer whose age equals the lifetime is already stale.
    if (now_() - found->second.stored < lifetime_) return found->second.answer;
    remove(key);
    return std::nullopt;
}

void SearchResultCache::store(std::vector<std::int64_t> ids, std::optional<std::vector<ScoredIDDTO>> hits,
                              std::optional<float> relevanceAnchor, const Key& key,
                              std::optional<std::int64_t> depthCap) {
    assertMainThread("SearchResultCache");
    // Must be asked before the assignment below, which inserts the key. At a capacity of 32, a
    // 33rd distinct key pushes out the first.
    if (!entries_.contains(key)) order_.push_back(key);
    entries_[key] = Entry{Answer{std::move(ids), std::move(hits), relevanceAnchor, depthCap}, now_()};
    while (order_.size() > capacity_) remove(Key(order_.front()));
}

// The key must not refer to an element of either container, since erasing would invalidate it
// midway. store() therefore passes a copy of the front key.
void SearchResultCache::remove(const Key& key) {
    entries_.erase(key);
    std::erase(order_, key);
}

void SearchResultCache::dropOtherGenerations(std::int64_t generation) {
    assertMainThread("SearchResultCache");
    std::erase_if(entries_, [&](const auto& entry) { return entry.first.generation != generation; });
    std::erase_if(order_, [&](const Key& key) { return key.generation != generation; });
}

void SearchResultCache::removeAll() {
    assertMainThread("SearchResultCache");
    entries_.clear();
    order_.clear();
}

}  // namespace pax
