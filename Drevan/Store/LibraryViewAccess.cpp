/*
 * Coroutines that start on the main thread and take the database from the store before their first
 * wait. Four hand a job to the blocking pool, while stackPhotos awaits the database's own
 * asynchronous read. Without a database they end at once with an empty answer or false, and a
 * std::exception from the read or write is logged and becomes that same answer. setKeyPhoto alone
 * goes back to the store after its wait, to move the revision or leave a notice.
 */
#include "Store/LibraryViewAccess.h"

#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Database/SearchIDReads.h"
#include "Platform/Coroutines.h"
#include "Platform/Logging.h"
#include "Platform/ThreadPools.h"
#include "Store/LibraryStore.h"

#include <exception>

namespace pax::store {

ScopedTask<std::optional<std::vector<Photo>>> stackPhotos(LibraryStore& store, std::int64_t stackID) {
    store.assertMainThread();
    const auto database = store.db();
    if (!database) co_return std::nullopt;
    // Stays empty when the read throws, so the caller can tell a failed read from an empty list.
    std::optional<std::vector<Photo>> frames;
    try {
        frames = co_await database->stackMembersAsync(stackID);
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "a stack's photos could not be read:" << error.what();
    }
    if (frames)
        for (auto& frame : *frames) frame.embedding.reset();
    co_return frames;
}

ScopedTask<bool> setKeyPhoto(LibraryStore& store, Photo photo) {
    store.assertMainThread();
    const auto database = store.db();
    if (!database || !photo.id || !photo.stackId) co_return false;
    // The stack id is a precondition here and isn't passed on. The job holds copies of the
    // database pointer and the id, so it never touches the store from the pool's thread.
    const std::int64_t id = *photo.id;
    auto write = [database, id] {
        database->dbWriter().write(
            [id](Connection& connection) { AppDatabase::setStackRepresentative(connection, id); });
    };
    bool written = true;
    try {
        co_await runOnPool(Pool::blocking, write);
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "setting a key photo failed:" << error.what();
        written = false;
    }
    // The store is changed after the wait, not in the job. A write that went through raises the
    // revision by one, say from 7 to 8; a failed one leaves it alone.
    if (written)
        store.setLibraryRevision(store.libraryRevision() + 1);
    else
        store.setNoticeMessage(
            QStringLiteral("Couldn't set the key photo. Check the library's storage and try again."));
    co_return written;
}

ScopedTask<std::vector<std::string>> topTags(LibraryStore& store, std::int64_t photoID, std::int64_t limit,
                                             double minimumScore) {
    store.assertMainThread();
    const auto database = store.db();
    if (!database) co_return std::vector<std::string>{};
    auto read = [database, photoID, limit, minimumScore] {
        return database->dbWriter().read([&](Connection& connection) {
            return AppDatabase::topTags(connection, photoID, limit, minimumScore);
        });
    };
    // A photo without tags and a failed read both end as an empty list; the log alone tells them
    // apart.
    std::vector<std::string> tags;
    try {
        tags = co_await runOnPool(Pool::blocking, read);
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "reading a photo's tags failed:" << error.what();
    }
    co_return tags;
}

ScopedTask<std::optional<VideoTranscript>> videoTranscript(LibraryStore& store, std::int64_t videoID) {
    store.assertMainThread();
    const auto database = store.db();
    if (!database) co_return std::nullopt;
    auto read = [database, videoID]() -> std::optional<VideoTranscript> {
        auto text = database->dbWriter().read(
            [videoID](Connection& connection) { return AppDatabase::transcriptText(connection, videoID); });
        // The text decides whether there is a transcript. With text but no words, the answer still
        // carries the text and an empty word list.
        if (!text) return std::nullopt;
        VideoTranscript transcript;
        transcript.text = std::move(*text);
        transcript.words = database->transcriptWords(videoID).value_or(std::vector<TranscriptWord>{});
        return transcript;
    };
    std::optional<VideoTranscript> transcript;
    try {
        transcript = co_await runOnPool(Pool::blocking, read);
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "reading a video's transcript failed:" << error.what();
    }
    co_return transcript;
}

ScopedTask<std::optional<std::vector<std::int64_t>>> searchPreparationIDs(LibraryStore& store,
                                                                          CancellationToken token,
                                                                          std::vector<std::int64_t> ids,
                                                                          std::string sql,
                                                                          Arguments arguments) {
    store.assertMainThread();
    const auto database = store.db();
    if (!database) co_return std::nullopt;
    // Moves the coroutine's own ids, sql and arguments into the job, so they are spent after this.
    // The inner lambda may refer to the job's copies, since read() returns its result before the
    // job ends.
    auto read = [database, token, ids = std::move(ids), sql = std::move(sql),
                 arguments = std::move(arguments)] {
        return database->dbWriter().read([&](Connection& connection) {
            return readIDsCancellable(connection, token, ids, sql, arguments);
        });
    };
    // Handlers are tried in order: cancellation stands before the general one, so a stopped read
    // leaves this empty without a warning.
    std::optional<std::vector<std::int64_t>> found;
    try {
        found = co_await runOnPool(Pool::blocking, read);
    } catch (const CancelledError&) {
        // A newer preparation took over; nothing to say.
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "a search preparation's id read failed:" << error.what();
    }
    co_return found;
}

}  // namespace pax::store
