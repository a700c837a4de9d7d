#pragma once

// The stream of an original file (or a playable copy) to a device: a file
// producer plus everything the stream needs while it runs (the archive
// folder's access, a folder or file to delete afterwards, a permit of the
// host-wide transfer budget, a hold on a playable copy), all given back once, when the stream closes or
// the producer goes.

#include "PaxellonKit/RemoteBody.h"
#include "Platform/AsyncLimiter.h"

#include <QCoro/QCoroTask>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace pax {

class ProfessionalPlaybackProxyLease;
class ScopedAccess;
struct Photo;

// At most two original or playable-copy streams at once for all devices together.
AsyncLimiter& originalTransferBudget();

// "filename", "totalLength", "photoID" and, for a known extension, "contentType".
std::map<std::string, std::string> originalFileMeta(const Photo& photo, std::int64_t totalLength);

class ScopedOriginalProducer final : public RemoteBodyProducer {
public:
    ScopedOriginalProducer(std::unique_ptr<FileBodyProducer> inner, std::shared_ptr<ScopedAccess> access,
                           std::optional<std::filesystem::path> cleanUp, AsyncLimiter::Permit permit,
                           std::shared_ptr<ProfessionalPlaybackProxyLease> retention = nullptr);
    ~ScopedOriginalProducer() override;

    std::int64_t byteCount() const override { return byteCount_; }
    std::int64_t totalBytes() const { return totalBytes_; }
    QCoro::Task<std::optional<Bytes>> nextChunk() override;
    QCoro::Task<> close() override;

private:
    // Gives back what `close()` did not (the lease without waiting for it).
    void release();

    std::unique_ptr<FileBodyProducer> inner_;
    std::shared_ptr<ScopedAccess> access_;
    std::optional<std::filesystem::path> cleanUp_;
    AsyncLimiter::Permit permit_;
    std::shared_ptr<ProfessionalPlaybackProxyLease> retention_;
    std::int64_t byteCount_ = 0;
    std::int64_t totalBytes_ = 0;
    std::atomic<bool> closed_{false};
};

}  // namespace pax
