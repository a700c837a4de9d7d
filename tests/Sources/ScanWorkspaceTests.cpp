// The scan workspace: its catalogue reads, the scratch file it keeps in a
// private folder, the sweep and folder pages, and the stale-file clean-up.

#include "SourcesTestSupport.h"
#include "support/TestSupport.h"

#include "Database/DatabasePool.h"
#include "Sources/MediaFileTypes.h"
#include "Sources/ScanWorkspace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>

namespace fs = std::filesystem;
using namespace pax;
using namespace pax::testing;

namespace {

// Checks the scan workspace over catalogues the tests fill themselves, and the media file type
// tables at the end. A workspace notes the highest row id when it opens, so rows added later stay
// out of its answers. Paths passed to markSeen are then left out of the sweep, which hands over
// the remaining candidates through a callback; the helper here collects those into a list in the
// order they arrive. Scratch files appear only once there is something to store, and closing the
// workspace removes them.
std::vector<std::pair<std::string, bool>> sweep(ScanWorkspace& workspace, bool final,
                                                const std::set<std::string>& listed = {},
                                                const std::set<std::string>& missing = {}) {
    std::vector<std::pair<std::string, bool>> handed;
    workspace.sweepCatalog(
        final, listed, missing, [] { return true; },
        [&](const std::string& path, bool gone) { handed.emplace_back(path, gone); });
    return handed;
}

// Moves both the access and the modification time back by the given seconds. A symbolic link would
// be changed itself, not its target.
void age(const fs::path& path, int seconds) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - seconds;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

TEST(ScanWorkspaceTest, ArchiveWithoutRecordsCreatesNoFile) {
    auto catalogue = Catalogue::make();
    const auto other = catalogue.addArchive("Other");
    // The only row belongs to another archive, yet maximumID below is 0: an archive without
    // records of its own does not take over the table's highest id.
    catalogue.add("x.jpg", 4, std::nullopt, other);
    // A subpath made only of slashes counts as none.
    ScanWorkspace workspace(catalogue.database, catalogue.archiveId, "///");
    EXPECT_EQ(workspace.maximumID(), 0);
    EXPECT_FALSE(workspace.subpath());
    // With nothing catalogued, marking and paging answer empty without creating the scratch file.
    EXPECT_TRUE(workspace.markSeen({"x.jpg"}).empty());
    EXPECT_TRUE(workspace.missingPaths("", 10).empty());
    EXPECT_FALSE(workspace.temporaryPath());
}

TEST(ScanWorkspaceTest, MarkSeenReturnsOnlyCataloguedPaths) {
    auto catalogue = Catalogue::make();
    catalogue.add("a.jpg");
    // The second argument is the processing state; rows in state 7 are left out of the answers
    // throughout these tests.
    catalogue.add("skipped.jpg", 7);
    // The third argument ties this row to a video, and such rows do not count as files of the
    // walk.
    catalogue.add("frame.jpg", 4, "clip.mov");
    catalogue.add("quote\"and\\back.jpg");
    const auto other = catalogue.addArchive("Other");
    const auto highest = catalogue.add("b.jpg", 4, std::nullopt, other);  // table-wide maximum
    // Slashes at both ends are trimmed, which leaves "Trips/2019".
    ScanWorkspace workspace(catalogue.database, catalogue.archiveId, "/Trips/2019/");
    EXPECT_EQ(workspace.maximumID(), highest);
    EXPECT_EQ(workspace.subpath(), std::optional<std::string>("Trips/2019"));
    catalogue.add("later.jpg");  // newer than the workspace

    // Two of seven come back. The others are in state 7, tied to a video, newer than the
    // workspace, in another archive, or not catalogued. a.jpg counts although it lies outside the
    // subpath, so markSeen does not filter by it.
    const auto seen = workspace.markSeen(
        {"a.jpg", "skipped.jpg", "frame.jpg", "later.jpg", "b.jpg", "quote\"and\\back.jpg", "no"});
    EXPECT_EQ(seen, (std::unordered_set<std::string>{"a.jpg", "quote\"and\\back.jpg"}));

    // The scratch file sits in a private folder that only we can enter.
    const auto path = workspace.temporaryPath();
    ASSERT_TRUE(path);
    EXPECT_TRUE(fs::exists(*path));
    EXPECT_EQ(path->filename().string().rfind("paxellon-scan-", 0), 0u);
    struct stat folder;
    ASSERT_EQ(::stat(path->parent_path().c_str(), &folder), 0);
    // The mask keeps only the permission bits, since st_mode also holds the file type.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    struct stat lockFile;
    ASSERT_EQ(::stat((path->string() + ".lock").c_str(), &lockFile), 0);
    EXPECT_EQ(lockFile.st_mode & 0777, 0600u);

    // Removes the scratch file, its lock file and the private folder. The path was copied out
    // earlier, so it can still be checked.
    workspace.close();
    EXPECT_FALSE(fs::exists(*path));
    EXPECT_FALSE(fs::exists(path->string() + ".lock"));
    EXPECT_FALSE(fs::exists(path->parent_path()));
    // Use after closing throws rather than giving an empty answer, which a caller could take for
    // "nothing catalogued".
    EXPECT_THROW(workspace.markSeen({"a.jpg"}), ScanWorkspace::WorkspaceError);
    EXPECT_THROW(workspace.recordMissing("a.jpg"), ScanWorkspace::WorkspaceError);
    EXPECT_THROW(workspace.missingPaths("", 1), ScanWorkspace::WorkspaceError);
    // Closing again must do nothing and must not throw.
    workspace.close();
}

// Paths of one folder are looked up together; the answer must not depend on
// how many of the folder's files a batch holds, on rows the folder holds
// beyond them, or on a row whose folder column disagrees with its path.
TEST(ScanWorkspaceTest, MarkSeenAnswersAlikeForAnyShareOfAFolder) {
    auto catalogue = Catalogue::make();
    std::vector<std::string> folderFiles;
    catalogue.database->dbWriter().write([&](Connection& connection) {
        for (int i = 0; i < 120; ++i) {
            const std::string path = "big/f" + std::to_string(i) + ".jpg";
            folderFiles.push_back(path);
            connection.execute(
                "INSERT INTO photo (archiveId, relativePath, fileName, fileExtension, fileSize, folderPath, "
                "processingState, createdAt, updatedAt) VALUES (?, ?, 'f.jpg', 'jpg', 1, 'big', ?, ?, ?)",
                catalogue.archiveId, path, i == 7 ? 7 : 4, now(), now());
        }
        // Its path lies in big but its folder column says elsewhere, so a lookup by folder column
        // alone would miss it.
        connection.execute(
            "INSERT INTO photo (archiveId, relativePath, fileName, fileExtension, fileSize, folderPath, "
            "processingState, createdAt, updatedAt) VALUES (?, 'big/stray.jpg', 'stray.jpg', 'jpg', 1, "
            "'elsewhere', 4, ?, ?)",
            catalogue.archiveId, now(), now());
    });
    catalogue.add("big/frame.jpg", 4, "big/clip.mov");
    ScanWorkspace workspace(catalogue.database, catalogue.archiveId);
    for (const std::size_t share : {1u, 3u, 4u, 10u, 60u, 120u}) {
        // Starts at f5, so a share of 3 asks for f5 to f7 and is the smallest to include f7, the
        // row in state 7. A share of 120 is cut to the 115 files left after the first five.
        std::vector<std::string> asked(folderFiles.begin() + 5,
                                       folderFiles.begin() + 5 + std::min<std::size_t>(share, 115));
        // Placed in the middle so that the odd row interrupts a run of paths from one folder.
        asked.insert(asked.begin() + asked.size() / 2, "big/stray.jpg");
        asked.push_back("big/frame.jpg");
        asked.push_back("big/absent.jpg");
        std::unordered_set<std::string> expected(asked.begin(), asked.end());
        // Erasing does nothing when the share is too small to have asked for f7.
        expected.erase("big/f7.jpg");
        expected.erase("big/frame.jpg");
        expected.erase("big/absent.jpg");
        // The same workspace answers all six rounds, so paths marked earlier must be returned
        // again.
        EXPECT_EQ(workspace.markSeen(asked), expected) << share;
    }
}

TEST(ScanWorkspaceTest, MissingPathsAreBufferedSortedAndPaged) {
    auto catalogue = Catalogue::make();
    catalogue.add("a.jpg");
    ScanWorkspace workspace(catalogue.database, catalogue.archiveId);
    // Recorded in descending order, so a sorted page cannot come from insertion order.
    for (int i = 1023; i >= 0; --i) {
        char name[16];
        // Four padded digits make text order equal to number order, which the paging checks below
        // rely on.
        std::snprintf(name, sizeof name, "m%04d.jpg", i);
        workspace.recordMissing(name);
        // At i == 1 there are 1023 names recorded, all still in memory. The next one, m0000.jpg,
        // is the 1024th and makes the workspace write.
        if (i == 1) {
            EXPECT_FALSE(workspace.temporaryPath());  // nothing written before the 1024th
        }
    }
    EXPECT_TRUE(workspace.temporaryPath());
    workspace.recordMissing("m0000.jpg");  // again: stored once
    const auto page = workspace.missingPaths("", 1024);
    ASSERT_EQ(page.size(), 1024u);
    EXPECT_EQ(page.front(), "m0000.jpg");
    EXPECT_TRUE(std::is_sorted(page.begin(), page.end()));
    // A limit of 0 is raised to 1.
    EXPECT_EQ(workspace.missingPaths("", 0).size(), 1u);
    // The starting name itself is excluded, which leaves m1001 to m1023, 23 names.
    EXPECT_EQ(workspace.missingPaths("m1000.jpg", 10000).size(), 23u);
    // Asking after the last name gives an empty page, the sign that paging is done.
    EXPECT_TRUE(workspace.missingPaths(page.back(), 100).empty());
}

TEST(ScanWorkspaceTest, SweepScopes) {
    auto catalogue = Catalogue::make();
    // ab/z.jpg shares the letter a with folder a but is not inside it, so a plain prefix match
    // would wrongly take it in.
    for (const char* path : {"a/x.jpg", "a/y.jpg", "a/b/c.jpg", "ab/z.jpg", "root.jpg"}) catalogue.add(path);
    catalogue.add("a/old.jpg", 7);
    catalogue.add("a/frame.jpg", 4, "a/clip.mov");
    ScanWorkspace workspace(catalogue.database, catalogue.archiveId);
    catalogue.add("a/new.jpg");
    // Takes a/y.jpg out of every sweep below.
    workspace.markSeen({"a/y.jpg"});

    using Handed = std::vector<std::pair<std::string, bool>>;
    // A final sweep hands over all unseen rows, and none as gone, since no folder was reported
    // missing.
    EXPECT_EQ(sweep(workspace, true),
              (Handed{{"a/b/c.jpg", false}, {"a/x.jpg", false}, {"ab/z.jpg", false}, {"root.jpg", false}}));
    // A listed folder covers only the files directly in it, so a/b/c.jpg is not handed over.
    EXPECT_EQ(sweep(workspace, false, {"a"}), (Handed{{"a/x.jpg", false}}));
    // A missing folder brings in everything beneath it, but a file is flagged gone only when its
    // own folder is in the missing set. That holds for a/x.jpg and not for a/b/c.jpg.
    EXPECT_EQ(sweep(workspace, false, {"a"}, {"a"}), (Handed{{"a/b/c.jpg", false}, {"a/x.jpg", true}}));
    // Nested missing folders overlap: a/b/c.jpg comes once under a and again under a/b. A receiver
    // must cope with the same path twice.
    EXPECT_EQ(sweep(workspace, false, {}, {"a", "a/b"}),
              (Handed{{"a/b/c.jpg", true}, {"a/x.jpg", true}, {"a/b/c.jpg", true}}));

    // keepGoing turning false mid-page stops before the next candidate.
    int calls = 0;
    int handed = 0;
    // The third call is the first to answer false. Two true answers let one of the four candidates
    // through, so the question is also asked once before the first of them.
    workspace.sweepCatalog(
        true, {}, {}, [&] { return ++calls < 3; }, [&](const std::string&, bool) { ++handed; });
    EXPECT_EQ(handed, 1);
}

TEST(ScanWorkspaceTest, SweepOfASubpathAndExactPages) {
    auto catalogue = Catalogue::make();
    catalogue.database->dbWriter().write([&](Connection& connection) {
        // Exactly 1024 rows, the size at which a folder page is full. Skipping or repeating rows
        // at such an edge would change the count.
        for (int i = 0; i < 1024; ++i)
            connection.execute(
                "INSERT INTO photo (archiveId, relativePath, fileName, fileExtension, fileSize, folderPath, "
                "processingState, createdAt, updatedAt) VALUES (?, ?, 'f.jpg', 'jpg', 1, 'T/in', 4, ?, ?)",
                catalogue.archiveId, "T/in/f" + std::to_string(i) + ".jpg", now(), now());
    });
    catalogue.add("Other/f.jpg");
    ScanWorkspace workspace(catalogue.database, catalogue.archiveId, "T");
    // Even a final sweep stays within the subpath: Other/f.jpg is unseen too but is not counted.
    EXPECT_EQ(sweep(workspace, true).size(), 1024u);
}

TEST(ScanWorkspaceTest, FolderPagesListEveryFolderWithTheCataloguedFlag) {
    auto catalogue = Catalogue::make();
    catalogue.database->dbWriter().write([&](Connection& connection) {
        // 2000 folders of one file each make a full page of 1024 and a rest of 976.
        for (int i = 0; i < 2000; ++i) {
            char folder[16];
            std::snprintf(folder, sizeof folder, "d%04d", i);
            connection.execute(
                "INSERT INTO photo (archiveId, relativePath, fileName, fileExtension, fileSize, folderPath, "
                "processingState, createdAt, updatedAt) VALUES (?, ?, 'f.jpg', 'jpg', 1, ?, ?, ?, ?)",
                catalogue.archiveId, std::string(folder) + "/f.jpg", std::string(folder), i == 5 ? 7 : 4,
                now(), now());
        }
    });
    ScanWorkspace workspace(catalogue.database, catalogue.archiveId);
    const auto scope = workspace.catalogFolderScope();
    // Passes the last folder of one page as the start of the next; no value means from the
    // beginning.
    auto page = [&](const std::optional<std::string>& after) {
        return catalogue.database->dbWriter().read([&](Connection& connection) {
            return workspace.catalogFolderPage(connection, scope.filter, scope.arguments, after);
        });
    };
    const auto first = page(std::nullopt);
    ASSERT_EQ(first.size(), 1024u);
    // A folder whose only row is in state 7 is still listed, with the flag false.
    EXPECT_EQ(first[5], (ScanWorkspace::FolderPageEntry{"d0005", false}));
    EXPECT_EQ(first[6], (ScanWorkspace::FolderPageEntry{"d0006", true}));
    const auto second = page(first.back().first);
    EXPECT_EQ(second.size(), 976u);
    EXPECT_TRUE(page(second.back().first).empty());

    ScanWorkspace limited(catalogue.database, catalogue.archiveId, "d0007");
    const auto narrow = limited.catalogFolderScope();
    // The condition takes the folder itself or a half-open range of folder paths. It has four
    // placeholders, so the scope's arguments must be bound in that order, archive first.
    EXPECT_EQ(narrow.filter, "archiveId=? AND (folderPath=? OR (folderPath>=? AND folderPath<?))");
}

TEST(ScanWorkspaceTest, StaleWorkspacesAreRemovedOnlyWhenOldAndUnlocked) {
    const fs::path temporary = makeScratchFolder("paxellon-tmp-");
    // Imitates what a workspace leaves behind: a private folder holding a database and its lock
    // file.
    auto makePair = [&](const std::string& folderName, const std::string& stem) {
        const fs::path folder = temporary / folderName;
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::owner_all);
        writeFile(folder / (stem + ".sqlite"));
        writeFile(folder / (stem + ".sqlite.lock"));
        return folder;
    };
    const std::string uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    const fs::path old = makePair("paxellon-scan-aaaaaa", "paxellon-scan-" + uuid);
    const fs::path held = makePair("paxellon-scan-bbbbbb", "paxellon-scan-" + uuid);
    const fs::path young = makePair("paxellon-scan-cccccc", "paxellon-scan-" + uuid);
    const fs::path notUuid = makePair("paxellon-scan-dddddd", "paxellon-scan-not-a-uuid");
    writeFile(temporary / "unrelated.sqlite");
    // Only the files are aged; the folders keep their fresh times, so the age of a workspace
    // cannot be judged by its folder.
    for (const auto& folder : {old, held, notUuid})
        for (const auto& entry : fs::directory_iterator(folder)) age(entry.path(), 2 * 86400);
    age(temporary / "unrelated.sqlite", 2 * 86400);

    const std::string heldLock = (held / ("paxellon-scan-" + uuid + ".sqlite.lock")).string();
    const int descriptor = ::open(heldLock.c_str(), O_RDWR);
    ASSERT_GE(descriptor, 0);
    // Holds the lock as a live workspace would. flock belongs to the open file description, so it
    // also blocks a second open within this same process. The descriptor must stay open until the
    // checks are done, as closing it drops the lock.
    ASSERT_EQ(::flock(descriptor, LOCK_EX | LOCK_NB), 0);

    // The limit is one day back: files aged two days are past it, those of young are not.
    ScanWorkspace::removeStaleWorkspaces(temporary,
                                         std::chrono::system_clock::now() - std::chrono::seconds(86400));

    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(held / ("paxellon-scan-" + uuid + ".sqlite")));
    EXPECT_TRUE(fs::exists(young / ("paxellon-scan-" + uuid + ".sqlite")));
    // Old and unlocked, but the name does not hold a UUID, so it is not taken for a workspace.
    EXPECT_TRUE(fs::exists(notUuid / "paxellon-scan-not-a-uuid.sqlite"));
    EXPECT_TRUE(fs::exists(temporary / "unrelated.sqlite"));
    ::close(descriptor);
}

TEST(ScanWorkspaceTest, JsonArraysSurviveAwkwardNames) {
    auto catalogue = Catalogue::make();
    // Characters that need escaping in JSON text, or are part of its syntax. The \x01 escape ends
    // at the dot, which is not a hex digit.
    const std::vector<std::string> names{"tab\there.jpg", "new\nline.jpg", "ctl\x01.jpg", "emoji 😀.jpg",
                                         "[]{}\",.jpg"};
    for (const auto& name : names) catalogue.add(name);
    ScanWorkspace workspace(catalogue.database, catalogue.archiveId);
    EXPECT_EQ(workspace.markSeen(names).size(), names.size());
}

// ---- the tables ------------------------------------------------------------------

TEST(MediaFileTypesTest, TablesAndTheirRelations) {
    using namespace MediaFileTypes;
    // The sizes are pinned, so adding or removing an extension means changing the number here as
    // well.
    EXPECT_EQ(rawExtensions().size(), 27u);
    EXPECT_EQ(imageExtensions().size(), 19u);
    EXPECT_EQ(containerVideoExtensions().size(), 10u);
    EXPECT_EQ(videoExtensions().size(), 14u);
    EXPECT_EQ(videoExtensions(), videoFileExtensions());
    // Raw, image and video extensions must not overlap, so that an extension stands for one kind
    // of file.
    for (const auto& extension : rawExtensions()) {
        EXPECT_FALSE(imageExtensions().count(extension)) << extension;
        EXPECT_FALSE(videoExtensions().count(extension)) << extension;
    }
    for (const auto& extension : imageExtensions())
        EXPECT_FALSE(videoExtensions().count(extension)) << extension;
    // The three narrower video tables must stay within the full one; an extension added to any of
    // them has to be added there too.
    for (const auto* small :
         {&mediaToolVideoExtensions(), &playbackCopyVideoExtensions(), &containerVideoExtensions()})
        for (const auto& extension : *small) EXPECT_TRUE(videoExtensions().count(extension)) << extension;
    // The tables hold lowercase entries, so names go through this call before a lookup: "Clip.MTS"
    // gives "mts".
    const std::string clip = lowercasedExtension("Clip.MTS");
    EXPECT_TRUE(containerVideoExtensions().count(clip) && playbackCopyVideoExtensions().count(clip));
    EXPECT_TRUE(videoExtensions().count("braw"));
    EXPECT_FALSE(containerVideoExtensions().count("braw") || rawExtensions().count("braw"));
    EXPECT_EQ(lowercasedExtension("README"), "");
    // A dot at the very start does not begin an extension.
    EXPECT_EQ(lowercasedExtension(".profile"), "");
    EXPECT_TRUE(skippedFolderNames().count(".thumbnails"));
    // Folder names are compared with case, unlike extensions.
    EXPECT_FALSE(skippedFolderNames().count(".Thumbnails"));
}

TEST(MediaFileTypesTest, DeclarationFileNames) {
    using MediaFileTypes::isDeclarationFileName;
    // Capitals make no difference here.
    for (const char* name : {"index.d.ts", "TYPES.D.CTS", "module.d.mts"})
        EXPECT_TRUE(isDeclarationFileName(name)) << name;
    // A plain .ts file, a name where the ending is not last, and one with nothing before "d.ts"
    // are all refused.
    for (const char* name : {"clip.ts", "notes.d.ts.mov", "d.ts"})
        EXPECT_FALSE(isDeclarationFileName(name)) << name;
}
