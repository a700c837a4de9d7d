#include "Playback/CacheFiles.h"

#include "Platform/Error.h"
#include "Platform/Uuid.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pax {

namespace {

[[noreturn]] void throwFileError(const std::string& message, const std::filesystem::path& path, int error) {
    throw FileSystemError(message, path.string(), error, std::strerror(error));
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Copies the rest of `input` to `output`, in the kernel where the file
// system allows it.
bool copyContents(int input, int output) {
    bool kernelCopy = true;
    for (;;) {
        if (kernelCopy) {
            const ssize_t moved = ::copy_file_range(input, nullptr, output, nullptr, 1 << 30, 0);
            if (moved > 0) continue;
            if (moved == 0) return true;
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
            kernelCopy = false;
        }
        char buffer[65536];
        const ssize_t got = ::read(input, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        if (!writeAll(output, buffer, static_cast<std::size_t>(got))) return false;
    }
}

std::string partialName() {
    return ".paxellon-" + makeUuidString() + ".partial";
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    reset();
}

void UniqueFd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

UniqueFd openFolder(const std::filesystem::path& folder) {
    return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

UniqueFd openFolderAt(int folder, const std::string& name) {
    return UniqueFd(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

void makeFolderAt(int folder, const std::string& name, const std::filesystem::path& path) {
    if (::mkdirat(folder, name.c_str(), 0700) == 0 || errno == EEXIST) return;
    throwFileError("Couldn't create a folder for the video.", path, errno);
}

std::vector<std::string> listNames(int folder) {
    std::vector<std::string> names;
    const int copy = ::dup(folder);
    if (copy < 0) return names;
    DIR* listing = ::fdopendir(copy);
    if (listing == nullptr) {
        ::close(copy);
        return names;
    }
    ::rewinddir(listing);
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.') continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    return names;
}

std::optional<std::string> readSmallFileAt(int folder, const std::string& name, std::int64_t limit) {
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
        if (got <= 0) return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    return text;
}

bool isRegularFileAt(int folder, const std::string& name) {
    struct stat status {};
    return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
}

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
    UniqueFd file(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) throwFileError("Couldn't create the file for the video.", path, errno);
    if (::ftruncate(file.get(), static_cast<off_t>(length)) != 0)
        throwFileError("Couldn't make room for the video.", path, errno);
    if (::close(file.release()) != 0) throwFileError("Couldn't create the file for the video.", path, errno);
}

bool flushFileData(const std::filesystem::path& file) {
    const UniqueFd handle(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    return handle && ::fdatasync(handle.get()) == 0;
}

bool replaceFileContentsAt(int folder, const std::string& name, std::string_view bytes) {
    const std::string partial = partialName();
    UniqueFd file(
        ::openat(folder, partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return false;
    const bool written = writeAll(file.get(), bytes.data(), bytes.size()) && ::fsync(file.get()) == 0 &&
                         ::close(file.release()) == 0;
    if (!written || ::renameat(folder, partial.c_str(), folder, name.c_str()) != 0) {
        (void)::unlinkat(folder, partial.c_str(), 0);
        return false;
    }
    (void)::fsync(folder);
    return true;
}

std::optional<std::string> publishCopyAt(int folder, const std::string& source, const std::string& name) {
    const UniqueFd input(::openat(folder, source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!input) return std::nullopt;
    const std::string partial = partialName();
    UniqueFd output(
        ::openat(folder, partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!output) return std::nullopt;
    bool copied = copyContents(input.get(), output.get());
    copied = copied && ::fsync(output.get()) == 0 && ::close(output.release()) == 0;
    if (!copied || ::renameat2(folder, partial.c_str(), folder, name.c_str(), RENAME_NOREPLACE) != 0) {
        (void)::unlinkat(folder, partial.c_str(), 0);
        return std::nullopt;
    }
    (void)::fsync(folder);
    return name;
}

}  // namespace pax
