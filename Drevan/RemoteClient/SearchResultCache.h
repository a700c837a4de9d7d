#pragma once

// The answers of one host's recently completed remote searches, so that the
// same search (text or picture, scope, sort, relevance and filters against
// the same search-index generation) repeated within a minute needs no
// request. Keys leave first-stored first-out beyond the capacity; storing a
// key again renews its stamp but keeps its place. The session drops other
// generations and empties it; the search model fills it. Main thread only.

#include "Browse/LibraryScope.h"
#include "PaxellonKit/Core/LibraryFilters.h"
#include "PaxellonKit/Core/PhotoSort.h"
#include "PaxellonKit/Core/SearchMessages.h"

#include "Platform/Clocks.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace pax {

class SearchResultCache {
public:
    // What a search is about.
    struct Text {
        bool operator==(const Text&) const = default;
    };
    struct IndexedPhoto {  // Find Similar: a photo of the host's library
        std::int64_t id = 0;
        bool operator==(const IndexedPhoto&) const = default;
    };
    struct ImageDigest {  // Find by Photo: lower-case hex SHA-256 of the prepared JPEG
        std::string digest;
        bool operator==(const ImageDigest&) const = default;
    };
    using Subject = std::variant<Text, IndexedPhoto, ImageDigest>;

    struct Key {
        std::string query;  // trimmed; empty for a picture search
        LibraryScope scope;
        std::int64_t generation = 0;  // the host's search-index generation
        PhotoSortDTO sort = PhotoSortDTO::relevance;
        std::optional<double> relevance;
        Subject subject;
        LibraryFiltersDTO filters;
        bool operator==(const Key&) const = default;
        // Over every field in order; the filters' sets hash regardless of order.
        std::size_t hash() const;
    };

    struct Answer {
        std::vector<std::int64_t> ids;  // ranked, as the search model shows them
        std::optional<std::vector<ScoredIDDTO>> hits;
        std::optional<float> relevanceAnchor;
        std::optional<std::int64_t> depthCap;  // the deepest rank the host searched to, when it said
        bool operator==(const Answer&) const = default;
    };

    static constexpr std::chrono::seconds standardLifetime{60};
    static constexpr std::size_t standardCapacity = 32;

    // `now` is a clock that keeps counting while the computer sleeps.
    explicit SearchResultCache(std::function<ContinuousClock::time_point()> now,
                               std::chrono::nanoseconds lifetime = standardLifetime,
                               std::size_t capacity = standardCapacity);

    std::chrono::nanoseconds lifetime() const { return lifetime_; }
    std::size_t capacity() const { return capacity_; }

    // The answer while it is younger than the lifetime; a stale one is removed.
    std::optional<Answer> lookup(const Key& key);
    void store(std::vector<std::int64_t> ids, std::optional<std::vector<ScoredIDDTO>> hits,
               std::optional<float> relevanceAnchor, const Key& key,
               std::optional<std::int64_t> depthCap = std::nullopt);
    void dropOtherGenerations(std::int64_t generation);
    void removeAll();

    std::size_t size() const { return entries_.size(); }
    // Keys in the order they were first stored.
    const std::vector<Key>& order() const { return order_; }

private:
    struct KeyHash {
        std::size_t operator()(const Key& key) const { return key.hash(); }
    };
    struct Entry {
        Answer answer;
        ContinuousClock::time_point stored;
    };

    void remove(const Key& key);

    std::chrono::nanoseconds lifetime_;
    std::size_t capacity_;
    std::function<ContinuousClock::time_point()> now_;
    std::unordered_map<Key, Entry, KeyHash> entries_;
    std::vector<Key> order_;
};

}  // namespace pax
