// Trust records: JSON, rights and the rules of a stored state.

#include "PaxellonKit/Core/RemoteJSON.h"
#include "PaxellonKit/Core/TrustRecords.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace pax {
namespace {

// Checks how trusted peers and hosts are written to JSON and read back, how the collection right
// is switched, and which stored states validate() accepts. The small builders give valid records,
// and each test then changes the one thing it is about. Validation runs as a table in which every
// case gets a new state, so a refusal comes from that case's change. The last test sends a filled
// state through encodeTrustState() and decodeTrustState() and also reads the JSON between them,
// because a round trip alone would not reveal a wrong epoch.
TrustedPeer peerNamed(const std::string& id, std::uint8_t key) {
    return TrustedPeer{id,
                       "Laptop",
                       "laptop",
                       {Bytes(32, key), Bytes(32, key)},
                       remoteDate(1'700'000'000.5),
                       std::nullopt,
                       TrustedPeer::defaultRights()};
}

// The byte `key` fills both public keys, so two hosts share an identity exactly when they are
// given the same byte. The relay, its credential and the last connection stay unset.
TrustedHost hostNamed(const std::string& id, std::uint8_t key) {
    return TrustedHost{id,           "Studio", {Bytes(32, key), Bytes(32, key)},
                       {"10.0.0.2"}, 5123,     remoteDate(1'700'000'000.5),
                       std::nullopt, "peer-1", std::nullopt,
                       std::nullopt};
}

// The identity is generated on each call, so two fresh states differ in their keys. Tests that
// compare states must keep the one they started from.
TrustState freshState() {
    const RemoteIdentity identity;
    return TrustState{
        identity.signingPrivateKey().copy(), identity.agreementPrivateKey().copy(), {}, {}, std::nullopt};
}

// Gives nothing when the state is valid. An exception of another type passes through and fails the
// test instead of counting as a refusal.
std::optional<TrustVaultError::Code> validationError(const TrustState& state) {
    try {
        state.validate();
        return std::nullopt;
    } catch (const TrustVaultError& error) {
        return error.code();
    }
}

TEST(TrustRecordsTests, OptionalFieldsMayBeMissingOrNullAndRequiredOnesMayNot) {
    nlohmann::json peer;
    toJSON(peer, peerNamed("p", 1), TrustDateEpoch::since1970);
    EXPECT_FALSE(peer.contains("lastSeenAt"));
    TrustedPeer read;
    // The writer leaves an unset date out. The reader must also take an explicit null as unset,
    // and the comparison below shows that nothing else changed.
    peer["lastSeenAt"] = nullptr;
    fromJSON(peer, read, TrustDateEpoch::since1970);
    EXPECT_EQ(read.lastSeenAt, std::nullopt);
    EXPECT_EQ(read, peerNamed("p", 1));
    // With the null still in place, the missing rights are the one reason for this read to fail.
    peer.erase("rights");
    EXPECT_THROW(fromJSON(peer, read, TrustDateEpoch::since1970), RemoteJSONError);

    nlohmann::json host;
    toJSON(host, hostNamed("h", 2), TrustDateEpoch::since1970);
    for (const char* optional : {"relay", "relayCredential", "lastConnectedAt"})
        EXPECT_FALSE(host.contains(optional));
    TrustedHost readHost;
    fromJSON(host, readHost, TrustDateEpoch::since1970);
    EXPECT_EQ(readHost, hostNamed("h", 2));
    for (const char* required : {"endpoints", "peerID"}) {
        // Each round removes one field from a fresh copy, so the second failure cannot come from
        // the first removal.
        nlohmann::json without = host;
        without.erase(required);
        EXPECT_THROW(fromJSON(without, readHost, TrustDateEpoch::since1970), RemoteJSONError) << required;
    }
}

TEST(TrustRecordsTests, CollectionEditingAddsOrRemovesOnlyItsRight) {
    const TrustedPeer peer = peerNamed("p", 1);
    EXPECT_FALSE(peer.canEditCollections());
    const TrustedPeer editor = peer.withCollectionEditing(true);
    // The default set holds four rights, and editing adds a fifth.
    EXPECT_EQ(editor.rights.size(), 5u);
    EXPECT_TRUE(editor.canEditCollections());
    EXPECT_EQ(editor.withCollectionEditing(false), peer);
    // Switching to the state a peer already has changes nothing, in either direction.
    EXPECT_EQ(peer.withCollectionEditing(false), peer);
    EXPECT_EQ(editor.withCollectionEditing(true), editor);
}

TEST(TrustRecordsTests, ValidationRulesAsATable) {
    using Code = TrustVaultError::Code;
    const std::string threeByteCharacter = "\xe2\x82\xac";
    std::string sixtyEuros;
    // Sixty characters of three bytes make 180 bytes. That is over the limit of 128 although the
    // character count is below it, so the table can show that names are measured in bytes.
    for (int i = 0; i < 60; ++i) sixtyEuros += threeByteCharacter;
    const struct {
        const char* what;
        std::function<void(TrustState&)> change;
        std::optional<Code> expected;
    } cases[] = {
        {"fresh", [](TrustState&) {}, std::nullopt},
        {"10 peers and 10 hosts",
         [](TrustState& s) {
             // The ids and keys all differ, with key bytes from 1 to 10, so the number of records
             // is what this case tests. Both lists may be full at the same time.
             for (int i = 0; i < 10; ++i)
                 s.peers.push_back(peerNamed("p" + std::to_string(i), std::uint8_t(i + 1)));
             for (int i = 0; i < 10; ++i)
                 s.hosts.push_back(hostNamed("h" + std::to_string(i), std::uint8_t(i + 1)));
         },
         std::nullopt},
        {"11 peers",
         [](TrustState& s) {
             for (int i = 0; i < 11; ++i)
                 s.peers.push_back(peerNamed("p" + std::to_string(i), std::uint8_t(i + 1)));
         },
         Code::invalid},
        {"11 hosts",
         [](TrustState& s) {
             for (int i = 0; i < 11; ++i)
                 s.hosts.push_back(hostNamed("h" + std::to_string(i), std::uint8_t(i + 1)));
         },
         Code::invalid},
        {"31-byte signing key", [](TrustState& s) { s.signing.resize(31); }, Code::invalid},
        {"33-byte agreement key", [](TrustState& s) { s.agreement.push_back(0); }, Code::invalid},
        {"two peers, one key",
         [](TrustState& s) {
             // The ids differ, so the shared key alone makes this state invalid. Peers are looked
             // up by key, and two owners of one key would make the answer ambiguous.
             s.peers = {peerNamed("a", 1), peerNamed("b", 1)};
         },
         Code::invalid},
        {"two peers, one id",
         [](TrustState& s) {
             s.peers = {peerNamed("a", 1), peerNamed("a", 2)};
         },
         Code::invalid},
        {"two hosts, one key",
         [](TrustState& s) {
             // Unlike peers, two stored hosts may have the same key as long as their ids differ.
             s.hosts = {hostNamed("a", 1), hostNamed("b", 1)};
         },
         std::nullopt},
        {"two hosts, one id",
         [](TrustState& s) {
             s.hosts = {hostNamed("a", 1), hostNamed("a", 2)};
         },
         Code::invalid},
        {"peer name of 128 bytes",
         [](TrustState& s) {
             s.peers = {peerNamed("a", 1)};
             s.peers[0].name = std::string(128, 'n');
         },
         std::nullopt},
        {"peer name of 129 bytes",
         [](TrustState& s) {
             s.peers = {peerNamed("a", 1)};
             s.peers[0].name = std::string(129, 'n');
         },
         Code::invalid},
        {"peer name of 60 three-byte characters",
         [&](TrustState& s) {
             s.peers = {peerNamed("a", 1)};
             s.peers[0].name = sixtyEuros;
         },
         Code::invalid},
        {"peer with 32 rights",
         [](TrustState& s) {
             s.peers = {peerNamed("a", 1)};
             // The loop watches the size of the set, which starts with the four default rights. It
             // therefore adds r0 to r27 to reach 32.
             for (int i = 0; s.peers[0].rights.size() < 32; ++i)
                 s.peers[0].rights.insert("r" + std::to_string(i));
         },
         std::nullopt},
        {"peer with 33 rights",
         [](TrustState& s) {
             s.peers = {peerNamed("a", 1)};
             for (int i = 0; s.peers[0].rights.size() < 33; ++i)
                 s.peers[0].rights.insert("r" + std::to_string(i));
         },
         Code::invalid},
        {"peer key of 31 bytes",
         [](TrustState& s) {
             s.peers = {peerNamed("a", 1)};
             s.peers[0].identity.signingKey.resize(31);
         },
         Code::invalid},
        {"host with 16 endpoints of 253 bytes",
         [](TrustState& s) {
             s.hosts = {hostNamed("a", 1)};
             // Both limits are reached together: 16 endpoints, each 253 bytes long. The next two
             // cases go one over each limit separately.
             s.hosts[0].endpoints.assign(16, std::string(253, 'e'));
         },
         std::nullopt},
        {"host with 17 endpoints",
         [](TrustState& s) {
             s.hosts = {hostNamed("a", 1)};
             s.hosts[0].endpoints.assign(17, "e");
         },
         Code::invalid},
        {"host endpoint of 254 bytes",
         [](TrustState& s) {
             s.hosts = {hostNamed("a", 1)};
             s.hosts[0].endpoints = {std::string(254, 'e')};
         },
         Code::invalid},
        {"host peerID of 65 bytes",
         [](TrustState& s) {
             s.hosts = {hostNamed("a", 1)};
             s.hosts[0].peerID = std::string(65, 'i');
         },
         Code::invalid},
    };
    for (const auto& c : cases) {
        // Starting again for every case keeps one change from leaking into the next.
        TrustState state = freshState();
        c.change(state);
        EXPECT_EQ(validationError(state), c.expected) << c.what;
    }
}

TEST(TrustRecordsTests, TheSealedPlaintextCountsFrom2001AndReadsBackExactly) {
    TrustState state = freshState();
    state.resumeClient = true;
    // The dates cover both epochs, a time before 1970, very large values and fractions, where
    // moving between epochs could lose precision.
    const double dates[] = {
        0.0,    978'307'200.0, 1'700'000'000.123456, 2'500'000'000.987654321, 4'102'444'800.3,
        -12.75, 1e12 + 0.1};
    for (const double seconds : dates) {
        TrustedPeer peer =
            peerNamed("p" + std::to_string(state.peers.size()), std::uint8_t(state.peers.size() + 1));
        peer.pairedAt = remoteDate(seconds);
        peer.lastSeenAt = remoteDate(seconds + 0.5);
        state.peers.push_back(peer);
    }
    state.peers.resize(std::min<std::size_t>(state.peers.size(), 10));
    TrustedHost host = hostNamed("h", 9);
    host.relay = RelayRoute{"https://relay.example/a", std::string(64, 'b'), "admission"};
    host.relayCredential = "credential";
    host.lastConnectedAt = remoteDate(1'750'000'000.0625);
    state.hosts.push_back(host);

    const std::string text = encodeTrustState(state);
    // The whole state is compared for equality, so a date that came back slightly different after
    // the move to 2001 and back would fail here.
    EXPECT_EQ(decodeTrustState(text), state);
    const auto json = nlohmann::json::parse(text);
    // The second date is 978,307,200 seconds after 1970, which is the start of 2001 and so is
    // written as 0.
    EXPECT_DOUBLE_EQ(json["peers"][1]["pairedAt"].get<double>(), 0.0);
    // The expected number is 771,692,800.0625. The fraction is a sixteenth, which a double holds
    // exactly.
    EXPECT_DOUBLE_EQ(json["hosts"][0]["lastConnectedAt"].get<double>(), 1'750'000'000.0625 - 978'307'200.0);
    // The slashes must appear as they are, not escaped as \/ in the text.
    EXPECT_NE(text.find("https://relay.example/a"), std::string::npos);
}

}  // namespace
}  // namespace pax
