/*
 * Opens regular files for reading without following links, and turns failures into
 * FileSystemError. openBeneath checks each piece of the relative path, then lets openat2 resolve
 * it in one call, or walks it folder by folder where the kernel lacks that call. Every successful
 * open ends in regularOnly, which rejects other kinds of file and restores blocking mode.
 */
#include "Sources/OpenBeneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace pax {

namespace {

[[noreturn]] void fail(const std::string& path, int error) {
    const char* message = error == ELOOP    ? "The original is a link, which isn't followed."
                          : error == EINVAL ? "The original isn't a file inside its archive."
                                            : "Couldn't open the original.";
    throw FileSystemError(message, path, error, std::strerror(error));
}

// Set once openat2 has answered ENOSYS, so later calls go straight to the walk. Relaxed order is
// enough: a thread that still reads false merely makes one more failing call.
std::atomic<bool> openat2Missing{false};

bool isSafeComponent(std::string_view piece) {
    return !piece.empty() && piece != "." && piece != ".." && piece.find('\0') == std::string_view::npos;
}

// Checks an opened file is regular and puts it back into blocking mode.
UniqueFd regularOnly(UniqueFd file, const std::string& path) {
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) fail(path, errno);
    if (!S_ISREG(status.st_mode)) fail(path, EINVAL);
    const int flags = ::fcntl(file.get(), F_GETFL);
    // The files are opened with O_NONBLOCK so that opening a named pipe returns at once instead of
    // waiting for a writer. The flag is cleared only after the type check.
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) fail(path, errno);
    return file;
}

}  // namespace

UniqueFd openBeneath(const std::string& root, std::string_view relativePath) {
    // An empty root means the current folder. The descriptor is needed only until the inner call
    // returns.
    UniqueFd folder(::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) fail(root, errno);
    return openBeneath(folder.get(), relativePath);
}

UniqueFd openBeneath(int rootFolder, std::string_view relativePath) {
    const std::string path(relativePath);
    std::vector<std::string> pieces;
    // "a/b.jpg" becomes "a" and "b.jpg". A leading, doubled or trailing slash gives an empty
    // piece, as does an empty path, and each is refused with EINVAL.
    for (std::size_t start = 0;;) {
        const auto slash = relativePath.find('/', start);
        pieces.emplace_back(
            relativePath.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (!isSafeComponent(pieces.back())) fail(path, EINVAL);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if (!openat2Missing.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, rootFolder, path.c_str(), &how, sizeof how);
        if (fd >= 0) return regularOnly(UniqueFd(static_cast<int>(fd)), path);
        // Only a missing system call leads to the walk; any other error is final, so a path
        // openat2 refused is not tried a second way.
        if (errno != ENOSYS) fail(path, errno);
        openat2Missing = true;
    }
    // Older kernels: one component at a time.
    UniqueFd current;
    int at = rootFolder;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const bool last = i + 1 == pieces.size();
        // O_NOFOLLOW covers just the last component of a call, so opening one piece at a time
        // applies it to the whole path. Every piece but the last must be a folder.
        UniqueFd next(::openat(at, pieces[i].c_str(), flags | (last ? 0 : O_DIRECTORY)));
        if (next.get() < 0) {
            // A link to a folder answers ENOTDIR under O_DIRECTORY.
            const int error = errno;
            // The saved error survives this lookup, which serves only to report a link as ELOOP.
            struct stat status {};
            if (::fstatat(at, pieces[i].c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(status.st_mode))
                fail(path, ELOOP);
            fail(path, error);
        }
        // current owns the descriptor that at refers to, so it is replaced only after the next
        // piece has been opened through it.
        current = std::move(next);
        at = current.get();
    }
    return regularOnly(std::move(current), path);
}

UniqueFd openRegularFile(const std::string& path) {
    // O_NOFOLLOW concerns the file itself; folders earlier in the path may still be links.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) fail(path, errno);
    return regularOnly(std::move(file), path);
}

}  // namespace pax
