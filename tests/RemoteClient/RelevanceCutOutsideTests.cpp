// The relevance cut checked from outside: the ids the search model shows for
// a scripted host's hits, recomputed by a Python script in numpy's float32
// from the hits as sent. Scores sit on and beside the cut, where a cut worked
// out in double, or a relevance not converted first, would disagree.

#include "SearchRig.h"

#include "RemoteClient/HostPreferences.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

namespace pax {
namespace {

using namespace searchtest;

std::uint32_t bitsOf(float value) {
    return std::bit_cast<std::uint32_t>(value);
}

// Scores on the float cut and the double one, their neighbours, the anchor,
// and a spread below it; in random order, or descending with a few swaps.
std::vector<ScoredIDDTO> hitsAroundTheCut(std::mt19937& random, float anchor, double relevance,
                                          bool descending) {
    const float cut = anchor * float(relevance);
    const float wide = float(double(anchor) * relevance);
    std::vector<float> scores = {anchor,
                                 cut,
                                 std::nextafter(cut, 0.0f),
                                 std::nextafter(cut, 2.0f),
                                 wide,
                                 std::nextafter(wide, 0.0f),
                                 std::nextafter(wide, 2.0f)};
    std::uniform_real_distribution<float> spread(0.0f, anchor);
    const int extra = int(random() % 40);
    for (int i = 0; i < extra; ++i) scores.push_back(spread(random));
    if (descending) {
        std::sort(scores.begin(), scores.end(), std::greater<>());
        for (std::size_t i = 2; i + 1 < scores.size(); i += 1 + random() % 6)
            std::swap(scores[i], scores[i + 1]);
    } else {
        std::shuffle(scores.begin(), scores.end(), random);
    }
    return scored(scores);
}

// `anchor`: the bits of the anchor the host sent, or null.
nlohmann::json trial(const char* mode, double relevance, const nlohmann::json& anchor,
                     const std::vector<ScoredIDDTO>& hits, const std::vector<std::int64_t>& shown) {
    nlohmann::json sent = nlohmann::json::array();
    for (const ScoredIDDTO& hit : hits) sent.push_back({hit.id, bitsOf(hit.score)});
    return {{"mode", mode}, {"relevance", relevance}, {"anchor", anchor}, {"hits", sent}, {"shown", shown}};
}

std::string shortest(float value) {
    std::array<char, 32> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
    return std::string(text.data(), end);
}

TEST(RelevanceCutOutsideTests, ShownIdsAgreeWithAFloat32ComputationOutside) {
    std::mt19937 random(20261216);
    std::uniform_real_distribution<double> relevances(0.3, 0.95);
    std::uniform_real_distribution<float> anchors(0.05f, 1.0f);
    nlohmann::json trials = nlohmann::json::array();

    // A host that cuts by relevance: the user's relevance, cut by the best
    // score or by the host's anchor, and cut again here when it changes.
    {
        SearchRig search(noSnapshots(), 0.6);
        auto model = search.model();
        for (int round = 0; round < 16; ++round) {
            SCOPED_TRACE(round);
            const double relevance = relevances(random);
            search.session->preferences().chooseRelevance(relevance);
            const float top = anchors(random);
            // Every fourth round the host sends an anchor just below its best score.
            const bool anchored = round % 4 == 3;
            const float given = std::nextafter(top, 0.0f);
            const nlohmann::json anchor = anchored ? nlohmann::json(bitsOf(given)) : nlohmann::json();
            const std::vector<ScoredIDDTO> hits = hitsAroundTheCut(random, top, relevance, false);
            search.read([&](SearchScript& s) {
                s.hits = hits;
                s.anchor = anchored ? std::optional<std::string>(shortest(given)) : std::nullopt;
            });
            search.search(*model, "round " + std::to_string(round));
            ASSERT_TRUE(search.idle(*model));
            trials.push_back(trial("anchor", relevance, anchor, hits, model->rankedIDs()));

            const double again = relevances(random);
            search.session->preferences().chooseRelevance(again);
            model->applyRelevanceChange();
            ASSERT_TRUE(search.idle(*model));
            trials.push_back(trial("anchor", again, anchor, hits, model->rankedIDs()));
        }
        EXPECT_EQ(search.read([](SearchScript& s) { return s.textRequests.size(); }), 16u);
    }
    // Hosts that do not: the leading hits at or above the first score times the host's own setting.
    for (const double setting : {0.47, 0.6180339887498949, 0.83}) {
        SCOPED_TRACE(setting);
        SearchRig search(SearchRig::without({RemoteProtocol::featureSearchSnapshots,
                                             RemoteProtocol::featureSearchRelevance}),
                         setting);
        search.session->preferences().setSort(PhotoSortDTO::relevance);
        auto model = search.model();
        for (int round = 0; round < 4; ++round) {
            const std::vector<ScoredIDDTO> hits = hitsAroundTheCut(random, anchors(random), setting, true);
            search.read([&](SearchScript& s) { return s.hits = hits; });
            search.search(*model, "round " + std::to_string(round));
            ASSERT_TRUE(search.idle(*model));
            trials.push_back(trial("leading", setting, nlohmann::json(), hits, model->rankedIDs()));
        }
    }

    const std::filesystem::path folder = testing::makeScratchFolder("paxellon-cut-");
    const std::filesystem::path file = folder / "trials.json";
    std::ofstream(file) << trials.dump();
    const std::string command = std::string(PAXELLON_PYTHON) + " '" + PAXELLON_RELEVANCE_CUT_SCRIPT + "' '" +
                                file.string() + "' 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::array<char, 512> chunk{};
    while (std::fgets(chunk.data(), int(chunk.size()), pipe)) output += chunk.data();
    const int status = ::pclose(pipe);
    std::filesystem::remove_all(folder);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find(std::to_string(trials.size()) + " trials, 0 disagreements"), std::string::npos)
        << output;
}

}  // namespace
}  // namespace pax
