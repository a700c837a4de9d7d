#include "Store/ExportFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <string>

namespace pax::exportfiles {

namespace {

struct NameParts {
    std::string base;
    std::string extension;  // without the dot; may be empty
};

NameParts split(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {name, {}};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string numbered(const NameParts& parts, std::int64_t n) {
    std::string name = parts.base + "-" + std::to_string(n);
    if (!parts.extension.empty()) name += "." + parts.extension;
    return name;
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now and tells whether the close succeeded.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

struct Created {
    int fd = -1;
    std::string name;
};

// Creates the first free name exclusively inside the open folder.
std::optional<Created> createExclusive(int folder, std::string_view requested) {
    const std::string name = safeComponent(requested);
    const NameParts parts = split(name);
    for (std::int64_t n = 1;; ++n) {
        const std::string candidate = n == 1 ? name : numbered(parts, n);
        const int fd =
            ::openat(folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) return Created{fd, candidate};
        if (errno != EEXIST) return std::nullopt;
    }
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= std::size_t(written);
    }
    return true;
}

bool copyContents(int from, int to) {
    // The kernel copies without a round trip through user memory when it can.
    bool fallback = false;
    for (;;) {
        const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (copied == 0) return true;
        if (copied > 0) continue;
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
            fallback = true;
            break;
        }
        return false;
    }
    if (!fallback) return true;
    static constexpr std::size_t bufferSize = 1 << 20;
    std::string buffer(bufferSize, '\0');
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), bufferSize);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (!writeAll(to, reinterpret_cast<const std::uint8_t*>(buffer.data()), std::size_t(got)))
            return false;
    }
}

template <class Fill>
std::optional<std::string> createAndFill(const std::string& folderPath, std::string_view name, Fill fill) {
    Descriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return std::nullopt;
    const auto created = createExclusive(folder.get(), name);
    if (!created) return std::nullopt;
    Descriptor file(created->fd);
    const bool filled = fill(file.get());
    const bool closed = file.close();
    if (!filled || !closed) {
        ::unlinkat(folder.get(), created->name.c_str(), 0);
        return std::nullopt;
    }
    return folderPath + "/" + created->name;
}

}  // namespace

std::string safeComponent(std::string_view name) {
    std::string result;
    result.reserve(name.size());
    for (const char c : name) {
        if (c == '\0') continue;
        result.push_back(c == '/' ? '-' : c);
    }
    if (result.empty() || result == "." || result == "..") result.insert(result.begin(), '_');
    return result;
}

std::string uniqueDestination(std::string_view requested, const std::string& folder) {
    const std::string name = safeComponent(requested);
    const NameParts parts = split(name);
    for (std::int64_t n = 1;; ++n) {
        const std::string candidate = folder + "/" + (n == 1 ? name : numbered(parts, n));
        struct stat status {};
        if (::lstat(candidate.c_str(), &status) != 0 && errno == ENOENT) return candidate;
    }
}

std::optional<std::string> makeChildFolder(const std::string& parent, std::string_view requested) {
    const std::string name = safeComponent(requested);
    Descriptor folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return std::nullopt;
    if (::mkdirat(folder.get(), name.c_str(), 0755) != 0 && errno != EEXIST) return std::nullopt;
    struct stat status {};
    if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode))
        return std::nullopt;
    return parent + "/" + name;
}

std::optional<std::string> copyInto(const std::string& source, std::string_view name,
                                    const std::string& folder) {
    Descriptor from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (from.get() < 0) return std::nullopt;
    struct stat status {};
    if (::fstat(from.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return createAndFill(folder, name, [&](int to) { return copyContents(from.get(), to); });
}

std::optional<std::string> writeInto(std::span<const std::uint8_t> bytes, std::string_view name,
                                     const std::string& folder) {
    return createAndFill(folder, name, [&](int to) { return writeAll(to, bytes.data(), bytes.size()); });
}

}  // namespace pax::exportfiles
