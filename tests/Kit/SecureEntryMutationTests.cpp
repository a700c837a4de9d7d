// Seeded random mutations of valid inputs through the secure transport's entry
// points (the framer's decoder, the link reader, token verification, the first
// Noise message of each pattern, the vault envelope): no crash, and every
// failure is the entry point's own error. The libFuzzer targets under fuzz/
// explore the same entries longer.

#include "fuzz/KitEntryPoints.h"

#include <gtest/gtest.h>

#include <random>

namespace pax {
namespace {

// Applies one to four random edits, each to the result of the one before, and returns the changed
// copy. The pool supplies bytes for the splice case and must not be empty, since its size is used
// as a divisor.
Bytes mutate(Bytes input, std::mt19937& random, const std::vector<Bytes>& pool) {
    const int steps = 1 + static_cast<int>(random() % 4);
    for (int s = 0; s < steps; ++s) {
        // An empty input takes position 0, which avoids a modulo by zero; after that only the
        // inserting cases can make it grow again.
        const std::size_t at = input.empty() ? 0 : random() % input.size();
        switch (random() % 6) {
            case 0:
                if (!input.empty()) input[at] = static_cast<std::uint8_t>(random());
                break;
            case 1:
                if (!input.empty()) input[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
                break;
            case 2:
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(at),
                             static_cast<std::uint8_t>(random()));
                break;
            case 3:
                if (!input.empty()) {
                    // The count is capped by the bytes left, so the erase can't run past the end:
                    // with 10 bytes and position 7, min(8, 3) gives a count of 1 to 3.
                    const std::size_t count = 1 + random() % std::min<std::size_t>(8, input.size() - at);
                    input.erase(input.begin() + static_cast<std::ptrdiff_t>(at),
                                input.begin() + static_cast<std::ptrdiff_t>(at + count));
                }
                break;
            case 4: {
                const Bytes& other = pool[random() % pool.size()];
                if (other.empty()) break;
                // Start and length stay inside the donor: with 5 bytes and a start of 3, the count
                // is 1 or 2. The donor belongs to the pool and not to the copy being edited, so
                // the insert doesn't read from the buffer it is growing.
                const std::size_t from = random() % other.size();
                const std::size_t count = 1 + random() % (other.size() - from);
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(at),
                             other.begin() + static_cast<std::ptrdiff_t>(from),
                             other.begin() + static_cast<std::ptrdiff_t>(from + count));
                break;
            }
            case 5:
                // Cuts the tail. Position 0 leaves nothing, so later steps and the entry points
                // also meet empty input.
                input.resize(at);
                break;
        }
    }
    return input;
}

TEST(SecureEntryMutationTests, EveryEntryPointSurvivesMutatedInputWithItsOwnErrors) {
    // The fixed seed makes a failing case number repeatable. One generator serves all targets in
    // turn, so adding a target or a seed changes the cases of those after it.
    std::mt19937 random(20261214);
    for (const std::string_view target : kitfuzz::targets) {
        const auto pool = kitfuzz::seeds(target);
        ASSERT_FALSE(pool.empty()) << target;
        // The unmutated seeds go first, so a failure here points at the seed or the entry point
        // and not at a mutation.
        for (const auto& seed : pool) EXPECT_TRUE(kitfuzz::run(target, seed.data(), seed.size())) << target;
        for (int i = 0; i < 3000; ++i) {
            const Bytes input = mutate(pool[random() % pool.size()], random, pool);
            ASSERT_TRUE(kitfuzz::run(target, input.data(), input.size())) << target << " case " << i;
        }
    }
}

// The seeds are what they claim: valid inputs that the entry points accept.
TEST(SecureEntryMutationTests, TheSeedsAreAccepted) {
    const auto now = remoteDate(1'800'000'000);
    for (const auto& link : kitfuzz::seeds("pairingLinkRead"))
        EXPECT_NO_THROW(PairingInvite::fromLink(std::string(asStringView(link)), now));
    const auto token = kitfuzz::seeds("relayTokenVerify")[0];
    EXPECT_TRUE(RelayAdmission::verifyPairingPass(std::string(asStringView(token)),
                                                  kitfuzz::hostIdentity().signingPublicKey()));
    for (const auto target : {"noiseFirstMessageIK", "noiseFirstMessageXXpsk2"}) {
        const NoisePattern pattern =
            std::string_view(target) == "noiseFirstMessageIK" ? NoisePattern::ik : NoisePattern::xxpsk2;
        const Bytes seed = kitfuzz::seeds(target)[0];
        // Noise mixes a psk2 key in at the end of the second message, so reading the first one
        // needs a key to be present but doesn't prove its value.
        const std::optional<SecretBytes> psk = pattern == NoisePattern::xxpsk2
                                                   ? std::optional<SecretBytes>(SecretBytes(Bytes(32, 7)))
                                                   : std::nullopt;
        // The first IK message is encrypted to the responder's static key, so the responder has to
        // hold the same host identity that the seed was made for.
        NoiseHandshake responder(pattern, false, kitfuzz::hostIdentity().agreementPrivateKey(), std::nullopt,
                                 std::nullopt, psk, toBytes("fuzz"));
        EXPECT_NO_THROW(responder.readMessage(seed)) << target;
    }
    // Goes through each layer in turn, envelope, key, ciphertext and trust state, so the seed is
    // shown to be valid down to its innermost content.
    const auto envelope = TrustVault::decodeEnvelope(asStringView(kitfuzz::seeds("vaultEnvelopeRead")[0]));
    EXPECT_NO_THROW(
        decodeTrustState(
            asStringView(FileKeyProtector(envelope.blob).open(envelope.ciphertext, envelope.capsule)))
            .validate());
}

}  // namespace
}  // namespace pax
