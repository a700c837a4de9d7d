#include "Store/ArchiveOpener.h"

#include "Platform/Logging.h"
#include "Sources/FilesystemReachabilityProbe.h"
#include "Sources/ScopedAccess.h"
#include "Sources/SecurityScopedBookmarkStore.h"

#include <QCoro/QCoroFuture>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace pax {

namespace {

// The answer of one run, shared by every caller that joined it.
struct Slot {
    std::mutex lock;
    bool filled = false;
    OpenedArchive result;
};

std::mutex flightsLock;
// The slot of the run going on for each key; a run removes its own when it ends.
std::map<std::string, std::shared_ptr<Slot>>& flights() {
    static std::map<std::string, std::shared_ptr<Slot>> running;
    return running;
}

OpenedArchive openNow(const Blob& bookmark, bool allowUnscopedFallback) {
    OpenedArchive opened;
    SecurityScopedBookmarkStore::Resolution resolution;
    try {
        resolution = SecurityScopedBookmarkStore::resolve(bookmark, allowUnscopedFallback);
    } catch (const std::exception& error) {
        qCInfo(lcStore) << "an archive's folder could not be found:" << error.what();
        return opened;
    }
    auto access = std::make_shared<ScopedAccess>(resolution.url);
    struct stat status {};
    if (::stat(resolution.url.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        ::access(resolution.url.c_str(), R_OK | X_OK) != 0)
        return opened;
    opened.kind = OpenedArchive::Kind::opened;
    opened.root = resolution.url;
    opened.access = std::move(access);
    return opened;
}

}  // namespace

QCoro::Task<OpenedArchive> openArchiveFolder(Blob bookmark, bool allowUnscopedFallback,
                                             double timeoutSeconds) {
    std::string key = allowUnscopedFallback ? "archive-folder:1:" : "archive-folder:0:";
    key.append(bookmark.begin(), bookmark.end());
    // A caller that came just as a run ended may join that run with a slot of
    // its own that nothing fills: it asks once more.
    for (int attempt = 0;; ++attempt) {
        std::shared_ptr<Slot> slot;
        {
            std::lock_guard guard(flightsLock);
            auto& running = flights()[key];
            if (!running) running = std::make_shared<Slot>();
            slot = running;
        }
        // Runs only when no run of this key is going on; otherwise the probe
        // joins this caller to that run, which fills the same slot.
        std::function<bool()> operation = [slot, key, bookmark, allowUnscopedFallback] {
            OpenedArchive result = openNow(bookmark, allowUnscopedFallback);
            {
                std::lock_guard guard(slot->lock);
                slot->result = std::move(result);
                slot->filled = true;
            }
            std::lock_guard guard(flightsLock);
            const auto found = flights().find(key);
            if (found != flights().end() && found->second == slot) flights().erase(found);
            return true;
        };
        // Named first: GCC 12 destroys a temporary built inside co_await twice.
        auto probe = FilesystemReachabilityProbe::shared().check({key}, timeoutSeconds, operation);
        const std::optional<bool> answered = co_await probe;
        if (!answered) co_return OpenedArchive{OpenedArchive::Kind::notResponding, {}, {}};
        std::optional<OpenedArchive> answer;
        {
            std::lock_guard guard(slot->lock);
            // A copy: every caller that joined the run reads the same slot,
            // and co_return of an lvalue moves from it.
            if (slot->filled || attempt > 0) answer = slot->result;
        }
        if (answer) co_return std::move(*answer);
    }
}

QString archiveNotRespondingMessage(const QString& archiveName) {
    return archiveName +
           QStringLiteral(
               " isn't responding. If it's on a network drive, check the connection and try again.");
}

}  // namespace pax
