/*
 * Runs one save as a loop over the stage of the photo's job: each pass locks the manager again if
 * needed, reads the job afresh, and then waits, asks the user, publishes the file, requests the
 * photo again or returns. The strong pointer to the manager is dropped before every wait, so a
 * long download or an open question does not keep a closed session's manager alive. The publish
 * runs on the blocking pool, and its outcome is told to the manager afterwards. Failures come back
 * as text, while cancelling and a manager lost during the loop throw CancelledError.
 */
#include "RemoteBrowser/RemoteOriginalDownload.h"

#include "RemoteBrowser/RemoteSelectionDownload.h"
#include "RemoteClient/BatchDownload.h"
#include "RemoteClient/DownloadManager.h"
#include "RemoteClient/HostSession.h"

#include "Platform/Coroutines.h"
#include "Platform/FilePublisher.h"

namespace fs = std::filesystem;

namespace pax {

namespace {

using Stage = DownloadManager::Stage::Case;
using Requester = DownloadManager::Requester;

// Publishes `file` at `destination`: replacing in one step, or under the next
// free name. Blocking.
void publishAt(const fs::path& file, const fs::path& destination, bool replace) {
    // A bare name such as "a.jpg" has an empty parent path; "." stands for the current folder
    // then.
    const fs::path folder = destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
    FilePublisher publisher(folder, FilePublisher::Sweep::leftovers);
    PublishOptions options;
    options.existing = replace ? PublishOptions::Existing::replace : PublishOptions::Existing::freeName;
    options.freeName = PublishOptions::FreeName::spaceNumber;
    // The same limit as batch downloads use, so both give up at the same number.
    options.lastFreeNumber = BatchDownload::lastFreeNumber;
    publisher.publishMove(file, destination.filename().string(), options);
}

// The save waits no more for the job, however it ends.
struct Leave {
    // Weak, because this object lives in the coroutine's frame across the waits and must not hold
    // the manager itself.
    std::weak_ptr<DownloadManager> downloads;
    std::int64_t photoID = 0;
    Requester requester = 0;
    // Runs on each way out once built: a return, a throw, or the destruction of the suspended
    // coroutine.
    ~Leave() {
        if (const std::shared_ptr<DownloadManager> held = downloads.lock())
            held->withdraw(photoID, requester);
    }
};

}  // namespace

QCoro::Task<std::optional<std::string>> downloadOriginalAndWait(PhotoDTO photo,
                                                                std::weak_ptr<DownloadManager> weak,
                                                                fs::path destination, bool replace,
                                                                AskMeteredSave ask, CancellationToken token) {
    // Built up front, since several exits below share it.
    const std::string didntArrive = photo.fileName + " didn't arrive.";
    std::shared_ptr<DownloadManager> downloads = weak.lock();
    // A manager missing before the start is reported as text; one that goes during the loop counts
    // as a cancellation.
    if (!downloads) co_return didntArrive;
    const Requester requester = downloads->newRequester();
    // Stands before `leave` is built, so returning here withdraws nothing.
    if (auto message = downloads->ensureRoom(photo, requester)) co_return message;
    const Leave leave{weak, photo.id, requester};
    for (;;) {
        // Held only while looking: a session that closes meanwhile goes with its manager.
        if (!downloads) downloads = weak.lock();
        if (token.isCancelled() || !downloads) throw CancelledError();
        // A copy, so the stage and message stay readable after the manager is let go.
        const std::optional<DownloadManager::Job> job = downloads->job(photo.id);
        if (!job) co_return didntArrive;
        // Looked at before the stage, so a job that needs a yes leads to the question and not to a
        // wait.
        if (downloads->awaitsApproval(photo.id)) {
            downloads.reset();
            // With no `ask` given the answer is no, and the save ends as if the user had refused.
            const bool allow = ask && co_await ask(photo, boundedHostSize(photo.fileSize), token);
            downloads = weak.lock();
            // A cancellation during the question wins over the answer.
            if (token.isCancelled() || !downloads) throw CancelledError();
            if (!allow) {
                downloads->withdraw(photo.id, requester, DownloadManager::Leaving::removeFiles);
                co_return std::nullopt;
            }
            downloads->approve({photo.id});
            continue;
        }
        switch (job->stage.which) {
            case Stage::queued:
            case Stage::running:
            case Stage::saving: {
                // Taken with no suspension since the stage was read, and held by its own shared
                // pointer, so the wait needs no manager.
                const std::shared_ptr<Completion<Done>> moved = downloads->jobMoved(photo.id);
                downloads.reset();
                co_await moved->wait(token);
                continue;
            }
            case Stage::readyToSave: {
                const std::optional<fs::path> file = downloads->beginSaving(photo.id, requester);
                if (!file) co_return didntArrive;
                downloads.reset();
                // Owns copies of what it uses, as it runs on another thread. Errors become text
                // inside it, so a failed publish still reaches finishSaving below.
                auto work = [file = *file, destination, replace,
                             fileName = photo.fileName]() -> std::optional<std::string> {
                    try {
                        publishAt(file, destination, replace);
                        return std::nullopt;
                    } catch (...) {
                        return couldntSaveMessage(fileName, std::current_exception());
                    }
                };
                // Once the file is taken the save ends here, cancelled or not.
                std::optional<std::string> failure = co_await runOnPool(Pool::blocking, work);
                // If the session closed during the publish there is no one to tell, but the result
                // still goes to the caller.
                if (const std::shared_ptr<DownloadManager> held = weak.lock())
                    held->finishSaving(photo.id, !failure);
                co_return failure;
            }
            case Stage::saved:
                // Someone else took the file to their place: this save needs its own.
                if (auto message = downloads->ensureRoom(photo, requester)) co_return message;
                continue;
            case Stage::failed:
                // The failure belongs to another requester's save, so it says nothing about this
                // one. With requester 7 here, a job marked as saved by 4 is asked for again; one
                // marked 7, or not marked, ends with the job's message.
                if (job->savedBy && *job->savedBy != requester) {
                    if (auto message = downloads->ensureRoom(photo, requester)) co_return message;
                    continue;
                }
                co_return job->stage.message;
            case Stage::cancelled:
                co_return didntArrive;
        }
    }
}

// Not a coroutine itself: it reads the manager from the session at once, so the reference to the
// session is not kept across any wait.
QCoro::Task<std::optional<std::string>> downloadOriginalAndWait(PhotoDTO photo, const HostSession& session,
                                                                fs::path destination, bool replace,
                                                                AskMeteredSave ask, CancellationToken token) {
    return downloadOriginalAndWait(std::move(photo), session.downloads(), std::move(destination), replace,
                                   std::move(ask), std::move(token));
}

}  // namespace pax
