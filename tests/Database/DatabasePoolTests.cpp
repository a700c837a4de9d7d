// The access layer every store stands on: the reader cap and its waiting,
// rollback when a read throws, statements the cache retires while a caller
// still holds them, and the progress handler a read leaves behind.

#include "Database/DatabasePool.h"
#include "Database/Sqlite.h"
#include "Platform/ThreadPools.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace pax {
namespace {

class DatabasePoolTest : public ::testing::Test {
protected:
    std::unique_ptr<DatabasePool> open(int readers) {
        PoolConfiguration configuration;
        configuration.maximumReaderCount = readers;
        auto pool = std::make_unique<DatabasePool>(folder / "pool.sqlite", configuration);
        pool->write(
            [](Connection& c) { c.execute("CREATE TABLE IF NOT EXISTS item (id INTEGER PRIMARY KEY)"); });
        return pool;
    }
    std::int64_t count(DatabasePool& pool) {
        return pool.read(
            [](Connection& c) { return c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM item").value_or(-1); });
    }
    std::filesystem::path folder = testing::makeScratchFolder("paxellon-pool-");
};

// Three reads on two readers: two run side by side, the third waits for one of
// them and then runs on a connection already opened.
TEST_F(DatabasePoolTest, ReadsBeyondTheReaderCapWaitForAFreeReader) {
    auto pool = open(2);
    testing::Latch release(1);
    std::atomic<int> inside{0}, most{0}, done{0};
    auto read = [&] {
        pool->read([&](Connection& c) {
            const int now = ++inside;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM item");
            EXPECT_TRUE(release.wait());
            --inside;
        });
        ++done;
    };
    std::vector<QFuture<void>> reads;
    for (int i = 0; i < 3; ++i) reads.push_back(QtConcurrent::run(&threadPool(Pool::blocking), read));
    ASSERT_TRUE(testing::eventually([&] { return inside.load() == 2; }));
    EXPECT_EQ(done.load(), 0);
    EXPECT_EQ(pool->openReaderCount(), 2);
    release.countDown();
    for (auto& future : reads) future.waitForFinished();
    EXPECT_EQ(done.load(), 3);
    EXPECT_EQ(most.load(), 2);
    EXPECT_EQ(pool->openReaderCount(), 2);
}

// A read that throws mid-row leaves no transaction behind: the next read on the
// same (only) reader sees what was written since.
TEST_F(DatabasePoolTest, AReadThatThrowsIsRolledBackAndItsReaderSeesNewWrites) {
    auto pool = open(1);
    pool->write([](Connection& c) { c.execute("INSERT INTO item (id) VALUES (1), (2), (3)"); });
    EXPECT_THROW(pool->read([](Connection& c) {
        Statement& rows = c.cached("SELECT id FROM item ORDER BY id");
        ASSERT_TRUE(rows.step());
        throw std::runtime_error("a row did not decode");
    }),
                 std::runtime_error);
    pool->write([](Connection& c) { c.execute("INSERT INTO item (id) VALUES (4)"); });
    EXPECT_EQ(count(*pool), 4);
    EXPECT_EQ(pool->openReaderCount(), 1);
    // The writer was not held up by a snapshot left open either.
    pool->write([](Connection& c) { c.execute("DELETE FROM item WHERE id = 1"); });
    EXPECT_EQ(count(*pool), 3);
}

// A statement a caller holds stays usable when a burst of composed statements
// makes the cache start afresh; it goes when the connection returns to the pool.
TEST_F(DatabasePoolTest, StatementsRetiredFromTheCacheStayUsableUntilTheReadEnds) {
    auto pool = open(1);
    pool->write([](Connection& c) { c.execute("INSERT INTO item (id) VALUES (7)"); });
    const auto sum = pool->read([](Connection& c) {
        Statement& held = c.cached("SELECT id FROM item WHERE id = ?");
        for (int i = 0; i < 700; ++i) c.fetchOne<std::int64_t>("SELECT " + std::to_string(i));
        held.bindAll(std::int64_t{7});
        std::int64_t value = held.step() ? held.get<std::int64_t>(0) : -1;
        held.reset();
        return value;
    });
    EXPECT_EQ(sum, 7);
    // The next read on the same connection starts with a working cache.
    EXPECT_EQ(count(*pool), 1);
}

// A read that installs a progress handler (to be cancellable) does not pass it
// on to the next read of its connection.
TEST_F(DatabasePoolTest, AProgressHandlerEndsWithItsRead) {
    auto pool = open(1);
    pool->write([](Connection& c) { c.execute("INSERT INTO item (id) VALUES (1)"); });
    const std::string slow =
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 200000) SELECT COUNT(*) "
        "FROM n";
    EXPECT_THROW(pool->read([&](Connection& c) {
        c.setProgressHandler(100, [] { return true; });  // interrupt at once
        c.fetchOne<std::int64_t>(slow);
    }),
                 DatabaseError);
    const auto counted = pool->read([&](Connection& c) { return c.fetchOne<std::int64_t>(slow); });
    EXPECT_EQ(counted, 200000);
}

// Closing ends every connection whoever still holds the pool: the idle ones at
// once, a reader in use when its read ends. Only then is the write-ahead log
// folded in and removed; afterwards each use fails instead of reopening.
TEST_F(DatabasePoolTest, ClosingEndsEveryConnectionAndRemovesTheWriteAheadFiles) {
    auto pool = open(2);
    pool->write([](Connection& c) { c.execute("INSERT INTO item (id) VALUES (1), (2)"); });
    EXPECT_EQ(count(*pool), 2);
    const auto wal = folder / "pool.sqlite-wal";
    const auto shm = folder / "pool.sqlite-shm";
    ASSERT_TRUE(std::filesystem::exists(wal));

    testing::Latch inRead(1), release(1);
    auto reading = QtConcurrent::run(&threadPool(Pool::blocking), [&] {
        return pool->read([&](Connection& c) {
            inRead.countDown();
            EXPECT_TRUE(release.wait());
            return c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM item").value_or(-1);
        });
    });
    ASSERT_TRUE(inRead.wait());
    pool->close();
    EXPECT_TRUE(std::filesystem::exists(wal)) << "a reader is still open";
    release.countDown();
    EXPECT_EQ(reading.result(), 2);
    EXPECT_FALSE(std::filesystem::exists(wal));
    EXPECT_FALSE(std::filesystem::exists(shm));
    EXPECT_EQ(pool->openReaderCount(), 0);

    EXPECT_THROW(pool->write([](Connection& c) { c.execute("INSERT INTO item (id) VALUES (3)"); }),
                 DatabaseError);
    EXPECT_THROW(count(*pool), DatabaseError);
    EXPECT_FALSE(std::filesystem::exists(wal));
    // Nothing written was lost on the way.
    DatabasePool reopened(folder / "pool.sqlite", PoolConfiguration{});
    EXPECT_EQ(count(reopened), 2);
}

}  // namespace
}  // namespace pax
