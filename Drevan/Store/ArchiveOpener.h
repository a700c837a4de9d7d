#pragma once

// The one way the store opens an archive's folder. Resolving the saved root
// can walk many folders, starting access and touching the root can hang for
// as long as a network share that stopped answering stays in the mount table:
// all of it runs on the reachability probe's threads under its time limit,
// never on the main thread. Opens of one archive that overlap share one run
// and its answer. A caller that got no answer in time says the archive
// "isn't responding" (archiveNotRespondingMessage).

#include "Database/Blob.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <string>

namespace pax {

class ScopedAccess;

struct OpenedArchive {
    enum class Kind {
        opened,         // `root` answers; `access` is held for as long as the caller keeps it
        notConnected,   // the saved root no longer resolves, or is not a readable folder
        notResponding,  // no answer within the time limit
    };
    Kind kind = Kind::notConnected;
    std::string root;
    std::shared_ptr<ScopedAccess> access;

    bool isOpen() const { return kind == Kind::opened; }
};

// The reachability probe's limit for one archive folder.
inline constexpr double archiveOpenSeconds = 3.0;

// Main thread. `allowUnscopedFallback` is SecurityScopedBookmarkStore::resolve's.
QCoro::Task<OpenedArchive> openArchiveFolder(Blob bookmark, bool allowUnscopedFallback = true,
                                             double timeoutSeconds = archiveOpenSeconds);

// "<name> isn't responding. If it's on a network drive, check the connection and try again."
QString archiveNotRespondingMessage(const QString& archiveName);

}  // namespace pax
