#pragma once

// The preview images of one host's photos for its remote library tab: the
// session's loader, confined to the main thread. Views ask for a photo's
// preview and read `images` and `missing`; the loader answers from memory or
// queues the id. What the client's preview disk cache holds is read at the
// next turn of the event loop and decoded at once: a preview on disk waits for
// no host. A flush (one at a time, after a 40 ms pause that gathers requests
// for the host) takes what is still queued in batches of 200: the disk cache
// first, the rest from the host through the session, decoded in chunks of 8 on
// the decoder's queue. Decoded images stay within a byte budget,
// least recently used first and what a window shows last; memory-pressure
// events lower the budget for good. Received bytes that decoded are written
// back to the disk cache by one writer task, within 4 MiB of queued bytes.
//
// The loader's reads, flushes and decodes run in its task scope and end with
// it; after each wait they compare its generation (raised by releaseMemory and
// resetAll) and the revoked flag. The writer belongs to the writeback queue,
// not to the loader: what was queued still reaches the disk once the tab has
// gone.

#include "PaxellonKit/Core/Bytes.h"
#include "Platform/Cancellation.h"
#include "Platform/ContinuousTime.h"
#include "Platform/TaskScope.h"
#include "Previews/PreviewDiskCache.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace pax {

class MediaFetching;
class MemoryPressureSource;

// What one view shows: a grid tile one photo, the viewer its main photo and
// its film strip. The owner tells the loader's windows apart.
class PreviewWindow {
public:
    PreviewWindow() : owner_(QUuid::createUuid()) {}

    const QUuid& owner() const { return owner_; }
    const std::set<std::int64_t>& ids() const { return ids_; }
    void setIDs(std::set<std::int64_t> ids) { ids_ = std::move(ids); }
    bool contains(std::int64_t id) const { return ids_.count(id) != 0; }

private:
    QUuid owner_;
    std::set<std::int64_t> ids_;
};

class PreviewLoader : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 decodedCost READ decodedCost NOTIFY decodedCostChanged)
    Q_PROPERTY(qint64 queuedWritebackBytes READ queuedWritebackBytes NOTIFY queuedWritebackBytesChanged)

public:
    static constexpr std::int64_t sessionMemoryBudget = 67'108'864;
    static constexpr std::size_t batchLimit = 200;
    static constexpr std::size_t decodeChunk = 8;
    static constexpr std::chrono::milliseconds flushDelay{40};
    static constexpr std::int64_t writebackQueueLimit = 4'194'304;
    static constexpr std::size_t writebackBatchEntries = 32;
    static constexpr std::int64_t writebackBatchBytes = 262'144;

    // The budget must be positive (a smaller one counts as 1). The loader
    // subscribes to `pressure` (the process's source when none) for its life.
    PreviewLoader(std::shared_ptr<PreviewDiskCache> disk, std::string hostID, std::int64_t memoryBudget,
                  MemoryPressureSource* pressure = nullptr, ContinuousTime time = ContinuousTime::system());
    ~PreviewLoader() override;

    // The loader's reads, flushes and decodes; idle() ends once none of them runs.
    TaskScope& taskScope() const { return tasks_; }

    const std::string& hostID() const { return hostID_; }
    std::int64_t memoryBudget() const { return memoryBudget_; }
    // Held weakly.
    void setSource(std::weak_ptr<MediaFetching> source) { source_ = std::move(source); }
    std::shared_ptr<MediaFetching> source() const { return source_.lock(); }

    // --- What views call
    // Asks for one photo's preview; `pendingOnHost` marks a photo the host is
    // still processing, which is never recorded as missing.
    void request(std::int64_t id, bool pendingOnHost = false);
    void setVisibleIDs(const std::set<std::int64_t>& ids, const QUuid& owner);
    void setVisibleIDs(const PreviewWindow& window) { setVisibleIDs(window.ids(), window.owner()); }
    void clearVisibleIDs(const QUuid& owner);

    // --- Reads
    const QHash<qint64, QImage>& images() const { return images_; }
    // A null image when the photo's preview is not in memory.
    QImage image(std::int64_t id) const { return images_.value(id); }
    const std::set<std::int64_t>& missing() const { return missing_; }
    std::int64_t decodedCost() const { return decodedCost_; }
    std::int64_t queuedWritebackBytes() const { return writeback_->queuedBytes; }

    // --- What the session calls
    // Queues again the previews that failed or were missing.
    void retryUnavailable();
    // Drops decoded previews and queued work; keeps what is missing or failed.
    void releaseMemory();
    // Forgets everything.
    void resetAll();
    // From now on every request is refused.
    void markRevoked();
    bool isRevoked() const { return revoked_; }
    // Removes the host's previews and library record from disk, leaving the
    // removal marker, so nothing of it is served from disk again.
    QCoro::Task<> forgetHostOnDisk();
    static QCoro::Task<> purgeDiskCache(std::shared_ptr<PreviewDiskCache> disk, std::string hostID);

    // --- The model's parts (the flush, the writer, the views' tests read them)
    void prioritizeVisible();
    void trimToBudget();
    void handleMemoryPressure(bool critical);
    // Received bytes that decoded, with the epoch and generation their flush read.
    void queueWritebacks(const std::map<std::int64_t, Bytes>& previews, PreviewDiskCache::WriteEpoch epoch,
                         std::int64_t generation);
    void discardWritebacks();
    std::set<std::int64_t> visibleIDs() const;
    // Where writeback batches go: the disk cache unless set (tests watch the batches).
    using DiskWriter =
        std::function<QCoro::Task<>(std::map<std::int64_t, Blob>, PreviewDiskCache::WriteEpoch)>;
    void setDiskWriter(DiskWriter writer) { writeback_->writer = std::move(writer); }

    std::int64_t effectiveBudget() const { return effectiveBudget_; }
    std::int64_t generation() const { return generation_; }
    const std::vector<std::int64_t>& order() const { return order_; }
    const std::vector<std::int64_t>& queue() const { return queue_; }
    const std::set<std::int64_t>& pending() const { return pending_; }
    const std::set<std::int64_t>& failed() const { return failed_; }
    const std::set<std::int64_t>& pendingOnHost() const { return pendingOnHost_; }
    const std::set<std::int64_t>& viewportRequests() const { return viewportRequests_; }
    const std::set<std::int64_t>& budgetDeniedVisibleIDs() const { return budgetDenied_; }
    bool isFlushing() const { return flushing_; }
    bool hasScheduledFlush() const { return flushTask_ != nullptr; }
    // Reads of the disk cache ahead of the flush that are waiting or running.
    bool isReadingAhead() const { return readAheadPosted_ || readsAhead_ > 0; }
    std::int64_t activeWritebackBytes() const { return writeback_->activeBytes; }
    bool isWriting() const { return writeback_->writing; }
    std::size_t queuedWritebackCount() const { return writeback_->entries.size(); }

    int retryCount() const { return retries_; }
    int releaseCount() const { return releases_; }
    int resetCount() const { return resets_; }

Q_SIGNALS:
    // The photos whose image appeared, changed or went.
    void imagesChanged(const QList<qint64>& ids);
    // The photos that joined or left `missing`.
    void missingChanged(const QList<qint64>& ids);
    void decodedCostChanged();
    void queuedWritebackBytesChanged();

private:
    struct Writeback {
        Bytes data;
        PreviewDiskCache::WriteEpoch epoch;
        std::int64_t generation = 0;
        std::uint64_t sequence = 0;
    };
    // The writeback queue, shared with its writer task so that a batch in
    // flight and what is still queued outlive the loader.
    struct WritebackState {
        std::shared_ptr<PreviewDiskCache> disk;
        std::string hostID;
        DiskWriter writer;
        std::map<std::int64_t, Writeback> entries;
        std::uint64_t sequence = 0;
        std::int64_t activeBytes = 0;
        std::int64_t queuedBytes = 0;
        bool writing = false;
        // The loader's generation and revocation, kept here for a writer that
        // outlives it.
        std::int64_t generation = 0;
        bool revoked = false;
        // What the writer asks of the loader while it has one.
        std::function<std::set<std::int64_t>()> visibleIDs;
        std::function<void()> queuedBytesChanged;
    };

    void touch(std::int64_t id);
    // True when an image went.
    bool evict(std::int64_t id);
    void store(std::int64_t id, QImage image, std::int64_t cost);
    void scheduleFlush();
    void cancelFlushTask();
    void enqueue(std::int64_t id);
    // Back into the queue for the flush, without another read ahead.
    void requeue(std::int64_t id);
    void scheduleReadAhead();
    ScopedTask<> readAhead(std::vector<std::int64_t> ids);
    ScopedTask<> readAheadChunks(std::vector<std::int64_t> ids);
    void setDecodedCost(std::int64_t cost);
    void setQueuedWritebackBytes(std::int64_t bytes);
    void addMissing(std::int64_t id);
    void startWritebackIfIdle();
    ScopedTask<> flush();
    ScopedTask<std::set<std::int64_t>> decodeAndStore(std::map<std::int64_t, Bytes> received,
                                                      std::vector<std::int64_t> ids, std::int64_t generation);
    bool isCurrent(std::int64_t generation) const { return generation_ == generation && !revoked_; }
    ScopedTask<> runFlushTask(std::shared_ptr<CancellationSource> task);
    static QCoro::Task<> runWritebacks(std::shared_ptr<WritebackState> state);

    std::shared_ptr<PreviewDiskCache> disk_;
    std::string hostID_;
    std::int64_t memoryBudget_;
    std::int64_t effectiveBudget_;
    ContinuousTime time_;
    std::weak_ptr<MediaFetching> source_;

    QHash<qint64, QImage> images_;
    std::vector<std::int64_t> order_;
    std::unordered_map<std::int64_t, std::int64_t> costs_;
    std::int64_t decodedCost_ = 0;
    std::set<std::int64_t> missing_;
    std::int64_t generation_ = 0;
    bool revoked_ = false;
    std::map<QUuid, std::set<std::int64_t>> visibleWindows_;
    bool visibleSchedulingEnabled_ = false;
    std::set<std::int64_t> budgetDenied_;
    bool flushing_ = false;
    std::set<std::int64_t> pending_;
    std::set<std::int64_t> viewportRequests_;
    std::set<std::int64_t> failed_;
    std::set<std::int64_t> pendingOnHost_;
    std::vector<std::int64_t> queue_;
    // Queued ids the disk cache has not been asked about yet, in request order.
    std::vector<std::int64_t> readAheadIDs_;
    bool readAheadPosted_ = false;
    int readsAhead_ = 0;
    std::shared_ptr<CancellationSource> flushTask_;
    std::shared_ptr<WritebackState> writeback_;
    struct PressureSubscription;
    std::unique_ptr<PressureSubscription> pressure_;

    int retries_ = 0;
    int releases_ = 0;
    int resets_ = 0;

    mutable TaskScope tasks_;
};

}  // namespace pax
