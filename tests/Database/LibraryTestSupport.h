#pragma once

// Helpers for library-database tests: files migrated only part of the way, and
// small rows inserted with plain SQL so that tests do not lean on the code
// under test to build their starting state.

#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Database/Migrator.h"
#include "Database/Sqlite.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace pax::testing {

// The library's migration list cut after the migration with this identifier.
inline Migrator migratorUpTo(std::string_view lastIdentifier) {
    const Migrator all = AppDatabase::migrator();
    Migrator partial;
    for (const auto& migration : all.migrations()) {
        partial.registerMigration(migration.identifier, migration.body);
        if (migration.identifier == lastIdentifier) return partial;
    }
    throw std::logic_error("no migration " + std::string(lastIdentifier));
}

// A writer pool on `file` with the library's writer settings that matter here.
inline std::shared_ptr<DatabasePool> openWriterPool(const std::filesystem::path& file) {
    PoolConfiguration configuration;
    configuration.maximumReaderCount = 2;
    return std::make_shared<DatabasePool>(file, configuration);
}

// A library file recorded up to (and including) `lastIdentifier`.
inline std::shared_ptr<DatabasePool> makeLibraryUpTo(const std::filesystem::path& file,
                                                     std::string_view lastIdentifier) {
    auto pool = openWriterPool(file);
    migratorUpTo(lastIdentifier).migrate(*pool);
    return pool;
}

inline std::int64_t insertArchiveRow(Connection& db, const std::string& name, int kind = 0) {
    const bool hasKind =
        db.fetchOne<std::int64_t>("SELECT 1 FROM pragma_table_info('archive') WHERE name = 'kind'")
            .has_value();
    if (hasKind)
        db.execute("INSERT INTO archive (name, kind, createdAt, updatedAt) VALUES (?, ?, ?, ?)", name, kind,
                   "2024-01-01 00:00:00.000", "2024-01-01 00:00:00.000");
    else
        db.execute("INSERT INTO archive (name, createdAt, updatedAt) VALUES (?, ?, ?)", name,
                   "2024-01-01 00:00:00.000", "2024-01-01 00:00:00.000");
    return db.lastInsertRowId();
}

// A photo row with only the v1 columns that have no default.
inline std::int64_t insertPhotoRow(Connection& db, std::int64_t archiveId, const std::string& relativePath,
                                   int processingState = 4, std::string_view fileExtension = "jpg") {
    const auto slash = relativePath.rfind('/');
    const std::string fileName = slash == std::string::npos ? relativePath : relativePath.substr(slash + 1);
    db.execute(
        "INSERT INTO photo (archiveId, relativePath, fileName, fileExtension, fileSize, processingState, "
        "createdAt, updatedAt) VALUES (?, ?, ?, ?, 100, ?, '2024-01-01 00:00:00.000', '2024-01-02 "
        "00:00:00.000')",
        archiveId, relativePath, fileName, std::string(fileExtension), processingState);
    return db.lastInsertRowId();
}

}  // namespace pax::testing
