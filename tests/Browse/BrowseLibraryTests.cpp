// The pane's reads over a real library file: for every sort and several
// scopes and filters, the pages read one after the other make up the whole
// list, as long as the total says, and each row's position is its index.

#include "Browse/BrowsePager.h"
#include "Browse/DetailLibraryReads.h"
#include "Database/DataFolder.h"
#include "Database/DatabasePool.h"
#include "Database/PhotoSort.h"
#include "StoreTestSupport.h"
#include "support/Eventually.h"

#include "BrowseTestSupport.h"

#include <QProcess>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

namespace pax {
namespace {

using testing::eventually;
using testing::makeArchive;
using testing::makePhoto;
using testing::runToEnd;
using testing::sqlite3Lines;
using testing::StoreHarness;

class BrowseLibraryTest : public ::testing::Test {
protected:
    // Fills the library with 61 photos whose properties follow from the loop index through
    // different moduli, so that archive, folder, format, date and state mix in many combinations.
    // Later steps and tests pick rows by that index.
    void SetUp() override {
        runToEnd(store().open());
        ASSERT_NE(store().db(), nullptr);
        auto& database = *store().db();
        a = *database.insertArchive(makeArchive("A")).id;
        b = *database.insertArchive(makeArchive("B")).id;
        std::vector<Photo> rows;
        const char* extensions[] = {"jpg", "JPG", "dng", "heic", "png", "mov", "mp4"};
        for (int i = 0; i < 61; ++i) {
            const auto extension = std::string(extensions[i % 7]);
            const auto folder = i % 3 == 0 ? std::string("2023/Trip/") : std::string("2024/");
            Photo photo = makePhoto(i % 4 == 0 ? b : a, folder + "f" + std::to_string(i) + "." + extension);
            photo.fileSize = 1000 + (i * 37) % 500;  // ties on purpose
            // Every fifth row has no capture date, and the others share eleven days: rows 1 and 12
            // both fall on day 1. Sorts by date therefore meet both missing values and ties, which
            // only a second sort key can settle.
            if (i % 5 != 0) photo.capturedAt = Date(std::chrono::hours(24 * (i % 11) + 400000));
            if (extension == "mov" || extension == "mp4") {
                photo.videoTimeSeconds = 0;
                photo.metadataJSON = R"({"durationSeconds": 12.5})";
            }
            // Some rows still being processed.
            if (i % 9 == 4) photo.processingState = ProcessingState::previewed;
            rows.push_back(photo);
        }
        // ids[i] is used from here on as the id of the row made at step i, so the order of the
        // rows matters.
        ids = database.insertPhotos(rows);
        // A stack of three in archive A: only its first row is a representative.
        sql("INSERT INTO stack (archiveId, representativePhotoId, photoCount, createdAt) VALUES (" +
            std::to_string(a) + ", " + std::to_string(ids[1]) + ", 3, '2024-01-01 00:00:00.000')");
        // The newest stack has the highest id, which the next statement needs to attach its
        // members.
        const auto stack = sql("SELECT max(id) FROM stack").front();
        // Rows 1, 2 and 5 all lie in archive A under 2024/ and none is still being processed, so
        // the stack changes only lists that include that folder.
        sql("UPDATE photo SET stackId = " + stack + " WHERE id IN (" + std::to_string(ids[1]) + "," +
            std::to_string(ids[2]) + "," + std::to_string(ids[5]) + ")");
        // Both flags are cleared: the tests' own queries use isRepresentative for the whole
        // library and folderRepresentative inside a folder.
        sql("UPDATE photo SET isRepresentative = 0, folderRepresentative = 0 WHERE id IN (" +
            std::to_string(ids[2]) + "," + std::to_string(ids[5]) + ")");
        collection = database.createCollection("Picks");
        // Six members, of which rows 13 and 4 are still being processed. That is why the
        // collection's list is expected to hold four.
        database.addPhotosToCollection({ids[0], ids[3], ids[7], ids[10], ids[13], ids[4]}, collection);
        // The archives were inserted through the database after the store had opened, so its own
        // list of them is loaded again.
        runToEnd(store().reloadArchives());
    }

    LibraryStore& store() { return *harness.store; }
    // Goes to the index file past the store, for setting up rows and for expected values that do
    // not depend on the code under test.
    std::vector<std::string> sql(const std::string& statement) const {
        return sqlite3Lines(applicationDataDirectory() / "index.sqlite", statement);
    }

    StoreHarness harness;
    std::int64_t a = 0;
    std::int64_t b = 0;
    std::int64_t collection = 0;
    std::vector<std::int64_t> ids;
};

// Every statement the browse reader's connections run, with its parameters
// bound into the text, and the rows it gave as the sqlite3 shell prints them
// (columns joined by "|", NULL as nothing).
class BrowseStatementRecorder {
public:
    struct Run {
        std::string sql;
        std::string rows;
    };

    // The pool must outlive the recorder, since the destructor reads from it again.
    explicit BrowseStatementRecorder(DatabasePool& pool) : pool_(pool) { onEveryReader(this); }
    // The connections hold a bare pointer to this object, so tracing has to be off on each of them
    // before it goes away.
    ~BrowseStatementRecorder() { onEveryReader(nullptr); }

    std::vector<Run> takeRuns() {
        std::lock_guard guard(lock_);
        // The map holds indices into runs_, which is emptied next. A statement still giving rows
        // at this point is forgotten, and its later rows are dropped instead of landing in another
        // run.
        open_.clear();
        return std::exchange(runs_, {});
    }

private:
    // Holds every reader connection the pool may open at once, so that each
    // one is traced (or no longer traced).
    void onEveryReader(BrowseStatementRecorder* recorder) {
        const auto readers = static_cast<std::ptrdiff_t>(pool_.configuration().maximumReaderCount);
        // Each thread keeps its connection until all have one. Without the latch, an early thread
        // could return its connection and a later one get it again, leaving another untraced. The
        // calling thread must not be inside a read of this pool: the count would never be reached
        // and the joins would never end.
        std::latch all(readers);
        std::vector<std::thread> threads;
        for (std::ptrdiff_t i = 0; i < readers; ++i)
            threads.emplace_back([&] {
                pool_.read([&](Connection& connection) {
                    if (recorder)
                        sqlite3_trace_v2(connection.handle(), SQLITE_TRACE_STMT | SQLITE_TRACE_ROW, &traced,
                                         recorder);
                    else
                        sqlite3_trace_v2(connection.handle(), 0, nullptr, nullptr);
                    all.arrive_and_wait();
                });
            });
        for (auto& thread : threads) thread.join();
    }

    // SQLite calls this on whichever thread runs the statement: once when it starts, with its
    // text, and once for each row, where only the statement pointer is used.
    static int traced(unsigned type, void* context, void* statementPointer, void* text) {
        auto& self = *static_cast<BrowseStatementRecorder*>(context);
        auto* statement = static_cast<sqlite3_stmt*>(statementPointer);
        std::lock_guard guard(self.lock_);
        if (type == SQLITE_TRACE_STMT) {
            // Statements run by triggers come as comments.
            if (std::string_view(static_cast<const char*>(text)).starts_with("--")) return 0;
            // The text with its parameters filled in, allocated by SQLite and freed below. It can
            // be null, for instance when memory runs out, and is then recorded as empty.
            char* expanded = sqlite3_expanded_sql(statement);
            // Taken before the push, so it is the index the new run will get. A prepared statement
            // that runs again replaces its old entry, and its rows go to the newest run.
            self.open_[statement] = self.runs_.size();
            self.runs_.push_back({expanded ? expanded : "", {}});
            sqlite3_free(expanded);
        } else if (type == SQLITE_TRACE_ROW) {
            const auto found = self.open_.find(statement);
            // The statement began before tracing or before the last takeRuns.
            if (found == self.open_.end()) return 0;
            std::string& rows = self.runs_[found->second].rows;
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                if (column > 0) rows += '|';
                // A copy, so that reading it as text changes nothing the engine reads.
                sqlite3_value* value = sqlite3_value_dup(sqlite3_column_value(statement, column));
                // A NULL adds no text, but its separator is already there, so the row (1, NULL, 3)
                // becomes "1||3" as in the shell.
                if (sqlite3_value_type(value) != SQLITE_NULL)
                    rows.append(reinterpret_cast<const char*>(sqlite3_value_text(value)),
                                static_cast<std::size_t>(sqlite3_value_bytes(value)));
                sqlite3_value_free(value);
            }
            rows += '\n';
        }
        return 0;
    }

    DatabasePool& pool_;
    // Guards runs_ and open_, which several reader threads may touch at once.
    std::mutex lock_;
    std::vector<Run> runs_;
    // Where each statement's latest run lies in runs_.
    std::map<sqlite3_stmt*, std::size_t> open_;
};

struct ShellResult {
    // Remains -1 when the program did not start or did not finish in time.
    int exitCode = -1;
    std::string output;
    std::string errors;
};

// The sqlite3 program run on the file with the statement on its standard input.
ShellResult sqliteShell(const std::filesystem::path& database, const std::string& statement) {
    QProcess process;
    // Opened read-only, so replaying statements cannot change the file the store is using.
    process.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), QStringLiteral("-readonly"),
                                              QString::fromStdString(database.string())});
    process.write(QByteArray::fromStdString(statement + ";\n"));
    // The program reads until its input ends; with the channel left open it would wait for more
    // until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) return {};
    return {process.exitCode(), process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
}

struct ShellBatch {
    int exitCode = -1;
    std::vector<std::string> outputs;
    std::string errors;
};

// Each statement's output, in order, from one run of the sqlite3 program over
// them all (starting the program for each took most of these tests' time).
ShellBatch sqliteShellBatch(const std::filesystem::path& database,
                            const std::vector<std::string>& statements) {
    // Printed on a line of its own after each statement, so that one without rows still gives an
    // entry, an empty one, and the outputs keep the statements' order.
    static const std::string marker = "@@statement-end@@";
    std::string script;
    // The dot command has to begin a line, hence the line break after the semicolon.
    for (const auto& statement : statements) script += statement + ";\n.print " + marker + "\n";
    const auto shell = sqliteShell(database, script);
    ShellBatch batch{shell.exitCode, {}, shell.errors};
    std::size_t start = 0;
    // For the output "1\n2\n", marker, marker, the first marker is found at 4 and gives "1\n2\n".
    // The search goes on at 4 + 17 + 1 = 22, where the second marker stands at once and gives "".
    // Text after the last marker is left out.
    for (std::size_t end; (end = shell.output.find(marker + "\n", start)) != std::string::npos;) {
        batch.outputs.push_back(shell.output.substr(start, end - start));
        start = end + marker.size() + 1;
    }
    return batch;
}

// The recorded reads that `keep` picks, each run again by the sqlite3 program
// with its plan: `outputs` holds the rows then the plan of each kept read.
struct ShellReplay {
    std::vector<BrowseStatementRecorder::Run> reads;
    ShellBatch shell;
    // Read 3, for example, has its rows at 6 and its plan at 7. Both accessors index without a
    // check, so test the exit code first.
    const std::string& rows(std::size_t i) const { return shell.outputs[2 * i]; }
    const std::string& plan(std::size_t i) const { return shell.outputs[2 * i + 1]; }
};

// `keep` is given the SQL text of each run. Runs it refuses are dropped, so the indices of the
// result count kept reads only, in the order they were recorded.
template <class Keep>
ShellReplay replayInShell(const std::filesystem::path& database,
                          std::vector<BrowseStatementRecorder::Run> runs, Keep keep) {
    ShellReplay replay;
    std::vector<std::string> statements;
    for (auto& run : runs) {
        if (!keep(run.sql)) continue;
        statements.push_back(run.sql);
        statements.push_back("EXPLAIN QUERY PLAN " + run.sql);
        // Moved last, since both statements above are made from its text.
        replay.reads.push_back(std::move(run));
    }
    replay.shell = sqliteShellBatch(database, statements);
    // A wrong number of outputs would pair rows with the wrong read. It is turned into a failing
    // exit code, so that the callers' one check of the code also covers this.
    if (replay.shell.outputs.size() != statements.size()) {
        replay.shell.exitCode = replay.shell.exitCode == 0 ? -1 : replay.shell.exitCode;
        replay.shell.errors += "\n" + std::to_string(replay.shell.outputs.size()) + " outputs for " +
                               std::to_string(statements.size()) + " statements";
    }
    return replay;
}

// One list a pane can show, as scope and filters. Archives are given by position because their ids
// are known only once SetUp has run.
struct Shown {
    const char* name;
    int archive;  // -1: none, 0: A, 1: B
    std::optional<std::string> folder;
    bool inCollection;
    MediaFilter media;
    // When true, the list takes every member of a stack, not just its representative.
    bool duplicates;
    std::optional<std::set<QString>> extensions;
};

// Scopes and filters alone and combined. The tests cross each entry with every sort, so one more
// entry adds a full round of sorts to each of them.
const std::vector<Shown>& shownCases() {
    static const std::vector<Shown> cases = {
        {"whole library", -1, std::nullopt, false, MediaFilter::all, false, std::nullopt},
        {"whole library with every stack member", -1, std::nullopt, false, MediaFilter::all, true,
         std::nullopt},
        {"one archive", 0, std::nullopt, false, MediaFilter::all, false, std::nullopt},
        {"a folder", 0, std::string("2023/Trip"), false, MediaFilter::all, false, std::nullopt},
        {"a folder with every stack member", 0, std::string("2024"), false, MediaFilter::all, true,
         std::nullopt},
        {"photos in a folder", 0, std::string("2024"), false, MediaFilter::photos, false, std::nullopt},
        {"videos in a folder", 0, std::string("2023/Trip"), false, MediaFilter::videos, false, std::nullopt},
        {"videos", -1, std::nullopt, false, MediaFilter::videos, false, std::nullopt},
        {"videos with every stack member", -1, std::nullopt, false, MediaFilter::videos, true, std::nullopt},
        {"videos of one archive", 0, std::nullopt, false, MediaFilter::videos, false, std::nullopt},
        {"videos of one format", -1, std::nullopt, false, MediaFilter::videos, false,
         std::set<QString>{"mov"}},
        {"photos", 1, std::nullopt, false, MediaFilter::photos, false, std::nullopt},
        {"two extensions", -1, std::nullopt, false, MediaFilter::all, false, std::set<QString>{"jpg", "png"}},
        {"two extensions with every stack member", -1, std::nullopt, false, MediaFilter::all, true,
         std::set<QString>{"dng", "jpg"}},
        {"photos of two extensions in one archive", 0, std::nullopt, false, MediaFilter::photos, false,
         std::set<QString>{"JPG", "dng"}},
        {"a collection", -1, std::nullopt, true, MediaFilter::all, false, std::nullopt},
    };
    return cases;
}

// Tests over the shown lists, each in every sort.
class ShownListTest : public BrowseLibraryTest {
protected:
    // A pane showing the list in the sort, loaded.
    void show(std::unique_ptr<BrowsePager>& model, DetailLibraryReads& reads, NavigationHistory& history,
              SearchSessionStore& searchStore, const Shown& shown, PhotoSort sort) {
        // The settings are written before the pager is made, so that it starts out with this sort
        // and these filters.
        store().settings().setBrowseSort(sort);
        store().settings().setBrowseMediaType(shown.media);
        store().settings().setShowDuplicates(shown.duplicates);
        model = std::make_unique<BrowsePager>(reads, store().settings(), history, searchStore);
        std::optional<std::int64_t> archive;
        if (shown.archive >= 0) archive = shown.archive == 0 ? a : b;
        std::optional<CollectionSummary> picked;
        // Six counts all the members, including the two that are still being processed and do not
        // show in the list.
        if (shown.inCollection) picked = CollectionSummary{collection, "Picks", 6};
        model->showScope(archive, shown.folder, std::nullopt, picked);
        // showScope returns before its loads are done. A failed assertion here only leaves this
        // helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE, and why the model is
        // passed back through a parameter: the assertions need a function returning void.
        ASSERT_TRUE(eventually([&] { return !model->isReloadingScope() && !model->isLoadingBrowse(); }));
        if (shown.extensions) {
            // The filter is set only once the scope's own extensions have arrived.
            ASSERT_TRUE(eventually([&] { return !model->availableExtensions().empty(); }));
            model->setSelectedExtensions(*shown.extensions);
        }
    }
};

TEST_F(ShownListTest, PagesMakeUpTheListAndPositionsAreIndices) {
    StoreDetailReads reads(store());
    testing::FakeSearchStore searchStore;
    NavigationHistory history;
    for (const auto& shown : shownCases()) {
        for (const auto sort : allPhotoSorts()) {
            SCOPED_TRACE(std::string(shown.name) + " / " + std::string(rawValue(sort)));
            std::unique_ptr<BrowsePager> shownModel;
            ASSERT_NO_FATAL_FAILURE(show(shownModel, reads, history, searchStore, shown, sort));
            auto& model = *shownModel;

            const auto total = runToEnd(model.readBrowseTotal());
            ASSERT_GT(total, 0);
            std::vector<Photo> list;
            // Runs one page further than needed: for a total of 20 it starts at 0, 7, 14 and 21.
            // The last page lies past the end and must be empty, or the size check below fails.
            for (std::int64_t lower = 0; lower < total + 7; lower += 7) {
                const auto page = runToEnd(model.fetchBrowsePage(lower, lower + 7));
                list.insert(list.end(), page.begin(), page.end());
            }
            ASSERT_EQ(static_cast<std::int64_t>(list.size()), total);
            std::set<std::int64_t> seen;
            for (std::size_t index = 0; index < list.size(); ++index) {
                const auto& photo = list[index];
                ASSERT_TRUE(photo.id);
                // insert reports false for an id already in the set, which would mean that two
                // pages overlap.
                EXPECT_TRUE(seen.insert(*photo.id).second) << "id " << *photo.id << " twice";
                // List rows are expected to come without their embedding.
                EXPECT_FALSE(photo.embedding);
                // The position read is checked as the inverse of the page read, for each row, so
                // ties must be settled the same way in both.
                EXPECT_EQ(runToEnd(model.readBrowsePosition(photo)), static_cast<std::int64_t>(index))
                    << "id " << *photo.id;
            }
            if (shown.inCollection) {
                // Still-processing photos never join a collection's list; a photo outside it has no position.
                EXPECT_EQ(total, 4);
                Photo outside = runToEnd(store().photos({ids[1]})).front();
                EXPECT_EQ(runToEnd(model.readBrowsePosition(outside)), std::nullopt);
            }
        }
    }
}

// The statements the engine runs for totals, pages (the last one running on
// into the rows still being processed) and positions, taken from its own
// connections, give the sqlite3 program the same rows on the same file, and
// the program's query plans show that no read passes over the whole photo
// table and that the scopes' own indexes hold every column their reads test.
// Lists come in index order, without sorting, but for a collection's and a
// small folder's, which sort the folder's range alone.
TEST_F(ShownListTest, TheEnginesStatementsReadTheSameInTheShellAndUseIndexes) {
    const auto file = applicationDataDirectory() / "index.sqlite";
    StoreDetailReads reads(store());
    testing::FakeSearchStore searchStore;
    NavigationHistory history;
    // Attached to the reader connections up front, before the loop loads its first pane.
    BrowseStatementRecorder recorder(store().db()->browseReader());
    // Matches a scan line that ends after the table name or its alias. A line going on with "USING
    // INDEX" does not match, so walking an index is allowed. The leading characters are the
    // shell's drawing of the plan as a tree.
    const std::regex wholeTableScan(R"((^|\n)[|` -]*SCAN photo( AS \w+)?\s*(\n|$))");
    const std::regex sortedInTemp("TEMP B-TREE FOR ORDER BY");
    // The archive is fixed and the path bounded on both sides, so only the folder's own rows are
    // visited.
    const std::regex folderRange(
        R"(idx_photo_browse_folder_range \(archiveId=\? AND relativePath>\? AND relativePath<\?\))");
    // A scope's index read without covering fetches a table row for every entry it passes.
    const std::regex scopeIndexWithRowReads(
        R"(USING INDEX idx_photo_(browse_\w+_(extension|video|folder)|extension_filter)\b)");
    // Counts reads that gave rows, so that the test cannot pass by comparing empty results alone.
    std::size_t withRows = 0;
    for (const auto& shown : shownCases()) {
        for (const auto sort : allPhotoSorts()) {
            SCOPED_TRACE(std::string(shown.name) + " / " + std::string(rawValue(sort)));
            std::unique_ptr<BrowsePager> shownModel;
            ASSERT_NO_FATAL_FAILURE(show(shownModel, reads, history, searchStore, shown, sort));
            auto& model = *shownModel;
            // Throws away what loading the pane ran, so that only the reads below are replayed.
            recorder.takeRuns();

            const auto total = runToEnd(model.readBrowseTotal());
            // At least three rows are needed for the last page, which starts at total - 3.
            ASSERT_GT(total, 2);
            runToEnd(model.fetchBrowsePage(0, 3));
            // With a total of 20 this reads rows 10 to 12, and the position of the first must come
            // back as 10.
            const auto middle = runToEnd(model.fetchBrowsePage(total / 2, total / 2 + 3));
            ASSERT_FALSE(middle.empty());
            EXPECT_EQ(runToEnd(model.readBrowsePosition(middle.front())), total / 2);
            EXPECT_EQ(runToEnd(model.fetchBrowsePage(total - 3, total)).size(), 3u);

            const auto replay = replayInShell(file, recorder.takeRuns(), [](const std::string& sql) {
                // Leading blanks and opening parentheses are skipped, so a compound statement
                // whose first part is in parentheses is kept too, while statements that do not
                // start with SELECT are left out.
                const auto start = sql.find_first_not_of(" \n\t(");
                return start != std::string::npos && sql.compare(start, 6, "SELECT") == 0;
            });
            // Has to come before rows(i) and plan(i), which rely on there being two outputs for
            // each read.
            ASSERT_EQ(replay.shell.exitCode, 0) << replay.shell.errors;
            bool readPhotos = false;
            for (std::size_t i = 0; i < replay.reads.size(); ++i) {
                const auto& run = replay.reads[i];
                SCOPED_TRACE(run.sql);
                // Compared as text, so the order of the rows counts as well as their values.
                EXPECT_EQ(replay.rows(i), run.rows);
                if (!run.rows.empty()) ++withRows;
                // Reads of other tables are compared by their rows only; the plan rules concern
                // the photo table.
                if (run.sql.find(" FROM photo") == std::string::npos) continue;
                readPhotos = true;
                const auto& plan = replay.plan(i);
                EXPECT_FALSE(std::regex_search(plan, wholeTableScan)) << plan;
                EXPECT_FALSE(std::regex_search(plan, scopeIndexWithRowReads)) << plan;
                // A folder's read may sort, provided the plan reaches the rows through the
                // folder's range. A collection's may sort freely, and no other list's may.
                if (shown.folder && std::regex_search(plan, sortedInTemp)) {
                    EXPECT_TRUE(std::regex_search(plan, folderRange)) << plan;
                } else if (!shown.inCollection) {
                    EXPECT_FALSE(std::regex_search(plan, sortedInTemp)) << plan;
                }
            }
            EXPECT_TRUE(readPhotos);
        }
    }
    EXPECT_GT(withRows, 0u);
}

// A folder too large to sort for each page is read in the sort's order among
// its archive's rows: for every sort its pages make up the list the sqlite3
// program sorts, rows keep their positions, and no read sorts or passes over
// the photo table.
TEST_F(ShownListTest, ALargeFolderIsReadInItsSortsOrder) {
    // Even steps go into a subfolder, which belongs to the folder's list too. Photos and videos
    // are mixed as well, every third row being a video.
    std::vector<Photo> rows;
    for (int i = 0; i < 5200; ++i) {
        Photo photo = makePhoto(a, "2024/Big/" + std::string(i % 2 ? "" : "Sub/") + "g" +
                                       std::to_string(i % 700) + (i % 3 ? ".jpg" : ".mov"));
        // Added after makePhoto has seen the path. Steps 0 and 2100 both give "Sub/g0.mov" and
        // differ only by this suffix.
        photo.relativePath += "." + std::to_string(i);  // ties on names, unique paths
        // Repeats every 900 steps, so each size is shared by several rows. The two dates below
        // repeat every 1000 and 1200 steps, and are missing from every seventh and every eleventh
        // row.
        photo.fileSize = 2000 + (i * 37) % 900;
        if (i % 7 != 0) photo.capturedAt = Date(std::chrono::hours(400000 + (i * 13) % 1000));
        if (i % 11 != 0) photo.fileModifiedAt = Date(std::chrono::hours(410000 + (i * 17) % 1200));
        if (i % 3 == 0) photo.videoTimeSeconds = 0;
        rows.push_back(photo);
    }
    store().db()->insertPhotos(rows);
    // Another archive's folder of the same name stays out.
    store().db()->insertPhotos({makePhoto(b, "2024/Big/elsewhere.jpg")});

    // The order each sort must give, written out apart from the engine's own. The id settles ties,
    // running with the dates and names but against the sizes. SQLite ranks NULL lowest, so rows
    // without a date come last in the newest-first orders and first in the oldest-first ones.
    // Relevance is expected to order like newest capture.
    const std::pair<PhotoSort, const char*> orders[] = {
        {PhotoSort::relevance, "capturedAt DESC, id DESC"},
        {PhotoSort::captureNewest, "capturedAt DESC, id DESC"},
        {PhotoSort::captureOldest, "capturedAt ASC, id ASC"},
        {PhotoSort::dateAddedNewest, "fileModifiedAt DESC, id DESC"},
        {PhotoSort::dateAddedOldest, "fileModifiedAt ASC, id ASC"},
        {PhotoSort::nameAZ, "fileName ASC, id ASC"},
        {PhotoSort::nameZA, "fileName DESC, id DESC"},
        {PhotoSort::largest, "fileSize DESC, id ASC"},
        {PhotoSort::smallest, "fileSize ASC, id DESC"},
    };
    const auto file = applicationDataDirectory() / "index.sqlite";
    StoreDetailReads reads(store());
    testing::FakeSearchStore searchStore;
    NavigationHistory history;
    BrowseStatementRecorder recorder(store().db()->browseReader());
    const std::regex wholeTableScan(R"((^|\n)[|` -]*SCAN photo( AS \w+)?\s*(\n|$))");
    // The index must hold every column the read needs (COVERING) and be entered by the archive,
    // then walked in the sort's order.
    const std::regex inFolderOrder(
        R"(SEARCH photo USING COVERING INDEX idx_photo_browse_\w+_folder \(archiveId=\?)");
    const Shown shown{"a large folder", 0, std::string("2024/Big"), false, MediaFilter::all, false,
                      std::nullopt};
    for (const auto& [sort, order] : orders) {
        SCOPED_TRACE(rawValue(sort));
        std::vector<std::string> expected;
        for (const auto& line :
             sql("SELECT id FROM photo WHERE processingState = 4 AND folderRepresentative = 1 AND "
                 "sourceRelativePath IS NULL AND archiveId = " +
                 std::to_string(a) + " AND relativePath LIKE '2024/Big/%' ORDER BY " + order))
            expected.push_back(line);
        // Makes sure the folder really is a large one, beyond the small folders whose range may be
        // sorted.
        ASSERT_GT(expected.size(), 5000u);
        std::unique_ptr<BrowsePager> shownModel;
        ASSERT_NO_FATAL_FAILURE(show(shownModel, reads, history, searchStore, shown, sort));
        auto& model = *shownModel;
        const auto total = runToEnd(model.readBrowseTotal());
        ASSERT_EQ(total, static_cast<std::int64_t>(expected.size()));

        recorder.takeRuns();
        // 250 rows from the middle, far from either end: for a total of 5200, rows 2599 to 2848.
        const auto middle = runToEnd(model.fetchBrowsePage(total / 2 - 1, total / 2 + 249));
        ASSERT_FALSE(middle.empty());
        EXPECT_EQ(runToEnd(model.readBrowsePosition(middle.front())), total / 2 - 1);
        const auto replay = replayInShell(file, recorder.takeRuns(), [](const std::string& sql) {
            return sql.find(" FROM photo") != std::string::npos;
        });
        ASSERT_EQ(replay.shell.exitCode, 0) << replay.shell.errors;
        bool inOrder = false;
        for (std::size_t i = 0; i < replay.reads.size(); ++i) {
            SCOPED_TRACE(replay.reads[i].sql);
            EXPECT_EQ(replay.rows(i), replay.reads[i].rows);
            const auto& plan = replay.plan(i);
            EXPECT_FALSE(std::regex_search(plan, wholeTableScan)) << plan;
            // Stricter than for small folders: no temporary tree is allowed, for ordering or for
            // anything else.
            EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
            // One read in the folder's order is enough, since the others may be answered through
            // another index.
            inOrder = inOrder || std::regex_search(plan, inFolderOrder);
        }
        EXPECT_TRUE(inOrder);

        // Ids are kept as text because the expected ones come from the shell as lines.
        std::vector<std::string> list;
        std::vector<Photo> sampled;
        for (std::int64_t lower = 0; lower < total; lower += BrowsePager::browsePageSize) {
            const auto page = runToEnd(model.fetchBrowsePage(lower, lower + BrowsePager::browsePageSize));
            for (const auto& photo : page) {
                // Every 401st row, which for 5200 rows is 13 of them, so that positions are
                // checked along the whole list without a read for each row.
                if (list.size() % 401 == 0) sampled.push_back(photo);
                list.push_back(std::to_string(photo.id.value_or(-1)));
            }
        }
        EXPECT_EQ(list, expected);
        for (const auto& photo : sampled) {
            // The expected position is looked up in the pages' list, which has just been compared
            // with the shell's order.
            const auto index = std::find(list.begin(), list.end(), std::to_string(*photo.id)) - list.begin();
            EXPECT_EQ(runToEnd(model.readBrowsePosition(photo)), index) << "id " << *photo.id;
        }
    }
}

// A Shift range reads ids alone: for every sort and shown list, the ids of any
// range are those of the pages read one after the other, across the end of
// the complete rows and past the end of the list.
TEST_F(ShownListTest, ARangesIDsAreThoseOfItsPages) {
    StoreDetailReads reads(store());
    testing::FakeSearchStore searchStore;
    NavigationHistory history;
    int listsWithPendingRows = 0;
    for (const auto& shown : shownCases()) {
        for (const auto sort : allPhotoSorts()) {
            SCOPED_TRACE(std::string(shown.name) + " / " + std::string(rawValue(sort)));
            std::unique_ptr<BrowsePager> shownModel;
            ASSERT_NO_FATAL_FAILURE(show(shownModel, reads, history, searchStore, shown, sort));
            auto& model = *shownModel;

            const auto total = runToEnd(model.readBrowseTotal());
            ASSERT_GT(total, 0);
            std::vector<std::int64_t> list;
            // Complete rows come before those still being processed, so this count is also the
            // index where the second group starts.
            std::int64_t complete = 0;
            for (std::int64_t lower = 0; lower < total; lower += 7) {
                for (const auto& photo : runToEnd(model.fetchBrowsePage(lower, lower + 7))) {
                    list.push_back(photo.id.value_or(-1));
                    if (photo.processingState == ProcessingState::complete) ++complete;
                }
            }
            ASSERT_EQ(static_cast<std::int64_t>(list.size()), total);
            if (complete < total) ++listsWithPendingRows;

            // For 20 rows, 18 of them complete, these are 0–20, 2–17, 16–20, 18–20, 19–25, 19–21
            // and 20–24, upper end excluded: inside the list, across the border at 18, from it,
            // and past the end.
            const std::pair<std::int64_t, std::int64_t> ranges[] = {
                {0, total},
                {2, total - 3},
                {std::max<std::int64_t>(0, complete - 2), complete + 2},
                {complete, total},
                {complete + 1, total + 5},
                {total - 1, total + 1},
                {total, total + 4},
            };
            for (const auto& [lower, upper] : ranges) {
                SCOPED_TRACE(std::to_string(lower) + " ..< " + std::to_string(upper));
                // A copy of the pane's own query, so scope, filters and sort stay the same and
                // only the window changes.
                auto query = model.browseQuery();
                query.offset = lower;
                query.limit = upper - lower;
                // Ends past the list are cut to its size. A range that starts at or after its end
                // expects no ids: in the collection's list of four, the second range is 2 to 1,
                // and both iterators fall on index 1.
                const auto end = std::clamp<std::int64_t>(upper, 0, total);
                const std::vector<std::int64_t> expected(list.begin() + std::min(lower, end),
                                                         list.begin() + end);
                EXPECT_EQ(runToEnd(reads.browseRangeIDs(query, {})), expected);
            }
        }
    }
    // Without such a list, the ranges around the border would never have had a border to cross.
    EXPECT_GT(listsWithPendingRows, 0);
}

TEST_F(BrowseLibraryTest, ThePendingRowsFollowTheCompleteOnes) {
    StoreDetailReads reads(store());
    testing::FakeSearchStore searchStore;
    NavigationHistory history;
    store().settings().setBrowseSort(PhotoSort::nameAZ);
    BrowsePager model(reads, store().settings(), history, searchStore);
    model.showScope(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(eventually([&] { return !model.isLoadingBrowse(); }));
    // Stack members that are not representatives are left out, as in the pane: 61 rows less 7
    // pending and 2 hidden members leave 52.
    const auto complete = std::stoll(
        sql("SELECT count(*) FROM photo WHERE processingState = 4 AND isRepresentative = 1").front());
    // Needs no representative test, as no stack member is among the rows still being processed.
    const auto pending = std::stoll(sql("SELECT count(*) FROM photo WHERE processingState < 4").front());
    ASSERT_GT(pending, 0);
    // The total the pane loaded by itself, not one read on request as in the tests above.
    EXPECT_EQ(model.browseTotal(), complete + pending);
    const auto all = runToEnd(model.fetchBrowsePage(0, complete + pending));
    // The comparison works both ways: no pending row before the border and no complete one after
    // it.
    for (std::int64_t i = 0; i < complete + pending; ++i)
        EXPECT_EQ(all[static_cast<std::size_t>(i)].processingState == ProcessingState::complete, i < complete)
            << i;
    // A page that starts past the complete rows starts in the pending ones.
    const auto tail = runToEnd(model.fetchBrowsePage(complete + 1, complete + 3));
    // The page skips the first pending row, so at most pending - 1 remain. With seven pending it
    // is a full page of two.
    ASSERT_EQ(tail.size(), std::min<std::size_t>(2, static_cast<std::size_t>(pending - 1)));
    // Its first row must be the one the single long read gave at the same index, so the offset
    // into the second group counts from the border.
    EXPECT_EQ(tail.front().id, all[static_cast<std::size_t>(complete + 1)].id);
}

}  // namespace
}  // namespace pax
