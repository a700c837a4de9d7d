#pragma once

// Key protectors of the trust vault: they seal the state's plaintext into a
// capsule and a ciphertext and open it again.
//
// "file": a random 256-bit ChaCha20-Poly1305 key kept as the envelope's blob,
// inside the vault's 0600 state file; the capsule is the 12-byte nonce.
// "enclave": a key held by the Secret Service (the desktop keyring). Its blob
// is a random handle under which the Secret Service keeps an X25519 private
// key; the state is sealed to that key with HPKE base mode
// (DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, ChaCha20-Poly1305) and the capsule
// is the 32-byte encapsulated key.

#include "PaxellonKit/Core/Bytes.h"
#include "PaxellonKit/Core/Crypto.h"
#include "PaxellonKit/Core/TrustRecords.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace pax {

class TrustProtector {
public:
    virtual ~TrustProtector() = default;
    virtual std::string protection() const = 0;
    virtual Bytes blob() const = 0;
    // (capsule, ciphertext)
    virtual std::pair<Bytes, Bytes> seal(const Bytes& plaintext) const = 0;
    virtual Bytes open(const Bytes& ciphertext, const Bytes& capsule) const = 0;
};

using TrustProtectorPtr = std::shared_ptr<const TrustProtector>;

class FileKeyProtector final : public TrustProtector {
public:
    // Key data must be 32 bytes (else TrustVaultError(invalid)); none: a new random key.
    explicit FileKeyProtector(const std::optional<Bytes>& blob = std::nullopt);
    std::string protection() const override { return "file"; }
    Bytes blob() const override { return key_.copy(); }
    std::pair<Bytes, Bytes> seal(const Bytes& plaintext) const override;
    Bytes open(const Bytes& ciphertext, const Bytes& capsule) const override;

private:
    SecretBytes key_;
};

// How the keyring that holds (or is to hold) the "enclave" keys stands.
enum class KeyringState {
    unlocked,   // its keys can be read
    locked,     // the user has not unlocked it (or dismissed the prompt)
    noKey,      // unlocked, without the key a vault names
    noService,  // no Secret Service answers on the session bus
    failed,     // the Secret Service answered with an error
};
// The state in a few words, as the storage diagnostics name it.
const char* keyringStateText(KeyringState state);

// A key the keyring did not give or take, and why; a TrustVaultError of the
// kind unavailable, as every failure of the key store.
class KeyringError final : public TrustVaultError {
public:
    explicit KeyringError(KeyringState state, std::string detail = {});
    KeyringState state() const noexcept { return state_; }

private:
    KeyringState state_;
};

// The keyring's state a failure names: a KeyringError's; none for any other.
std::optional<KeyringState> keyringStateOf(const std::exception_ptr& error);

// Where the "enclave" protector keeps its private keys. Replaceable in tests.
class SecretKeyStore {
public:
    virtual ~SecretKeyStore() = default;
    // Whether the store can be used now.
    virtual bool isAvailable() const = 0;
    // Throws a TrustVaultError of the kind unavailable (a KeyringError saying
    // why, locked among them) when the key cannot be stored.
    virtual void store(const std::string& handle, const SecretBytes& key) const = 0;
    // None when nothing is stored under the handle; throws a TrustVaultError
    // of the kind unavailable (a KeyringError saying why) when the store
    // cannot be asked or keeps the key locked. Never prompts the user.
    virtual std::optional<SecretBytes> lookup(const std::string& handle) const = 0;
    // Asks the store to unlock what holds this application's keys, and the
    // collection new keys go to; the store may prompt the user and this waits
    // for the answer, so it never runs on the main thread. A store without
    // locks is always unlocked.
    virtual KeyringState unlock() const { return KeyringState::unlocked; }
};

// The desktop's Secret Service through libsecret. Available only when a
// session bus address is set and "org.freedesktop.secrets" answers within a
// short time; a bus is never started for it. Reading and storing never
// prompt: a locked collection is reported (KeyringState::locked), and only
// unlock() asks the service to unlock it, which prompts the user.
std::shared_ptr<const SecretKeyStore> secretServiceKeyStore();

class SecretServiceProtector final : public TrustProtector {
public:
    SecretServiceProtector(std::string handle, SecretBytes privateKey);
    std::string protection() const override { return "enclave"; }
    Bytes blob() const override { return toBytes(handle_); }
    std::pair<Bytes, Bytes> seal(const Bytes& plaintext) const override;
    Bytes open(const Bytes& ciphertext, const Bytes& capsule) const override;

    // The 38-byte HPKE info that binds sealed trust states to this one use.
    static const Bytes& info();

    // A fresh key under a fresh random handle, stored in `store`.
    static TrustProtectorPtr create(const SecretKeyStore& store);
    // The key stored under the handle `blob`; a KeyringError when the store
    // is unavailable, locked or holds no such key.
    static TrustProtectorPtr load(const SecretKeyStore& store, const Bytes& blob);

private:
    std::string handle_;
    SecretBytes privateKey_;
    Bytes publicKey_;
};

// The defaults of a vault: "enclave" when the Secret Service is available,
// else "file"; loading dispatches on the exact kind text.
TrustProtectorPtr makeDefaultProtector();
TrustProtectorPtr loadDefaultProtector(const std::string& protection, const Bytes& blob);
// The same, over a given key store.
TrustProtectorPtr makeProtector(const SecretKeyStore& store);
TrustProtectorPtr loadProtector(const SecretKeyStore& store, const std::string& protection,
                                const Bytes& blob);

}  // namespace pax
