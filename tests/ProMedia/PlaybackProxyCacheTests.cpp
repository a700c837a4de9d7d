/*
 * Exercises the playback proxy cache: how keys are formed, how callers share a build, how leases
 * shield files from pruning and how progress is reported. The fixture supplies a scratch folder
 * and a 100-byte source, and passes free space and the clock in through Cache::Policy, so pruning
 * does not depend on the real disk or on waiting. Builds are small callables that write to the
 * destination the cache gives them, and the finished file appears in the folder as the key plus
 * .mp4. Calls that block run on pool workers, while promises hold a build open until the test has
 * seen the state it needs.
 */
#include "Platform/ThreadPools.h"
#include "ProMedia/PlaybackProxyCache.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QThreadPool>

#include <fcntl.h>
#include <sys/stat.h>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <mutex>

using namespace pax;
namespace fs = std::filesystem;

namespace {

using Cache = ProfessionalPlaybackProxyCache;

// Sets access and modification time alike. A failed ASSERT leaves only this helper; the calling
// test carries on.
void setModified(const fs::path& file, std::int64_t seconds, long nanoseconds = 0) {
    timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// The struct starts out zeroed, so a file that cannot be read gives 0.
std::int64_t modifiedSeconds(const fs::path& file) {
    struct stat info {};
    ::stat(file.c_str(), &info);
    return info.st_mtim.tv_sec;
}

// The temporary stream is closed at the end of the statement, so the size is final and a time set
// afterwards is not overwritten by a late flush.
void write(const fs::path& file, std::size_t size) {
    std::ofstream(file, std::ios::binary) << std::string(size, 'p');
}

// Hands the result or exception of `work` to a future. The work must return a value, as there is
// no branch for void. The future does not wait when destroyed, so anything captured by reference
// must outlive the task.
template <class Work>
auto inPool(Work work) {
    using Result = decltype(work());
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    threadPool(Pool::blocking).start([promise, work = std::move(work)]() mutable {
        try {
            promise->set_value(work());
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    return future;
}

// The policy given to each cache calls back into these members, so a cache must not prune after
// its fixture is gone.
class ProxyCache : public ::testing::Test {
protected:
    // The cache folder is only named here, not made. Tests that put files into it themselves have
    // to create it first.
    void SetUp() override {
        root = pax::testing::makeScratchFolder("paxellon-proxies-");
        folder = root / "cache";
        source = root / "clip.mov";
        write(source, 100);
    }
    void TearDown() override { fs::remove_all(root); }

    // An empty `free` stands for free space that cannot be determined.
    std::shared_ptr<Cache> makeCache(std::optional<std::int64_t> free = std::nullopt,
                                     std::ptrdiff_t maxFiles = 20) {
        Cache::Policy policy;
        policy.maxFiles = maxFiles;
        policy.freeSpace = [this, free](const fs::path&) -> std::optional<std::int64_t> {
            // Counts the scripted readings as well as the fixed one, so a test can tell whether
            // the cache asked again.
            ++freeReadings;
            // Scripted readings are handed out first, one for each call; when they run out, the
            // fixed value takes over.
            if (!freeSequence.empty()) {
                auto next = freeSequence.front();
                freeSequence.erase(freeSequence.begin());
                return next;
            }
            return free;
        };
        // Time stands still unless a test moves `now` forward.
        policy.now = [this] { return now; };
        return Cache::create(folder, policy);
    }

    // A build that writes a proxy once `gate` opens (or at once without one).
    Cache::Make counted(std::atomic<int>& builds, std::shared_future<void> gate = {}) {
        // The gate is copied into the build but the counter is held by reference, so the counter
        // must outlive every build that uses it.
        return [&builds, gate](const fs::path&, const fs::path& destination, const CancellationToken& token) {
            ++builds;
            // Written before the wait, so that a partial file exists for as long as the gate is
            // closed.
            std::ofstream(destination) << "proxy";
            // A default-made shared_future has no state and must not be waited on, hence the
            // check.
            if (gate.valid()) gate.wait();
            token.throwIfCancelled();
        };
    }

    // Sorted because a directory is listed in no fixed order. Hidden names are included, so a
    // leftover partial file would show up.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root, folder, source;
    Cache::Clock::time_point now{};
    int freeReadings = 0;
    std::vector<std::optional<std::int64_t>> freeSequence;
};

}  // namespace

// The text joins path, size and modification time by newlines, with the variant as a fourth line
// if there is one. Half a second reads as .5 and a whole second as .0.
TEST_F(ProxyCache, KeyIsTheDigestOfPathSizeTimeAndVariant) {
    setModified(source, 1700000000, 500000000);
    const std::string text = Cache::cacheKeyText(source, std::nullopt);
    EXPECT_EQ(text, source.string() + "\n100\n1700000000.5");
    setModified(source, 1700000000);
    // The "." in the middle disappears, so two spellings of one path share a proxy.
    EXPECT_EQ(Cache::cacheKeyText(root / "." / "clip.mov", "braw-h264-aac-v1"),
              source.string() + "\n100\n1700000000.0\nbraw-h264-aac-v1");

    // Python computes the SHA-256 on its own, which checks the digest without relying on the code
    // under test.
    QProcess python;
    python.start("/usr/bin/python3",
                 {"-c", "import hashlib,sys; print(hashlib.sha256(sys.argv[1].encode()).hexdigest())",
                  QString::fromStdString(Cache::cacheKeyText(source, "v"))});
    ASSERT_TRUE(python.waitForFinished(30'000));
    EXPECT_EQ(Cache::cacheKey(source, "v"), python.readAllStandardOutput().trimmed().toStdString());

    const std::string plain = Cache::cacheKey(source, std::nullopt);
    EXPECT_EQ(plain.size(), 64u);
    EXPECT_NE(plain, Cache::cacheKey(source, "v"));
    // One second's difference is enough for a new key, so an edited clip does not get the proxy of
    // its earlier content.
    setModified(source, 1700000001);
    EXPECT_NE(plain, Cache::cacheKey(source, std::nullopt));
    // Without the file there is no size or time to put into the key.
    EXPECT_THROW(Cache::cacheKey(root / "missing.mov", std::nullopt), FileSystemError);
}

// The gate keeps the first build open until the second caller has joined it. If it opened sooner,
// the second might just find a finished proxy and the sharing would go untested.
TEST_F(ProxyCache, ConcurrentLeasesShareOneBuild) {
    auto cache = makeCache();
    std::atomic<int> builds{0};
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    auto first = inPool([&] { return cache->lease(source, std::nullopt, {}, counted(builds, gate)); });
    const std::string key = Cache::cacheKey(source, std::nullopt);
    ASSERT_TRUE(pax::testing::eventually([&] { return cache->isBuilding(key); }));
    auto second = inPool([&] { return cache->lease(source, std::nullopt, {}, counted(builds, gate)); });
    const fs::path proxy = folder / (key + ".mp4");
    // Both callers are counted while the build is still waiting, so a proxy is already retained
    // before it is finished.
    ASSERT_TRUE(pax::testing::eventually([&] { return cache->retainedCount(proxy) == 2; }));
    open.set_value();
    auto a = first.get();
    auto b = second.get();
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(a->url(), proxy);
    EXPECT_EQ(b->url(), proxy);
    EXPECT_EQ(files(), std::vector<std::string>{key + ".mp4"});  // no partial left
    a->releaseAndWait();
    EXPECT_EQ(cache->retainedCount(proxy), 1);
    a->release();  // a second give-back does nothing
    // Destroying a lease that was given back must not lower the count again, or b's hold would be
    // lost.
    a.reset();
    EXPECT_EQ(cache->retainedCount(proxy), 1);
    b->releaseAndWait();
    EXPECT_EQ(cache->retainedCount(proxy), 0);
}

// The old date makes the touch visible without a sleep. Pruning removes the oldest files first, so
// a touched proxy moves to the back of that line.
TEST_F(ProxyCache, AFoundProxyIsTouchedAndNotRebuilt) {
    auto cache = makeCache();
    std::atomic<int> builds{0};
    const fs::path proxy = cache->ensureProxy(source, std::nullopt, false, {}, {}, counted(builds));
    setModified(proxy, 1000);
    EXPECT_EQ(cache->ensureProxy(source, std::nullopt, false, {}, {}, counted(builds)), proxy);
    EXPECT_EQ(builds, 1);
    EXPECT_GT(modifiedSeconds(proxy), 1000);
}

// After a failure the partial file, the retention and the building entry must all be gone, so that
// a later request can start afresh.
TEST_F(ProxyCache, FailedBuildsLeaveNothing) {
    auto cache = makeCache();
    auto failing = [](const fs::path&, const fs::path& destination, const CancellationToken&) {
        std::ofstream(destination) << "half";
        throw Error("The encoder failed.");
    };
    EXPECT_THROW(cache->lease(source, std::nullopt, {}, failing), Error);
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(cache->retainedCount(folder / (Cache::cacheKey(source, std::nullopt) + ".mp4")), 0);
    EXPECT_FALSE(cache->isBuilding(Cache::cacheKey(source, std::nullopt)));
}

// Here the only caller gives up, yet the build runs to its end. Its own token cannot have been
// cancelled, since `counted` would then have thrown and no proxy would exist.
TEST_F(ProxyCache, ACancelledLeaseWaitsForTheBuildAndGivesBack) {
    auto cache = makeCache();
    std::atomic<int> builds{0};
    std::promise<void> open;
    CancellationSource caller;
    const std::string key = Cache::cacheKey(source, std::nullopt);
    auto leasing = inPool([&] {
        return cache->lease(source, std::nullopt, caller.token(), counted(builds, open.get_future().share()));
    });
    ASSERT_TRUE(pax::testing::eventually([&] { return cache->isBuilding(key); }));
    caller.cancel();
    // The gate is still closed, so an answer within this time would mean that the lease had not
    // waited for the build.
    EXPECT_EQ(leasing.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    open.set_value();
    EXPECT_THROW(leasing.get(), CancelledError);
    EXPECT_TRUE(fs::exists(folder / (key + ".mp4")));  // kept for later requests
    EXPECT_EQ(cache->retainedCount(folder / (key + ".mp4")), 0);
}

// With `true` passed to ensureProxy, the build is stopped once all of its callers have cancelled.
// A caller that cancels earlier stays blocked until the build has ended.
TEST_F(ProxyCache, TheLastUnwantingWaiterCancelsTheBuild) {
    auto cache = makeCache();
    const std::string key = Cache::cacheKey(source, "v");
    std::atomic<bool> stopped{false};
    // This build ends only through its token, so the test would hang if the cancellation never
    // reached it.
    auto untilCancelled = [&](const fs::path&, const fs::path& destination, const CancellationToken& token) {
        std::ofstream(destination) << "partial";
        std::promise<void> cancelled;
        auto registration = token.onCancel([&] { cancelled.set_value(); });
        cancelled.get_future().wait();
        stopped = true;
        token.throwIfCancelled();
    };
    CancellationSource one, two;
    auto first =
        inPool([&] { return cache->ensureProxy(source, "v", true, one.token(), {}, untilCancelled); });
    ASSERT_TRUE(pax::testing::eventually([&] { return cache->isBuilding(key); }));
    auto second =
        inPool([&] { return cache->ensureProxy(source, "v", true, two.token(), {}, untilCancelled); });
    // Both must be counted before the first cancels. Otherwise that one would be the last waiter
    // and would stop the build by itself.
    ASSERT_TRUE(pax::testing::eventually([&] { return cache->waiterCount(key) == 2; }));
    one.cancel();
    // Another caller still wants it: the build goes on.
    EXPECT_EQ(first.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_FALSE(stopped);
    two.cancel();
    EXPECT_THROW(first.get(), CancelledError);
    EXPECT_THROW(second.get(), CancelledError);
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(cache->isBuilding(key));
    EXPECT_TRUE(files().empty());
}

// Starts each case with 21 proxies against a limit of 20. With plenty of space a single deletion
// gives 20. In the third case the readings after three deletions are 100, 100 and 3000000000, and
// the last one ends the pruning at 18. An unknown reading also ends it, so the fourth case stops
// after two deletions, at 19.
TEST_F(ProxyCache, PruningKeepsTheLimitsAndSparesWhatIsInUse) {
    struct Case {
        const char* name;
        bool retainAll;
        std::optional<std::int64_t> free;
        std::vector<std::optional<std::int64_t>> readings;  // after each deletion
        std::size_t left;
    };
    const std::vector<Case> cases = {
        {"one over the count", false, 10'000'000'000, {}, 20},
        {"all retained", true, 10'000'000'000, {}, 21},
        {"low space until the floor", false, 100, {100, 100, 3'000'000'000}, 18},
        {"low space until unknown", false, 100, {100, std::nullopt}, 19},
    };
    for (const Case& c : cases) {
        // Each case begins with an empty folder. The directory named like a proxy is there to show
        // that pruning leaves it alone.
        fs::remove_all(folder);
        fs::create_directories(folder / "sub.mp4");
        auto cache = makeCache(c.free);
        std::vector<std::shared_ptr<ProfessionalPlaybackProxyLease>> leases;
        for (int i = 0; i < 21; ++i) {
            // The numbers run from 100 to 120, with ages in the same order, so p100.mp4 is the
            // oldest.
            const fs::path file = folder / ("p" + std::to_string(100 + i) + ".mp4");
            write(file, 10);
            setModified(file, 1000 + i);
            if (c.retainAll) leases.push_back(cache->leaseExisting(file));
            // Set once more so that the ages stay in order whatever leasing did to the file's
            // time.
            if (c.retainAll) setModified(file, 1000 + i);
        }
        write(folder / ".hidden.partial.mp4", 10);
        write(folder / "upper.MP4", 10);
        // This would be the oldest file of all and the first to go if the ending were matched
        // without regard to case.
        setModified(folder / "upper.MP4", 1);
        // The first reading describes the disk before anything is deleted; the others follow, one
        // after each deletion.
        freeSequence = {c.free};
        freeSequence.insert(freeSequence.end(), c.readings.begin(), c.readings.end());
        now += std::chrono::hours(1);  // an old reading is not reused
        cache->prune(folder, std::nullopt);
        // Only the numbered proxies begin with a small p, so the hidden file, the directory and
        // upper.MP4 are not counted.
        std::size_t proxies = 0;
        for (const auto& name : files())
            if (name.front() == 'p') ++proxies;
        EXPECT_EQ(proxies, c.left) << c.name;
        if (!c.retainAll) {
            EXPECT_FALSE(fs::exists(folder / "p100.mp4")) << c.name;  // the oldest goes first
        }
        EXPECT_TRUE(fs::exists(folder / ".hidden.partial.mp4")) << c.name;
        EXPECT_TRUE(fs::exists(folder / "upper.MP4")) << c.name;
        EXPECT_TRUE(fs::is_directory(folder / "sub.mp4")) << c.name;
        for (auto& lease : leases) lease->releaseAndWait();
    }
}

// The limit is 1 and p0 is the oldest, so it would normally go first. It is passed over but still
// counts towards the limit, so both p1 and p2 have to go.
TEST_F(ProxyCache, TheProtectedFileIsPassedOver) {
    fs::create_directories(folder);
    auto cache = makeCache(10'000'000'000, 1);
    for (int i = 0; i < 3; ++i) {
        write(folder / ("p" + std::to_string(i) + ".mp4"), 10);
        setModified(folder / ("p" + std::to_string(i) + ".mp4"), 1000 + i);
    }
    cache->prune(folder, folder / "p0.mp4");
    EXPECT_EQ(files(), (std::vector<std::string>{"p0.mp4"}));
}

// The folder is empty, so no deletion asks for a further reading. The second prune reuses the
// first answer, and 61 s later it is too old.
TEST_F(ProxyCache, AFreeSpaceReadingIsReusedForAMinute) {
    fs::create_directories(folder);
    auto cache = makeCache(10'000'000'000);
    cache->prune(folder, std::nullopt);
    cache->prune(folder, std::nullopt);
    EXPECT_EQ(freeReadings, 1);
    now += std::chrono::seconds(61);
    cache->prune(folder, std::nullopt);
    EXPECT_EQ(freeReadings, 2);
}

// Only a file directly inside the folder can be leased; anything else gives a null pointer and no
// exception. The path is tidied before the check, so "sub/../c.bin" is accepted, and the ending
// does not matter.
TEST_F(ProxyCache, LeaseExistingOnlyInTheFolder) {
    auto cache = makeCache();
    fs::create_directories(folder / "sub");
    write(folder / "sub" / "a.mp4", 1);
    write(root / "b.mp4", 1);
    write(folder / "c.bin", 1);
    EXPECT_EQ(cache->leaseExisting(folder / "sub" / "a.mp4"), nullptr);
    EXPECT_EQ(cache->leaseExisting(root / "b.mp4"), nullptr);
    EXPECT_EQ(cache->leaseExisting(folder / "missing.mp4"), nullptr);
    auto lease = cache->leaseExisting(folder / "sub" / ".." / "c.bin");
    ASSERT_NE(lease, nullptr);
    EXPECT_EQ(lease->url(), folder / "c.bin");
    EXPECT_EQ(cache->retainedCount(folder / "c.bin"), 1);
    lease.reset();  // dropped: given back on a worker
    EXPECT_TRUE(pax::testing::eventually([&] { return cache->retainedCount(folder / "c.bin") == 0; }));
}

// The build itself puts a file under the final name, as a rival would. The cache must then keep
// that file and not move its own partial over it.
TEST_F(ProxyCache, AProxyFinishedMeanwhileIsKeptAndThePartialDropped) {
    auto cache = makeCache();
    const std::string key = Cache::cacheKey(source, std::nullopt);
    auto racing = [&](const fs::path&, const fs::path& destination, const CancellationToken&) {
        std::ofstream(destination) << "mine";
        std::ofstream(folder / (key + ".mp4")) << "theirs";  // another build won
    };
    const fs::path proxy = cache->ensureProxy(source, std::nullopt, false, {}, {}, racing);
    std::ifstream in(proxy);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "theirs");
    EXPECT_EQ(files(), std::vector<std::string>{key + ".mp4"});
}

// The monitor reports the partial file's size while the build writes it, and
// has stopped for good by the time the proxy is handed out or the build fails.
TEST_F(ProxyCache, TheProgressMonitorFollowsThePartialFileUntilTheBuildEnds) {
    auto cache = makeCache();
    // The second pass takes another clip and variant, as the proxy kept from the first would
    // otherwise be found and nothing built.
    for (const bool fails : {false, true}) {
        std::mutex mutex;
        std::vector<std::int64_t> reports;
        auto reported = [&](std::int64_t size) {
            std::lock_guard lock(mutex);
            return std::find(reports.begin(), reports.end(), size) != reports.end();
        };
        // Each promise holds the build at one size until that size has been reported, so the
        // monitor cannot miss a step.
        std::promise<void> seen1000, seen4000;
        Cache::Make make = [&](const fs::path&, const fs::path& destination, const CancellationToken&) {
            std::ofstream out(destination, std::ios::binary);
            // Without the flush the bytes could stay in the stream's buffer and the file would
            // still look empty.
            out << std::string(1000, 'a') << std::flush;
            seen1000.get_future().wait();
            out << std::string(3000, 'b') << std::flush;
            seen4000.get_future().wait();
            if (fails) throw std::runtime_error("the encoder stopped");
        };
        auto progress = [&](std::int64_t size) {
            std::lock_guard lock(mutex);
            reports.push_back(size);
        };
        const fs::path clip = root / (fails ? "failing.mov" : "clip.mov");
        write(clip, 100);
        auto building = inPool([&] {
            return cache->ensureProxy(clip, fails ? std::optional<std::string>("f") : std::nullopt, false, {},
                                      progress, make);
        });
        ASSERT_TRUE(pax::testing::eventually([&] { return reported(1000); }));
        seen1000.set_value();
        ASSERT_TRUE(pax::testing::eventually([&] { return reported(4000); }));
        seen4000.set_value();
        // The exception must arrive with its own type, not wrapped in one of the cache's errors.
        if (fails)
            EXPECT_THROW(building.get(), std::runtime_error);
        else
            EXPECT_EQ(fs::file_size(building.get()), 4000u);
        std::size_t count;
        {
            // The count is taken after get() has returned, the point from which no further report
            // may come. The sizes must never go down, because the build only appends.
            std::lock_guard lock(mutex);
            count = reports.size();
            EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
        }
        // Longer than a monitor period: a monitor still running would report again.
        (void)pax::testing::eventually([] { return false; }, std::chrono::milliseconds(700));
        std::lock_guard lock(mutex);
        EXPECT_EQ(reports.size(), count) << (fails ? "failed build" : "finished build");
    }
}
