#include "RemoteClient/SearchResultCache.h"

#include <algorithm>

namespace pax {

void SearchResultCache::store(const std::string& key, Entry entry) {
    std::erase(order_, key);
    entries_[key] = std::move(entry);
    order_.push_back(key);
    while (order_.size() > capacity_) {
        entries_.erase(order_.front());
        order_.erase(order_.begin());
    }
}

const SearchResultCache::Entry* SearchResultCache::find(const std::string& key) const {
    const auto found = entries_.find(key);
    return found == entries_.end() ? nullptr : &found->second;
}

void SearchResultCache::dropOtherGenerations(std::int64_t generation) {
    std::erase_if(entries_, [&](const auto& entry) { return entry.second.generation != generation; });
    std::erase_if(order_, [&](const std::string& key) { return !entries_.count(key); });
}

void SearchResultCache::removeAll() {
    entries_.clear();
    order_.clear();
}

}  // namespace pax
