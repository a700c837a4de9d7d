/*
 * Checks that ImageTagger turns a vocabulary into prompt vectors and ranks the labels against a
 * photo vector. Most tests replace the text model with scoring, whose vectors make each label's
 * score a number picked by the test, so threshold, order and limit can be checked exactly. Others
 * build through a small PhotoEmbedder or read the vocabulary itself, the last of them while the
 * process is exiting.
 */
#include "Embeddings/ImageTagger.h"

#include "Embeddings/PhotoEmbedder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

namespace pax {
namespace {

// Prompt vectors of dimension 2 chosen so that the query (1, 0) scores each label as given.
ImageTagger::TextEmbedding scoring(const std::map<std::string, float>& scores) {
    // The map is captured by copy because callers pass temporaries that are gone before the
    // function is used. A score above 5 is a signal for a vector of the wrong length, and a label
    // without a score throws, giving tests both ways an embedding can fail.
    return [scores](std::string_view prompt) -> std::vector<float> {
        const std::string label(prompt.substr(11));
        EXPECT_EQ(prompt.substr(0, 11), "a photo of ");
        const auto it = scores.find(label);
        if (it == scores.end()) throw std::runtime_error("no vector");
        if (it->second > 5) return {1, 0, 0};  // wrong length
        return {it->second, 0};
    };
}

std::vector<std::string> tagNames(const std::vector<ImageTagger::Tag>& tags) {
    std::vector<std::string> names;
    for (const auto& tag : tags) names.push_back(tag.first);
    return names;
}

TEST(ImageTagger, VocabularyIsTheFixedListOfDistinctLabels) {
    const auto& labels = tagVocabulary();
    EXPECT_EQ(labels.size(), 557u);
    // The set drops duplicates, so an equal size proves that the labels are distinct. The position
    // checks below also pin their order.
    EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()).size(), 557u);
    EXPECT_EQ(labels.front(), "mountains");
    EXPECT_EQ(labels[142], "dog");
    EXPECT_EQ(labels.back(), "foggy morning");
}

TEST(ImageTagger, ThresholdRule) {
    struct Case {
        std::vector<std::pair<std::string, float>> scores;
        std::vector<std::string> expected;
    };
    // The cases fit a threshold of 0.7 times the best score, but no lower than 0.13, with the best
    // label kept regardless. A best of 0.30 gives 0.21, which drops 0.20 and keeps 0.22. A best of
    // 0.5 gives 0.35, and a score equal to the threshold stays.
    const Case cases[] = {
        {{{"a", 0.25f}, {"b", 0.30f}, {"c", 0.20f}, {"d", 0.22f}}, {"b", "a", "d"}},  // t = 0.21
        {{{"a", 0.10f}, {"b", 0.05f}, {"c", 0.095f}}, {"a"}},                         // t = 0.13
        {{{"a", 0.5f}, {"b", 0.35f}, {"c", 0.349f}}, {"a", "b"}},                     // t = 0.35
        {{{"x", -0.4f}, {"y", -0.5f}}, {"x"}},                                        // best always kept
    };
    for (const auto& c : cases) {
        std::vector<std::string> labels;
        std::map<std::string, float> scores;
        // The vector carries the vocabulary order; the map sorts by name and serves only for
        // lookup.
        for (const auto& [label, score] : c.scores) labels.push_back(label), scores[label] = score;
        const auto tagger = ImageTagger::build(labels, 2, scoring(scores));
        ASSERT_TRUE(tagger);
        EXPECT_EQ(tagNames(tagger->tags(std::vector<float>{1, 0})), c.expected);
    }
}

TEST(ImageTagger, TiesKeepVocabularyOrderAndAtMostEight) {
    std::vector<std::string> labels;
    std::map<std::string, float> scores;
    // Ten equal scores all pass the threshold, so only the limit of eight removes l8 and l9.
    for (int i = 0; i < 10; ++i) {
        labels.push_back("l" + std::to_string(i));
        scores[labels.back()] = 0.4f;
    }
    const auto tagger = ImageTagger::build(labels, 2, scoring(scores));
    const auto tags = tagger->tags(std::vector<float>{1, 0});
    EXPECT_EQ(tagNames(tags), (std::vector<std::string>{"l0", "l1", "l2", "l3", "l4", "l5", "l6", "l7"}));
    EXPECT_FLOAT_EQ(tags[0].second, 0.4f);
    EXPECT_TRUE(tagger->tags(std::vector<float>{1, 0, 0}).empty());  // wrong length
}

TEST(ImageTagger, LabelsThatDoNotEmbedAreLeftOut) {
    // "fails" has no score and throws, while 9.0 yields three floats for dimension 2. Both are
    // skipped without stopping the build, and the rest keep their order. When no label is left, as
    // below, there is no tagger.
    const auto tagger =
        ImageTagger::build({"fails", "good", "wrong length", "also good"}, 2,
                           scoring({{"good", 0.2f}, {"wrong length", 9.0f}, {"also good", 0.3f}}));
    ASSERT_TRUE(tagger);
    EXPECT_EQ(tagger->labels(), (std::vector<std::string>{"good", "also good"}));
    EXPECT_FALSE(ImageTagger::build({"fails"}, 2, scoring({})));
}

// An embedder of another kind: the tagger builds through its text side.
class ConstantEmbedder : public PhotoEmbedder {
public:
    std::vector<std::vector<float>> embedImages(const std::vector<PreviewImage>&) override { return {}; }
    std::vector<float> embedImage(const PreviewImage&) override { return {}; }
    std::vector<float> embedText(std::string_view text) override {
        // The single 1 sits at the text's length, so only texts of different length (modulo 512)
        // get different vectors.
        std::vector<float> vector(512, 0.0f);
        vector[text.size() % 512] = 1.0f;
        return vector;
    }
};

TEST(ImageTagger, InitWithAnotherEmbedderBuildsItself) {
    ConstantEmbedder embedder;
    const auto tagger = ImageTagger::init(embedder, {"cat", "horse"});
    ASSERT_TRUE(tagger);
    std::vector<float> photo(512, 0.0f);
    // "a photo of horse" has 16 characters and "a photo of cat" 14, so this photo scores 1 for
    // horse and 0 for cat.
    photo[std::string("a photo of horse").size()] = 1.0f;
    EXPECT_EQ(tagger->tags(photo).front().first, "horse");
}

// A tagger can still be building on a pool thread while the process exits, so
// its labels must outlive every exit handler that runs meanwhile.
TEST(ImageTagger, TheVocabularyStaysReadableWhileTheProcessExits) {
    // The threadsafe style runs the test in a freshly started process. A plain fork would inherit
    // a vocabulary that earlier tests had already used, and the order of registration below would
    // no longer hold.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Registered before the vocabulary's first use: it runs after
            // whatever that use registers.
            std::atexit([] {
                const auto& labels = tagVocabulary();
                // Other threads go on allocating meanwhile: reuse whatever the
                // exit has freed so far.
                const auto bytes = labels.size() * sizeof(std::string);
                for (int i = 0; i < 64; ++i) std::memset(std::malloc(bytes), 0x5a, bytes);
                // The size is tested first so that front and back are not called on an empty list.
                const bool intact = labels.size() > 100 && labels.front() == "mountains" &&
                                    labels.back() == "foggy morning";
                // Ends the process at once with its own status, before any remaining exit handler
                // runs; 3 marks damaged labels.
                std::_Exit(intact ? 0 : 3);
            });
            (void)tagVocabulary();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pax
