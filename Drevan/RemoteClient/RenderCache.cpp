#include "RemoteClient/RenderCache.h"

#include "RemoteClient/MediaFetching.h"

#include "Platform/Completion.h"
#include "Platform/Coroutines.h"
#include "Platform/MainThread.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QUuid>

#include <algorithm>
#include <mutex>

namespace pax {

namespace {

using Render = std::optional<QImage>;

// The views' copy of every cache's images, read by the image provider from
// its own thread. QImage copies share their pixels.
struct Published {
    std::mutex mutex;
    std::map<QString, std::map<std::int64_t, QImage>> images;
};

Published& published() {
    static Published instance;
    return instance;
}

QCoro::Task<Render> renderJob(std::weak_ptr<MediaFetching> weak, std::int64_t photoID,
                              CancellationToken token) {
    auto source = weak.lock();
    if (!source) co_return std::nullopt;
    std::optional<Bytes> bytes;
    try {
        bytes = co_await source->render(photoID, RenderCache::largestPixelSize, token);
    } catch (...) {
        // A host error, a lost media connection or a cancelled request: no image.
        co_return std::nullopt;
    }
    source.reset();
    if (!bytes || bytes->empty() || token.isCancelled()) co_return std::nullopt;
    auto decode = [data = std::move(*bytes)] { return RenderCache::decodeRender(data); };
    co_return co_await runOnPool(Pool::imageDecode, decode);
}

// The end-of-image marker within the last bytes (in entropy-coded data 0xFF
// is never followed by 0xD9, so only the marker itself matches).
bool endsWithJpegEnd(const Bytes& bytes) {
    const std::size_t from = bytes.size() > 32 ? bytes.size() - 32 : 0;
    for (std::size_t i = bytes.size(); i-- > from + 1;)
        if (bytes[i - 1] == 0xFF && bytes[i] == 0xD9) return true;
    return false;
}

}  // namespace

// One host request and its decode, shared by every fetch of the photo in the
// generation that started it. Cancelling it answers nothing at once; the
// request itself runs on to its end and is ignored.
struct RenderCache::Job {
    std::shared_ptr<Completion<Render>> result;
    CancellationSource cancellation;
    CancellationRegistration answerOnCancel;
};

RenderCache::RenderCache(QObject* parent)
    : QObject(parent), key_(QUuid::createUuid().toString(QUuid::WithoutBraces)) {}

RenderCache::~RenderCache() {
    for (auto& [id, job] : inFlight_) job->cancellation.cancel();
    std::lock_guard lock(published().mutex);
    published().images.erase(key_);
}

ScopedTask<std::optional<QImage>> RenderCache::fetch(std::int64_t photoID, CancellationToken token) {
    assertMainThread("RenderCache");
    if (const auto hit = images_.find(photoID); hit != images_.end()) {
        touch(photoID);
        // A copy: QCoro moves what co_return names, and the cache keeps its own.
        QImage image = hit->second;
        co_return image;
    }
    const std::uint64_t generation = generation_;

    if (const auto running = inFlight_.find(photoID); running != inFlight_.end()) {
        // A joining caller changes nothing; the one that started the job does.
        const auto result = running->second->result;
        Render value = co_await result->wait();
        if (generation_ != generation) co_return std::nullopt;
        co_return value;
    }

    auto job = std::make_shared<Job>();
    job->result = Completion<Render>::of(renderJob(source_, photoID, job->cancellation.token()));
    job->answerOnCancel =
        job->cancellation.token().onCancel([weak = std::weak_ptr<Completion<Render>>(job->result)] {
            if (const auto result = weak.lock()) result->setValue(std::nullopt);
        });
    inFlight_[photoID] = job;
    const auto result = job->result;
    job.reset();

    Render value = co_await result->wait();
    if (generation_ != generation) co_return std::nullopt;
    inFlight_.erase(photoID);
    if (value) {
        if (unavailable_.erase(photoID) > 0) Q_EMIT availabilityChanged(photoID);
        store(photoID, *value);
        co_return value;
    }
    if (!token.isCancelled() && unavailable_.insert(photoID).second) Q_EMIT availabilityChanged(photoID);
    co_return std::nullopt;
}

void RenderCache::removeAll() {
    assertMainThread("RenderCache");
    ++generation_;
    auto running = std::move(inFlight_);
    inFlight_.clear();
    for (auto& [id, job] : running) job->cancellation.cancel();
    running.clear();
    auto dropped = std::move(images_);
    images_.clear();
    order_.clear();
    auto wasUnavailable = std::move(unavailable_);
    unavailable_.clear();
    {
        std::lock_guard lock(published().mutex);
        published().images.erase(key_);
    }
    for (const auto& [id, image] : dropped) Q_EMIT imageChanged(id);
    for (const auto id : wasUnavailable) Q_EMIT availabilityChanged(id);
}

void RenderCache::store(std::int64_t photoID, QImage image) {
    if (images_.contains(photoID))
        touch(photoID);
    else
        order_.push_back(photoID);
    images_[photoID] = image;
    publish(photoID, &image);
    Q_EMIT imageChanged(photoID);
    while (order_.size() > capacity) {
        const std::int64_t evicted = order_.front();
        order_.erase(order_.begin());
        images_.erase(evicted);
        publish(evicted, nullptr);
        Q_EMIT imageChanged(evicted);
    }
}

void RenderCache::touch(std::int64_t photoID) {
    const auto found = std::find(order_.begin(), order_.end(), photoID);
    if (found == order_.end()) return;
    order_.erase(found);
    order_.push_back(photoID);
}

void RenderCache::publish(std::int64_t photoID, const QImage* image) {
    std::lock_guard lock(published().mutex);
    auto& mine = published().images[key_];
    if (image)
        mine[photoID] = *image;
    else
        mine.erase(photoID);
}

std::optional<QImage> RenderCache::publishedImage(const QString& cacheKey, std::int64_t photoID) {
    std::lock_guard lock(published().mutex);
    const auto cache = published().images.find(cacheKey);
    if (cache == published().images.end()) return std::nullopt;
    const auto found = cache->second.find(photoID);
    if (found == cache->second.end()) return std::nullopt;
    return found->second;
}

std::optional<QImage> RenderCache::decodeRender(const Bytes& bytes) {
    if (bytes.empty()) return std::nullopt;
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
    QImageReader reader(&buffer);
    reader.setAllocationLimit(decodeAllocationLimitMB);
    const QSize size = reader.size();
    // The header decides before any pixel is allocated.
    if (!size.isValid() || size.isEmpty()) return std::nullopt;
    const int longSide = std::max(size.width(), size.height());
    if (longSide > largestAcceptedSide) return std::nullopt;
    if (longSide > largestPixelSize)
        reader.setScaledSize(size.scaled(int(largestPixelSize), int(largestPixelSize), Qt::KeepAspectRatio));
    // The JPEG decoder fills a cut-off scan with grey and reports success:
    // a render counts only with its end-of-image marker near the end.
    if (reader.format() == "jpeg" && !endsWithJpegEnd(bytes)) return std::nullopt;
    QImage image;
    if (!reader.read(&image) || image.isNull()) return std::nullopt;
    return image;
}

}  // namespace pax
