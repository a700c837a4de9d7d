/*
 * Passes a file producer's chunks through while holding what the stream depends on, then gives it
 * all back. There are two ways out: close() waits for the file and the lease, while the destructor
 * cannot wait and releases directly. Both go through the same atomic flag, so whichever comes
 * first does the work and the other finds it done.
 */
#include "RemoteHost/RemoteOriginalProducer.h"

#include "Database/Photo.h"
#include "Platform/Coroutines.h"
#include "Platform/ThreadPools.h"
#include "Sources/ScopedAccess.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <utility>

namespace pax {

namespace {

// Works on its own copy, so "JPG" is looked up as "jpg" and gives "public.jpeg". The unsigned char
// parameter matters: tolower is undefined for negative values other than EOF.
std::optional<std::string> contentTypeOf(std::string extension) {
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::map<std::string, std::string> types{
        {"jpg", "public.jpeg"},
        {"jpeg", "public.jpeg"},
        {"heic", "public.heic"},
        {"heif", "public.heif"},
        {"avif", "public.avif"},
        {"png", "public.png"},
        {"gif", "com.compuserve.gif"},
        {"tif", "public.tiff"},
        {"tiff", "public.tiff"},
        {"dng", "com.adobe.raw-image"},
        {"mov", "com.apple.quicktime-movie"},
        {"mp4", "public.mpeg-4"},
        {"m4v", "com.apple.m4v-video"},
        {"avi", "public.avi"},
        {"mpg", "public.mpeg"},
        {"mpeg", "public.mpeg"},
        {"3gp", "public.3gpp"},
        {"3g2", "public.3gpp2"},
        {"mts", "public.avchd-mpeg-2-transport-stream"},
        {"m2ts", "public.avchd-mpeg-2-transport-stream"},
    };
    const auto found = types.find(extension);
    if (found == types.end()) return std::nullopt;
    return found->second;
}

}  // namespace

AsyncLimiter& originalTransferBudget() {
    // Built on the first call and shared by every caller afterwards, which makes the two permits a
    // limit for the whole process.
    static AsyncLimiter budget(2);
    return budget;
}

std::map<std::string, std::string> originalFileMeta(const Photo& photo, std::int64_t totalLength) {
    // A photo without an id is sent as "0".
    std::map<std::string, std::string> meta{{"filename", photo.fileName},
                                            {"totalLength", std::to_string(totalLength)},
                                            {"photoID", std::to_string(photo.id.value_or(0))}};
    if (auto type = contentTypeOf(photo.fileExtension)) meta.emplace("contentType", std::move(*type));
    return meta;
}

// The sizes are read from the member, since the parameter has already been moved from; this relies
// on inner_ being declared before them. A null producer is not allowed. The stored sizes stay
// readable after the release drops the producer.
ScopedOriginalProducer::ScopedOriginalProducer(std::unique_ptr<FileBodyProducer> inner,
                                               std::shared_ptr<ScopedAccess> access,
                                               std::optional<std::filesystem::path> cleanUp,
                                               AsyncLimiter::Permit permit,
                                               std::shared_ptr<ProfessionalPlaybackProxyLease> retention)
    : inner_(std::move(inner)),
      access_(std::move(access)),
      cleanUp_(std::move(cleanUp)),
      permit_(std::move(permit)),
      retention_(std::move(retention)),
      byteCount_(inner_->byteCount()),
      totalBytes_(inner_->fileSize()) {}

ScopedOriginalProducer::~ScopedOriginalProducer() {
    if (!closed_.exchange(true)) release();
}

QCoro::Task<std::optional<Bytes>> ScopedOriginalProducer::nextChunk() {
    // After a release inner_ is null, so this test must come before it is used; a closed stream
    // simply reads as ended.
    if (closed_) co_return std::nullopt;
    co_return co_await inner_->nextChunk();
}

QCoro::Task<> ScopedOriginalProducer::close() {
    // A second call returns at once, even while the first is still waiting.
    if (closed_.exchange(true)) co_return;
    co_await inner_->close();
    // The copy's lease goes back first, and fully: giving it back may prune the
    // proxy folder, which waits on the disk.
    if (auto lease = std::exchange(retention_, nullptr)) {
        // The exchange above left retention_ empty, so release() will not give the lease back
        // again. The copied pointer keeps the lease alive while the pool works on it.
        auto giveBack = [lease] { lease->releaseAndWait(); };
        co_await runOnPool(Pool::blocking, giveBack);
    }
    release();
}

// The order counts: the file is closed before its folder is deleted, and the permit goes last, so
// the slot stays taken until the cleanup is over.
void ScopedOriginalProducer::release() {
    // The file is closed by its producer (explicitly above, or when it goes).
    inner_.reset();
    if (retention_) retention_->release();
    retention_.reset();
    access_.reset();
    if (cleanUp_) {
        // With an error code, a failed deletion does not throw; this also runs from the
        // destructor, where an exception would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(*std::exchange(cleanUp_, std::nullopt), ignored);
    }
    permit_.reset();
}

}  // namespace pax
