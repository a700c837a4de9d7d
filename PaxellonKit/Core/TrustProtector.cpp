/*
 * Seals and opens trust vault state with one of two kinds of key: a symmetric key held by the
 * protector itself, or an X25519 pair whose private half is kept in the Secret Service.
 * makeProtector() chooses the kind for new storage, and loadProtector() rebuilds it from the
 * recorded protection name and blob. seal() returns the capsule first and the ciphertext second,
 * while open() takes the ciphertext first, so the order must be swapped between them.
 */
#include "PaxellonKit/Core/TrustProtector.h"

#include "PaxellonKit/Core/Hpke.h"
#include "PaxellonKit/Core/TrustRecords.h"

#include <string_view>

namespace pax {

namespace {

// HPKE mixes this text into its key derivation, so state sealed with one text cannot be opened
// with another. Changing it would make existing sealed state unreadable.
constexpr std::string_view kHpkeInfo = "paxellon trust vault state, sealed v01";
static_assert(kHpkeInfo.size() == 38);

}  // namespace

const char* keyringStateText(KeyringState state) {
    switch (state) {
        case KeyringState::unlocked:
            return "unlocked";
        case KeyringState::locked:
            return "locked";
        case KeyringState::noKey:
            return "unlocked, without this storage's key";
        case KeyringState::noService:
            return "no Secret Service on the session bus";
        case KeyringState::failed:
            return "the Secret Service answered with an error";
    }
    return "unknown";
}

namespace {

// Gives the sentence for the error itself, while the technical cause goes into the separate
// detail. The states without a sentence of their own share the last one.
std::string keyringSentence(KeyringState state) {
    switch (state) {
        case KeyringState::locked:
            return "The keyring that holds the remote access keys is locked; unlock it and try again.";
        case KeyringState::noKey:
            return "The keyring holds no key for this remote access storage.";
        case KeyringState::noService:
            return "No keyring (Secret Service) answers to unlock the remote access keys.";
        case KeyringState::unlocked:
        case KeyringState::failed:
            break;
    }
    return "The keyring could not be asked for the remote access keys.";
}

}  // namespace

KeyringError::KeyringError(KeyringState state, std::string detail)
    : TrustVaultError(TrustVaultError::Code::unavailable, keyringSentence(state), std::move(detail)),
      state_(state) {}

std::optional<KeyringState> keyringStateOf(const std::exception_ptr& error) {
    // Rethrowing a null exception_ptr is undefined, so it is sorted out first. Other exception
    // types also give nullopt.
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const KeyringError& failure) {
        return failure.state();
    } catch (...) {
    }
    return std::nullopt;
}

// Without a blob a new random key is made; a given blob is the raw key and must have exactly the
// key size.
FileKeyProtector::FileKeyProtector(const std::optional<Bytes>& blob) {
    if (blob) {
        if (blob->size() != crypto::keySize)
            throw TrustVaultError(TrustVaultError::Code::invalid, "file key size");
        key_ = SecretBytes(*blob);
    } else {
        key_ = crypto::randomSecret(crypto::keySize);
    }
}

std::pair<Bytes, Bytes> FileKeyProtector::seal(const Bytes& plaintext) const {
    // The key is reused for every seal, so each one needs a fresh nonce. It is not secret and is
    // returned as the capsule.
    Bytes nonce = crypto::randomBytes(crypto::nonceSize);
    Bytes ciphertext = crypto::chachaSeal(key_, nonce, {}, plaintext);
    return {std::move(nonce), std::move(ciphertext)};
}

Bytes FileKeyProtector::open(const Bytes& ciphertext, const Bytes& capsule) const {
    if (capsule.size() != crypto::nonceSize) throw CryptoError(CryptoError::Code::invalidNonce);
    return crypto::chachaOpen(key_, capsule, {}, ciphertext);
}

// The public key is computed from the member because the parameter has been moved from by then.
// This needs privateKey_ to be declared before publicKey_ in the class.
SecretServiceProtector::SecretServiceProtector(std::string handle, SecretBytes privateKey)
    : handle_(std::move(handle)),
      privateKey_(std::move(privateKey)),
      publicKey_(crypto::x25519PublicKey(privateKey_)) {}

const Bytes& SecretServiceProtector::info() {
    static const Bytes bytes = toBytes(kHpkeInfo);
    return bytes;
}

// Needs only the public key; the encapsulated key becomes the capsule that open() combines with
// the private key.
std::pair<Bytes, Bytes> SecretServiceProtector::seal(const Bytes& plaintext) const {
    auto sealed = hpke::seal(publicKey_, info(), {}, plaintext);
    return {std::move(sealed.encapsulatedKey), std::move(sealed.ciphertext)};
}

Bytes SecretServiceProtector::open(const Bytes& ciphertext, const Bytes& capsule) const {
    return hpke::open(privateKey_, capsule, info(), {}, ciphertext);
}

TrustProtectorPtr SecretServiceProtector::create(const SecretKeyStore& store) {
    const std::string handle = hexDigestString(crypto::randomBytes(16));
    SecretBytes key = crypto::randomSecret(crypto::keySize);
    // Stored before the protector exists, so a failing store throws and no state can be sealed
    // under a key that was not kept.
    store.store(handle, key);
    return std::make_shared<SecretServiceProtector>(handle, std::move(key));
}

// The blob holds the handle text, not the key. A missing key and one of the wrong size both report
// noKey.
TrustProtectorPtr SecretServiceProtector::load(const SecretKeyStore& store, const Bytes& blob) {
    const std::string handle(asStringView(blob));
    auto key = store.lookup(handle);
    if (!key || key->size() != crypto::keySize)
        throw KeyringError(KeyringState::noKey, "no usable key in the Secret Service");
    return std::make_shared<SecretServiceProtector>(handle, std::move(*key));
}

// Falls back to a file key only when the service does not answer. If it answers but storing fails,
// the error passes on.
TrustProtectorPtr makeProtector(const SecretKeyStore& store) {
    if (store.isAvailable()) return SecretServiceProtector::create(store);
    return std::make_shared<FileKeyProtector>();
}

TrustProtectorPtr loadProtector(const SecretKeyStore& store, const std::string& protection,
                                const Bytes& blob) {
    if (protection == "enclave") {
        if (!store.isAvailable())
            throw KeyringError(KeyringState::noService, "the Secret Service is not available");
        return SecretServiceProtector::load(store, blob);
    }
    // The blob is passed as a present optional, so an empty one fails the size check and does not
    // lead to a new random key.
    if (protection == "file") return std::make_shared<FileKeyProtector>(blob);
    throw TrustVaultError(TrustVaultError::Code::invalid, "unknown protection");
}

TrustProtectorPtr makeDefaultProtector() {
    return makeProtector(*secretServiceKeyStore());
}

TrustProtectorPtr loadDefaultProtector(const std::string& protection, const Bytes& blob) {
    return loadProtector(*secretServiceKeyStore(), protection, blob);
}

}  // namespace pax
