#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pax {

// The byte-level byte-pair tokenizer of the text encoder: turns a text into the
// fixed-length token ids the model takes. Immutable after creation, so it may be
// used from any number of threads at once.
class CLIPTokenizer {
public:
    static constexpr std::int32_t startToken = 49406;
    static constexpr std::int32_t endToken = 49407;

    struct BytePair {
        std::string first;
        std::string second;
        friend bool operator==(const BytePair&, const BytePair&) = default;
    };
    struct BytePairHash {
        std::size_t operator()(const BytePair& pair) const noexcept;
    };

    // "bpe_simple_vocab_16e6.txt" in the resources folder; none when it is missing.
    static std::shared_ptr<const CLIPTokenizer> fromBundle();
    // None when the file cannot be read as UTF-8 text.
    static std::shared_ptr<const CLIPTokenizer> fromVocabulary(const std::filesystem::path& location);

    ~CLIPTokenizer();

    // Token ids of a text, without start or end token.
    std::vector<std::int32_t> encode(std::string_view text) const;
    // Exactly `contextLength` ids (at least 1): start, the text's ids, end, zeros.
    std::vector<std::int32_t> tokenize(std::string_view text, std::size_t contextLength = 77) const;

    std::size_t vocabularySize() const { return encoder_.size(); }
    std::optional<std::int64_t> rank(const BytePair& pair) const;

private:
    struct Pattern;
    CLIPTokenizer();

    std::vector<std::string> byteEncoder_;  // by byte
    std::unordered_map<std::string, std::int32_t> encoder_;
    std::unordered_map<BytePair, std::int64_t, BytePairHash> bpeRanks_;
    std::unique_ptr<Pattern> pattern_;
};

}  // namespace pax
