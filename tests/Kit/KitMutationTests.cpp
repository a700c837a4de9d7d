// Seeded random mutations of valid inputs through every hostile-input entry
// point; the libFuzzer targets under fuzz/ explore the same entries longer.

#include "KitFuzzEntries.h"

#include <gtest/gtest.h>

#include <random>

namespace pax {
namespace {

// Applies one to four random edits in a row, each to the result of the one before. The input is
// taken by value, so the seed in the pool stays as it was.
std::string mutate(std::string input, std::mt19937& random, const std::vector<std::string>& pool) {
    const int steps = 1 + static_cast<int>(random() % 4);
    for (int s = 0; s < steps; ++s) {
        // A valid index unless the text is empty; then 0 still suits the inserting cases, and the
        // cases that touch existing bytes test for empty first.
        const std::size_t at = input.empty() ? 0 : random() % input.size();
        switch (random() % 7) {
            case 0:
                if (!input.empty()) input[at] = static_cast<char>(random());
                break;
            case 1:
                if (!input.empty()) input[at] ^= static_cast<char>(1u << (random() % 8));
                break;
            case 2:
                // The literal holds 18 characters, so the modulus has to change together with it.
                input.insert(at, 1, "{}[]\",:0-9.e\\/ntfu"[random() % 18]);
                break;
            case 3:
                // The index is below the size here, so the modulus is at least 1; with 3 bytes
                // left, 1 to 3 are erased.
                if (!input.empty())
                    input.erase(at, 1 + random() % std::min<std::size_t>(8, input.size() - at));
                break;
            case 4: {  // repeat a stretch
                if (input.empty()) break;
                const std::size_t length = 1 + random() % std::min<std::size_t>(16, input.size() - at);
                input.insert(at, input.substr(at, length));
                break;
            }
            case 5: {  // splice in part of another seed
                const std::string& other = pool[random() % pool.size()];
                if (other.empty()) break;
                const std::size_t from = random() % other.size();
                input.insert(at, other.substr(from, 1 + random() % (other.size() - from)));
                break;
            }
            case 6:
                // Cuts the text at the index, possibly down to nothing, which the later steps have
                // to cope with.
                input.resize(at);
                break;
        }
    }
    return input;
}

TEST(KitMutation, EveryEntryPointSurvivesMutatedInput) {
    // The constant seed gives the same sequence of draws on each run.
    std::mt19937 random(20261214);
    for (int t = 0; t < static_cast<int>(fuzz::Target::count); ++t) {
        const auto target = static_cast<fuzz::Target>(t);
        const auto pool = fuzz::seeds(target);
        ASSERT_FALSE(pool.empty());
        // The seeds go through unchanged first, so trouble with plain valid input shows before any
        // mutation.
        for (const auto& seed : pool)
            fuzz::run(target, reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size());
        for (int i = 0; i < 20000; ++i) {
            const std::string input = mutate(pool[random() % pool.size()], random, pool);
            fuzz::run(target, reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
        }
    }
}

}  // namespace
}  // namespace pax
