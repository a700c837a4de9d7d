// The folder walk on real trees made by each test.

#include "SourcesTestSupport.h"
#include "support/Eventually.h"
#include "support/Subprocess.h"
#include "support/TestSupport.h"

#include "Database/DatabasePool.h"
#include "Platform/PauseGateProbe.h"
#include "Sources/ArchiveScanner.h"
#include "Sources/ScanStream.h"
#include "Sources/ScanWorkspace.h"
#include "Sources/WalkFileSystem.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using namespace pax;
using namespace pax::testing;

namespace {

// Passes everything to POSIX but fails or alters chosen calls, and remembers
// which folders were listed.
class InjectingFileSystem : public WalkFileSystem {
public:
    // Keys are folders relative to the root, with "" for the root itself. A folder that isn't in
    // the map gets the real call.
    std::map<std::string, int> listErrors;  // relative folder → errno
    // Kept apart from listErrors because an incremental walk can stat a folder without listing it,
    // and a test may need just one of the two to fail.
    std::map<std::string, int> statErrors;  // relative folder → errno of its folder stat
    // Runs after the real listing and before the walk receives the entries, so a test can change
    // the disk between the two. It is not called for a folder whose error is injected.
    std::function<void(const std::string&)> afterListing;
    // Guards the list of visited folders only. The error maps and the hook are read without it, so
    // tests must set them while no walk is running.
    std::mutex lock;
    std::vector<std::string> listed;

    int listDirectory(const std::string& root, const std::string& relative,
                      std::vector<WalkEntry>& entries) override {
        {
            std::lock_guard guard(lock);
            // Recorded before the injected error is looked up, so a folder that fails still counts
            // as visited.
            listed.push_back(relative);
        }
        if (auto it = listErrors.find(relative); it != listErrors.end()) return it->second;
        const int result = WalkFileSystem::listDirectory(root, relative, entries);
        if (afterListing) afterListing(relative);
        return result;
    }
    int folderStat(const std::string& root, const std::string& relative, WalkStat& out) override {
        if (auto it = statErrors.find(relative); it != statErrors.end()) return it->second;
        return WalkFileSystem::folderStat(root, relative, out);
    }
    // Takes a copy under the lock and sorts it, so tests can compare the folders without depending
    // on the order in which the walk reached them.
    std::vector<std::string> listedFolders() {
        std::lock_guard guard(lock);
        auto copy = listed;
        std::sort(copy.begin(), copy.end());
        return copy;
    }
};

// Without a file system of its own the scanner walks the real disk. Tests that need failures or a
// record of the listed folders pass an InjectingFileSystem.
ArchiveScanner scannerWith(std::shared_ptr<WalkFileSystem> fileSystem = nullptr) {
    ArchiveScanner scanner;
    scanner.configuration = mediaConfiguration();
    scanner.fileSystem = std::move(fileSystem);
    return scanner;
}

// Copies the folder states under their lock, into the map type that ScanRequest::knownFolders
// takes. Feeding the states of one walk to the next is how the tests below start an incremental
// walk.
std::unordered_map<std::string, double> statesOf(const WalkOutcome& outcome) {
    std::lock_guard lock(outcome.observations->lock);
    return {outcome.observations->observed.begin(), outcome.observations->observed.end()};
}

// Sets both the access and the modification time, in whole seconds. With secondsBack at 0 the
// folder gets the current time with its fraction cut off.
void bumpTime(const fs::path& path, int secondsBack) {
    // Makes a folder's time differ from what a walk stored, as a real change would.
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - secondsBack;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace

TEST(FolderWalk, FullWalkYieldsMediaOnlyAndNeverFollowsLinksOrHiddenEntries) {
    const fs::path root = makeScratchFolder("paxellon-walk-");
    const std::string longName = std::string(251, 'L') + ".jpg";  // 255 bytes, the longest a name can be
    const std::string unicodeFolder = "Ünïcödé 写真";
    writeFile(root / "a.JPG", 7);
    writeFile(root / "Trips/2019/beach.cr3", 11);
    writeFile(root / "Trips/2019/notes.txt");
    writeFile(root / "Trips/.hidden/x.jpg");
    writeFile(root / ".secret.jpg");
    // Both files in src end in ".ts", but only clip.ts is expected back: a name ending in ".d.ts"
    // is passed over although its last extension is an accepted one.
    writeFile(root / "src/index.d.ts");
    writeFile(root / "src/clip.ts");
    // This folder's name has no leading dot, so the rule for hidden entries doesn't cover it. It
    // has to be skipped by its name.
    writeFile(root / "Trips/@eaDir/thumb.jpg");
    writeFile(root / unicodeFolder / "画像.heic");
    writeFile(root / "deep" / longName);
    fs::path nested = root / "n";
    // Gives level0 to level13 below "n", so bottom.png lies 15 folders deep and its relative path
    // has to be carried through all of them.
    for (int level = 0; level < 14; ++level) nested /= "level" + std::to_string(level);
    writeFile(nested / "bottom.png");
    fs::create_symlink(root / "a.JPG", root / "link.jpg");
    fs::create_directory_symlink(root / "Trips", root / "linkdir");
    // This link leads back to the root, so a walk that followed it would meet the same folders
    // again and again. The other links cover a file, a folder inside the root and a folder outside
    // it.
    fs::create_directory_symlink(root, root / "Trips/loop");
    const fs::path outside = makeScratchFolder("paxellon-outside-");
    writeFile(outside / "elsewhere.jpg");
    fs::create_directory_symlink(outside, root / "out");

    const auto outcome = walk(scannerWith(), ScanRequest{.root = root});

    ASSERT_FALSE(outcome.error);
    std::string nestedRelative = fs::relative(nested / "bottom.png", root).string();
    EXPECT_EQ(outcome.paths(),
              (std::set<std::string>{"a.JPG", "Trips/2019/beach.cr3", "src/clip.ts",
                                     unicodeFolder + "/画像.heic", "deep/" + longName, nestedRelative}));
    const ScannedFile* upper = outcome.find("a.JPG");
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->fileName, "a.JPG");
    // The extension is turned to lower case, while the file name and the relative path keep the
    // case found on disk.
    EXPECT_EQ(upper->fileExtension, "jpg");
    EXPECT_EQ(upper->fileSize, 7);
    EXPECT_TRUE(upper->modifiedAt.has_value());
    EXPECT_FALSE(upper->alreadyIndexed);
    const ScannedFile* raw = outcome.find("Trips/2019/beach.cr3");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->fileSize, 11);

    const auto states = statesOf(outcome);
    // States are keyed by the folder's path from the root, and the root itself has the empty key.
    // Skipped folders must have no state at all.
    EXPECT_TRUE(states.count(""));
    EXPECT_TRUE(states.count("Trips/2019"));
    EXPECT_TRUE(states.count(unicodeFolder));
    EXPECT_FALSE(states.count("Trips/@eaDir"));
    EXPECT_FALSE(states.count("Trips/.hidden"));
    EXPECT_FALSE(states.count("linkdir"));
    fs::remove_all(outside);
}

TEST(FolderWalk, ExclusionsByPathAndByFolderName) {
    const fs::path root = makeScratchFolder("paxellon-walk-");
    for (const char* path : {"Exports/Old/a.jpg", "Exports/Old/deeper/b.jpg", "Exports/Older/c.jpg",
                             "Exports/d.jpg", "x/cache/e.jpg", "x/x.cache/f.jpg"})
        writeFile(root / path);
    ArchiveScanner scanner = scannerWith();
    // An excluded path matches whole path components. "Exports/Old" takes its subfolder "deeper"
    // with it but leaves "Exports/Older", which merely begins with the same letters.
    scanner.configuration.excludedRelativePaths = {"Exports/Old"};
    // An ignored name applies at any depth but must equal the full folder name, so "x/cache" is
    // skipped and "x/x.cache" is walked.
    scanner.configuration.ignoredDirectoryNames = {"cache"};

    const auto outcome = walk(scanner, ScanRequest{.root = root});

    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.paths(),
              (std::set<std::string>{"Exports/Older/c.jpg", "Exports/d.jpg", "x/x.cache/f.jpg"}));
}

TEST(FolderWalk, ARescanInsideAnExcludedOrIgnoredFolderFindsNothing) {
    const fs::path root = makeScratchFolder("paxellon-walk-");
    for (const char* path :
         {"Exports/Old/a.jpg", "Exports/Old/deeper/b.jpg", "x/cache/c.jpg", "x/cache/inner/d.jpg", "x/e.jpg"})
        writeFile(root / path);
    ArchiveScanner scanner = scannerWith();
    scanner.configuration.excludedRelativePaths = {"Exports/Old"};
    scanner.configuration.ignoredDirectoryNames = {"cache"};

    // Both walks: none stored (full) and stored folder states (incremental).
    const std::unordered_map<std::string, double> stored{{"", 1.0}, {"x", 1.0}};
    for (const bool incremental : {false, true}) {
        // The walk starts in or below the skipped folder here, so it never passes the folder on
        // its way down. The rule therefore has to look at the start path and the folders above it
        // too.
        for (const char* subpath : {"Exports/Old", "Exports/Old/deeper", "x/cache", "x/cache/inner"}) {
            ScanRequest request{.subpath = subpath, .root = root};
            // The stored states choose the kind of walk. The value 1.0 can't match the time of a
            // folder made just now, so these folders count as changed and the incremental walk
            // gets no excuse to leave them out.
            if (incremental) request.knownFolders = stored;
            const auto outcome = walk(scanner, request);
            ASSERT_FALSE(outcome.error) << subpath;
            EXPECT_TRUE(outcome.paths().empty()) << subpath << (incremental ? " (incremental)" : " (full)");
        }
    }
    // The folder beside them is still walked from a subpath.
    const auto beside = walk(scanner, ScanRequest{.subpath = "x", .root = root});
    EXPECT_EQ(beside.paths(), std::set<std::string>{"x/e.jpg"});
}

TEST(FolderWalk, ExclusionRuleTable) {
    // In the table below, "Exports/Old/a.jpg" is excluded because a slash follows the excluded
    // path, while in "Exports/Older/a.jpg" the next character is an "r". In the same way ".cache"
    // has to be a full component: "a/.cache/b.jpg" is excluded, "a/x.cache/b.jpg" is not.
    const std::set<std::string> ignored{".cache"};
    const std::set<std::string> excluded{"Exports/Old"};
    struct Case {
        const char* path;
        bool excluded;
    } cases[] = {{"Exports/Old", true},
                 {"Exports/Old/a.jpg", true},
                 {"Exports/Older/a.jpg", false},
                 {"Exports", false},
                 {".cache", true},
                 {"a/.cache", true},
                 {"a/.cache/b.jpg", true},
                 {"a/x.cache/b.jpg", false},
                 {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(ArchiveScanner::isExcluded(c.path, ignored, excluded), c.excluded) << c.path;
    // The empty path stands for the root. It is excluded only if it is itself in the excluded set,
    // which is why the last row of the table expects false.
    EXPECT_TRUE(ArchiveScanner::isExcluded("", {}, {""}));
}

TEST(FolderWalk, ConfigurationFingerprintIsSortedAndLengthPrefixed) {
    ScanConfiguration configuration;
    // Empty lists keep their label and brackets, so the three parts are always present and in the
    // same order.
    EXPECT_EQ(ArchiveScanner::configurationFingerprint(configuration),
              "lossless-v2;extensions[];ignored[];excluded[]");
    // Given as jpg, cr3 and written as cr3, jpg: the order of entry must not change the
    // fingerprint, or equal settings would look different.
    configuration.allowedExtensions = {"jpg", "cr3"};
    configuration.ignoredDirectoryNames = {".cache"};
    EXPECT_EQ(ArchiveScanner::configurationFingerprint(configuration),
              "lossless-v2;extensions[3:cr3|3:jpg];ignored[6:.cache];excluded[]");
    configuration.allowedExtensions = {"tiff", "arw"};
    configuration.ignoredDirectoryNames = {};
    // The prefix counts bytes and not characters. "Fotos/Größe" has 11 characters, of which "ö"
    // and "ß" take two bytes each in UTF-8, which makes 13. The second path contains the separator
    // and the closing bracket, and its length of 4 shows that both belong to the path.
    configuration.excludedRelativePaths = {"Fotos/Größe", "a|b]"};
    EXPECT_EQ(ArchiveScanner::configurationFingerprint(configuration),
              "lossless-v2;extensions[3:arw|4:tiff];ignored[];excluded[13:Fotos/Größe|4:a|b]]");
    // The flag for non-camera images is not part of it.
    ScanConfiguration other = configuration;
    other.ignoreNonCameraImages = true;
    EXPECT_EQ(ArchiveScanner::configurationFingerprint(other),
              ArchiveScanner::configurationFingerprint(configuration));
}

TEST(FolderWalk, UnreadableFoldersEndTheStreamWithScanIncompleteAfterEveryOtherFile) {
    const fs::path root = makeScratchFolder("paxellon-walk-");
    writeFile(root / "ok/a.jpg");
    writeFile(root / "b.jpg");
    for (int i = 0; i < 6; ++i) writeFile(root / ("locked" + std::to_string(i)) / "x.jpg");
    auto injecting = std::make_shared<InjectingFileSystem>();
    // The failure is injected because permission bits don't keep out a process running as root,
    // and a test further down requires root.
    injecting->listErrors["locked0"] = EACCES;

    auto one = walk(scannerWith(injecting), ScanRequest{.root = root});
    // The error comes at the end of the stream, after the files of all the readable folders, so a
    // consumer keeps what was found and still learns that the walk was not complete.
    const auto* incomplete = one.errorAs<ScanIncomplete>();
    ASSERT_TRUE(incomplete);
    EXPECT_EQ(incomplete->skippedFolders, 1);
    EXPECT_EQ(incomplete->sample, std::vector<std::string>{"locked0"});
    EXPECT_EQ(one.paths(), (std::set<std::string>{"ok/a.jpg", "b.jpg", "locked1/x.jpg", "locked2/x.jpg",
                                                  "locked3/x.jpg", "locked4/x.jpg", "locked5/x.jpg"}));
    {
        std::lock_guard lock(one.observations->lock);
        // The folder still exists, yet it is reported as removed. That list therefore covers
        // folders that couldn't be read as well as deleted ones.
        EXPECT_NE(std::find(one.observations->removed.begin(), one.observations->removed.end(), "locked0"),
                  one.observations->removed.end());
    }

    // The file system is shared with the scanner, so adding entries here affects the next walk.
    // The previous one has already ended.
    for (int i = 1; i < 6; ++i) injecting->listErrors["locked" + std::to_string(i)] = EACCES;
    auto six = walk(scannerWith(injecting), ScanRequest{.root = root});
    incomplete = six.errorAs<ScanIncomplete>();
    ASSERT_TRUE(incomplete);
    EXPECT_EQ(incomplete->skippedFolders, 6);
    // The count covers all six folders, but the sample of names stops at five.
    EXPECT_EQ(incomplete->sample.size(), 5u);
}

TEST(FolderWalk, UnreadableFolderMeansNothingIsDeclaredMissing) {
    const fs::path root = makeScratchFolder("paxellon-walk-");
    writeFile(root / "present.jpg");
    writeFile(root / "locked/x.jpg");
    auto injecting = std::make_shared<InjectingFileSystem>();
    injecting->listErrors["locked"] = EACCES;

    // "gone.jpg" really is absent, and its folder, the root, could be listed. It is still not
    // declared missing: one unreadable folder is enough to hold back such claims for the whole
    // walk.
    auto outcome = walk(scannerWith(injecting),
                        ScanRequest{.known = {"present.jpg", "gone.jpg", "locked/x.jpg"}, .root = root});
    ASSERT_TRUE(outcome.errorAs<ScanIncomplete>());
    std::lock_guard lock(outcome.observations->lock);
    EXPECT_TRUE(outcome.observations->missing.empty());
}

// Runs in a fresh process that the test below starts as another user.
static int reportUnreadableAsAnotherUser() {
    const char* root = std::getenv("PAXELLON_WALK_AS_USER_ROOT");
    // The code 4 differs from the 2 and 3 with which the forked child ends when it can't change
    // user or start the program.
    if (!root) return 4;
    auto outcome = walk(scannerWith(), ScanRequest{.known = {"open/a.jpg", "private/b.jpg"}, .root = root});
    // The report has three fields: skipped folders with the first name, files found, files
    // declared missing. The first stays empty if the walk didn't end with ScanIncomplete.
    std::string report;
    if (const auto* incomplete = outcome.errorAs<ScanIncomplete>())
        report = std::to_string(incomplete->skippedFolders) + ":" + incomplete->sample.at(0);
    report += "|" + std::to_string(outcome.files.size());
    {
        std::lock_guard lock(outcome.observations->lock);
        report += "|" + std::to_string(outcome.observations->missing.size());
    }
    // The marker lets the parent find the report among anything else the process prints.
    std::printf("REPORT[%s]\n", report.c_str());
    // Standard output is a pipe here and so fully buffered. The flush sends the report without
    // relying on how the process ends.
    std::fflush(stdout);
    return 0;
}
// A namespace-scope object, so the entry is registered during start-up. Its name has to equal the
// value that the test below puts into the environment.
const pax::testing::SubprocessEntry reportUnreadableEntry("FolderWalkAsAnotherUser",
                                                          reportUnreadableAsAnotherUser);

TEST(FolderWalk, UnreadableFolderUnderAnotherUser) {
    // Without root the later setgid and setuid calls would be refused, so the test fails here with
    // a reason instead of in the child.
    ASSERT_EQ(::geteuid(), 0u) << "dropping to another user needs root: run the tests as root";
    const fs::path root = makeScratchFolder("paxellon-walk-");
    writeFile(root / "open/a.jpg");
    writeFile(root / "private/b.jpg");
    // Others may list and enter the root, so the walk can start and reach "open".
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    // Only the owner, root, gets in. The other user sees the folder's name in the listing of its
    // parent but can't list the folder itself.
    fs::permissions(root / "private", fs::perms::owner_all);
    // The other user passes through this process's private temporary folder.
    fs::permissions(root.parent_path(), fs::perms::others_exec, fs::perm_options::add);

    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    // The path and the variables are built before the fork, because making strings may allocate
    // memory, which isn't allowed in the child before exec.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string rootVariable = "PAXELLON_WALK_AS_USER_ROOT=" + root.string();
    const std::string entryVariable =
        std::string(pax::testing::subprocessVariable) + "=FolderWalkAsAnotherUser";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::dup2(channel[1], 1);
        ::close(channel[0]);
        // The group has to change first: once setuid has given up root, the process may no longer
        // set its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        char* arguments[] = {const_cast<char*>(self.c_str()), nullptr};
        // The new process gets these three variables and nothing else. In particular it doesn't
        // inherit this process's TMPDIR, which may point to a folder the other user can't write
        // to.
        char* environment[] = {const_cast<char*>(rootVariable.c_str()), const_cast<char*>("TMPDIR=/tmp"),
                               const_cast<char*>(entryVariable.c_str()), nullptr};
        ::execve(self.c_str(), arguments, environment);
        ::_exit(3);
    }
    ::close(channel[1]);
    // The output is read to its end before waiting for the child. If the parent waited first, a
    // child with more output than the pipe holds would block, and neither would go on. The
    // parent's copy of the write end is closed above because read would otherwise never see the
    // end.
    std::string output;
    char buffer[512];
    for (ssize_t length; (length = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, std::size_t(length));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The exit code has a meaning only after a normal exit, so a child ended by a signal is caught
    // here first.
    ASSERT_TRUE(WIFEXITED(status)) << output;
    ASSERT_EQ(WEXITSTATUS(status), 0) << output;
    // One folder skipped, "private"; one file found, "open/a.jpg"; and none missing, although
    // "private/b.jpg" was known and not seen.
    EXPECT_NE(output.find("REPORT[1:private|1|0]"), std::string::npos) << output;
}

TEST(FolderWalk, FileVanishingMidWalkIsNoFailure) {
    const fs::path root = makeScratchFolder("paxellon-walk-");
    writeFile(root / "b/1.jpg");
    writeFile(root / "b/2.jpg", 5);
    writeFile(root / "c/3.jpg");
    auto injecting = std::make_shared<InjectingFileSystem>();
    // The file is deleted after folder b has been listed but before the walk gets the entries. The
    // walk thus holds a name whose file is gone by the time it asks for more.
    injecting->afterListing = [&](const std::string& folder) {
        if (folder == "b") fs::remove(root / "b/2.jpg");
    };

    const auto outcome = walk(scannerWith(injecting), ScanRequest{.root = root});

    EXPECT_FALSE(outcome.error);
    EXPECT_TRUE(outcome.find("b/1.jpg"));
    EXPECT_TRUE(outcome.find("c/3.jpg"));
    // Listed before it went: it keeps the size seen then and has no date.
    if (const ScannedFile* gone = outcome.find("b/2.jpg")) {
        // The walk may also leave the vanished file out altogether, so these checks apply only if
        // it was yielded.
        EXPECT_EQ(gone->fileSize, 5);
        EXPECT_FALSE(gone->modifiedAt);
    }
}

TEST(FolderWalk, WithoutWorkspaceKnownFilesAreMarkedAndProvablyGoneOnesMissing) {
    const fs::path root = makeScratchFolder("paxellon-walk-");
    writeFile(root / "keep.jpg");
    writeFile(root / "notes/readme.txt");  // catalogued once as media, extension no longer allowed
    writeFile(root / "Old/kept.jpg");
    ArchiveScanner scanner = scannerWith();
    scanner.configuration.excludedRelativePaths = {"Old"};
    // Two of the five known paths count as gone: "gone.jpg", because the root was listed without
    // it, and "dir/x.jpg", because its whole folder is absent. "notes/readme.txt" is still on disk
    // though no longer accepted, and "Old/vanished.jpg" lies in an excluded folder that the walk
    // doesn't look into, so neither is claimed.
    const auto outcome = walk(scanner, ScanRequest{.known = {"keep.jpg", "gone.jpg", "notes/readme.txt",
                                                             "Old/vanished.jpg", "dir/x.jpg"},
                                                   .root = root});
    ASSERT_FALSE(outcome.error);
    ASSERT_TRUE(outcome.find("keep.jpg"));
    EXPECT_TRUE(outcome.find("keep.jpg")->alreadyIndexed);
    // A file that is already known is yielded with size 0 and not with its size on disk, so
    // consumers must not take this value as a change.
    EXPECT_EQ(outcome.find("keep.jpg")->fileSize, 0);
    std::lock_guard lock(outcome.observations->lock);
    auto missing = outcome.observations->missing;
    std::sort(missing.begin(), missing.end());
    EXPECT_EQ(missing, (std::vector<std::string>{"dir/x.jpg", "gone.jpg"}));
}

TEST(FolderWalk, RootReplacedByAnotherFolderDeclaresNothingMissing) {
    // After a drive goes away its mount point often stays behind, empty.
    const fs::path parent = makeScratchFolder("paxellon-walk-");
    const fs::path root = parent / "Drive";
    writeFile(root / "a.jpg");
    // The identity is taken while the original folder is in place. It is what later tells that
    // folder from another one at the same path.
    const auto saved = ArchiveScanner::fileIdentity(root.string());
    ASSERT_TRUE(saved);
    // Renaming instead of deleting keeps both folders on disk, so the new one can't be given the
    // identity of the old.
    fs::rename(root, parent / "Unplugged");
    fs::create_directory(root);

    const auto outcome =
        walk(scannerWith(), ScanRequest{.known = {"a.jpg"}, .root = root, .expectedRootIdentity = *saved});
    // A different root is no error: the walk ends normally and finds nothing. Only the claim is
    // held back, as "a.jpg" would otherwise be declared missing because of an empty mount point.
    EXPECT_FALSE(outcome.error);
    EXPECT_TRUE(outcome.files.empty());
    std::lock_guard lock(outcome.observations->lock);
    EXPECT_TRUE(outcome.observations->missing.empty());
}

TEST(FolderWalk, SubpathLimitsTheWalkAndKeepsPathsFromTheRoot) {
    const fs::path root = makeScratchFolder("paxellon-walk-");
    writeFile(root / "Trips/2019/a.jpg");
    writeFile(root / "Trips/2020/b.jpg");
    writeFile(root / "c.jpg");
    // Slashes at both ends are accepted and dropped. The paths found still start at the root, so
    // the result is "Trips/2019/a.jpg" and not "a.jpg".
    const auto outcome = walk(scannerWith(), ScanRequest{.subpath = "/Trips/2019/", .root = root});
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.paths(), std::set<std::string>{"Trips/2019/a.jpg"});

    // A "." or ".." component gets the whole request refused, even in "./Trips", which would stay
    // inside the root.
    for (const char* bad : {"../", "Trips/../../etc", "./Trips"}) {
        const auto refused = walk(scannerWith(), ScanRequest{.subpath = bad, .root = root});
        ASSERT_TRUE(refused.error) << bad;
        EXPECT_TRUE(refused.files.empty());
        // The refusal must not look like a partial walk, because ScanIncomplete tells the consumer
        // that the files it received are usable.
        EXPECT_FALSE(refused.errorAs<ScanIncomplete>());
    }
}

TEST(FolderWalk, CancellingWhilePausedEndsTheWait) {
    const fs::path root = makeScratchFolder("paxellon-walk-");
    for (int i = 0; i < 50; ++i) writeFile(root / ("f" + std::to_string(i) + ".jpg"));
    auto pause = std::make_shared<PauseGate>();
    // Paused before the scan starts, so the walk can't get past the gate first.
    pause->pause();
    CancellationSource source;
    // There is room for far more than the 50 files, so the walk can't be waiting on a full stream.
    // If it stands still, it is at the gate.
    ScanStream stream(4096);
    // The scan call returns while the walk goes on. The scanner is a temporary that is gone after
    // this statement, so the walk can't rely on it being alive.
    scannerWith().scan(stream, ScanRequest{.root = root, .pause = pause, .cancellation = source.token()});
    // The walk sleeps at the gate with nothing finished; the cancel wakes it,
    // and it ends cancelled.
    ASSERT_TRUE(PauseGateProbe::waitForHeld(*pause, 1, eventuallyLimit));
    EXPECT_FALSE(stream.isFinished());
    source.cancel();
    // The gate is still paused, so a count of 0 means that the cancel alone let the walk out.
    ASSERT_TRUE(PauseGateProbe::waitForHeld(*pause, 0, eventuallyLimit));
    // Elements already in the stream are handed out before the error, so the loop reads until
    // next() throws.
    EXPECT_THROW(
        {
            while (stream.next()) {
            }
        },
        ScanCancelled);
}

// The walk awaited from a main-thread coroutine gives what the stream gives,
// an unreadable folder reported beside what was found; held at a paused gate
// it leaves the caller free, and a cancel ends it with ScanCancelled.
TEST(FolderWalk, AWalkAwaitedFromTheMainThreadGivesWhatTheStreamGives) {
    const fs::path root = makeScratchFolder("paxellon-walk-");
    writeFile(root / "ok/a.jpg");
    writeFile(root / "b.jpg", 10);
    writeFile(root / "notes.txt");
    writeFile(root / "locked/x.jpg");
    auto injecting = std::make_shared<InjectingFileSystem>();
    injecting->listErrors["locked"] = EACCES;
    const auto scanner = scannerWith(injecting);

    const auto streamed = walk(scanner, ScanRequest{.root = root});
    const auto awaited = pax::testing::runToEnd(scanner.scanAsync(ScanRequest{.root = root}));
    ASSERT_EQ(streamed.files.size(), 2u);
    EXPECT_EQ(awaited.files, streamed.files);
    // The awaited form returns the skipped folders as part of its result, where the stream throws
    // ScanIncomplete at its end.
    EXPECT_EQ(awaited.skippedFolders, 1);
    EXPECT_EQ(awaited.skippedSample, std::vector<std::string>{"locked"});
    // The counters of the last element read: at least the two media files.
    EXPECT_GE(awaited.filesTraversed, 2);
    // The 13 bytes are the 10 of "b.jpg" and the 3 that writeFile puts into "ok/a.jpg" by default.
    // The text file may add to this, so the check is a lower bound.
    EXPECT_GE(awaited.bytesTraversed, 13);

    auto pause = std::make_shared<PauseGate>();
    pause->pause();
    CancellationSource source;
    auto held = scanner.scanAsync(ScanRequest{.root = root, .pause = pause, .cancellation = source.token()});
    // The hop to the pool leaves on this thread's next turn; then the walk
    // goes to sleep at the gate without this thread.
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(PauseGateProbe::waitForHeld(*pause, 1, eventuallyLimit));
    // The gate is never resumed, so the coroutine can end only through this cancel. The exception
    // comes out when the held task is run to its end below.
    source.cancel();
    EXPECT_THROW(pax::testing::runToEnd(std::move(held)), ScanCancelled);
}

TEST(FolderWalk, AFullStreamHoldsTheWalkUntilTheConsumerReads) {
    const fs::path root = makeScratchFolder("paxellon-walk-");
    for (int i = 0; i < 40; ++i) writeFile(root / ("f" + std::to_string(i) + ".jpg"));
    // With room for 2 elements and 40 files, the walk has to wait for the reader many times. All
    // 40 must still arrive, so a full stream may delay elements but not drop them.
    ScanStream stream(2);
    scannerWith().scan(stream, ScanRequest{.root = root});
    std::size_t files = 0;
    // Progress elements travel in the same stream and are not files, so only the indexable ones
    // are counted.
    while (auto element = stream.next())
        if (element->isIndexable) ++files;
    EXPECT_EQ(files, 40u);
}

TEST(FolderWalk, ConsumerThatStopsReadingStopsTheWalk) {
    const fs::path root = makeScratchFolder("paxellon-walk-");
    for (int i = 0; i < 300; ++i)
        writeFile(root / ("d" + std::to_string(i % 10)) / ("f" + std::to_string(i) + ".jpg"));
    // Four places for 300 files: the walk can't have finished when the consumer stops, and is
    // likely to be waiting for space.
    auto stream = std::make_unique<ScanStream>(4);
    scannerWith().scan(*stream, ScanRequest{.root = root});
    // One element is read first, which proves that the walk is under way before it is stopped.
    ASSERT_TRUE(stream->next());
    stream->terminate();
    // After terminate the stream gives no more elements and throws no error, even if some were
    // still waiting in it.
    EXPECT_FALSE(stream->next());
    stream.reset();  // joins the walk thread: it must notice and end
    // Getting here is the actual check. A walk that didn't notice the end would keep the reset
    // above waiting for its thread.
    SUCCEED();
}

TEST(FolderWalk, ProgressElementsPaceLongRunsOfOtherFiles) {
    const fs::path root = makeScratchFolder("paxellon-walk-");
    for (int i = 0; i < 200; ++i) writeFile(root / ("note" + std::to_string(i) + ".txt"));
    const auto outcome = walk(scannerWith(), ScanRequest{.root = root});
    ASSERT_FALSE(outcome.error);
    EXPECT_TRUE(outcome.files.empty());
    // 200 files hold three full runs of 64, that is 192, with 8 left over. Hence the lower bound
    // of 3.
    EXPECT_GE(outcome.progressElements, 3);  // at least one per 64 passed-over files
}

// ---- with a scan workspace -----------------------------------------------------

TEST(FolderWalk, WorkspaceMarksCatalogueAndRecordsOnlyProvablyGoneFiles) {
    const fs::path root = makeScratchFolder("paxellon-walk-");
    auto catalogue = Catalogue::make();
    writeFile(root / "a/keep.jpg");
    writeFile(root / "a/new.jpg");
    writeFile(root / "a/readme.txt");
    writeFile(root / "Excluded/in.jpg");
    catalogue.add("a/keep.jpg");
    catalogue.add("a/gone.jpg");
    catalogue.add("a/readme.txt");           // no longer allowed but still there: not missing
    catalogue.add("Excluded/vanished.jpg");  // in an excluded folder: never missing
    catalogue.add("b/skipped.jpg", 7);       // already skipped: not catalogued
    // There is no "a/frame.jpg" on disk, and folder a is listed. The row names "a/clip.mov" as
    // well, and such a row must not be reported as missing.
    catalogue.add("a/frame.jpg", 4, "a/clip.mov");
    const auto other = catalogue.addArchive("Other");
    // The same folder in another archive. The workspace is made for one archive, so this row must
    // not appear in its result either.
    catalogue.add("a/elsewhere.jpg", 4, std::nullopt, other);

    ArchiveScanner scanner = scannerWith();
    scanner.configuration.excludedRelativePaths = {"Excluded"};
    auto workspace = std::make_shared<ScanWorkspace>(catalogue.database, catalogue.archiveId);
    const auto outcome = walk(scanner, ScanRequest{.root = root, .workspace = workspace});

    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.paths(), (std::set<std::string>{"a/keep.jpg", "a/new.jpg"}));
    EXPECT_TRUE(outcome.find("a/keep.jpg")->alreadyIndexed);
    EXPECT_FALSE(outcome.find("a/new.jpg")->alreadyIndexed);
    // Of all the rows without a file on disk, this is the one that belongs to the archive, is
    // still catalogued, stands for a file of its own and lies in a folder that was listed.
    EXPECT_EQ(workspace->missingPaths("", 1024), std::vector<std::string>{"a/gone.jpg"});
}

// The catalogue lookups run beside the listing; the stream must still read as
// one walk: every media file once, catalogued ones marked, counters never
// running backwards across files and progress marks.
TEST(FolderWalk, WithAWorkspaceTheStreamReadsAsOneWalk) {
    const fs::path root = makeScratchFolder("paxellon-walk-");
    auto catalogue = Catalogue::make();
    std::set<std::string> media;
    std::set<std::string> catalogued;
    catalogue.database->dbWriter().write([&](Connection& connection) {
        // Each round writes one photo and one text file, 5200 files in all. The number in the name
        // keeps the paths unique across the 7 folders.
        for (int i = 0; i < 2600; ++i) {
            const std::string folder = "f" + std::to_string(i % 7);
            const std::string name = "p" + std::to_string(i) + ".jpg";
            writeFile(root / folder / name);
            // Runs of other files between the media make progress marks.
            writeFile(root / ("notes" + std::to_string(i % 3)) / ("n" + std::to_string(i) + ".txt"));
            media.insert(folder + "/" + name);
            // Every third photo is catalogued. As 3 and 7 share no factor, each of the folders
            // gets both known and new files.
            if (i % 3 == 0) {
                catalogued.insert(folder + "/" + name);
                connection.execute(
                    "INSERT INTO photo (archiveId, relativePath, fileName, fileExtension, fileSize, "
                    "folderPath, "
                    "processingState, createdAt, updatedAt) VALUES (?, ?, ?, 'jpg', 3, ?, 4, ?, ?)",
                    catalogue.archiveId, folder + "/" + name, name, folder, now(), now());
            }
        }
    });
    auto workspace = std::make_shared<ScanWorkspace>(catalogue.database, catalogue.archiveId);
    ScanStream stream(64);  // small: the lookups wait for the reader now and then
    scannerWith().scan(stream, ScanRequest{.root = root,
                                           .workspace = workspace,
                                           .observations = std::make_shared<FolderObservations>()});
    // A multiset keeps duplicates. The comparison of the sets below finds files that are lacking
    // or unexpected, and the comparison of the sizes finds any that came twice.
    std::multiset<std::string> yielded;
    std::int64_t lastFiles = 0;
    std::int64_t progressMarks = 0;
    bool ordered = true;
    while (auto element = stream.next()) {
        // Equal counts are allowed, a lower one is not. The last count is carried over from
        // progress marks to files and back, so the two kinds are checked as one sequence.
        ordered = ordered && element->filesTraversed >= lastFiles;
        lastFiles = element->filesTraversed;
        if (!element->isIndexable) {
            ++progressMarks;
            continue;
        }
        yielded.insert(element->relativePath);
        EXPECT_EQ(element->alreadyIndexed, catalogued.count(element->relativePath) > 0)
            << element->relativePath;
    }
    EXPECT_TRUE(ordered);
    EXPECT_GT(progressMarks, 0);
    EXPECT_EQ(std::set<std::string>(yielded.begin(), yielded.end()), media);
    EXPECT_EQ(yielded.size(), media.size());
    // The final element has to carry the full total, 2600 photos and 2600 text files, so the
    // counter includes files that are passed over.
    EXPECT_EQ(lastFiles, 5200);
    EXPECT_TRUE(workspace->missingPaths("", 1024).empty());
}

TEST(FolderWalk, MissingFilesAreMarkedAndRevivedWhenTheyReturn) {
    const fs::path root = makeScratchFolder("paxellon-walk-");
    auto catalogue = Catalogue::make();
    writeFile(root / "trip/a.jpg");
    writeFile(root / "trip/b.jpg");
    catalogue.add("trip/a.jpg");
    catalogue.add("trip/b.jpg");
    // The new name no longer ends in an accepted extension, so the walk passes over the file
    // although it is still under the root.
    fs::rename(root / "trip/b.jpg", root / "b.jpg.away");

    auto workspace = std::make_shared<ScanWorkspace>(catalogue.database, catalogue.archiveId);
    auto first = walk(scannerWith(), ScanRequest{.root = root, .workspace = workspace});
    ASSERT_FALSE(first.error);
    const auto missing = workspace->missingPaths("", 1024);
    ASSERT_EQ(missing, std::vector<std::string>{"trip/b.jpg"});
    // The walk only gathers the missing paths in the workspace. The catalogue's rows change when
    // this call is made.
    catalogue.database->markPathsMissing(catalogue.archiveId, missing);
    workspace->close();

    // It comes back: the walk offers it as new and the catalogue brings the row back.
    fs::rename(root / "b.jpg.away", root / "trip/b.jpg");
    auto again = std::make_shared<ScanWorkspace>(catalogue.database, catalogue.archiveId);
    auto second = walk(scannerWith(), ScanRequest{.root = root, .workspace = again});
    ASSERT_FALSE(second.error);
    const ScannedFile* back = second.find("trip/b.jpg");
    ASSERT_TRUE(back);
    // The row still exists but is marked missing, and such a row doesn't count as indexed. The
    // file has to be offered as new, or nothing would bring the row back.
    EXPECT_FALSE(back->alreadyIndexed);
    EXPECT_TRUE(again->missingPaths("", 1024).empty());
    const auto revived = catalogue.database->dbWriter().write([&](Connection& connection) {
        // The walked file is matched to the existing row, and the result is the number of rows
        // brought back.
        return AppDatabase::resetForRescan(connection, {*back}, catalogue.archiveId, now());
    });
    EXPECT_EQ(revived, 1);
    const auto state = catalogue.database->dbWriter().read([&](Connection& connection) {
        return connection.fetchOne<std::int64_t>("SELECT processingState FROM photo WHERE relativePath=?",
                                                 "trip/b.jpg");
    });
    EXPECT_EQ(state, 0);
}

// ---- incremental walk ---------------------------------------------------------------

TEST(FolderWalk, IncrementalWalkReReadsOnlyChangedFolders) {
    const fs::path root = makeScratchFolder("paxellon-walk-");
    auto catalogue = Catalogue::make();
    for (const char* path : {"A/1.jpg", "A/2.jpg", "B/3.jpg", "C/sub/4.jpg", "E/5.jpg", "F/6.jpg"}) {
        writeFile(root / path);
        catalogue.add(path);
    }
    // Stored states come from a first, full walk.
    auto first = walk(scannerWith(), ScanRequest{.root = root,
                                                 .workspace = std::make_shared<ScanWorkspace>(
                                                     catalogue.database, catalogue.archiveId)});
    ASSERT_FALSE(first.error);
    auto states = statesOf(first);
    // C has no files directly in it but still gets a state, because states belong to folders and
    // not to files.
    ASSERT_EQ(states.size(), 7u);  // "", A, B, C, C/sub, E, F

    writeFile(root / "A/new.jpg");                                 // A changes
    fs::remove_all(root / "B");                                    // B vanishes (root changes)
    fs::rename(root / "C", root / "D");                            // C renamed to D (root changes)
    { std::ofstream(root / "E/5.jpg", std::ios::app) << "more"; }  // edited in place: E unchanged
    // Make sure a change within the same clock tick still differs.
    for (const char* folder : {"", "A"}) {
        // The folder's time becomes the current one cut to whole seconds, while its stored state
        // goes back by one second. If the stored time was 100.7, the folder now has at least 100.0
        // against a stored 99.7, so the two differ however fast the test runs.
        bumpTime(root / folder, 0);
        states[folder] -= 1.0;
    }

    auto injecting = std::make_shared<InjectingFileSystem>();
    auto workspace = std::make_shared<ScanWorkspace>(catalogue.database, catalogue.archiveId);
    const auto second = walk(scannerWith(injecting),
                             ScanRequest{.root = root, .workspace = workspace, .knownFolders = states});

    ASSERT_FALSE(second.error);
    // The root and A are listed because their times differ, D and D/sub because they have no
    // stored state. E and F match their states and are not listed, and B and C are no longer there
    // to list.
    EXPECT_EQ(injecting->listedFolders(), (std::vector<std::string>{"", "A", "D", "D/sub"}));
    // Only files of listed folders are yielded. E/5.jpg was edited in place, which doesn't touch
    // its folder's time, so it doesn't appear here, and leaving it out doesn't make it missing
    // either.
    EXPECT_EQ(second.paths(), (std::set<std::string>{"A/1.jpg", "A/2.jpg", "A/new.jpg", "D/sub/4.jpg"}));
    EXPECT_TRUE(second.find("A/1.jpg")->alreadyIndexed);
    EXPECT_FALSE(second.find("A/new.jpg")->alreadyIndexed);
    EXPECT_FALSE(second.find("D/sub/4.jpg")->alreadyIndexed);
    // A renamed folder is not recognised as such: its file is missing under the old path and new
    // under D/sub.
    EXPECT_EQ(workspace->missingPaths("", 1024), (std::vector<std::string>{"B/3.jpg", "C/sub/4.jpg"}));
    const auto observed = statesOf(second);
    EXPECT_TRUE(observed.count("D") && observed.count("D/sub"));
    std::lock_guard lock(second.observations->lock);
    const auto& removed = second.observations->removed;
    // C/sub is reported along with C, so the stored state of a subfolder doesn't outlive the
    // folder above it.
    for (const char* gone : {"B", "C", "C/sub"})
        EXPECT_NE(std::find(removed.begin(), removed.end(), gone), removed.end()) << gone;
}

TEST(FolderWalk, IncrementalWalkWithNothingChangedListsNothing) {
    const fs::path root = makeScratchFolder("paxellon-walk-");
    for (const char* path : {"A/1.jpg", "B/2.jpg"}) writeFile(root / path);
    auto first = walk(scannerWith(), ScanRequest{.root = root});
    auto injecting = std::make_shared<InjectingFileSystem>();
    const auto second =
        walk(scannerWith(injecting),
             ScanRequest{.known = {"A/1.jpg", "B/2.jpg"}, .root = root, .knownFolders = statesOf(first)});
    ASSERT_FALSE(second.error);
    // Comparing the folders' times with the stored ones is enough here, so not even the root is
    // listed.
    EXPECT_TRUE(injecting->listedFolders().empty());
    EXPECT_TRUE(second.files.empty());
    // A walk without files still sends at least one element, so the consumer receives its
    // counters.
    EXPECT_GE(second.progressElements, 1);
    std::lock_guard lock(second.observations->lock);
    // The known files were neither yielded nor looked for in a listing. In an unchanged folder
    // they count as present.
    EXPECT_TRUE(second.observations->missing.empty());
}

TEST(FolderWalk, IncrementalWalkUnreadableFolderStatIsSkippedNotMissing) {
    const fs::path root = makeScratchFolder("paxellon-walk-");
    writeFile(root / "A/1.jpg");
    auto first = walk(scannerWith(), ScanRequest{.root = root});
    auto injecting = std::make_shared<InjectingFileSystem>();
    // The stat fails with an I/O error, which doesn't mean that the folder is gone. It has to be
    // treated as skipped, or A/1.jpg would be declared missing.
    injecting->statErrors["A"] = EIO;
    auto states = statesOf(first);
    const auto second =
        walk(scannerWith(injecting), ScanRequest{.known = {"A/1.jpg"}, .root = root, .knownFolders = states});
    const auto* incomplete = second.errorAs<ScanIncomplete>();
    ASSERT_TRUE(incomplete);
    EXPECT_EQ(incomplete->sample, std::vector<std::string>{"A"});
    std::lock_guard lock(second.observations->lock);
    EXPECT_TRUE(second.observations->missing.empty());
    // As with a failed listing, the folder is put among the removed ones although it still exists.
    EXPECT_NE(std::find(second.observations->removed.begin(), second.observations->removed.end(), "A"),
              second.observations->removed.end());
}

TEST(FolderWalk, IncrementalWalkNeverListsThroughALinkOutOfTheRoot) {
    const fs::path root = makeScratchFolder("paxellon-walk-");
    const fs::path outside = makeScratchFolder("paxellon-outside-");
    writeFile(outside / "secret/passwords.jpg");
    writeFile(root / "Photos/a.jpg");
    auto first = walk(scannerWith(), ScanRequest{.root = root});
    auto states = statesOf(first);
    // The stored folder is replaced by a link to somewhere else; a stored path
    // that climbs out is never visited.
    fs::rename(root / "Photos", root / "Moved");
    // The path "Photos" still has a stored state and now leads out of the root, so the walk must
    // notice the link before listing that path.
    fs::create_directory_symlink(outside / "secret", root / "Photos");
    // This path climbs from the root to its neighbour and names a folder that really exists. The
    // stored time of -1 can't match it, so the folder would look changed and be listed if the path
    // were accepted.
    states["../" + outside.filename().string() + "/secret"] = -1;

    const auto second =
        walk(scannerWith(), ScanRequest{.known = {"Photos/a.jpg"}, .root = root, .knownFolders = states});
    // The search is for the file's name and not a full path, so the file is caught under whichever
    // path it might come out. How the walk ends is left open.
    for (const auto& file : second.files) EXPECT_EQ(file.relativePath.find("passwords"), std::string::npos);
    fs::remove_all(outside);
}
