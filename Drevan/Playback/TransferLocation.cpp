/*
 * Housekeeping for one folder of media files: it is made and marked, its volume's free space is
 * read, and a sweep deletes files by age and then by total size. The sweep lists the whole tree
 * through walk before it deletes anything, so the listing never runs over a folder that is
 * changing under its own hands. No state is held between calls, and failures end in a smaller
 * result instead of an error.
 */
#include "Playback/TransferLocation.h"

#include "Previews/PreviewDiskCache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace pax {

namespace fs = std::filesystem;

namespace {

struct SweptFile {
    fs::path path;
    std::int64_t size = 0;
    std::chrono::system_clock::time_point modified;
};

std::chrono::system_clock::time_point modificationTime(const struct stat& status) {
    using namespace std::chrono;
    return system_clock::time_point(duration_cast<system_clock::duration>(
        seconds(status.st_mtim.tv_sec) + nanoseconds(status.st_mtim.tv_nsec)));
}

// Lists the folder open at `folder` (which it takes over and closes) depth
// first, in the order the file system gives, without following links.
void walk(int folder, const fs::path& path, std::vector<SweptFile>& files) {
    // On success the stream owns the descriptor and closedir closes it; on failure it still
    // belongs to this function, hence the close below.
    DIR* listing = ::fdopendir(folder);
    if (listing == nullptr) {
        ::close(folder);
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        // This also drops "." and "..", without which the recursion would go round in the same
        // folder or climb out of it.
        if (name.empty() || name.front() == '.') continue;
        struct stat status {};
        if (::fstatat(::dirfd(listing), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(status.st_mode)) {
            const int child =
                ::openat(::dirfd(listing), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) walk(child, path / name, files);
        } else if (S_ISREG(status.st_mode)) {
            files.push_back(
                {path / name, static_cast<std::int64_t>(status.st_size), modificationTime(status)});
        }
    }
    ::closedir(listing);
}

bool removeFile(const fs::path& path) {
    return ::unlink(path.c_str()) == 0;
}

}  // namespace

void TransferLocation::prepareDirectory() const {
    std::error_code ignored;
    fs::create_directories(root, ignored);
    static constexpr char no[] = "false";
    (void)::setxattr(root.c_str(), backupAttribute, no, sizeof no - 1, 0);
}

std::optional<std::int64_t> TransferLocation::availableCapacity() const {
    return nearestAvailableCapacity(root);
}

std::int64_t TransferLocation::sweep(std::chrono::system_clock::time_point now) const {
    const int top = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0) return 0;
    std::vector<SweptFile> files;
    walk(top, root, files);

    std::int64_t removed = 0;
    std::vector<SweptFile> kept;
    for (SweptFile& file : files) {
        // A file exactly 604,800 seconds old stays, and one dated in the future has a negative age
        // and stays too.
        if (now - file.modified > ageLimit) {
            // One that cannot be deleted is neither counted nor kept.
            if (removeFile(file.path)) removed += file.size;
            continue;
        }
        kept.push_back(std::move(file));
    }

    std::int64_t total = 0;
    for (const SweptFile& file : kept) total += file.size;
    if (total <= sizeBudget) return removed;

    std::stable_sort(kept.begin(), kept.end(),
                     [](const SweptFile& a, const SweptFile& b) { return a.modified < b.modified; });
    // With files of 900, 800 and 700 MB, oldest first, the total of 2,400 MB passes the budget;
    // deleting the first leaves 1,500 MB and ends the loop.
    for (const SweptFile& file : kept) {
        if (total <= sizeBudget) break;
        // A file that cannot be deleted still counts towards the total, so newer ones go in its
        // place.
        if (!removeFile(file.path)) continue;
        total -= file.size;
        removed += file.size;
    }
    return removed;
}

}  // namespace pax
