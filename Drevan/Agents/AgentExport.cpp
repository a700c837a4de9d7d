/*
 * Writes one payload (manifest text, an original from an archive, a temporary original or a cached
 * preview) as a new file in the folder a bookmark names, and returns its path and byte count.
 * perform() moves its arguments into a closure run on the export pool, where a Job validates,
 * opens the folder, starts a partial, fills it in pieces and publishes it. Bytes pass through
 * Job::write(), which checks for cancellation and advances the shared byte count. Failures leave
 * as AgentError or CancelledError, and the Job's destructor then discards an unpublished partial.
 * A Job serves a single run, since its count starts at zero and is not reset.
 */
#include "Agents/AgentExport.h"

#include "Platform/AsyncLimiter.h"
#include "Platform/Coroutines.h"
#include "Platform/FilePublisher.h"
#include "Platform/Uuid.h"
#include "Previews/StoredPreviewJPEG.h"
#include "Sources/OpenBeneath.h"
#include "Sources/ScopedAccess.h"
#include "Sources/SecurityScopedBookmarkStore.h"

#include "AgentProtocol.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

namespace pax::AgentExport {

namespace {

// Bytes handled between two cancellation checks, and also the size of the read buffer.
constexpr std::size_t pieceSize = 262144;
constexpr std::size_t manifestLimit = 16777216;
constexpr std::size_t previewLimit = 8388608;

// Empty unless a test sets it. copyOpenFile() calls it after each piece with the running total, so
// a test can act in the middle of a copy.
std::function<void(std::int64_t)>& pieceReadHook() {
    static std::function<void(std::int64_t)> hook;
    return hook;
}

std::string upperUuid() {
    std::string uuid = makeUuidString();
    // The lambda takes unsigned char because toupper is undefined for negative values, which a
    // plain char can hold.
    std::transform(uuid.begin(), uuid.end(), uuid.begin(), [](unsigned char c) { return std::toupper(c); });
    return uuid;
}

// One export in progress on the export pool. The file is written through the
// publisher: a hidden, locked partial in the export folder, flushed and then
// given its name without replacing anything; partials a killed run left in
// the folder are removed by the next export into it.
class Job {
public:
    Job(std::string fileName, CancellationToken cancellation)
        : fileName_(std::move(fileName)), outputName_(fileName_), cancellation_(std::move(cancellation)) {}
    // Runs however run() ends, so the throwing paths need no cleanup of their own.
    ~Job() { cleanUp(); }

    AgentExportResult run(const Payload& payload, const Blob& destinationBookmark) {
        checkCancelled();
        validateFileName(fileName_);
        // Checked before the destination is touched, so a bad manifest leaves nothing in the
        // export folder.
        if (auto* manifest = std::get_if<Manifest>(&payload)) validateManifest(manifest->bytes);
        const auto resolved = SecurityScopedBookmarkStore::resolve(destinationBookmark, false);
        // Kept in a member, not a local, because folder access must last until the partial is
        // published or removed.
        scope_ = std::make_unique<ScopedAccess>(resolved.url);
        std::error_code error;
        std::string directory = std::filesystem::canonical(resolved.url, error).string();
        // When the path cannot be made canonical the resolved one is used as it is, and the
        // publisher decides whether the folder is usable.
        if (error) directory = resolved.url;
        try {
            publisher_.emplace(directory);
        } catch (const PublishError&) {
            throw AgentError("Export folder is unavailable; choose it again in Settings");
        }
        // The name is known once the payload's kind is: a temporary original
        // keeps its own name, a preview becomes a JPEG.
        std::vector<std::uint8_t> jpeg;
        if (auto* temporary = std::get_if<TemporaryOriginal>(&payload)) {
            outputName_ = std::filesystem::path(temporary->path).filename().string();
            // This name comes from the payload's path, so the check on fileName_ did not cover it.
            validateFileName(outputName_);
        } else if (auto* preview = std::get_if<PreviewSource>(&payload)) {
            // Only the last extension is replaced: "IMG_1.HEIC" becomes "IMG_1.jpg", and "a.b.png"
            // becomes "a.b.jpg".
            outputName_ = std::filesystem::path(fileName_).stem().string() + ".jpg";
            if (std::filesystem::path(fileName_).stem().empty()) outputName_ = fileName_ + ".jpg";
            // Encoded before the partial is begun, so a preview that cannot be decoded creates no
            // file.
            jpeg = previewJPEG(preview->bytes);
        }
        try {
            // The partial is given its final, unique name here; 0600 limits the file to its owner.
            partial_.emplace(
                publisher_->begin(publishedName(outputName_), {PublishOptions::Existing::refuse, {}, 0600}));
        } catch (const PublishError&) {
            throw AgentError("Could not create a file in the export folder");
        }

        if (auto* manifest = std::get_if<Manifest>(&payload)) {
            write(reinterpret_cast<const std::uint8_t*>(manifest->bytes.data()), manifest->bytes.size());
        } else if (auto* file = std::get_if<FileSource>(&payload)) {
            copyOriginal(file->rootBookmark, file->relativePath);
        } else if (auto* temporary = std::get_if<TemporaryOriginal>(&payload)) {
            copyTemporary(temporary->path);
        } else {
            write(jpeg.data(), jpeg.size());
        }
        return publish();
    }

private:
    void checkCancelled() const {
        if (cancellation_.isCancelled()) throw CancelledError();
    }

    void write(const std::uint8_t* data, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            checkCancelled();
            const std::size_t piece = std::min(pieceSize, size - done);
            try {
                partial_->write(std::span(data + done, piece));
            } catch (const PublishError&) {
                throw AgentError("Could not write the export; check available space");
            }
            done += piece;
            // Counted only after the piece was written, because copyOpenFile() uses this total as
            // its position and the result reports it.
            bytes_ += static_cast<std::int64_t>(piece);
        }
    }

    // Copies `size` bytes of an open regular file, proving it did not change.
    void copyOpenFile(int source) {
        struct stat first {};
        // Checked on the open descriptor, not the path, so the file examined is the one that gets
        // read.
        if (::fstat(source, &first) != 0 || !S_ISREG(first.st_mode) || first.st_size < 0)
            throw AgentError("Original is not a regular file");
        std::vector<std::uint8_t> buffer(pieceSize);
        const auto expected = static_cast<std::int64_t>(first.st_size);
        // Progress is measured by bytes_, so short reads simply lead to another round. A
        // 600000-byte file takes pieces of 262144, 262144 and 75712 bytes when every read is full.
        while (bytes_ < expected) {
            checkCancelled();
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(pieceSize, expected - bytes_));
            const ssize_t got = ::read(source, buffer.data(), want);
            // A signal interrupted the read before any data arrived, so it is tried again.
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw AgentError("Could not read the original");
            // End of file before the expected size means the file was shortened while being
            // copied.
            if (got == 0) throw AgentError("Original changed during export; try again");
            write(buffer.data(), static_cast<std::size_t>(got));
            if (pieceReadHook()) pieceReadHook()(bytes_);
        }
        struct stat second {};
        // Reading stops at the first size, so appended bytes show up only in this second look. A
        // rewrite that keeps the length is noticed through the modification time, compared down to
        // nanoseconds.
        if (::fstat(source, &second) != 0 || bytes_ != expected || second.st_size != first.st_size ||
            second.st_mtim.tv_sec != first.st_mtim.tv_sec || second.st_mtim.tv_nsec != first.st_mtim.tv_nsec)
            throw AgentError("Original changed during export; try again");
    }

    void copyOriginal(const Blob& rootBookmark, const std::string& relativePath) {
        std::size_t start = 0;
        // Checks each component between slashes before anything is opened. "2024/a.jpg" passes;
        // "/a.jpg", "a//b" and "a/" each yield an empty piece and are refused, as is an empty
        // path.
        for (;;) {
            const auto slash = relativePath.find('/', start);
            const auto piece =
                relativePath.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            if (piece.empty() || piece == "." || piece == ".." || piece.find('\0') != std::string::npos)
                throw AgentError("Original path is outside its archive");
            if (slash == std::string::npos) break;
            start = slash + 1;
        }

        const auto root = SecurityScopedBookmarkStore::resolve(rootBookmark, false);
        // Declared before the descriptors, so it is destroyed after them and access to the archive
        // covers the whole copy.
        ScopedAccess access(root.url);
        std::error_code error;
        const auto rootPath = std::filesystem::canonical(root.url, error);
        // The canonical path has its links resolved already, so O_NOFOLLOW refuses a link put in
        // place of the last component since then. A failed lookup becomes -1 and shares the error
        // below.
        UniqueFd folder(error ? -1
                              : ::open(rootPath.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() < 0) throw AgentError("Original archive is offline or unavailable");
        checkCancelled();
        UniqueFd file;
        try {
            file = openBeneath(folder.get(), relativePath);
        } catch (const FileSystemError& failure) {
            if (failure.errorCode() == EINVAL) throw AgentError("Original is not a regular file");
            throw AgentError("Original is missing, unavailable, or uses an unsupported symbolic link");
        }
        copyOpenFile(file.get());
    }

    void copyTemporary(const std::string& path) {
        // O_NONBLOCK keeps the open from waiting if the path is a FIFO; copyOpenFile() then
        // rejects anything that is not a regular file.
        UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (file.get() < 0) throw AgentError("Photo Library original is unavailable");
        copyOpenFile(file.get());
    }

    AgentExportResult publish() {
        // Last point at which cancellation counts; once publishing starts, the export runs to
        // success or failure.
        checkCancelled();
        std::filesystem::path written;
        try {
            // Flushed, then named without replacing, then the folder flushed:
            // the name must survive a power loss before its receipt says so.
            written = partial_->publish();
        } catch (const PublishError& failure) {
            if (failure.errorCode() == EEXIST)
                throw AgentError("Could not publish export without replacing an existing file");
            throw AgentError("Could not finish writing the export");
        }
        return {written.string(), bytes_};
    }

    void cleanUp() {
        // The order matters: the partial goes before the publisher that made it, and folder access
        // ends last because removing the partial still needs it.
        partial_.reset();  // removes a partial that was not published
        publisher_.reset();
        if (scope_) scope_->stop();
        scope_.reset();
    }

    // Must stay declared before outputName_, whose initializer copies it; members are initialized
    // in declaration order.
    std::string fileName_;
    std::string outputName_;
    CancellationToken cancellation_;
    std::unique_ptr<ScopedAccess> scope_;
    std::optional<FilePublisher> publisher_;
    std::optional<FilePublisher::Partial> partial_;
    std::int64_t bytes_ = 0;
};

}  // namespace

void setPieceReadForTesting(std::function<void(std::int64_t copied)> observer) {
    pieceReadHook() = std::move(observer);
}

// One limiter with a limit of 1, shared by all callers and built on first use. perform() does not
// acquire it.
AsyncLimiter& limiter() {
    static AsyncLimiter one(1);
    return one;
}

// Accepts a single path component, so the name cannot lead out of the export folder. The 240 limit
// counts bytes, not characters.
void validateFileName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos || name.find('\0') != std::string::npos || name.size() > 240)
        throw AgentError("Export filename is invalid");
}

void validateManifest(const std::string& bytes) {
    // The size is tested before parsing, which bounds the work spent on a huge input.
    if (bytes.empty() || bytes.size() > manifestLimit)
        throw AgentError("Export manifest exceeds the 16 MiB limit");
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(bytes);
    } catch (const nlohmann::json::exception& error) {
        throw AgentError(std::string("The manifest is not valid JSON: ") + error.what());
    }
    const char* const shape = "Export manifest must contain at most 10,000 ordered entries";
    if (!document.is_object()) throw AgentError(shape);
    const auto entries = document.find("entries");
    // An empty list and one of exactly 10,000 entries are both accepted.
    if (entries == document.end() || !entries->is_array() || entries->size() > 10000) throw AgentError(shape);
    for (const auto& entry : *entries)
        if (!entry.is_object()) throw AgentError(shape);
}

// Puts a fresh UUID between stem and extension, so repeated exports of one name do not collide:
// "a.jpg" becomes "a-<UUID>.jpg".
std::string publishedName(const std::string& outputName) {
    const std::filesystem::path path(outputName);
    std::string extension = path.extension().string();
    std::string stem = path.stem().string();
    // A name such as "photo." would otherwise end in a bare dot.
    if (extension == ".") extension.clear();
    const std::string suffix = "-" + upperUuid() + extension;
    stem = firstCharacters(stem, 80);
    // File names are commonly limited to 255 bytes, while the cut above may leave multi-byte
    // characters that exceed it. With a 41-byte suffix (dash, 36-character UUID, ".jpg") the loop
    // ends once the stem is at most 214 bytes.
    while (stem.size() + suffix.size() >= 256 && !stem.empty()) {
        // Drops one whole character (a UTF-8 lead byte and its continuation bytes).
        std::size_t cut = stem.size() - 1;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
        stem.erase(cut);
    }
    const std::string name = stem + suffix;
    // Reached when the suffix alone is too long: a 230-byte extension gives 267 bytes even with
    // the stem emptied.
    if (name.size() > 255) throw AgentError("Export filename is too long");
    return name;
}

std::vector<std::uint8_t> previewJPEG(std::span<const std::uint8_t> bytes) {
    const char* const undecodable = "Cached preview could not be decoded";
    if (bytes.size() > previewLimit) throw AgentError(undecodable);
    bool decoded = false;
    auto jpeg = scaledPreviewJPEG(bytes, 2048, 90, true, decoded);
    // Tested before the result itself, so a decoding failure is not reported as an encoding one.
    if (!decoded) throw AgentError(undecodable);
    if (!jpeg) throw AgentError("Could not encode preview");
    return std::move(*jpeg);
}

// Parameters are taken by value because the coroutine can outlive the caller's arguments while it
// is suspended.
QCoro::Task<AgentExportResult> perform(Payload payload, std::string fileName, Blob destinationBookmark,
                                       CancellationToken cancellation) {
    if (cancellation.isCancelled()) throw CancelledError();
    auto work = [payload = std::move(payload), fileName = std::move(fileName),
                 destinationBookmark = std::move(destinationBookmark), cancellation]() {
        // The Job lives inside the closure, so its cleanup finishes on the pool before the
        // awaiting caller sees a result or an exception.
        Job job(fileName, cancellation);
        return job.run(payload, destinationBookmark);
    };
    co_return co_await runOnPool(Pool::agentExports, work);
}

}  // namespace pax::AgentExport
