#pragma once

// Ordered schema migrations under text identifiers, each applied once per file.
// Applied identifiers are recorded in the table `schema_migrations`.

#include <functional>
#include <string>
#include <vector>

namespace pax {

class Connection;
class DatabasePool;

class Migrator {
public:
    using Body = std::function<void(Connection&)>;

    struct Migration {
        std::string identifier;
        Body body;
    };

    // Adds a migration at the end of the list.
    void registerMigration(std::string identifier, Body body);

    const std::vector<Migration>& migrations() const noexcept { return migrations_; }
    std::vector<std::string> identifiers() const;

    // Applies, in list order, every migration whose identifier is not recorded.
    // Each runs with foreign-key enforcement off, in its own immediate
    // transaction, and fails when "PRAGMA foreign_key_check" reports a violation
    // before commit. Stops at the first failure (rolled back) and rethrows it.
    // Reads of the pool wait until it is done. Returns the identifiers applied.
    std::vector<std::string> migrate(DatabasePool& pool) const;

    // Identifiers recorded in the file, in the order they were applied.
    static std::vector<std::string> appliedIdentifiers(Connection& connection);

    static constexpr const char* recordTable = "schema_migrations";

private:
    std::vector<Migration> migrations_;
};

}  // namespace pax
