/*
 * Turns text into token ids by byte-pair merging, using tables read once from a vocabulary file.
 * Loading checks the file, compiles the two regular expressions, gives each byte a visible symbol,
 * ranks the merge rules and numbers the vocabulary. Encoding then cleans the text, cuts it into
 * pieces, spells each piece in byte symbols and joins neighbours by lowest rank until no rule
 * fits. The symbols and word-end mark used in encoding have to be those the vocabulary was built
 * with, or lookups find nothing.
 */
#include "Embeddings/CLIPTokenizer.h"

#include "Embeddings/EmbeddingResources.h"

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <fstream>
#include <iterator>
#include <limits>

namespace pax {

namespace {

// With every rule present and well formed, the ids before the markers number 256 + 256 + 48,894 =
// 49,406, which is startToken; endToken follows it. A change to this limit therefore moves the
// markers away from their constants.
constexpr std::size_t kMaximumLines = 48895;  // the header and 48,894 rules
// Alternatives are tried from left to right, so the markers and contractions must stand before the
// general classes. Digits are taken singly and white space matches nothing: "it's 42" gives it,
// 's, 4 and 2.
constexpr const char* kPattern =
    R"(<\|startoftext\|>|<\|endoftext\|>|'s|'t|'re|'ve|'m|'ll|'d|[\p{L}]+|[\p{N}]|[^\s\p{L}\p{N}]+)";

// The append macro does no bounds check; four bytes are enough for any Unicode scalar.
std::string utf8(UChar32 scalar) {
    char buffer[4];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(buffer), length, scalar);
    return std::string(buffer, static_cast<std::size_t>(length));
}

// Bytes in the table's order: the printable ranges first, then the rest.
std::vector<int> tableByteOrder() {
    // The position in this order becomes the token id, so the order is part of the vocabulary. The
    // ranges hold 94 + 12 + 82 = 188 bytes and the last loop adds the other 68; byte 97 ('a')
    // lands at position 64.
    std::vector<int> order;
    for (int b = 33; b <= 126; ++b) order.push_back(b);
    for (int b = 161; b <= 172; ++b) order.push_back(b);
    for (int b = 174; b <= 255; ++b) order.push_back(b);
    for (int b = 0; b < 256; ++b)
        if (!((b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255))) order.push_back(b);
    return order;
}

bool isValidUTF8(const std::string& text) {
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (i < length) {
        UChar32 c;
        // The macro moves i forward itself and gives a negative value for an ill-formed sequence.
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, length, c);
        if (c < 0) return false;
    }
    return true;
}

}  // namespace

// Keeps the ICU types out of the header. The destructor has to be defined after this struct,
// because the unique_ptr member needs the complete type to delete it.
struct CLIPTokenizer::Pattern {
    std::unique_ptr<icu::RegexPattern> pieces;
    std::unique_ptr<icu::RegexPattern> whiteSpace;
};

// The first hash is mixed into the second unevenly, so that a pair and its reverse normally hash
// differently.
std::size_t CLIPTokenizer::BytePairHash::operator()(const BytePair& pair) const noexcept {
    const std::size_t first = std::hash<std::string>{}(pair.first);
    return first ^
           (std::hash<std::string>{}(pair.second) + 0x9e3779b97f4a7c15ull + (first << 6) + (first >> 2));
}

CLIPTokenizer::CLIPTokenizer() = default;
CLIPTokenizer::~CLIPTokenizer() = default;

std::shared_ptr<const CLIPTokenizer> CLIPTokenizer::fromBundle() {
    const auto location = resourcesFolder() / "bpe_simple_vocab_16e6.txt";
    std::error_code error;
    if (!std::filesystem::is_regular_file(location, error)) return nullptr;
    return fromVocabulary(location);
}

std::shared_ptr<const CLIPTokenizer> CLIPTokenizer::fromVocabulary(const std::filesystem::path& location) {
    std::ifstream in(location, std::ios::binary);
    if (!in) return nullptr;
    std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !isValidUTF8(contents)) return nullptr;

    // The constructor is private, which std::make_shared could not reach.
    std::shared_ptr<CLIPTokenizer> tokenizer(new CLIPTokenizer());
    tokenizer->pattern_ = std::make_unique<Pattern>();
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    tokenizer->pattern_->pieces.reset(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(kPattern), UREGEX_CASE_INSENSITIVE, parseError, status));
    if (U_FAILURE(status)) return nullptr;
    tokenizer->pattern_->whiteSpace.reset(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8("\\s+"), 0, parseError, status));
    if (U_FAILURE(status)) return nullptr;

    const auto order = tableByteOrder();
    tokenizer->byteEncoder_.resize(256);
    UChar32 next = 0x100;
    for (const int b : order) {
        const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
        // Bytes outside the printable ranges get code points from U+0100 up: byte 0 becomes U+0100
        // and the space, byte 32, becomes U+0120. No symbol is then a space or a line break, the
        // separators of the rules file.
        tokenizer->byteEncoder_[static_cast<std::size_t>(b)] = utf8(printable ? b : next++);
    }

    // Merge rules: line 0 is a header; a malformed line uses up its rank.
    std::vector<std::string> merged;
    merged.reserve(kMaximumLines);
    tokenizer->bpeRanks_.reserve(kMaximumLines);
    std::size_t lineStart = 0;
    for (std::size_t line = 0; line < kMaximumLines && lineStart <= contents.size(); ++line) {
        auto lineEnd = contents.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = contents.size();
        if (line > 0) {
            std::vector<std::string> parts;
            std::size_t at = lineStart;
            while (at < lineEnd) {
                const auto space = std::min(contents.find(' ', at), lineEnd);
                if (space > at) parts.emplace_back(contents, at, space - at);
                at = space + 1;
            }
            if (parts.size() == 2) {
                merged.push_back(parts[0] + parts[1]);
                tokenizer->bpeRanks_[BytePair{std::move(parts[0]), std::move(parts[1])}] =
                    static_cast<std::int64_t>(line) - 1;
            }
        }
        lineStart = lineEnd + 1;
    }

    // The position is the id: bare bytes take 0 to 255, bytes ending a word 256 to 511, and the
    // first well-formed rule 512.
    std::vector<std::string> vocabulary;
    vocabulary.reserve(512 + merged.size() + 2);
    for (const int b : order) vocabulary.push_back(tokenizer->byteEncoder_[static_cast<std::size_t>(b)]);
    for (const int b : order)
        vocabulary.push_back(tokenizer->byteEncoder_[static_cast<std::size_t>(b)] + "</w>");
    for (auto& entry : merged) vocabulary.push_back(std::move(entry));
    vocabulary.emplace_back("<|startoftext|>");
    vocabulary.emplace_back("<|endoftext|>");
    tokenizer->encoder_.reserve(vocabulary.size());
    for (std::size_t id = 0; id < vocabulary.size(); ++id)
        tokenizer->encoder_[vocabulary[id]] = static_cast<std::int32_t>(id);  // a later duplicate wins
    return tokenizer;
}

std::optional<std::int64_t> CLIPTokenizer::rank(const BytePair& pair) const {
    const auto it = bpeRanks_.find(pair);
    if (it == bpeRanks_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::int32_t> CLIPTokenizer::encode(std::string_view text) const {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString input =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // The matcher refers to its input and does not copy it, so the string must stay alive and
    // unchanged while matching.
    std::unique_ptr<icu::RegexMatcher> collapse(pattern_->whiteSpace->matcher(input, status));
    if (U_FAILURE(status)) return {};
    icu::UnicodeString cleaned = collapse->replaceAll(icu::UnicodeString(u' '), status);
    if (U_FAILURE(status)) return {};
    cleaned.trim();
    // The root locale keeps the ids independent of the user's language; Turkish rules, for one,
    // would lower "I" to a dotless letter.
    cleaned.toLower(icu::Locale::getRoot());
    if (cleaned.isEmpty()) return {};

    std::vector<std::int32_t> result;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->pieces->matcher(cleaned, status));
    if (U_FAILURE(status)) return {};
    while (matcher->find(status) && U_SUCCESS(status)) {
        const icu::UnicodeString piece = matcher->group(status);
        if (U_FAILURE(status)) break;
        std::string bytes;
        piece.toUTF8String(bytes);
        if (bytes.empty()) continue;
        std::vector<std::string> word;
        word.reserve(bytes.size());
        // The cast matters where char is signed: a byte above 127 would otherwise become a
        // negative index.
        for (const char byte : bytes) word.push_back(byteEncoder_[static_cast<std::uint8_t>(byte)]);
        word.back() += "</w>";

        // Each round finds the lowest-ranked neighbouring pair and joins its occurrences from left
        // to right without overlap. With a rule for "a a", the symbols a, a, a, b</w> become aa,
        // a, b</w>. A round shortens the word by at least one symbol, so the loop ends.
        while (word.size() > 1) {
            std::int64_t best = std::numeric_limits<std::int64_t>::max();
            std::size_t bestAt = 0;
            BytePair probe;
            for (std::size_t i = 0; i + 1 < word.size(); ++i) {
                probe.first = word[i];
                probe.second = word[i + 1];
                const auto it = bpeRanks_.find(probe);
                if (it != bpeRanks_.end() && it->second < best) {
                    best = it->second;
                    bestAt = i;
                }
            }
            if (best == std::numeric_limits<std::int64_t>::max()) break;
            const std::string first = word[bestAt];
            const std::string second = word[bestAt + 1];
            std::vector<std::string> rebuilt;
            rebuilt.reserve(word.size());
            for (std::size_t i = 0; i < word.size();) {
                if (i + 1 < word.size() && word[i] == first && word[i + 1] == second) {
                    rebuilt.push_back(first + second);
                    i += 2;
                } else {
                    rebuilt.push_back(std::move(word[i]));
                    i += 1;
                }
            }
            word = std::move(rebuilt);
        }
        for (const auto& element : word)
            if (const auto it = encoder_.find(element); it != encoder_.end()) result.push_back(it->second);
    }
    return result;
}

std::vector<std::int32_t> CLIPTokenizer::tokenize(std::string_view text, std::size_t contextLength) const {
    if (contextLength < 1) contextLength = 1;
    std::vector<std::int32_t> sequence;
    sequence.push_back(startToken);
    const auto ids = encode(text);
    sequence.insert(sequence.end(), ids.begin(), ids.end());
    sequence.push_back(endToken);
    // The end token survives a cut: with a length of 5 and six text ids, the result is start,
    // three ids, end. With a length of 1 just the end token is left.
    if (sequence.size() > contextLength) {
        sequence.resize(contextLength);
        sequence.back() = endToken;
    }
    sequence.resize(contextLength, 0);
    return sequence;
}

}  // namespace pax
