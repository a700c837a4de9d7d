#pragma once

// The one way a file reaches a folder under its final name: every file written
// for the user or a peer is first filled under a hidden partial name in the
// target folder, flushed, and only then given its name, so that a quit, crash
// or power cut leaves either the whole file or no file under that name.
//
//   FilePublisher publisher(folder);                 // opens the folder, sweeps leftovers
//   auto file = publisher.begin("IMG_0042.JPG");     // ".paxellon-….partial", O_EXCL|O_NOFOLLOW
//   file.copyFrom(source, cancellation);             // or write(), or a tool fills partialPath()
//   std::filesystem::path written = file.publish();  // fsync, rename, fsync of the folder
//
// In batch mode (deferFolderSync()) the folder's fsync is shared by many
// publishes and made by syncFolder().
//
// A partial is locked (flock) while it is being written; publishing into a
// folder the user chose first removes the unlocked partials of this publisher
// that an earlier run left behind (killed, crashed), never a live one.
//
// Blocking: call it off the main thread. A publisher and its partials belong to
// one thread at a time.

#include "Platform/Error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace pax {

class CancellationToken;

// A file could not be written or given its name; the user message says which.
class PublishError : public FileSystemError {
public:
    using FileSystemError::FileSystemError;
};

struct PublishOptions {
    // What happens when the final name is taken.
    enum class Existing {
        freeName,  // take the next free name (see `FreeName`); nothing is replaced
        replace,   // replace the file there in one step
        refuse,    // fail with a PublishError (errorCode EEXIST)
    };
    // How a free name is made from "IMG.JPG".
    enum class FreeName {
        dashNumber,   // "IMG-2.JPG", "IMG-3.JPG", …
        spaceNumber,  // "IMG 2.JPG", "IMG 3.JPG", …
    };

    Existing existing = Existing::freeName;
    FreeName freeName = FreeName::dashNumber;
    // Permission bits of the new file (the process's umask applies).
    unsigned mode = 0644;
    // The partial's name ends in the final name's extension, for tools that
    // choose a file format by it.
    bool partialKeepsExtension = false;
    // With a free name: the highest number tried (0: no limit); past it the
    // name counts as taken.
    int lastFreeNumber = 0;
};

class FilePublisher {
public:
    enum class Sweep {
        leftovers,  // a folder someone chose: remove this publisher's dead partials first
        none,       // the application's own folders, which keep their own partials
    };

    // Opens `folder` (which must exist; a link the user chose is followed).
    // Throws PublishError when it cannot be opened as a folder.
    explicit FilePublisher(const std::filesystem::path& folder, Sweep sweep = Sweep::leftovers);

    const std::filesystem::path& folder() const;

    class Partial;

    // A new hidden partial for a file to be published as `name`. Throws
    // PublishError when `name` is not one path component or the partial
    // cannot be made.
    Partial begin(std::string_view name, PublishOptions options = {});

    // A partial at the fixed name "<name>.part" that outlives a failure, so a
    // later transfer can resume it: `keepBytes` > 0 keeps that many bytes of
    // the existing one (PublishError with errorCode ENOENT when there is none
    // or it holds fewer bytes),
    // otherwise it starts empty. Publishing replaces an older file at `name`.
    Partial resumable(std::string_view name, std::int64_t keepBytes, unsigned mode = 0644);

    // Whole files in one call; the published path.
    std::filesystem::path publishCopy(int source, std::string_view name, PublishOptions options = {},
                                      const CancellationToken* cancellation = nullptr);
    // Moves a finished file (flushed by its writer) into the folder as
    // `name`, under the same rules for a taken name; across volumes it is
    // copied through a partial and the source removed. Throws PublishError.
    std::filesystem::path publishMove(const std::filesystem::path& source, std::string_view name,
                                      PublishOptions options = {});
    std::filesystem::path publishBytes(std::span<const std::uint8_t> bytes, std::string_view name,
                                       PublishOptions options = {});

    // The names a partial of this publisher has, for tests and the sweep.
    static bool isPartialName(std::string_view name);

    // Batch mode, for many files into one folder: each file is still flushed
    // before it gets its name, but the folder is flushed once for all of them,
    // by syncFolder() (and, at the latest, when the last of the publisher and
    // its partials goes). Until then a power cut may lose a published name,
    // never leave a half file under one: claim such a file (a receipt, an
    // answer) only after syncFolder() returned.
    void deferFolderSync();
    // Flushes the folder when a name published since the last flush is not
    // flushed yet; does nothing otherwise.
    void syncFolder();

    struct Folder;

private:
    // Shared with the partials, which may outlive the publisher.
    std::shared_ptr<Folder> folder_;
};

class FilePublisher::Partial {
public:
    Partial(Partial&& other) noexcept;
    Partial& operator=(Partial&& other) noexcept;
    Partial(const Partial&) = delete;
    Partial& operator=(const Partial&) = delete;
    // Removes a partial that was never published (a resumable one stays).
    ~Partial();

    // Open for writing; valid until publish() or discard().
    int descriptor() const { return fd_; }
    // For a tool that writes by path (it must not replace the file).
    std::filesystem::path partialPath() const;
    std::int64_t size() const { return written_; }

    void write(std::span<const std::uint8_t> bytes);
    // Copies what is left of `source` (an open regular file), checking
    // `cancellation` between pieces (CancelledError); `progress` is called
    // with the bytes copied so far.
    void copyFrom(int source, const CancellationToken* cancellation = nullptr,
                  const std::function<void(std::int64_t)>& progress = {});

    // Flushes what was written so far. A flush waits for the disk, and the
    // disk takes flushes that wait together at once: a caller with many files
    // flushes several side by side and publishes them in its own order after.
    // Throws PublishError; the partial is then removed (a resumable one is kept).
    void flush();

    // Flushes the file (unless flush() saw all of it), gives it its final
    // name and flushes the folder; the path published. Throws PublishError; the partial is then removed
    // (a resumable one is kept).
    std::filesystem::path publish();
    // Gives up: closes and removes the partial (a resumable one is kept).
    void discard() noexcept;

private:
    friend class FilePublisher;
    Partial(std::shared_ptr<Folder> folder, int fd, std::string partialName, std::string finalName,
            PublishOptions options, bool resumable, std::int64_t written);

    [[noreturn]] void fail(const std::string& message, int error, const std::string& path);
    std::string nameFor(int n) const;

    std::shared_ptr<Folder> folder_;
    int fd_ = -1;
    std::string partialName_;
    std::string finalName_;
    PublishOptions options_;
    bool resumable_ = false;
    bool finished_ = false;
    bool flushed_ = false;
    std::int64_t written_ = 0;
};

}  // namespace pax
