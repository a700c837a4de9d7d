/*
 * Fills a file under a temporary name in the destination folder and renames it into place once its
 * bytes are flushed. The folder is opened once and its descriptor shared by the publisher and its
 * partials, so names are resolved against the same directory throughout. begin() and resumable()
 * hand out a Partial, write() or copyFrom() fills it, publish() flushes, closes and renames it,
 * and discard() cleans up after a failure or in the destructor. A lock taken in begin() tells a
 * sweep that the writer is alive. publishMove() renames the source directly and goes through a
 * partial only across volumes.
 */
#include "Platform/FilePublisher.h"

#include "Platform/Cancellation.h"
#include "Platform/Uuid.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace pax {

namespace {

// isPartialName() recognises partials by this prefix and the mark below; with either changed, a
// sweep no longer finds partials left under the old names.
constexpr std::string_view partialPrefix = ".paxellon-";
constexpr std::string_view partialMark = ".partial";
// Pieces small enough that a cancel is seen within a fraction of a second.
constexpr std::size_t copyPiece = std::size_t(8) << 20;
// The longest name of one path component the file systems take (NAME_MAX).
constexpr std::size_t longestComponent = 255;

// For ENOSPC and EDQUOT the base class puts the disk-full sentence in place of `message`.
[[noreturn]] void throwError(const std::string& message, const std::filesystem::path& path, int error) {
    throw PublishError(message, path.string(), error, std::strerror(error));
}

void closeQuietly(int fd) {
    if (fd >= 0) ::close(fd);
}

// The name is used relative to the folder's descriptor: a slash or ".." would lead out of the
// folder, and an embedded null would cut the name short at c_str().
bool isOneComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::string randomPartialName(std::string_view finalName, bool keepExtension) {
    std::string token = makeUuidString();
    token.erase(std::remove(token.begin(), token.end(), '-'), token.end());
    std::string name = std::string(partialPrefix) + token + std::string(partialMark);
    if (keepExtension) {
        const auto dot = finalName.rfind('.');
        // A dot in first place starts a hidden name, not an extension, so ".profile" adds nothing,
        // while "IMG.JPG" makes the partial end in ".partial.JPG".
        if (dot != std::string_view::npos && dot > 0) name += finalName.substr(dot);
    }
    return name;
}

// Waits for the lock: a sweep holds a partial's lock only while it removes it.
void lockExclusive(int fd) {
    // Only an interrupted wait is repeated. Any other error ends the loop without a lock, as on a
    // file system that has none; sweep() removes nothing there either.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

// On false, errno still holds the cause for the caller to report.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take fewer bytes than offered; the loop goes on with the rest.
        data += written;
        size -= std::size_t(written);
    }
    return true;
}

// Never replaces: renameat2(RENAME_NOREPLACE); where the file system lacks it,
// a hard link (which fails on a taken name) and the removal of the partial
// name; where it lacks links too (FAT, some network shares), a check for the
// name followed by a rename, which another writer could race.
int renameWithoutReplacing(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    if (::syscall(SYS_renameat2, fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // These three say that the call or its flag is not supported here. Any other error is the real
    // answer and goes back as it is: callers act on EEXIST, and publishMove() also on EXDEV.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    if (::linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0) == 0) {
        ::unlinkat(fromFolder, from.c_str(), 0);
        return 0;
    }
    // Here too only errors that speak against the link itself lead on to the last resort; a taken
    // name returns EEXIST from this line.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) return errno;
    struct stat existing {};
    // The link itself is examined, not its target, so a dangling symbolic link also counts as a
    // taken name.
    if (::fstatat(toFolder, to.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return ::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0 ? 0 : errno;
}

int renameWithoutReplacing(int folder, const std::string& from, const std::string& to) {
    return renameWithoutReplacing(folder, from, folder, to);
}

// The n-th name for `finalName` (n = 1: the name itself).
std::string numberedName(const std::string& finalName, int n, PublishOptions::FreeName style) {
    if (n <= 1) return finalName;
    const auto dot = finalName.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string base = hasExtension ? finalName.substr(0, dot) : finalName;
    const std::string extension = hasExtension ? finalName.substr(dot) : std::string();
    const char* separator = style == PublishOptions::FreeName::spaceNumber ? " " : "-";
    const std::string suffix = separator + std::to_string(n) + extension;
    // A name that already fills a component gives up the end of its base, on
    // a character boundary, rather than becoming a name no folder takes.
    std::size_t keep = base.size();
    // A 255-byte name ending in ".JPG" has a base of 251 bytes; with the 6-byte suffix "-2.JPG"
    // that makes 257, so the base is cut to 249.
    if (keep + suffix.size() > longestComponent) {
        // base[keep] is the first byte dropped. While it is a UTF-8 continuation byte (10xxxxxx),
        // the cut lies inside a character and moves left. The index is in range because keep is
        // smaller than the base's size here.
        keep = longestComponent > suffix.size() ? longestComponent - suffix.size() : 0;
        while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    }
    return base.substr(0, keep) + suffix;
}

// With lastFreeNumber = 3 the numbers 1, 2 and 3 are tried and 4 is past the end; 0 or less never
// ends the search.
bool pastLastNumber(const PublishOptions& options, int n) {
    return options.lastFreeNumber > 0 && n > options.lastFreeNumber;
}

}  // namespace

// The open directory, held through a shared_ptr by the publisher and each of its partials. The
// last holder to go closes the descriptor.
struct FilePublisher::Folder {
    std::filesystem::path path;
    int fd = -1;
    // Batch mode: names published since the folder's last flush wait for syncFolder().
    bool deferSync = false;
    // Set only by published() in batch mode and cleared by sync().
    bool unsynced = false;

    ~Folder() {
        // Has to come before the close, as the flush needs the descriptor.
        if (unsynced) sync();
        closeQuietly(fd);
    }

    // Every published name reaches the disk before publish() returns, or, in
    // batch mode, before syncFolder() does.
    void sync() {
        ::fsync(fd);
        unsynced = false;
    }
    void published() {
        if (deferSync)
            unsynced = true;
        else
            sync();
    }

    // Removes partials of this publisher that no live writer holds: a writer
    // keeps its partial locked from creation to publication, and checks after
    // taking the lock that the name is still its own.
    void sweep() {
        // A separate open instead of a duplicate of fd: closedir() closes the descriptor it was
        // given, and a duplicate would share its read position with fd.
        const int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listing < 0) return;
        DIR* directory = ::fdopendir(listing);
        if (!directory) {
            ::close(listing);
            return;
        }
        // Names are collected first, so that the directory does not change under readdir() through
        // our own removals.
        std::vector<std::string> candidates;
        while (const dirent* entry = ::readdir(directory)) {
            // Some file systems do not report an entry's type; those entries stay in and are
            // settled by the fstat() below.
            if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
            if (isPartialName(entry->d_name)) candidates.emplace_back(entry->d_name);
        }
        ::closedir(directory);
        for (const auto& name : candidates) {
            // O_NOFOLLOW turns away a symbolic link under such a name, and O_NONBLOCK keeps the
            // open from waiting on a special file, which the S_ISREG test then rules out.
            const int file = ::openat(fd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (file < 0) continue;
            // LOCK_NB makes a partial held by its writer fail at once, and it is passed over. The
            // name is removed while the lock is held, so a begin() waiting for that lock finds its
            // name gone once the close releases it.
            struct stat status {};
            // A file system without locks answers an error: then nothing is removed.
            if (::fstat(file, &status) == 0 && S_ISREG(status.st_mode) &&
                ::flock(file, LOCK_EX | LOCK_NB) == 0)
                ::unlinkat(fd, name.c_str(), 0);
            ::close(file);
        }
    }
};

FilePublisher::FilePublisher(const std::filesystem::path& folder, Sweep sweep)
    : folder_(std::make_shared<Folder>()) {
    folder_->path = folder;
    // An empty path stands for the current directory; open() would reject it.
    folder_->fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_->fd < 0) throwError("Couldn't open the destination folder.", folder, errno);
    if (sweep == Sweep::leftovers) folder_->sweep();
}

const std::filesystem::path& FilePublisher::folder() const {
    return folder_->path;
}

// Also covers partials begun earlier, since they share the Folder. Nothing here switches back to a
// flush per publish.
void FilePublisher::deferFolderSync() {
    folder_->deferSync = true;
}

void FilePublisher::syncFolder() {
    if (folder_->unsynced) folder_->sync();
}

bool FilePublisher::isPartialName(std::string_view name) {
    if (!name.starts_with(partialPrefix)) return false;
    // The mark counts only at the end or before a dot: "….partial" and "….partial.JPG" match,
    // "….partially" does not. The search goes on after a miss, as a later mark may still fit.
    for (auto at = name.find(partialMark, partialPrefix.size()); at != std::string_view::npos;
         at = name.find(partialMark, at + 1)) {
        const auto end = at + partialMark.size();
        if (end == name.size() || name[end] == '.') return true;
    }
    return false;
}

// Creates the file, locks it, then checks its name, because a sweep can lock and remove the new
// file between the first two steps.
FilePublisher::Partial FilePublisher::begin(std::string_view name, PublishOptions options) {
    if (!isOneComponent(name))
        throwError("That file name can't be used.", folder_->path / std::string(name), EINVAL);
    for (int attempt = 0;; ++attempt) {
        const std::string partial = randomPartialName(name, options.partialKeepsExtension);
        const int fd =
            ::openat(folder_->fd, partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     static_cast<mode_t>(options.mode));
        if (fd < 0) {
            // Both reasons to retry, a taken random name and a partial lost to a sweep, share one
            // counter: attempts 0 to 8, so at most nine tries.
            if (errno == EEXIST && attempt < 8) continue;
            throwError("Couldn't create a file in the destination folder.", folder_->path, errno);
        }
        lockExclusive(fd);
        // A sweep that took the lock first has removed the name: start again.
        struct stat mine {};
        struct stat named {};
        // Device and inode together identify a file; when both agree, the name still leads to the
        // file locked through fd.
        if (::fstat(fd, &mine) == 0 &&
            ::fstatat(folder_->fd, partial.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            mine.st_dev == named.st_dev && mine.st_ino == named.st_ino)
            return Partial(folder_, fd, partial, std::string(name), options, false, 0);
        ::close(fd);
        if (attempt >= 8)
            throwError("Couldn't create a file in the destination folder.", folder_->path, EAGAIN);
    }
}

// The fixed name lets a later call find the bytes again. No lock is taken, so two writers must not
// resume the same name at once.
FilePublisher::Partial FilePublisher::resumable(std::string_view name, std::int64_t keepBytes,
                                                unsigned mode) {
    if (!isOneComponent(name))
        throwError("That file name can't be used.", folder_->path / std::string(name), EINVAL);
    const std::string partial = std::string(name) + ".part";
    const auto partialPath = folder_->path / partial;
    int fd = -1;
    // A negative count is treated like zero: start over with an empty file.
    if (keepBytes <= 0) {
        ::unlinkat(folder_->fd, partial.c_str(), 0);  // a stale one that cannot go fails the create
        fd = ::openat(folder_->fd, partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      static_cast<mode_t>(mode));
        if (fd < 0) throwError("Couldn't create the download file.", partialPath, errno);
    } else {
        // Without O_CREAT a missing partial fails with ENOENT, the code a caller can take as
        // "start from the beginning".
        fd = ::openat(folder_->fd, partial.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) throwError("Couldn't open the download file.", partialPath, errno);
        struct stat status {};
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            const int error = errno == 0 ? EINVAL : errno;
            ::close(fd);
            throwError("Couldn't open the download file.", partialPath, error);
        }
        // Growing a short partial would fill the gap with zeros that pass for data.
        if (status.st_size < keepBytes) {
            ::close(fd);
            throwError("Couldn't open the download file.", partialPath, ENOENT);
        }
    }
    const off_t keep = keepBytes > 0 ? static_cast<off_t>(keepBytes) : 0;
    // Drops whatever lies past the bytes to keep and moves to the end for appending. A 500-byte
    // partial with keepBytes = 300 is cut to 300, and both writing and size() go on from 300.
    if (::ftruncate(fd, keep) != 0 || ::lseek(fd, 0, SEEK_END) < 0) {
        const int error = errno;
        ::close(fd);
        throwError("Couldn't prepare the download file.", partialPath, error);
    }
    PublishOptions options;
    options.existing = PublishOptions::Existing::replace;
    options.mode = mode;
    return Partial(folder_, fd, partial, std::string(name), options, true, keep);
}

// Reads from the current offset of `source`, which stays the caller's to close. If the copy
// throws, the partial's destructor removes the unfinished file.
std::filesystem::path FilePublisher::publishCopy(int source, std::string_view name, PublishOptions options,
                                                 const CancellationToken* cancellation) {
    auto partial = begin(name, options);
    partial.copyFrom(source, cancellation);
    return partial.publish();
}

// Tries to rename the source itself first, and copies only when that answers EXDEV.
std::filesystem::path FilePublisher::publishMove(const std::filesystem::path& source, std::string_view name,
                                                 PublishOptions options) {
    if (!isOneComponent(name))
        throwError("That file name can't be used.", folder_->path / std::string(name), EINVAL);
    const std::filesystem::path sourceFolder = source.parent_path();
    const int from =
        ::open(sourceFolder.empty() ? "." : sourceFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (from < 0) throwError("Couldn't open the file.", source, errno);
    const std::string sourceName = source.filename().string();
    const std::string finalName(name);
    int error = 0;
    for (int n = 1;; ++n) {
        const std::string candidate = numberedName(finalName, n, options.freeName);
        if (pastLastNumber(options, n)) {
            error = EEXIST;
            break;
        }
        error = options.existing == PublishOptions::Existing::replace
                    ? (::renameat(from, sourceName.c_str(), folder_->fd, candidate.c_str()) == 0 ? 0 : errno)
                    : renameWithoutReplacing(from, sourceName, folder_->fd, candidate);
        if (error == 0) {
            ::close(from);
            folder_->published();
            return folder_->path / candidate;
        }
        // A taken name leads to the next number unless the caller refuses that. Other errors,
        // EXDEV among them, would be the same for each number and end the search.
        if (error != EEXIST || options.existing == PublishOptions::Existing::refuse) break;
    }
    ::close(from);
    if (error != EXDEV)
        throwError(error == EEXIST ? "A file of that name is already there."
                                   : "Couldn't save the file under its name.",
                   folder_->path / finalName, error);
    // Another volume: a copy through a partial, then the source goes.
    const int input = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (input < 0) throwError("Couldn't open the file.", source, errno);
    std::filesystem::path published;
    try {
        // The copy looks for a free name from the start again; the candidate reached above is not
        // carried over.
        published = publishCopy(input, name, options);
    } catch (...) {
        ::close(input);
        // The source is still in place at this point; it is removed only after publishCopy() has
        // returned.
        throw;
    }
    ::close(input);
    ::unlink(source.c_str());
    return published;
}

std::filesystem::path FilePublisher::publishBytes(std::span<const std::uint8_t> bytes, std::string_view name,
                                                  PublishOptions options) {
    auto partial = begin(name, options);
    partial.write(bytes);
    return partial.publish();
}

// MARK: Partial

FilePublisher::Partial::Partial(std::shared_ptr<Folder> folder, int fd, std::string partialName,
                                std::string finalName, PublishOptions options, bool resumable,
                                std::int64_t written)
    : folder_(std::move(folder)),
      fd_(fd),
      partialName_(std::move(partialName)),
      finalName_(std::move(finalName)),
      options_(options),
      resumable_(resumable),
      written_(written) {}

// The source is left with no folder, no descriptor and finished_ set, so its destructor neither
// closes nor removes what now belongs to this object.
FilePublisher::Partial::Partial(Partial&& other) noexcept
    : folder_(std::move(other.folder_)),
      fd_(std::exchange(other.fd_, -1)),
      partialName_(std::move(other.partialName_)),
      finalName_(std::move(other.finalName_)),
      options_(other.options_),
      resumable_(other.resumable_),
      finished_(std::exchange(other.finished_, true)),
      flushed_(other.flushed_),
      written_(other.written_) {}

FilePublisher::Partial& FilePublisher::Partial::operator=(Partial&& other) noexcept {
    if (this != &other) {
        // The partial held so far goes first; once its fields are overwritten, nothing could close
        // its descriptor or remove its file.
        discard();
        folder_ = std::move(other.folder_);
        fd_ = std::exchange(other.fd_, -1);
        partialName_ = std::move(other.partialName_);
        finalName_ = std::move(other.finalName_);
        options_ = other.options_;
        resumable_ = other.resumable_;
        finished_ = std::exchange(other.finished_, true);
        flushed_ = other.flushed_;
        written_ = other.written_;
    }
    return *this;
}

FilePublisher::Partial::~Partial() {
    discard();
}

std::filesystem::path FilePublisher::Partial::partialPath() const {
    return folder_->path / partialName_;
}

// The error number comes in by value because discard() makes system calls that can overwrite
// errno.
void FilePublisher::Partial::fail(const std::string& message, int error, const std::string& path) {
    discard();
    throwError(message, path, error);
}

void FilePublisher::Partial::write(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) throwError("Couldn't write the file.", partialPath(), EBADF);
    // New bytes make an earlier flush() incomplete, so publish() has to sync again.
    flushed_ = false;
    if (!writeAll(fd_, bytes.data(), bytes.size())) fail("Couldn't write the file.", errno, partialPath());
    written_ += static_cast<std::int64_t>(bytes.size());
}

// Copies inside the kernel first and falls back to a read and write loop when that is not
// supported. A cancel is checked before each piece, so at most 8 MiB are copied after it, or 1 MiB
// in the fallback.
void FilePublisher::Partial::copyFrom(int source, const CancellationToken* cancellation,
                                      const std::function<void(std::int64_t)>& progress) {
    if (fd_ < 0) throwError("Couldn't write the file.", partialPath(), EBADF);
    const auto cancelled = [&] { return cancellation && cancellation->isCancelled(); };
    flushed_ = false;
    // The kernel copies without a trip through our memory where it can.
    bool kernelCopy = true;
    while (kernelCopy) {
        if (cancelled()) {
            // A resumable partial is only closed here and keeps the bytes copied so far.
            discard();
            throw CancelledError();
        }
        // Null offsets make the call use and advance both files' own positions, so the fallback
        // loop carries on exactly where the kernel stopped.
        const ssize_t copied = ::copy_file_range(source, nullptr, fd_, nullptr, copyPiece, 0);
        if (copied == 0) return;
        if (copied > 0) {
            written_ += copied;
            // The count includes bytes kept by resumable(): resuming at 300 and copying 200
            // reports 500.
            if (progress) progress(written_);
            continue;
        }
        if (errno == EINTR) continue;
        // These errors mean the kernel cannot copy between this pair of files; plain reads and
        // writes may still work. Anything else, such as a full disk, is final.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EBADF)
            fail("Couldn't copy the file.", errno, partialPath());
        kernelCopy = false;
    }
    std::vector<std::uint8_t> buffer(std::size_t(1) << 20);
    for (;;) {
        if (cancelled()) {
            discard();
            throw CancelledError();
        }
        const ssize_t got = ::read(source, buffer.data(), buffer.size());
        if (got == 0) return;
        if (got < 0) {
            if (errno == EINTR) continue;
            fail("Couldn't read the original.", errno, partialPath());
        }
        if (!writeAll(fd_, buffer.data(), std::size_t(got)))
            fail("Couldn't write the file.", errno, partialPath());
        written_ += got;
        if (progress) progress(written_);
    }
}

std::string FilePublisher::Partial::nameFor(int n) const {
    return numberedName(finalName_, n, options_.freeName);
}

// Only write() and copyFrom() clear flushed_, so bytes that a tool adds through descriptor() or
// partialPath() must be written before this call.
void FilePublisher::Partial::flush() {
    if (fd_ < 0) throwError("Couldn't write the file.", partialPath(), EBADF);
    if (flushed_) return;
    if (::fsync(fd_) != 0) fail("Couldn't write the file.", errno, partialPath());
    flushed_ = true;
}

std::filesystem::path FilePublisher::Partial::publish() {
    // The bytes reach the disk before the name does.
    flush();
    // fd_ is given up before the close, so that discard() cannot close the same number again when
    // close() reports an error.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) fail("Couldn't write the file.", errno, partialPath());
    std::string name = finalName_;
    if (options_.existing == PublishOptions::Existing::replace) {
        if (::renameat(folder_->fd, partialName_.c_str(), folder_->fd, name.c_str()) != 0)
            fail("Couldn't save the file under its name.", errno, (folder_->path / name).string());
    } else {
        for (int n = 1;; ++n) {
            name = nameFor(n);
            // Past the last number no rename is tried. With lastFreeNumber = 2 and both "IMG.JPG"
            // and "IMG-2.JPG" taken, n = 3 gives EEXIST and fails as a taken name.
            const int error = pastLastNumber(options_, n)
                                  ? EEXIST
                                  : renameWithoutReplacing(folder_->fd, partialName_, name);
            if (error == 0) break;
            if (error != EEXIST || options_.existing == PublishOptions::Existing::refuse ||
                pastLastNumber(options_, n))
                fail(error == EEXIST ? "A file of that name is already there."
                                     : "Couldn't save the file under its name.",
                     error, (folder_->path / name).string());
        }
    }
    // Set only after a successful rename, so that the failures above still remove the partial
    // through discard().
    finished_ = true;
    // The file is whole and in place; a folder that cannot be flushed (some
    // network and FUSE file systems) leaves only the name's durability open.
    folder_->published();
    return folder_->path / name;
}

void FilePublisher::Partial::discard() noexcept {
    // A partial that was moved from has no folder and nothing to clean up.
    if (!folder_) return;
    closeQuietly(std::exchange(fd_, -1));
    // Comes after the close, so a resumable partial loses its descriptor but keeps its file. A
    // published one has no partial name left to remove.
    if (finished_ || resumable_) return;
    finished_ = true;  // removed once
    ::unlinkat(folder_->fd, partialName_.c_str(), 0);
}

}  // namespace pax
