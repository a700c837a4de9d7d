#include "RemoteClient/DownloadManager.h"

#include "Playback/HostFileExtension.h"
#include "Playback/VideoCenter.h"
#include "Previews/PreviewDiskCache.h"
#include "Shell/NetworkMonitor.h"

#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/RemoteBody.h"

#include "Platform/AssignIfChanged.h"
#include "Platform/ByteCount.h"
#include "Platform/Coroutines.h"
#include "Platform/Error.h"
#include "Platform/ThreadPools.h"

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

int platformCode(int error) {
    if (error == ENOSPC || error == EDQUOT) return outOfSpaceCode;
    if (error == EROFS) return readOnlyCode;
    return error;
}

void removeQuietly(const fs::path& file) {
    std::error_code ignored;
    fs::remove(file, ignored);
}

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
        removeQuietly(target);
        throw FileSystemError("Couldn't move the download into place.", target.string(), error.value(),
                              error.message());
    }
    removeQuietly(from);
}

}  // namespace

struct DownloadManager::Running {
    CancellationSource source;
};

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
    if (!network_) network_ = std::make_shared<ManualNetworkPath>();
    if (!availableCapacity_) {
        const TransferLocation location = location_;
        availableCapacity_ = [location] { return location.availableCapacity(); };
    }
}

DownloadManager::~DownloadManager() {
    if (running_) running_->source.cancel();
}

// --- Observed fields

void DownloadManager::setCellularQuestion(std::optional<CellularQuestion> question) {
    if (!assignIfChanged(cellularQuestion_, std::move(question))) return;
    Q_EMIT cellularQuestionChanged();
}

void DownloadManager::approveOnCellular(const std::set<std::int64_t>& photoIDs) {
    const std::size_t before = approvedOnCellular_.size();
    approvedOnCellular_.insert(photoIDs.begin(), photoIDs.end());
    if (approvedOnCellular_.size() != before) Q_EMIT approvedOnCellularChanged();
}

void DownloadManager::setLocalCopies(std::weak_ptr<VideoCenter> centre) {
    localCopies_ = std::move(centre);
    Q_EMIT localCopiesChanged();
}

void DownloadManager::holdTransport() {
    ++transportHolds_;
    Q_EMIT transportHoldsChanged();
}

void DownloadManager::cancelRunning() {
    if (running_) running_->source.cancel();
}

std::optional<DownloadManager::Job> DownloadManager::job(std::int64_t photoID) const {
    for (const Job& entry : jobs_)
        if (entry.id == photoID) return entry;
    return std::nullopt;
}

void DownloadManager::updateJob(std::int64_t photoID, const std::function<void(Job&)>& change) {
    for (Job& entry : jobs_) {
        if (entry.id != photoID) continue;
        change(entry);
        Q_EMIT jobsChanged();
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
    if (dot != std::string_view::npos && dot > 0) extension = hostFileExtension(last.substr(dot + 1));
    std::string name = std::to_string(photoID);
    if (!extension.empty()) name += "." + extension;
    return name;
}

fs::path DownloadManager::destination(std::int64_t photoID, const std::string& filename) const {
    return location_.root / hostID_ / destinationName(photoID, filename);
}

std::int64_t DownloadManager::partialSize(const fs::path& destination) {
    return std::max<std::int64_t>(regularFileSize(FileBodySink::partialPath(destination)), 0);
}

std::int64_t DownloadManager::partialBytes(const PhotoDTO& photo) const {
    if (!PreviewDiskCache::isPlainName(hostID_)) return 0;
    return partialSize(destination(photo.id, photo.fileName));
}

void DownloadManager::removeFiles(std::int64_t photoID) {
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
    return centre && centre->completeOriginals().contains(photoID);
}

std::string DownloadManager::noRoomMessage(std::int64_t size, std::int64_t shortfall) {
    return "There isn't room for " + formattedByteCount(size).toStdString() +
           " on this computer. Free up about " + formattedByteCount(shortfall).toStdString() +
           " and try again.";
}

std::optional<std::string> DownloadManager::ensureRoom(const PhotoDTO& photo) {
    if (const std::optional<Job> found = job(photo.id); found && found->stage.isActive()) return std::nullopt;
    std::erase_if(jobs_, [&](const Job& entry) { return entry.id == photo.id; });
    Q_EMIT jobsChanged();
    Job fresh;
    fresh.id = photo.id;
    fresh.filename = photo.fileName;
    fresh.isVideo = photo.videoTimeSeconds.has_value();
    fresh.totalBytes = photo.fileSize;
    fresh.stage = Stage::of(Stage::Case::queued);
    if (hasCompleteLocalCopy(photo.id)) {
        jobs_.push_back(std::move(fresh));
        Q_EMIT jobsChanged();
        approveOnCellular({photo.id});
        startNext();
        return std::nullopt;
    }
    if (const std::optional<std::int64_t> free = freeSpace()) {
        const std::int64_t need =
            std::max<std::int64_t>(photo.fileSize - std::max<std::int64_t>(partialBytes(photo), 0), 0) +
            roomReserve;
        if (*free < need) return noRoomMessage(photo.fileSize, need - *free);
    }
    jobs_.push_back(std::move(fresh));
    Q_EMIT jobsChanged();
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
        const std::int64_t need = hasCompleteLocalCopy(photo.id)
                                      ? 0
                                      : std::max<std::int64_t>(photo.fileSize - partialBytes(photo), 0);
        total = holdsAll ? total + need : std::max(total, need);
    }
    const std::optional<std::int64_t> free = freeSpace();
    if (!free) return std::nullopt;
    const std::int64_t need = std::max<std::int64_t>(total, 0) + roomReserve;
    if (*free >= need) return std::nullopt;
    return need - *free;
}

void DownloadManager::answerCellular(bool allow) {
    if (!cellularQuestion_) return;
    const std::int64_t id = cellularQuestion_->id;
    setCellularQuestion(std::nullopt);
    if (allow) {
        approveOnCellular({id});
        startNext();
        return;
    }
    setStage(id, Stage::of(Stage::Case::cancelled));
    removeFiles(id);
    notifyIdleIfQuiet();
}

// --- Saving

std::optional<fs::path> DownloadManager::beginSaving(std::int64_t photoID) {
    const std::optional<Job> found = job(photoID);
    if (!found || !found->stage.is(Stage::Case::readyToSave) || !found->fileURL) return std::nullopt;
    setStage(photoID, Stage::of(Stage::Case::saving));
    return found->fileURL;
}

void DownloadManager::finishSaving(std::int64_t photoID, bool succeeded) {
    const std::optional<Job> found = job(photoID);
    if (!found || !found->stage.is(Stage::Case::saving)) return;
    removeFiles(photoID);
    setStage(photoID, succeeded ? Stage::of(Stage::Case::saved)
                                : Stage::failed("It couldn't be saved to this computer."));
    notifyIdleIfQuiet();
}

void DownloadManager::markCancelled(std::int64_t photoID) {
    setStage(photoID, Stage::of(Stage::Case::cancelled));
}

void DownloadManager::markSaveFailed(std::int64_t photoID) {
    setStage(photoID, Stage::failed("It couldn't be saved to this computer."));
}

void DownloadManager::releaseTransport() {
    if (transportHolds_ > 0) {
        --transportHolds_;
        Q_EMIT transportHoldsChanged();
    }
    notifyIdleIfQuiet();
}

bool DownloadManager::isBusy() const {
    for (const Job& entry : jobs_)
        if (entry.stage.is(Stage::Case::running)) return true;
    return transportHolds_ > 0;
}

void DownloadManager::notifyIdleIfQuiet() {
    if (!isBusy() && onIdle_) onIdle_();
}

// --- The queue

void DownloadManager::startNext() {
    if (running_) return;
    const auto next = std::find_if(jobs_.begin(), jobs_.end(),
                                   [](const Job& entry) { return entry.stage.is(Stage::Case::queued); });
    if (next == jobs_.end()) return;
    const std::int64_t id = next->id;
    if (network_->isExpensive() && !approvedOnCellular_.contains(id)) {
        setCellularQuestion(CellularQuestion{id, next->filename, next->totalBytes});
        return;
    }
    setStage(id, Stage::of(Stage::Case::running));
    running_ = std::make_shared<Running>();
    Q_EMIT runningChanged();
    const std::shared_ptr<Running> running = running_;
    QPointer<DownloadManager> self(this);
    ExecutionContext::mainThread().post([self, id, running] { runJob(self, id, running); });
}

QCoro::Task<> DownloadManager::runJob(QPointer<DownloadManager> self, std::int64_t photoID,
                                      std::shared_ptr<Running> running) {
    if (!self) co_return;
    co_await self->run(photoID, running->source.token());
    if (!self) co_return;
    if (self->running_ == running) {
        self->running_.reset();
        Q_EMIT self->runningChanged();
    }
    self->startNext();
    self->notifyIdleIfQuiet();
}

std::string DownloadManager::failureMessage(std::exception_ptr error, const std::string& filename) {
    const std::string couldNot = filename + " couldn't be downloaded.";
    try {
        std::rethrow_exception(error);
    } catch (const RemoteError& remote) {
        switch (remote.which()) {
            case RemoteError::Case::denied:
                if (remote.status() == 401) return "Remote access was turned off on the computer.";
                if (remote.status() == 403) return "This computer's access was removed.";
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

QCoro::Task<> DownloadManager::run(std::int64_t photoID, CancellationToken token) {
    QPointer<DownloadManager> self(this);
    const std::optional<Job> found = job(photoID);
    if (!found) co_return;
    const Job current = *found;
    std::exception_ptr failure;
    try {
        // The host's identifier names a folder: it must be one plain component.
        if (!PreviewDiskCache::isPlainName(hostID_)) throw RemoteError(RemoteError::Case::protocolViolation);
        const fs::path target = destination(current.id, current.filename);
        const fs::path partial = FileBodySink::partialPath(target);
        auto measure = [partial] { return std::max<std::int64_t>(regularFileSize(partial), 0); };
        const std::int64_t have = co_await runOnPool(Pool::blocking, measure);
        if (!self) co_return;

        const std::shared_ptr<VideoCenter> centre = localCopies_.lock();
        if (current.isVideo && centre) {
            auto progress = [self, photoID](std::int64_t bytes) {
                if (self) self->setReceived(photoID, bytes);
            };
            const std::optional<fs::path> copy = co_await centre->saveOriginal(photoID, progress, token);
            if (!self) co_return;
            if (copy && token.isCancelled()) {
                // The complete copy becomes the partial file of a later attempt.
                auto keep = [from = *copy, partial] {
                    std::error_code ignored;
                    fs::create_directories(partial.parent_path(), ignored);
                    removeQuietly(partial);
                    fs::rename(from, partial, ignored);
                };
                co_await runOnPool(Pool::blocking, keep);
                if (self) setStage(photoID, Stage::of(Stage::Case::cancelled));
                co_return;
            }
            if (copy) {
                auto place = [from = *copy, target, partial] {
                    std::error_code ignored;
                    fs::create_directories(target.parent_path(), ignored);
                    removeQuietly(target);
                    moveInto(from, target);
                    removeQuietly(partial);
                };
                co_await runOnPool(Pool::blocking, place);
                if (!self) co_return;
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
            if (shared->posted.exchange(true)) return;
            ExecutionContext::mainThread().post([self, photoID, shared] {
                shared->posted = false;
                if (self) self->setReceived(photoID, shared->latest.load());
            });
        };
        auto makeSink = [target, have, onProgress] {
            return std::make_shared<FileBodySink>(target, have, onProgress);
        };
        std::shared_ptr<FileBodySink> sink = co_await runOnPool(Pool::blocking, makeSink);
        if (!self) co_return;
        setReceived(photoID, have);
        const RemoteLibraryClient::OriginalInfo info = co_await fetch_(photoID, have, sink, token);
        if (!self) co_return;
        if (token.isCancelled()) {
            setStage(photoID, Stage::of(Stage::Case::cancelled));
            co_return;
        }
        // Only a whole file of one version counts: exactly the length the host
        // announced, and on a resume the length this job expected.
        auto check = [target] { return regularFileSize(target); };
        const std::int64_t size = co_await runOnPool(Pool::blocking, check);
        if (!self) co_return;
        if (size != info.totalLength || (have > 0 && info.totalLength != current.totalBytes)) {
            auto discard = [target, partial] {
                removeQuietly(target);
                removeQuietly(partial);
            };
            co_await runOnPool(Pool::blocking, discard);
            if (self) setStage(photoID, Stage::failed(current.filename + " couldn't be downloaded."));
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
    if (!self) co_return;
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
