/*
 * Feeds arbitrary bytes to the kit's parsing and handshake code and reports as a bool whether the
 * outcome was an accepted one. A caller names an entry point: seeds() builds well-formed inputs
 * for it, and run() passes one input to the matching function. The two sides share fixed keys, a
 * fixed time and a prologue, so what seeds() signs, encrypts or dates fits what the functions
 * check against; change them together. Exceptions that a function does not catch leave it and
 * reach the caller.
 */
#pragma once

// The kit's entry points for outside bytes, as the fuzz targets and the seeded
// mutation test drive them. Each takes any bytes; a failure must be the error
// the entry point is specified to give. Anything else (another exception, a
// crash) is a fault: the function returns false for a wrong exception type.

#include "PaxellonKit/Core/Crypto.h"
#include "PaxellonKit/Core/Noise.h"
#include "PaxellonKit/Core/PairingInvite.h"
#include "PaxellonKit/Core/RelayAdmission.h"
#include "PaxellonKit/Core/RemoteJSON.h"
#include "PaxellonKit/Core/TransportFramer.h"
#include "PaxellonKit/Core/TrustVault.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace pax::kitfuzz {

// Fixed keys, so that a corpus stays meaningful from run to run.
inline const RemoteIdentity& hostIdentity() {
    // The first key is the signing key, the second the agreement key. Changing either makes signed
    // passes and IK messages in a saved corpus stop matching this host.
    static const RemoteIdentity identity(Bytes(32, 0x42), Bytes(32, 0x43));
    return identity;
}

inline bool transportFramerDecode(const std::uint8_t* data, std::size_t size) {
    TransportFramer decoder;
    std::size_t messages = 0;
    try {
        // In two pieces, split where the first byte says.
        const std::size_t split = size ? data[0] % (size + 1) : 0;
        // The split lies from 0 to size inclusive, so either piece may be empty: 5 bytes starting
        // with 9 split at 9 % 6 = 3, into 3 and 2. The first byte is still part of the stream, and
        // an empty input never reads it.
        decoder.feed(data, split, [&](Bytes m) { messages += m.size() >= 16; });
        decoder.feed(data + split, size - split, [&](Bytes m) { messages += m.size() >= 16; });
        // Inside the try, so that a length error raised at the end of the stream counts like one
        // from feed().
        decoder.finish();
    } catch (const NoiseError& error) {
        // A NoiseError with another code is a wrong answer here, and the fuzz target aborts on
        // false.
        return error.code() == NoiseError::Code::length;
    }
    return true;
}

inline bool pairingLinkRead(const std::uint8_t* data, std::size_t size) {
    try {
        // Reads at the same fixed time at which seeds() issues its invites, so the result does not
        // depend on the clock.
        PairingInvite::fromLink(std::string_view(reinterpret_cast<const char*>(data), size),
                                remoteDate(1'800'000'000));
    } catch (const PairingInviteError&) {
        return true;
    }
    return true;
}

inline bool relayTokenVerify(const std::uint8_t* data, std::size_t size) {
    // Never throws; any answer is fine as long as it does not crash.
    (void)RelayAdmission::verifyPairingPass(std::string_view(reinterpret_cast<const char*>(data), size),
                                            hostIdentity().signingPublicKey());
    return true;
}

// Plays the responder for one first message. Only xxpsk2 gets a pre-shared key, and its bytes of 7
// must equal those the client in seeds() uses.
inline bool noiseFirstMessage(const std::uint8_t* data, std::size_t size, NoisePattern pattern) {
    const Bytes message(data, data + size);
    const std::optional<SecretBytes> psk = pattern == NoisePattern::xxpsk2
                                               ? std::optional<SecretBytes>(SecretBytes(Bytes(32, 7)))
                                               : std::nullopt;
    NoiseHandshake responder(pattern, false, hostIdentity().agreementPrivateKey(), SecretBytes(Bytes(32, 9)),
                             std::nullopt, psk, toBytes("fuzz"));
    try {
        responder.readMessage(message);
    } catch (const NoiseError&) {
        // A rejected message must also leave the handshake marked as failed; throwing alone is not
        // enough.
        return responder.failed();
    }
    // An accepted message must advance the handshake by exactly one step.
    return !responder.failed() && responder.step() == 1;
}

inline bool vaultEnvelopeRead(const std::uint8_t* data, std::size_t size) {
    try {
        const auto envelope =
            TrustVault::decodeEnvelope(std::string_view(reinterpret_cast<const char*>(data), size));
        // The envelope carries its own key in the blob, so decryption can be tried only for "file"
        // protection with a 32-byte blob. Other envelopes stop after decoding.
        if (envelope.protection == "file" && envelope.blob.size() == 32) {
            const FileKeyProtector protector(envelope.blob);
            // open() takes the ciphertext first, while seal() returns the capsule first.
            const Bytes plaintext = protector.open(envelope.ciphertext, envelope.capsule);
            decodeTrustState(asStringView(plaintext)).validate();
        }
    } catch (const RemoteJSONError&) {
    } catch (const CryptoError&) {
    } catch (const TrustVaultError&) {
    } catch (const RemoteIdentityError&) {
    }
    return true;
}

// Valid inputs of each entry point, the starting corpus.
inline std::vector<Bytes> seeds(std::string_view target) {
    const RemoteIdentity& host = hostIdentity();
    const RemoteDate now = remoteDate(1'800'000'000);
    if (target == "transportFramerDecode") {
        // Two frames back to back let the split fall inside either frame or between them.
        Bytes stream = TransportFramer::frame(Bytes(16, 1));
        const Bytes second = TransportFramer::frame(Bytes(40, 2));
        stream.insert(stream.end(), second.begin(), second.end());
        return {stream, TransportFramer::frame(Bytes(300, 3))};
    }
    if (target == "pairingLinkRead") {
        const RelayRoute route{"https://relay.example", RelayAdmission::hostID(host.signingPublicKey()),
                               std::nullopt};
        return {
            toBytes(
                PairingInvite::localInvite("Studio", {"10.0.0.2"}, 5123, std::nullopt, host, now).linkText()),
            toBytes(PairingInvite::relayInvite("Studio", 5123, route, host, now).linkText())};
    }
    if (target == "relayTokenVerify")
        return {toBytes(RelayAdmission::makePairingPass(std::string(64, 'a'), Bytes(32, 1), 1'800'000'600,
                                                        host.signingPrivateKey()))};
    if (target == "noiseFirstMessageIK") {
        // In IK the client encrypts its first message to the host's agreement key, so it must know
        // that key beforehand. The XX client below passes none.
        NoiseHandshake client(NoisePattern::ik, true, SecretBytes(Bytes(32, 5)), SecretBytes(Bytes(32, 6)),
                              host.agreementPublicKey(), std::nullopt, toBytes("fuzz"));
        return {client.writeMessage(Bytes(128, 0x11))};
    }
    if (target == "noiseFirstMessageXXpsk2") {
        NoiseHandshake client(NoisePattern::xxpsk2, true, SecretBytes(Bytes(32, 5)),
                              SecretBytes(Bytes(32, 6)), std::nullopt, SecretBytes(Bytes(32, 7)),
                              toBytes("fuzz"));
        return {client.writeMessage({})};
    }
    if (target == "vaultEnvelopeRead") {
        const FileKeyProtector protector(Bytes(32, 8));
        TrustState state{host.signingPrivateKey().copy(), host.agreementPrivateKey().copy(), {}, {}, true};
        // Seals a state under the key whose blob goes into the envelope, so this seed gets past
        // decryption to the state decoder.
        const auto [capsule, ciphertext] = protector.seal(toBytes(encodeTrustState(state)));
        return {toBytes(TrustVault::encodeEnvelope({1, "file", protector.blob(), capsule, ciphertext}))};
    }
    return {};
}

inline bool run(std::string_view target, const std::uint8_t* data, std::size_t size) {
    if (target == "transportFramerDecode") return transportFramerDecode(data, size);
    if (target == "pairingLinkRead") return pairingLinkRead(data, size);
    if (target == "relayTokenVerify") return relayTokenVerify(data, size);
    if (target == "noiseFirstMessageIK") return noiseFirstMessage(data, size, NoisePattern::ik);
    if (target == "noiseFirstMessageXXpsk2") return noiseFirstMessage(data, size, NoisePattern::xxpsk2);
    if (target == "vaultEnvelopeRead") return vaultEnvelopeRead(data, size);
    // An unknown name counts as a failure, so a misspelled target aborts on its first input
    // instead of testing nothing.
    return false;
}

// Lists the names for callers that go through them. A new entry point must be added here, in
// seeds() and in run(), spelled alike.
inline constexpr std::string_view targets[] = {"transportFramerDecode",   "pairingLinkRead",
                                               "relayTokenVerify",        "noiseFirstMessageIK",
                                               "noiseFirstMessageXXpsk2", "vaultEnvelopeRead"};

}  // namespace pax::kitfuzz
