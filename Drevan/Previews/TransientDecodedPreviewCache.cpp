/*
 * Identifies an original by its path and file status, and uses that identity to decide whether a
 * decoded image may be cached. decodeOriginalThroughCache takes a key before and after the decode
 * and inserts only when the two are equal, while the epoch covers a clear in between.
 */
#include "Previews/TransientDecodedPreviewCache.h"

#include "Platform/Hash.h"

#include <sys/stat.h>

namespace pax {

// Mixes in the same eight fields that the defaulted equality compares; equal keys must hash alike,
// so a field left out of the comparison must not stay here.
std::size_t OriginalPreviewKeyHash::operator()(const OriginalPreviewKey& key) const noexcept {
    std::size_t seed = 0;
    hashCombine(seed, key.archiveID);
    hashCombine(seed, key.path);
    hashCombine(seed, key.maxPixel);
    hashCombine(seed, key.device);
    hashCombine(seed, key.inode);
    hashCombine(seed, key.size);
    hashCombine(seed, key.seconds);
    hashCombine(seed, key.nanoseconds);
    return seed;
}

std::optional<OriginalPreviewKey> OriginalPreviewKey::make(std::int64_t archiveID,
                                                           const std::filesystem::path& file, int maxPixel) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    OriginalPreviewKey key;
    key.archiveID = archiveID;
    key.path = file.string();
    key.maxPixel = maxPixel;
    key.device = static_cast<std::int32_t>(status.st_dev);
    key.inode = static_cast<std::uint64_t>(status.st_ino);
    key.size = static_cast<std::int64_t>(status.st_size);
    key.seconds = static_cast<std::int64_t>(status.st_mtim.tv_sec);
    key.nanoseconds = static_cast<std::int64_t>(status.st_mtim.tv_nsec);
    return key;
}

OriginalPreviewCache& sharedOriginalPreviewCache() {
    // Built on the first call; C++ makes that initialisation safe when several threads arrive
    // together. 67,108,864 is 64 × 1,048,576 bytes.
    static const auto cache = OriginalPreviewCache::create(67'108'864, 256);
    return *cache;
}

std::shared_ptr<const PreviewImage> decodeOriginalThroughCache(
    OriginalPreviewCache& cache, std::int64_t archiveID, const std::filesystem::path& file, int maxPixel,
    const std::function<std::shared_ptr<const PreviewImage>()>& decode) {
    const auto before = OriginalPreviewKey::make(archiveID, file, maxPixel);
    if (!before) return decode();
    if (auto cached = cache.value(*before)) return cached;
    const auto epoch = cache.currentEpoch();
    auto image = decode();
    // A failed decode is not remembered, so the next request tries again.
    if (!image) return nullptr;
    const auto after = OriginalPreviewKey::make(archiveID, file, maxPixel);
    if (after && *after == *before) cache.insert(image, *before, epoch);
    return image;
}

}  // namespace pax
