#pragma once

// A session's downloads of originals from its host, one file at a time: a
// queue of jobs, each transferred into "<photo id>[.<ext>].part" in the host's
// folder of the transfer folder so that an interrupted transfer resumes where
// it stopped, after a check for room and, on an expensive network, the user's
// consent. A finished file is handed to the caller, who moves it to its place
// and reports back; the manager never chooses that place. Videos come through
// the session's video centre, which may already hold them.
//
// Several requesters (a viewer's save, a batch) may wait for one photo's job:
// each joins it, waits for its next move (jobMoved), and leaves it once it has
// its own outcome. Saving a file is the outcome of whoever took it
// (`savedBy`): the others ask for the photo again. A job every requester left
// before it was ready is cancelled. On an expensive network a job waits for
// approval, which its requester asks the user for where the user is; jobs
// approved meanwhile start past it.
//
// Main thread only; the transfer task suspends while the host sends, and runs
// in the manager's task scope, ending with it. A finished file holds exactly
// the length the host announced, and a resumed one belongs to the same version
// of the file; anything else fails and is removed.

#include "PaxellonKit/Core/PhotoMessages.h"
#include "PaxellonKit/RemoteLibraryClient.h"

#include "Playback/HostSize.h"
#include "Playback/TransferLocation.h"

#include "Platform/Cancellation.h"
#include "Platform/Completion.h"
#include "Platform/TaskScope.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pax {

class NetworkPathSource;
class RemoteBodySink;
class VideoCenter;

class DownloadManager final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ isBusy NOTIFY runningChanged)

public:
    static constexpr std::int64_t roomReserve = transferRoomReserve;

    // Who waits for a job; 0 is no one in particular.
    using Requester = std::uint64_t;

    struct Stage {
        enum class Case { failed, queued, running, readyToSave, saving, saved, cancelled };
        Case which = Case::queued;
        std::string message;  // of `failed`

        static Stage failed(std::string text) { return {Case::failed, std::move(text)}; }
        static Stage of(Case which) { return {which, {}}; }
        bool operator==(const Stage& other) const {
            return which == other.which && (which != Case::failed || message == other.message);
        }
        bool is(Case other) const { return which == other; }
        bool isActive() const;
    };

    struct Job {
        std::int64_t id = 0;
        std::string filename;
        bool isVideo = false;
        std::int64_t totalBytes = 0;
        std::int64_t receivedBytes = 0;
        Stage stage;
        std::optional<std::filesystem::path> fileURL;
        // Those still waiting for it.
        std::set<Requester> requesters;
        // Who took the file to save it: `saved`, or a `failed` of saving, is its outcome alone.
        std::optional<Requester> savedBy;
        bool operator==(const Job&) const = default;
    };

    struct CellularQuestion {
        std::int64_t id = 0;
        std::string filename;
        std::int64_t bytes = 0;
        bool operator==(const CellularQuestion&) const = default;
    };

    // Streams the original from `offset` to its end into the sink and finishes it.
    using Fetch = std::function<QCoro::Task<RemoteLibraryClient::OriginalInfo>(
        std::int64_t photoID, std::int64_t offset, std::shared_ptr<RemoteBodySink> sink,
        CancellationToken token)>;

    struct Setup {
        std::string hostID;
        TransferLocation location;
        std::shared_ptr<NetworkPathSource> network;
        Fetch fetch;
        std::function<void()> onIdle;
        // Free bytes for the transfer folder; location.availableCapacity() when none.
        std::function<std::optional<std::int64_t>()> availableCapacity;
    };

    explicit DownloadManager(Setup setup, QObject* parent = nullptr);
    ~DownloadManager() override;

    // The manager's transfers; idle() ends once none of them runs.
    TaskScope& taskScope() const { return tasks_; }

    const std::vector<Job>& jobs() const { return jobs_; }
    const std::optional<CellularQuestion>& cellularQuestion() const { return cellularQuestion_; }
    void setCellularQuestion(std::optional<CellularQuestion> question);
    const std::string& hostID() const { return hostID_; }
    const TransferLocation& location() const { return location_; }
    NetworkPathSource& network() const { return *network_; }
    bool isRunning() const { return running_ != nullptr; }
    // Cancels the running transfer; it ends `cancelled`.
    void cancelRunning();
    const std::set<std::int64_t>& approvedOnCellular() const { return approvedOnCellular_; }
    // One observed change for all of them.
    void approveOnCellular(const std::set<std::int64_t>& photoIDs);
    std::shared_ptr<VideoCenter> localCopies() const { return localCopies_.lock(); }
    void setLocalCopies(std::weak_ptr<VideoCenter> centre);
    std::int64_t transportHolds() const { return transportHolds_; }
    void holdTransport();

    std::optional<Job> job(std::int64_t photoID) const;
    // A new requester's identity, unique for the manager.
    Requester newRequester() { return ++lastRequester_; }
    // Queues the photo unless a job of it is active; the no-room sentence when
    // it is not queued. A requester joins the job (a new one keeps those of
    // the job it replaces).
    std::optional<std::string> ensureRoom(const PhotoDTO& photo, Requester requester = 0);
    // Ends the next time the photo's job moves: its stage changes, it is
    // replaced or removed, it is found waiting for approval, or the manager
    // closes or goes. Any number may wait.
    std::shared_ptr<Completion<Done>> jobMoved(std::int64_t photoID);
    // The photo's job is queued on an expensive network without approval.
    bool awaitsApproval(std::int64_t photoID) const;
    // Allows the photos over an expensive network, drops a pending question
    // about one of them and starts what can start.
    void approve(const std::set<std::int64_t>& photoIDs);
    enum class Leaving { keepFiles, removeFiles };
    // The requester waits no more. When no one else does, a queued or running
    // job is cancelled (its partial file kept unless asked otherwise) and a
    // ready one is dropped with its file.
    void withdraw(std::int64_t photoID, Requester requester, Leaving leaving = Leaving::keepFiles);
    // The session closed: every job not yet ready or saving is cancelled and every waiter woken.
    void close();
    // Bytes to free before the photos fit, all held at once or one at a time;
    // none when they fit or the free space is unknown.
    std::optional<std::int64_t> roomShortfall(const std::vector<PhotoDTO>& photos, bool holdsAll) const;
    void answerCellular(bool allow);
    // Takes a ready file for saving; the outcome of saving is the requester's.
    std::optional<std::filesystem::path> beginSaving(std::int64_t photoID, Requester requester = 0);
    // Ends saving; the manager's copies are removed.
    void finishSaving(std::int64_t photoID, bool succeeded);
    void markCancelled(std::int64_t photoID);
    void markSaveFailed(std::int64_t photoID);
    void removeFiles(std::int64_t photoID);
    void releaseTransport();
    bool isBusy() const;
    void notifyIdleIfQuiet();

    // Where a photo's download lands: "<host>/<id>[.<ext>]" under the transfer
    // folder, the extension only when it is a plain one.
    std::filesystem::path destination(std::int64_t photoID, const std::string& filename) const;
    static std::string destinationName(std::int64_t photoID, const std::string& filename);
    std::int64_t partialBytes(const PhotoDTO& photo) const;
    static std::int64_t partialSize(const std::filesystem::path& destination);
    // The job's sentence for a failure.
    static std::string failureMessage(std::exception_ptr error, const std::string& filename);
    static std::string noRoomMessage(std::int64_t size, std::int64_t shortfall);

Q_SIGNALS:
    void jobsChanged();
    void cellularQuestionChanged();
    void runningChanged();
    void approvedOnCellularChanged();
    void localCopiesChanged();
    void transportHoldsChanged();

private:
    struct Running;

    void startNext();
    void wakeWaiters(std::int64_t photoID);
    void cancelJob(std::int64_t photoID);
    ScopedTask<> runJob(std::int64_t photoID, std::shared_ptr<Running> running);
    ScopedTask<> run(std::int64_t photoID, CancellationToken token);
    void setStage(std::int64_t photoID, Stage stage);
    void setReceived(std::int64_t photoID, std::int64_t bytes);
    void updateJob(std::int64_t photoID, const std::function<void(Job&)>& change);
    std::optional<std::int64_t> freeSpace() const;
    bool hasCompleteLocalCopy(std::int64_t photoID) const;

    std::vector<Job> jobs_;
    std::optional<CellularQuestion> cellularQuestion_;
    std::string hostID_;
    TransferLocation location_;
    std::shared_ptr<NetworkPathSource> network_;
    Fetch fetch_;
    std::function<void()> onIdle_;
    std::function<std::optional<std::int64_t>()> availableCapacity_;
    std::shared_ptr<Running> running_;
    std::set<std::int64_t> approvedOnCellular_;
    std::weak_ptr<VideoCenter> localCopies_;
    std::int64_t transportHolds_ = 0;
    Requester lastRequester_ = 0;
    std::map<std::int64_t, std::shared_ptr<Completion<Done>>> waiters_;

    mutable TaskScope tasks_;
};

}  // namespace pax
