// The Noise engine: interop with an independent implementation, and the
// limits, poisoning and refusals this system fixes.

#include "KitTestSupport.h"

#include "PaxellonKit/Core/Noise.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace pax {
namespace {

using kittest::fixedKey;
using kittest::fromHex;
using kittest::repeated;
using kittest::toHex;
using Code = NoiseError::Code;

// Runs the body and passes only if it throws a NoiseError with this code. No throw is recorded as
// a failure without stopping the test; an exception of another type is not caught here and reaches
// the test framework.
void expectNoiseError(Code code, const std::function<void()>& body, const char* what) {
    try {
        body();
        ADD_FAILURE() << what << ": no error";
    } catch (const NoiseError& error) {
        EXPECT_EQ(error.code(), code) << what;
    }
}

// One handshake to replay. Entry i of both vectors belongs to message i: the payload put in and
// the size expected on the wire. The initiator writes the even messages, the responder the odd
// ones.
struct InteropCase {
    NoisePattern pattern;
    std::vector<Bytes> payloads;
    std::vector<std::size_t> sizes;
};

// Both roles of our engine against dissononce's transcript with the same keys:
// every message and the handshake hash byte-identical, each side reads the
// other's messages, and transport messages open across.
TEST(NoiseTests, HandshakesAndTransportMatchAnIndependentImplementationInBothRoles) {
    // A clear ephemeral key takes 32 bytes, an encrypted static key 32 + 16, an encrypted payload
    // its length + 16. So IK gives 32 + 48 + 144 = 224, then 32 + 144 = 176. XXpsk2 gives 32 + 16
    // = 48 for its empty first payload, then 224, then 48 + 144 = 192.
    const InteropCase cases[] = {
        {NoisePattern::ik, {repeated(0x11, 128), repeated(0x22, 128)}, {224, 176}},
        {NoisePattern::xxpsk2, {Bytes{}, repeated(0x11, 128), repeated(0x22, 128)}, {48, 224, 192}},
    };
    for (const auto& testCase : cases) {
        const SecretBytes iStatic = fixedKey(0x01), rStatic = fixedKey(0x02);
        // Ephemeral keys are normally random. Fixing them makes both implementations produce the
        // same bytes, without which the comparison below could not work.
        const SecretBytes iEphemeral = fixedKey(0x03), rEphemeral = fixedKey(0x04), psk = fixedKey(0x09);
        const Bytes prologue = toBytes("interop prologue");
        const bool ik = testCase.pattern == NoisePattern::ik;
        const Bytes toResponder = toBytes("from the initiator"), toInitiator = toBytes("from the responder");

        // The script gets this as its single argument, with the byte values written as hex. The
        // psk is sent for IK too, though our IK handshakes are built without one.
        nlohmann::json spec{{"pattern", std::string(noisePatternName(testCase.pattern))},
                            {"prologue", toHex(prologue)},
                            {"psk", toHex(psk.copy())},
                            {"initiatorStatic", toHex(iStatic.copy())},
                            {"responderStatic", toHex(rStatic.copy())},
                            {"initiatorEphemeral", toHex(iEphemeral.copy())},
                            {"responderEphemeral", toHex(rEphemeral.copy())},
                            {"toResponder", {toHex(toResponder), toHex(Bytes{})}},
                            {"toInitiator", {toHex(toInitiator)}}};
        // The member does not exist before the first payload; push_back turns the null value into
        // an array.
        for (const auto& payload : testCase.payloads) spec["payloads"].push_back(toHex(payload));
        const auto theirs =
            nlohmann::json::parse(kittest::runPythonScript("kit/noise_interop.py", spec.dump()));

        const std::optional<SecretBytes> pskArg = ik ? std::nullopt : std::optional<SecretBytes>(psk);
        // In IK the initiator must know the responder's static key beforehand. In XXpsk2 neither
        // side is given the other's key, and both learn it from the messages.
        NoiseHandshake initiator(testCase.pattern, true, iStatic, iEphemeral,
                                 ik ? std::optional<Bytes>(crypto::x25519PublicKey(rStatic)) : std::nullopt,
                                 pskArg, prologue);
        NoiseHandshake responder(testCase.pattern, false, rStatic, rEphemeral, std::nullopt, pskArg,
                                 prologue);
        for (std::size_t i = 0; i < testCase.payloads.size(); ++i) {
            const bool initiatorWrites = i % 2 == 0;
            NoiseHandshake& writer = initiatorWrites ? initiator : responder;
            NoiseHandshake& reader = initiatorWrites ? responder : initiator;
            const Bytes ours = writer.writeMessage(testCase.payloads[i]);
            // The reader is fed their message, not ours. Both sides still hash the same
            // transcript, because the two messages have to be byte-identical.
            const Bytes message = fromHex(theirs["messages"][i]);
            EXPECT_EQ(ours.size(), testCase.sizes[i]);
            EXPECT_EQ(toHex(ours), toHex(message)) << "message " << i;
            // Our reader takes their message.
            EXPECT_EQ(reader.readMessage(message), testCase.payloads[i]);
            EXPECT_EQ(toHex(testCase.payloads[i]), theirs["payloadsRead"][i].get<std::string>());
        }
        // Splitting an unfinished handshake throws, so the test stops here if either side has
        // messages left.
        ASSERT_TRUE(initiator.isComplete());
        ASSERT_TRUE(responder.isComplete());
        EXPECT_EQ(toHex(initiator.handshakeHash()), theirs["handshakeHash"].get<std::string>());
        EXPECT_EQ(toHex(responder.handshakeHash()), theirs["responderHandshakeHash"].get<std::string>());
        // For XXpsk2 this shows that the key was learned during the handshake; for the IK
        // initiator it is the key passed in above.
        EXPECT_EQ(initiator.remoteStaticKey(), crypto::x25519PublicKey(rStatic));
        EXPECT_EQ(responder.remoteStaticKey(), crypto::x25519PublicKey(iStatic));

        NoiseTransport iTransport = initiator.split(), rTransport = responder.split();
        // Theirs opens in ours, and ours is what they sent (so it opens in theirs).
        EXPECT_EQ(rTransport.decrypt(fromHex(theirs["toResponder"][0])), toResponder);
        // Must follow the message before it: each opened message moves the receiving nonce on by
        // one, so the two open only in the order they were sealed.
        EXPECT_EQ(rTransport.decrypt(fromHex(theirs["toResponder"][1])), Bytes{});
        EXPECT_EQ(toHex(iTransport.encrypt(toResponder)), theirs["toResponder"][0].get<std::string>());
        // The responder has already opened two messages, yet this must equal their first one in
        // this direction, so each direction counts its own nonces.
        EXPECT_EQ(toHex(rTransport.encrypt(toInitiator)), theirs["toInitiator"][0].get<std::string>());
        EXPECT_EQ(iTransport.decrypt(fromHex(theirs["toInitiator"][0])), toInitiator);
    }
}

// Noise starts its hash from the protocol name: up to 32 bytes it is used directly, padded with
// zeros if shorter, and a longer name is hashed. The IK name is exactly 32 bytes and needs no
// padding; the XXpsk2 name is four longer.
TEST(NoiseTests, TheIkNameIsUsedAsItStandsAndTheXxpsk2NameIsHashed) {
    const std::string ik = noiseProtocolName(NoisePattern::ik);
    const std::string xx = noiseProtocolName(NoisePattern::xxpsk2);
    EXPECT_EQ(ik, "Noise_IK_25519_ChaChaPoly_SHA256");
    EXPECT_EQ(xx.size(), 36u);
    Bytes padded = toBytes(ik);
    EXPECT_EQ(SymmetricState(ik).h(), padded);
    EXPECT_EQ(SymmetricState(xx).h(), crypto::sha256(xx));
    EXPECT_EQ(noisePatternFromName("IK"), NoisePattern::ik);
    EXPECT_EQ(noisePatternFromName("XXpsk2"), NoisePattern::xxpsk2);
    // Names match exactly, including case, and an unknown one gives an empty result instead of an
    // error.
    EXPECT_EQ(noisePatternFromName("ik"), std::nullopt);
    EXPECT_EQ(noisePatternFromName("XX"), std::nullopt);
}

TEST(NoiseTests, CipherStateLimitsNoncesAndPoisoning) {
    // Without a key, data passes through unchanged and the nonce does not move. Fifteen bytes are
    // fine here because no tag is expected.
    CipherState clear;
    EXPECT_EQ(clear.encryptWithAd({}, Bytes{1, 2, 3}), (Bytes{1, 2, 3}));
    EXPECT_EQ(clear.decryptWithAd({}, repeated(5, 15)), repeated(5, 15));
    EXPECT_EQ(clear.nonce(), 0u);

    CipherState keyed(fixedKey(7));
    // A Noise message is at most 65,535 bytes including its 16-byte tag, which leaves 65,519 for
    // the plaintext. One more byte is refused.
    EXPECT_EQ(keyed.encryptWithAd({}, repeated(0, 65519)).size(), 65535u);
    EXPECT_EQ(keyed.nonce(), 1u);
    expectNoiseError(
        Code::length, [&] { keyed.encryptWithAd({}, repeated(0, 65520)); }, "65,520 bytes");
    EXPECT_TRUE(keyed.failed());
    // The empty message would be acceptable by itself; it is refused because the earlier length
    // error stopped this state for good.
    expectNoiseError(
        Code::state, [&] { keyed.encryptWithAd({}, Bytes{}); }, "after failure");

    // With a key, 15 bytes cannot even hold the tag, so this counts as a length error and not as a
    // failed authentication.
    CipherState shortInput(fixedKey(7));
    expectNoiseError(
        Code::length, [&] { shortInput.decryptWithAd({}, repeated(0, 15)); }, "15 bytes with a key");
    // The upper limit holds without a key as well.
    CipherState tooLong;
    expectNoiseError(
        Code::length, [&] { tooLong.decryptWithAd({}, repeated(0, 65536)); }, "65,536 bytes");

    // Noise reserves the highest nonce, 2^64 - 1, so a state that has reached it must refuse to
    // seal.
    CipherState exhausted(fixedKey(7), std::numeric_limits<std::uint64_t>::max());
    expectNoiseError(
        Code::nonce, [&] { exhausted.encryptWithAd({}, Bytes{1}); }, "reserved nonce");
    expectNoiseError(
        Code::key, [&] { CipherState(SecretBytes(Bytes(31, 1))); }, "31-byte key");

    CipherState sender(fixedKey(9)), receiver(fixedKey(9));
    Bytes sealed = sender.encryptWithAd(Bytes{1}, Bytes{4, 5});
    // Both sides use the same key, nonce and associated data, which leaves the flipped bit as the
    // only reason to fail.
    sealed[0] ^= 0x80;
    expectNoiseError(
        Code::authentication, [&] { receiver.decryptWithAd(Bytes{1}, sealed); }, "flipped bit");
    EXPECT_TRUE(receiver.failed());
}

// Sealing and opening in place share the nonce sequence and the limits of the
// copying forms: the bytes on the wire are the same whichever a side uses.
TEST(NoiseTests, InPlaceSealingAndOpeningMatchTheCopyingFormsMessageForMessage) {
    // Three states with one key, each counting its own nonces. The bytes agree only as long as all
    // of them have handled the same number of messages.
    CipherState copying(fixedKey(9)), inPlace(fixedKey(9)), opener(fixedKey(9));
    // Covers a message that is nothing but a tag, the largest allowed one, and an ordinary one
    // after it to show that the sequence goes on.
    for (const std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(65519), std::size_t(300)}) {
        const Bytes plain = repeated(static_cast<std::uint8_t>(size), size);
        const Bytes expected = copying.encryptWithAd({}, plain);
        Bytes buffer = plain;
        // The caller provides room for the tag behind the plaintext; sealing fills it without
        // growing the buffer.
        buffer.resize(size + crypto::tagSize);
        inPlace.encryptInPlace(buffer.data(), size);
        EXPECT_EQ(buffer, expected) << size;
        // Opening returns the plaintext length and leaves the plaintext at the front. The buffer
        // keeps its size, so the tag's room is cut off before comparing.
        EXPECT_EQ(opener.decryptInPlace(buffer.data(), buffer.size()), size);
        buffer.resize(size);
        EXPECT_EQ(buffer, plain) << size;
    }
    EXPECT_EQ(inPlace.nonce(), 4u);

    // The buffer has room for the tag, so the refusal comes from the message limit and not from a
    // short buffer.
    Bytes tooLong(65520 + crypto::tagSize);
    expectNoiseError(
        Code::length, [&] { inPlace.encryptInPlace(tooLong.data(), 65520); }, "65,520 bytes");
    EXPECT_TRUE(inPlace.failed());

    // A flipped bit fails and stops the state.
    CipherState sender(fixedKey(3)), receiver(fixedKey(3));
    Bytes sealed = sender.encryptWithAd({}, toBytes("a chunk of a reply"));
    sealed[2] ^= 0x10;
    expectNoiseError(
        Code::authentication, [&] { receiver.decryptInPlace(sealed.data(), sealed.size()); }, "flipped bit");
    EXPECT_TRUE(receiver.failed());
    Bytes fifteen(15);
    CipherState shortInput(fixedKey(3));
    expectNoiseError(
        Code::length, [&] { shortInput.decryptInPlace(fifteen.data(), fifteen.size()); }, "15 bytes");
}

// The two ends of one handshake, which a test drives by passing the messages across itself.
struct Pair {
    NoiseHandshake initiator;
    NoiseHandshake responder;
};

// A fresh IK handshake before its first message. No ephemeral keys are given, so unlike the
// interop test the bytes are not fixed. The responder is not told the initiator's static key and
// learns it from message 0.
Pair ikPair() {
    const SecretBytes hostKey = fixedKey(2);
    return {
        NoiseHandshake(NoisePattern::ik, true, fixedKey(1), std::nullopt, crypto::x25519PublicKey(hostKey),
                       std::nullopt, Bytes{}),
        NoiseHandshake(NoisePattern::ik, false, hostKey, std::nullopt, std::nullopt, std::nullopt, Bytes{})};
}

TEST(NoiseTests, AFlippedTransportBitFailsDecryptAndThenEveryOperationOfTheTransport) {
    Pair pair = ikPair();
    // The inner write runs before the outer read, so these two lines carry the whole two-message
    // handshake; after them both sides can split.
    pair.responder.readMessage(pair.initiator.writeMessage({}));
    pair.initiator.readMessage(pair.responder.writeMessage({}));
    NoiseTransport client = pair.initiator.split(), host = pair.responder.split();
    Bytes message = client.encrypt(toBytes("frame"));
    message[3] ^= 1;
    expectNoiseError(
        Code::authentication, [&] { host.decrypt(message); }, "tampered");
    EXPECT_TRUE(host.failed);
    // The failure was in receiving, yet sending stops too: one bad message ends the transport in
    // both directions.
    expectNoiseError(
        Code::state, [&] { host.encrypt(toBytes("reply")); }, "encrypt after a failed decrypt");
    // The client never failed and seals a proper message, so the state error can only come from
    // the host.
    expectNoiseError(
        Code::state, [&] { host.decrypt(client.encrypt(toBytes("next"))); }, "decrypt after");
}

TEST(NoiseTests, TurnsSplitsAndConstructionAreChecked) {
    {
        // Each block takes its own pair, since a handshake that has failed stays failed.
        Pair pair = ikPair();
        expectNoiseError(
            Code::state, [&] { pair.responder.writeMessage({}); }, "responder writes first");
        EXPECT_TRUE(pair.responder.failed());
        // 96 bytes is the size of a first IK message with an empty payload, 32 + 48 + 16, so it is
        // not the length that gets refused.
        expectNoiseError(
            Code::state, [&] { pair.responder.readMessage(Bytes(96, 0)); }, "after poisoning");
        EXPECT_FALSE(pair.responder.isComplete());
    }
    {
        Pair pair = ikPair();
        // The initiator has not written anything yet. Splitting too early is not just refused, it
        // also ends the handshake.
        expectNoiseError(
            Code::state, [&] { pair.initiator.split(); }, "split before the end");
        EXPECT_TRUE(pair.initiator.failed());
    }
    {
        Pair pair = ikPair();
        pair.responder.readMessage(pair.initiator.writeMessage({}));
        // The key is known, but only a complete handshake hands it out.
        EXPECT_TRUE(pair.responder.learnedRemoteStaticKey().has_value());
        EXPECT_EQ(pair.responder.remoteStaticKey(), std::nullopt);
        pair.initiator.readMessage(pair.responder.writeMessage({}));
        EXPECT_EQ(pair.responder.remoteStaticKey(), crypto::x25519PublicKey(fixedKey(1)));
        pair.initiator.split();
        // Two transports from one handshake would use the same keys and nonces twice, so a second
        // split fails. From then on the remote key is withheld again.
        expectNoiseError(
            Code::state, [&] { pair.initiator.split(); }, "second split");
        EXPECT_TRUE(pair.initiator.failed());
        EXPECT_EQ(pair.initiator.remoteStaticKey(), std::nullopt);
    }
    const Bytes remote = crypto::x25519PublicKey(fixedKey(2));
    // Each row breaks one rule on keys and keeps the others, so the row names the cause. The
    // constructor itself throws, before any message is written.
    struct Construction {
        const char* what;
        NoisePattern pattern;
        bool initiator;
        std::optional<Bytes> remote;
        std::optional<SecretBytes> psk;
    } constructions[] = {
        {"IK initiator without remote key", NoisePattern::ik, true, std::nullopt, std::nullopt},
        {"IK with a psk", NoisePattern::ik, true, remote, fixedKey(9)},
        {"XXpsk2 without psk", NoisePattern::xxpsk2, true, std::nullopt, std::nullopt},
        {"XXpsk2 with a 31-byte psk", NoisePattern::xxpsk2, true, std::nullopt, SecretBytes(Bytes(31, 9))},
        {"XXpsk2 with a remote key", NoisePattern::xxpsk2, true, remote, fixedKey(9)},
        {"IK with a 31-byte remote key", NoisePattern::ik, true, Bytes(31, 1), std::nullopt},
    };
    for (const auto& c : constructions)
        expectNoiseError(
            Code::key,
            [&] {
                NoiseHandshake(c.pattern, c.initiator, fixedKey(1), std::nullopt, c.remote, c.psk, Bytes{});
            },
            c.what);
}

TEST(NoiseTests, PayloadLimitsAndShortMessagesAreRefused) {
    Pair pair = ikPair();
    // Message 0 adds 32 + 48 + 16 = 96 bytes to its payload: 65,440 would make 65,536, one over
    // the limit, while 65,439 fits exactly.
    expectNoiseError(
        Code::length, [&] { pair.initiator.writeMessage(repeated(0, 65440)); }, "IK message 0 payload");
    EXPECT_TRUE(pair.initiator.failed());
    EXPECT_EQ(ikPair().initiator.writeMessage(repeated(0, 65439)).size(), 65535u);

    // Cuts of a valid 96-byte message. The ephemeral key ends at byte 32, the encrypted static key
    // at 80 and the payload tag at 96, so these sizes stop before, inside or right after each
    // part.
    const struct {
        const char* what;
        std::size_t size;
    } shortMessages[] = {{"empty", 0},
                         {"half an ephemeral key", 16},
                         {"no room for the static key", 60},
                         {"no payload tag", 80},
                         {"one byte short", 95}};
    for (const auto& s : shortMessages) {
        Pair fresh = ikPair();
        Bytes message = fresh.initiator.writeMessage({});
        message.resize(s.size);
        // Missing bytes must be reported as a length error, not as a failed authentication, and
        // they still end the handshake.
        expectNoiseError(
            Code::length, [&] { fresh.responder.readMessage(message); }, s.what);
        EXPECT_TRUE(fresh.responder.failed()) << s.what;
    }
}

TEST(NoiseTests, AnAllZeroKeyAgreementEndsTheHandshake) {
    Pair pair = ikPair();
    Bytes message = pair.initiator.writeMessage({});
    // Only the ephemeral key is overwritten and the length stays valid. X25519 with this point
    // gives an all-zero shared secret, which must be refused as a key error before anything is
    // decrypted with it.
    std::fill(message.begin(), message.begin() + 32, 0);  // a low-order ephemeral key
    expectNoiseError(
        Code::key, [&] { pair.responder.readMessage(message); }, "zero ephemeral");
    EXPECT_TRUE(pair.responder.failed());
}

}  // namespace
}  // namespace pax
