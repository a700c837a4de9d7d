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

#include <atomic>
#include <functional>
#include <string_view>
#include <thread>
#include <utility>

namespace pax::testing {
namespace {

// Compares against the thread the application object lives in, so a QCoreApplication must exist
// before any test here calls it.
bool onMainThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

class CatalogFacesTest : public CatalogTest {};

// The steps run in a fixed order: another writer takes the catalogue, the face starts and has to
// wait, the fixture gives up its reference, and only then is the other writer let go. Moving the
// release earlier would let the write finish before the checks on waiting and on ownership mean
// anything.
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
    // Without this wait the face could reach the writer first and finish without ever queueing.
    ASSERT_TRUE(holding.wait());

    bool finished = false;
    bool finishedOnMain = false;
    // Not a shared_ptr: the face alone is to keep the database.
    AppDatabase* database = db.get();
    // The coroutine reads its captures through the closure, not from its own frame, so the closure
    // needs a name that outlives the task. The same holds for the other bodies below.
    auto body = [&]() -> QCoro::Task<> {
        co_await database->refreshArchiveTotalsAsync(archive);
        finishedOnMain = onMainThread();
        finished = true;
    };
    // A QCoro::Task starts running when it is called, so the write is already requested here and
    // the body is suspended at its co_await.
    auto task = body();
    // Had the write run here, this thread would have waited for the other writer.
    EXPECT_FALSE(finished);

    const std::weak_ptr<AppDatabase> weak = db;
    // Drops the fixture's reference while the write is still queued. The weak pointer can only
    // stay alive through a reference held by the pending face.
    db.reset();
    EXPECT_FALSE(weak.expired());

    // Has to come before runToEnd: the face waits for the other writer, which waits for this
    // latch.
    release.countDown();
    runToEnd(std::move(task));
    other.join();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(finishedOnMain);
    EXPECT_TRUE(weak.expired());
    // Opens the library again to read the total from storage: two photos were added, so the
    // refreshed archive must say 2.
    db = AppDatabase::open();
    const auto archives = db->allArchives();
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_EQ(archives[0].totalPhotos, 2);
}

TEST_F(CatalogFacesTest, AnErrorReachesTheAwaitingCoroutineOnTheMainThread) {
    Archive missing;
    // The library is new and has no archives, so no row can match this id and the save must fail
    // with SQLITE_NOTFOUND.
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

TEST_F(CatalogFacesTest, RecordsByIDComeWholeInTheOrderAskedWithRepeatsKept) {
    const auto archive = addArchive();
    const auto a = addPhoto(archive, "x/a.jpg");
    const auto b = addPhoto(archive, "x/b.jpg");
    const auto c = addPhoto(archive, "y/c.jpg");
    // The last photo added has id c, so nothing in this library has an id 1000 above it.
    const std::int64_t unknown = c + 1000;
    struct Case {
        const char* name;
        std::vector<std::int64_t> ids;
        std::vector<std::int64_t> expected;
    };
    // Unknown ids vanish without leaving a gap, while repeats keep their places: {a, c, a, a,
    // unknown, c} gives five records, a, c, a, a, c.
    const Case cases[] = {
        {"reversed", {c, b, a}, {c, b, a}},
        {"an unknown id left out", {b, unknown, a}, {b, a}},
        {"repeats", {a, c, a, a, unknown, c}, {a, c, a, a, c}},
        {"none", {}, {}},
    };
    for (const auto& testCase : cases) {
        auto body = [&]() -> QCoro::Task<> {
            const auto photos = co_await db->photosInIDOrderAsync(testCase.ids);
            std::vector<std::int64_t> got;
            for (const auto& photo : photos) {
                // A record without an id shows up as -1 in the comparison instead of an empty
                // optional being dereferenced.
                got.push_back(photo.id.value_or(-1));
                // A record moved out for an earlier place would come back empty.
                EXPECT_FALSE(photo.relativePath.empty()) << testCase.name;
                EXPECT_EQ(photo.archiveId, archive) << testCase.name;
            }
            EXPECT_EQ(got, testCase.expected) << testCase.name;
        };
        runToEnd(body());
    }
}

TEST_F(CatalogFacesTest, ResultsComeBackAsTheBlockingCallsGiveThem) {
    const auto archive = addArchive();
    const auto first = addPhoto(archive, "x/a.jpg");
    const auto second = addPhoto(archive, "x/b.jpg");
    // State 0 makes this the single pending photo. The two above take the default state 4 and
    // count as complete.
    addPhoto(archive, "y/c.jpg", 0);
    auto body = [&]() -> QCoro::Task<> {
        EXPECT_EQ(co_await db->countPendingAsync(archive), 1);
        std::vector<std::int64_t> ids{second, first};
        const auto inOrder = co_await db->photosInIDOrderAsync(ids);
        EXPECT_EQ(inOrder.size(), 2u);
        // ASSERT_EQ leaves through a plain return statement, which a coroutine may not contain, so
        // the size is checked with EXPECT_EQ and the indexing is guarded by hand.
        if (inOrder.size() == 2u) {
            EXPECT_EQ(inOrder[0].id, second);
            EXPECT_EQ(inOrder[1].id, first);
        }
        // The start id itself is excluded and the photo in state 0 is not complete, which leaves
        // just the second one.
        const auto after = co_await db->completePhotoIDsAfterAsync(archive, first, 10);
        EXPECT_EQ(after, std::vector<std::int64_t>{second});

        // Requeueing the first photo raises the pending count from 1 to 2. The browse below then
        // finds one row, since only the second photo is still complete.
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
        // The guard avoids indexing an empty page. An empty optional never equals an id, so the
        // check still fails in that case.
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
    // The recursion emits 1 and goes on while i < 20000, so the last row made is 20000. One
    // statement inserts them all, where addPhoto would need a write for each.
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
        "INSERT INTO photo (archiveId, relativePath, fileName, fileExtension, fileSize, processingState, "
        "createdAt, updatedAt) SELECT " +
        std::to_string(archive) +
        ", 'p/' || i || '.jpg', 'name' || i || '.jpg', 'jpg', 1, 4, '2024-01-01 00:00:00.000', "
        "'2024-01-01 00:00:00.000' FROM n");

    // Each read finds all 20,000 rows when left alone.
    using Read = std::function<QCoro::Task<std::size_t>(CancellationToken)>;
    // Both limits of 1000000 lie far above the 20,000 rows, so a short result can't come from the
    // limit. The closures stay in this array for the whole loop, which keeps their captures valid
    // while a read is suspended.
    const std::pair<const char*, Read> reads[] = {
        {"file names",
         [&](CancellationToken token) -> QCoro::Task<std::size_t> {
             const std::string text = "name";
             const auto hits = co_await db->searchFileNamesAsync(text, archive, std::nullopt, std::nullopt,
                                                                 true, 1000000, std::move(token));
             co_return hits.size();
         }},
        {"browse range ids",
         [&](CancellationToken token) -> QCoro::Task<std::size_t> {
             BrowseQuery query;
             query.includeDuplicates = true;
             query.sort = PhotoSort::nameAZ;
             query.limit = 1000000;
             const auto ids = co_await db->browseRangeIDsAsync(query, std::move(token));
             co_return ids.size();
         }},
    };
    for (const auto& [name, read] : reads) {
        SCOPED_TRACE(name);
        // Runs one read and tells whether it ended by cancellation, reported on the main thread. A
        // stop may surface as CancelledError or as a database error for an interrupted statement.
        // A read that completes, or fails with another database error, gives false.
        const auto stopped = [&](CancellationToken token) {
            bool cancelled = false;
            auto body = [&]() -> QCoro::Task<> {
                try {
                    co_await read(std::move(token));
                } catch (const CancelledError&) {
                    cancelled = onMainThread();
                } catch (const DatabaseError& error) {
                    cancelled = onMainThread() && isInterruption(error);
                }
            };
            runToEnd(body());
            return cancelled;
        };

        // The token is already cancelled when the read receives it.
        CancellationSource before;
        before.cancel();
        EXPECT_TRUE(stopped(before.token()));

        CancellationSource during;
        // Arming comes before the read starts, and fired() afterwards confirms that the canceller
        // did act during it.
        canceller.arm(during);
        EXPECT_TRUE(stopped(during.token()));
        EXPECT_TRUE(canceller.fired());

        // Without a cancel the same read runs to its end.
        CancellationSource never;
        // Runs last, so it also shows that the two stopped reads leave later ones able to finish.
        std::size_t found = 0;
        auto body = [&]() -> QCoro::Task<> { found = co_await read(never.token()); };
        runToEnd(body());
        EXPECT_EQ(found, 20000u);
    }
}

// Runs a step of the test's own at a known point inside a read: as the
// revision row starts being read, after the read's snapshot was taken. Every
// connection opened while it exists carries the hook.
class RevisionReadHook {
public:
    // The registration is process-wide and takes effect for connections opened afterwards. The
    // cast is needed because SQLite declares the entry point without its parameters.
    RevisionReadHook() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install)); }
    // Unregistering affects future connections only. Those already open keep calling onStatement,
    // which is static and so outlives this object, and the emptied step makes it return at once.
    ~RevisionReadHook() {
        armed() = nullptr;
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&install));
    }
    // A copy's destructor would disarm and unregister the hook while the first object is still in
    // use.
    RevisionReadHook(const RevisionReadHook&) = delete;
    RevisionReadHook& operator=(const RevisionReadHook&) = delete;

    void arm(std::function<void()> step) { armed() = std::move(step); }

private:
    // SQLite calls back through plain function pointers, and install passes no context, so the
    // step lives in a static shared by all hook objects.
    static std::function<void()>& armed() {
        static std::function<void()> step;
        return step;
    }
    // For SQLITE_TRACE_STMT the third argument is the prepared statement, reported as it starts to
    // run. Other events and statements pass through untouched.
    static int onStatement(unsigned type, void*, void* statement, void*) {
        if (type != SQLITE_TRACE_STMT || !armed()) return 0;
        const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        if (!text ||
            !std::string_view(text).starts_with("SELECT identity, projection FROM catalog_read_revision"))
            return 0;
        // Emptied before the step runs, because the step's own statements come through this
        // callback too. It also makes the step run once per arm().
        const auto step = std::exchange(armed(), nullptr);
        step();
        return 0;
    }
    // SQLite runs this for each new connection. Any result but SQLITE_OK would make opening that
    // connection fail.
    static int install(sqlite3* database, char**, const sqlite3_api_routines*) {
        sqlite3_trace_v2(database, SQLITE_TRACE_STMT, &onStatement, nullptr);
        return SQLITE_OK;
    }
};

TEST_F(CatalogFacesTest, TheProjectionRevisionIsAnsweredAtOnceUntilAWriteEnds) {
    const auto archive = addArchive();
    const auto first = runToEnd(db->searchProjectionRevisionAsync());
    ASSERT_TRUE(first);
    // Nothing was written since the first read, so the task must be complete as soon as it is
    // called.
    auto again = db->searchProjectionRevisionAsync();
    EXPECT_TRUE(again.isReady());
    EXPECT_EQ(runToEnd(std::move(again)), first);

    struct Case {
        const char* name;
        std::function<void()> write;
        bool moves;
    };
    // Only the first case moves the number, by one. The other two still end a write, so the
    // remembered answer must go although the value stays the same.
    const Case cases[] = {
        {"a photo added", [&] { addPhoto(archive, "a.jpg"); }, true},
        {"an archive renamed", [&] { sql("UPDATE archive SET name = 'Renamed'"); }, false},
        {"a write rolled back",
         [&] {
             // The increment is made and then undone by the exception, which rolls the write back
             // and comes out again at the caller.
             EXPECT_THROW(write([](Connection& c) {
                              c.execute("UPDATE catalog_read_revision SET projection = projection + 1");
                              throw DatabaseError(SQLITE_ABORT, "given up");
                          }),
                          DatabaseError);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Besides giving the starting value, this leaves an answer in memory, so the read after
        // the write is not ready because of the write itself.
        const auto before = runToEnd(db->searchProjectionRevisionAsync());
        c.write();
        auto read = db->searchProjectionRevisionAsync();
        // Whatever the write did, the revision has to be read again.
        EXPECT_FALSE(read.isReady());
        const auto after = runToEnd(std::move(read));
        ASSERT_TRUE(after);
        EXPECT_EQ(after->revision, before->revision + (c.moves ? 1 : 0));
        EXPECT_EQ(*after, db->searchProjectionRevision());
        auto next = db->searchProjectionRevisionAsync();
        EXPECT_TRUE(next.isReady());
        EXPECT_EQ(runToEnd(std::move(next)), after);
    }
}

TEST_F(CatalogFacesTest, ACommitLandingAfterTheRevisionReadsSnapshotIsNotAnsweredFromMemory) {
    RevisionReadHook hook;
    // Connections opened from here on carry the hook.
    db.reset();
    db = AppDatabase::open();
    addArchive();
    // The write commits while the read is on its older snapshot.
    hook.arm([pool = &db->dbWriter()] {
        std::thread([pool] {
            pool->write([](Connection& c) {
                c.execute("UPDATE catalog_read_revision SET projection = projection + 1");
            });
        }).join();
    });
    // This read sets off the hook and still returns the number from its older snapshot.
    const auto stale = db->searchProjectionRevision();
    ASSERT_TRUE(stale);
    // If the stale answer had been kept for reuse, this would return the same number instead of
    // one more.
    const auto current = runToEnd(db->searchProjectionRevisionAsync());
    ASSERT_TRUE(current);
    EXPECT_EQ(current->revision, stale->revision + 1);
}

}  // namespace
}  // namespace pax::testing
