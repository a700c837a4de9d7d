#pragma once

// The sealed on-disk trust state: this device's identity, its paired client
// devices (host side) and its known hosts (client side), in a private folder
// (0700) holding "state.json" (0600), an envelope sealed by a key protector.
//
// Confined to the main thread and synchronous: every operation, the change
// functions given to update() included, runs there to its end. Every change
// runs on a copy, is validated and sealed, and for changes of trust read back
// and compared, before an atomic rename replaces the file. When a write of a
// change of trust fails, the vault stops working until opened again.

#include "PaxellonKit/Core/Bytes.h"
#include "PaxellonKit/Core/RemoteIdentity.h"
#include "PaxellonKit/Core/TrustProtector.h"
#include "PaxellonKit/Core/TrustRecords.h"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pax {

// The three file operations of a write, replaceable for tests.
struct TrustVaultPersistenceIO {
    // Creates the file with exactly these bytes and permission bits, replacing
    // any file there; false on any failure.
    std::function<bool(const std::filesystem::path&, const Bytes&, mode_t)> create;
    // fsync of a file or folder opened without following a final link;
    // TrustVaultError(unavailable) on failure.
    std::function<void(const std::filesystem::path&)> synchronize;
    // rename(2); TrustVaultError(unavailable) on failure.
    std::function<void(const std::filesystem::path&, const std::filesystem::path&)> replace;

    static TrustVaultPersistenceIO defaults();
};

struct TrustVaultEnvelope {
    std::int64_t version = 1;
    std::string protection;
    Bytes blob;
    Bytes capsule;
    Bytes ciphertext;
};

class TrustVault {
public:
    using MakeProtector = std::function<TrustProtectorPtr()>;
    using LoadProtector = std::function<TrustProtectorPtr(const std::string& protection, const Bytes& blob)>;

    static constexpr std::size_t maxFileSize = 262144;
    static constexpr std::string_view stateFileName = "state.json";

    // Opens the state in `root`, or creates it when the folder does not exist.
    explicit TrustVault(const std::filesystem::path& root);
    TrustVault(const std::filesystem::path& root, MakeProtector makeProtector, LoadProtector loadProtector,
               std::optional<RemoteIdentity> identity = std::nullopt,
               TrustVaultPersistenceIO persistence = TrustVaultPersistenceIO::defaults());

    RemoteIdentity identity() const;
    std::vector<TrustedPeer> peers() const;
    std::vector<TrustedHost> hosts() const;
    std::optional<TrustedPeer> peer(const Bytes& agreementKey) const;
    std::string protection() const { return protector_->protection(); }
    const std::filesystem::path& root() const noexcept { return root_; }
    TrustState currentState() const;
    bool failed() const noexcept { return failed_; }

    // `verified` for changes of trust; false for bookkeeping whose loss is harmless.
    void update(bool verified, const std::function<void(TrustState&)>& change);
    void savePeer(const TrustedPeer& peer);
    void setCollectionEditing(bool allowed, const std::string& peerID);
    void removePeer(const std::string& id);
    void saveHost(const TrustedHost& host);
    void removeHost(const std::string& id);

    // The envelope as the file holds it; throws RemoteJSONError for anything else.
    static TrustVaultEnvelope decodeEnvelope(std::string_view text);
    static std::string encodeEnvelope(const TrustVaultEnvelope& envelope);

private:
    std::string seal(const TrustState& state, const TrustProtector& protector) const;
    // Removes what interrupted writes left in the folder.
    void removeLeftovers() const;
    TrustProtectorPtr verifySealed(const std::string& envelope, const TrustState& expected) const;
    void write(const std::string& envelope, bool durable) const;
    std::filesystem::path stateFile() const { return root_ / stateFileName; }

    std::filesystem::path root_;
    TrustProtectorPtr protector_;
    LoadProtector loadProtector_;
    TrustVaultPersistenceIO persistence_;
    TrustState state_;
    bool failed_ = false;
};

}  // namespace pax
