#pragma once

// The files of each archive that indexing left unprocessed on purpose (state
// skipped), counted by why: what an archive's line and a run's record tell
// the person about files set aside.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <map>
#include <memory>

namespace pax {

class AppDatabase;

struct SkippedFileCounts {
    // Stills without camera make or model, set aside while the setting ignores them.
    std::int64_t noCameraData = 0;
    // Videos in which no frame could be read.
    std::int64_t noReadableFrames = 0;
    std::int64_t total() const { return noCameraData + noReadableFrames; }
    friend bool operator==(const SkippedFileCounts&, const SkippedFileCounts&) = default;
};

using SkippedFilesByArchive = std::map<std::int64_t, SkippedFileCounts>;

// Per archive with any, its skipped files of its own (frame rows left out),
// read on the catalogue's writer connection. Throws DatabaseError.
SkippedFilesByArchive skippedFileCounts(const AppDatabase& database);
// The same read on the blocking pool; the task keeps the database alive.
QCoro::Task<SkippedFilesByArchive> skippedFileCountsAsync(std::shared_ptr<const AppDatabase> database);

}  // namespace pax
