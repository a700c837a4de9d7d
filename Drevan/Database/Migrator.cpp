#include "Database/Migrator.h"

#include "Database/DatabasePool.h"
#include "Platform/Logging.h"

#include <sqlite3.h>

#include <unordered_set>

namespace pax {

void Migrator::registerMigration(std::string identifier, Body body) {
    migrations_.push_back({std::move(identifier), std::move(body)});
}

std::vector<std::string> Migrator::identifiers() const {
    std::vector<std::string> result;
    result.reserve(migrations_.size());
    for (const auto& migration : migrations_) result.push_back(migration.identifier);
    return result;
}

std::vector<std::string> Migrator::appliedIdentifiers(Connection& connection) {
    if (!connection.tableExists(recordTable)) return {};
    return connection.fetchColumn<std::string>("SELECT identifier FROM schema_migrations ORDER BY rowid");
}

std::vector<std::string> Migrator::migrate(DatabasePool& pool) const {
    return pool.barrierWriteWithoutTransaction([&](Connection& connection) {
        connection.execute("CREATE TABLE IF NOT EXISTS schema_migrations (identifier TEXT NOT NULL PRIMARY KEY)");
        const auto recorded = appliedIdentifiers(connection);
        const std::unordered_set<std::string> done(recorded.begin(), recorded.end());
        const bool enforce = pool.configuration().foreignKeys;
        std::vector<std::string> applied;
        for (const auto& migration : migrations_) {
            if (done.contains(migration.identifier)) continue;
            // Enforcement can only change outside a transaction.
            connection.execute("PRAGMA foreign_keys = OFF");
            try {
                connection.beginImmediate();
                migration.body(connection);
                connection.execute("INSERT INTO schema_migrations (identifier) VALUES (?)", migration.identifier);
                Statement check = connection.prepare("PRAGMA foreign_key_check");
                if (check.step()) {
                    const std::string table = check.text(0);
                    const std::string parent = check.text(2);
                    throw DatabaseError(SQLITE_CONSTRAINT_FOREIGNKEY,
                                        "FOREIGN KEY constraint violation - from " + table + " to " + parent,
                                        "PRAGMA foreign_key_check");
                }
                check = Statement(connection, "SELECT 1");  // finalize before commit
                connection.commit();
            } catch (...) {
                connection.rollback();
                if (enforce) connection.execute("PRAGMA foreign_keys = ON");
                qCWarning(lcDatabase) << "migration failed:" << migration.identifier.c_str();
                throw;
            }
            if (enforce) connection.execute("PRAGMA foreign_keys = ON");
            applied.push_back(migration.identifier);
        }
        return applied;
    });
}

}  // namespace pax
