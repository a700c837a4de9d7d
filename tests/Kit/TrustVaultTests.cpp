// The trust vault on disk: modes, isolation, sealing, updates and failures.

#include "KitTestSupport.h"
#include "PrivateKeyring.h"

#include "PaxellonKit/Core/Base64.h"
#include "PaxellonKit/Core/RemoteJSON.h"
#include "PaxellonKit/Core/TrustVault.h"
#include "support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

// Exercises the trust vault against real folders: creating and reopening it, refusing unsuitable
// files, replacing records, and surviving failed or interrupted writes. Most tests open a vault in
// a scratch folder with a key protector stored in the file, then compare what the vault reports
// with what is on disk, often through a second vault on the same folder. Failures are injected
// through replaceable file operations or a keyring in memory. The tests for sudden death and for
// the real keyring run this program again as a child process, where an environment setting or the
// process itself selects the child's half of the test.
extern char** environ;

namespace pax {
namespace {

namespace fs = std::filesystem;
using Code = TrustVaultError::Code;

// A keyring in memory, for the "enclave" kind without a session bus.
class MemoryKeyStore : public SecretKeyStore {
public:
    bool available = true;
    // Mutable because store() is const in the interface, yet has to record the key here.
    mutable std::map<std::string, Bytes> keys;
    bool isAvailable() const override { return available; }
    void store(const std::string& handle, const SecretBytes& key) const override {
        keys[handle] = key.copy();
    }
    std::optional<SecretBytes> lookup(const std::string& handle) const override {
        // An unknown handle is an empty result, not an exception. The enclave test clears the map
        // to reach this path and expects the vault to be unavailable.
        if (!keys.count(handle)) return std::nullopt;
        return SecretBytes(keys.at(handle));
    }
};

// Makes a new file protector on every call, so these vaults do not depend on whether the machine
// has a keyring.
TrustVault::MakeProtector fileMaker() {
    return [] { return std::make_shared<FileKeyProtector>(); };
}

// The returned function shares ownership of the store, which therefore lives as long as the
// loader. A test that keeps its own pointer can change the store between openings.
TrustVault::LoadProtector loaderOver(std::shared_ptr<MemoryKeyStore> store) {
    return [store](const std::string& protection, const Bytes& blob) {
        return loadProtector(*store, protection, blob);
    };
}

// The store behind this loader is empty. That is enough for "file" vaults, whose key comes from
// the blob in the envelope.
TrustVault::LoadProtector fileLoader() {
    return loaderOver(std::make_shared<MemoryKeyStore>());
}

// No identity is passed, so a first run makes its own. A test that wants a step to fail hands in
// its own `io`; the others get the real file operations.
TrustVault openFileVault(const fs::path& root,
                         TrustVaultPersistenceIO io = TrustVaultPersistenceIO::defaults()) {
    return TrustVault(root, fileMaker(), fileLoader(), std::nullopt, std::move(io));
}

// Opens a vault and drops it at once. Only TrustVaultError is turned into a code: a malformed
// envelope raises RemoteJSONError, which passes through, and one test relies on that.
std::optional<Code> openError(const fs::path& root) {
    try {
        openFileVault(root);
        return std::nullopt;
    } catch (const TrustVaultError& error) {
        return error.code();
    }
}

// Runs any callable and gives the vault's error code, or nothing when it succeeds. Other
// exceptions escape, so they cannot be mistaken for an expected refusal.
template <class F>
std::optional<Code> errorOf(F&& body) {
    try {
        body();
        return std::nullopt;
    } catch (const TrustVaultError& error) {
        return error.code();
    }
}

// lstat() looks at a link itself instead of its target. The mask keeps the set-id and sticky bits,
// so comparing with 0700 or 0600 also shows that those are clear.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A file that cannot be opened reads as an empty string, so comparing two reads proves little
// unless the file is known to exist.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The prefix starts with a dot, so the finished state.json is not counted among the leftovers.
std::vector<std::string> temporaryFiles(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.path().filename().string().rfind(".state.json.", 0) == 0)
            names.push_back(entry.path().filename());
    return names;
}

// The number fixes the id, name and pairing date, but the keys are new on every call. Two calls
// with the same number give different peers, so a test that needs the same one must keep it.
TrustedPeer peerNumbered(int n) {
    const RemoteIdentity device;
    return TrustedPeer{"peer-" + std::to_string(n), "Laptop " + std::to_string(n),   "laptop",
                       device.publicIdentity(),     remoteDate(1'700'000'000.0 + n), std::nullopt,
                       TrustedPeer::defaultRights()};
}

class TrustVaultTests : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = pax::testing::makeScratchFolder("paxellon-vault-");
        // Our modes must come out exact whatever the umask says.
        oldMask_ = ::umask(0022);
    }
    void TearDown() override {
        ::umask(oldMask_);
        std::error_code ignored;
        // Errors are ignored here because a test may already have removed or never filled the
        // folder, and cleaning up should not hide its result.
        fs::remove_all(scratch_, ignored);
    }
    // A TMPDIR setting for a child process, inside this test's scratch folder,
    // so that what the child leaves when killed goes with it.
    std::string childTemp() const {
        const fs::path folder = scratch_ / "child-tmp";
        // The writer test calls this once per round, so the folder may already exist;
        // create_directories() accepts that.
        fs::create_directories(folder);
        return "TMPDIR=" + folder.string();
    }
    fs::path scratch_;
    mode_t oldMask_ = 0;
};

TEST_F(TrustVaultTests, ANewFolderGetsExactModesAnIdentityAndReopensWithIt) {
    // Neither folder exists yet. The vault has to create both, and both must be private.
    const fs::path root = scratch_ / "parent" / "vault";
    std::string fingerprint;
    {
        TrustVault vault = openFileVault(root);
        EXPECT_EQ(vault.root(), root);
        EXPECT_EQ(vault.protection(), "file");
        EXPECT_TRUE(vault.peers().empty());
        EXPECT_TRUE(vault.hosts().empty());
        fingerprint = vault.identity().fingerprint();
    }
    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_EQ(modeOf(scratch_ / "parent"), 0700u);
    EXPECT_EQ(modeOf(root / "state.json"), 0600u);
    // An equal fingerprint shows that the identity was read from the file, not generated again.
    EXPECT_EQ(openFileVault(root).identity().fingerprint(), fingerprint);
    // The state is sealed: no key appears in the clear.
    const auto envelope = nlohmann::json::parse(readFile(root / "state.json"));
    EXPECT_EQ(envelope["version"], 1);
    EXPECT_EQ(envelope["protection"], "file");
    // The word is a field name in the plaintext state, so finding it would mean that the state had
    // been written unsealed.
    EXPECT_EQ(readFile(root / "state.json").find("signing"), std::string::npos);
}

TEST_F(TrustVaultTests, AGivenIdentityIsStoredOnTheFirstRun) {
    const RemoteIdentity identity;
    TrustVault vault(scratch_ / "vault", fileMaker(), fileLoader(), identity);
    EXPECT_EQ(vault.identity().signingPublicKey(), identity.signingPublicKey());
    EXPECT_EQ(vault.identity().agreementPublicKey(), identity.agreementPublicKey());
}

TEST_F(TrustVaultTests, IsolationMissingStateAndOversizedFilesAsATable) {
    const fs::path proper = scratch_ / "proper";
    // This vault serves as a valid template. The cases copy it or link to it and then spoil one
    // property.
    openFileVault(proper);
    const struct {
        const char* what;
        std::function<fs::path()> prepare;
        std::optional<Code> expected;
    } cases[] = {
        {"empty private folder",
         [&] {
             const fs::path root = scratch_ / "empty";
             fs::create_directory(root);
             // The folder is private, so isolation is satisfied. A folder that exists without a
             // state is refused, while one that does not exist is set up as new; otherwise a lost
             // state file would silently become a new identity.
             fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace);
             return root;
         },
         Code::missingEstablishedState},
        {"folder 0755",
         [&] {
             const fs::path root = scratch_ / "open";
             fs::copy(proper, root);
             ::chmod(root.c_str(), 0755);
             return root;
         },
         Code::isolation},
        {"state file 0644",
         [&] {
             const fs::path root = scratch_ / "readable";
             // The copy is a complete vault and its folder is made private, which leaves the
             // file's mode as the only reason to refuse it.
             fs::copy(proper, root);
             ::chmod(root.c_str(), 0700);
             ::chmod((root / "state.json").c_str(), 0644);
             return root;
         },
         Code::isolation},
        {"folder is a link to a proper folder",
         [&] {
             const fs::path root = scratch_ / "link";
             // The target would open without trouble, so the link itself is what gets refused.
             fs::create_directory_symlink(proper, root);
             return root;
         },
         Code::isolation},
        {"state file is a link",
         [&] {
             const fs::path root = scratch_ / "linked-file";
             fs::create_directory(root);
             ::chmod(root.c_str(), 0700);
             // The real file lies in the same private folder and keeps its mode when copied, so
             // nothing but the link is wrong.
             fs::copy(proper / "state.json", root / "real.json");
             fs::create_symlink(root / "real.json", root / "state.json");
             return root;
         },
         Code::isolation},
        {"state file of 262,145 bytes",
         [&] {
             const fs::path root = scratch_ / "large";
             fs::create_directory(root);
             ::chmod(root.c_str(), 0700);
             // The size is 256 KiB plus one byte. The mode is set to 0600 afterwards, since the
             // umask would leave 0644 and the answer would then be isolation.
             std::ofstream(root / "state.json") << std::string(262145, ' ');
             ::chmod((root / "state.json").c_str(), 0600);
             return root;
         },
         Code::invalid},
    };
    for (const auto& c : cases) {
        const fs::path root = c.prepare();
        std::map<std::string, std::string> before;
        for (const auto& entry :
             fs::directory_iterator(root, fs::directory_options::follow_directory_symlink))
            before[entry.path().filename()] = fs::is_symlink(entry) ? "link" : readFile(entry.path());
        EXPECT_EQ(openError(root), c.expected) << c.what;
        std::map<std::string, std::string> after;
        for (const auto& entry :
             fs::directory_iterator(root, fs::directory_options::follow_directory_symlink))
            after[entry.path().filename()] = fs::is_symlink(entry) ? "link" : readFile(entry.path());
        EXPECT_EQ(after, before) << c.what << ": the folder was changed";
    }
}

TEST_F(TrustVaultTests, AParentPathThroughALinkIsResolvedOnce) {
    fs::create_directory(scratch_ / "real");
    fs::create_directory_symlink(scratch_ / "real", scratch_ / "alias");
    TrustVault vault = openFileVault(scratch_ / "alias" / "vault");
    // A link in the parent path is followed and replaced by the real path, unlike a link in the
    // place of the vault folder itself, which is refused. The scratch folder is made canonical
    // too, as it may lie below a link.
    EXPECT_EQ(vault.root(), fs::canonical(scratch_) / "real" / "vault");
    EXPECT_TRUE(fs::exists(scratch_ / "real" / "vault" / "state.json"));
}

TEST_F(TrustVaultTests, EnvelopeVersionAndProtectionKindAreChecked) {
    const fs::path root = scratch_ / "vault";
    openFileVault(root);
    const std::string original = readFile(root / "state.json");
    // Every call starts from the original text, so changes do not add up. Truncating the existing
    // file keeps its mode of 0600, and the envelope is what gets judged, not the isolation.
    auto rewrite = [&](const std::function<void(nlohmann::json&)>& change) {
        auto json = nlohmann::json::parse(original);
        change(json);
        std::ofstream(root / "state.json", std::ios::trunc) << json.dump();
        return openError(root);
    };
    EXPECT_EQ(rewrite([](nlohmann::json& j) { j["version"] = 2; }), Code::invalid);
    EXPECT_EQ(rewrite([](nlohmann::json& j) { j["protection"] = "File"; }), Code::invalid);
    EXPECT_EQ(rewrite([](nlohmann::json& j) { j["protection"] = "vault"; }), Code::invalid);
    // Four Base64 characters hold three bytes at most, far from the 32 that a file key needs.
    EXPECT_EQ(rewrite([](nlohmann::json& j) { j["blob"] = "AAAA"; }), Code::invalid);
    // A missing field is an error of the JSON layer, so it reaches the test as an exception and
    // not as a vault code.
    EXPECT_THROW(rewrite([](nlohmann::json& j) { j.erase("capsule"); }), RemoteJSONError);
    // A damaged file says what failed: the stored trust, not a connection.
    EXPECT_EQ(rewrite([](nlohmann::json& j) {
                  std::string text = j["ciphertext"];
                  // The replacement is another valid Base64 letter. The text still decodes, and
                  // the failure comes from opening the sealed bytes.
                  text[5] = text[5] == 'A' ? 'B' : 'A';
                  j["ciphertext"] = text;
              }),
              Code::unreadable);
    EXPECT_EQ(TrustVaultError(Code::unreadable).userMessage(),
              "This device's stored trust could not be read.");
    // Writing the envelope back unchanged works, so the refusals above came from the changes and
    // not from the rewriting.
    EXPECT_EQ(rewrite([](nlohmann::json&) {}), std::nullopt);
}

TEST_F(TrustVaultTests, FailedChangesLeaveStateFileAndVaultAsTheyWere) {
    const fs::path root = scratch_ / "vault";
    TrustVault vault = openFileVault(root);
    vault.savePeer(peerNumbered(1));
    const std::string file = readFile(root / "state.json");
    // Memory and disk are both recorded, because a failed change must leave no trace in either.
    const TrustState state = vault.currentState();

    EXPECT_THROW(vault.update(true,
                              [](TrustState& s) {
                                  // The list is emptied before the exception, so a change applied
                                  // directly to the live state would lose the peer.
                                  s.peers.clear();
                                  throw std::runtime_error("the change gave up");
                              }),
                 std::runtime_error);
    EXPECT_EQ(errorOf([&] {
                  // The new key has the right length, so the refusal shows that an update may not
                  // replace the vault's own identity.
                  vault.update(
                      true, [](TrustState& s) { s.signing = RemoteIdentity().signingPrivateKey().copy(); });
              }),
              Code::invalid);
    EXPECT_EQ(errorOf([&] { vault.setCollectionEditing(true, "nobody"); }), Code::invalid);
    EXPECT_EQ(vault.currentState(), state);
    EXPECT_EQ(readFile(root / "state.json"), file);
    EXPECT_FALSE(vault.failed());
    // The refused changes did not stop the vault: it still accepts a good one, which also reaches
    // the file.
    vault.setCollectionEditing(true, "peer-1");
    EXPECT_TRUE(vault.peers()[0].canEditCollections());
    EXPECT_TRUE(openFileVault(root).peers()[0].canEditCollections());
}

TEST_F(TrustVaultTests, PeersAndHostsReplaceByIdOrKeyAndStopAtTen) {
    TrustVault vault = openFileVault(scratch_ / "vault");
    std::vector<TrustedPeer> saved;
    for (int i = 0; i < 10; ++i) {
        saved.push_back(peerNumbered(i));
        vault.savePeer(saved.back());
    }
    EXPECT_EQ(errorOf([&] { vault.savePeer(peerNumbered(10)); }), Code::invalid);
    EXPECT_EQ(vault.peers().size(), 10u);
    TrustedPeer sameKey = peerNumbered(11);
    // The id is new but the key belongs to peer-3. The save replaces that record, so it works
    // although the list is full, and the new record goes to the end.
    sameKey.identity = saved[3].identity;
    vault.savePeer(sameKey);
    EXPECT_EQ(vault.peers().size(), 10u);
    EXPECT_EQ(vault.peers().back().id, "peer-11");
    EXPECT_EQ(vault.peer(saved[3].identity.agreementKey)->id, "peer-11");
    vault.removePeer("peer-0");
    // Removing an unknown id is no error and changes nothing: ten peers less peer-0 leaves nine.
    vault.removePeer("unknown");
    EXPECT_EQ(vault.peers().size(), 9u);
    EXPECT_EQ(vault.peers().front().id, "peer-1");

    const RemoteIdentity hostIdentity;
    TrustedHost host{"host-1",     "Studio", hostIdentity.publicIdentity(),
                     {"10.0.0.2"}, 5123,     remoteDate(1'700'000'000.0),
                     std::nullopt, "me",     std::nullopt,
                     std::nullopt};
    vault.saveHost(host);
    TrustedHost again = host;
    again.id = "host-2";
    // The key is the same and the id is new, so the first host is replaced. The rules of the state
    // would allow both; it is saveHost() that keeps one record per key.
    vault.saveHost(again);
    ASSERT_EQ(vault.hosts().size(), 1u);
    EXPECT_EQ(vault.hosts()[0].id, "host-2");
    vault.removeHost("host-2");
    EXPECT_TRUE(vault.hosts().empty());
}

TEST_F(TrustVaultTests, AFailedVerifiedWriteStopsTheVaultAndTheFileKeepsTheOldState) {
    const fs::path root = scratch_ / "vault";
    bool refuse = false;
    auto io = TrustVaultPersistenceIO::defaults();
    const auto create = io.create;
    // The flag is captured by reference, so the test can turn failure on and off while the vault
    // is open. Returning false reports that the file was not created.
    io.create = [&](const fs::path& path, const Bytes& bytes, mode_t mode) {
        return !refuse && create(path, bytes, mode);
    };
    TrustVault vault = openFileVault(root, io);
    vault.savePeer(peerNumbered(1));

    refuse = true;
    // With false as the first argument, a failed write is reported but the vault stays in use and
    // keeps its peers.
    EXPECT_EQ(
        errorOf([&] { vault.update(false, [](TrustState& s) { s.peers[0].lastSeenAt = remoteDate(5); }); }),
        Code::unavailable);
    EXPECT_FALSE(vault.failed());
    EXPECT_EQ(vault.peers().size(), 1u);

    // The key is copied now because the list of peers will be empty once the vault has failed.
    const Bytes knownKey = vault.peers()[0].identity.agreementKey;
    ASSERT_TRUE(vault.peer(knownKey));
    // Saving a peer is stricter: when its write fails, the vault stops and no longer vouches for
    // anyone, not even for peers it knew before.
    EXPECT_EQ(errorOf([&] { vault.savePeer(peerNumbered(2)); }), Code::unavailable);
    EXPECT_TRUE(vault.failed());
    EXPECT_TRUE(vault.peers().empty());
    EXPECT_EQ(vault.peer(knownKey), std::nullopt);
    EXPECT_EQ(errorOf([&] { vault.identity(); }), Code::unavailable);
    EXPECT_EQ(errorOf([&] { vault.currentState(); }), Code::unavailable);
    EXPECT_EQ(errorOf([&] { vault.removePeer("peer-1"); }), Code::unavailable);
    EXPECT_EQ(vault.protection(), "file");
    // Writing would work again from here, but a failed vault does not recover. A new one must be
    // opened.
    refuse = false;
    EXPECT_EQ(errorOf([&] { vault.removePeer("peer-1"); }), Code::unavailable);

    const auto reopened = openFileVault(root).peers();
    ASSERT_EQ(reopened.size(), 1u);
    EXPECT_EQ(reopened[0].id, "peer-1");
    EXPECT_TRUE(temporaryFiles(root).empty());
}

TEST_F(TrustVaultTests, NoTemporaryFileRemainsAfterAnyUpdate) {
    const fs::path root = scratch_ / "vault";
    int failAt = 0;  // 1: flush of the file, 2: rename, 3: flush of the folder
    auto io = TrustVaultPersistenceIO::defaults();
    const auto synchronize = io.synchronize;
    const auto replace = io.replace;
    io.synchronize = [&](const fs::path& path) {
        // The same function flushes the file and its folder, so the path tells the two steps
        // apart.
        if ((failAt == 1 && path != root) || (failAt == 3 && path == root))
            throw TrustVaultError(Code::unavailable, "flush");
        synchronize(path);
    };
    io.replace = [&](const fs::path& from, const fs::path& to) {
        if (failAt == 2) throw TrustVaultError(Code::unavailable, "rename");
        replace(from, to);
    };
    // The variable is both the failing step and the peer's number. Round 0 has to come first,
    // because it creates the vault with every step working; the later rounds open what it left.
    for (failAt = 0; failAt <= 3; ++failAt) {
        TrustVault vault = openFileVault(root, io);
        const auto outcome = errorOf([&] { vault.savePeer(peerNumbered(failAt)); });
        EXPECT_EQ(outcome, failAt == 0 ? std::nullopt : std::optional<Code>(Code::unavailable)) << failAt;
        // Whichever step fails, the update must remove its own temporary file before the error
        // reaches the caller.
        EXPECT_TRUE(temporaryFiles(root).empty()) << failAt;
        EXPECT_EQ(modeOf(root / "state.json"), 0600u);
    }
    // Two peers are expected: peer-0 from the round without failures and peer-3 from the round
    // that failed after the rename. Rounds 1 and 2 stopped before the new file took its place.
    failAt = 0;
    // Only the last flush failed: the rename had happened, so the new peer is there.
    EXPECT_EQ(openFileVault(root).peers().size(), 2u);
}

TEST_F(TrustVaultTests, AnEnclaveVaultNeedsItsKeyStore) {
    auto store = std::make_shared<MemoryKeyStore>();
    const fs::path root = scratch_ / "vault";
    // While the store is available, makeProtector() chooses the "enclave" kind and puts the key
    // there.
    auto maker = [store] { return makeProtector(*store); };
    std::string fingerprint;
    {
        TrustVault vault(root, maker, loaderOver(store));
        EXPECT_EQ(vault.protection(), "enclave");
        vault.savePeer(peerNumbered(1));
        fingerprint = vault.identity().fingerprint();
    }
    const auto envelope = nlohmann::json::parse(readFile(root / "state.json"));
    EXPECT_EQ(envelope["protection"], "enclave");
    EXPECT_EQ(TrustVault(root, maker, loaderOver(store)).identity().fingerprint(), fingerprint);

    const std::string file = readFile(root / "state.json");
    // Two different losses follow: first the service is away, then it is back but without the key.
    // Both make the vault unavailable.
    store->available = false;
    EXPECT_EQ(errorOf([&] { TrustVault(root, maker, loaderOver(store)); }), Code::unavailable);
    store->available = true;
    store->keys.clear();
    EXPECT_EQ(errorOf([&] { TrustVault(root, maker, loaderOver(store)); }), Code::unavailable);
    // Neither failure may touch the file. A new state written over it would destroy the trust that
    // a returning keyring could still open.
    EXPECT_EQ(readFile(root / "state.json"), file);
}

TEST_F(TrustVaultTests, FileProtectorsSealFreshlyAndRefuseDamage) {
    const FileKeyProtector protector;
    const Bytes plaintext = toBytes("trust state");
    const auto [capsule1, sealed1] = protector.seal(plaintext);
    const auto [capsule2, sealed2] = protector.seal(plaintext);
    // The same plaintext under the same key gives a different capsule and different sealed bytes
    // each time, so equal states cannot be recognised from their files.
    EXPECT_NE(capsule1, capsule2);
    EXPECT_NE(sealed1, sealed2);
    EXPECT_EQ(protector.open(sealed2, capsule2), plaintext);
    // The blob is enough to rebuild the protector, which is how a "file" vault opens again in
    // another process.
    const FileKeyProtector rebuilt(protector.blob());
    EXPECT_EQ(rebuilt.open(sealed1, capsule1), plaintext);
    Bytes flipped = sealed1;
    // One changed bit has to make opening fail; altered plaintext must never come back.
    flipped[2] ^= 4;
    EXPECT_THROW(protector.open(flipped, capsule1), CryptoError);
    // The lengths 11 and 13 lie on either side of twelve, and both are refused with an exception.
    EXPECT_THROW(protector.open(sealed1, Bytes(11, 0)), CryptoError);
    EXPECT_THROW(protector.open(sealed1, Bytes(13, 0)), CryptoError);
    EXPECT_THROW(protector.open(Bytes(15, 0), capsule1), CryptoError);
    const MemoryKeyStore none;
    EXPECT_EQ(errorOf([&] { loadProtector(none, "file", Bytes(31, 1)); }), Code::invalid);
    EXPECT_EQ(errorOf([&] { loadProtector(none, "File", Bytes(32, 1)); }), Code::invalid);
    MemoryKeyStore unavailable;
    unavailable.available = false;
    // An existing enclave vault cannot fall back when the service is missing, because its key is
    // there. A new vault can, and the next line shows it choosing "file".
    EXPECT_EQ(errorOf([&] { loadProtector(unavailable, "enclave", toBytes("handle")); }), Code::unavailable);
    EXPECT_EQ(makeProtector(unavailable)->protection(), "file");
}

// An independent reader: Python's cryptography package alone opens a "file" vault.
TEST_F(TrustVaultTests, AFileVaultOpensWithPythonCryptographyAlone) {
    const fs::path root = scratch_ / "vault";
    TrustVault vault = openFileVault(root);
    vault.savePeer(peerNumbered(4));
    const auto plain = nlohmann::json::parse(
        kittest::runPythonScript("kit/open_file_vault.py", (root / "state.json").string()));
    const TrustState state = vault.currentState();
    // The script's output is compared with the open vault's own state, where the keys are raw
    // bytes; the JSON carries them as Base64.
    EXPECT_EQ(plain["signing"], base64Encode(asStringView(state.signing)));
    EXPECT_EQ(plain["agreement"], base64Encode(asStringView(state.agreement)));
    EXPECT_EQ(plain["peers"][0]["id"], "peer-4");
    // Peer 4 was paired at 1,700,000,004 seconds after 1970, which is 721,692,804 in the epoch of
    // the file.
    EXPECT_DOUBLE_EQ(plain["peers"][0]["pairedAt"].get<double>(), 1'700'000'004.0 - 978'307'200.0);
}

// Runs this test program again with `environment` added and a filter for one
// test; returns its exit status. `fd3`, when given, becomes the child's fd 3.
int runSelf(const std::string& filter, const std::vector<std::string>& environment, int fd3 = -1,
            pid_t* started = nullptr) {
    // The link names the running program itself, so the child starts correctly whatever the
    // working folder is.
    const std::string self = fs::read_symlink("/proc/self/exe");
    std::vector<std::string> arguments{self};
    arguments.push_back("--gtest_filter=" + filter);
    std::vector<char*> argv;
    // These pointers lead into the strings of `arguments`, which therefore must not change before
    // the child is started.
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env(environment);

    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        // The session bus address is dropped from what the child inherits. It gets one only if the
        // caller passes it in `environment`.
        bool replaced = name == "DBUS_SESSION_BUS_ADDRESS";
        // The equals sign is part of the comparison, so TMPDIR does not match a longer name that
        // starts the same way. A given setting replaces the inherited one, and no name appears
        // twice.
        for (const auto& given : environment) replaced = replaced || given.rfind(name + "=", 0) == 0;
        if (!replaced) env.push_back(entry);
    }
    std::vector<char*> envp;
    // The pointers are taken after the list is complete, because growing the vector could move the
    // strings they lead to.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    // A caller that asks for the process id gets 0 as soon as the child runs and must wait for it
    // itself. Without it, the function waits for the child to end.
    if (started) {
        *started = pid;
        return 0;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and gives -1, the same as one that could not be
    // started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A writer is killed at different points of its updates; the vault opens each
// time afterwards with the old or the new state.
TEST_F(TrustVaultTests, AWriterKilledMidUpdateLeavesTheOldOrTheNewStateReadable) {
    // The child runs this same test and takes this branch. The loop has no normal end: the parent
    // kills it.
    if (const char* child = std::getenv("PAXELLON_VAULT_WRITER")) {
        TrustVault vault = openFileVault(child);
        // Both peers are made once, before the loop, so the updates alternate between two fixed
        // states.
        const std::vector<TrustedPeer> peers{peerNumbered(1), peerNumbered(2)};
        for (std::uint64_t i = 0;; ++i) {
            vault.update(true, [&](TrustState& s) { s.peers = {peers[i % 2]}; });
            const char done = 'u';
            // The byte is sent after update() has returned, so each byte the parent reads stands
            // for one finished update.
            if (::write(3, &done, 1) != 1) std::_Exit(3);
        }
    }
    const fs::path root = scratch_ / "vault";
    // The vault is created here, so the child always opens an existing one and the kill cannot
    // fall into the first set-up.
    openFileVault(root);
    // The fixed seed repeats the same update counts in every run. The exact moment of the kill
    // still varies.
    std::mt19937 random(20261214);
    for (int round = 0; round < 12; ++round) {
        int pipe[2];
        ASSERT_EQ(::pipe(pipe), 0);
        pid_t pid = 0;
        ASSERT_EQ(runSelf("TrustVaultTests.AWriterKilledMidUpdate*",
                          {"PAXELLON_VAULT_WRITER=" + root.string(), childTemp()}, pipe[1], &pid),
                  0);
        ::close(pipe[1]);
        // Wait (blocking, no polling) for some finished updates, then kill.
        const int updates = std::uniform_int_distribution<int>(1, 12)(random);
        char byte;
        // The parent has closed its own writing end, so a child that dies early gives an end of
        // file here instead of a read that blocks for ever.
        for (int seen = 0; seen < updates && ::read(pipe[0], &byte, 1) == 1; ++seen) {
        }
        ::kill(pid, SIGKILL);
        // Waiting after the kill makes sure the writer is gone before the vault is opened and its
        // leftovers are cleared.
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(pipe[0]);
        TrustVault reopened = openFileVault(root);
        // At least one update is normally seen before the kill, and each one stores exactly one
        // peer. An empty or longer list would mean a state that nobody wrote.
        ASSERT_EQ(reopened.peers().size(), 1u) << "round " << round;
        // What the killed writer left behind goes when the vault opens.
        EXPECT_EQ(temporaryFiles(root), std::vector<std::string>{}) << "round " << round;
        EXPECT_TRUE(reopened.peers()[0].name == "Laptop 1" || reopened.peers()[0].name == "Laptop 2");
    }
}

// The Secret Service path, in a private session bus with its own keyring and
// home: a new vault is "enclave", reopens with its key, and without the
// service it fails as unavailable and leaves its file alone.
TEST_F(TrustVaultTests, AnEnclaveVaultLivesInTheSecretServiceAndIsUnavailableWithoutIt) {
    // The test has two halves. The outer process starts this program again on a private bus, and
    // the inner one does the work with the keyring and returns early.
    if (kittest::inPrivateKeyringProcess()) {
        kittest::PrivateKeyring keyring;
        const fs::path child(std::getenv("PAXELLON_SECRET_SERVICE_VAULT"));
        ASSERT_TRUE(secretServiceKeyStore()->isAvailable());
        std::string fingerprint;
        {
            // With nothing but a folder given, the vault uses its default protectors, which here
            // means the real Secret Service.
            TrustVault vault{child};
            EXPECT_EQ(vault.protection(), "enclave");
            vault.savePeer(peerNumbered(7));
            fingerprint = vault.identity().fingerprint();
        }
        TrustVault reopened{child};
        EXPECT_EQ(reopened.identity().fingerprint(), fingerprint);
        ASSERT_EQ(reopened.peers().size(), 1u);
        EXPECT_EQ(reopened.peers()[0].id, "peer-7");
        return;
    }
    const fs::path root = scratch_ / "vault";
    kittest::runOnPrivateKeyring("TrustVaultTests.AnEnclaveVaultLivesInTheSecretService*", scratch_,
                                 {{"PAXELLON_SECRET_SERVICE_VAULT", root.string()}});
    // Without a successful child there may be no state file, and the checks below would fail for a
    // misleading reason.
    if (HasFailure()) return;
    const std::string file = readFile(root / "state.json");
    EXPECT_EQ(nlohmann::json::parse(file)["protection"], "enclave");

    // Here there is no session bus at all.
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // The value is copied because changing the environment may invalidate the pointer from
    // getenv().
    const std::string savedAddress = saved ? saved : "";
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_FALSE(secretServiceKeyStore()->isAvailable());
    EXPECT_EQ(errorOf([&] { TrustVault{root}; }), Code::unavailable);
    // The address is put back only if there was one, so later tests in this process find the
    // environment as it was.
    if (saved) ::setenv("DBUS_SESSION_BUS_ADDRESS", savedAddress.c_str(), 1);
    EXPECT_EQ(readFile(root / "state.json"), file);
}

// A vault whose key the keyring holds, with the keyring locked as after a
// restart or a screen lock: opening it prompts nobody and fails as locked
// (not as a missing key), and making a new vault, which stores a key, fails
// the same way; unlocking asks the user: Cancel leaves the keyring locked,
// the password unlocks it, and the vault opens with what it held.
TEST_F(TrustVaultTests, ALockedKeyringIsReportedLockedAndOpensOnceTheUserUnlocksIt) {
    if (!kittest::inPrivateKeyringProcess()) {
        kittest::runOnPrivateKeyring("TrustVaultTests.ALockedKeyringIsReportedLocked*", scratch_);
        return;
    }
    kittest::PrivateKeyring keyring;
    const auto store = secretServiceKeyStore();
    ASSERT_TRUE(store->isAvailable());
    const fs::path root = scratch_ / "vault", second = scratch_ / "second";
    {
        TrustVault vault{root};
        ASSERT_EQ(vault.protection(), "enclave");
        vault.savePeer(peerNumbered(3));
    }
    keyring.lock();
    // No answer is set: a prompt from here to the first answer ends the test.
    const auto failureOf = [](const fs::path& folder) {
        try {
            TrustVault vault{folder};
        } catch (...) {
            return std::current_exception();
        }
        return std::exception_ptr();
    };
    const auto opening = failureOf(root);
    EXPECT_EQ(keyringStateOf(opening), KeyringState::locked);
    EXPECT_EQ(errorOf([&] { std::rethrow_exception(opening); }), Code::unavailable);
    EXPECT_EQ(keyringStateOf(failureOf(second)), KeyringState::locked);
    // A failed creation must not leave an empty folder behind, since the next attempt would then
    // report a missing state instead of making a vault.
    EXPECT_FALSE(fs::exists(second));

    // The answer is set before unlock() raises the prompt. allAnswered() then confirms that the
    // prompt really appeared and used it.
    keyring.answerWithCancel();
    EXPECT_EQ(store->unlock(), KeyringState::locked);
    EXPECT_TRUE(keyring.allAnswered());
    EXPECT_TRUE(keyring.isLocked());

    keyring.answerWithPassword();
    EXPECT_EQ(store->unlock(), KeyringState::unlocked);
    EXPECT_TRUE(keyring.allAnswered());
    EXPECT_FALSE(keyring.isLocked());
    // The vault that failed while locked now opens with its peer, so the failed attempts did no
    // damage to the file or the stored key.
    TrustVault reopened{root};
    ASSERT_EQ(reopened.peers().size(), 1u);
    EXPECT_EQ(reopened.peers()[0].id, "peer-3");
    // With nothing locked, unlocking asks nobody.
    EXPECT_EQ(store->unlock(), KeyringState::unlocked);
}

}  // namespace
}  // namespace pax
