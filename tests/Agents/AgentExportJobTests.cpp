// The export job runner: item outcomes, cancel, revocation, one job at a time,
// and durability when the process is killed mid-export.

#include "AgentsTestSupport.h"

#include "Agents/AgentExport.h"
#include "Agents/AgentExportJobs.h"
#include "Agents/ExportReceiptStore.h"
#include "Database/Sqlite.h"
#include "PaxellonKit/Core/Crypto.h"
#include "Platform/AsyncLimiter.h"
#include "Platform/Clocks.h"
#include "Platform/FilePublisher.h"
#include "Previews/PreviewImage.h"
#include "Previews/PreviewJPEG.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "support/Eventually.h"
#include "support/Subprocess.h"

#include "AgentProtocol.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <numeric>
#include <random>

using namespace pax;
using namespace pax::testing;
using nlohmann::json;

namespace {

// Exports answered by the test: a photo id listed in `failing` fails, one in
// `slow` waits until cancelled; others complete at once.
struct FakeExports {
    // The two sets are filled by a test before it starts a job. An id in both would wait first and
    // then fail, as the wait comes first in item().
    std::set<std::int64_t> failing;
    std::set<std::int64_t> slow;
    // Counts calls on entry, before any wait or failure, so a test can tell that a slow item has
    // been reached.
    int started = 0;
    // Keeps each manifest text handed over, so tests can check both its content and whether one
    // was made at all.
    std::vector<std::string> manifests;

    AgentExportJobs::Export item() {
        return [this](std::int64_t id, CancellationToken token) -> QCoro::Task<AgentExportResult> {
            ++started;
            // The wait takes the job's token, so a cancel ends it long before the 60 seconds are
            // up.
            if (slow.count(id)) co_await sleepFor(std::chrono::seconds(60), token);
            if (failing.count(id)) throw AgentError("Original source unavailable");
            // Path and size both come from the id, so a row can be traced to its photo: id 9 gives
            // /exports/p9.jpg and 90 bytes.
            co_return AgentExportResult{"/exports/p" + std::to_string(id) + ".jpg", id * 10};
        };
    }
    AgentExportJobs::PublishManifest manifest() {
        return [this](std::string text, CancellationToken) -> QCoro::Task<AgentExportResult> {
            manifests.push_back(text);
            co_return AgentExportResult{"/exports/Paxellon-export-1.json",
                                        static_cast<std::int64_t>(text.size())};
        };
    }
};

class ExportJobs : public ::testing::Test {
protected:
    // Returns once the job is accepted, while its items may still be running; settle() waits for
    // the end.
    json start(const std::string& id, std::vector<std::int64_t> ids, std::string format = "original") {
        return runToEnd(jobs.start(id, std::move(ids), std::move(format), std::nullopt, fakes.item(),
                                   fakes.manifest(), {}));
    }
    // Gives the refusal text, or "<started>" when the job was accepted, so an unexpected start
    // shows up as a plain mismatch. Exceptions other than AgentError pass through and fail the
    // test.
    std::string refusal(const std::string& id, std::vector<std::int64_t> ids,
                        std::string format = "original") {
        try {
            start(id, std::move(ids), std::move(format));
        } catch (const AgentError& error) {
            return error.message();
        }
        return "<started>";
    }
    // Waits until no job is active and then asks for this one, which works because only one job
    // runs at a time. It uses EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    json settle(const std::string& id) {
        EXPECT_TRUE(eventually([&] { return !jobs.activeID(); }));
        return runToEnd(jobs.status(id));
    }
    // Reads one page of at most 100 rows, enough for the small batches whose rows are checked
    // here.
    json items(const std::string& id) { return runToEnd(jobs.items(id, 100, 0)).at("items"); }

    // Must stay declared ahead of jobs, whose initializer builds its database path from it.
    std::filesystem::path folder = makeScratchFolder("paxellon-export-jobs-");
    AgentExportJobs jobs{folder / "AgentExportReceipts.sqlite"};
    FakeExports fakes;
};

TEST_F(ExportJobs, AFailedItemLeavesTheOthersExportedAndTheJobPartial) {
    fakes.failing = {7};
    const json started = start("batch", {5, 7, 9});
    EXPECT_EQ(started.at("job_id"), "batch");
    const json done = settle("batch");
    EXPECT_EQ(done.at("state"), "partial");
    EXPECT_EQ(done.at("completed"), 2);
    EXPECT_EQ(done.at("failed"), 1);
    const json rows = items("batch");
    // The whole row is compared, so a failed item must carry its error and no path or size.
    EXPECT_EQ(
        rows.at(1),
        json({{"index", 1}, {"photo_id", 7}, {"state", "failed"}, {"error", "Original source unavailable"}}));
    // Photo 9 comes after the failed photo 7, so this shows that the batch went on past the
    // failure.
    EXPECT_EQ(rows.at(2).at("path"), "/exports/p9.jpg");
    EXPECT_EQ(jobs.message(), QStringLiteral("Export partial"));
    ASSERT_EQ(fakes.manifests.size(), 1u);
    // The manifest already states the job's outcome, although the job can record the manifest's
    // path only after it has been published.
    EXPECT_EQ(json::parse(fakes.manifests[0]).at("state"), "partial");
    EXPECT_EQ(done.at("manifest_path"), "/exports/Paxellon-export-1.json");
}

TEST_F(ExportJobs, CancelStopsTheItemInProgressAndSettlesTheRest) {
    fakes.slow = {3};
    start("five", {1, 2, 3, 4, 5});
    // Items of this job start one after another, so a count of 3 means photos 1 and 2 are done and
    // photo 3 is waiting on its token.
    ASSERT_TRUE(eventually([&] { return fakes.started == 3; }));
    EXPECT_EQ(refusal("other", {8}), "An export is already running; poll get_export or cancel it first");
    EXPECT_EQ(start("five", {1, 2, 3, 4, 5}).at("state"), "running") << "a replay of the running job";
    // Cancel only asks the job to stop. It answers with the state at that moment, still "running",
    // and the final state comes once the item in progress has ended.
    EXPECT_EQ(runToEnd(jobs.cancel("five")).at("state"), "running");
    const json done = settle("five");
    EXPECT_EQ(done.at("state"), "cancelled");
    const json rows = items("five");
    EXPECT_EQ(rows.at(1).at("state"), "completed");
    // The item that was under way and the items that never began get different messages. Rows
    // count from 0, so row 2 is photo 3 and rows 3 and 4 are photos 4 and 5.
    EXPECT_EQ(rows.at(2).at("error"), "Export cancelled");
    EXPECT_EQ(rows.at(3).at("error"), "Export cancelled before completion");
    EXPECT_EQ(rows.at(4).at("state"), "cancelled");
    EXPECT_EQ(jobs.message(), QStringLiteral("Export cancelled"));
    EXPECT_EQ(fakes.manifests.size(), 1u) << "a cancelled batch still gets its manifest";
    // Cancelling a settled job changes nothing and returns its final state.
    EXPECT_EQ(runToEnd(jobs.cancel("five")).at("state"), "cancelled");
}

TEST_F(ExportJobs, RevokingExportsCancelsTheJobWithoutAManifest) {
    fakes.slow = {2};
    start("revoked", {1, 2, 3});
    // Photo 1 is finished and photo 2 is waiting, so the permission goes away in the middle of the
    // batch.
    ASSERT_TRUE(eventually([&] { return fakes.started == 2; }));
    jobs.revokePermission();
    const json done = settle("revoked");
    EXPECT_EQ(done.at("state"), "cancelled");
    EXPECT_TRUE(fakes.manifests.empty());
    // Unlike a plain cancel, which still writes its manifest, a revoked job may write nothing
    // more. The receipt says why the manifest is absent.
    EXPECT_TRUE(done.contains("manifest_error"));
}

TEST_F(ExportJobs, RequestsOutsideTheLimitsAreRefusedAndRecordNothing) {
    const std::string invalid =
        "Invalid export request; maximum 1000 photos or 10000 collection items, with no duplicate IDs";
    std::vector<std::int64_t> many(1001);
    // Numbering the ids from 1 keeps them distinct and above zero, so the count of 1001 is the
    // only thing wrong with this request.
    std::iota(many.begin(), many.end(), 1);
    EXPECT_EQ(refusal("a", many), invalid);
    EXPECT_EQ(refusal("b", {1, 2, 1}), invalid);
    EXPECT_EQ(refusal("c", {0}), invalid);
    EXPECT_EQ(refusal("d", {1}, "tiff"), invalid);
    EXPECT_EQ(refusal("", {1}), "Export request_id must be 1...100 characters and at most 1024 UTF-8 bytes");
    EXPECT_EQ(refusal(std::string(101, 'r'), {1}),
              "Export request_id must be 1...100 characters and at most 1024 UTF-8 bytes");
    // A refused request must not use up its request_id or appear in the history. Comparing the
    // whole answer also shows that there is no next page.
    EXPECT_EQ(runToEnd(jobs.history(10, std::nullopt)), json({{"jobs", json::array()}}));
    // Dropping one id leaves 1000 photos, and the request_id has 100 characters, so both limits
    // are tested at their largest accepted value.
    many.pop_back();
    EXPECT_EQ(start(std::string(100, 'r'), many).at("total"), 1000);
}

// ---- killed mid-export, a preview job ----

// A preview job settles its items in rounds; a kill in the middle of a round
// leaves those items interrupted, and every completed receipt still names a
// whole file of its size.
const SubprocessEntry previewExportUntilKilled("PreviewExportUntilKilled", [] {
    // The parent test sets both variables before it launches this process.
    const std::filesystem::path folder = std::getenv("PAXELLON_EXPORT_FOLDER");
    const std::string job = std::getenv("PAXELLON_EXPORT_JOB");
    // The same receipt database serves each run, so opening it here also settles whatever the
    // previously killed run left unfinished.
    AgentExportJobs jobs(folder / "AgentExportReceipts.sqlite");
    const Blob destination = SecurityScopedBookmarkStore::makeBookmark((folder / "exports").string());
    auto image = PreviewImage::allocate(320, 240, PreviewPixelFormat::rgb8);
    // Each rgb8 pixel takes three bytes, so a row of 320 pixels has 960 to fill. The pattern gives
    // the encoder some detail to work on.
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width * 3; ++x) image.mutableRow(y)[x] = static_cast<std::uint8_t>(x ^ y);
    const auto encoded = PreviewJPEG::encode(image, 0.8);
    const Blob preview(encoded->begin(), encoded->end());
    // Each item exports the same preview under the same requested name and ignores its photo id.
    // The unique part added to published names keeps the 400 files apart.
    AgentExportJobs::Export item =
        [preview, destination](std::int64_t, CancellationToken token) -> QCoro::Task<AgentExportResult> {
        auto perform = [preview, destination, token]() {
            return AgentExport::perform(AgentExport::PreviewSource{preview}, "IMG.HEIC", destination, token);
        };
        co_return co_await AgentExport::limiter().run(perform);
    };
    // A long batch leaves plenty of work outstanding when the kill arrives.
    std::vector<std::int64_t> ids(400);
    std::iota(ids.begin(), ids.end(), 1);
    runToEnd(jobs.start(job, ids, "preview", std::nullopt, item, {}, {}));
    // start() returns while the batch is still going, so the process has to stay here until it is
    // killed or the job ends. The two minutes only bound a child that nobody kills.
    eventually([&] { return !jobs.activeID(); }, std::chrono::seconds(120));
    return 0;
});

TEST(ExportDurability, APreviewJobKilledMidRoundKeepsEveryCompletedReceiptTrue) {
    const auto folder = makeScratchFolder("paxellon-export-kill-previews-");
    std::filesystem::create_directories(folder / "exports");
    // The fixed seed repeats the same delays on each execution, though where a kill lands still
    // depends on the speed of the machine.
    std::mt19937 random(20261215);
    // Counts finished files only; those still being written have names that begin with a dot.
    auto published = [&] {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder / "exports"))
            count += !entry.path().filename().string().starts_with(".");
        return count;
    };
    for (int run = 0; run < 4; ++run) {
        // Files of earlier runs stay in the folder, so progress is measured against this count and
        // not against zero.
        const std::size_t before = published();
        QProcess child;
        auto environment = QProcessEnvironment::systemEnvironment();
        // The child is this same test program. The variable selects the entry it runs in place of
        // the tests.
        environment.insert(subprocessVariable, QStringLiteral("PreviewExportUntilKilled"));
        environment.insert(QStringLiteral("PAXELLON_EXPORT_FOLDER"), QString::fromStdString(folder.string()));
        // Each run needs a new job id, since a known id would be answered with the earlier job
        // instead of starting another.
        environment.insert(QStringLiteral("PAXELLON_EXPORT_JOB"), QStringLiteral("previews-%1").arg(run));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {});
        ASSERT_TRUE(child.waitForStarted(10000));
        ASSERT_TRUE(eventually([&] { return published() > before; }, std::chrono::seconds(30)));
        // Once a first new file has appeared, the kill comes 0 to 399 ms later. SIGKILL leaves the
        // child no chance to clean up or close its database, so what is on disk at that moment is
        // all that remains.
        QThread::msleep(random() % 400);
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        // The child must be gone before the next run, or the final check, opens the same database.
        ASSERT_TRUE(child.waitForFinished(10000));
    }
    // Opening the store is itself part of the test: it marks what the last killed run left
    // unfinished as interrupted, so the count below must be zero.
    ExportReceiptStore store(folder / "AgentExportReceipts.sqlite");
    EXPECT_EQ(store.connectionForTesting().fetchOne<std::int64_t>(
                  "SELECT COUNT(*) FROM export_items WHERE state IN ('pending','running')"),
              0);
    int completed = 0;
    for (const auto& receipt : store.history(100, std::nullopt).rows) {
        for (std::int64_t offset = 0;;) {
            // A job of 400 items comes in four pages of 100, and a missing next offset ends the
            // loop.
            const auto page = store.items(receipt.id, 100, offset);
            for (const auto& row : page.rows) {
                if (row.state != "completed") continue;
                ++completed;
                ASSERT_TRUE(row.path && row.bytes);
                // file_size throws when the file is missing, so a receipt naming a lost file fails
                // the test as well as one with a wrong size.
                EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(*row.path)), *row.bytes);
            }
            if (!page.next) break;
            offset = *page.next;
        }
    }
    // Without this the test would pass even if no item had ever completed.
    EXPECT_GT(completed, 0);
}

// ---- killed mid-export ----

const SubprocessEntry exportUntilKilled("ExportBatchUntilKilled", [] {
    const std::filesystem::path folder = std::getenv("PAXELLON_EXPORT_FOLDER");
    const std::string job = std::getenv("PAXELLON_EXPORT_JOB");
    AgentExportJobs jobs(folder / "AgentExportReceipts.sqlite");
    const Blob root = SecurityScopedBookmarkStore::makeBookmark((folder / "archive").string());
    const Blob destination = SecurityScopedBookmarkStore::makeBookmark((folder / "exports").string());
    // Each id reads its own file, p1.bin to p40.bin, through the archive bookmark, so the parent
    // can match each copy with its source.
    AgentExportJobs::Export item =
        [root, destination](std::int64_t id, CancellationToken token) -> QCoro::Task<AgentExportResult> {
        auto perform = [root, destination, id, token]() {
            return AgentExport::perform(AgentExport::FileSource{root, "p" + std::to_string(id) + ".bin"},
                                        "p" + std::to_string(id) + ".bin", destination, token);
        };
        co_return co_await AgentExport::limiter().run(perform);
    };
    // Must agree with the 40 source files the parent test writes.
    std::vector<std::int64_t> ids(40);
    std::iota(ids.begin(), ids.end(), 1);
    runToEnd(jobs.start(job, ids, "original", std::nullopt, item, {}, {}));
    eventually([&] { return !jobs.activeID(); }, std::chrono::seconds(60));
    return 0;
});

// Gives the SHA-256 of the whole content as hex, so two files match only when their bytes do. A
// file that cannot be opened is hashed as empty and matches no source here.
std::string digest(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    return hexDigestString(crypto::sha256(std::string_view(bytes)));
}

TEST(ExportDurability, KilledAtRandomMomentsNoJobStaysRunningAndEveryCompletedReceiptIsTrue) {
    const auto folder = makeScratchFolder("paxellon-export-kill-");
    std::filesystem::create_directories(folder / "archive");
    std::filesystem::create_directories(folder / "exports");
    std::mt19937 random(20261214);
    std::map<std::int64_t, std::string> sources;
    for (std::int64_t id = 1; id <= 40; ++id) {
        const auto path = folder / "archive" / ("p" + std::to_string(id) + ".bin");
        std::ofstream out(path, std::ios::binary);
        // Sizes run from 200,000 to 499,999 bytes of random content, so a cut-off or mixed-up copy
        // would show in the digest.
        std::string block(200000 + static_cast<std::size_t>(random() % 300000), '\0');
        for (auto& c : block) c = static_cast<char>(random());
        out << block;
        // Closing writes out the buffered bytes; a digest taken earlier could miss the end of the
        // file.
        out.close();
        sources[id] = digest(path);
    }
    auto published = [&] {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder / "exports"))
            count += !entry.path().filename().string().starts_with(".");
        return count;
    };
    for (int run = 0; run < 8; ++run) {
        const std::size_t before = published();
        QProcess child;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(subprocessVariable, QStringLiteral("ExportBatchUntilKilled"));
        environment.insert(QStringLiteral("PAXELLON_EXPORT_FOLDER"), QString::fromStdString(folder.string()));
        environment.insert(QStringLiteral("PAXELLON_EXPORT_JOB"), QStringLiteral("run-%1").arg(run));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {});
        ASSERT_TRUE(child.waitForStarted(10000));
        // Killed once it is under way, at a random moment of its batch.
        ASSERT_TRUE(eventually([&] { return published() > before; }, std::chrono::seconds(30)));
        // These batches are a tenth as long as the preview ones, so the delay is at most 59 ms.
        QThread::msleep(random() % 60);
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished(10000));
    }
    // The last killed run has had no successor to settle its job, so opening the store here has to
    // do it.
    ExportReceiptStore store(folder / "AgentExportReceipts.sqlite");
    EXPECT_EQ(store.connectionForTesting().fetchOne<std::int64_t>(
                  "SELECT COUNT(*) FROM export_jobs WHERE state IN ('running','finalizing')"),
              0);
    int completed = 0;
    for (const auto& receipt : store.history(100, std::nullopt).rows) {
        std::int64_t offset = 0;
        for (;;) {
            const auto page = store.items(receipt.id, 100, offset);
            for (const auto& item : page.rows) {
                if (item.state != "completed") continue;
                ++completed;
                ASSERT_TRUE(item.path && item.bytes);
                EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(*item.path)), *item.bytes);
                // The size alone would accept a full-length file with wrong bytes. The digest is
                // looked up by photo id, so a copy of another photo fails too.
                EXPECT_EQ(digest(*item.path), sources.at(item.photoID)) << *item.path;
            }
            if (!page.next) break;
            offset = *page.next;
        }
    }
    // A killed run's partial stays hidden until the next export into the
    // folder removes it: only the last run's can be left; nothing else is
    // left half-written.
    int partials = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "exports")) {
        const auto name = entry.path().filename().string();
        if (FilePublisher::isPartialName(name)) {
            ++partials;
            continue;
        }
        // Anything not recognised as a partial must look like a published copy: "p", the id, the
        // unique part and ".bin".
        EXPECT_TRUE(name.starts_with("p") && name.ends_with(".bin")) << name;
    }
    EXPECT_LE(partials, 1) << "partials of earlier killed runs were left behind";
    EXPECT_GT(completed, 0);
}

}  // namespace
