/*
 * Keeps this device's trust state in memory and, sealed, in one file inside a private folder.
 * Construction either opens an existing folder, checking isolation before it reads and decrypts,
 * or makes new keys and proves they can be opened again before the folder appears. Changes run
 * through update(), which edits a copy, seals it, tries it out, replaces the file and only then
 * adopts the copy. When a verified update fails after the edit, failed_ stays set: lookups come
 * back empty, and reading the identity or updating throws. No lock is taken here, so callers must
 * not overlap a change with other calls.
 */
#include "PaxellonKit/Core/TrustVault.h"

#include "PaxellonKit/Core/Crypto.h"
#include "PaxellonKit/Core/RemoteJSON.h"
#include "PaxellonKit/Core/RemoteJSONFields.h"
#include "PaxellonKit/Core/UnicodeText.h"

#include <dirent.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace pax {

namespace fs = std::filesystem;

namespace {

using Code = TrustVaultError::Code;

// The error number is an argument because cleanup calls such as close() can overwrite errno before
// this runs.
[[noreturn]] void throwFileError(const std::string& path, int error) {
    throw FileSystemError("The remote access keys could not be read.", path, error, std::strerror(error));
}

// `error` is written only on failure. Success requires every component of the path to exist.
std::optional<std::string> realPath(const std::string& path, int* error = nullptr) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer)) return std::string(buffer);
    if (error) *error = errno;
    return std::nullopt;
}

// The folder with the links above it resolved once; its last component is
// never resolved, so a link in its place is seen afterwards.
fs::path resolveRoot(const fs::path& given) {
    fs::path path = fs::absolute(given).lexically_normal();
    if (!path.has_filename()) path = path.parent_path();  // a trailing "/"
    const fs::path last = path.filename();
    fs::path ancestor = path.parent_path();
    std::vector<fs::path> missing;
    // Climbs until an ancestor exists. Given /home/u/link/x/vault, with link pointing to /data and
    // no x there, x is put aside, /home/u/link resolves to /data, and the result is /data/x/vault.
    for (;;) {
        int error = 0;
        if (realPath(ancestor.string(), &error)) break;
        // Only a missing ancestor may be skipped; a denied or looping path would otherwise be
        // climbed past unnoticed.
        if (error != ENOENT || ancestor == ancestor.root_path())
            throw TrustVaultError(Code::isolation, "cannot resolve " + ancestor.string());
        missing.push_back(ancestor.filename());
        ancestor = ancestor.parent_path();
    }
    const auto resolved = realPath(ancestor.string());
    if (!resolved) throw TrustVaultError(Code::isolation, "cannot resolve " + ancestor.string());
    fs::path result(*resolved);
    // The names were collected from the deepest up, so they are put back in reverse.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) result /= *it;
    return result / last;
}

enum class Kind { folder, file };

// Expects a path already resolved by resolveRoot(): comparing it with its real path exposes a link
// at any level. lstat() looks at the item itself, so a link also fails the type test.
void checkIsolated(const fs::path& path, Kind kind) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) throwFileError(path.string(), errno);
    const auto resolved = realPath(path.string());
    if (!resolved || *resolved != path.string()) throw TrustVaultError(Code::isolation, "not its own path");
    const bool rightType = kind == Kind::folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode);
    if (!rightType) throw TrustVaultError(Code::isolation, "wrong file type");
    // The mask includes the setuid, setgid and sticky bits, and the match is exact: a folder of
    // mode 0750 or 02700 is refused, and so is a file of mode 0400.
    if ((info.st_mode & 07777) != (kind == Kind::folder ? 0700u : 0600u))
        throw TrustVaultError(Code::isolation, "wrong permissions");
}

// lstat() makes a dangling link count as existing, so it is not mistaken for a free name.
bool itemExists(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Makes a random UUID of version 4: 32 hex digits and 4 dashes, the 36 characters
// removeLeftovers() expects.
std::string newUuid() {
    const Bytes random = crypto::randomBytes(16);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        std::uint8_t byte = random[i];
        // Bytes 6 and 8 carry the version and variant bits: 0xAB becomes 0x4B in byte 6, and 0xFF
        // becomes 0xBF in byte 8.
        if (i == 6) byte = static_cast<std::uint8_t>((byte & 0x0F) | 0x40);
        if (i == 8) byte = static_cast<std::uint8_t>((byte & 0x3F) | 0x80);
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

// mkdir with exactly 0700, whatever the umask.
bool makePrivateFolder(const fs::path& path) {
    // Also false when the folder exists, whose mode is then left alone. errno is still mkdir's,
    // which makeParents() reads.
    if (::mkdir(path.c_str(), 0700) != 0) return false;
    ::chmod(path.c_str(), 0700);
    return true;
}

// Collects missing folders from the deepest up and creates them from the top: with only /a
// present, /a/b/c needs b first, then c. EEXIST is accepted because another process may create one
// in between.
void makeParents(const fs::path& folder) {
    std::vector<fs::path> toMake;
    for (fs::path p = folder; !itemExists(p) && p != p.root_path(); p = p.parent_path()) toMake.push_back(p);
    for (auto it = toMake.rbegin(); it != toMake.rend(); ++it)
        if (!makePrivateFolder(*it) && errno != EEXIST) throwFileError(it->string(), errno);
}

// O_NOFOLLOW makes the open fail if a link has taken the file's place since it was checked.
std::string readSmallFile(const fs::path& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throwFileError(path.string(), errno);
    std::string data;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            throwFileError(path.string(), error);
        }
        if (got == 0) break;
        data.append(buffer, static_cast<std::size_t>(got));
        // Checked while reading as well, since the file may grow after its size was taken. At most
        // one buffer is held beyond the limit.
        if (data.size() > limit) {
            ::close(fd);
            throw TrustVaultError(Code::invalid, "state file too large");
        }
    }
    ::close(fd);
    return data;
}

}  // namespace

// The disk steps are callables, so a vault can be built with others; write() relies on their order
// and on how each reports failure.
TrustVaultPersistenceIO TrustVaultPersistenceIO::defaults() {
    TrustVaultPersistenceIO io;
    // Reports failure by returning false and may leave a partial file behind, which write()
    // removes.
    io.create = [](const fs::path& path, const Bytes& bytes, mode_t mode) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        // The mode given to open() is cut by the umask and ignored for an existing file, so it is
        // set again here.
        bool ok = ::fchmod(fd, mode) == 0;
        std::size_t done = 0;
        while (ok && done < bytes.size()) {
            const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (wrote < 0 && errno == EINTR) continue;
            // A short write continues from `done`; a write of zero bytes counts as failure, so the
            // loop cannot spin.
            if (wrote <= 0)
                ok = false;
            else
                done += static_cast<std::size_t>(wrote);
        }
        // Some file systems report a failed write only at close().
        if (::close(fd) != 0) ok = false;
        return ok;
    };
    // Serves files and folders alike, as a folder can be opened read-only and flushed too.
    io.synchronize = [](const fs::path& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) throw TrustVaultError(Code::unavailable, "cannot open " + path.string());
        const bool synced = ::fsync(fd) == 0;
        ::close(fd);
        if (!synced) throw TrustVaultError(Code::unavailable, "cannot flush " + path.string());
    };
    // rename() swaps the name in one step, so a reader finds either the old file or the new one.
    // Both paths must be on one file system.
    io.replace = [](const fs::path& from, const fs::path& to) {
        if (::rename(from.c_str(), to.c_str()) != 0)
            throw TrustVaultError(Code::unavailable, "cannot rename onto " + to.string());
    };
    return io;
}

// Checks the shape only; the constructor compares the version.
TrustVaultEnvelope TrustVault::decodeEnvelope(std::string_view text) {
    using namespace jsonfield;
    const auto json = readJSON(text);
    object(json);
    TrustVaultEnvelope envelope;
    envelope.version = required<std::int64_t>(json, "version");
    envelope.protection = required<std::string>(json, "protection");
    envelope.blob = required<Bytes>(json, "blob");
    envelope.capsule = required<Bytes>(json, "capsule");
    envelope.ciphertext = required<Bytes>(json, "ciphertext");
    return envelope;
}

std::string TrustVault::encodeEnvelope(const TrustVaultEnvelope& envelope) {
    using namespace jsonfield;
    Value json = Value::object();
    put(json, "version", envelope.version);
    put(json, "protection", envelope.protection);
    put(json, "blob", envelope.blob);
    put(json, "capsule", envelope.capsule);
    put(json, "ciphertext", envelope.ciphertext);
    return writeJSON(json, JSONWriteOptions{.escapeSlash = false, .indent = -1});
}

TrustVault::TrustVault(const fs::path& root) : TrustVault(root, makeDefaultProtector, loadDefaultProtector) {}

TrustVault::TrustVault(const fs::path& root, MakeProtector makeProtector, LoadProtector loadProtector,
                       std::optional<RemoteIdentity> identity, TrustVaultPersistenceIO persistence)
    : loadProtector_(std::move(loadProtector)), persistence_(std::move(persistence)) {
    root_ = resolveRoot(root);
    struct stat info {};
    const bool folderExists = ::lstat(root_.c_str(), &info) == 0;
    if (folderExists && S_ISLNK(info.st_mode)) throw TrustVaultError(Code::isolation, "the folder is a link");

    if (folderExists) {
        checkIsolated(root_, Kind::folder);
        struct stat fileInfo {};
        if (::lstat(stateFile().c_str(), &fileInfo) != 0) {
            // A folder without its file is an error, not a fresh start: new keys would silently
            // replace the identity that paired devices know.
            if (errno == ENOENT) throw TrustVaultError(Code::missingEstablishedState);
            throwFileError(stateFile().string(), errno);
        }
        checkIsolated(stateFile(), Kind::file);
        if (fileInfo.st_size < 0 || static_cast<std::uint64_t>(fileInfo.st_size) > maxFileSize)
            throw TrustVaultError(Code::invalid, "state file too large");
        const std::string text = readSmallFile(stateFile(), maxFileSize);
        const TrustVaultEnvelope envelope = decodeEnvelope(text);
        if (envelope.version != 1) throw TrustVaultError(Code::invalid, "envelope version");
        protector_ = loadProtector_(envelope.protection, envelope.blob);
        Bytes plaintext;
        // Only a failed decryption becomes unreadable. The protector is loaded outside this block,
        // so a locked keyring keeps its own error and is not taken for damage.
        try {
            plaintext = protector_->open(envelope.ciphertext, envelope.capsule);
        } catch (const CryptoError& error) {
            throw TrustVaultError(Code::unreadable, error.detail());
        }
        state_ = decodeTrustState(asStringView(plaintext));
        state_.validate();
        // Runs last, so a vault that fails to open deletes nothing.
        removeLeftovers();
    } else {
        const TrustProtectorPtr fresh = makeProtector();
        const RemoteIdentity made = identity ? *identity : RemoteIdentity();
        state_ = TrustState{
            made.signingPrivateKey().copy(), made.agreementPrivateKey().copy(), {}, {}, std::nullopt};
        // Sealing and the trial opening come before any folder is made. A failure there leaves no
        // empty folder, which the next start would report as missing state.
        const std::string sealed = seal(state_, *fresh);
        // Keeps the protector rebuilt from the envelope, not the fresh one, so the key in use is
        // one that was shown to load again.
        protector_ = verifySealed(sealed, state_);
        makeParents(root_.parent_path());
        if (!makePrivateFolder(root_)) throw TrustVaultError(Code::isolation, "cannot create the folder");
        // The parent is flushed so that the new folder's entry lasts. On failure rmdir() removes
        // only an empty folder: if the state file is already in place, the folder stays and can be
        // opened next time.
        try {
            write(sealed, true);
            persistence_.synchronize(root_.parent_path());
        } catch (...) {
            ::rmdir(root_.c_str());
            throw;
        }
    }
    // "Excluded from backup" has no counterpart on Linux.
}

// Cleaning is optional, so errors are passed over in silence. Lookups and deletions go through the
// open folder, not its path, and so stay in the same folder even if it is renamed.
void TrustVault::removeLeftovers() const {
    // Temporary files of writes that were cut short (a killed process):
    // only this vault's own names, only regular files, never followed.
    const int folder = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return;
    // On success the listing owns the descriptor and closedir() closes both, so it has to follow
    // the last unlinkat().
    DIR* listing = ::fdopendir(folder);
    if (!listing) {
        ::close(folder);
        return;
    }
    constexpr std::string_view prefix = ".state.json.";
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        // Matches the names write() makes: 12 characters of prefix and 36 of UUID, 48 in all.
        // Testing the length first keeps substr() in range.
        if (name.size() == prefix.size() + 36 && name.substr(0, prefix.size()) == prefix &&
            isUUIDText(name.substr(prefix.size())))
            leftovers.emplace_back(name);
    }
    // Deletes after the listing is complete, because removing entries during readdir() may affect
    // what it returns.
    for (const auto& name : leftovers) {
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            ::unlinkat(folder, name.c_str(), 0);
    }
    ::closedir(listing);
}

// Applies the rules and the size limit before anything reaches the disk; a larger file would be
// refused at the next start.
std::string TrustVault::seal(const TrustState& state, const TrustProtector& protector) const {
    state.validate();
    const std::string plaintext = encodeTrustState(state);
    auto [capsule, ciphertext] = protector.seal(toBytes(plaintext));
    const std::string envelope = encodeEnvelope(TrustVaultEnvelope{
        1, protector.protection(), protector.blob(), std::move(capsule), std::move(ciphertext)});
    if (envelope.size() > maxFileSize) throw TrustVaultError(Code::invalid, "state too large");
    return envelope;
}

// Rehearses the next start from the envelope text alone, including loading the key by kind and
// blob. The final comparison catches a value that JSON did not carry over exactly.
TrustProtectorPtr TrustVault::verifySealed(const std::string& text, const TrustState& expected) const {
    const TrustVaultEnvelope envelope = decodeEnvelope(text);
    TrustProtectorPtr rebuilt = loadProtector_(envelope.protection, envelope.blob);
    if (rebuilt->protection() != envelope.protection) throw TrustVaultError(Code::invalid, "protection kind");
    const Bytes plaintext = rebuilt->open(envelope.ciphertext, envelope.capsule);
    const TrustState decoded = decodeTrustState(asStringView(plaintext));
    decoded.validate();
    if (!(decoded == expected)) throw TrustVaultError(Code::invalid, "sealed state differs");
    return rebuilt;
}

// Writes beside the state file and renames over it, so a failure before the rename leaves the old
// state intact. Isolation is checked again on each write, as the folder may have changed since the
// vault was opened.
void TrustVault::write(const std::string& envelope, bool durable) const {
    checkIsolated(root_, Kind::folder);
    if (itemExists(stateFile())) checkIsolated(stateFile(), Kind::file);
    const fs::path temporary = root_ / (".state.json." + newUuid());
    if (!persistence_.create(temporary, toBytes(envelope), 0600)) {
        ::unlink(temporary.c_str());
        throw TrustVaultError(Code::unavailable, "cannot create the temporary file");
    }
    std::exception_ptr failure;
    try {
        // The order matters after a power loss: the data is flushed before the name points to it,
        // and the folder afterwards so that the rename itself lasts.
        if (durable) persistence_.synchronize(temporary);
        persistence_.replace(temporary, stateFile());
        if (durable) persistence_.synchronize(root_);
    } catch (...) {
        // Held back so that the temporary file is removed on both paths before the error goes on.
        failure = std::current_exception();
    }
    ::unlink(temporary.c_str());  // gone already after a rename; errors ignored
    if (failure) std::rethrow_exception(failure);
}

RemoteIdentity TrustVault::identity() const {
    if (failed_) throw TrustVaultError(Code::unavailable, "the vault has failed");
    return RemoteIdentity(state_.signing, state_.agreement);
}

// A failed vault lists no peers instead of throwing, so a caller finds no device to accept.
std::vector<TrustedPeer> TrustVault::peers() const {
    return failed_ ? std::vector<TrustedPeer>{} : state_.peers;
}

std::vector<TrustedHost> TrustVault::hosts() const {
    return failed_ ? std::vector<TrustedHost>{} : state_.hosts;
}

// validate() keeps agreement keys unique, so at most one peer can match.
std::optional<TrustedPeer> TrustVault::peer(const Bytes& agreementKey) const {
    if (failed_) return std::nullopt;
    for (const auto& peer : state_.peers)
        if (peer.identity.agreementKey == agreementKey) return peer;
    return std::nullopt;
}

TrustState TrustVault::currentState() const {
    if (failed_) throw TrustVaultError(Code::unavailable, "the vault has failed");
    return state_;
}

// `change` gets a copy and runs before the try block: if it throws, as for an eleventh peer, the
// state is untouched and the vault stays usable.
void TrustVault::update(bool verified, const std::function<void(TrustState&)>& change) {
    if (failed_) throw TrustVaultError(Code::unavailable, "the vault has failed");
    TrustState copy = state_;
    change(copy);
    if (copy.signing != state_.signing || copy.agreement != state_.agreement)
        throw TrustVaultError(Code::invalid, "this device's keys never change");
    std::string sealed;
    try {
        sealed = seal(copy, *protector_);
        if (verified) verifySealed(sealed, copy);
        write(sealed, verified);
    } catch (...) {
        // The error may have come after the rename, when the file is already new and the memory
        // still old. The vault therefore stops answering from state_; an unverified update leaves
        // it in use.
        if (verified) failed_ = true;
        throw;
    }
    state_ = std::move(copy);
}

// Drops entries with the same id or the same agreement key, possibly one of each, as validate()
// allows neither twice. This precedes the count, so a known device can pair again at the limit: 10
// become 9, then 10.
void TrustVault::savePeer(const TrustedPeer& peer) {
    update(true, [&](TrustState& state) {
        std::erase_if(state.peers, [&](const TrustedPeer& p) {
            return p.id == peer.id || p.identity.agreementKey == peer.identity.agreementKey;
        });
        if (state.peers.size() >= TrustState::maxPeers)
            throw TrustVaultError(Code::invalid, "too many peers");
        state.peers.push_back(peer);
    });
}

void TrustVault::setCollectionEditing(bool allowed, const std::string& peerID) {
    update(true, [&](TrustState& state) {
        for (auto& peer : state.peers)
            if (peer.id == peerID) {
                peer = peer.withCollectionEditing(allowed);
                // Leaves only the lambda; update() then seals and writes, even if the right was
                // already as asked.
                return;
            }
        throw TrustVaultError(Code::invalid, "unknown peer");
    });
}

// An unknown id is no error; the unchanged state is sealed and written again.
void TrustVault::removePeer(const std::string& id) {
    update(true, [&](TrustState& state) {
        std::erase_if(state.peers, [&](const TrustedPeer& p) { return p.id == id; });
    });
}

// A host is replaced when its id matches or when both its keys do; one shared key is not enough.
// As with peers, replacing comes before the count, and the new entry goes to the end.
void TrustVault::saveHost(const TrustedHost& host) {
    update(true, [&](TrustState& state) {
        std::erase_if(state.hosts, [&](const TrustedHost& h) {
            return h.id == host.id || (h.identity.signingKey == host.identity.signingKey &&
                                       h.identity.agreementKey == host.identity.agreementKey);
        });
        if (state.hosts.size() >= TrustState::maxHosts)
            throw TrustVaultError(Code::invalid, "too many hosts");
        state.hosts.push_back(host);
    });
}

// Like removePeer(), accepts an unknown id and still rewrites the file.
void TrustVault::removeHost(const std::string& id) {
    update(true, [&](TrustState& state) {
        std::erase_if(state.hosts, [&](const TrustedHost& h) { return h.id == id; });
    });
}

}  // namespace pax
