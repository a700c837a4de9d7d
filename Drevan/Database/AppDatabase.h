#pragma once

// The one access object of the library database "index.sqlite".
//
// Two pools on the same file: `dbWriter` (one writer, up to 5 readers) for every
// write and every read except grid browsing, and `browseReader` (read-only, up to
// 2 readers) for the grid's page, count and position reads.
//
// Operations come in two forms. Member functions open their own transaction on
// the right pool and block until done: call them off the main thread. Static
// functions that take a Connection& run inside the caller's transaction and never
// open one. Database errors reach the caller unchanged (DatabaseError,
// DecodingError).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace pax {

class BrowseSeekCache;
class Connection;
class DatabasePool;
class Migrator;

class AppDatabase final {
public:
    // Opens <applicationDataDirectory>/index.sqlite: the writer pool, then the
    // migrations, then the browse pool. Throws the error of the failing step.
    static std::shared_ptr<AppDatabase> open();
    // The same on an explicit file (benchmarks, tools).
    static std::shared_ptr<AppDatabase> open(const std::filesystem::path& file);

    // The 40 schema migrations in order.
    static Migrator migrator();

    AppDatabase(std::shared_ptr<DatabasePool> writer, std::shared_ptr<DatabasePool> browseReader);
    ~AppDatabase();
    AppDatabase(const AppDatabase&) = delete;
    AppDatabase& operator=(const AppDatabase&) = delete;

    // New at every opening; stored grouping values carry it so that values
    // written under an earlier opening lapse.
    const std::string& readCacheIdentity() const noexcept { return readCacheIdentity_; }
    BrowseSeekCache& browseSeekCache() const noexcept { return *browseSeekCache_; }
    DatabasePool& dbWriter() const noexcept { return *dbWriter_; }
    DatabasePool& browseReader() const noexcept { return *browseReader_; }

    // ---- maintenance ------------------------------------------------------
    // "PRAGMA optimize" in a write.
    void optimize() const;
    // Bytes held by free pages: freelist_count × page_size, read on dbWriter.
    std::int64_t freeListBytes() const;

private:
    std::string readCacheIdentity_;
    std::unique_ptr<BrowseSeekCache> browseSeekCache_;
    std::shared_ptr<DatabasePool> dbWriter_;
    std::shared_ptr<DatabasePool> browseReader_;
};

}  // namespace pax
