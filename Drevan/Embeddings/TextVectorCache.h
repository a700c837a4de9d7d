#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pax {

// A small least-recently-used cache of text vectors keyed by the text's exact
// UTF-8 bytes, bounded by count and by bytes (key bytes + 4 per value).
class TextVectorCache {
public:
    static constexpr std::int64_t defaultCountLimit = 64;
    static constexpr std::int64_t defaultByteLimit = 262144;

    explicit TextVectorCache(std::int64_t countLimit = defaultCountLimit,
                             std::int64_t byteLimit = defaultByteLimit)
        : countLimit_(countLimit), byteLimit_(byteLimit) {}

    std::optional<std::vector<float>> lookup(std::string_view text);
    // Declines vectors with non-finite values and entries costlier than the byte limit.
    void insert(const std::vector<float>& vector, std::string_view text);

    std::int64_t count() const;
    std::int64_t bytes() const;

private:
    struct Entry {
        std::vector<float> vector;
        std::int64_t cost = 0;
        std::int64_t access = 0;
    };
    mutable std::mutex lock_;
    std::unordered_map<std::string, Entry> entries_;
    std::int64_t bytes_ = 0;
    std::int64_t clock_ = 0;
    std::int64_t countLimit_;
    std::int64_t byteLimit_;
};

}  // namespace pax
