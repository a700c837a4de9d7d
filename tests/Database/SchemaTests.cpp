// The schema of a fresh library file against the hand-written expectation in
// tests/fixtures/Database (schema.txt for structure, schema.sql for fixed texts).

#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Database/Sqlite.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

using namespace pax;
using namespace pax::testing;

namespace {

struct ExpectedColumn {
    // "NULL" stands for a column without a default. The reader of the actual columns turns an
    // absent default into the same word, so the two compare equal. Member order matters too,
    // because that reader fills the struct by position.
    std::string name, type, defaultValue = "NULL";
    bool notNull = false;
    int pk = 0;
    bool operator==(const ExpectedColumn&) const = default;
};

struct ExpectedForeignKey {
    std::string from, table, to, onDelete;
    bool operator==(const ExpectedForeignKey&) const = default;
    // Orders by the referencing column alone, so a set holds one key per column. Comparing two
    // sets still uses ==, which looks at all four fields.
    bool operator<(const ExpectedForeignKey& other) const { return from < other.from; }
};

struct ExpectedTable {
    bool autoincrement = false;
    bool withoutRowid = false;
    // Columns are a vector because their order is part of the schema; foreign keys are a set
    // because the order SQLite lists them in is not.
    std::vector<ExpectedColumn> columns;
    std::set<ExpectedForeignKey> foreignKeys;
};

struct ExpectedIndex {
    std::string table;
    bool unique = false;
    std::string columns;  // "a DESC, b"
    std::string condition;
};

std::string trim(std::string text) {
    const auto begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) return {};
    const auto end = text.find_last_not_of(' ');
    return text.substr(begin, end - begin + 1);
}

// Turns each backslash followed by "n" into a real line break, so a condition of several lines
// fits on one fixture line. Each replacement shortens the text by one character, so the loop ends.
std::string unescapeLineBreaks(std::string text) {
    for (std::size_t at; (at = text.find("\\n")) != std::string::npos;) text.replace(at, 2, "\n");
    return text;
}

struct ExpectedSchema {
    std::map<std::string, ExpectedTable> tables;
    std::map<std::string, ExpectedIndex> indexes;
    std::map<std::string, std::string> statements;  // object name -> exact sql
};

// Reads two fixtures: schema.txt line by line, where the first word gives the kind of entry, and
// schema.sql in blocks, one exact statement each. Failed opens are reported as test failures, not
// thrown.
ExpectedSchema loadExpectedSchema() {
    ExpectedSchema schema;
    std::ifstream structure(fixturePath("Database/schema.txt"));
    EXPECT_TRUE(structure.good());
    std::string line;
    // Points to the table named last, which column and fk lines add to, so a table line has to
    // come before them. Map elements do not move, so the pointer stays valid while other entries
    // are added.
    ExpectedTable* table = nullptr;
    while (std::getline(structure, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "table") {
            std::string name, flag;
            words >> name;
            table = &schema.tables[name];
            while (words >> flag) {
                if (flag == "autoincrement") table->autoincrement = true;
                if (flag == "without_rowid") table->withoutRowid = true;
            }
        } else if (kind == "column") {
            ExpectedColumn column;
            words >> column.name >> column.type;
            std::string flag;
            while (words >> flag) {
                if (flag == "notnull") column.notNull = true;
                // The 8 is the length of "default=", so "default=0" gives "0". Flags are split at
                // whitespace, so a default written here cannot contain a space.
                if (flag.starts_with("default=")) column.defaultValue = flag.substr(8);
                if (flag.starts_with("pk=")) column.pk = std::stoi(flag.substr(3));
            }
            table->columns.push_back(column);
        } else if (kind == "fk") {
            ExpectedForeignKey key;
            std::string parent;
            words >> key.from >> parent >> key.onDelete;
            // The parent is written as table.column and split at the first dot: "photo.id" gives
            // "photo" and "id".
            key.table = parent.substr(0, parent.find('.'));
            key.to = parent.substr(parent.find('.') + 1);
            // The fixture uses an underscore because words end at spaces, while SQLite reports the
            // action with a space.
            if (key.onDelete == "SET_NULL") key.onDelete = "SET NULL";
            table->foreignKeys.insert(key);
        } else if (kind == "index") {
            // An index line has three parts: words, then "| columns |", then the condition. Both
            // bars are needed even when the condition is empty: without the second, npos + 1 is 0
            // and the whole line would be taken as the condition. Later bars stay part of the
            // condition.
            const auto bar = line.find('|');
            const auto secondBar = line.find('|', bar + 1);
            std::istringstream head(line.substr(0, bar));
            std::string ignored, name, flag;
            ExpectedIndex index;
            head >> ignored >> name >> index.table;
            while (head >> flag) index.unique = index.unique || flag == "unique";
            index.columns = trim(line.substr(bar + 1, secondBar - bar - 1));
            index.condition = unescapeLineBreaks(trim(line.substr(secondBar + 1)));
            schema.indexes[name] = index;
        }
    }

    std::ifstream texts(fixturePath("Database/schema.sql"));
    EXPECT_TRUE(texts.good());
    std::string block;
    bool header = true;
    auto flush = [&] {
        if (header || block.empty()) return;
        // SQLite's stored text has no line break at its end, and the comparison is exact, so one
        // left here would make it fail.
        block.pop_back();  // the line break before the separator
        std::istringstream words(block);
        std::string word, name;
        while (words >> word) {
            if (word == "TABLE" || word == "TRIGGER") {
                words >> name;
                break;
            }
        }
        schema.statements[name] = block;
    };
    while (std::getline(texts, line)) {
        if (line == "-- ----") {
            // The flush comes before header is cleared, so the text above the first separator is
            // dropped and not stored as a statement.
            flush();
            header = false;
            block.clear();
            continue;
        }
        block += line + "\n";
    }
    // No separator needs to follow the last block, so it is stored here. After a closing separator
    // the block is empty and nothing happens.
    flush();
    return schema;
}

// The partial-index condition of a CREATE INDEX text: what follows WHERE after
// the column list.
std::string conditionOf(const std::string& sql) {
    // Counts brackets to find the end of the column list. In "ON t(lower(a), b) WHERE x = 1" the
    // depth goes 1, 2, 1, 0, and the search for WHERE starts at the last bracket, giving "x = 1".
    // Without a WHERE the result is empty.
    int depth = 0;
    std::size_t at = sql.find('(');
    for (; at < sql.size(); ++at) {
        if (sql[at] == '(') ++depth;
        if (sql[at] == ')' && --depth == 0) break;
    }
    const auto where = sql.find("WHERE", at);
    if (where == std::string::npos) return {};
    return sql.substr(sql.find_first_not_of(" \n", where + 5));
}

class FreshSchema : public ::testing::Test {
protected:
    void SetUp() override {
        database_ = AppDatabase::open();
        expected_ = loadExpectedSchema();
    }
    template <class F>
    void read(F&& body) {
        database_->dbWriter().read(std::forward<F>(body));
    }
    std::shared_ptr<AppDatabase> database_;
    ExpectedSchema expected_;
};

}  // namespace

TEST_F(FreshSchema, FixtureIsComplete) {
    // Fixed counts guard the loader itself: an entry that is lost, or that overwrites another of
    // the same name, changes them.
    EXPECT_EQ(expected_.tables.size(), 14u);
    EXPECT_EQ(expected_.indexes.size(), 53u);
    std::size_t triggers = 0;
    for (const auto& [name, sql] : expected_.statements) triggers += sql.starts_with("CREATE TRIGGER");
    EXPECT_EQ(triggers, 28u);
}

TEST_F(FreshSchema, TablesAndColumnsMatch) {
    read([&](Connection& db) {
        std::set<std::string> actualTables;
        // Leaves out virtual tables, which are compared by their full text in another test, along
        // with the tables full-text search keeps for itself, SQLite's own tables and the migration
        // record.
        for (const auto& name : db.fetchColumn<std::string>(
                 "SELECT name FROM sqlite_master WHERE type = 'table' AND sql NOT LIKE 'CREATE VIRTUAL "
                 "TABLE%' "
                 "AND name NOT LIKE 'sqlite_%' AND name != 'schema_migrations' "
                 "AND name NOT LIKE 'photo_ft_%' AND name NOT LIKE 'videotranscript_ft_%'"))
            actualTables.insert(name);
        std::set<std::string> expectedTables;
        for (const auto& [name, table] : expected_.tables) expectedTables.insert(name);
        EXPECT_EQ(actualTables, expectedTables);

        for (const auto& [name, table] : expected_.tables) {
            SCOPED_TRACE(name);
            std::vector<ExpectedColumn> columns;
            // Uses table_xinfo because table_info does not list hidden columns. "notnull" is
            // quoted because it is an SQL keyword in SQLite.
            Statement info = db.prepare(
                "SELECT name, type, \"notnull\", dflt_value, pk, hidden FROM "
                "pragma_table_xinfo(?) ORDER BY cid");
            info.bindAll(name);
            while (info.step()) {
                EXPECT_EQ(info.int64(5), 0) << "hidden column " << info.text(0);
                columns.push_back({info.text(0), info.text(1), info.isNull(3) ? "NULL" : info.text(3),
                                   info.int64(2) != 0, static_cast<int>(info.int64(4))});
            }
            // The loop below indexes both lists, so their sizes must agree first. A failed ASSERT
            // returns from the lambda, so the remaining tables are then not checked.
            ASSERT_EQ(columns.size(), table.columns.size());
            for (std::size_t i = 0; i < columns.size(); ++i) {
                EXPECT_EQ(columns[i].name, table.columns[i].name) << "column " << i + 1;
                EXPECT_EQ(columns[i].type, table.columns[i].type) << columns[i].name;
                EXPECT_EQ(columns[i].notNull, table.columns[i].notNull) << columns[i].name;
                EXPECT_EQ(columns[i].defaultValue, table.columns[i].defaultValue) << columns[i].name;
                EXPECT_EQ(columns[i].pk, table.columns[i].pk) << columns[i].name;
            }

            std::set<ExpectedForeignKey> keys;
            Statement foreign =
                db.prepare("SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list(?)");
            foreign.bindAll(name);
            while (foreign.step())
                keys.insert({foreign.text(0), foreign.text(1), foreign.text(2), foreign.text(3)});
            EXPECT_EQ(keys, table.foreignKeys);

            // A missing table yields no columns, so the size check has already returned for a
            // table that should have some, before this optional is read.
            const auto sql = *db.fetchOne<std::string>("SELECT sql FROM sqlite_master WHERE name = ?", name);
            EXPECT_EQ(sql.find("AUTOINCREMENT") != std::string::npos, table.autoincrement) << sql;
            EXPECT_EQ(sql.ends_with("WITHOUT ROWID"), table.withoutRowid) << sql;
        }
    });
}

TEST_F(FreshSchema, IndexesMatchWithColumnsOrderAndConditions) {
    read([&](Connection& db) {
        std::set<std::string> actual;
        // Indexes that SQLite makes itself for UNIQUE and PRIMARY KEY have no stored text; the
        // filter leaves them out.
        for (const auto& name : db.fetchColumn<std::string>(
                 "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"))
            actual.insert(name);
        std::set<std::string> expected;
        for (const auto& [name, index] : expected_.indexes) expected.insert(name);
        EXPECT_EQ(actual, expected);

        for (const auto& [name, index] : expected_.indexes) {
            SCOPED_TRACE(name);
            const auto table =
                db.fetchOne<std::string>("SELECT tbl_name FROM sqlite_master WHERE name = ?", name);
            ASSERT_TRUE(table.has_value());
            EXPECT_EQ(*table, index.table);

            Statement list =
                db.prepare("SELECT \"unique\", partial FROM pragma_index_list(?) WHERE name = ?");
            list.bindAll(index.table, name);
            ASSERT_TRUE(list.step());
            EXPECT_EQ(list.int64(0) != 0, index.unique);
            // The partial flag only says that there is a condition; its wording is compared
            // further down through the stored text.
            EXPECT_EQ(list.int64(1) != 0, !index.condition.empty());

            std::string columns;
            // index_xinfo also lists columns SQLite appends to reach the table row; key = 1 leaves
            // just the declared ones. They are joined in the fixture's form, such as "a DESC, b".
            Statement keys =
                db.prepare("SELECT name, \"desc\" FROM pragma_index_xinfo(?) WHERE key = 1 ORDER BY seqno");
            keys.bindAll(name);
            while (keys.step()) {
                if (!columns.empty()) columns += ", ";
                columns += keys.text(0) + (keys.int64(1) ? " DESC" : "");
            }
            EXPECT_EQ(columns, index.columns);

            const auto sql = *db.fetchOne<std::string>("SELECT sql FROM sqlite_master WHERE name = ?", name);
            EXPECT_EQ(conditionOf(sql), index.condition) << sql;
        }
    });
}

TEST_F(FreshSchema, FixedTextsFullTextTablesAndTriggersMatchWordForWord) {
    read([&](Connection& db) {
        std::set<std::string> actualTriggers;
        for (const auto& name :
             db.fetchColumn<std::string>("SELECT name FROM sqlite_master WHERE type = 'trigger'"))
            actualTriggers.insert(name);
        std::set<std::string> expectedTriggers;
        for (const auto& [name, sql] : expected_.statements)
            if (sql.starts_with("CREATE TRIGGER")) expectedTriggers.insert(name);
        EXPECT_EQ(actualTriggers, expectedTriggers);

        for (const auto& [name, sql] : expected_.statements) {
            const auto actual =
                db.fetchOne<std::string>("SELECT sql FROM sqlite_master WHERE name = ?", name);
            ASSERT_TRUE(actual.has_value()) << name;
            EXPECT_EQ(*actual, sql) << name;
        }
    });
}

TEST_F(FreshSchema, CounterRowsStartAtZeroWithDistinctIdentities) {
    read([&](Connection& db) {
        // An aggregate query returns a row even for an empty table, so the count is checked as
        // well. With exactly one row, MIN and SUM give that row's own values.
        Statement search = db.prepare(
            "SELECT COUNT(*), MIN(singleton), MIN(identity), SUM(revision), SUM(destructiveRevision), "
            "SUM(pendingReplacement) FROM search_index_revision");
        ASSERT_TRUE(search.step());
        EXPECT_EQ(search.int64(0), 1);
        EXPECT_EQ(search.int64(1), 1);
        const std::string searchIdentity = search.text(2);
        EXPECT_EQ(search.int64(3), 0);
        EXPECT_EQ(search.int64(4), 0);
        EXPECT_EQ(search.int64(5), 0);

        Statement catalog = db.prepare(
            "SELECT COUNT(*), MIN(identity), SUM(projection), SUM(browse) FROM catalog_read_revision");
        ASSERT_TRUE(catalog.step());
        EXPECT_EQ(catalog.int64(0), 1);
        const std::string catalogIdentity = catalog.text(1);
        EXPECT_EQ(catalog.int64(2), 0);
        EXPECT_EQ(catalog.int64(3), 0);

        // 36 is the length of a UUID written with its hyphens.
        EXPECT_EQ(searchIdentity.size(), 36u);
        EXPECT_EQ(catalogIdentity.size(), 36u);
        EXPECT_NE(searchIdentity, catalogIdentity);
        EXPECT_EQ(searchIdentity.find_first_of("abcdef"), std::string::npos) << "upper-case hexadecimal";

        // The ANALYZE of the last migration made the statistics table (an empty
        // table gives no rows; the upgrade tests look at a filled one).
        EXPECT_TRUE(db.tableExists("sqlite_stat1"));
        EXPECT_EQ(db.fetchOne<std::string>("PRAGMA integrity_check"), "ok");
    });
}
