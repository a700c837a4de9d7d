#include "Embeddings/CLIPTokenizer.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace pax {
namespace {

std::shared_ptr<const CLIPTokenizer> shipped() {
    static const auto tokenizer = CLIPTokenizer::fromVocabulary(
        std::filesystem::path(PAXELLON_SOURCE_RESOURCES) / "bpe_simple_vocab_16e6.txt");
    return tokenizer;
}

std::string repeated(const std::string& word, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += word + " ";
    return text;
}

TEST(CLIPTokenizer, ShippedVocabularyGivesTheKnownIdsOfAPhrase) {
    const auto tokenizer = shipped();
    ASSERT_TRUE(tokenizer);
    EXPECT_EQ(tokenizer->vocabularySize(), 49408u);
    std::vector<std::int32_t> expected{49406, 320, 1125, 539, 320, 2368, 49407};
    expected.resize(77, 0);
    EXPECT_EQ(tokenizer->tokenize("a photo of a cat", 77), expected);
}

TEST(CLIPTokenizer, TextsThatTokenizeAlike) {
    const auto tokenizer = shipped();
    ASSERT_TRUE(tokenizer);
    struct Case {
        const char* text;
        const char* same;
    };
    const Case cases[] = {
        {"A  Dog\n", "a dog"}, {"\t  a\r\ndog  ", "a dog"}, {"ÉCOLE", "école"},  // full Unicode lower-casing
        {"it's", "it 's"},                                                       // contraction split off
        {"2024", "2 0 2 4"},                                                     // one piece per digit
        {"wow!!!", "wow !!!"},  // punctuation run is one piece
    };
    for (const auto& c : cases) EXPECT_EQ(tokenizer->encode(c.text), tokenizer->encode(c.same)) << c.text;
}

TEST(CLIPTokenizer, EdgeCases) {
    const auto tokenizer = shipped();
    ASSERT_TRUE(tokenizer);
    std::vector<std::int32_t> empty{49406, 49407};
    empty.resize(77, 0);
    EXPECT_EQ(tokenizer->tokenize("", 77), empty);
    EXPECT_EQ(tokenizer->tokenize(" \n\t ", 77), empty);

    EXPECT_EQ(tokenizer->encode("2024").size(), 4u);
    EXPECT_EQ(tokenizer->encode("!!!").size(), 1u);
    EXPECT_EQ(tokenizer->encode("it's").size(), 2u);

    // "é" is two bytes: two table characters that a merge joins.
    const auto accented = tokenizer->encode("é");
    EXPECT_FALSE(accented.empty());
    for (const auto id : accented) EXPECT_LT(id, 49406);

    // Special-token texts in the input are ordinary text.
    const auto special = tokenizer->encode("<|endoftext|>");
    EXPECT_FALSE(special.empty());
    for (const auto id : special) {
        EXPECT_NE(id, CLIPTokenizer::endToken);
        EXPECT_NE(id, CLIPTokenizer::startToken);
    }

    // 75 tokens fill the context exactly; 76 are cut with the end token kept last.
    const auto full = tokenizer->tokenize(repeated("a", 75), 77);
    ASSERT_EQ(full.size(), 77u);
    EXPECT_EQ(full.front(), 49406);
    EXPECT_EQ(full[75], 320);
    EXPECT_EQ(full.back(), 49407);
    const auto cut = tokenizer->tokenize(repeated("a", 76), 77);
    EXPECT_EQ(cut, full);
    const auto longer = tokenizer->tokenize(repeated("cat", 200), 77);
    EXPECT_EQ(longer[75], 2368);
    EXPECT_EQ(longer.back(), 49407);

    // A context of one keeps only the end token.
    EXPECT_EQ(tokenizer->tokenize("a cat", 1), std::vector<std::int32_t>{49407});
}

TEST(CLIPTokenizer, MalformedMergeLineUsesUpItsRank) {
    const auto folder = testing::makeScratchFolder("paxellon-tokenizer-");
    const auto path = folder / "vocab.txt";
    {
        std::ofstream out(path, std::ios::binary);
        // Line 5 holds three words; line 6 still gets rank 5. Spaces around
        // words count for nothing; the later of two equal pairs wins.
        out << "#version: 0.2\n"
               "c a\n"
               "ca t</w>\n"
               "  d  o \n"
               "\n"
               "x y z\n"
               "do g</w>\n"
               "c a\n";
    }
    const auto tokenizer = CLIPTokenizer::fromVocabulary(path);
    ASSERT_TRUE(tokenizer);
    using Pair = CLIPTokenizer::BytePair;
    EXPECT_EQ(tokenizer->rank(Pair{"ca", "t</w>"}), 1);
    EXPECT_EQ(tokenizer->rank(Pair{"d", "o"}), 2);
    EXPECT_EQ(tokenizer->rank(Pair{"x", "y"}), std::nullopt);
    EXPECT_EQ(tokenizer->rank(Pair{"do", "g</w>"}), 5);
    EXPECT_EQ(tokenizer->rank(Pair{"c", "a"}), 6);
    // 512 table entries, one per kept rule, the two specials;
    // "ca" appears twice in the list, so the map holds one entry fewer.
    EXPECT_EQ(tokenizer->vocabularySize(), 512u + 5u + 2u - 1u);
    // "cat" merges fully: c a → ca, ca t</w> → cat</w>, whose id is the
    // merge list's second entry (512 + 1).
    EXPECT_EQ(tokenizer->encode("cat"), std::vector<std::int32_t>{513});
    // Unmerged pieces fall back to byte characters with the end marker on the last.
    EXPECT_EQ(tokenizer->encode("dog").size(), 1u);
    EXPECT_EQ(tokenizer->encode("zz").size(), 2u);
}

TEST(CLIPTokenizer, MissingOrNonUTF8VocabularyGivesNone) {
    const auto folder = testing::makeScratchFolder("paxellon-tokenizer-");
    EXPECT_FALSE(CLIPTokenizer::fromVocabulary(folder / "missing.txt"));
    const auto bad = folder / "bad.txt";
    {
        std::ofstream out(bad, std::ios::binary);
        out << "#version\n\xff\xfe a\n";
    }
    EXPECT_FALSE(CLIPTokenizer::fromVocabulary(bad));
}

}  // namespace
}  // namespace pax
