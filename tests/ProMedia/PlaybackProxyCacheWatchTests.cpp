// The cache under load, watched from outside: with room for one file, leases,
// builds and give-backs run side by side while inotifywait reports every
// deletion in the folder; none may hit a file that is leased or being built.

#include "Platform/ThreadPools.h"
#include "ProMedia/PlaybackProxyCache.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QThreadPool>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace pax::testing {
namespace {

namespace fs = std::filesystem;
using Cache = ProfessionalPlaybackProxyCache;

TEST(ProxyCacheWatched, NoLeasedOrBuildingFileIsDeleted) {
    const fs::path root = makeScratchFolder("paxellon-proxies-watched-");
    const fs::path folder = root / "cache";
    fs::create_directories(folder);
    // One source per lease, so a deleted name never comes back and an event
    // cannot be mistaken for a later copy's.
    const int workers = 6, rounds = 4;
    std::vector<fs::path> sources;
    for (int i = 0; i < workers * rounds; ++i) {
        sources.push_back(root / ("clip-" + std::to_string(i) + ".mov"));
        std::ofstream(sources.back()) << std::string(100 + i, 'c');
    }
    Cache::Policy policy;
    policy.maxFiles = 1;
    policy.freeSpace = [](const fs::path&) -> std::optional<std::int64_t> { return std::int64_t{1} << 40; };
    auto cache = Cache::create(folder, policy);

    QProcess watcher;
    watcher.start(
        QStringLiteral("inotifywait"),
        {QStringLiteral("-m"), QStringLiteral("-e"), QStringLiteral("delete"), QStringLiteral("--format"),
         QStringLiteral("%e %f"), QString::fromStdString(folder.string())});
    ASSERT_TRUE(watcher.waitForStarted());
    ASSERT_TRUE(eventually([&] { return watcher.readAllStandardError().contains("Watches established"); }));

    // Each worker leases, checks its file while holding it, and gives it back.
    std::atomic<int> stillThere{0}, gone{0};
    std::vector<std::future<void>> done;
    for (int w = 0; w < workers; ++w) {
        auto promise = std::make_shared<std::promise<void>>();
        done.push_back(promise->get_future());
        threadPool(Pool::blocking).start([&, w, promise] {
            try {
                for (int round = 0; round < rounds; ++round) {
                    const fs::path& source = sources[w * rounds + round];
                    auto lease = cache->lease(
                        source, std::nullopt, {},
                        [](const fs::path&, const fs::path& destination, const CancellationToken&) {
                            std::ofstream(destination) << std::string(4096, 'p');
                        });
                    for (int check = 0; check < 3; ++check) {
                        (fs::exists(lease->url()) ? stillThere : gone)++;
                        std::this_thread::sleep_for(std::chrono::milliseconds(15));
                    }
                    lease->release();
                }
                promise->set_value();
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
    }
    // Every deletion seen while the workers run is checked against what the cache holds.
    std::vector<std::string> deleted, wrongly;
    auto readEvents = [&] {
        while (watcher.canReadLine()) {
            const std::string line = watcher.readLine().trimmed().toStdString();
            const std::string name = line.substr(line.find(' ') + 1);
            deleted.push_back(name);
            if (cache->retainedCount(folder / name) > 0 || name.front() == '.') wrongly.push_back(line);
        }
    };
    ASSERT_TRUE(eventually([&] {
        readEvents();
        return std::all_of(done.begin(), done.end(), [](const std::future<void>& f) {
            return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
    }));
    for (auto& f : done) f.get();
    watcher.waitForReadyRead(200);
    readEvents();
    watcher.kill();
    watcher.waitForFinished();

    EXPECT_EQ(gone.load(), 0);
    EXPECT_EQ(stillThere.load(), workers * rounds * 3);
    EXPECT_TRUE(wrongly.empty()) << wrongly.front();
    EXPECT_FALSE(deleted.empty());  // the one-file limit did prune
    fs::remove_all(root);
}

}  // namespace
}  // namespace pax::testing
