#include "PaxellonKit/Core/TrustProtector.h"

#include "PaxellonKit/Core/Hpke.h"
#include "PaxellonKit/Core/TrustRecords.h"

#include <string_view>

namespace pax {

namespace {

constexpr std::string_view kHpkeInfo = "paxellon trust vault state, sealed v01";
static_assert(kHpkeInfo.size() == 38);

}  // namespace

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
    Bytes nonce = crypto::randomBytes(crypto::nonceSize);
    Bytes ciphertext = crypto::chachaSeal(key_, nonce, {}, plaintext);
    return {std::move(nonce), std::move(ciphertext)};
}

Bytes FileKeyProtector::open(const Bytes& ciphertext, const Bytes& capsule) const {
    if (capsule.size() != crypto::nonceSize) throw CryptoError(CryptoError::Code::invalidNonce);
    return crypto::chachaOpen(key_, capsule, {}, ciphertext);
}

SecretServiceProtector::SecretServiceProtector(std::string handle, SecretBytes privateKey)
    : handle_(std::move(handle)),
      privateKey_(std::move(privateKey)),
      publicKey_(crypto::x25519PublicKey(privateKey_)) {}

const Bytes& SecretServiceProtector::info() {
    static const Bytes bytes = toBytes(kHpkeInfo);
    return bytes;
}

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
    store.store(handle, key);
    return std::make_shared<SecretServiceProtector>(handle, std::move(key));
}

TrustProtectorPtr SecretServiceProtector::load(const SecretKeyStore& store, const Bytes& blob) {
    const std::string handle(asStringView(blob));
    auto key = store.lookup(handle);
    if (!key || key->size() != crypto::keySize)
        throw TrustVaultError(TrustVaultError::Code::unavailable, "no usable key in the Secret Service");
    return std::make_shared<SecretServiceProtector>(handle, std::move(*key));
}

TrustProtectorPtr makeProtector(const SecretKeyStore& store) {
    if (store.isAvailable()) return SecretServiceProtector::create(store);
    return std::make_shared<FileKeyProtector>();
}

TrustProtectorPtr loadProtector(const SecretKeyStore& store, const std::string& protection,
                                const Bytes& blob) {
    if (protection == "enclave") {
        if (!store.isAvailable())
            throw TrustVaultError(TrustVaultError::Code::unavailable, "the Secret Service is not available");
        return SecretServiceProtector::load(store, blob);
    }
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
