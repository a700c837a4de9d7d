#pragma once

// Full-resolution renders of one host's photos for the remote viewer, one
// cache per session: the host renders at most 2048 pixels on the long side,
// the bytes are decoded on the image-decode pool, and the six most recently
// used images stay in memory. Concurrent fetches of one photo share a single
// host request; the ids whose latest attempt gave nothing are kept apart.
//
// Main thread only; fetches run in the cache's task scope and end with it.
// removeAll() raises the generation, so a fetch that started before it leaves
// the emptied cache alone. The decoded images are
// also published, under the cache's key, for the views' image provider,
// which reads them from the render thread.

#include "Platform/Cancellation.h"
#include "Platform/TaskScope.h"

#include "PaxellonKit/Core/Bytes.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace pax {

class MediaFetching;

class RenderCache final : public QObject {
    Q_OBJECT

public:
    static constexpr std::size_t capacity = 6;
    static constexpr std::int64_t largestPixelSize = 2048;
    // Renders are refused from their header beyond this long side, and the
    // decoder may allocate no more than this many megabytes.
    static constexpr int largestAcceptedSide = 2 * largestPixelSize;
    static constexpr int decodeAllocationLimitMB = 64;

    explicit RenderCache(QObject* parent = nullptr);
    ~RenderCache() override;

    // The cache's fetches; idle() ends once none of them runs.
    TaskScope& taskScope() const { return tasks_; }

    // Held weakly.
    void setSource(std::weak_ptr<MediaFetching> source) { source_ = std::move(source); }
    std::shared_ptr<MediaFetching> source() const { return source_.lock(); }

    // The decoded render of `photoID`, or nothing. A hit counts as a use.
    // Cancelling `token` never stops the shared host request (only removeAll
    // does); a cancelled caller that gets nothing leaves `unavailable` alone.
    ScopedTask<std::optional<QImage>> fetch(std::int64_t photoID, CancellationToken token = {});
    // Starts a new generation, stops the running requests and forgets everything.
    void removeAll();

    std::uint64_t generation() const { return generation_; }
    const std::map<std::int64_t, QImage>& images() const { return images_; }
    bool holds(std::int64_t photoID) const { return images_.contains(photoID); }
    const std::set<std::int64_t>& unavailable() const { return unavailable_; }
    // The keys of `images`, least recently used first.
    const std::vector<std::int64_t>& order() const { return order_; }
    bool isInFlight(std::int64_t photoID) const { return inFlight_.contains(photoID); }
    std::size_t inFlightCount() const { return inFlight_.size(); }

    // The name the image provider knows this cache by.
    const QString& key() const { return key_; }
    // A published render; nothing for an unknown cache or id. Any thread.
    static std::optional<QImage> publishedImage(const QString& cacheKey, std::int64_t photoID);

    // The render bytes as an image: nothing for bytes that are not an image,
    // a header past largestAcceptedSide, or a decode over the allocation
    // limit; a long side past largestPixelSize is scaled down to it. Any thread.
    static std::optional<QImage> decodeRender(const Bytes& bytes);

Q_SIGNALS:
    // `images` gained, replaced or lost the entry of `photoID`.
    void imageChanged(qint64 photoID);
    // `unavailable` gained or lost `photoID`.
    void availabilityChanged(qint64 photoID);

private:
    struct Job;

    void store(std::int64_t photoID, QImage image);
    void touch(std::int64_t photoID);
    void publish(std::int64_t photoID, const QImage* image);

    std::map<std::int64_t, QImage> images_;
    std::set<std::int64_t> unavailable_;
    std::uint64_t generation_ = 0;
    std::vector<std::int64_t> order_;
    std::map<std::int64_t, std::shared_ptr<Job>> inFlight_;
    std::weak_ptr<MediaFetching> source_;
    QString key_;

    mutable TaskScope tasks_;
};

}  // namespace pax
