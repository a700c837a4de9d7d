#pragma once

// Search answers of one host, remembered for a while per search-index
// generation. The session empties it and drops other generations; the search
// model fills it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pax {

class SearchResultCache {
public:
    struct Entry {
        std::int64_t generation = 0;
        std::vector<std::int64_t> ids;
    };

    SearchResultCache(std::chrono::seconds lifetime, std::size_t capacity)
        : lifetime_(lifetime), capacity_(capacity) {}

    std::chrono::seconds lifetime() const { return lifetime_; }
    std::size_t capacity() const { return capacity_; }

    void store(const std::string& key, Entry entry);
    const Entry* find(const std::string& key) const;
    void dropOtherGenerations(std::int64_t generation);
    void removeAll();
    std::size_t size() const { return entries_.size(); }

private:
    std::chrono::seconds lifetime_;
    std::size_t capacity_;
    std::map<std::string, Entry> entries_;
    std::vector<std::string> order_;
};

}  // namespace pax
