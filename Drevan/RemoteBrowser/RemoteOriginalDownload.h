#pragma once

// Saves the original of one remote photo or clip to a file the caller has
// already chosen, and ends only when that is done or has failed: the session's
// download manager fetches it (or already has it), the wait looks at the job
// every 0.12 s, and the finished file is published at the destination. With
// `replace` the file there is replaced in one step, so it stays whole until
// the new one is; otherwise the name gets " 2", " 3", … and, with no free
// name left, the save fails. Cancelling the task that runs it neither ends the
// wait nor shortens a pause: the job belongs to the manager, which can cancel
// it, and the wait then ends with " didn't arrive.".

#include "PaxellonKit/Core/PhotoMessages.h"

#include "Platform/ContinuousTime.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace pax {

class DownloadManager;
class HostSession;

inline constexpr std::chrono::milliseconds originalDownloadPollInterval{120};

// None on success, else the sentence to show.
QCoro::Task<std::optional<std::string>> downloadOriginalAndWait(PhotoDTO photo,
                                                                std::shared_ptr<DownloadManager> downloads,
                                                                std::filesystem::path destination,
                                                                bool replace, ContinuousTime time);
// Through the session's download manager, on the session's clock.
QCoro::Task<std::optional<std::string>> downloadOriginalAndWait(PhotoDTO photo, const HostSession& session,
                                                                std::filesystem::path destination,
                                                                bool replace);

}  // namespace pax
