#include "Sources/WalkFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>

#include <atomic>

namespace pax {

namespace {

double secondsOf(const struct timespec& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

void fill(const struct stat& values, WalkStat& out) {
    out.device = values.st_dev;
    out.inode = values.st_ino;
    out.isDirectory = S_ISDIR(values.st_mode);
    out.isRegularFile = S_ISREG(values.st_mode);
    out.size = values.st_size;
    out.modificationTime = secondsOf(values.st_mtim);
}

std::atomic<bool> openat2Missing{false};

// Opens `relative` below the folder `rootDescriptor` without following links
// and without leaving it. Returns a descriptor or -1 with errno set.
int openBeneath(int rootDescriptor, const std::string& relative, int flags) {
    if (relative.empty()) return ::openat(rootDescriptor, ".", flags | O_CLOEXEC);
    if (!openat2Missing.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const long result = ::syscall(SYS_openat2, rootDescriptor, relative.c_str(), &how, sizeof how);
        if (result >= 0 || errno != ENOSYS) return static_cast<int>(result);
        openat2Missing = true;
    }
    // Older kernels: one component at a time, refusing links and "..".
    int current = ::dup(rootDescriptor);
    if (current < 0) return -1;
    std::size_t start = 0;
    while (start <= relative.size()) {
        const std::size_t slash = relative.find('/', start);
        const std::string component =
            relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        const bool last = slash == std::string::npos;
        if (component.empty() || component == "." || component == "..") {
            ::close(current);
            errno = EXDEV;
            return -1;
        }
        const int nextFlags =
            last ? (flags | O_NOFOLLOW | O_CLOEXEC) : (O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int next = ::openat(current, component.c_str(), nextFlags);
        const int error = errno;
        ::close(current);
        if (next < 0) {
            errno = error;
            return -1;
        }
        current = next;
        if (last) break;
        start = slash + 1;
    }
    return current;
}

int openFolder(const std::string& root, const std::string& relative, int flags) {
    const int rootDescriptor = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootDescriptor < 0) return -1;
    const int descriptor = openBeneath(rootDescriptor, relative, flags);
    const int error = errno;
    ::close(rootDescriptor);
    errno = error;
    return descriptor;
}

}  // namespace

WalkFileSystem::~WalkFileSystem() = default;

int WalkFileSystem::listDirectory(const std::string& root, const std::string& relative,
                                  std::vector<WalkEntry>& entries) {
    entries.clear();
    const int folder = openFolder(root, relative, O_RDONLY | O_DIRECTORY);
    if (folder < 0) return errno;
    DIR* directory = ::fdopendir(folder);
    if (!directory) {
        const int error = errno;
        ::close(folder);
        return error;
    }
    int result = 0;
    for (;;) {
        errno = 0;
        const dirent* item = ::readdir(directory);
        if (!item) {
            result = errno;
            break;
        }
        if (item->d_name[0] == '.') continue;
        WalkEntry entry;
        entry.name = item->d_name;
        struct stat values;
        if (::fstatat(folder, item->d_name, &values, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            entry.valuesReadable = false;
        } else if (S_ISREG(values.st_mode)) {
            entry.kind = WalkEntry::Kind::regularFile;
            entry.size = values.st_size;
        } else if (S_ISDIR(values.st_mode)) {
            entry.kind = WalkEntry::Kind::directory;
            entry.modificationTime = secondsOf(values.st_mtim);
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(directory);
    return result;
}

int WalkFileSystem::folderStat(const std::string& root, const std::string& relative, WalkStat& out) {
    const int folder = openFolder(root, relative, O_PATH | O_DIRECTORY);
    if (folder < 0) return errno;
    struct stat values;
    const int result = ::fstat(folder, &values) == 0 ? 0 : errno;
    ::close(folder);
    if (result == 0) fill(values, out);
    return result;
}

int WalkFileSystem::stat(const std::string& path, WalkStat& out) {
    struct stat values;
    if (::stat(path.c_str(), &values) != 0) return errno;
    fill(values, out);
    return 0;
}

std::shared_ptr<WalkFileSystem> WalkFileSystem::posix() {
    static const auto shared = std::make_shared<WalkFileSystem>();
    return shared;
}

}  // namespace pax
