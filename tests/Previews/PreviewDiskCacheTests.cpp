/*
 * Runs the preview disk cache against real files and checks both what it answers and what is left
 * on disk. Most cases use a fixture that feeds the cache a settable free-space figure; others call
 * the budget and eviction rules directly or mount a small tmpfs for the real probe. A first read
 * starts a maintenance pass that counts the files, so tests that place files by hand wait for that
 * pass before they compare totals. Writes carry an epoch that a forget makes stale. Holding the
 * probe holds the pass, which shows which calls wait for it.
 */
#include "Platform/TestHost.h"
#include "Previews/PreviewDiskCache.h"
#include "Previews/PreviewDiskCacheProbe.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace pax {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Blob bytesOf(std::size_t count, std::uint8_t fill = 1) {
    return Blob(count, fill);
}

void writeFile(const fs::path& file, std::size_t size,
               std::optional<fs::file_time_type> modified = std::nullopt) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(size, 'x');
    // The stream above is a temporary and is closed at the end of its statement, so no late flush
    // can replace the date set here.
    if (modified) fs::last_write_time(file, *modified);
}

// Counts regular files at any depth, leaving out hidden names and the backup tag. The folder must
// exist, because the iterator throws on a missing one. Empty files count too.
std::size_t visibleFiles(const fs::path& folder) {
    std::size_t count = 0;
    for (const auto& item : fs::recursive_directory_iterator(folder))
        if (item.is_regular_file() && item.path().filename().native().front() != '.' &&
            item.path().filename() != "CACHEDIR.TAG")
            ++count;
    return count;
}

// A probe the test sets; counts its calls.
struct FakeSpace {
    // Shared and atomic: the probe can run on another thread, and a test can change the figure
    // after the cache was built.
    std::shared_ptr<std::atomic<std::int64_t>> free = std::make_shared<std::atomic<std::int64_t>>(0);
    // False makes the probe answer with no value, the case where free space cannot be read.
    std::shared_ptr<std::atomic<bool>> known = std::make_shared<std::atomic<bool>>(true);
    PreviewDiskCache::Pressure pressure(std::int64_t reserve = 1'000'000'000,
                                        std::int64_t floor = 64'000'000) const {
        PreviewDiskCache::Pressure p;
        p.reserve = reserve;
        p.floor = floor;
        // The closure takes copies of the shared pointers instead of this, so it stays valid even
        // if the FakeSpace object goes first.
        auto freeBytes = free;
        auto isKnown = known;
        p.probe = [freeBytes, isKnown](const fs::path&) -> std::optional<std::int64_t> {
            if (!*isKnown) return std::nullopt;
            return freeBytes->load();
        };
        return p;
    }
};

class PreviewDiskCacheTests : public ::testing::Test {
protected:
    // The root is only named here, not created, since some tests check that the cache leaves the
    // disk alone until it is used. With 10 GB free and a 1 GB reserve, the default 2 GB limit is
    // what sets the budget, not the free space.
    void SetUp() override {
        folder = testing::makeScratchFolder("paxellon-diskcache-");
        root = folder / "RemoteClient" / "Previews";
        space.free->store(10'000'000'000);
    }
    void TearDown() override { fs::remove_all(folder); }
    std::unique_ptr<PreviewDiskCache> makeCache(std::int64_t limit = 2'000'000'000) {
        return std::make_unique<PreviewDiskCache>(PreviewCacheLocation{root}, limit, space.pressure());
    }
    fs::path folder;
    fs::path root;
    FakeSpace space;
};

TEST(PreviewDiskCacheRules, BudgetTable) {
    PreviewDiskCache::Pressure pressure;
    struct Case {
        const char* name;
        std::int64_t used;
        std::optional<std::int64_t> free;
        std::int64_t budget;
    };
    // The budget is used + free - reserve, held between floor and limit. First row: 500,000,000 +
    // 1,200,000,000 - 1,000,000,000 = 700,000,000. The second comes to 10,000,000 and is raised to
    // the floor; the third comes to 5,500,000,000 and is cut to the limit. With free space unknown
    // the limit itself is the budget. The rows rely on the default reserve of 1,000,000,000 and
    // floor of 64,000,000.
    const std::vector<Case> cases = {
        {"between floor and limit", 500'000'000, 1'200'000'000, 700'000'000},
        {"below the floor", 10'000'000, 1'000'000'000, 64'000'000},
        {"above the limit", 1'500'000'000, 5'000'000'000, 2'000'000'000},
        {"free space unknown", 3'000'000'000, std::nullopt, 2'000'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PreviewDiskCache::budget(c.used, c.free, 2'000'000'000, pressure), c.budget);
    }
}

TEST(PreviewDiskCacheRules, NamesAndKeysTable) {
    // The key is the last two parts of the path, host folder and file name, so it does not depend
    // on where the root lies. A path with fewer parts is kept whole.
    EXPECT_EQ(PreviewDiskCache::relativeKey("/a/b/host/12.jpg"), "host/12.jpg");
    EXPECT_EQ(PreviewDiskCache::relativeKey("host/12.jpg"), "host/12.jpg");
    EXPECT_EQ(PreviewDiskCache::relativeKey("12.jpg"), "12.jpg");
    // Dots, dashes and underscores are fine inside a name. A leading dot is refused below, which
    // keeps host folders apart from the hidden files the cache puts in its root.
    for (const char* good : {"6F9619FF-8B86-D011-B42D-00C04FC964FF", "host_1", "a.b"})
        EXPECT_TRUE(PreviewDiskCache::isPlainName(good)) << good;
    for (const char* bad : {"", ".", "..", "../etc", "a/b", "/abs", ".hidden", "a\\b", "tab\there", "x y"})
        EXPECT_FALSE(PreviewDiskCache::isPlainName(bad)) << bad;
    // Length alone rules this one out, as the letter itself is allowed.
    EXPECT_FALSE(PreviewDiskCache::isPlainName(std::string(201, 'a')));
}

TEST_F(PreviewDiskCacheTests, StoresAndServesPreviews) {
    auto cache = makeCache();
    // -1 means that nothing has been counted yet, which is different from 0 for a counted, empty
    // cache. Building the cache also leaves the disk untouched.
    EXPECT_EQ(cache->total(), -1);
    EXPECT_FALSE(cache->ready());
    EXPECT_FALSE(fs::exists(root));

    // An empty request still starts the first pass.
    EXPECT_TRUE(cache->cachedPreviews("host", {}).empty());
    cache->waitForMaintenance();
    EXPECT_TRUE(cache->ready());
    EXPECT_EQ(cache->total(), 0);
    // The root is tagged for backup tools; the tag is not a counted preview.
    EXPECT_TRUE(fs::is_regular_file(root / "CACHEDIR.TAG"));

    const auto epoch = cache->writeEpoch("host");
    // 10 + 20 bytes are counted. The empty preview for 8 makes no file and adds nothing.
    cache->storePreviews("host", {{-5, bytesOf(10, 2)}, {7, bytesOf(20, 3)}, {8, {}}}, epoch);
    EXPECT_TRUE(fs::exists(root / "host" / "-5.jpg"));
    EXPECT_FALSE(fs::exists(root / "host" / "8.jpg"));
    EXPECT_EQ(cache->total(), 30);
    // Replacing a file takes its old size off first: 30 - 20 + 5 = 15. The epoch is still good,
    // because storing does not change it.
    cache->storePreviews("host", {{7, bytesOf(5, 4)}}, epoch);
    EXPECT_EQ(cache->total(), 15);

    // An empty file placed by hand is treated as absent when read.
    writeFile(root / "host" / "9.jpg", 0);
    // The id 7 is asked for twice but gives one entry; 9 is empty and 11 has no file, so two
    // previews are found.
    const auto found = cache->cachedPreviews("host", {-5, 7, 9, 11, 7});
    EXPECT_EQ(found.size(), 2u);
    EXPECT_EQ(found.at(-5), bytesOf(10, 2));
    EXPECT_EQ(found.at(7), bytesOf(5, 4));
    EXPECT_TRUE(cache->cachedPreviews("other", {-5}).empty());
    // The files are -5.jpg, 7.jpg and the empty 9.jpg, which the read left in place.
    EXPECT_EQ(visibleFiles(root), 3u);
}

TEST_F(PreviewDiskCacheTests, LibraryRecordLimit) {
    auto cache = makeCache();
    const auto epoch = cache->writeEpoch("host");
    // Exactly 16,000,000 bytes is still accepted; the limit is inclusive.
    cache->storeLibraryData(bytesOf(16'000'000, 5), "host", epoch);
    const auto read = cache->libraryData("host", epoch);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), 16'000'000u);
    cache->storeLibraryData(bytesOf(16'000'001, 6), "other", epoch);
    EXPECT_FALSE(fs::exists(root / "other" / ".library.json"));
    // Placed by hand, so the size check on writing never saw it; reading has to apply the limit as
    // well.
    writeFile(root / "placed" / ".library.json", 16'000'001);
    EXPECT_FALSE(cache->libraryData("placed", epoch));
    // The record is not a counted preview.
    EXPECT_EQ(cache->total(), 0);
}

TEST_F(PreviewDiskCacheTests, CriticalFreeSpaceTable) {
    // At exactly 250,000,000 free bytes nothing is written; a single byte more is enough.
    for (const auto& [free, written] : std::vector<std::pair<std::int64_t, bool>>{
             {250'000'000, false}, {250'000'001, true}, {100, false}}) {
        SCOPED_TRACE(free);
        // Each row starts without a root and with a new cache, or a 1.jpg left by one row would
        // decide the next.
        fs::remove_all(root);
        space.free->store(free);
        auto cache = makeCache();
        cache->storePreviews("host", {{1, bytesOf(10)}}, cache->writeEpoch("host"));
        EXPECT_EQ(fs::exists(root / "host" / "1.jpg"), written);
    }
    // Unknown free space lets the write go on.
    fs::remove_all(root);
    space.known->store(false);
    auto cache = makeCache();
    cache->storePreviews("host", {{1, bytesOf(10)}}, cache->writeEpoch("host"));
    EXPECT_TRUE(fs::exists(root / "host" / "1.jpg"));
}

TEST_F(PreviewDiskCacheTests, PassesEvictDownToNinetyPercentOfTheBudget) {
    struct Case {
        const char* name;
        std::int64_t limit;
        std::optional<std::int64_t> free;
        std::int64_t reserve;
        std::int64_t floor;
        std::int64_t expectedTotal;  // 90 % of the budget, in whole 100-byte files
    };
    // 20 files of 100 bytes = 2,000 counted bytes.
    const std::vector<Case> cases = {
        {"sum between floor and limit", 100'000, 1'000, 1'500, 100, 1'300},  // budget 1,500 -> 1,350
        {"sum below the floor", 100'000, 100, 1'900, 1'000, 900},            // budget 1,000 (floor) -> 900
        {"free space unknown", 1'000, std::nullopt, 0, 0, 900},              // budget 1,000 (limit) -> 900
        {"within budget", 5'000, std::nullopt, 0, 0, 2'000},
    };
    // First row: 2,000 used + 1,000 free - 1,500 reserve gives a budget of 1,500 and a target of
    // 1,350, so seven files go and 1,300 bytes stay. Second row: 2,000 + 100 - 1,900 = 200, which
    // the floor lifts to 1,000. In the last row 2,000 bytes fit in 5,000 and nothing goes: the cut
    // to ninety percent applies only once the budget is exceeded.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        // The dates lie one minute apart, which gives a strict age order with 0.jpg the oldest and
        // 19.jpg the newest.
        const auto base = fs::file_time_type::clock::now() - 48h;
        for (int id = 0; id < 20; ++id)
            writeFile(root / "h" / (std::to_string(id) + ".jpg"), 100, base + std::chrono::minutes(id));
        // The probe must have its answer before the read below starts the pass that asks for it.
        space.known->store(c.free.has_value());
        space.free->store(c.free.value_or(0));
        PreviewDiskCache cache(PreviewCacheLocation{root}, c.limit, space.pressure(c.reserve, c.floor));
        // The empty read serves only to start the pass, and the total is not settled until the
        // wait returns.
        cache.cachedPreviews("h", {});
        cache.waitForMaintenance();
        EXPECT_EQ(cache.total(), c.expectedTotal);
        EXPECT_EQ(static_cast<std::int64_t>(visibleFiles(root)) * 100, c.expectedTotal);
        // The oldest went first.
        if (c.expectedTotal < 2'000) {
            EXPECT_FALSE(fs::exists(root / "h" / "0.jpg"));
            EXPECT_TRUE(fs::exists(root / "h" / "19.jpg"));
        }
    }
}

TEST_F(PreviewDiskCacheTests, EvictionOrderTable) {
    fs::create_directories(root / "h");
    const auto old = fs::file_time_type::clock::now() - 10h;
    std::vector<PreviewDiskCache::Entry> entries;
    for (const char* name : {"c", "a", "b", "d"}) {
        const auto file = root / "h" / (std::string(name) + ".jpg");
        writeFile(file, 100, old);
        entries.push_back({file, 100, old});
    }
    // Only the entry in the list gets the older date; the file on disk keeps the one it was
    // written with.
    entries[3].lastUsed = old - 1h;  // d is the oldest

    // Equal dates go in scan order; a file touched during the pass goes last.
    PreviewDiskCache::MaintenanceTouches touches;
    // Touches are keyed as relativeKey builds them, host folder and file name. By scan order c
    // would be the first of the equal dates to go, so it survives only because of this touch.
    touches.dates["h/c.jpg"] = fs::file_time_type::clock::now();
    // Budget 150 -> target 135: three files must go.
    EXPECT_EQ(PreviewDiskCache::evict(entries, 150, touches), 100);
    // From 400 bytes, two removals leave 200, still above 135, and the third leaves 100. That
    // remainder is what evict returns.
    EXPECT_FALSE(fs::exists(root / "h" / "d.jpg"));
    EXPECT_FALSE(fs::exists(root / "h" / "a.jpg"));
    EXPECT_FALSE(fs::exists(root / "h" / "b.jpg"));
    EXPECT_TRUE(fs::exists(root / "h" / "c.jpg"));
}

TEST_F(PreviewDiskCacheTests, ReadsTouchAtMostHourly) {
    auto cache = makeCache();
    const auto now = fs::file_time_type::clock::now();
    // One file is just under an hour old and the other just over, on either side of the 3,600
    // seconds after which a read renews the date.
    writeFile(root / "h" / "1.jpg", 10, now - 3599s);
    writeFile(root / "h" / "2.jpg", 10, now - 3601s - 5s);
    // Read back from the disk instead of reusing the computed value, because the file system may
    // store dates more coarsely than the clock gives them.
    const auto before1 = fs::last_write_time(root / "h" / "1.jpg");
    EXPECT_EQ(cache->cachedPreviews("h", {1, 2}).size(), 2u);
    EXPECT_EQ(fs::last_write_time(root / "h" / "1.jpg"), before1);
    EXPECT_GT(fs::last_write_time(root / "h" / "2.jpg"), now - 60s);
}

TEST_F(PreviewDiskCacheTests, ForgetEpochsAndMarker) {
    auto cache = makeCache();
    // A forget before any pass starts none.
    cache->forget("early");
    EXPECT_EQ(cache->total(), -1);
    EXPECT_FALSE(cache->ready());
    // Even without a pass the forget leaves a hidden marker in the root, named after the host.
    EXPECT_TRUE(fs::exists(root / ".removedearly"));

    const auto before = cache->writeEpoch("host");
    cache->storePreviews("host", {{1, bytesOf(10)}}, before);
    cache->storeLibraryData(bytesOf(3), "host", before);
    // Only the 10-byte preview counts, not the 3 bytes of the library record.
    EXPECT_EQ(cache->total(), 10);
    cache->forget("host");
    EXPECT_FALSE(fs::exists(root / "host"));
    EXPECT_EQ(cache->total(), 0);
    EXPECT_FALSE(cache->libraryData("host", before));

    // Bytes placed behind the cache's back never drive the count below 0.
    writeFile(root / "uncounted" / "1.jpg", 300);
    cache->forget("uncounted");
    EXPECT_EQ(cache->total(), 0);

    // This epoch was taken before the forget, so the write is dropped silently. It keeps a slow
    // download from bringing a forgotten host back.
    cache->storePreviews("host", {{2, bytesOf(10)}}, before);
    EXPECT_FALSE(fs::exists(root / "host" / "2.jpg"));
    const auto after = cache->writeEpoch("host");
    EXPECT_NE(after, before);
    cache->storePreviews("host", {{3, bytesOf(10)}}, after);
    EXPECT_TRUE(fs::exists(root / "host" / "3.jpg"));
    // The file is on disk but is not served. After a forget, reads for the host stay shut until a
    // library record arrives with the current epoch.
    EXPECT_TRUE(cache->cachedPreviews("host", {3}).empty());
    EXPECT_FALSE(cache->libraryData("host", after));
    // A record with the old epoch must not open the host again; the same call with the new epoch
    // does, two lines on.
    cache->storeLibraryData(bytesOf(4), "host", before);
    EXPECT_TRUE(cache->cachedPreviews("host", {3}).empty());
    cache->storeLibraryData(bytesOf(4), "host", after);
    EXPECT_EQ(cache->cachedPreviews("host", {3}).size(), 1u);
    EXPECT_EQ(cache->libraryData("host", after), bytesOf(4));
    // The library record is hidden and never counted: only 3.jpg is.
    EXPECT_EQ(cache->total(), 10);
}

// Adds up the files anew with the cache's own scan, so that it follows the same rules on what
// counts and can be compared directly with total().
std::int64_t countedOnDisk(const fs::path& root) {
    std::int64_t bytes = 0;
    for (const auto& entry : PreviewDiskCache::scan(root)) bytes += entry.size;
    return bytes;
}

// A forget takes off what the count held for that host, and no more: hidden
// files (the library record, a write in flight) were never counted.
TEST_F(PreviewDiskCacheTests, ForgetTakesOffOnlyTheCountedBytes) {
    writeFile(root / "kept" / "1.jpg", 1000);
    writeFile(root / "gone" / "1.jpg", 500);
    writeFile(root / "gone" / ".library.json", 500);
    writeFile(root / "gone" / ".write-abc123", 700);
    auto cache = makeCache();
    // A forget starts no pass, so this read has to. The count must be known first: 1,000 + 500 =
    // 1,500, without the 500 and 700 bytes in the hidden files.
    cache->cachedPreviews("kept", {});
    cache->waitForMaintenance();
    ASSERT_EQ(cache->total(), 1500);
    cache->forget("gone");
    EXPECT_EQ(cache->total(), 1000);
    EXPECT_EQ(cache->total(), countedOnDisk(root));
}

TEST_F(PreviewDiskCacheTests, WithoutADataFolderTheCacheLivesInAPrivateTemporaryFolder) {
    const auto temporary = folder / "tmp";
    // A folder already waiting under the usual name must not be taken over; the checks below
    // expect a new one directly under the temporary folder.
    fs::create_directories(temporary / "RemoteClient" / "Previews");  // made first by someone else
    const char* previous = std::getenv("TMPDIR");
    // Copied at once, since setenv may invalidate the pointer that getenv returned. After that the
    // pointer is only tested for null.
    const std::string saved = previous ? previous : "";
    ::setenv("TMPDIR", temporary.c_str(), 1);
    // A data folder that cannot be created: under a plain file.
    writeFile(folder / "plain", 1);
    overrideTestDataDirectoryForTesting(folder / "plain" / "data");
    // Asked twice to show that each call makes a folder of its own.
    const auto first = PreviewCacheLocation::standard();
    const auto second = PreviewCacheLocation::standard();
    // The variable is put back before the checks, so a failed ASSERT that leaves the test early
    // cannot pass the changed value on to later tests.
    if (previous)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_EQ(first.root.parent_path(), temporary);
    // rfind with position 0 matches only at the start, so this tests for a prefix.
    EXPECT_EQ(first.root.filename().string().rfind("paxellon-", 0), 0u) << first.root;
    EXPECT_NE(first.root, second.root);
    struct stat info {};
    // lstat does not follow links, so a symbolic link in place of the folder would fail the
    // directory check.
    ASSERT_EQ(::lstat(first.root.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // Only the owner may list, enter or change the folder.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
}

// The first pass probes the free space; holding the probe holds the pass.
struct HeldPass {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    // Opens when the probe is entered, which tells the test that the pass is really running and
    // held.
    testing::Latch probing{1};

    PreviewDiskCache::Pressure pressure(PreviewDiskCache::Pressure base) {
        // The probe uses this object, so a HeldPass must outlive the cache. The tests declare it
        // first for that reason, as locals are destroyed in reverse order.
        base.probe = [this](const fs::path&) -> std::optional<std::int64_t> {
            probing.countDown();
            std::unique_lock lock(mutex);
            // The condition is checked before sleeping, so a release that came earlier is not
            // missed. Since released stays true, later probes return without a stop.
            changed.wait(lock, [&] { return released; });
            return 10'000'000'000;
        };
        return base;
    }
    void release() {
        {
            // The flag changes under the mutex. Otherwise the probe could find it false, miss the
            // notify and then sleep for good.
            std::lock_guard guard(mutex);
            released = true;
        }
        changed.notify_all();
    }
};

TEST_F(PreviewDiskCacheTests, WritersAndForgetsWaitForTheRunningPass) {
    HeldPass pass;
    writeFile(root / "host" / "1.jpg", 300);
    writeFile(root / "other" / "1.jpg", 200);
    PreviewDiskCache cache(PreviewCacheLocation{root}, 2'000'000'000, pass.pressure(space.pressure()));

    const auto staleSoon = cache.writeEpoch("host");
    // Returns although the pass it starts is held in the probe: reads do not wait.
    EXPECT_EQ(cache.cachedPreviews("other", {1}).size(), 1u);  // starts the pass
    ASSERT_TRUE(pass.probing.wait());
    // The writer is asleep behind the pass before the forget comes, so its
    // epoch is current when it starts to wait and goes stale meanwhile.
    std::thread writer([&] { cache.storePreviews("host", {{2, bytesOf(50)}}, staleSoon); });
    // Waiting for the count, not for a fixed time, makes sure that the writer is asleep before the
    // forgetter starts.
    EXPECT_TRUE(PreviewDiskCacheProbe::waitForHeldByPass(cache, 1, testing::eventuallyLimit));
    std::thread forgetter([&] { cache.forget("host"); });
    EXPECT_TRUE(PreviewDiskCacheProbe::waitForHeldByPass(cache, 2, testing::eventuallyLimit));
    // Reads go on while the pass runs.
    EXPECT_EQ(cache.cachedPreviews("other", {1}).size(), 1u);
    EXPECT_FALSE(cache.ready());
    pass.release();
    // Both threads use locals of this test by reference and must be joined before those go away.
    writer.join();
    forgetter.join();
    cache.waitForMaintenance();
    // The pass counted 500 bytes; the forget took the host's 300 off; the
    // writer's epoch went stale while it waited.
    EXPECT_EQ(cache.total(), 200);
    EXPECT_FALSE(fs::exists(root / "host" / "2.jpg"));
    EXPECT_FALSE(fs::exists(root / "host"));
}

// The count is of callers asleep behind the running pass: one more for each
// write, forget and wait for the pass, none for a read, and none once the
// pass has ended and let them all go.
TEST_F(PreviewDiskCacheTests, TheHeldCountFollowsTheCallersAsleepBehindThePass) {
    HeldPass pass;
    writeFile(root / "host" / "1.jpg", 300);
    writeFile(root / "gone" / "1.jpg", 100);
    PreviewDiskCache cache(PreviewCacheLocation{root}, 2'000'000'000, pass.pressure(space.pressure()));
    EXPECT_EQ(PreviewDiskCacheProbe::heldByPass(cache), 0u);
    EXPECT_EQ(cache.cachedPreviews("host", {1}).size(), 1u);  // starts the pass
    ASSERT_TRUE(pass.probing.wait());

    struct Caller {
        const char* name;
        std::function<void(PreviewDiskCache&)> call;
        bool waits;
    };
    const std::vector<Caller> callers{
        {"previews written",
         [](PreviewDiskCache& c) {
             // The epoch is fetched on the calling thread just before the write. It stays current,
             // because the only forget in this test is for another host.
             c.storePreviews("host", {{2, bytesOf(50)}}, c.writeEpoch("host"));
         },
         true},
        {"previews read", [](PreviewDiskCache& c) { c.cachedPreviews("host", {1}); }, false},
        {"a library record written",
         [](PreviewDiskCache& c) { c.storeLibraryData(bytesOf(10), "host", c.writeEpoch("host")); }, true},
        {"a library record read", [](PreviewDiskCache& c) { c.libraryData("host", c.writeEpoch("host")); },
         false},
        {"a forget", [](PreviewDiskCache& c) { c.forget("gone"); }, true},
        {"a wait for the pass", [](PreviewDiskCache& c) { c.waitForMaintenance(); }, true},
    };
    std::vector<std::thread> threads;
    // How many callers should be asleep so far; it rises only for those marked as waiting.
    std::size_t asleep = 0;
    for (const auto& caller : callers) {
        SCOPED_TRACE(caller.name);
        if (caller.waits) {
            // The function is copied into the thread, so the thread does not depend on the loop
            // variable.
            threads.emplace_back([&cache, call = caller.call] { call(cache); });
            ++asleep;
            // Each waiting caller must be asleep before the next one starts, so every step has one
            // exact count to expect.
            EXPECT_TRUE(PreviewDiskCacheProbe::waitForHeldByPass(cache, asleep, testing::eventuallyLimit));
        } else {
            // Called on the test's own thread. If it did wait for the pass the test would hang,
            // because the release comes only after this loop.
            caller.call(cache);  // returns while the pass runs
            EXPECT_EQ(PreviewDiskCacheProbe::heldByPass(cache), asleep);
        }
    }
    EXPECT_FALSE(cache.ready());

    pass.release();
    // The count must drop to zero by itself once the pass ends, before the threads are joined.
    EXPECT_TRUE(PreviewDiskCacheProbe::waitForHeldByPass(cache, 0, testing::eventuallyLimit));
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(cache.ready());
    EXPECT_TRUE(fs::exists(root / "host" / "2.jpg"));
    EXPECT_FALSE(fs::exists(root / "gone"));
}

TEST_F(PreviewDiskCacheTests, NothingOutsideTheRootIsTouched) {
    const auto outside = folder / "outside";
    writeFile(outside / "keep.jpg", 500, fs::file_time_type::clock::now() - 1000h);
    // Lies next to the folders in use, so a path that climbs out of the root could reach it.
    writeFile(folder / "victim.jpg", 500);
    fs::create_directories(root);
    // A host folder that is a link to elsewhere, and a link inside a host folder.
    fs::create_directory_symlink(outside, root / "linked");
    writeFile(root / "h" / "1.jpg", 500, fs::file_time_type::clock::now() - 2000h);
    fs::create_symlink(outside / "keep.jpg", root / "h" / "2.jpg");

    auto cache = makeCache(100);
    // None of these is a plain name: they climb, are absolute or empty, or start with a dot. The
    // last would collide with the start of the forget markers. Every call must come back quietly,
    // with nothing read or written.
    for (const std::string host : {"../outside", "..", ".", "", "a/../../outside", "/tmp", ".removed"}) {
        SCOPED_TRACE(host);
        const auto epoch = cache->writeEpoch(host);
        cache->storePreviews(host, {{1, bytesOf(10)}}, epoch);
        cache->storeLibraryData(bytesOf(10), host, epoch);
        EXPECT_TRUE(cache->cachedPreviews(host, {1}).empty());
        EXPECT_FALSE(cache->libraryData(host, epoch));
        cache->forget(host);
    }
    // Reads neither serve nor touch what a link leads to.
    const auto longAgo = fs::file_time_type::clock::now() - 1000h;
    writeFile(outside / "5.jpg", 50, longAgo);
    fs::last_write_time(outside / "keep.jpg", longAgo);
    EXPECT_TRUE(cache->cachedPreviews("linked", {5}).empty());
    EXPECT_TRUE(cache->cachedPreviews("h", {2}).empty());
    EXPECT_EQ(fs::last_write_time(outside / "5.jpg"), longAgo);
    EXPECT_EQ(fs::last_write_time(outside / "keep.jpg"), longAgo);
    // Writing through the linked host folder would put 4.jpg into the outside folder.
    cache->storePreviews("linked", {{4, bytesOf(10)}}, cache->writeEpoch("linked"));
    cache->storeLibraryData(bytesOf(10), "linked", cache->writeEpoch("linked"));
    EXPECT_FALSE(fs::exists(outside / "4.jpg"));
    EXPECT_FALSE(fs::exists(outside / ".library.json"));
    // A forget normally deletes the host's folder. Here that is a link, and keep.jpg behind it has
    // to survive.
    cache->forget("linked");
    cache->cachedPreviews("h", {});
    cache->waitForMaintenance();
    // A write after the pass gives the cache a second chance to evict, again with the link to
    // keep.jpg in the same folder.
    cache->storePreviews("h", {{3, bytesOf(10)}}, cache->writeEpoch("h"));
    cache->waitForMaintenance();

    EXPECT_TRUE(fs::exists(outside / "keep.jpg"));
    EXPECT_EQ(fs::file_size(outside / "keep.jpg"), 500u);
    EXPECT_TRUE(fs::exists(folder / "victim.jpg"));
    EXPECT_FALSE(fs::exists(root / "h" / "1.jpg"));  // over the 100-byte limit, inside the root
    EXPECT_FALSE(fs::exists(folder / "outside" / "1.jpg"));
    EXPECT_FALSE(fs::exists(folder / ".library.json"));
    // Looks at one level only: besides the two entries made by hand there may be just the folder
    // that holds the root.
    for (const auto& item : fs::directory_iterator(folder))
        EXPECT_TRUE(item.path().filename() == "outside" || item.path().filename() == "victim.jpg" ||
                    item.path().filename() == "RemoteClient")
            << item.path();
}

TEST_F(PreviewDiskCacheTests, ConcurrentReadersAndWritersKeepTheCount) {
    // Each host is offered 200 files of 100 bytes, 20,000 bytes against a limit of 5,000, so
    // evictions run while the threads write.
    auto cache = makeCache(5'000);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Threads 0 and 2 share host0, 1 and 3 share host1, so the same file is often written
            // and replaced by two threads.
            const std::string host = "host" + std::to_string(t % 2);
            for (int i = 0; i < 200; ++i) {
                // The epoch is fetched anew for every write, so writing to host1 goes on after the
                // forget in the middle of the run.
                cache->storePreviews(host, {{i, bytesOf(100)}}, cache->writeEpoch(host));
                if (i % 50 == 0) cache->storeLibraryData(bytesOf(300), host, cache->writeEpoch(host));
                // In the first round i - 1 is -1, a valid id that simply has no file.
                cache->cachedPreviews(host, {i, i - 1});
                if (t == 3 && i == 100) cache->forget("host1");
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // The last writes may have started another pass; count and disk can be compared only when it
    // is done.
    cache->waitForMaintenance();
    const std::int64_t onDisk = countedOnDisk(root);
    EXPECT_EQ(cache->total(), onDisk);
    // The total may stand one 100-byte file above the limit.
    EXPECT_LE(onDisk, 5'000 + 100);
}

// On a small tmpfs: the real free-space probe at, just under and just over the
// level below which no preview is written. Needs root to mount.
TEST(PreviewDiskCacheVolume, FreeSpaceFloorOnASmallVolume) {
    ASSERT_EQ(::geteuid(), 0u) << "mounting a tmpfs needs root: run the tests as root";
    const auto mountPoint = testing::makeScratchFolder("paxellon-tmpfs-");
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=262144000") != 0) {
        const int error = errno;
        fs::remove_all(mountPoint);
        FAIL() << "a tmpfs cannot be mounted here: " << std::strerror(error);
    }
    // The destructor also runs when an ASSERT returns early. The unmount comes first, so that
    // afterwards only the empty mount point is left to remove.
    struct Unmount {
        fs::path point;
        ~Unmount() {
            ::umount(point.c_str());
            fs::remove_all(point);
        }
    } unmount{mountPoint};

    const auto root = mountPoint / "Previews";
    fs::create_directories(root / "host");
    const std::int64_t critical = 250'000'000;
    // A tmpfs hands out space in pages of this size, so free space can only be set to a multiple
    // of it. 250,000,000 / 4,096 is 61,035 and a rest: the rows aim at 249,999,360 and 250,003,456
    // bytes, the nearest values on either side.
    const std::int64_t block = 4096;
    struct Case {
        const char* name;
        std::int64_t targetFree;
        bool written;
    };
    const std::vector<Case> cases = {
        {"just under", critical / block * block, false},
        {"just over", (critical / block + 1) * block, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The old filler has to go before the free space is measured, since the size of the new
        // one is worked out from it.
        fs::remove(root / "filler");
        fs::remove_all(root / "host");
        const auto free = availableCapacity(root);
        ASSERT_TRUE(free);
        // Guards the subtraction below: a negative result would turn into a huge size in the cast.
        ASSERT_GT(*free, c.targetFree);
        writeFile(root / "filler", static_cast<std::size_t>(*free - c.targetFree));
        // Confirms that the volume stands exactly at the target, so that the result depends on the
        // threshold alone.
        ASSERT_EQ(availableCapacity(root), c.targetFree);
        // No pressure is passed, so the cache works with its default probe and reads the real
        // volume.
        PreviewDiskCache cache(PreviewCacheLocation{root}, 2'000'000'000);
        cache.storePreviews("host", {{1, bytesOf(1000)}}, cache.writeEpoch("host"));
        EXPECT_EQ(fs::exists(root / "host" / "1.jpg"), c.written);
        // Eviction happens in the pass, so the filler can be checked only after it has ended.
        cache.waitForMaintenance();
        // The filler is hidden from nothing: it is a counted file in the root and
        // the budget keeps it (the floor of 64,000,000 is above its size).
        EXPECT_TRUE(fs::exists(root / "filler"));
    }
    // None of these folders exists, so the lookup climbs to the nearest one that does. That is the
    // root on the same volume, hence the same figure.
    EXPECT_EQ(nearestAvailableCapacity(root / "not" / "yet" / "there"), availableCapacity(root));
}

}  // namespace
}  // namespace pax
