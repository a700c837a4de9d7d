// Saved access: bookmark data that finds its folder again, staleness, the
// fallback for data saved without a scope, and access stopped exactly once.

#include "SourcesTestSupport.h"
#include "support/TestSupport.h"

#include "Sources/ArchiveAccessProbe.h"
#include "Sources/ArchiveScanner.h"
#include "Sources/Bookmark.h"
#include "Sources/ScopedAccess.h"
#include "Sources/SecurityScopedBookmarkStore.h"

#include <QLoggingCategory>
#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using namespace pax;
using namespace std::chrono_literals;
using Store = SecurityScopedBookmarkStore;

namespace {

// Runs a program with its arguments, no shell; true when it exits with 0.
bool runProgram(std::vector<std::string> arguments) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        // The pointers lead into the child's own copy of the arguments, and execvp needs the null
        // entry to find the end of the list.
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // Silences the program. If /dev/null can't be opened, it still runs and writes to the
        // test's own output.
        const int devNull = ::open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            ::dup2(devNull, 1);
            ::dup2(devNull, 2);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return false;
    // The exit code only has meaning after a normal exit, so a program killed by a signal gives
    // false. One that could not be started exits with 127 and gives false too.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Replaces the access handlers of ScopedAccess for the whole process and counts their calls. The
// handlers hold this, so the counter has to outlive the accesses it counts, which is why tests
// declare it first. The counts are atomic because stop() is called from several threads. grant is
// read at each start, so a test can begin refusing halfway through.
struct AccessCounter {
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};
    bool grant = true;
    AccessCounter() {
        ScopedAccess::setHandlersForTesting({[this](const std::string&) {
                                                 ++started;
                                                 return grant;
                                             },
                                             [this](const std::string&) { ++stopped; }});
    }
    // Clears the handlers, which would otherwise point to a destroyed counter.
    ~AccessCounter() { ScopedAccess::setHandlersForTesting({}); }
};

// Qt takes a plain function pointer as message handler, which can't carry an object, so the log
// and its lock live at namespace scope.
std::mutex logLock;
std::vector<std::string> bookmarkLog;
QtMessageHandler previousHandler = nullptr;
void captureBookmarkLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Only the bookmark category is recorded, but each message is still passed on to the previous
    // handler, so the test output stays complete.
    if (context.category && std::string(context.category) == "paxellon.bookmark") {
        std::lock_guard lock(logLock);
        bookmarkLog.push_back(message.toStdString());
    }
    if (previousHandler) previousHandler(type, context, message);
}

// Records bookmark messages from its construction to its destruction. Only one may exist at a
// time: a second would store captureBookmarkLog as the previous handler, and that function would
// then call itself without end.
struct LogCapture {
    LogCapture() {
        std::lock_guard lock(logLock);
        bookmarkLog.clear();
        previousHandler = qInstallMessageHandler(captureBookmarkLog);
    }
    ~LogCapture() { qInstallMessageHandler(previousHandler); }
    std::vector<std::string> entries() {
        std::lock_guard lock(logLock);
        // Returns a copy made under the lock, so later messages don't change what the caller is
        // looking at.
        return bookmarkLog;
    }
};

}  // namespace

TEST(SavedAccess, CurrentBookmarkResolvesWithoutRefreshOrRunningAccess) {
    AccessCounter access;
    const fs::path folder = pax::testing::makeScratchFolder("paxellon-bookmark-") / "Archive";
    fs::create_directory(folder);
    // The path is saved with a trailing slash, and the resolved one must come back without it.
    const Blob data = Store::makeBookmark(folder.string() + "/");
    const auto resolution = Store::resolve(data, false);
    EXPECT_EQ(resolution.url, folder.string());
    EXPECT_FALSE(resolution.refreshedBookmark);
    // Whatever access the resolving started must have ended by the time it returns.
    EXPECT_EQ(access.started, access.stopped);
}

TEST(SavedAccess, RenamedRootStillResolvesAndReportsStaleness) {
    AccessCounter access;
    const fs::path parent = pax::testing::makeScratchFolder("paxellon-bookmark-");
    fs::create_directories(parent / "Photos/Archive");
    const Blob data = Store::makeBookmark((parent / "Photos/Archive").string());
    // A rename keeps the inode number and changes only the path, so the folder can still be
    // recognised by its identity.
    fs::rename(parent / "Photos/Archive", parent / "Photos/Archive 2019");

    const auto moved = Store::resolve(data, false);
    EXPECT_EQ(moved.url, (parent / "Photos/Archive 2019").string());
    ASSERT_TRUE(moved.refreshedBookmark);
    EXPECT_EQ(access.started, 1);  // around the renewal
    EXPECT_EQ(access.stopped, 1);

    // Moved into a sibling folder, further away.
    fs::create_directories(parent / "Other/Deeper");
    fs::rename(parent / "Photos/Archive 2019", parent / "Other/Deeper/Here");
    // Starts from the renewed data, which knows the folder as "Archive 2019", and has to find it
    // two levels down in a sibling folder.
    EXPECT_EQ(Store::resolve(*moved.refreshedBookmark, false).url, (parent / "Other/Deeper/Here").string());

    // The oldest data still finds the folder and yields renewed data. Resolving that result must
    // not ask for another renewal, or callers would store new data each time.
    const auto fresh = Store::resolve(Store::resolve(data, false).refreshedBookmark.value(), false);
    EXPECT_FALSE(fresh.refreshedBookmark);
}

TEST(SavedAccess, SameNameButAnotherFolderIsNotTheSavedOne) {
    const fs::path parent = pax::testing::makeScratchFolder("paxellon-bookmark-");
    fs::create_directory(parent / "Archive");
    const Blob data = Store::makeBookmark((parent / "Archive").string());
    fs::remove(parent / "Archive");
    // The file system may reuse the freed inode number, so path and number alone might not tell
    // the two folders apart.
    fs::create_directory(parent / "Archive");  // a new, empty folder in its place
    EXPECT_THROW(Store::resolve(data, false), Store::BookmarkError);
}

TEST(SavedAccess, FailureCarriesTheFirstErrorAndLogsOnce) {
    const fs::path parent = pax::testing::makeScratchFolder("paxellon-bookmark-");
    fs::create_directory(parent / "Gone");
    const Blob data = Store::makeBookmark((parent / "Gone").string());
    fs::remove(parent / "Gone");
    // Installed only after the bookmark was made, so the one expected entry comes from resolving.
    LogCapture log;
    try {
        Store::resolve(data, false);
        FAIL() << "resolved a deleted folder";
    } catch (const Store::BookmarkError& error) {
        EXPECT_EQ(error.which(), Store::BookmarkError::Case::resolveFailed);
        EXPECT_EQ(error.userMessage(),
                  "Couldn't restore access to a saved location: The folder or file was moved or deleted.");
    }
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    // rfind with position 0 tries only the start of the string, so a result of 0 means it begins
    // with this text.
    EXPECT_EQ(entries[0].rfind("Saved archive access failed: ", 0), 0u);

    // Empty data, a JSON object without fields and text that is not JSON must end in the same
    // error type, even with the fallback allowed.
    for (const Blob& damaged : {Blob{}, Blob{'{', '}'}, Blob{'x', 'y'}})
        EXPECT_THROW(Store::resolve(damaged, true), Store::BookmarkError);
}

TEST(SavedAccess, DataSavedWithoutScopeResolvesOnlyThroughTheFallback) {
    AccessCounter access;
    const fs::path parent = pax::testing::makeScratchFolder("paxellon-bookmark-");
    fs::create_directory(parent / "Old");
    const Blob unscoped = Store::makeUnscopedBookmarkForTesting((parent / "Old").string());

    // With false the fallback is not tried. With true it finds the folder and also returns scoped
    // data, so the next resolving can do without the fallback.
    EXPECT_THROW(Store::resolve(unscoped, false), Store::BookmarkError);
    const auto resolution = Store::resolve(unscoped, true);
    EXPECT_EQ(resolution.url, (parent / "Old").string());
    ASSERT_TRUE(resolution.refreshedBookmark);
    EXPECT_TRUE(Bookmark::decode(*resolution.refreshedBookmark)->scoped);
    EXPECT_EQ(access.started, access.stopped);

    // Vanished: the first (scoped) resolution's error stands.
    fs::remove(parent / "Old");
    try {
        // Both attempts fail here. The message must be the one about the missing scope, not the
        // one about a moved or deleted folder that the fallback would give.
        Store::resolve(unscoped, true);
        FAIL();
    } catch (const Store::BookmarkError& error) {
        EXPECT_EQ(
            error.userMessage(),
            "Couldn't restore access to a saved location: The location was not saved for later access.");
    }
}

TEST(SavedAccess, CreationFailureSentence) {
    // The sentence is a fixed beginning followed by the text of the underlying error, here
    // "Denied".
    EXPECT_EQ(Store::BookmarkError(Store::BookmarkError::Case::createFailed, Error("Denied")).userMessage(),
              "Couldn't save access to that location: Denied");
    try {
        Store::makeBookmark("/nonexistent/paxellon/folder");
        FAIL();
    } catch (const Store::BookmarkError& error) {
        EXPECT_EQ(error.which(), Store::BookmarkError::Case::createFailed);
        EXPECT_EQ(error.userMessage().rfind("Couldn't save access to that location: ", 0), 0u);
    }
}

TEST(SavedAccess, ScopedAccessStopsExactlyOnce) {
    AccessCounter access;
    {
        ScopedAccess scoped("/tmp");
        EXPECT_TRUE(scoped.didStartAccess());
        std::vector<std::thread> threads;
        // Eight threads call stop() at once and the destructor follows at the end of the block,
        // yet the handler may run only once.
        for (int i = 0; i < 8; ++i) threads.emplace_back([&] { scoped.stop(); });
        for (auto& thread : threads) thread.join();
    }
    EXPECT_EQ(access.stopped, 1);
    { ScopedAccess released("/tmp"); }
    // One stop from the block above and one from this destructor, which ran without an explicit
    // stop().
    EXPECT_EQ(access.stopped, 2);
    access.grant = false;
    {
        ScopedAccess refused("/tmp");
        EXPECT_FALSE(refused.didStartAccess());
        // Access that was refused has nothing to end, so neither this call nor the destructor
        // raises the count from 2.
        refused.stop();
    }
    EXPECT_EQ(access.stopped, 2);
}

TEST(SavedAccess, ReleasingPlaybackGivesTheLeaseBackOnceAndStopsAccess) {
    AccessCounter access;
    std::atomic<int> givenBack{0};
    auto lease = std::make_shared<ProfessionalPlaybackProxyLease>([&] { ++givenBack; });
    {
        VideoPlayback playback("/tmp/copy.mov", std::make_shared<ScopedAccess>("/tmp"), lease);
        // The playback still holds the lease and releases it again when destroyed, so this early
        // release tests that the callback runs once for both.
        lease->release();  // someone else gave it back first
    }
    // The callback may run a little later, so up to 100 rounds of 10 ms are allowed for it. The
    // further 20 ms give a wrong second call time to show up.
    for (int i = 0; i < 100 && givenBack == 0; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(givenBack, 1);
    EXPECT_EQ(access.stopped, 1);
    { VideoPlayback withoutLease("/tmp/a.mov", std::make_shared<ScopedAccess>("/tmp")); }
    // Without a lease the playback still has to end its access, which brings the count to 2.
    EXPECT_EQ(access.stopped, 2);
}

TEST(SavedAccess, VolumeIdentity) {
    // The temporary folder's volume is seldom a labelled drive; an unlabelled
    // system volume has no name rather than "/".
    const auto identity =
        Store::volumeIdentity(pax::testing::makeScratchFolder("paxellon-bookmark-").string());
    EXPECT_NE(identity.name, std::optional<std::string>("/"));
    // A path that doesn't exist gives an identity with both fields empty and no exception.
    const auto none = Store::volumeIdentity("/nonexistent/paxellon");
    EXPECT_FALSE(none.uuid);
    EXPECT_FALSE(none.name);
}

TEST(SavedAccess, MountInfoParsing) {
    const fs::path folder = pax::testing::makeScratchFolder("paxellon-bookmark-");
    pax::testing::writeFile(folder / "mountinfo");
    {
        std::ofstream out(folder / "mountinfo");
        // The file holds \040, the octal escape for a space, so the mount point must be read as
        // "/mnt/with space". Both lines have an optional field before the lone dash, and the
        // device source is the second word after that dash.
        out << "36 35 98:0 /mnt1 /mnt/with\\040space rw,noatime master:1 - ext3 /dev/root "
               "rw,errors=continue\n"
               "37 35 7:3 / /media/usb rw shared:2 - ext4 /dev/loop3 rw\n";
    }
    const auto volumes = mountedVolumes((folder / "mountinfo").string());
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[0].mountPoint, "/mnt/with space");
    EXPECT_EQ(volumes[0].source, "/dev/root");
    // The pair 7:3 in the third column is the device's major and minor number.
    EXPECT_EQ(volumes[1].device, makedev(7, 3));
}

// An unmounted drive leaves its empty mount-point folder behind: the saved
// root is then gone, and a walk of that folder declares nothing missing.
TEST(SavedAccess, UnmountedDriveIsGoneAndLosesNothing) {
    ASSERT_EQ(::geteuid(), 0u) << "loop mounts need root: run the tests as root";
    const fs::path folder = pax::testing::makeScratchFolder("paxellon-loop-");
    const fs::path image = folder / "drive.img";
    const fs::path mountPoint = folder / "mnt";
    const fs::path elsewhere = folder / "elsewhere";
    fs::create_directories(mountPoint);
    fs::create_directories(elsewhere);
    // The drive is an ordinary file of 8 MB, and -F makes mkfs.ext4 accept it although it is not a
    // block device.
    if (!runProgram({"truncate", "-s", "8M", image.string()}) ||
        !runProgram({"mkfs.ext4", "-q", "-F", image.string()}))
        FAIL() << "mkfs.ext4 could not make the drive image";
    if (!runProgram({"mount", "-o", "loop", image.string(), mountPoint.string()}))
        FAIL() << "the drive image could not be loop-mounted";

    pax::testing::writeFile(mountPoint / "a.jpg");
    // Made while the drive is mounted, so it holds the device and inode of the drive's own root,
    // not of the folder underneath.
    const Blob data = Store::makeBookmark(mountPoint.string());
    const auto saved = Bookmark::decode(data).value();
    EXPECT_EQ(Store::resolve(data, false).url, mountPoint.string());
    ASSERT_EQ(::umount2(mountPoint.c_str(), 0), 0);

    // The path still exists after unmounting, so a check of the path alone would take the empty
    // folder for the archive.
    EXPECT_EQ(ArchiveAccessProbe::probe(data).kind, ArchiveAccessProbe::Outcome::Kind::gone);
    try {
        Store::resolve(data, false);
        FAIL() << "resolved to the empty mount point";
    } catch (const Store::BookmarkError& error) {
        // ENODEV says that the drive is absent, while a folder missing from a mounted drive gives
        // ENOENT, as the FAT test below expects.
        EXPECT_EQ(error.underlyingCode(), ENODEV);
    }
    ArchiveScanner scanner;
    scanner.configuration = pax::testing::mediaConfiguration();
    // The scanner knows a.jpg and is sent to the now empty folder along with the identity of the
    // drive's root. The two don't match, so a.jpg must not be declared missing; otherwise
    // unplugging a drive would look like deleting its files.
    const auto outcome = pax::testing::walk(
        scanner, ScanRequest{.known = {"a.jpg"},
                             .root = mountPoint,
                             .expectedRootIdentity = FileIdentity{std::int64_t(saved.device), saved.inode}});
    {
        std::lock_guard lock(outcome.observations->lock);
        EXPECT_TRUE(outcome.observations->missing.empty());
    }

    // The same drive mounted elsewhere: found there, with fresh data.
    ASSERT_TRUE(runProgram({"mount", "-o", "loop", image.string(), elsewhere.string()}));
    const auto moved = Store::resolve(data, false);
    // Found through the drive and not through the saved path, which still names the old mount
    // point. That is why renewed data is expected as well.
    EXPECT_EQ(moved.url, elsewhere.string());
    EXPECT_TRUE(moved.refreshedBookmark);
    ::umount2(elsewhere.c_str(), 0);
}

namespace {

// A program's standard output, or nothing when it fails.
std::optional<std::string> programOutput(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    // waitForFinished also returns false when the program could not be started, so that case ends
    // here too.
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return std::nullopt;
    // The trimming removes the newline after the printed device name, which would otherwise become
    // part of the path given to stat.
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed().toStdString();
}

// Makes a FAT image with a fixed serial and label that a test can look for. An empty path means
// that a tool failed.
fs::path fatImage(const fs::path& folder) {
    const fs::path image = folder / "fat.img";
    if (!runProgram({"truncate", "-s", "16M", image.string()}) ||
        !runProgram({"mkfs.vfat", "-i", "1A2B3C4D", "-n", "PHOTOS", image.string()}))
        return {};
    return image;
}

}  // namespace

// A FAT drive has no UUID of its own: its volume serial stands for it, as the
// drive's superblock gives it, whether or not udev has written its links.
TEST(SavedAccess, AFatDrivesSerialAndLabelIdentifyIt) {
    ASSERT_EQ(::geteuid(), 0u) << "loop devices need root: run the tests as root";
    const fs::path image = fatImage(pax::testing::makeScratchFolder("paxellon-fat-"));
    ASSERT_FALSE(image.empty()) << "mkfs.vfat could not make the drive image";
    // Attaches the image to a free loop device and prints its name. Nothing is mounted, so serial
    // and label have to be read from the device itself.
    const auto device =
        programOutput("losetup", {"--find", "--show", QString::fromStdString(image.string())});
    ASSERT_TRUE(device) << "the image could not be attached to a loop device";
    struct stat values;
    ASSERT_EQ(::stat(device->c_str(), &values), 0);
    // st_rdev is the device that the node stands for; st_dev would be the file system that holds
    // the node. The serial 1A2B3C4D is expected with a dash after four digits.
    EXPECT_EQ(volumeUUIDOfDevice(values.st_rdev), std::optional<std::string>("1A2B-3C4D"));
    EXPECT_EQ(volumeLabelOfDevice(values.st_rdev), std::optional<std::string>("PHOTOS"));
    // A loop device stays attached after the process ends, so it is released explicitly.
    runProgram({"losetup", "-d", *device});
}

// FAT numbers inodes as files are looked up, so after a remount another folder
// can hold the number the saved one had. The saved folder is found at its place
// on the drive, never at whatever holds its old number. (fusefat numbers files
// the same way as the kernel's driver, which some kernels lack.)
TEST(SavedAccess, AFolderOnAFatDriveIsFoundAtItsPlaceNotByItsOldInodeNumber) {
    ASSERT_EQ(::geteuid(), 0u) << "mounting needs root: run the tests as root";
    const fs::path folder = pax::testing::makeScratchFolder("paxellon-fat-");
    const fs::path image = fatImage(folder);
    ASSERT_FALSE(image.empty()) << "mkfs.vfat could not make the drive image";
    const fs::path drive = folder / "drive";
    fs::create_directories(drive);
    const auto mount = [&] { return runProgram({"fusefat", "-o", "rw+", image.string(), drive.string()}); };
    const auto unmount = [&] { return runProgram({"fusermount", "-u", drive.string()}); };
    // Unmounts on leaving the test, also when an ASSERT returns early, so that no mount is left on
    // the scratch folder.
    struct Unmounted {
        std::function<bool()> unmount;
        ~Unmounted() { unmount(); }
    } guard{unmount};

    ASSERT_TRUE(mount()) << "fusefat could not mount the drive image";
    fs::create_directories(drive / "Trip");
    fs::create_directories(drive / "Other");
    pax::testing::writeFile(drive / "Trip" / "a.jpg");
    const Blob data = Store::makeBookmark((drive / "Trip").string());
    const auto saved = Bookmark::decode(data).value();
    EXPECT_EQ(Store::resolve(data, false).url, (drive / "Trip").string());

    // Each case remounts the drive and looks up "Other" first, so it takes the
    // number "Trip" had.
    struct Case {
        const char* name;
        bool tripRemoved;
    };
    for (const auto& [name, tripRemoved] :
         {Case{"folder still there", false}, Case{"folder deleted", true}}) {
        SCOPED_TRACE(name);
        // The numbering starts afresh with the new mount, which is what lets "Other" take over the
        // old number.
        ASSERT_TRUE(unmount());
        ASSERT_TRUE(mount());
        struct stat other;
        // This must be the first lookup after mounting. If "Trip" were looked up earlier, it could
        // get its old number back and the case would test nothing.
        ASSERT_EQ(::stat((drive / "Other").c_str(), &other), 0);
        // Both assertions confirm the setup: "Other" now has exactly the device and inode saved
        // for "Trip", so a search by number alone would return the wrong folder.
        ASSERT_EQ(other.st_dev, saved.device) << "the remount took another device number than the saved one";
        ASSERT_EQ(other.st_ino, saved.inode) << "the other folder did not take the saved folder's number";
        // Done after the stat of "Other", because removing "Trip" looks it up as well.
        if (tripRemoved) fs::remove_all(drive / "Trip");

        if (!tripRemoved) {
            const auto resolution = Store::resolve(data, false);
            EXPECT_EQ(resolution.url, (drive / "Trip").string());
            // "Other" holds the saved number, so "Trip" now has a different one and the saved data
            // needs renewing although the path is unchanged.
            EXPECT_TRUE(resolution.refreshedBookmark);
        } else {
            try {
                const auto resolution = Store::resolve(data, false);
                ADD_FAILURE() << "resolved a deleted folder to " << resolution.url;
            } catch (const Store::BookmarkError& error) {
                // The drive is mounted and only the folder is missing, hence ENOENT and not
                // ENODEV. Resolving to "Other" would count as a failure.
                EXPECT_EQ(error.underlyingCode(), ENOENT);
            }
        }
    }
}
