/*
 * Queues downloads of originals and runs them one at a time. ensureRoom adds a job, startNext
 * picks one and posts runJob, and run takes the video centre's copy or fetches from the host,
 * leaving the job ready, failed or cancelled. Changes to a job in the queue pass through
 * updateJob, which emits jobsChanged and wakes the jobMoved waiters when the stage moves. A caller
 * takes a ready file with beginSaving and reports back with finishSaving, which removes the
 * manager's copy. The state has no lock and belongs to the main thread.
 */
#include "RemoteClient/DownloadManager.h"

#include "Platform/NetworkPathSource.h"
#include "Playback/HostFileExtension.h"
#include "Playback/VideoCenter.h"
#include "Previews/PreviewDiskCache.h"

#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/RemoteBody.h"

#include "Platform/AssignIfChanged.h"
#include "Platform/ByteCount.h"
#include "Platform/Coroutines.h"
#include "Platform/Error.h"
#include "Platform/MainThread.h"
#include "Platform/ThreadPools.h"

#include <QPointer>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace fs = std::filesystem;

namespace pax {

namespace {

// The platform's codes for a volume out of room and one that is read-only.
constexpr int outOfSpaceCode = 640;
constexpr int readOnlyCode = 642;

// Folds errno values into the two codes failureMessage tests for. A used-up quota counts as a full
// volume, so ENOSPC and EDQUOT both give 640; other values pass through unchanged.
int platformCode(int error) {
    if (error == ENOSPC || error == EDQUOT) return outOfSpaceCode;
    if (error == EROFS) return readOnlyCode;
    return error;
}

// The error_code overload keeps a failed removal from throwing, so callers may name files that
// might not exist.
void removeQuietly(const fs::path& file) {
    std::error_code ignored;
    fs::remove(file, ignored);
}

// lstat doesn't follow links, so a symbolic link gives -1 just as a missing file does. An empty
// file gives 0, which run's length check must be able to tell from no file.
std::int64_t regularFileSize(const fs::path& file) {
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return -1;
    return std::int64_t(status.st_size);
}

// Moves a file the video centre handed over to `target`, copying across volumes.
void moveInto(const fs::path& from, const fs::path& target) {
    std::error_code error;
    fs::rename(from, target, error);
    if (!error) return;
    if (error != std::errc::cross_device_link)
        throw FileSystemError("Couldn't move the download into place.", target.string(), error.value(),
                              error.message());
    fs::copy_file(from, target, fs::copy_options::overwrite_existing, error);
    if (error) {
        // The copy may have stopped part way, so the target is dropped; `from` is removed only
        // after a full copy.
        removeQuietly(target);
        throw FileSystemError("Couldn't move the download into place.", target.string(), error.value(),
                              error.message());
    }
    removeQuietly(from);
}

}  // namespace

// The running transfer; cancelling its source ends it `cancelled`.
struct DownloadManager::Running {
    std::int64_t photoID = 0;
    CancellationSource source;
};

// While a job is in one of these stages, ensureRoom joins it instead of replacing it. Failed,
// saved and cancelled jobs are over and give way to a fresh one.
bool DownloadManager::Stage::isActive() const {
    return which == Case::queued || which == Case::running || which == Case::readyToSave ||
           which == Case::saving;
}

DownloadManager::DownloadManager(Setup setup, QObject* parent)
    : QObject(parent),
      hostID_(std::move(setup.hostID)),
      location_(std::move(setup.location)),
      network_(std::move(setup.network)),
      fetch_(std::move(setup.fetch)),
      onIdle_(std::move(setup.onIdle)),
      availableCapacity_(std::move(setup.availableCapacity)) {
    // With a source always present, the later isExpensive() calls need no null check.
    if (!network_) network_ = std::make_shared<ManualNetworkPath>();
    if (!availableCapacity_) {
        const TransferLocation location = location_;
        availableCapacity_ = [location] { return location.availableCapacity(); };
    }
}

// tasks_ is declared last and so is destroyed first, while the other fields still exist.
DownloadManager::~DownloadManager() {
    if (running_) running_->source.cancel();
    // Those waiting find the manager gone.
    for (auto& [id, waiters] : std::exchange(waiters_, {})) waiters->setValue(Done{});
}

// --- Observed fields

void DownloadManager::setCellularQuestion(std::optional<CellularQuestion> question) {
    assertMainThread("DownloadManager");
    if (!assignIfChanged(cellularQuestion_, std::move(question))) return;
    Q_EMIT cellularQuestionChanged();
}

void DownloadManager::approveOnCellular(const std::set<std::int64_t>& photoIDs) {
    assertMainThread("DownloadManager");
    const std::size_t before = approvedOnCellular_.size();
    approvedOnCellular_.insert(photoIDs.begin(), photoIDs.end());
    // Inserting can only grow the set, so an equal size means that nothing new was approved and no
    // signal is due.
    if (approvedOnCellular_.size() != before) Q_EMIT approvedOnCellularChanged();
}

void DownloadManager::setLocalCopies(std::weak_ptr<VideoCenter> centre) {
    assertMainThread("DownloadManager");
    localCopies_ = std::move(centre);
    Q_EMIT localCopiesChanged();
}

// Holds are counted: the manager stays busy, and onIdle_ is held back, until releaseTransport has
// been called once for each hold.
void DownloadManager::holdTransport() {
    assertMainThread("DownloadManager");
    ++transportHolds_;
    Q_EMIT transportHoldsChanged();
}

void DownloadManager::cancelRunning() {
    assertMainThread("DownloadManager");
    if (running_) running_->source.cancel();
}

// Only the running transfer has a source to cancel; for a queued job this does nothing. Cancelling
// is a request, and running_ stays set until runJob sees the transfer end.
void DownloadManager::cancelJob(std::int64_t photoID) {
    if (running_ && running_->photoID == photoID) running_->source.cancel();
}

// Waiters for one photo share a Completion, which serves for a single move. Whoever wants the next
// move must call again after waking. The photo need not have a job yet.
std::shared_ptr<Completion<Done>> DownloadManager::jobMoved(std::int64_t photoID) {
    assertMainThread("DownloadManager");
    std::shared_ptr<Completion<Done>>& waiters = waiters_[photoID];
    if (!waiters) waiters = Completion<Done>::make();
    return waiters;
}

void DownloadManager::wakeWaiters(std::int64_t photoID) {
    const auto found = waiters_.find(photoID);
    if (found == waiters_.end()) return;
    // The entry leaves the map before it is completed, so a later jobMoved call gets a new
    // Completion and not one already finished.
    const std::shared_ptr<Completion<Done>> waiters = std::move(found->second);
    waiters_.erase(found);
    // Each waiter continues at a later turn, never inside this change.
    waiters->setValue(Done{});
}

std::optional<DownloadManager::Job> DownloadManager::job(std::int64_t photoID) const {
    for (const Job& entry : jobs_)
        if (entry.id == photoID) return entry;
    return std::nullopt;
}

// Every call that finds the job emits jobsChanged, but only a new stage wakes waiters: going from
// 10 to 20 received bytes signals without waking anyone. An unknown id is ignored.
void DownloadManager::updateJob(std::int64_t photoID, const std::function<void(Job&)>& change) {
    for (Job& entry : jobs_) {
        if (entry.id != photoID) continue;
        const Stage before = entry.stage;
        change(entry);
        // Worked out before the signal, because a slot may change jobs_ and leave `entry`
        // dangling. The loop returns for the same reason.
        const bool moved = !(entry.stage == before);
        Q_EMIT jobsChanged();
        if (moved) wakeWaiters(photoID);
        return;
    }
}

void DownloadManager::setStage(std::int64_t photoID, Stage stage) {
    updateJob(photoID, [&](Job& entry) { entry.stage = std::move(stage); });
}

void DownloadManager::setReceived(std::int64_t photoID, std::int64_t bytes) {
    updateJob(photoID, [&](Job& entry) { entry.receivedBytes = bytes; });
}

// --- Files

std::string DownloadManager::destinationName(std::int64_t photoID, const std::string& filename) {
    // Only the last component counts, and only a plain extension is kept.
    const std::string_view last = std::string_view(filename).substr(
        filename.find_last_of('/') == std::string::npos ? 0 : filename.find_last_of('/') + 1);
    const auto dot = last.rfind('.');
    std::string extension;
    // The stem is the photo's id, so the host's name affects only the extension. For id 42,
    // "a/.hidden" has its dot at position 0 and gives "42", as does a name with no dot.
    if (dot != std::string_view::npos && dot > 0) extension = hostFileExtension(last.substr(dot + 1));
    std::string name = std::to_string(photoID);
    if (!extension.empty()) name += "." + extension;
    return name;
}

fs::path DownloadManager::destination(std::int64_t photoID, const std::string& filename) const {
    return location_.root / hostID_ / destinationName(photoID, filename);
}

std::int64_t DownloadManager::partialSize(const fs::path& destination) {
    // A missing partial file measures -1 and is reported as 0 bytes to resume from.
    return std::max<std::int64_t>(regularFileSize(FileBodySink::partialPath(destination)), 0);
}

std::int64_t DownloadManager::partialBytes(const PhotoDTO& photo) const {
    if (!PreviewDiskCache::isPlainName(hostID_)) return 0;
    return partialSize(destination(photo.id, photo.fileName));
}

void DownloadManager::removeFiles(std::int64_t photoID) {
    assertMainThread("DownloadManager");
    // The path depends on the job's filename, so the files can be removed only while the job is
    // still in jobs_. A cancelled or failed job still serves.
    const std::optional<Job> found = job(photoID);
    if (!found || !PreviewDiskCache::isPlainName(hostID_)) return;
    const fs::path target = destination(found->id, found->filename);
    removeQuietly(target);
    removeQuietly(FileBodySink::partialPath(target));
}

// --- Room and the network

std::optional<std::int64_t> DownloadManager::freeSpace() const {
    return availableCapacity_();
}

bool DownloadManager::hasCompleteLocalCopy(std::int64_t photoID) const {
    const std::shared_ptr<VideoCenter> centre = localCopies_.lock();
    // The manager doesn't keep the video centre alive; once it has gone, no photo counts as held
    // locally.
    return centre && centre->completeOriginals().contains(photoID);
}

std::string DownloadManager::noRoomMessage(std::int64_t size, std::int64_t shortfall) {
    return "There isn't room for " + formattedByteCount(size).toStdString() +
           " on this computer. Free up about " + formattedByteCount(shortfall).toStdString() +
           " and try again.";
}

std::optional<std::string> DownloadManager::ensureRoom(const PhotoDTO& photo, Requester requester) {
    assertMainThread("DownloadManager");
    const std::optional<Job> found = job(photo.id);
    if (found && found->stage.isActive()) {
        // Requester 0 stands for no one and is not recorded, so it can't withdraw later either.
        if (requester != 0 && !found->requesters.contains(requester))
            updateJob(photo.id, [&](Job& entry) { entry.requesters.insert(requester); });
        return std::nullopt;
    }
    // The finished job goes before room is checked, so a refusal below leaves the photo with no
    // job at all.
    std::erase_if(jobs_, [&](const Job& entry) { return entry.id == photo.id; });
    Q_EMIT jobsChanged();
    Job fresh;
    fresh.id = photo.id;
    fresh.filename = photo.fileName;
    fresh.isVideo = photo.videoTimeSeconds.has_value();
    fresh.totalBytes = photo.fileSize;
    fresh.stage = Stage::of(Stage::Case::queued);
    // Those still waiting for the old job wait for the new one.
    if (found) fresh.requesters = found->requesters;
    if (requester != 0) fresh.requesters.insert(requester);
    // Waiters continue at a later turn, by which time the new job has been queued or the refusal
    // returned.
    if (found) wakeWaiters(photo.id);
    // A complete local copy skips both the room check and the question. Approving the photo here
    // keeps startNext from holding it back on an expensive network.
    if (hasCompleteLocalCopy(photo.id)) {
        jobs_.push_back(std::move(fresh));
        Q_EMIT jobsChanged();
        approveOnCellular({photo.id});
        startNext();
        return std::nullopt;
    }
    if (const std::optional<std::int64_t> free = freeSpace()) {
        const std::int64_t size = boundedHostSize(photo.fileSize);
        // Bytes already on disk need no more room: 1000 bytes with 300 in the partial file need
        // 700 plus the reserve. A partial file larger than the size counts as 0, not as a negative
        // need. If free space is unknown, the check is skipped.
        const std::int64_t need = std::max<std::int64_t>(size - partialBytes(photo), 0) + roomReserve;
        if (*free < need) return noRoomMessage(size, need - *free);
    }
    jobs_.push_back(std::move(fresh));
    Q_EMIT jobsChanged();
    // The job stays queued behind the question until approve or answerCellular moves it on.
    if (network_->isExpensive() && !approvedOnCellular_.contains(photo.id))
        setCellularQuestion(CellularQuestion{photo.id, photo.fileName, photo.fileSize});
    else
        startNext();
    return std::nullopt;
}

std::optional<std::int64_t> DownloadManager::roomShortfall(const std::vector<PhotoDTO>& photos,
                                                           bool holdsAll) const {
    std::int64_t total = 0;
    for (const PhotoDTO& photo : photos) {
        const std::int64_t need =
            hasCompleteLocalCopy(photo.id)
                ? 0
                : std::max<std::int64_t>(boundedHostSize(photo.fileSize) - partialBytes(photo), 0);
        // Needs of 300 and 500 make 800 when all files are held at once, but 500 one at a time,
        // since only the largest has to fit. The reserve is added once, after the loop.
        total = holdsAll ? addBoundedHostSizes(total, need) : std::max(total, need);
    }
    const std::optional<std::int64_t> free = freeSpace();
    if (!free) return std::nullopt;
    const std::int64_t need = total + roomReserve;
    if (*free >= need) return std::nullopt;
    return need - *free;
}

void DownloadManager::answerCellular(bool allow) {
    assertMainThread("DownloadManager");
    if (!cellularQuestion_) return;
    // The id is copied first because the next line clears the question it comes from.
    const std::int64_t id = cellularQuestion_->id;
    setCellularQuestion(std::nullopt);
    if (allow) {
        approve({id});
        return;
    }
    setStage(id, Stage::of(Stage::Case::cancelled));
    // A refusal also deletes what earlier attempts had left, so a later download starts from zero.
    removeFiles(id);
    notifyIdleIfQuiet();
}

// This must match the test in startNext that holds a job back; otherwise a requester woken there
// would find nothing to ask about.
bool DownloadManager::awaitsApproval(std::int64_t photoID) const {
    const std::optional<Job> found = job(photoID);
    return found && found->stage.is(Stage::Case::queued) && network_->isExpensive() &&
           !approvedOnCellular_.contains(photoID);
}

void DownloadManager::approve(const std::set<std::int64_t>& photoIDs) {
    assertMainThread("DownloadManager");
    approveOnCellular(photoIDs);
    if (cellularQuestion_ && photoIDs.contains(cellularQuestion_->id)) setCellularQuestion(std::nullopt);
    startNext();
}

void DownloadManager::withdraw(std::int64_t photoID, Requester requester, Leaving leaving) {
    assertMainThread("DownloadManager");
    const std::optional<Job> found = job(photoID);
    if (!found || !found->requesters.contains(requester)) return;
    updateJob(photoID, [&](Job& entry) { entry.requesters.erase(requester); });
    // `found` is a copy from before the erase, so it still counts the one leaving. A size of 1
    // means that was the last requester.
    if (found->requesters.size() > 1) return;
    switch (found->stage.which) {
        case Stage::Case::queued:
            if (cellularQuestion_ && cellularQuestion_->id == photoID) setCellularQuestion(std::nullopt);
            break;
        case Stage::Case::running:
            cancelJob(photoID);
            break;
        case Stage::Case::readyToSave:
            // Nobody is left to take the finished file, so it goes even when the caller asked to
            // keep files.
            leaving = Leaving::removeFiles;
            break;
        default:
            // Jobs being saved or already over are left as they are.
            return;
    }
    setStage(photoID, Stage::of(Stage::Case::cancelled));
    if (leaving == Leaving::removeFiles) removeFiles(photoID);
    notifyIdleIfQuiet();
}

void DownloadManager::close() {
    assertMainThread("DownloadManager");
    setCellularQuestion(std::nullopt);
    // The ids are collected first because setStage emits a signal, and a slot may change jobs_
    // during the loop.
    std::vector<std::int64_t> stopped;
    for (const Job& entry : jobs_)
        if (entry.stage.is(Stage::Case::queued) || entry.stage.is(Stage::Case::running))
            stopped.push_back(entry.id);
    for (const std::int64_t id : stopped) {
        cancelJob(id);
        setStage(id, Stage::of(Stage::Case::cancelled));
    }
    // This reaches waiters whose job didn't change above, such as those of a ready job or of a
    // photo with no job.
    for (auto& [id, waiters] : std::exchange(waiters_, {})) waiters->setValue(Done{});
    notifyIdleIfQuiet();
}

// --- Saving

std::optional<fs::path> DownloadManager::beginSaving(std::int64_t photoID, Requester requester) {
    assertMainThread("DownloadManager");
    const std::optional<Job> found = job(photoID);
    // Moving to `saving` makes the file go to one taker: a second call finds the stage changed and
    // gets none.
    if (!found || !found->stage.is(Stage::Case::readyToSave) || !found->fileURL) return std::nullopt;
    updateJob(photoID, [&](Job& entry) {
        entry.stage = Stage::of(Stage::Case::saving);
        entry.savedBy = requester;
    });
    return found->fileURL;
}

void DownloadManager::finishSaving(std::int64_t photoID, bool succeeded) {
    assertMainThread("DownloadManager");
    const std::optional<Job> found = job(photoID);
    if (!found || !found->stage.is(Stage::Case::saving)) return;
    // Files go on failure too, so another try downloads the photo again. If the caller has already
    // moved the file away, the removal finds nothing and passes quietly.
    removeFiles(photoID);
    setStage(photoID, succeeded ? Stage::of(Stage::Case::saved)
                                : Stage::failed("It couldn't be saved to this computer."));
    notifyIdleIfQuiet();
}

// Changes the stage only: files stay on disk and onIdle_ is not called.
void DownloadManager::markCancelled(std::int64_t photoID) {
    assertMainThread("DownloadManager");
    setStage(photoID, Stage::of(Stage::Case::cancelled));
}

void DownloadManager::markSaveFailed(std::int64_t photoID) {
    assertMainThread("DownloadManager");
    setStage(photoID, Stage::failed("It couldn't be saved to this computer."));
}

void DownloadManager::releaseTransport() {
    assertMainThread("DownloadManager");
    // A release without a matching hold can't take the count below zero, though the idle check
    // still runs.
    if (transportHolds_ > 0) {
        --transportHolds_;
        Q_EMIT transportHoldsChanged();
    }
    notifyIdleIfQuiet();
}

// Queued jobs don't count, so a queue that only waits for approval is idle.
bool DownloadManager::isBusy() const {
    for (const Job& entry : jobs_)
        if (entry.stage.is(Stage::Case::running)) return true;
    return transportHolds_ > 0;
}

// Reports a state and not a change: onIdle_ runs on each call made while nothing is busy, so it
// must bear being called repeatedly.
void DownloadManager::notifyIdleIfQuiet() {
    assertMainThread("DownloadManager");
    if (!isBusy() && onIdle_) onIdle_();
}

// --- The queue

void DownloadManager::startNext() {
    // running_ is tested and not the job's stage, because a withdrawn job is marked cancelled
    // while its transfer is still winding down.
    if (running_) return;
    // One transfer at a time, the first queued job that may go: one waiting
    // for the user's approval stalls none behind it.
    std::optional<Job> next;
    // Copies, since the signals sent below may change jobs_. With A unapproved and B approved on
    // an expensive network, A lands here and B becomes `next`; jobs after B aren't looked at.
    std::vector<Job> awaiting;
    for (const Job& entry : jobs_) {
        if (!entry.stage.is(Stage::Case::queued)) continue;
        if (network_->isExpensive() && !approvedOnCellular_.contains(entry.id)) {
            awaiting.push_back(entry);
            continue;
        }
        next = entry;
        break;
    }
    if (!awaiting.empty() && !cellularQuestion_) {
        const Job& first = awaiting.front();
        setCellularQuestion(CellularQuestion{first.id, first.filename, first.totalBytes});
    }
    // Their requesters ask the user.
    for (const Job& entry : awaiting) wakeWaiters(entry.id);
    if (!next) return;
    const std::int64_t id = next->id;
    setStage(id, Stage::of(Stage::Case::running));
    running_ = std::make_shared<Running>();
    running_->photoID = id;
    Q_EMIT runningChanged();
    // The task shares ownership of this object, so its token source lasts as long as the transfer
    // does.
    const std::shared_ptr<Running> running = running_;
    tasks_.post([this, id, running] { return runJob(id, running); });
}

ScopedTask<> DownloadManager::runJob(std::int64_t photoID, std::shared_ptr<Running> running) {
    co_await run(photoID, running->source.token());
    // running_ must be cleared before startNext, which does nothing while it is set. Comparing the
    // object and not the photo's id tells this transfer from a later one of the same photo.
    if (running_ == running) {
        running_.reset();
        Q_EMIT runningChanged();
    }
    startNext();
    notifyIdleIfQuiet();
}

// Rethrows the stored exception to sort it by type, so `error` must not be null. Each path returns
// a sentence; types and codes without one of their own get the general "couldn't be downloaded".
std::string DownloadManager::failureMessage(std::exception_ptr error, const std::string& filename) {
    const std::string couldNot = filename + " couldn't be downloaded.";
    try {
        std::rethrow_exception(error);
    } catch (const RemoteError& remote) {
        switch (remote.which()) {
            case RemoteError::Case::denied:
                if (remote.status() == 401) return "Remote access was turned off on the computer.";
                if (remote.status() == 403) return "This computer's access was removed.";
                // For a 404 the host's own text is shown when it sent one.
                if (remote.status() == 404)
                    return remote.text().empty() ? filename + " isn't available on the computer right now."
                                                 : remote.text();
                return "The computer refused the download.";
            case RemoteError::Case::unavailable:
            case RemoteError::Case::disconnected:
                return "The connection dropped. What arrived is kept, so this can carry on later.";
            case RemoteError::Case::timeout:
                return "The computer stopped sending. The part that arrived is kept, so this can pick up "
                       "where "
                       "it left off.";
            default:
                return couldNot;
        }
    } catch (const FileSystemError& failure) {
        const int code = platformCode(failure.errorCode());
        if (code == outOfSpaceCode || code == readOnlyCode)
            return "This device ran out of room part way through.";
        return couldNot;
    } catch (...) {
        return couldNot;
    }
}

ScopedTask<> DownloadManager::run(std::int64_t photoID, CancellationToken token) {
    // Only for the progress callbacks, which the sink and the video centre call: the transfer
    // itself ends with the manager.
    QPointer<DownloadManager> self(this);
    // The job is copied because jobs_ can change at each co_await below; the filename and expected
    // length must stay those the transfer began with.
    const std::optional<Job> found = job(photoID);
    if (!found) co_return;
    const Job current = *found;
    std::exception_ptr failure;
    try {
        // The host's identifier names a folder: it must be one plain component.
        if (!PreviewDiskCache::isPlainName(hostID_)) throw RemoteError(RemoteError::Case::protocolViolation);
        const fs::path target = destination(current.id, current.filename);
        const fs::path partial = FileBodySink::partialPath(target);
        // The lambdas sent to the pool capture by value, as they run on another thread and must
        // not touch the manager's fields.
        auto measure = [partial] { return std::max<std::int64_t>(regularFileSize(partial), 0); };
        const std::int64_t have = co_await runOnPool(Pool::blocking, measure);

        const std::shared_ptr<VideoCenter> centre = localCopies_.lock();
        if (current.isVideo && centre) {
            auto progress = [self, photoID](std::int64_t bytes) {
                if (self) self->setReceived(photoID, bytes);
            };
            // The video centre is tried first; when it returns no file, the transfer goes on to
            // fetch from the host.
            const std::optional<fs::path> copy = co_await centre->saveOriginal(photoID, progress, token);
            if (copy && token.isCancelled()) {
                // The complete copy becomes the partial file of a later attempt.
                auto keep = [from = *copy, partial] {
                    std::error_code ignored;
                    fs::create_directories(partial.parent_path(), ignored);
                    removeQuietly(partial);
                    fs::rename(from, partial, ignored);
                };
                co_await runOnPool(Pool::blocking, keep);
                setStage(photoID, Stage::of(Stage::Case::cancelled));
                co_return;
            }
            if (copy) {
                auto place = [from = *copy, target, partial] {
                    std::error_code ignored;
                    fs::create_directories(target.parent_path(), ignored);
                    removeQuietly(target);
                    moveInto(from, target);
                    // The partial file goes last: moveInto may throw, and then the bytes already
                    // fetched are still there for a resume.
                    removeQuietly(partial);
                };
                co_await runOnPool(Pool::blocking, place);
                // Path, byte count and stage change in one step, so nobody woken by the new stage
                // finds a ready job without its file.
                updateJob(photoID, [&](Job& entry) {
                    entry.fileURL = target;
                    entry.receivedBytes = entry.totalBytes;
                    entry.stage = Stage::of(Stage::Case::readyToSave);
                });
                co_return;
            }
        }

        // Progress hops to the main thread, at most one hop waiting at a time.
        struct Progress {
            std::atomic<std::int64_t> latest{0};
            std::atomic<bool> posted{false};
        };
        auto shared = std::make_shared<Progress>();
        auto onProgress = [self, photoID, shared](std::int64_t written) {
            shared->latest = written;
            // If 10, 20 and 30 bytes are reported before the main thread gets a turn, only the
            // first posts a hop, and that hop shows 30.
            if (shared->posted.exchange(true)) return;
            ExecutionContext::mainThread().post([self, photoID, shared] {
                // The flag is cleared before `latest` is read. In the other order, a value stored
                // between the two steps would post no hop and could go unshown.
                shared->posted = false;
                if (self) self->setReceived(photoID, shared->latest.load());
            });
        };
        auto makeSink = [target, have, onProgress] {
            return std::make_shared<FileBodySink>(target, have, onProgress);
        };
        std::shared_ptr<FileBodySink> sink = co_await runOnPool(Pool::blocking, makeSink);
        // Received bytes start at the size of the partial file, so a resumed download doesn't
        // appear to begin at zero.
        setReceived(photoID, have);
        const RemoteLibraryClient::OriginalInfo info = co_await fetch_(photoID, have, sink, token);
        if (token.isCancelled()) {
            setStage(photoID, Stage::of(Stage::Case::cancelled));
            co_return;
        }
        // Only a whole file of one version counts: exactly the length the host
        // announced, and on a resume the length this job expected.
        auto check = [target] { return regularFileSize(target); };
        const std::int64_t size = co_await runOnPool(Pool::blocking, check);
        // If 400 of 1000 bytes were on disk and the host now announces 1200, the file may measure
        // 1200 yet join two versions, so it is discarded. A download from zero may differ from the
        // expected length, as all its bytes come from this fetch.
        if (size != info.totalLength || (have > 0 && info.totalLength != current.totalBytes)) {
            auto discard = [target, partial] {
                removeQuietly(target);
                removeQuietly(partial);
            };
            co_await runOnPool(Pool::blocking, discard);
            setStage(photoID, Stage::failed(current.filename + " couldn't be downloaded."));
            co_return;
        }
        updateJob(photoID, [&](Job& entry) {
            entry.fileURL = target;
            entry.receivedBytes = entry.totalBytes;
            entry.stage = Stage::of(Stage::Case::readyToSave);
        });
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // Cancellation wins over the error: once the token is cancelled, a dropped connection or
    // another exception still ends the job as cancelled. The partial file isn't removed here, so a
    // later attempt can resume.
    bool cancelled = token.isCancelled();
    try {
        std::rethrow_exception(failure);
    } catch (const CancelledError&) {
        cancelled = true;
    } catch (...) {
    }
    setStage(photoID, cancelled ? Stage::of(Stage::Case::cancelled)
                                : Stage::failed(failureMessage(failure, current.filename)));
}

}  // namespace pax
