#include "Browse/GridPreviewProviders.h"

#include "Browse/BrowseLog.h"

#include "Database/Photo.h"
#include "Platform/Coroutines.h"
#include "Platform/ThreadPools.h"
#include "Previews/GridPreviewActivity.h"
#include "Previews/PreviewImage.h"
#include "Previews/PreviewQImage.h"
#include "Previews/ThumbnailCache.h"
#include "Store/LibraryStore.h"

#include <QColorSpace>
#include <QCoreApplication>
#include <QPainter>
#include <QPointer>
#include <QQmlEngine>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace pax {

QImage imageOverPreview(std::shared_ptr<const PreviewImage> preview) {
    if (!preview || preview->isNull()) return {};
    const auto format = qImageFormat(preview->format);
    if (!format) return {};
    const PreviewImage& pixels = *preview;
    // The image borrows the buffer; the heap copy of the pointer keeps it until the image goes.
    auto* keeper = new std::shared_ptr<const PreviewImage>(std::move(preview));
    QImage image(
        pixels.pixels.get(), pixels.width, pixels.height, pixels.stride, *format,
        [](void* held) { delete static_cast<std::shared_ptr<const PreviewImage>*>(held); }, keeper);
    if (pixels.iccProfile && !pixels.iccProfile->empty()) {
        const QColorSpace space =
            QColorSpace::fromIccProfile(QByteArray(reinterpret_cast<const char*>(pixels.iccProfile->data()),
                                                   static_cast<qsizetype>(pixels.iccProfile->size())));
        if (space.isValid()) image.setColorSpace(space);
    }
    return image;
}

namespace {

// The scene graph draws an RGB32 texture opaque and turns every other format
// into premultiplied ARGB, which it blends: a picture handed over in another
// format would be blended over the tile's layers behind it on every frame
// (with a software rasteriser, the larger part of a scrolling frame). A
// picture with transparency is laid on the tile's backdrop colour here, as the
// tile would show it, so that the tile can leave its backdrop out once the
// picture covers it.
QImage drawnOpaque(const QImage& image) {
    if (image.isNull() || image.format() == QImage::Format_RGB32) return image;
    if (!image.hasAlphaChannel()) return image.convertToFormat(QImage::Format_RGB32);
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.setColorSpace(image.colorSpace());
    flat.fill(QColor(28, 28, 30));
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    painter.end();
    return flat;
}

// The picture at the size the tile asked for (its size in device pixels): scaled
// down, aspect kept, until it just covers the asked size (a free dimension, 0
// or less, asks nothing), never enlarged. A 384-pixel preview in a 190-pixel
// tile would otherwise be uploaded and sampled at four times the pixels it
// shows, on the thread that renders every frame.
QImage scaledToCover(const QImage& image, const QSize& requested) {
    if (image.isNull()) return image;
    const double width = image.width();
    const double height = image.height();
    double factor = 0;
    if (requested.width() > 0) factor = std::max(factor, requested.width() / width);
    if (requested.height() > 0) factor = std::max(factor, requested.height() / height);
    if (factor <= 0 || factor >= 1) return image;
    // The side that sets the factor is the asked one exactly; the other, rounded, still covers.
    QSize size(std::max({1, requested.width(), static_cast<int>(std::lround(width * factor))}),
               std::max({1, requested.height(), static_cast<int>(std::lround(height * factor))}));
    // What a cropped tile cuts off is even, so that the part shown starts on a
    // whole pixel and can be drawn texel for pixel.
    if (requested.width() > 0 && requested.height() > 0) {
        if ((size.width() - requested.width()) % 2 != 0 && size.width() < image.width()) size.rwidth() += 1;
        if ((size.height() - requested.height()) % 2 != 0 && size.height() < image.height())
            size.rheight() += 1;
    }
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The answer to one tile's request. Work on other threads reaches it through
// the shared state, which forgets the response when Qt deletes it.
class PreviewResponse final : public QQuickImageResponse {
public:
    struct State {
        std::mutex lock;
        PreviewResponse* response = nullptr;
        CancellationSource cancellation;
    };

    explicit PreviewResponse(QSize requested = {})
        : state_(std::make_shared<State>()), requested_(requested) {
        state_->response = this;
    }
    ~PreviewResponse() override {
        std::lock_guard guard(state_->lock);
        state_->response = nullptr;
    }

    std::shared_ptr<State> state() const { return state_; }
    CancellationToken token() const { return state_->cancellation.token(); }

    // Called on Qt's image reader thread: the picture is scaled and made opaque
    // there, neither on the main thread nor on the one that renders.
    QQuickTextureFactory* textureFactory() const override {
        std::lock_guard guard(imageLock_);
        return QQuickTextureFactory::textureFactoryForImage(drawnOpaque(scaledToCover(image_, requested_)));
    }
    void cancel() override { state_->cancellation.cancel(); }

    // From any thread, once; a cancelled request is answered without its image.
    static void finish(const std::shared_ptr<State>& state, QImage image) {
        std::lock_guard guard(state->lock);
        auto* response = state->response;
        if (!response || response->finished_) return;
        response->finished_ = true;
        if (!state->cancellation.token().isCancelled()) {
            std::lock_guard imageGuard(response->imageLock_);
            response->image_ = std::move(image);
        }
        Q_EMIT response->finished();
    }
    // After Qt has taken the response: from the thread's next turn.
    void finishSoon(QImage image) {
        QTimer::singleShot(0, this, [state = state_, image = std::move(image)]() mutable {
            finish(state, std::move(image));
        });
    }

private:
    std::shared_ptr<State> state_;
    const QSize requested_;
    mutable std::mutex imageLock_;
    QImage image_;
    bool finished_ = false;
};

}  // namespace

void StoredPreviewProvider::setSources(Sources sources) {
    std::lock_guard guard(lock_);
    sources_ = std::move(sources);
}

StoredPreviewProvider::Sources StoredPreviewProvider::sources() const {
    std::lock_guard guard(lock_);
    return sources_;
}

QQuickImageResponse* StoredPreviewProvider::requestImageResponse(const QString& id,
                                                                 const QSize& requestedSize) {
    auto* response = new PreviewResponse(requestedSize);
    bool valid = false;
    std::int64_t photoID = id.toLongLong(&valid);
    if (!valid) photoID = -1;
    const auto from = sources();
    if (!from.cache) {
        response->finishSoon({});
        return response;
    }
    // A hit shows without waiting.
    if (auto hit = from.cache->cachedImage(photoID)) {
        response->finishSoon(imageOverPreview(std::move(hit)));
        return response;
    }
    // A miss waits first, so tiles that only pass by never read.
    QTimer::singleShot(debounce, response, [state = response->state(), from, photoID] {
        const auto token = state->cancellation.token();
        if (token.isCancelled() || !from.store) {
            PreviewResponse::finish(state, {});
            return;
        }
        // The wait holds its thread until the cache's load, which runs on the
        // decode pool, has answered: waiting there, enough tiles would leave
        // the loads no thread.
        threadPool(Pool::previewWaits).start([state, from, photoID, token] {
            QImage image;
            try {
                image = imageOverPreview(from.cache->image(photoID, from.store, token));
            } catch (const std::exception&) {
                image = {};
            }
            PreviewResponse::finish(state, std::move(image));
        });
    });
    return response;
}

QualityPreviewProvider::QualityPreviewProvider(std::shared_ptr<GridQualityPreviews> previews, Decode decode)
    : previews_(std::move(previews)), decode_(std::move(decode)) {}

void QualityPreviewProvider::setSources(std::shared_ptr<GridQualityPreviews> previews, Decode decode) {
    std::lock_guard guard(lock_);
    previews_ = std::move(previews);
    decode_ = std::move(decode);
}

namespace {

qint64 millisecondsOf(Date date) {
    return static_cast<qint64>(date.time_since_epoch().count());
}

}  // namespace

QString QualityPreviewProvider::keyText(const Photo& photo) {
    const std::string& path = photo.sourceRelativePath ? *photo.sourceRelativePath : photo.relativePath;
    return QStringLiteral("%1/%2/%3/%4/%5")
        .arg(photo.id ? *photo.id : -1)
        .arg(photo.archiveId)
        .arg(millisecondsOf(photo.updatedAt))
        .arg(photo.fileModifiedAt ? QString::number(millisecondsOf(*photo.fileModifiedAt))
                                  : QStringLiteral("-"))
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(path))));
}

std::optional<std::pair<GridQualityPreviews::Key, bool>> QualityPreviewProvider::parse(const QString& id) {
    // The path comes last and is percent-encoded, so it holds no '/'.
    const auto parts = id.split(QLatin1Char('/'));
    if (parts.size() != 7) return std::nullopt;
    bool ok[6] = {};
    GridQualityPreviews::Key key;
    key.maxPixel = parts[0].toLongLong(&ok[0]);
    const int load = parts[1].toInt(&ok[1]);
    key.photoID = parts[2].toLongLong(&ok[2]);
    key.archiveID = parts[3].toLongLong(&ok[3]);
    key.updatedAt = Date(std::chrono::milliseconds(parts[4].toLongLong(&ok[4])));
    if (parts[5] == QLatin1String("-")) {
        ok[5] = true;
    } else {
        key.fileModifiedAt = Date(std::chrono::milliseconds(parts[5].toLongLong(&ok[5])));
    }
    for (const bool each : ok)
        if (!each) return std::nullopt;
    if (load != 0 && load != 1) return std::nullopt;
    key.path = QUrl::fromPercentEncoding(parts[6].toLatin1()).toStdString();
    return std::pair{key, load == 1};
}

QQuickImageResponse* QualityPreviewProvider::requestImageResponse(const QString& id,
                                                                  const QSize& requestedSize) {
    auto* response = new PreviewResponse(requestedSize);
    std::shared_ptr<GridQualityPreviews> previews;
    Decode decode;
    {
        std::lock_guard guard(lock_);
        previews = previews_;
        decode = decode_;
    }
    const auto parsed = parse(id);
    if (!previews || !parsed) {
        response->finishSoon({});
        return response;
    }
    const auto& [key, load] = *parsed;
    // A filled entry shows whether or not the grid moves.
    const auto entry = previews->entry(key);
    if (auto image = entry->image(); image || !load || !decode) {
        response->finishSoon(imageOverPreview(std::move(image)));
        return response;
    }
    // The cache's load blocks until the decode, which starts on the main thread,
    // has answered. The decode reads on the pool for blocking work and the load
    // runs on the decode pool, so the wait takes neither: enough tiles waiting
    // there would leave the work they wait for no thread.
    threadPool(Pool::previewWaits).start([state = response->state(), previews, decode, key, entry] {
        const auto token = state->cancellation.token();
        auto operation = [decode, key, token](CancellationToken stop) -> Image {
            // The decode stops when the cache gives up on it or this tile lets go.
            CancellationSource linked(stop);
            const auto registration = token.onCancel([&linked] { linked.cancel(); });
            const auto cancel = linked.token();
            if (cancel.isCancelled()) return nullptr;
            // Answered by the decode, by a cancel, or, should the posted call never
            // run, by its hand-off going unused; the first answer counts.
            struct Answer {
                std::mutex lock;
                std::condition_variable given;
                bool done = false;
                Image image;
                void give(Image value) {
                    {
                        std::lock_guard guard(lock);
                        if (done) return;
                        done = true;
                        image = std::move(value);
                    }
                    given.notify_all();
                }
            };
            struct Handoff {
                explicit Handoff(std::shared_ptr<Answer> given) : answer(std::move(given)) {}
                Handoff(const Handoff&) = delete;
                Handoff& operator=(const Handoff&) = delete;
                ~Handoff() { answer->give(nullptr); }
                const std::shared_ptr<Answer> answer;
            };
            auto answer = std::make_shared<Answer>();
            const auto cancelled = cancel.onCancel([answer] { answer->give(nullptr); });
            auto handoff = std::make_shared<Handoff>(answer);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [decode, key, cancel, handoff]() {
                    [](auto decode, auto key, auto cancel, auto handoff) -> QCoro::Task<> {
                        Image image;
                        try {
                            image = co_await decode(key, cancel);
                        } catch (const std::exception&) {
                            image = nullptr;
                        }
                        handoff->answer->give(std::move(image));
                    }(decode, key, cancel, handoff);
                },
                Qt::QueuedConnection);
            handoff.reset();
            std::unique_lock wait(answer->lock);
            answer->given.wait(wait, [&] { return answer->done; });
            return answer->image;
        };
        try {
            previews->load(key, operation, token);
        } catch (const std::exception&) {
        }
        PreviewResponse::finish(state, imageOverPreview(entry->image()));
    });
    return response;
}

QualityPreviewProvider::Decode storeQualityDecode(LibraryStore& store) {
    QPointer<LibraryStore> guarded(&store);
    return [guarded](GridQualityPreviews::Key key,
                     CancellationToken token) -> QCoro::Task<QualityPreviewProvider::Image> {
        using Image = QualityPreviewProvider::Image;
        // The frame keeps its own copy: the callable may go before the decode ends.
        QPointer<LibraryStore> library = guarded;
        // Scrolling started again, or the tile's photo may not be sharpened now.
        if (!library || token.isCancelled() || !GridPreviewActivity::shared().isSettled()) co_return Image();
        std::vector<std::int64_t> ids{key.photoID};
        const auto found = co_await library->photos(std::move(ids));
        if (!library || token.isCancelled() || found.empty()) co_return Image();
        const Photo photo = found.front();
        if (!GridPreviewActivity::shared().isSettled() || !library->canLoadGridQualityPreview(photo))
            co_return Image();
        // Timed so that decodes can be told apart from scrolling in the log.
        const browse::Signpost signpost("Grid Quality Decode");
        const auto message = QStringLiteral("photo_id=%1 max_pixel=%2").arg(key.photoID).arg(key.maxPixel);
        signpost.begin(message);
        auto image = co_await library->highResImage(photo, static_cast<int>(key.maxPixel), true, token);
        signpost.end(message);
        co_return image;
    };
}

void installGridPreviewProviders(QQmlEngine& engine, LibraryStore& store) {
    auto* stored = new StoredPreviewProvider();
    auto* quality =
        new QualityPreviewProvider(store.gridQualityPreviews().shared_from_this(), storeQualityDecode(store));
    // The engine owns the providers; the connection goes with the engine.
    engine.addImageProvider(QString::fromLatin1(StoredPreviewProvider::name), stored);
    engine.addImageProvider(QString::fromLatin1(QualityPreviewProvider::name), quality);
    const auto follow = [stored, cache = store.thumbnailCache().shared_from_this(), library = &store] {
        stored->setSources({cache, library->previewStore()});
    };
    follow();
    QObject::connect(&store, &LibraryStore::previewStoreChanged, &engine, follow);
}

}  // namespace pax
