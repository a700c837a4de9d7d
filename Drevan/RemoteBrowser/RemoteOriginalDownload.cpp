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

bool stillComing(const std::optional<DownloadManager::Job>& job) {
    return job &&
           (job->stage.is(Stage::queued) || job->stage.is(Stage::running) || job->stage.is(Stage::saving));
}

// Publishes `file` at `destination`: replacing in one step, or under the next
// free name. Blocking.
void publishAt(const fs::path& file, const fs::path& destination, bool replace) {
    const fs::path folder = destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
    FilePublisher publisher(folder, FilePublisher::Sweep::leftovers);
    PublishOptions options;
    options.existing = replace ? PublishOptions::Existing::replace : PublishOptions::Existing::freeName;
    options.freeName = PublishOptions::FreeName::spaceNumber;
    options.lastFreeNumber = BatchDownload::lastFreeNumber;
    publisher.publishMove(file, destination.filename().string(), options);
}

}  // namespace

QCoro::Task<std::optional<std::string>> downloadOriginalAndWait(PhotoDTO photo,
                                                                std::shared_ptr<DownloadManager> downloads,
                                                                fs::path destination, bool replace,
                                                                ContinuousTime time) {
    if (auto message = downloads->ensureRoom(photo)) co_return message;
    // An uncancellable pause: a cancelled task still waits for the job's outcome.
    const CancellationToken never;
    while (stillComing(downloads->job(photo.id))) co_await time.sleep(originalDownloadPollInterval, never);
    const std::optional<DownloadManager::Job> job = downloads->job(photo.id);
    if (job && job->stage.is(Stage::readyToSave)) {
        if (const std::optional<fs::path> file = downloads->beginSaving(photo.id)) {
            auto work = [file = *file, destination, replace,
                         fileName = photo.fileName]() -> std::optional<std::string> {
                try {
                    publishAt(file, destination, replace);
                    return std::nullopt;
                } catch (...) {
                    return couldntSaveMessage(fileName, std::current_exception());
                }
            };
            std::optional<std::string> failure = co_await runOnPool(Pool::blocking, work);
            downloads->finishSaving(photo.id, !failure);
            co_return failure;
        }
    } else if (job && job->stage.is(Stage::failed)) {
        co_return job->stage.message;
    }
    co_return photo.fileName + " didn't arrive.";
}

QCoro::Task<std::optional<std::string>> downloadOriginalAndWait(PhotoDTO photo, const HostSession& session,
                                                                fs::path destination, bool replace) {
    return downloadOriginalAndWait(std::move(photo), session.downloads(), std::move(destination), replace,
                                   session.time());
}

}  // namespace pax
