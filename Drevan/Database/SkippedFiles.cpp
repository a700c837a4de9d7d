#include "Database/SkippedFiles.h"

#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Database/ProcessingStateSql.h"
#include "Platform/Coroutines.h"

namespace pax {

SkippedFilesByArchive skippedFileCounts(const AppDatabase& database) {
    return database.dbWriter().read([&](Connection& connection) {
        SkippedFilesByArchive counts;
        // A still set aside for lacking camera data keeps no message; a video
        // without frames keeps the extractor's.
        Statement& statement = connection.cached(
            "SELECT archiveId, errorMessage IS NULL, COUNT(*) FROM photo\n"
            "WHERE processingState = " PAX_STATE_SQL_SKIPPED
            " AND sourceRelativePath IS NULL\n"
            "GROUP BY archiveId, errorMessage IS NULL");
        while (statement.step()) {
            SkippedFileCounts& entry = counts[statement.int64(0)];
            (statement.int64(1) != 0 ? entry.noCameraData : entry.noReadableFrames) += statement.int64(2);
        }
        statement.reset();
        return counts;
    });
}

QCoro::Task<SkippedFilesByArchive> skippedFileCountsAsync(std::shared_ptr<const AppDatabase> database) {
    // Named, not built inside co_await (see Platform/Coroutines.h).
    auto work = [database = std::move(database)] { return skippedFileCounts(*database); };
    co_return co_await runOnPool(Pool::blocking, work);
}

}  // namespace pax
