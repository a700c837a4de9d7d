/*
 * Fetches preview images for remote media ids and keeps them in memory under a cost budget, with a
 * disk cache behind them. A request enters a queue that two workers drain: a read-ahead that takes
 * what the disk already has, and a delayed flush that tries the disk, then the host, and marks
 * what neither gave as missing or failed. Both decode and store in chunks. Fetched bytes that
 * decoded go to a writer that lives on shared state and can outlast the loader. Queues and sets
 * belong to the main thread, and each wait is followed by a generation check, because a release
 * may have emptied them meanwhile.
 */
#include "RemoteClient/PreviewLoader.h"

#include "Platform/Coroutines.h"
#include "Platform/MainThread.h"
#include "Previews/MemoryPressureSource.h"
#include "RemoteClient/MediaFetching.h"
#include "RemoteClient/PreviewDecoder.h"

#include <QPointer>

#include <algorithm>
#include <exception>
#include <iterator>
#include <optional>
#include <utility>

namespace pax {

struct PreviewLoader::PressureSubscription {
    std::unique_ptr<MemoryPressureSource::Subscription> subscription;
};

namespace {

// A std::set iterates in ascending order, so the signals built from it carry sorted ids without
// duplicates.
QList<qint64> listOf(const std::set<std::int64_t>& ids) {
    return QList<qint64>(ids.begin(), ids.end());
}

}  // namespace

// A budget of zero or less becomes 1, so no division or comparison meets a non-positive limit. The
// effective budget starts equal to it and is what memory pressure lowers.
PreviewLoader::PreviewLoader(std::shared_ptr<PreviewDiskCache> disk, std::string hostID,
                             std::int64_t memoryBudget, MemoryPressureSource* pressure, ContinuousTime time)
    : disk_(std::move(disk)),
      hostID_(std::move(hostID)),
      memoryBudget_(std::max<std::int64_t>(memoryBudget, 1)),
      effectiveBudget_(memoryBudget_),
      time_(std::move(time)),
      writeback_(std::make_shared<WritebackState>()),
      pressure_(std::make_unique<PressureSubscription>()) {
    // The writer works from this state and not from the loader, so it needs its own disk and host.
    // The two callbacks below capture this, which is why the destructor has to empty them.
    writeback_->disk = disk_;
    writeback_->hostID = hostID_;
    writeback_->visibleIDs = [this] { return visibleIDs(); };
    writeback_->queuedBytesChanged = [this] { Q_EMIT queuedWritebackBytesChanged(); };
    // The source fires on its own thread, perhaps as the loader goes: the
    // reaction runs on the main thread while the loader is there.
    QPointer<PreviewLoader> self(this);
    MemoryPressureSource& source = pressure ? *pressure : MemoryPressureSource::shared();
    pressure_->subscription = source.subscribe([self](MemoryPressureLevel level) {
        // A return to normal changes nothing here: a budget that was lowered stays lowered.
        if (level == MemoryPressureLevel::normal) return;
        const bool critical = level == MemoryPressureLevel::critical;
        // The QPointer is tested inside the posted call, on the thread where the loader is
        // destroyed, and not in the handler, where the loader could go between test and use.
        ExecutionContext::mainThread().post([self, critical] {
            if (self) self->handleMemoryPressure(critical);
        });
    });
}

PreviewLoader::~PreviewLoader() {
    // No handler runs once the subscription is gone.
    pressure_.reset();
    cancelFlushTask();
    // The writer goes on without the loader.
    writeback_->visibleIDs = {};
    writeback_->queuedBytesChanged = {};
}

// --- Requests and windows

void PreviewLoader::request(std::int64_t id, bool pendingOnHost) {
    assertMainThread("PreviewLoader");
    if (revoked_) return;
    if (pendingOnHost) pendingOnHost_.insert(id);
    if (images_.contains(id)) {
        touch(id);
        return;
    }
    if (budgetDenied_.count(id) || missing_.count(id) || pending_.count(id)) return;
    enqueue(id);
}

// The id goes to both workers. The flush sleeps for its delay first, which gives the read-ahead
// time to take cached ids off the queue before a batch is formed.
void PreviewLoader::enqueue(std::int64_t id) {
    pending_.insert(id);
    requeue(id);
    // A host ID that is not a plain name must not reach the disk cache; each route to the cache in
    // this code makes the same test.
    if (disk_ && PreviewDiskCache::isPlainName(hostID_)) {
        readAheadIDs_.push_back(id);
        scheduleReadAhead();
    }
}

// Only puts the id back in line, without a new read-ahead; the caller has to make sure that it is
// in pending_. Being visible now marks it as a viewport request, which may be dropped if it
// scrolls away. An id asked for while outside the windows is kept until it is served.
void PreviewLoader::requeue(std::int64_t id) {
    if (visibleIDs().count(id)) viewportRequests_.insert(id);
    queue_.push_back(id);
    scheduleFlush();
}

// The union over all owners: an id that two windows show stays visible until both have let go of
// it.
std::set<std::int64_t> PreviewLoader::visibleIDs() const {
    std::set<std::int64_t> visible;
    for (const auto& [owner, ids] : visibleWindows_) visible.insert(ids.begin(), ids.end());
    return visible;
}

void PreviewLoader::setVisibleIDs(const std::set<std::int64_t>& ids, const QUuid& owner) {
    assertMainThread("PreviewLoader");
    // Set even for an empty window, so that from the first report on, requests that scrolled away
    // are dropped. Until then, prioritizeVisible leaves the queue alone.
    visibleSchedulingEnabled_ = true;
    if (!ids.empty())
        visibleWindows_[owner] = ids;
    else
        visibleWindows_.erase(owner);
    prioritizeVisible();
    trimToBudget();
}

void PreviewLoader::clearVisibleIDs(const QUuid& owner) {
    assertMainThread("PreviewLoader");
    visibleWindows_.erase(owner);
    prioritizeVisible();
    trimToBudget();
}

void PreviewLoader::prioritizeVisible() {
    if (!visibleSchedulingEnabled_) return;
    const std::set<std::int64_t> visible = visibleIDs();
    // A refusal lasts only while the tile stays in view. Once hidden, it may be requested again on
    // its return, when there may be room.
    std::erase_if(budgetDenied_, [&](std::int64_t id) { return !visible.count(id); });
    // A tile that scrolled away before its preview was fetched asks again when it comes back.
    std::erase_if(queue_, [&](std::int64_t id) {
        if (!viewportRequests_.count(id) || visible.count(id)) return false;
        // Without this, request() would take the id for one still under way and never queue it
        // again.
        pending_.erase(id);
        viewportRequests_.erase(id);
        failed_.erase(id);
        return true;
    });
}

// --- Memory

void PreviewLoader::touch(std::int64_t id) {
    std::erase(order_, id);
    order_.push_back(id);
}

// Keeps images_, costs_, order_ and the running total in step. It sends no signal, so the caller
// has to announce the change. An id that is not held leaves everything as it was and gives false.
bool PreviewLoader::evict(std::int64_t id) {
    const bool removed = images_.remove(id) > 0;
    if (const auto cost = costs_.find(id); cost != costs_.end()) {
        decodedCost_ -= cost->second;
        costs_.erase(cost);
    }
    std::erase(order_, id);
    return removed;
}

// For example, a 256 × 256 image with 20,000 encoded bytes costs 1,024 × 256 + 20,000 + 16,384 =
// 298,528. With an effective budget of 200,000 it is refused, and if visible it is noted in
// budgetDenied_ so that its tile does not fetch it over and over.
void PreviewLoader::store(std::int64_t id, QImage image, std::int64_t cost) {
    const std::int64_t costBefore = decodedCost_;
    pending_.erase(id);
    std::set<std::int64_t> changed;
    // The old image goes first, so a replacement does not count its cost twice. When the new one
    // is then refused, the id still counts as changed, because its old image is gone.
    if (evict(id)) changed.insert(id);
    if (effectiveBudget_ < cost) {
        if (visibleIDs().count(id)) budgetDenied_.insert(id);
    } else {
        images_.insert(id, std::move(image));
        costs_[id] = cost;
        decodedCost_ += cost;
        touch(id);
        changed.insert(id);
    }
    // The trim announces what it evicts itself.
    if (!changed.empty()) Q_EMIT imagesChanged(listOf(changed));
    if (decodedCost_ != costBefore) Q_EMIT decodedCostChanged();
    trimToBudget();
}

// Evicts the least recently used hidden image first and a visible one only when no hidden one is
// left. With a budget of 900 and B 400 (visible), A 300 (hidden), C 400 (visible) from oldest to
// newest, the total of 1,100 drops to 800 by evicting A, although B is older.
void PreviewLoader::trimToBudget() {
    if (decodedCost_ <= effectiveBudget_ || order_.empty()) return;
    const std::set<std::int64_t> visible = visibleIDs();
    std::set<std::int64_t> evicted;
    while (decodedCost_ > effectiveBudget_ && !order_.empty()) {
        const auto hidden =
            std::find_if(order_.begin(), order_.end(), [&](std::int64_t id) { return !visible.count(id); });
        const std::int64_t victim = hidden != order_.end() ? *hidden : order_.front();
        // A visible tile would ask for its image again at once and push out another visible one,
        // in an endless round; the refusal stops that.
        if (visible.count(victim)) budgetDenied_.insert(victim);
        evict(victim);
        evicted.insert(victim);
    }
    if (!evicted.empty()) {
        Q_EMIT imagesChanged(listOf(evicted));
        Q_EMIT decodedCostChanged();
    }
}

void PreviewLoader::handleMemoryPressure(bool critical) {
    const std::int64_t target = std::max<std::int64_t>(memoryBudget_ / (critical ? 8 : 2), 1);
    // The budget only goes down here. From 64,000,000 a critical warning sets 8,000,000, and a
    // milder one after it, with a target of 32,000,000, leaves it there.
    effectiveBudget_ = std::min(effectiveBudget_, target);
    trimToBudget();
}

// --- What the session calls

void PreviewLoader::releaseMemory() {
    assertMainThread("PreviewLoader");
    ++releases_;
    // The new number makes work that is waiting stale: it compares the generation it started with
    // when it resumes. The writer has its own copy, so that it drops batches from before the
    // release.
    ++generation_;
    writeback_->generation = generation_;
    budgetDenied_.clear();
    discardWritebacks();
    cancelFlushTask();
    // The ids are read before the clear and announced after it, so a slot that calls back finds
    // the loader already empty.
    const QList<qint64> dropped = images_.keys();
    const bool hadCost = decodedCost_ != 0;
    images_.clear();
    order_.clear();
    costs_.clear();
    decodedCost_ = 0;
    pending_.clear();
    viewportRequests_.clear();
    queue_.clear();
    readAheadIDs_.clear();
    if (!dropped.isEmpty()) Q_EMIT imagesChanged(dropped);
    if (hadCost) Q_EMIT decodedCostChanged();
}

void PreviewLoader::resetAll() {
    assertMainThread("PreviewLoader");
    ++resets_;
    const QList<qint64> wasMissing = listOf(missing_);
    missing_.clear();
    failed_.clear();
    pendingOnHost_.clear();
    visibleWindows_.clear();
    visibleSchedulingEnabled_ = false;
    // The rest as releaseMemory, but without counting a release.
    --releases_;
    releaseMemory();
    if (!wasMissing.isEmpty()) Q_EMIT missingChanged(wasMissing);
}

// Gives failed and missing ids another try. Both sets are emptied before the loop, since request()
// refuses an id that is still in missing_.
void PreviewLoader::retryUnavailable() {
    assertMainThread("PreviewLoader");
    if (revoked_) return;
    ++retries_;
    std::set<std::int64_t> again = failed_;
    again.insert(missing_.begin(), missing_.end());
    const QList<qint64> wasMissing = listOf(missing_);
    failed_.clear();
    missing_.clear();
    if (!wasMissing.isEmpty()) Q_EMIT missingChanged(wasMissing);
    for (const std::int64_t id : again) {
        if (images_.contains(id)) {
            touch(id);
            continue;
        }
        if (budgetDenied_.count(id) || pending_.count(id)) continue;
        enqueue(id);
    }
}

void PreviewLoader::markRevoked() {
    assertMainThread("PreviewLoader");
    revoked_ = true;
    // The writer does not see the loader's flag, so it has to be told separately to drop what it
    // has not yet begun to write.
    writeback_->revoked = true;
}

QCoro::Task<> PreviewLoader::forgetHostOnDisk() {
    co_await purgeDiskCache(disk_, hostID_);
}

// Uses only its by-value parameters, which live in the coroutine's frame, so the purge does not
// depend on the loader while it waits.
QCoro::Task<> PreviewLoader::purgeDiskCache(std::shared_ptr<PreviewDiskCache> disk, std::string hostID) {
    if (!disk || !PreviewDiskCache::isPlainName(hostID)) co_return;
    co_await disk->forgetAsync(std::move(hostID));
}

// --- Reading ahead from the disk cache

void PreviewLoader::scheduleReadAhead() {
    if (readAheadPosted_) return;
    readAheadPosted_ = true;
    // At the next turn, so that the requests of one layout pass make one read.
    tasks_.post([this]() -> ScopedTask<> {
        // Cleared before the read begins, so ids that arrive while it waits on the disk post a
        // read of their own.
        readAheadPosted_ = false;
        std::vector<std::int64_t> ids = std::exchange(readAheadIDs_, {});
        if (ids.empty() || revoked_) co_return;
        co_await readAhead(std::move(ids));
    });
}

namespace {

// Holds the cache for as long as the read runs, also when its reader stops waiting.
QCoro::Task<std::map<std::int64_t, Bytes>> readFromDisk(std::shared_ptr<PreviewDiskCache> disk,
                                                        std::string hostID, std::vector<std::int64_t> ids) {
    co_return co_await disk->cachedPreviewsAsync(std::move(hostID), std::move(ids));
}

}  // namespace

// readsAhead_ counts the reads under way; it is lowered on an exception too, or it would stay too
// high.
ScopedTask<> PreviewLoader::readAhead(std::vector<std::int64_t> ids) {
    ++readsAhead_;
    try {
        co_await readAheadChunks(std::move(ids));
    } catch (...) {
        --readsAhead_;
        throw;
    }
    --readsAhead_;
}

ScopedTask<> PreviewLoader::readAheadChunks(std::vector<std::int64_t> ids) {
    const std::int64_t generation = generation_;
    std::vector<std::vector<std::int64_t>> pieces;
    for (std::size_t start = 0; start < ids.size(); start += decodeChunk)
        pieces.emplace_back(
            ids.begin() + static_cast<std::ptrdiff_t>(start),
            ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), start + decodeChunk)));
    // The disk is read a chunk at a time, one chunk ahead of the decoder, and
    // the decoder has the next chunk while this one is stored: the first image
    // waits for one small read instead of all of them, and the decoder need
    // not wait for the disk or the main thread. Work gone stale costs a chunk more.
    std::optional<QCoro::Task<std::map<std::int64_t, Bytes>>> reading;
    if (!pieces.empty()) reading.emplace(readFromDisk(disk_, hostID_, pieces.front()));
    struct InDecoder {
        QCoro::Task<std::vector<PreviewDecoder::Result>> task;
        std::vector<std::int64_t> ids;
    };
    std::optional<InDecoder> decoding;
    // One turn more than there are pieces, to store the last one. With three pieces, turn 0 sends
    // piece 0 to the decoder; turn 1 sends piece 1 and stores 0; turn 2 sends piece 2 and stores
    // 1; turn 3 only stores 2.
    for (std::size_t k = 0; k <= pieces.size(); ++k) {
        std::optional<InDecoder> next;
        if (k < pieces.size()) {
            std::map<std::int64_t, Bytes> cached = co_await std::move(*reading);
            if (!isCurrent(generation)) co_return;
            reading.reset();
            // A QCoro task starts when it is called, so the next read runs while this piece is
            // being decoded.
            if (k + 1 < pieces.size()) reading.emplace(readFromDisk(disk_, hostID_, pieces[k + 1]));
            // What a flush took into a batch meanwhile, or a window's change
            // dropped, is no longer this read's to deliver.
            const std::set<std::int64_t> queued(queue_.begin(), queue_.end());
            std::vector<PreviewDecoder::Item> items;
            std::vector<std::int64_t> found;
            for (const std::int64_t id : pieces[k]) {
                const auto bytes = cached.find(id);
                if (bytes == cached.end() || !queued.count(id)) continue;
                found.push_back(id);
                items.emplace_back(id, std::move(bytes->second));
            }
            if (!found.empty()) {
                const std::set<std::int64_t> taken(found.begin(), found.end());
                // Off the queue, so that the flush does not fetch them as well, but still in
                // pending_, so that a new request does not queue them twice.
                std::erase_if(queue_, [&](std::int64_t id) { return taken.count(id) != 0; });
                for (const std::int64_t id : found) viewportRequests_.erase(id);
                next.emplace(InDecoder{PreviewDecoder::shared().decode(std::move(items)), std::move(found)});
            }
        }
        if (decoding) {
            std::vector<PreviewDecoder::Result> decoded = co_await decoding->task;
            if (!isCurrent(generation)) co_return;
            std::set<std::int64_t> stored;
            for (auto& [id, preview] : decoded) {
                stored.insert(id);
                store(id, std::move(preview.image), preview.cost);
            }
            // A damaged file: the flush reads the disk once more and then asks the host.
            for (const std::int64_t id : decoding->ids)
                if (!stored.count(id) && pending_.count(id)) requeue(id);
        }
        decoding = std::move(next);
    }
}

// --- The flush

void PreviewLoader::scheduleFlush() {
    // At most one flush sleeps or runs. Ids queued during a flush are taken by its own loop, or by
    // the call that runFlushTask makes at its end.
    if (flushTask_ || flushing_ || queue_.empty()) return;
    auto task = std::make_shared<CancellationSource>();
    flushTask_ = task;
    tasks_.post([this, task] { return runFlushTask(task); });
}

void PreviewLoader::cancelFlushTask() {
    if (flushTask_) flushTask_->cancel();
    flushTask_.reset();
}

ScopedTask<> PreviewLoader::runFlushTask(std::shared_ptr<CancellationSource> task) {
    if (task->isCancelled()) co_return;
    try {
        co_await time_.sleep(flushDelay, task->token());
    } catch (const CancelledError&) {
        co_return;
    }
    // A cancelled task may already have a successor; only the one still registered may go on to
    // flush.
    if (task->isCancelled() || flushTask_ != task) co_return;
    // From here on cancelFlushTask no longer reaches this run; a release stops it through the
    // generation instead.
    flushTask_.reset();
    flushing_ = true;
    co_await flush();
    flushing_ = false;
    // Picks up what was queued after a release ended the flush early, since scheduleFlush did
    // nothing while flushing_ was set.
    scheduleFlush();
}

ScopedTask<> PreviewLoader::flush() {
    const std::int64_t generation = generation_;
    const std::shared_ptr<PreviewDiskCache> disk = disk_;
    const std::string hostID = hostID_;
    const bool diskUsable = disk && PreviewDiskCache::isPlainName(hostID);
    PreviewDiskCache::WriteEpoch epoch;
    if (diskUsable) {
        // Read once, before anything is fetched, and kept with the bytes up to the disk write, so
        // a write carries the epoch from before its fetch and not that of the moment it runs.
        epoch = co_await disk->writeEpochAsync(hostID);
    }
    while (true) {
        if (!isCurrent(generation) || queue_.empty()) co_return;
        std::set<std::int64_t> visible = visibleIDs();
        // Visible ids move to the front and both groups keep their order: with 2 and 4 visible, 1,
        // 2, 3, 4 becomes 2, 4, 1, 3. It is done anew for each batch, as the windows may have
        // moved.
        if (!visible.empty())
            std::stable_partition(queue_.begin(), queue_.end(),
                                  [&](std::int64_t id) { return visible.count(id); });
        const std::size_t take = std::min(queue_.size(), batchLimit);
        const std::vector<std::int64_t> batch(queue_.begin(),
                                              queue_.begin() + static_cast<std::ptrdiff_t>(take));
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(take));
        std::set<std::int64_t> batchViewport;
        for (const std::int64_t id : batch)
            if (viewportRequests_.erase(id)) batchViewport.insert(id);

        std::map<std::int64_t, Bytes> cached;
        if (diskUsable) {
            cached = co_await disk->cachedPreviewsAsync(hostID, batch);
            if (!isCurrent(generation)) co_return;
        }
        const std::set<std::int64_t> fromDisk = co_await decodeAndStore(std::move(cached), batch, generation);
        if (!isCurrent(generation)) co_return;

        visible = visibleIDs();
        std::set<std::int64_t> stale;
        // The last chance to save a trip to the host: ids asked for by a tile that has since
        // scrolled away are let go, neither failed nor missing, and can be requested again.
        for (const std::int64_t id : batchViewport) {
            if (visible.count(id)) continue;
            stale.insert(id);
            pending_.erase(id);
            failed_.erase(id);
        }
        std::vector<std::int64_t> toFetch;
        for (const std::int64_t id : batch)
            if (!fromDisk.count(id) && !stale.count(id)) toFetch.push_back(id);
        if (toFetch.empty()) continue;

        // The lock keeps the source alive across both fetches of this batch.
        const std::shared_ptr<MediaFetching> source = source_.lock();
        // Failed means that the host gave no answer, in contrast to missing, where it answered
        // without a usable preview. Only missing ids are blocked in request().
        const auto markFailed = [this](const std::vector<std::int64_t>& ids) {
            for (const std::int64_t id : ids) {
                pending_.erase(id);
                failed_.insert(id);
            }
        };
        if (!source) {
            markFailed(toFetch);
            continue;
        }
        std::map<std::int64_t, Bytes> received;
        bool fetched = true;
        try {
            received = co_await source->previewBatch(toFetch, tasks_.token());
        } catch (...) {
            fetched = false;
        }
        if (!isCurrent(generation)) co_return;
        if (!fetched) {
            markFailed(toFetch);
            continue;
        }
        // Only what was asked for: a host's extra previews are neither decoded nor stored.
        const std::set<std::int64_t> asked(toFetch.begin(), toFetch.end());
        std::erase_if(received, [&](const auto& entry) { return !asked.count(entry.first); });
        // Passes a copy, since the encoded bytes are needed again below for the AVIF check and the
        // writeback.
        std::set<std::int64_t> decoded = co_await decodeAndStore(received, toFetch, generation);
        if (!isCurrent(generation)) co_return;

        // AVIF this computer could not decode is asked for once more as JPEG.
        visible = visibleIDs();
        std::set<std::int64_t> givenUp;
        std::vector<std::int64_t> retried;
        for (const std::int64_t id : toFetch) {
            if (decoded.count(id)) continue;
            const auto bytes = received.find(id);
            if (bytes == received.end() || !PreviewDecoder::isAVIF(bytes->second)) continue;
            if (batchViewport.count(id) && !visible.count(id))
                givenUp.insert(id);
            else
                retried.push_back(id);
        }
        if (!retried.empty()) {
            std::map<std::int64_t, Bytes> second;
            bool compatible = true;
            try {
                second = co_await source->jpegPreviewBatch(retried, tasks_.token());
            } catch (...) {
                compatible = false;
            }
            if (!isCurrent(generation)) co_return;
            if (!compatible) {
                // A retry that throws says nothing about the preview itself, so these ids end up
                // failed and not missing.
                givenUp.insert(retried.begin(), retried.end());
            } else {
                const std::set<std::int64_t> again(retried.begin(), retried.end());
                std::erase_if(second, [&](const auto& entry) { return !again.count(entry.first); });
                // The JPEG takes the place of the AVIF, so that the disk gets the bytes this
                // computer could decode. An id without a JPEG loses its entry and counts as
                // missing below.
                for (const std::int64_t id : retried) {
                    if (const auto bytes = second.find(id); bytes != second.end())
                        received[id] = bytes->second;
                    else
                        received.erase(id);
                }
                const std::set<std::int64_t> more =
                    co_await decodeAndStore(std::move(second), retried, generation);
                if (!isCurrent(generation)) co_return;
                decoded.insert(more.begin(), more.end());
            }
        }

        std::map<std::int64_t, Bytes> writebacks;
        for (auto& [id, bytes] : received)
            if (decoded.count(id)) writebacks.emplace(id, std::move(bytes));
        queueWritebacks(writebacks, epoch, generation);

        std::set<std::int64_t> nowMissing;
        for (const std::int64_t id : toFetch) {
            if (decoded.count(id)) continue;
            pending_.erase(id);
            if (givenUp.count(id))
                failed_.insert(id);
            else if (!pendingOnHost_.count(id) && missing_.insert(id).second)
                nowMissing.insert(id);
        }
        if (!nowMissing.empty()) Q_EMIT missingChanged(listOf(nowMissing));
    }
}

// Returns the ids that decoded, including those store() refused for lack of budget: their bytes
// are good and need no second fetch. Ids without bytes are skipped. Each chunk is stored before
// the next is decoded, so images appear step by step. Stale work returns an empty set, and the
// caller must check the generation itself.
ScopedTask<std::set<std::int64_t>> PreviewLoader::decodeAndStore(std::map<std::int64_t, Bytes> received,
                                                                 std::vector<std::int64_t> ids,
                                                                 std::int64_t generation) {
    std::set<std::int64_t> result;
    std::vector<std::vector<PreviewDecoder::Item>> chunks;
    for (std::size_t start = 0; start < ids.size(); start += decodeChunk) {
        std::vector<PreviewDecoder::Item> items;
        const std::size_t end = std::min(ids.size(), start + decodeChunk);
        for (std::size_t i = start; i < end; ++i)
            if (const auto bytes = received.find(ids[i]); bytes != received.end())
                items.emplace_back(ids[i], bytes->second);
        if (!items.empty()) chunks.push_back(std::move(items));
    }
    for (auto& chunk : chunks) {
        if (!isCurrent(generation)) co_return std::set<std::int64_t>{};
        std::vector<PreviewDecoder::Result> decoded =
            co_await PreviewDecoder::shared().decode(std::move(chunk));
        if (!isCurrent(generation)) co_return std::set<std::int64_t>{};
        for (const auto& [id, preview] : decoded) result.insert(id);
        for (auto& [id, preview] : decoded) store(id, std::move(preview.image), preview.cost);
    }
    co_return result;
}

// --- Writeback

void PreviewLoader::queueWritebacks(const std::map<std::int64_t, Bytes>& previews,
                                    PreviewDiskCache::WriteEpoch epoch, std::int64_t generation) {
    if (generation != generation_ || revoked_) return;
    WritebackState& state = *writeback_;
    const std::set<std::int64_t> visible = visibleIDs();
    const std::int64_t queuedBefore = state.queuedBytes;
    // Bytes being written still occupy memory, so they count as well. With a limit of 100, 30
    // active, 50 queued and 40 incoming, the sum is 120; dropping a hidden entry of 25 brings it
    // to 95, and the new one fits.
    const auto overLimit = [&](std::int64_t size) {
        return state.activeBytes + state.queuedBytes + size > writebackQueueLimit;
    };
    for (const auto& [id, bytes] : previews) {
        const auto size = static_cast<std::int64_t>(bytes.size());
        if (size > writebackQueueLimit) continue;
        // A newer copy replaces the queued one, whose size has to leave the total first.
        if (const auto old = state.entries.find(id); old != state.entries.end()) {
            state.queuedBytes -= static_cast<std::int64_t>(old->second.data.size());
            state.entries.erase(old);
        }
        const bool incomingVisible = visible.count(id) != 0;
        while (overLimit(size) && !state.entries.empty()) {
            // Hidden entries go first, the oldest of each kind first.
            auto candidate = state.entries.end();
            for (auto it = state.entries.begin(); it != state.entries.end(); ++it) {
                if (candidate == state.entries.end()) {
                    candidate = it;
                    continue;
                }
                const bool itVisible = visible.count(it->first) != 0;
                const bool candidateVisible = visible.count(candidate->first) != 0;
                if (itVisible != candidateVisible ? !itVisible
                                                  : it->second.sequence < candidate->second.sequence)
                    candidate = it;
            }
            // A hidden preview does not push out a visible one. It is then left out by the test
            // below, which costs only a later fetch, not the image in memory.
            if (!incomingVisible && visible.count(candidate->first)) break;
            state.queuedBytes -= static_cast<std::int64_t>(candidate->second.data.size());
            state.entries.erase(candidate);
        }
        if (overLimit(size)) continue;
        ++state.sequence;
        state.entries[id] = Writeback{bytes, epoch, generation, state.sequence};
        state.queuedBytes += size;
    }
    if (state.queuedBytes != queuedBefore) Q_EMIT queuedWritebackBytesChanged();
    startWritebackIfIdle();
}

// activeBytes stays as it is: a batch already with the writer holds its memory until the write
// ends.
void PreviewLoader::discardWritebacks() {
    writeback_->entries.clear();
    if (writeback_->queuedBytes != 0) {
        writeback_->queuedBytes = 0;
        Q_EMIT queuedWritebackBytesChanged();
    }
}

void PreviewLoader::startWritebackIfIdle() {
    WritebackState& state = *writeback_;
    if (state.writing || state.entries.empty()) return;
    // Set before the post, so that batches queued before the writer runs do not start a second
    // one.
    state.writing = true;
    std::shared_ptr<WritebackState> shared = writeback_;
    ExecutionContext::mainThread().post([shared] { runWritebacks(shared); });
}

QCoro::Task<> PreviewLoader::runWritebacks(std::shared_ptr<WritebackState> state) {
    // The writer holds the state, not the loader, so what was queued still
    // reaches the disk after the tab has gone.
    while (!state->entries.empty()) {
        const std::set<std::int64_t> visible =
            state->visibleIDs ? state->visibleIDs() : std::set<std::int64_t>{};
        std::vector<std::int64_t> ids;
        ids.reserve(state->entries.size());
        for (const auto& [id, entry] : state->entries) ids.push_back(id);
        // Visible first, then the newest first.
        std::sort(ids.begin(), ids.end(), [&](std::int64_t a, std::int64_t b) {
            const bool aVisible = visible.count(a) != 0;
            const bool bVisible = visible.count(b) != 0;
            if (aVisible != bVisible) return aVisible;
            return state->entries.at(a).sequence > state->entries.at(b).sequence;
        });
        // One disk write takes one epoch, so the first entry in order sets the epoch and
        // generation for the batch; entries with others wait for a later round.
        const PreviewDiskCache::WriteEpoch epoch = state->entries.at(ids.front()).epoch;
        const std::int64_t generation = state->entries.at(ids.front()).generation;
        state->activeBytes = 0;
        std::map<std::int64_t, Blob> batch;
        for (const std::int64_t id : ids) {
            auto entry = state->entries.find(id);
            if (!(entry->second.epoch == epoch) || entry->second.generation != generation) continue;
            const auto size = static_cast<std::int64_t>(entry->second.data.size());
            if (batch.size() >= writebackBatchEntries) break;
            // The first entry is taken whatever its size, or one above the limit would keep the
            // loop going forever. With a limit of 100 and sizes 60, 30 and 20, the first two go
            // now (90) and the third in the next round.
            if (!batch.empty() && state->activeBytes + size > writebackBatchBytes) break;
            state->queuedBytes -= size;
            state->activeBytes += size;
            batch.emplace(id, std::move(entry->second.data));
            state->entries.erase(entry);
        }
        if (state->queuedBytesChanged) state->queuedBytesChanged();
        // The entries have already left the queue, so skipping the write drops them and the loop
        // still moves on.
        if (generation != state->generation || state->revoked) {
            state->activeBytes = 0;
            continue;
        }
        // The copy keeps the function alive while its write is awaited. When one is set, it is
        // used instead of the disk cache.
        if (DiskWriter writer = state->writer)
            co_await writer(std::move(batch), epoch);
        else if (state->disk && PreviewDiskCache::isPlainName(state->hostID))
            co_await state->disk->storePreviewsAsync(state->hostID, std::move(batch), epoch);
        state->activeBytes = 0;
    }
    // Nothing is awaited between the last empty test and this line, so on the main thread no entry
    // can slip in and be left without a writer.
    state->writing = false;
}

}  // namespace pax
