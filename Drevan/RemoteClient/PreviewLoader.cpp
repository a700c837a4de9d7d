#include "RemoteClient/PreviewLoader.h"

#include "Previews/PreviewDiskCache.h"

namespace pax {

PreviewLoader::PreviewLoader(std::shared_ptr<PreviewDiskCache> disk, std::string hostID,
                             std::int64_t memoryBudget)
    : disk_(std::move(disk)), hostID_(std::move(hostID)), memoryBudget_(memoryBudget) {}

void PreviewLoader::retryUnavailable() {
    if (revoked_) return;
    ++retries_;
}

void PreviewLoader::releaseMemory() {
    ++releases_;
}

void PreviewLoader::resetAll() {
    ++resets_;
}

QCoro::Task<> PreviewLoader::forgetHostOnDisk() {
    if (!disk_ || !PreviewDiskCache::isPlainName(hostID_)) co_return;
    auto disk = disk_;
    co_await disk->forgetAsync(hostID_);
}

}  // namespace pax
