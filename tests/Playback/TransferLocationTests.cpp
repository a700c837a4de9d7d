/*
 * Exercises TransferLocation on real scratch folders, with files given chosen sizes and
 * modification times. One instant, now, both dates the files and is passed to sweep, so ages come
 * out exact instead of drifting with the clock. The byte total that sweep returns is compared with
 * the sizes of the files expected to go, and the folder is then inspected directly.
 */
#include "Playback/TransferLocation.h"

#include "PlaybackTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <chrono>

namespace pax {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Flooring to whole seconds keeps the nanosecond part between 0 and 999,999,999 even for a time
// before 1970. A failed ASSERT here leaves only this helper, and the calling test runs on.
void makeFile(const fs::path& file, std::int64_t size, Clock::time_point modified) {
    fs::create_directories(file.parent_path());
    testing::makeSparseFile(file, size);
    const auto since = modified.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const timespec times[2] = {
        {seconds.count(),
         static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count())},
        {seconds.count(),
         static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count())}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class TransferLocationTest : public ::testing::Test {
protected:
    // The last folder is only named here, not created, which the missing-root test depends on.
    fs::path root = testing::makeScratchFolder("paxellon-transfers-") / "Transfers";
    Clock::time_point now = Clock::now();
};

TEST_F(TransferLocationTest, OldFilesGoFirstAndTheAgeLimitItselfStays) {
    makeFile(root / "old", 100, now - 8 * 24h);
    makeFile(root / "new", 100, now - 24h);
    // Seven bytes instead of 100 make a wrong deletion show in the total, as 107.
    makeFile(root / "exactly", 7, now - TransferLocation::ageLimit);
    EXPECT_EQ(TransferLocation{root}.sweep(now), 100);
    EXPECT_FALSE(fs::exists(root / "old"));
    EXPECT_TRUE(fs::exists(root / "new"));
    EXPECT_TRUE(fs::exists(root / "exactly"));
}

// Faults caught: the largest file deleted instead of the oldest, the budget
// compared with >=, a file deleted once the rest fit.
TEST_F(TransferLocationTest, TheOldestGoWhileTheRestPassTheBudget) {
    // Together these hold 2,100,000,000 bytes. Deleting either one would bring the total under the
    // budget, so the result shows that age decides and not size.
    makeFile(root / "older", 600'000'000, now - 2h);
    makeFile(root / "a" / "newer", 1'500'000'000, now - 1h);
    EXPECT_EQ(TransferLocation{root}.sweep(now), 600'000'000);
    EXPECT_FALSE(fs::exists(root / "older"));
    EXPECT_TRUE(fs::exists(root / "a" / "newer"));

    // A separate root holding exactly 2,000,000,000 bytes: a total equal to the budget deletes
    // nothing.
    const fs::path even = testing::makeScratchFolder("paxellon-transfers-");
    makeFile(even / "one", 1'000'000'000, now - 2h);
    makeFile(even / "two", 1'000'000'000, now - 1h);
    EXPECT_EQ(TransferLocation{even}.sweep(now), 0);
    EXPECT_TRUE(fs::exists(even / "one"));
}

TEST_F(TransferLocationTest, HiddenFilesLinksAndFoldersStay) {
    const fs::path outside = testing::makeScratchFolder("paxellon-outside-");
    // As old as the file that is swept, so only the link keeps it out of the total of 50.
    makeFile(outside / "target", 100, now - 30 * 24h);
    makeFile(root / ".hidden", 100, now - 30 * 24h);
    makeFile(root / ".folder" / "inside", 100, now - 30 * 24h);
    makeFile(root / "sub" / "deep" / "old", 50, now - 30 * 24h);
    fs::create_directories(root);
    fs::create_symlink(outside / "target", root / "link");
    fs::create_directory_symlink(outside, root / "linked-folder");
    EXPECT_EQ(TransferLocation{root}.sweep(now), 50);
    EXPECT_TRUE(fs::exists(root / ".hidden"));
    EXPECT_TRUE(fs::exists(root / ".folder" / "inside"));
    EXPECT_TRUE(fs::is_directory(root / "sub" / "deep"));
    EXPECT_TRUE(fs::is_symlink(root / "link"));
    EXPECT_TRUE(fs::exists(outside / "target"));
}

TEST_F(TransferLocationTest, AMissingRootSweepsNothingAndReadsTheNearestVolume) {
    // Two levels are missing below a root that does not exist either, so the capacity has to come
    // from an ancestor.
    const TransferLocation missing{root / "not" / "yet"};
    EXPECT_EQ(missing.sweep(now), 0);
    const auto capacity = missing.availableCapacity();
    ASSERT_TRUE(capacity.has_value());
    EXPECT_GT(*capacity, 0);
    EXPECT_FALSE(fs::exists(root / "not"));
}

TEST_F(TransferLocationTest, PreparingMakesOneFolderThatBackupsSkip) {
    const TransferLocation location{root / "Videos"};
    location.prepareDirectory();
    location.prepareDirectory();
    ASSERT_TRUE(fs::is_directory(location.root));
    // getxattr adds no terminating zero and returns -1 on failure, so the string is built from the
    // size, and a failure compares as empty.
    char value[16] = {};
    const ssize_t size =
        ::getxattr(location.root.c_str(), TransferLocation::backupAttribute, value, sizeof value);
    EXPECT_EQ(std::string(value, size > 0 ? static_cast<std::size_t>(size) : 0), "false");
    // Nothing the sweep would count or delete is left in it.
    EXPECT_TRUE(fs::is_empty(location.root));
}

}  // namespace
}  // namespace pax
