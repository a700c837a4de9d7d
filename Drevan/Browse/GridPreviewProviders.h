#pragma once

// The pictures of the grid tiles, as two image providers the tiles' Images
// ask (with `cache: false`, so the bounded preview caches are the only image
// memory):
//   image://stored-preview/<photo id>
//     the stored preview: a thumbnail-cache hit answers at once; a miss waits
//     70 ms and reads nothing when the tile let go of it meanwhile.
//   image://quality-preview/<max pixel>/<load 0|1>/<key>
//     the sharper tile image: a filled cache entry answers at once; otherwise,
//     only when asked to load, one decode of the original through the quality
//     cache. Qt cancels a request whose tile changed source or went away.
// A cancelled request never hands over an image. Every image is handed over
// opaque (one with transparency comes laid on the tile's backdrop colour) and
// at the asked size (the Image's sourceSize in device pixels): scaled down,
// aspect kept, to just cover it, never enlarged; unscaled when none is asked.

#include "Platform/Cancellation.h"
#include "Previews/GridQualityPreviews.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QQuickAsyncImageProvider>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace pax {

class PreviewStore;
class ThumbnailCache;
class LibraryStore;
struct Photo;
struct PreviewImage;

// A QImage over the preview's own pixels, which it keeps alive; its ICC
// profile becomes the image's colour space. Null for an empty preview or one
// of 16-bit samples.
QImage imageOverPreview(std::shared_ptr<const PreviewImage> preview);

class StoredPreviewProvider final : public QQuickAsyncImageProvider {
public:
    static constexpr const char* name = "stored-preview";
    static constexpr std::chrono::milliseconds debounce{70};

    struct Sources {
        std::shared_ptr<ThumbnailCache> cache;
        std::shared_ptr<const PreviewStore> store;
    };

    StoredPreviewProvider() = default;
    explicit StoredPreviewProvider(Sources sources) : sources_(std::move(sources)) {}

    // The open library's; none while no library is open.
    void setSources(Sources sources);
    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;

private:
    Sources sources() const;

    mutable std::mutex lock_;
    Sources sources_;
};

class QualityPreviewProvider final : public QQuickAsyncImageProvider {
public:
    static constexpr const char* name = "quality-preview";
    using Image = std::shared_ptr<const PreviewImage>;
    // Runs on the main thread: the key's decode, or nothing when the tile may
    // not be sharpened now.
    using Decode = std::function<QCoro::Task<Image>(GridQualityPreviews::Key, CancellationToken)>;

    QualityPreviewProvider() = default;
    QualityPreviewProvider(std::shared_ptr<GridQualityPreviews> previews, Decode decode);

    void setSources(std::shared_ptr<GridQualityPreviews> previews, Decode decode);
    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;

    // The key's text in the provider's address: "<photo id>/<archive id>/<updated
    // ms>/<file modified ms or ->/<percent-encoded path>".
    static QString keyText(const Photo& photo);
    // "<max pixel>/<load>/<key text>" back to a key and the load flag.
    static std::optional<std::pair<GridQualityPreviews::Key, bool>> parse(const QString& id);

private:
    mutable std::mutex lock_;
    std::shared_ptr<GridQualityPreviews> previews_;
    Decode decode_;
};

// The application's decode of a tile: only while the grid has settled and the
// store allows it for the photo, at the key's size.
QualityPreviewProvider::Decode storeQualityDecode(LibraryStore& store);

// Adds both providers to the engine over the store's caches, following the
// store's preview database as libraries open and close.
void installGridPreviewProviders(QQmlEngine& engine, LibraryStore& store);

}  // namespace pax
