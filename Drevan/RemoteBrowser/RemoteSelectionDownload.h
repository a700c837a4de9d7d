#pragma once

// Downloading the selection of a remote library into a folder of this
// computer: the folder chooser's message, starting the session's batch, and
// the delivery of each arrived original into the chosen folder.

#include "PaxellonKit/Core/PhotoMessages.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pax {

class HostSession;

// "Choose where to save 3 originals from Studio".
QString downloadFolderMessage(std::int64_t count, const std::string& hostName);

// Makes and starts the session's batch for `photos` into `folder`, replacing a
// finished or cancelled one; why not, when it cannot (one still asking or
// running, no room), and then the session keeps what it had, or no batch.
std::optional<std::string> startBatchDownload(const std::vector<PhotoDTO>& photos, HostSession& session,
                                              const std::filesystem::path& folder);

// Moves an arrived original into `folder` under the host's name made one safe
// path component (a hostile "../x" or "/etc/x" stays inside the folder),
// never replacing a file: a taken name gets " 2", " 3", …. The failure
// sentence, or none when it was saved. Runs the file work off the main thread.
QCoro::Task<std::optional<std::string>> deliverIntoFolder(PhotoDTO photo, std::filesystem::path file,
                                                          std::filesystem::path folder);

// "Couldn't save IMG.JPG: " and what went wrong.
std::string couldntSaveMessage(const std::string& fileName, std::exception_ptr error);

}  // namespace pax
