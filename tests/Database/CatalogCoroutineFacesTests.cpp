// The catalogue as a main-thread model awaits it: the work waits on the pool,
// never on the main thread, the result or the error comes back on the main
// thread, a token stops a face, and a face holds the database it runs on.

#include "CatalogTestSupport.h"
#include "StatementCanceller.h"

#include "Database/Archive.h"
#include "Database/BrowseQuery.h"
#include "Database/SearchTypes.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <thread>

namespace pax::testing {
namespace {

bool onMainThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

class CatalogFacesTest : public CatalogTest {};

TEST_F(CatalogFacesTest, AWriteWaitsOffTheMainThreadFinishesOnItAndHoldsTheDatabase) {
    const auto archive = addArchive();
    addPhoto(archive, "a.jpg");
    addPhoto(archive, "b.jpg");

    // Another writer holds the catalogue: the face must wait for it on the pool.
    Latch holding(1);
    Latch release(1);
    std::thread other([pool = &db->dbWriter(), &holding, &release] {
        pool->writeWithoutTransaction([&](Connection&) {
            holding.countDown();
            release.wait();
        });
    });
    ASSERT_TRUE(holding.wait());

    bool finished = false;
    bool finishedOnMain = false;
    // Not a shared_ptr: the face alone is to keep the database.
    AppDatabase* database = db.get();
    auto body = [&]() -> QCoro::Task<> {
        co_await database->refreshArchiveTotalsAsync(archive);
        finishedOnMain = onMainThread();
        finished = true;
    };
    auto task = body();
    // Had the write run here, this thread would have waited for the other writer.
    EXPECT_FALSE(finished);

    const std::weak_ptr<AppDatabase> weak = db;
    db.reset();
    EXPECT_FALSE(weak.expired());

    release.countDown();
    runToEnd(std::move(task));
    other.join();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(finishedOnMain);
    EXPECT_TRUE(weak.expired());
    db = AppDatabase::open();
    const auto archives = db->allArchives();
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_EQ(archives[0].totalPhotos, 2);
}

TEST_F(CatalogFacesTest, AnErrorReachesTheAwaitingCoroutineOnTheMainThread) {
    Archive missing;
    missing.id = 999;
    missing.name = "Gone";
    bool caught = false;
    auto body = [&]() -> QCoro::Task<> {
        try {
            co_await db->saveArchiveAsync(missing);
        } catch (const DatabaseError& error) {
            caught = onMainThread();
            EXPECT_EQ(error.primaryResultCode(), SQLITE_NOTFOUND);
        }
    };
    runToEnd(body());
    EXPECT_TRUE(caught);
}

TEST_F(CatalogFacesTest, ResultsComeBackAsTheBlockingCallsGiveThem) {
    const auto archive = addArchive();
    const auto first = addPhoto(archive, "x/a.jpg");
    const auto second = addPhoto(archive, "x/b.jpg");
    addPhoto(archive, "y/c.jpg", 0);
    auto body = [&]() -> QCoro::Task<> {
        EXPECT_EQ(co_await db->countPendingAsync(archive), 1);
        std::vector<std::int64_t> ids{second, first};
        const auto inOrder = co_await db->photosInIDOrderAsync(ids);
        EXPECT_EQ(inOrder.size(), 2u);
        if (inOrder.size() == 2u) {
            EXPECT_EQ(inOrder[0].id, second);
            EXPECT_EQ(inOrder[1].id, first);
        }
        const auto after = co_await db->completePhotoIDsAfterAsync(archive, first, 10);
        EXPECT_EQ(after, std::vector<std::int64_t>{second});

        std::vector<std::int64_t> requeued{first};
        co_await db->updateProcessingStatesAsync(requeued);
        EXPECT_EQ(co_await db->countPendingAsync(archive), 2);
        BrowseQuery query;
        query.archiveId = archive;
        query.extensions = std::set<std::string>{"jpg"};
        query.limit = 10;
        EXPECT_EQ(co_await db->browseCountAsync(query), 1);
        const auto rows = co_await db->browsePageAsync(query);
        EXPECT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows.empty() ? std::optional<std::int64_t>() : rows[0].id, second);
        EXPECT_TRUE(onMainThread());
    };
    runToEnd(body());
}

TEST_F(CatalogFacesTest, ATokenStopsAFaceBeforeOrWhileItReads) {
    StatementCanceller canceller;
    // Connections opened from here on carry the canceller's hook.
    db.reset();
    db = AppDatabase::open();
    const auto archive = addArchive();
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
        "INSERT INTO photo (archiveId, relativePath, fileName, fileExtension, fileSize, processingState, "
        "createdAt, updatedAt) SELECT " +
        std::to_string(archive) +
        ", 'p/' || i || '.jpg', 'name' || i || '.jpg', 'jpg', 1, 4, '2024-01-01 00:00:00.000', "
        "'2024-01-01 00:00:00.000' FROM n");

    const auto stopped = [&](CancellationToken token) {
        bool cancelled = false;
        auto body = [&]() -> QCoro::Task<> {
            try {
                const std::string text = "name";
                co_await db->searchFileNamesAsync(text, archive, std::nullopt, std::nullopt, true, 1000000,
                                                  token);
            } catch (const CancelledError&) {
                cancelled = onMainThread();
            } catch (const DatabaseError& error) {
                cancelled = onMainThread() && isInterruption(error);
            }
        };
        runToEnd(body());
        return cancelled;
    };

    CancellationSource before;
    before.cancel();
    EXPECT_TRUE(stopped(before.token()));

    CancellationSource during;
    canceller.arm(during);
    EXPECT_TRUE(stopped(during.token()));
    EXPECT_TRUE(canceller.fired());

    // Without a cancel the same read runs to its end.
    CancellationSource never;
    bool complete = false;
    auto body = [&]() -> QCoro::Task<> {
        const std::string text = "name";
        const auto hits = co_await db->searchFileNamesAsync(text, archive, std::nullopt, std::nullopt, true,
                                                            1000000, never.token());
        complete = hits.size() == 20000u;
    };
    runToEnd(body());
    EXPECT_TRUE(complete);
}

}  // namespace
}  // namespace pax::testing
