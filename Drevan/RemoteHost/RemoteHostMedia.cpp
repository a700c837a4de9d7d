/*
 * Puts the clip describer, the playback conversions and the proxy cache behind one interface.
 * Preparing and describing are coroutines handed on to the owned services; looking up a ready copy
 * or a cached description answers at once. A ready copy joins two of them: the conversions name
 * the file and the cache leases it.
 */
#include "RemoteHost/RemoteHostMedia.h"

#include "ProMedia/PlaybackProxyCache.h"
#include "Sources/ScopedAccess.h"

namespace pax {

RemoteHostMedia::RemoteHostMedia()
    : RemoteHostMedia(ProfessionalPlaybackProxyCache::shared(), std::make_unique<RemoteMediaDescriber>(),
                      std::make_unique<RemotePlaybackConversions>()) {}

// The calls below use all three services without a null check, so each must be supplied.
RemoteHostMedia::RemoteHostMedia(std::shared_ptr<ProfessionalPlaybackProxyCache> cache,
                                 std::unique_ptr<RemoteMediaDescriber> describer,
                                 std::unique_ptr<RemotePlaybackConversions> conversions)
    : cache_(std::move(cache)), describer_(std::move(describer)), conversions_(std::move(conversions)) {}

RemoteHostMedia::~RemoteHostMedia() = default;

QCoro::Task<PlaybackStatusDTO> RemoteHostMedia::preparePlayback(std::int64_t photoID, std::string peer,
                                                                std::optional<double> durationSeconds,
                                                                SourceResolver source) {
    co_return co_await conversions_->prepare(photoID, std::move(peer), durationSeconds, std::move(source));
}

// Empty means not ready, either because no finished file is known or because the cache grants no
// lease on it. A file without a lease is not handed out, since it could be pruned while streaming.
std::optional<PlayableCopy> RemoteHostMedia::readyPlayableCopy(std::int64_t photoID) {
    const auto file = conversions_->readyFile(photoID);
    if (!file) return std::nullopt;
    // Held until the stream closes, so the cache does not prune the copy under it.
    auto lease = cache_->leaseExisting(*file);
    if (!lease) return std::nullopt;
    return PlayableCopy{*file, std::move(lease)};
}

std::string RemoteHostMedia::descriptionKey(const Photo& photo) {
    return RemoteMediaDescriber::cacheKey(photo);
}

std::optional<MediaDescriptionDTO> RemoteHostMedia::cachedDescription(const std::string& key) {
    return describer_->cachedDescription(key);
}

QCoro::Task<MediaDescriptionDTO> RemoteHostMedia::describe(std::string key, std::filesystem::path file,
                                                           std::string fileExtension) {
    co_return co_await describer_->describe(std::move(key), std::move(file), std::move(fileExtension));
}

}  // namespace pax
