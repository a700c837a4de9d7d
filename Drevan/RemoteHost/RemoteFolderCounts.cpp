/*
 * Answers requests for an archive's photos per folder by joining a count that is running or done,
 * or by starting one. counts looks up the entry for library, database and archive and, if its
 * revision is current, waits on the completion stored there. Otherwise it stores a new entry and
 * starts count, which reads the numbers, returns to the main thread and sets the completion for
 * all waiters.
 */
#include "RemoteHost/RemoteFolderCounts.h"

#include "Database/AppDatabase.h"
#include "Platform/Completion.h"
#include "Store/LibraryStore.h"

#include <exception>

namespace pax {

std::size_t RemoteFolderCounts::KeyHash::operator()(const Key& key) const {
    std::size_t hash = std::hash<const void*>()(key.library);
    hash = hash * 31 + std::hash<std::string>()(key.database);
    return hash * 31 + std::hash<std::int64_t>()(key.archiveID);
}

RemoteFolderCounts& RemoteFolderCounts::shared() {
    static RemoteFolderCounts counts;
    return counts;
}

RemoteFolderCounts::RemoteFolderCounts(Read read) : read_(std::move(read)) {
    if (!read_)
        read_ = [](std::shared_ptr<AppDatabase> database, std::int64_t archiveID) -> QCoro::Task<Counts> {
            co_return co_await database->folderCountsAsync(archiveID);
        };
}

RemoteFolderCounts::~RemoteFolderCounts() = default;

RemoteFolderCounts::Key RemoteFolderCounts::keyOf(LibraryStore& library, std::int64_t archiveID) {
    const auto database = library.db();
    return Key{&library, database ? database->readCacheIdentity() : std::string(), archiveID};
}

// Gives the revision as soon as a count has been started, even while it is still running.
std::optional<std::int64_t> RemoteFolderCounts::revisionOf(LibraryStore& library,
                                                           std::int64_t archiveID) const {
    const auto found = entries_.find(keyOf(library, archiveID));
    if (found == entries_.end()) return std::nullopt;
    return found->second.revision;
}

ScopedTask<> RemoteFolderCounts::count(std::shared_ptr<AppDatabase> database, std::int64_t archiveID,
                                       std::shared_ptr<Completion<Result>> task) {
    // A failure still sets the completion, with an empty result; without that, waiters would be
    // left waiting.
    Result result;
    try {
        result = co_await read_(std::move(database), archiveID);
    } catch (const std::exception&) {
        result.reset();  // every waiter gets nothing; the next request counts again
    }
    co_await resumeOnMainThread();
    task->setValue(std::move(result));
}

ScopedTask<RemoteFolderCounts::Result> RemoteFolderCounts::counts(LibraryStore& library,
                                                                  std::int64_t archiveID) {
    co_await resumeOnMainThread();
    // Read before counting starts, so a library change during the count leaves the entry at the
    // older revision and the next request counts anew.
    const std::int64_t revision = library.libraryRevision();
    const auto database = library.db();
    if (!database) co_return std::nullopt;
    const Key key = keyOf(library, archiveID);
    if (const auto found = entries_.find(key);
        found != entries_.end() && found->second.revision == revision) {
        const auto task = found->second.task;
        co_return co_await task->wait(tasks_.token());
    }
    auto task = std::make_shared<Completion<Result>>();
    // Dropped entries are not cancelled: their waiters still get their counts.
    if (!entries_.contains(key) && entries_.size() >= entryLimit) entries_.clear();
    // Replaces an older revision of the same key; a ninth key finds the map just emptied and
    // becomes its sole entry.
    entries_[key] = Entry{revision, task};
    tasks_.start([this, database, archiveID, task] { return count(database, archiveID, task); });
    auto result = co_await task->wait(tasks_.token());
    if (!result) {
        // Only this revision's entry goes; a newer count stays.
        if (const auto found = entries_.find(key); found != entries_.end() && found->second.task == task)
            entries_.erase(found);
    }
    co_return result;
}

}  // namespace pax
