/*
 * Wraps the folder and file calls that work on names relative to an open folder descriptor.
 * Callers open a folder first, then pass its descriptor to list, read, create or delete entries
 * inside it. Calls taking such a name do not follow a link at that name. Creation failures throw
 * with the path given for the message, while lookups report failure through their result and
 * deletion stays silent.
 */
#include "Playback/CacheFiles.h"

#include "Platform/Error.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pax {

namespace {

[[noreturn]] void throwFileError(const std::string& message, const std::filesystem::path& path, int error) {
    throw FileSystemError(message, path.string(), error, std::strerror(error));
}

}  // namespace

UniqueFd openFolder(const std::filesystem::path& folder) {
    return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

UniqueFd openFolderAt(int folder, const std::string& name) {
    return UniqueFd(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

void makeFolderAt(int folder, const std::string& name, const std::filesystem::path& path) {
    // An existing entry of any kind passes here; if it is not a folder, openFolderAt() fails on it
    // later.
    if (::mkdirat(folder, name.c_str(), 0700) == 0 || errno == EEXIST) return;
    throwFileError("Couldn't create a folder for the video.", path, errno);
}

std::vector<std::string> listNames(int folder, bool hidden) {
    std::vector<std::string> names;
    // closedir() closes the descriptor it was given, so the listing gets a duplicate and the
    // caller's stays open. Both share one read position, which is why the listing is rewound
    // before reading.
    const int copy = ::dup(folder);
    if (copy < 0) return names;
    DIR* listing = ::fdopendir(copy);
    if (listing == nullptr) {
        ::close(copy);
        return names;
    }
    ::rewinddir(listing);
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (entry->d_name[0] == '.' && !hidden) continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    return names;
}

std::optional<std::string> readSmallFileAt(int folder, const std::string& name, std::int64_t limit) {
    // O_NONBLOCK keeps the open from waiting on a FIFO, which the regular-file check then turns
    // away.
    const UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) return std::nullopt;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > limit)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t got = ::read(file.get(), text.data() + done, text.size() - done);
        if (got < 0 && errno == EINTR) continue;
        // An end of file here means the file shrank after fstat(); nothing is returned rather than
        // text padded with zeros.
        if (got <= 0) return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    return text;
}

bool isRegularFileAt(int folder, const std::string& name) {
    struct stat status {};
    return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
}

// Works depth first, since a folder can be removed only when it is empty.
void removeItemAt(int folder, const std::string& name) noexcept {
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISDIR(status.st_mode)) {
        (void)::unlinkat(folder, name.c_str(), 0);
        return;
    }
    {
        const UniqueFd inner = openFolderAt(folder, name);
        if (!inner) return;
        const int copy = ::dup(inner.get());
        DIR* listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (listing == nullptr) {
            if (copy >= 0) ::close(copy);
            return;
        }
        // Names are gathered before anything is deleted, so the listing is not changed while being
        // read and is closed before descending.
        std::vector<std::string> children;
        while (const dirent* entry = ::readdir(listing)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            children.emplace_back(entry->d_name);
        }
        ::closedir(listing);
        for (const std::string& child : children) removeItemAt(inner.get(), child);
    }
    (void)::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
}

void createSizedFileAt(int folder, const std::string& name, std::int64_t length,
                       const std::filesystem::path& path) {
    (void)::unlinkat(folder, name.c_str(), 0);
    // O_EXCL makes the open fail if something still has or has regained this name, so an existing
    // file is never reused.
    UniqueFd file(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) throwFileError("Couldn't create the file for the video.", path, errno);
    if (::ftruncate(file.get(), static_cast<off_t>(length)) != 0)
        throwFileError("Couldn't make room for the video.", path, errno);
    // release() gives up ownership first, so the descriptor is closed once and a failing close is
    // still reported.
    if (::close(file.release()) != 0) throwFileError("Couldn't create the file for the video.", path, errno);
}

bool flushFileData(const std::filesystem::path& file) {
    // fdatasync() works on a read-only descriptor, so no write access is needed.
    const UniqueFd handle(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    return handle && ::fdatasync(handle.get()) == 0;
}

}  // namespace pax
