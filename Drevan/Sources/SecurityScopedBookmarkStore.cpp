#include "Sources/SecurityScopedBookmarkStore.h"

#include "Sources/MountTable.h"

#include "Platform/Logging.h"
#include "Sources/Bookmark.h"
#include "Sources/ScopedAccess.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>

namespace pax {

namespace {

using BookmarkError = SecurityScopedBookmarkStore::BookmarkError;

FileSystemError failure(const std::string& path, int code) {
    std::string sentence;
    switch (code) {
        case ENODEV:
            sentence = "The drive that holds it isn't connected.";
            break;
        case EINVAL:
            sentence = "The saved location data is damaged.";
            break;
        case EPERM:
            sentence = "The location was not saved for later access.";
            break;
        case ENOENT:
            sentence = "The folder or file was moved or deleted.";
            break;
        default:
            sentence = std::strerror(code);
            break;
    }
    return FileSystemError(sentence, path, code, std::strerror(code));
}

bool sameItem(const struct stat& values, std::uint64_t device, std::uint64_t inode) {
    return values.st_dev == device && values.st_ino == inode;
}

// Inode numbers are reused: where a creation time was saved, it must match too.
bool sameBirth(const Bookmark& bookmark, const std::string& path) {
    if (!bookmark.birthTime) return true;
    const auto birth = birthTimeOf(path);
    return !birth || *birth == *bookmark.birthTime;
}

std::string relativeTo(const std::string& path, const std::string& base) {
    if (base == "/") return path.size() > 1 ? path.substr(1) : std::string();
    if (path == base) return {};
    if (path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/')
        return path.substr(base.size() + 1);
    return path;
}

std::string joinPath(const std::string& base, const std::string& relative) {
    if (relative.empty()) return base;
    return base == "/" ? "/" + relative : base + "/" + relative;
}

// Looks for a folder or file with this device and inode near where it was:
// below the nearest surviving ancestor of the old path, then below each
// ancestor in turn up to the mount point. Never follows links or leaves the
// volume; bounded so a huge volume costs little.
std::optional<std::string> searchMoved(const std::string& oldPath, const std::string& mountPoint,
                                       std::uint64_t device, std::uint64_t inode) {
    constexpr int kMaximumFolders = 20000;
    constexpr int kMaximumDepth = 4;
    int visited = 0;
    std::string ancestor = std::filesystem::path(oldPath).parent_path().string();
    std::string searched;
    while (!ancestor.empty() && visited < kMaximumFolders) {
        struct stat values;
        if (::lstat(ancestor.c_str(), &values) == 0 && S_ISDIR(values.st_mode) && values.st_dev == device) {
            std::deque<std::pair<std::string, int>> queue{{ancestor, 0}};
            while (!queue.empty() && visited < kMaximumFolders) {
                auto [folder, depth] = queue.front();
                queue.pop_front();
                if (folder == searched) continue;
                ++visited;
                DIR* directory = ::opendir(folder.c_str());
                if (!directory) continue;
                while (const dirent* item = ::readdir(directory)) {
                    const std::string name = item->d_name;
                    if (name == "." || name == "..") continue;
                    const std::string child = joinPath(folder, name);
                    struct stat childValues;
                    if (::lstat(child.c_str(), &childValues) != 0) continue;
                    if (sameItem(childValues, device, inode)) {
                        ::closedir(directory);
                        return child;
                    }
                    if (S_ISDIR(childValues.st_mode) && childValues.st_dev == device &&
                        depth + 1 < kMaximumDepth)
                        queue.emplace_back(child, depth + 1);
                }
                ::closedir(directory);
            }
            searched = ancestor;
        }
        if (ancestor == mountPoint || ancestor == "/") break;
        ancestor = std::filesystem::path(ancestor).parent_path().string();
    }
    return std::nullopt;
}

struct Located {
    std::string path;
    bool stale = false;
};

// Finds the bookmarked item. Throws FileSystemError.
Located locate(const Bookmark& bookmark) {
    // Where it was, when the same item still stands there on the same volume.
    struct stat values;
    if (::stat(bookmark.path.c_str(), &values) == 0 && sameItem(values, bookmark.device, bookmark.inode) &&
        sameBirth(bookmark, bookmark.path)) {
        const bool sameVolume =
            !bookmark.volumeUUID || volumeUUIDOfDevice(values.st_dev) == bookmark.volumeUUID;
        if (sameVolume) return {bookmark.path, false};
    }

    // The mounts of its volume now: by UUID when known, else by device number.
    std::vector<MountedVolume> candidates;
    std::optional<std::uint64_t> device;
    if (bookmark.volumeUUID) {
        device = deviceWithVolumeUUID(*bookmark.volumeUUID);
    } else {
        device = bookmark.device;
    }
    if (device)
        for (auto& volume : mountedVolumes())
            if (volume.device == *device) candidates.push_back(std::move(volume));
    if (candidates.empty()) throw failure(bookmark.path, ENODEV);

    const std::string inside = relativeTo(bookmark.path, bookmark.mountPoint);
    for (const auto& volume : candidates) {
        const std::string path = joinPath(volume.mountPoint, inside);
        if (::stat(path.c_str(), &values) == 0 && values.st_dev == volume.device) {
            // A drive mounted elsewhere keeps inode numbers; device numbers may change.
            if (values.st_ino == bookmark.inode && sameBirth(bookmark, path)) return {path, true};
            // Where numbers are handed out on lookup, the saved one says nothing:
            // the volume and the place on it identify the item.
            if (!keepsInodeNumbers(volume.fileSystemType) && sameBirth(bookmark, path)) return {path, true};
        }
    }
    for (const auto& volume : candidates) {
        // Searching by number there would find whatever file holds it now.
        if (!keepsInodeNumbers(volume.fileSystemType)) continue;
        const std::string oldPlace = joinPath(volume.mountPoint, inside);
        if (auto found = searchMoved(oldPlace, volume.mountPoint, volume.device, bookmark.inode);
            found && sameBirth(bookmark, *found))
            return {*found, true};
    }
    throw failure(bookmark.path, ENOENT);
}

Bookmark bookmarkFor(const std::string& url, bool scoped) {
    std::error_code ignored;
    std::string path = std::filesystem::absolute(url, ignored).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat values;
    if (path.empty() || ::stat(path.c_str(), &values) != 0) {
        const int code = path.empty() ? ENOENT : errno;
        throw BookmarkError(BookmarkError::Case::createFailed, failure(path, code));
    }
    Bookmark bookmark;
    bookmark.path = path;
    bookmark.device = values.st_dev;
    bookmark.inode = values.st_ino;
    bookmark.birthTime = birthTimeOf(path);
    bookmark.scoped = scoped;
    if (auto volume = volumeHolding(path)) {
        bookmark.mountPoint = volume->mountPoint;
        bookmark.volumeUUID = volume->uuid;
        bookmark.volumeName = volume->label;
    } else {
        // Not = "/": assigning a one-character literal draws GCC 12's false
        // -Wrestrict at -O3 (GCC PR 105329).
        bookmark.mountPoint.assign(1, '/');
    }
    return bookmark;
}

void logFailure(const FileSystemError& error) {
    qCCritical(lcBookmark, "Saved archive access failed: %s code %ld: %s", "POSIX",
               static_cast<long>(error.errorCode()), error.userMessage().c_str());
}

}  // namespace

BookmarkError::BookmarkError(Case which, const Error& underlying)
    : Error((which == Case::createFailed ? "Couldn't save access to that location: "
                                         : "Couldn't restore access to a saved location: ") +
                underlying.userMessage(),
            underlying.what()),
      which_(which),
      underlying_(std::make_shared<Error>(underlying)) {
    if (auto* fileSystem = dynamic_cast<const FileSystemError*>(&underlying))
        underlyingCode_ = fileSystem->errorCode();
}

Blob SecurityScopedBookmarkStore::makeBookmark(const std::string& url) {
    return bookmarkFor(url, true).encode();
}

Blob SecurityScopedBookmarkStore::makeUnscopedBookmarkForTesting(const std::string& url) {
    return bookmarkFor(url, false).encode();
}

SecurityScopedBookmarkStore::Resolution SecurityScopedBookmarkStore::resolve(const Blob& data,
                                                                             bool allowUnscopedFallback) {
    const auto bookmark = Bookmark::decode(data);
    std::optional<FileSystemError> firstError;
    if (!bookmark) {
        firstError = failure({}, EINVAL);
    } else if (!bookmark->scoped) {
        firstError = failure(bookmark->path, EPERM);
    } else {
        try {
            const Located located = locate(*bookmark);
            if (!located.stale) return {located.path, std::nullopt};
            ScopedAccess access(located.path);
            std::optional<Blob> refreshed;
            try {
                refreshed = makeBookmark(located.path);
            } catch (const Error&) {
                // The old data keeps working; the next resolution renews again.
            }
            access.stop();
            return {located.path, std::move(refreshed)};
        } catch (const FileSystemError& error) {
            firstError = error;
        }
    }

    if (allowUnscopedFallback && bookmark) {
        try {
            const Located located = locate(*bookmark);
            ScopedAccess access(located.path);
            if (::access(located.path.c_str(), R_OK) == 0) {
                try {
                    Blob refreshed = makeBookmark(located.path);
                    access.stop();
                    return {located.path, std::move(refreshed)};
                } catch (const Error&) {
                }
            }
            access.stop();
        } catch (const Error&) {
        }
    }

    logFailure(*firstError);
    throw BookmarkError(BookmarkError::Case::resolveFailed, *firstError);
}

SecurityScopedBookmarkStore::VolumeIdentity SecurityScopedBookmarkStore::volumeIdentity(
    const std::string& url) noexcept {
    try {
        const auto volume = volumeHolding(url);
        if (!volume) return {};
        return VolumeIdentity{volume->uuid, volumeDisplayName(volume->label, volume->mountPoint)};
    } catch (...) {
        return {};
    }
}

}  // namespace pax
