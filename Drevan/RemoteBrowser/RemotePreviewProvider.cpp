/*
 * Answers QML's image requests across threads. A request returns its response at once and posts
 * work to the main thread, which finds the host's source in the registry, reads the image and
 * finishes the response. The two sides meet in a shared State that can outlive the response, and
 * its lock settles whether there is still a response to fill. The registry itself has no lock,
 * because it is used on the main thread alone.
 */
#include "RemoteBrowser/RemotePreviewProvider.h"

#include "RemoteBrowser/RemoteTilePreview.h"

#include "Platform/Coroutines.h"
#include "Platform/MainThread.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QQmlEngine>
#include <QUrl>

#include <atomic>
#include <memory>
#include <mutex>

namespace pax {

namespace {

// Main thread only.
QHash<QString, QPointer<TilePreviewSource>>& registry() {
    static QHash<QString, QPointer<TilePreviewSource>> sources;
    return sources;
}

// The answer to one tile's request; the main thread fills it through the
// shared state, which forgets the response when Qt deletes it.
class RemotePreviewResponse final : public QQuickImageResponse {
public:
    // Owned by the response and the posted work together, since Qt may delete the response before
    // that work runs.
    struct State {
        std::mutex lock;
        RemotePreviewResponse* response = nullptr;
        // Atomic because cancel() sets it, and the posted work first reads it, without the lock.
        std::atomic<bool> cancelled{false};
    };

    RemotePreviewResponse() : state_(std::make_shared<State>()) { state_->response = this; }
    ~RemotePreviewResponse() override {
        // Waits out a finish() under way on another thread, so that call never touches a deleted
        // response.
        std::lock_guard guard(state_->lock);
        state_->response = nullptr;
    }

    std::shared_ptr<State> state() const { return state_; }

    QQuickTextureFactory* textureFactory() const override {
        // The scene graph may ask from another thread than the one that stored the image.
        std::lock_guard guard(imageLock_);
        return QQuickTextureFactory::textureFactoryForImage(image_);
    }
    // Only marks the request; Qt still expects finished(), which the posted work sends.
    void cancel() override { state_->cancelled = true; }

    // From any thread, once; a cancelled request is answered without its image.
    static void finish(const std::shared_ptr<State>& state, QImage image) {
        std::lock_guard guard(state->lock);
        auto* response = state->response;
        if (!response || response->finished_) return;
        response->finished_ = true;
        if (!state->cancelled) {
            std::lock_guard imageGuard(response->imageLock_);
            response->image_ = std::move(image);
        }
        // Sent with the state's lock held, so the response cannot be deleted by another thread
        // meanwhile, but after the image lock is released, so a direct call to textureFactory()
        // does not block.
        Q_EMIT response->finished();
    }

private:
    std::shared_ptr<State> state_;
    mutable std::mutex imageLock_;
    QImage image_;
    bool finished_ = false;
};

}  // namespace

// Splits first and decodes the host after, so an encoded slash stays inside the host:
// "ab%2Fc/42/3" gives "ab/c" and 42. A third part is accepted but not read. "ab", "/42" and
// "ab/-1" give nothing.
std::optional<std::pair<QString, std::int64_t>> RemotePreviewProvider::parse(const QString& id) {
    const QStringList parts = id.split(QLatin1Char('/'));
    if (parts.size() < 2 || parts.size() > 3 || parts[0].isEmpty()) return std::nullopt;
    bool valid = false;
    const std::int64_t photoID = parts[1].toLongLong(&valid);
    if (!valid || photoID < 0) return std::nullopt;
    return std::make_pair(QUrl::fromPercentEncoding(parts[0].toUtf8()), photoID);
}

void RemotePreviewProvider::add(TilePreviewSource* source) {
    assertMainThread("RemotePreviewProvider");
    if (!source) return;
    // Copied for the handler below, which runs while the source is being destroyed and can no
    // longer ask it.
    const QString host = source->hostID();
    registry().insert(host, source);
    QObject::connect(source, &QObject::destroyed, [host, source] {
        auto& sources = registry();
        // The weak pointer to a dying source may already be null, so a null entry counts as its
        // own too.
        const auto found = sources.find(host);
        // A later source for the host stays.
        if (found != sources.end() && (found->isNull() || found->data() == source)) sources.erase(found);
    });
}

TilePreviewSource* RemotePreviewProvider::sourceFor(const QString& hostID) {
    assertMainThread("RemotePreviewProvider");
    return registry().value(hostID).data();
}

QQuickImageResponse* RemotePreviewProvider::requestImageResponse(const QString& id, const QSize&) {
    auto* response = new RemotePreviewResponse;
    // An id that does not parse is still posted, so its response finishes with an empty image.
    const auto asked = parse(id);
    // The loader is the main thread's: the image is read there, after Qt has
    // taken the response.
    ExecutionContext::mainThread().post([state = response->state(), asked] {
        QImage image;
        if (asked && !state->cancelled)
            if (TilePreviewSource* source = sourceFor(asked->first)) image = source->image(asked->second);
        RemotePreviewResponse::finish(state, std::move(image));
    });
    return response;
}

void installRemotePreviewProvider(QQmlEngine& engine) {
    // The engine takes ownership of the provider.
    engine.addImageProvider(QString::fromUtf8(RemoteTilePreview::providerName), new RemotePreviewProvider);
}

}  // namespace pax
