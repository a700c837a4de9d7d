#include "Agents/AgentExport.h"

#include "Platform/AsyncLimiter.h"
#include "Platform/Coroutines.h"
#include "Platform/Uuid.h"
#include "Previews/ImageLibrary.h"
#include "Previews/StoredPreviewPolicy.h"
#include "Sources/ScopedAccess.h"
#include "Sources/SecurityScopedBookmarkStore.h"

#include "AgentProtocol.h"

#include <vips/vips.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

namespace pax::AgentExport {

namespace {

constexpr std::size_t pieceSize = 262144;
constexpr std::size_t manifestLimit = 16777216;
constexpr std::size_t previewLimit = 8388608;
constexpr std::size_t inlinePreviewLimit = 2500000;

std::function<void(std::int64_t)>& pieceReadHook() {
    static std::function<void(std::int64_t)> hook;
    return hook;
}

class FD {
public:
    explicit FD(int fd = -1) : fd_(fd) {}
    FD(const FD&) = delete;
    FD& operator=(const FD&) = delete;
    ~FD() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Renames without ever replacing: renameat2(RENAME_NOREPLACE), or, where the file
// system does not offer it, a hard link (which fails on an existing name) and
// the removal of the temporary name.
bool renameExclusive(int folder, const std::string& from, const std::string& to) {
    if (::syscall(SYS_renameat2, folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return false;
    ::unlinkat(folder, from.c_str(), 0);
    return true;
}

std::string upperUuid() {
    std::string uuid = makeUuidString();
    std::transform(uuid.begin(), uuid.end(), uuid.begin(), [](unsigned char c) { return std::toupper(c); });
    return uuid;
}

// One export in progress on the export pool.
class Job {
public:
    Job(std::string fileName, CancellationToken cancellation)
        : fileName_(std::move(fileName)),
          outputName_(fileName_),
          partial_(".paxellon-export-" + upperUuid() + ".partial"),
          cancellation_(std::move(cancellation)) {}
    ~Job() { cleanUp(); }

    AgentExportResult run(const Payload& payload, const Blob& destinationBookmark) {
        checkCancelled();
        validateFileName(fileName_);
        if (auto* manifest = std::get_if<Manifest>(&payload)) validateManifest(manifest->bytes);
        const auto resolved = SecurityScopedBookmarkStore::resolve(destinationBookmark, false);
        scope_ = std::make_unique<ScopedAccess>(resolved.url);
        std::error_code error;
        directory_ = std::filesystem::canonical(resolved.url, error).string();
        if (error) directory_ = resolved.url;
        directoryFD_.reset(::open(directory_.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
        if (directoryFD_.get() < 0)
            throw AgentError("Export folder is unavailable; choose it again in Settings");
        outputFD_.reset(::openat(directoryFD_.get(), partial_.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (outputFD_.get() < 0) throw AgentError("Could not create a file in the export folder");

        if (auto* manifest = std::get_if<Manifest>(&payload)) {
            write(reinterpret_cast<const std::uint8_t*>(manifest->bytes.data()), manifest->bytes.size());
        } else if (auto* file = std::get_if<FileSource>(&payload)) {
            copyOriginal(file->rootBookmark, file->relativePath);
        } else if (auto* temporary = std::get_if<TemporaryOriginal>(&payload)) {
            outputName_ = std::filesystem::path(temporary->path).filename().string();
            validateFileName(outputName_);
            copyTemporary(temporary->path);
        } else if (auto* preview = std::get_if<PreviewSource>(&payload)) {
            outputName_ = std::filesystem::path(fileName_).stem().string() + ".jpg";
            if (std::filesystem::path(fileName_).stem().empty()) outputName_ = fileName_ + ".jpg";
            const auto jpeg = previewJPEG(preview->bytes);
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
            const ssize_t n = ::write(outputFD_.get(), data + done, piece);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw AgentError("Could not write the export; check available space");
            done += static_cast<std::size_t>(n);
            bytes_ += n;
        }
    }

    // Copies `size` bytes of an open regular file, proving it did not change.
    void copyOpenFile(int source) {
        struct stat first {};
        if (::fstat(source, &first) != 0 || !S_ISREG(first.st_mode) || first.st_size < 0)
            throw AgentError("Original is not a regular file");
        std::vector<std::uint8_t> buffer(pieceSize);
        const auto expected = static_cast<std::int64_t>(first.st_size);
        while (bytes_ < expected) {
            checkCancelled();
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(pieceSize, expected - bytes_));
            const ssize_t got = ::read(source, buffer.data(), want);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw AgentError("Could not read the original");
            if (got == 0) throw AgentError("Original changed during export; try again");
            write(buffer.data(), static_cast<std::size_t>(got));
            if (pieceReadHook()) pieceReadHook()(bytes_);
        }
        struct stat second {};
        if (::fstat(source, &second) != 0 || bytes_ != expected || second.st_size != first.st_size ||
            second.st_mtim.tv_sec != first.st_mtim.tv_sec || second.st_mtim.tv_nsec != first.st_mtim.tv_nsec)
            throw AgentError("Original changed during export; try again");
    }

    void copyOriginal(const Blob& rootBookmark, const std::string& relativePath) {
        std::vector<std::string> pieces;
        std::size_t start = 0;
        for (;;) {
            const auto slash = relativePath.find('/', start);
            pieces.push_back(
                relativePath.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        for (const auto& piece : pieces)
            if (piece.empty() || piece == "." || piece == ".." || piece.find('\0') != std::string::npos)
                throw AgentError("Original path is outside its archive");

        const auto root = SecurityScopedBookmarkStore::resolve(rootBookmark, false);
        ScopedAccess access(root.url);
        std::error_code error;
        const auto rootPath = std::filesystem::canonical(root.url, error);
        FD folder(error ? -1 : ::open(rootPath.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() < 0) throw AgentError("Original archive is offline or unavailable");
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            checkCancelled();
            const bool last = i + 1 == pieces.size();
            const int flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | (last ? 0 : O_DIRECTORY);
            const int next = ::openat(folder.get(), pieces[i].c_str(), flags);
            if (next < 0)
                throw AgentError("Original is missing, unavailable, or uses an unsupported symbolic link");
            folder.reset(next);
        }
        copyOpenFile(folder.get());
    }

    void copyTemporary(const std::string& path) {
        FD file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (file.get() < 0) throw AgentError("Photo Library original is unavailable");
        copyOpenFile(file.get());
    }

    AgentExportResult publish() {
        if (::fsync(outputFD_.get()) != 0) throw AgentError("Could not finish writing the export");
        checkCancelled();
        if (directoryFD_.get() < 0) throw AgentError("Export folder is unavailable");
        const std::string name = publishedName(outputName_);
        if (!renameExclusive(directoryFD_.get(), partial_, name))
            throw AgentError("Could not publish export without replacing an existing file");
        // The published name must survive a power loss before its receipt says so.
        ::fsync(directoryFD_.get());
        return {(std::filesystem::path(directory_) / name).string(), bytes_};
    }

    void cleanUp() {
        outputFD_.reset();
        if (directoryFD_.get() >= 0) ::unlinkat(directoryFD_.get(), partial_.c_str(), 0);
        directoryFD_.reset();
        if (scope_) scope_->stop();
        scope_.reset();
    }

    std::string fileName_;
    std::string outputName_;
    std::string partial_;
    CancellationToken cancellation_;
    std::unique_ptr<ScopedAccess> scope_;
    std::string directory_;
    FD directoryFD_;
    FD outputFD_;
    std::int64_t bytes_ = 0;
};

struct VipsRef {
    VipsImage* image = nullptr;
    ~VipsRef() {
        if (image) g_object_unref(image);
    }
    void replace(VipsImage* other) {
        if (image) g_object_unref(image);
        image = other;
    }
};

// Decodes stored preview bytes and encodes a JPEG of at most `maxSide` pixels a side.
std::optional<std::vector<std::uint8_t>> scaledJPEG(std::span<const std::uint8_t> bytes, int maxSide,
                                                    int quality, bool checkSide, bool& decoded) {
    decoded = false;
    const auto image = StoredPreviewPolicy::decodeImage(bytes);
    if (!image || image->isNull() || image->format == PreviewPixelFormat::rgb16) return std::nullopt;
    if (checkSide && (image->width > maxSide || image->height > maxSide)) return std::nullopt;
    decoded = true;
    if (!initialiseImageLibraries()) return std::nullopt;
    const PreviewImage rgba = image->toRGBA();
    VipsRef vips;
    vips.image = vips_image_new_from_memory(rgba.pixels.get(), static_cast<size_t>(rgba.cost()), rgba.width,
                                            rgba.height, 4, VIPS_FORMAT_UCHAR);
    if (!vips.image) return std::nullopt;
    vips.image->Type = VIPS_INTERPRETATION_sRGB;
    VipsImage* out = nullptr;
    if (vips_extract_band(vips.image, &out, 0, "n", 3, nullptr) != 0) return std::nullopt;
    vips.replace(out);
    if (rgba.iccProfile)
        vips_image_set_blob_copy(vips.image, VIPS_META_ICC_NAME, rgba.iccProfile->data(),
                                 rgba.iccProfile->size());
    const int longest = std::max(rgba.width, rgba.height);
    if (longest > maxSide) {
        if (vips_resize(vips.image, &out, static_cast<double>(maxSide) / longest, nullptr) != 0)
            return std::nullopt;
        vips.replace(out);
    }
    void* buffer = nullptr;
    size_t length = 0;
    if (vips_jpegsave_buffer(vips.image, &buffer, &length, "Q", quality, nullptr) != 0 || !buffer) {
        vips_error_clear();
        g_free(buffer);
        decoded = true;
        return std::nullopt;
    }
    std::vector<std::uint8_t> result(static_cast<std::uint8_t*>(buffer),
                                     static_cast<std::uint8_t*>(buffer) + length);
    g_free(buffer);
    return result;
}

}  // namespace

void setPieceReadForTesting(std::function<void(std::int64_t copied)> observer) {
    pieceReadHook() = std::move(observer);
}

AsyncLimiter& limiter() {
    static AsyncLimiter one(1);
    return one;
}

void validateFileName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos || name.find('\0') != std::string::npos || name.size() > 240)
        throw AgentError("Export filename is invalid");
}

void validateManifest(const std::string& bytes) {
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
    if (entries == document.end() || !entries->is_array() || entries->size() > 10000) throw AgentError(shape);
    for (const auto& entry : *entries)
        if (!entry.is_object()) throw AgentError(shape);
}

std::string publishedName(const std::string& outputName) {
    const std::filesystem::path path(outputName);
    std::string extension = path.extension().string();
    std::string stem = path.stem().string();
    if (extension == ".") extension.clear();
    const std::string suffix = "-" + upperUuid() + extension;
    stem = firstCharacters(stem, 80);
    while (stem.size() + suffix.size() >= 256 && !stem.empty()) {
        // Drops one whole character (a UTF-8 lead byte and its continuation bytes).
        std::size_t cut = stem.size() - 1;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
        stem.erase(cut);
    }
    const std::string name = stem + suffix;
    if (name.size() > 255) throw AgentError("Export filename is too long");
    return name;
}

std::vector<std::uint8_t> previewJPEG(std::span<const std::uint8_t> bytes) {
    const char* const undecodable = "Cached preview could not be decoded";
    if (bytes.size() > previewLimit) throw AgentError(undecodable);
    bool decoded = false;
    auto jpeg = scaledJPEG(bytes, 2048, 90, true, decoded);
    if (!decoded) throw AgentError(undecodable);
    if (!jpeg) throw AgentError("Could not encode preview");
    return std::move(*jpeg);
}

std::vector<std::uint8_t> makePreviewJPEG(std::span<const std::uint8_t> bytes) {
    const char* const undecodable = "Cached preview could not be decoded";
    if (bytes.size() > inlinePreviewLimit) throw AgentError(undecodable);
    bool decoded = false;
    auto jpeg = scaledJPEG(bytes, 512, 82, false, decoded);
    if (!decoded) throw AgentError(undecodable);
    if (!jpeg) throw AgentError("Could not prepare preview");
    return std::move(*jpeg);
}

QCoro::Task<AgentExportResult> perform(Payload payload, std::string fileName, Blob destinationBookmark,
                                       CancellationToken cancellation) {
    if (cancellation.isCancelled()) throw CancelledError();
    auto work = [payload = std::move(payload), fileName = std::move(fileName),
                 destinationBookmark = std::move(destinationBookmark), cancellation]() {
        Job job(fileName, cancellation);
        return job.run(payload, destinationBookmark);
    };
    co_return co_await runOnPool(Pool::agentExports, work);
}

}  // namespace pax::AgentExport
