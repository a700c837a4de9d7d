/*
 * Opens the library database as a writer pool and a read-only browse pool on one file, and runs
 * its maintenance. It also remembers the last search projection revision together with the
 * writer's count of finished writes, so that an unchanged count lets the revision be reused
 * without a read.
 */
#include "Database/AppDatabase.h"

#include "Database/BrowseSeekCache.h"
#include "Database/DataFolder.h"
#include "Database/DatabasePool.h"
#include "Database/Migrator.h"
#include "Database/SearchTypes.h"
#include "Platform/Logging.h"
#include "Platform/Uuid.h"

#include <mutex>

namespace pax {

namespace {

PoolConfiguration writerConfiguration() {
    PoolConfiguration configuration;
    configuration.readOnly = false;
    configuration.foreignKeys = true;
    configuration.busyTimeoutMilliseconds = 5000;
    configuration.maximumReaderCount = 5;
    // SQLite takes mmap_size in bytes, here 256 MiB, and a negative cache_size in KiB, here 128
    // MiB. The browse pool's cache is 16 MiB.
    configuration.prepareStatements = {"PRAGMA mmap_size = 268435456", "PRAGMA cache_size = -131072"};
    configuration.writeAheadLog = true;
    return configuration;
}

PoolConfiguration browseConfiguration() {
    PoolConfiguration configuration;
    configuration.readOnly = true;
    configuration.foreignKeys = true;
    configuration.busyTimeoutMilliseconds = 5000;
    configuration.maximumReaderCount = 2;
    configuration.prepareStatements = {"PRAGMA mmap_size = 268435456", "PRAGMA cache_size = -16384"};
    configuration.writeAheadLog = false;
    return configuration;
}

}  // namespace

// The projection revision as last read, with the writer's count of finished
// turns taken before that read.
struct AppDatabase::KnownProjectionRevision {
    std::mutex mutex;
    // Empty until a read has found a revision; the mutex guards it together with the revision.
    std::optional<std::uint64_t> writes;
    SearchProjectionRevision revision;
};

std::shared_ptr<AppDatabase> AppDatabase::open() { return open(applicationDataDirectory() / "index.sqlite"); }

std::shared_ptr<AppDatabase> AppDatabase::open(const std::filesystem::path& file) {
    auto writer = std::make_shared<DatabasePool>(file, writerConfiguration());
    // The schema must be in place before the browse pool opens, because a read-only connection
    // cannot create or change tables.
    const auto applied = migrator().migrate(*writer);
    if (!applied.empty()) qCInfo(lcDatabase) << "applied" << applied.size() << "migrations";
    auto browse = std::make_shared<DatabasePool>(file, browseConfiguration());
    return std::make_shared<AppDatabase>(std::move(writer), std::move(browse));
}

AppDatabase::AppDatabase(std::shared_ptr<DatabasePool> writer, std::shared_ptr<DatabasePool> browseReader)
    : readCacheIdentity_(makeUuidString()),
      browseSeekCache_(std::make_unique<BrowseSeekCache>()),
      knownProjectionRevision_(std::make_unique<KnownProjectionRevision>()),
      dbWriter_(std::move(writer)),
      browseReader_(std::move(browseReader)) {}

// Defined here, where the types held by unique_ptr are complete.
AppDatabase::~AppDatabase() = default;

std::optional<SearchProjectionRevision> AppDatabase::searchProjectionRevision() const {
    // The count has to be taken before the read. If it is 7 and a write then finishes, the
    // revision is stored under 7 and no longer matches the newer count, so it is read again.
    // Counting afterwards could file an old revision under the new count.
    const auto writes = dbWriter_->finishedWrites();
    auto revision =
        dbWriter_->read([](Connection& connection) { return catalogProjectionRevision(connection); });
    if (revision) {
        auto& known = *knownProjectionRevision_;
        std::lock_guard lock(known.mutex);
        // A slower read that began earlier does not replace a newer answer.
        if (!known.writes || *known.writes <= writes) {
            known.writes = writes;
            known.revision = *revision;
        }
    }
    return revision;
}

std::optional<SearchProjectionRevision> AppDatabase::knownSearchProjectionRevision() const {
    auto& known = *knownProjectionRevision_;
    std::lock_guard lock(known.mutex);
    if (!known.writes || *known.writes != dbWriter_->finishedWrites()) return std::nullopt;
    return known.revision;
}

void AppDatabase::optimize() const {
    dbWriter_->write([](Connection& connection) { connection.execute("PRAGMA optimize"); });
}

std::int64_t AppDatabase::freeListBytes() const {
    return dbWriter_->freeListBytes();
}

void AppDatabase::vacuum() const {
    // SQLite refuses VACUUM inside an open transaction, so this must not move into a write()
    // callback.
    dbWriter_->vacuum();
}

}  // namespace pax
