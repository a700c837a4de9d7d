// Exports never leave the chosen folder or replace a file; receipts and the manifest.

#include "AgentsTestSupport.h"

#include "Agents/AgentExport.h"
#include "Agents/ExportReceiptStore.h"
#include "Database/Sqlite.h"
#include "Platform/AsyncLimiter.h"
#include "Sources/SecurityScopedBookmarkStore.h"

#include "AgentProtocol.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <set>

using namespace pax;
using namespace pax::testing;
using nlohmann::json;

namespace {

// Returns the exact bytes. A missing file reads as an empty string, which differs from the
// non-empty texts it is compared with here.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces any earlier content. The stream closes on return, so the caller can change the file's
// times or read it back at once.
void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Lists names below the folder, subfolders included, as a sorted set that can be compared before
// and after. relative() resolves symbolic links, so a link is listed under its target's name, and
// a change of content alone does not show.
std::set<std::string> listing(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        names.insert(std::filesystem::relative(entry.path(), folder).string());
    return names;
}

class AgentExportFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root / "a");
        std::filesystem::create_directories(root / "dir");
        std::filesystem::create_directories(exports);
        // These 19 bytes are what the size check of a copied file expects.
        writeText(root / "a" / "b.jpg", "original bytes of b");
        writeText(root / "b.jpg", "top level");
        writeText(folder / "outside.jpg", "outside the archive");
        // Three kinds of link: to a file inside the archive, to a folder inside it, and to a file
        // outside it. The first two show that a link is refused even when its target would be
        // allowed.
        std::filesystem::create_symlink(root / "b.jpg", root / "link.jpg");
        std::filesystem::create_symlink(root / "a", root / "ldir");
        std::filesystem::create_symlink(folder / "outside.jpg", root / "a" / "escape.jpg");
        // Opening a pipe for reading normally blocks until someone writes to it, so the export has
        // to refuse this one without hanging.
        ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
        rootBookmark = SecurityScopedBookmarkStore::makeBookmark(root.string());
        exportBookmark = SecurityScopedBookmarkStore::makeBookmark(exports.string());
    }

    AgentExportResult exportFile(const std::string& relativePath, const std::string& name) {
        return runToEnd(AgentExport::perform(AgentExport::FileSource{rootBookmark, relativePath}, name,
                                             exportBookmark, {}));
    }
    // Gives the refusal text, or "<exported>" when the file went through, so a wrongly accepted
    // case shows as a mismatch in the table tests.
    std::string failureOf(const std::string& relativePath, const std::string& name) {
        try {
            exportFile(relativePath, name);
        } catch (const AgentError& error) {
            return error.message();
        }
        return "<exported>";
    }

    // root and exports are built from this path, so it must stay declared before them.
    std::filesystem::path folder = makeScratchFolder("paxellon-agent-export-");
    std::filesystem::path root = folder / "archive";
    std::filesystem::path exports = folder / "exports";
    Blob rootBookmark;
    Blob exportBookmark;
};

TEST_F(AgentExportFiles, NothingOutsideTheFolderIsReadOrWrittenAndNothingIsReplaced) {
    const auto before = listing(folder);
    struct Case {
        std::string path;
        std::string name;
        std::string text;
    };
    // Paths are judged as written and not tidied up first: "a/../b.jpg" and "a//b.jpg" would lead
    // to real files inside the archive and are refused all the same.
    const std::string outside = "Original path is outside its archive";
    // A missing file and a link share one message, so the caller is not told which of the two it
    // met.
    const std::string link = "Original is missing, unavailable, or uses an unsupported symbolic link";
    // The requested name must be a single plain component. The case with a zero byte passes its
    // length of 7, as the string would otherwise end after the "x".
    const std::string invalid = "Export filename is invalid";
    const std::vector<Case> cases = {
        {"a//b.jpg", "b.jpg", outside},
        {"/a.jpg", "a.jpg", outside},
        {"a/./b.jpg", "b.jpg", outside},
        {"a/../b.jpg", "b.jpg", outside},
        {"a/", "b.jpg", outside},
        {"", "b.jpg", outside},
        {"link.jpg", "link.jpg", link},
        {"ldir/b.jpg", "b.jpg", link},
        {"a/escape.jpg", "escape.jpg", link},
        {"missing.jpg", "missing.jpg", link},
        {"pipe", "pipe", "Original is not a regular file"},
        {"dir", "dir", "Original is not a regular file"},
        {"b.jpg", "x/y.jpg", invalid},
        {"b.jpg", "x\\y.jpg", invalid},
        {"b.jpg", std::string("x\0y.jpg", 7), invalid},
        {"b.jpg", ".", invalid},
        {"b.jpg", "..", invalid},
        {"b.jpg", "", invalid},
        {"b.jpg", std::string(241, 'n'), invalid},
    };
    for (const auto& c : cases) {
        // Only the first 20 characters of the name are shown, which keeps the 241-character case
        // readable.
        SCOPED_TRACE(c.path + " as " + c.name.substr(0, 20));
        EXPECT_EQ(failureOf(c.path, c.name), c.text);
    }
    // A refused export must leave nothing behind, not even a partial file.
    EXPECT_EQ(listing(folder), before);
    EXPECT_EQ(fileText(folder / "outside.jpg"), "outside the archive");

    // 240 bytes is the longest requested name.
    const auto longest = exportFile("b.jpg", std::string(236, 'n') + ".jpg");
    EXPECT_LE(std::filesystem::path(longest.path).filename().string().size(), 255u);
}

TEST_F(AgentExportFiles, TheSameOriginalTwiceGivesTwoPrivateFilesUnderNewNames) {
    const auto first = exportFile("a/b.jpg", "b.jpg");
    const auto second = exportFile("a/b.jpg", "b.jpg");
    EXPECT_NE(first.path, second.path);
    for (const auto& result : {first, second}) {
        const auto name = std::filesystem::path(result.path).filename().string();
        // The result holds the resolved path, so the expected folder is resolved too in case the
        // scratch folder lies behind a link.
        EXPECT_EQ(std::filesystem::path(result.path).parent_path(), std::filesystem::canonical(exports));
        // Two characters for "b-", 36 for the unique part and 4 for ".jpg" give 42.
        EXPECT_EQ(name.size(), std::string("b-").size() + 36 + 4) << name;
        EXPECT_TRUE(name.starts_with("b-") && name.ends_with(".jpg")) << name;
        EXPECT_EQ(fileText(result.path), "original bytes of b");
        EXPECT_EQ(result.bytes, 19);
    }
    EXPECT_EQ(listing(exports).size(), 2u);
}

TEST_F(AgentExportFiles, AnOriginalChangedWhileItIsCopiedIsNotPublished) {
    // A fixed old time, so any later write is seen as a change of the time.
    const auto stamp = [](const std::filesystem::path& path) {
        const timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    struct Case {
        const char* name;
        std::size_t size;
        std::function<void(const std::filesystem::path&)> change;
    };
    // Each row changes the source in one way: a smaller size, a larger size, new bytes at the same
    // size, or only a new modification time. The last file is small enough to be read in one
    // piece, so its change comes after the data has been copied.
    const Case cases[] = {
        {"shrinks under the reader", 700'000,
         [](const std::filesystem::path& path) { std::filesystem::resize_file(path, 1000); }},
        {"grows", 700'000,
         [](const std::filesystem::path& path) {
             std::ofstream(path, std::ios::binary | std::ios::app) << "more";
         }},
        {"rewritten in place", 700'000,
         [](const std::filesystem::path& path) {
             // Opening for both reading and writing keeps the content, so one byte is overwritten
             // and the size stays 700,000.
             std::fstream(path, std::ios::binary | std::ios::in | std::ios::out) << "X";
         }},
        {"touched after its only piece", 5'000,
         [](const std::filesystem::path& path) {
             // UTIME_OMIT leaves the access time alone, so the modification time is the only one
             // set.
             const timespec times[2] = {{UTIME_OMIT, 0}, {1'700'000'000, 0}};
             ::utimensat(AT_FDCWD, path.c_str(), times, 0);
         }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const auto source = root / "moving.jpg";
        writeText(source, std::string(row.size, 'p'));
        // The time is set after the content is written and before the export starts, so the reader
        // begins with the old time.
        stamp(source);
        int changes = 0;
        // The hook is called after a piece has been read, which puts the change inside the copy
        // without relying on timing. Only the first call changes the file, so later pieces do not
        // disturb it again.
        AgentExport::setPieceReadForTesting([&](std::int64_t) {
            if (changes++ == 0) row.change(source);
        });
        const auto failure = failureOf("moving.jpg", "moving.jpg");
        // The hook holds references to locals of this loop, so it is removed before they go out of
        // scope and before the final export below.
        AgentExport::setPieceReadForTesting({});
        EXPECT_EQ(failure, "Original changed during export; try again");
        // Shows that the hook ran and the change was really made during the read.
        EXPECT_GE(changes, 1);
        EXPECT_TRUE(listing(exports).empty());
    }
    // Left alone, the same file goes through.
    writeText(root / "moving.jpg", std::string(700'000, 'p'));
    EXPECT_EQ(exportFile("moving.jpg", "moving.jpg").bytes, 700'000);
}

TEST_F(AgentExportFiles, PublishedNamesKeepTheirStemWithinTheLimits) {
    // The stem of 6, a dash and the unique part of 36 give 43, and a name without an extension
    // gets no dot.
    EXPECT_EQ(AgentExport::publishedName("README").size(), 6 + 1 + 36u);
    EXPECT_EQ(AgentExport::publishedName("README").find('.'), std::string::npos);
    // The stem is cut from 200 to 80 characters while the extension stays whole: 80 + 1 + 36 + 4 =
    // 121.
    const auto longStem = AgentExport::publishedName(std::string(200, 'x') + ".jpg");
    EXPECT_EQ(longStem.size(), 80 + 1 + 36 + 4u);
    // An extension is not shortened. With 200 letters the name has 1 + 1 + 36 + 201 = 239
    // characters and fits; with 230 it would have 269, so it is refused.
    const auto longExtension = AgentExport::publishedName("a." + std::string(200, 'e'));
    EXPECT_LT(longExtension.size(), 256u);
    EXPECT_THROW(AgentExport::publishedName("a." + std::string(230, 'e')), AgentError);
}

TEST_F(AgentExportFiles, ManifestsAreCheckedBeforeAnythingIsWritten) {
    // Gives the refusal text, or "<written>" when the manifest was accepted and published.
    auto manifestFailure = [&](std::string bytes) -> std::string {
        try {
            runToEnd(AgentExport::perform(AgentExport::Manifest{std::move(bytes)}, "Paxellon-export.json",
                                          exportBookmark, {}));
        } catch (const AgentError& error) {
            return error.message();
        }
        return "<written>";
    };
    const std::string entries = "Export manifest must contain at most 10,000 ordered entries";
    // Empty input is refused under the same message as input that is too large.
    EXPECT_EQ(manifestFailure(""), "Export manifest exceeds the 16 MiB limit");
    EXPECT_EQ(manifestFailure("[]"), entries);
    // The entries must be objects, so a list holding a number is refused like a document with no
    // list at all.
    EXPECT_EQ(manifestFailure("{\"entries\":[1]}"), entries);
    json many = {{"entries", json::array()}};
    for (int i = 0; i < 10001; ++i) many["entries"].push_back(json::object());
    EXPECT_EQ(manifestFailure(many.dump()), entries);
    EXPECT_TRUE(listing(exports).empty());
    // Removing one of the 10,001 entries brings the list to exactly the limit, which is accepted.
    many["entries"].erase(many["entries"].begin());
    EXPECT_EQ(manifestFailure(many.dump()), "<written>");
    const auto names = listing(exports);
    ASSERT_EQ(names.size(), 1u);
    // The requested name was Paxellon-export.json; manifests get the same unique part between stem
    // and extension as photos do.
    EXPECT_TRUE(names.begin()->starts_with("Paxellon-export-") && names.begin()->ends_with(".json"));
}

TEST(ExportReceipts, SignatureSchemaPagingAndFinalStates) {
    // Pins how ids are turned into a signature. Stored receipts are matched by it, so a change
    // would stop old jobs from being recognised on a replay.
    EXPECT_EQ(exportSignature({12, 7, 3}).substr(0, 8), "922f72f9");
    EXPECT_EQ(ExportReceiptStore::schemaScript().size(), 737u);

    const auto folder = makeScratchFolder("paxellon-receipts-");
    // The "data" folder does not exist yet, so the store has to create it along with the database.
    const auto file = folder / "data" / "AgentExportReceipts.sqlite";
    ExportReceiptStore store(file);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask keeps all permission bits, so the file must be readable and writable by its owner
    // and by nobody else.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(store.connectionForTesting().fetchOne<std::string>("PRAGMA journal_mode"), "wal");
    // The value 2 is SQLite's FULL setting. With a write-ahead log it syncs the log at each
    // commit, so a recorded result also outlasts a power loss.
    EXPECT_EQ(store.connectionForTesting().fetchOne<std::int64_t>("PRAGMA synchronous"), 2);
    // SQLite's own entries are left out, and rowid gives the order of creation, so the statements
    // line up with the script.
    const auto schema = store.connectionForTesting().fetchColumn<std::string>(
        "SELECT sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid");
    std::string joined;
    for (const auto& statement : schema) joined += (joined.empty() ? "" : ";\n") + statement;
    // SQLite keeps each statement as written, less its "IF NOT EXISTS".
    std::string script = ExportReceiptStore::schemaScript();
    // The 14 characters erased are " IF NOT EXISTS" with its leading space.
    for (auto at = script.find(" IF NOT EXISTS"); at != std::string::npos; at = script.find(" IF NOT EXISTS"))
        script.erase(at, 14);
    EXPECT_EQ(joined + ";", script);

    std::vector<std::int64_t> ids;
    // 250 items fill two pages of 100 and one of 50; the last has no next offset, which ends the
    // loop.
    for (std::int64_t i = 1; i <= 250; ++i) ids.push_back(i);
    store.create("big", "original", std::nullopt, ids, exportSignature(ids));
    std::vector<std::size_t> sizes;
    std::int64_t offset = 0;
    for (;;) {
        const auto page = store.items("big", 100, offset);
        sizes.push_back(page.rows.size());
        if (!page.next) break;
        offset = *page.next;
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));

    // Final state from the items' ends, and the manifest error.
    struct Row {
        std::vector<std::string> items;
        bool manifestError;
        std::string state;
    };
    // The table also shows which end wins when they are mixed: interrupted comes before cancelled,
    // and cancelled before completed. A manifest error turns a fully completed job into a partial
    // one.
    const std::vector<Row> rows = {
        {{"completed", "completed"}, false, "completed"},
        {{"completed", "failed"}, false, "partial"},
        {{"completed", "completed"}, true, "partial"},
        {{"failed", "failed"}, false, "failed"},
        {{"completed", "cancelled"}, false, "cancelled"},
        {{"cancelled", "interrupted"}, false, "interrupted"},
    };
    int n = 0;
    for (const auto& row : rows) {
        const std::string job = "job" + std::to_string(++n);
        std::vector<std::int64_t> two = {1, 2};
        store.create(job, "preview", std::nullopt, two, exportSignature(two));
        for (std::int64_t i = 0; i < 2; ++i) {
            store.markRunning(job, i);
            // Items are addressed by their position from 0, not by photo id. The 2500-character
            // error is there to show that stored errors are cut to 2000.
            store.finishItem(job, i, row.items[static_cast<std::size_t>(i)], std::nullopt,
                             std::string(2500, 'e'));
        }
        store.finishRemaining(job, "completed", std::nullopt);
        // The manifest result has to be recorded before finishJob, which takes it into account
        // when it settles the state: job3 has two completed items and ends as "partial".
        store.recordManifest(job, std::nullopt,
                             row.manifestError ? std::optional<std::string>("no space") : std::nullopt);
        store.finishJob(job);
        EXPECT_EQ(store.receipt(job).state, row.state) << job;
        EXPECT_EQ(store.items(job, 1, 0).rows.at(0).error->size(), 2000u);
    }
    // Replays: the same ids answer the job; other ids or format are refused.
    EXPECT_EQ(store.lookup("job1", "preview", std::nullopt, std::vector<std::int64_t>{1, 2})->id, "job1");
    // The order of the ids counts, so {2, 1} is a different request from {1, 2}.
    EXPECT_THROW(store.lookup("job1", "preview", std::nullopt, std::vector<std::int64_t>{2, 1}), AgentError);
    EXPECT_THROW(store.lookup("job1", "original", std::nullopt, std::vector<std::int64_t>{1, 2}), AgentError);
    // An unknown job id is not an error; it means that a new job may be started under it.
    EXPECT_FALSE(store.lookup("new", "preview", std::nullopt, std::vector<std::int64_t>{1}).has_value());

    // History pages newest first by sequence.
    const auto first = store.history(5, std::nullopt);
    ASSERT_EQ(first.rows.size(), 5u);
    EXPECT_EQ(first.rows.front().id, "job6");
    ASSERT_TRUE(first.next);
    const auto second = store.history(5, first.next);
    EXPECT_EQ(second.rows.size(), 2u);
    EXPECT_FALSE(second.next);
}

TEST(ExportReceipts, ReopeningMarksUnfinishedJobsInterrupted) {
    const auto folder = makeScratchFolder("paxellon-receipts-");
    const auto file = folder / "AgentExportReceipts.sqlite";
    {
        ExportReceiptStore store(file);
        std::vector<std::int64_t> ids = {5, 6, 7};
        store.create("left", "original", std::nullopt, ids, exportSignature(ids));
        store.markRunning("left", 0);
        store.finishItem("left", 0, "completed", AgentExportResult{"/x/a.jpg", 3}, std::nullopt);
        // The store closes here with item 0 completed, item 1 running and item 2 not begun, and
        // without finishJob, as after a crash.
        store.markRunning("left", 1);
    }
    ExportReceiptStore reopened(file);
    const auto receipt = reopened.receipt("left");
    EXPECT_EQ(receipt.state, "interrupted");
    EXPECT_EQ(receipt.completed, 1);
    // The running item and the one never begun both count as interrupted; the completed one keeps
    // its state and path.
    EXPECT_EQ(receipt.interrupted, 2);
    EXPECT_EQ(reopened.items("left", 10, 0).rows.at(0).path, "/x/a.jpg");
}

TEST(ExportReceipts, AManifestOf150ItemsReadsBackInOrderWithSortedKeys) {
    const auto folder = makeScratchFolder("paxellon-receipts-");
    ExportReceiptStore store(folder / "AgentExportReceipts.sqlite");
    std::vector<std::int64_t> ids;
    // Ids run down from 150 while positions run up from 0, so sorting by id or mixing up the two
    // would show in the manifest.
    for (std::int64_t i = 150; i >= 1; --i) ids.push_back(i);
    store.create("m", "original", std::int64_t{9}, ids, exportSignature(ids));
    for (std::int64_t i = 0; i < 150; ++i) {
        store.markRunning("m", i);
        store.finishItem("m", i, "completed", AgentExportResult{"/exports/p" + std::to_string(i) + ".jpg", i},
                         std::nullopt);
    }
    store.finishRemaining("m", "completed", std::nullopt);
    // The manifest is taken before finishJob, so its "completed" state is worked out from the
    // items.
    const auto text = store.manifest("m");
    writeText(folder / "manifest.json", text);
    // Python reads the file because its dictionaries keep the order of keys as written, while
    // nlohmann::json sorts them on parsing and would hide a wrong order. The escaped slashes are
    // checked on the raw text, as parsing removes the escapes.
    const std::string check = R"(
import json, sys
text = open(sys.argv[1]).read()
assert '\\/exports\\/p0.jpg' in text, 'slashes escaped'
doc = json.loads(text)
keys = list(doc.keys())
assert keys[-1] == 'entries', keys
assert keys[:-1] == sorted(keys[:-1]), keys
assert doc['state'] == 'completed' and doc['order'] == 'added_to_collection_desc'
assert doc['coverPhotoID'] == 150 and doc['designatedCoverPhotoID'] is None
assert [e['index'] for e in doc['entries']] == list(range(150))
assert [e['photo_id'] for e in doc['entries']] == list(range(150, 0, -1))
assert all(list(e.keys()) == sorted(e.keys()) for e in doc['entries'])
print('ok')
)";
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromStdString(check),
                  QString::fromStdString((folder / "manifest.json").string())});
    ASSERT_TRUE(python.waitForFinished(30000));
    // A failed assert makes Python exit with 1 and print its message to standard error, which is
    // shown here.
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    EXPECT_EQ(python.readAllStandardOutput().trimmed().toStdString(), "ok");
}

}  // namespace
