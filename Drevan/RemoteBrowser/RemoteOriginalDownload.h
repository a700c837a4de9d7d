#pragma once

// Saves the original of one remote photo or clip to a file the caller has
// already chosen, and ends only when that is done, has failed, or the caller
// cancels: the session's download manager fetches it (or already has it) and
// the save waits for each move of its job, then publishes the finished file
// at the destination. With `replace` the file there is replaced in one step,
// so it stays whole until the new one is; otherwise the name gets " 2",
// " 3", … and, with no free name left, the save fails.
//
// The save is one requester of the job: a file another requester took is
// theirs, and the photo is asked for again. On an expensive network the user
// is asked, through `ask`, before the job may go; a no ends the save with
// nothing to report. It holds the manager only between waits, so a session
// that closes ends it; cancelling the token ends it too (CancelledError), and
// a job no one else waits for stops then.

#include "PaxellonKit/Core/PhotoMessages.h"

#include "Platform/Cancellation.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pax {

class DownloadManager;
class HostSession;

// Whether the photo's bytes may come over the metered connection.
using AskMeteredSave =
    std::function<QCoro::Task<bool>(const PhotoDTO& photo, std::int64_t bytes, CancellationToken token)>;

// None on success or when the user said no, else the sentence to show.
QCoro::Task<std::optional<std::string>> downloadOriginalAndWait(PhotoDTO photo,
                                                                std::weak_ptr<DownloadManager> downloads,
                                                                std::filesystem::path destination,
                                                                bool replace, AskMeteredSave ask,
                                                                CancellationToken token = {});
// Through the session's download manager.
QCoro::Task<std::optional<std::string>> downloadOriginalAndWait(PhotoDTO photo, const HostSession& session,
                                                                std::filesystem::path destination,
                                                                bool replace, AskMeteredSave ask,
                                                                CancellationToken token = {});

}  // namespace pax
