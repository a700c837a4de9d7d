#pragma once

// A pool of connections on one SQLite file in write-ahead-log mode: one writer
// connection that serialises every write, and up to `maximumReaderCount`
// read-only connections that run reads in parallel, each on the snapshot
// committed when it began. A read-only pool has readers only.
//
// Every call blocks the calling thread until it is done; call from a worker
// thread, never from the main thread.

#include "Database/Sqlite.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace pax {

struct PoolConfiguration {
    bool readOnly = false;
    bool foreignKeys = true;
    int busyTimeoutMilliseconds = 5000;
    int readerBusyTimeoutMilliseconds = 10000;
    int maximumReaderCount = 5;
    // Run on every new connection, writer and readers, in order.
    std::vector<std::string> prepareStatements;
    // Writer only: switch the file to the write-ahead log with synchronous NORMAL.
    bool writeAheadLog = true;
};

class DatabasePool {
public:
    // Opens the pool; the writer connection (when there is one) is opened at once
    // so that a bad file fails here. Throws DatabaseError.
    DatabasePool(std::filesystem::path path, PoolConfiguration configuration);
    ~DatabasePool();
    DatabasePool(const DatabasePool&) = delete;
    DatabasePool& operator=(const DatabasePool&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }
    const PoolConfiguration& configuration() const noexcept { return configuration_; }

    // Runs body(Connection&) in one immediate transaction on the writer; commits
    // when it returns, rolls back and rethrows when it throws.
    template <class F>
    auto write(F&& body) -> std::invoke_result_t<F, Connection&> {
        WriterLease lease(*this);
        Connection& connection = lease.connection();
        connection.beginImmediate();
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F, Connection&>>) {
                body(connection);
                connection.commit();
            } else {
                auto result = body(connection);
                connection.commit();
                return result;
            }
        } catch (...) {
            connection.rollback();
            throw;
        }
    }

    // Runs body(Connection&) on the writer connection with no transaction opened
    // (the body manages its own), still serialised with other writes.
    template <class F>
    auto writeWithoutTransaction(F&& body) -> std::invoke_result_t<F, Connection&> {
        WriterLease lease(*this);
        return body(lease.connection());
    }

    // Like writeWithoutTransaction, and also waits for every read in progress to
    // end and lets no read start until body returns.
    template <class F>
    auto barrierWriteWithoutTransaction(F&& body) -> std::invoke_result_t<F, Connection&> {
        std::unique_lock barrier(barrier_);
        WriterLease lease(*this);
        return body(lease.connection());
    }

    // Runs body(Connection&) in one read transaction on a reader connection; the
    // snapshot is taken before body starts. Does not wait for writes in progress.
    template <class F>
    auto read(F&& body) -> std::invoke_result_t<F, Connection&> {
        std::shared_lock barrier(barrier_);
        ReaderLease lease(*this);
        Connection& connection = lease.connection();
        connection.beginDeferred();
        try {
            beginSnapshot(connection);
            if constexpr (std::is_void_v<std::invoke_result_t<F, Connection&>>) {
                body(connection);
                connection.commit();
            } else {
                auto result = body(connection);
                connection.commit();
                return result;
            }
        } catch (...) {
            connection.rollback();
            throw;
        }
    }

    // Number of reader connections opened so far (for tests and diagnostics).
    int openReaderCount() const;

    // How many turns on the writer have ended, each after its commit or
    // rollback. Taken before a read began and unchanged afterwards, it says that
    // nothing this pool wrote can be missing from that read's snapshot. Reads
    // no file, so any thread may ask.
    std::uint64_t finishedWrites() const noexcept { return finishedWrites_.load(); }

    // Bytes held by free pages (freelist_count × page_size), read as a read.
    std::int64_t freeListBytes();
    // Gives the free pages back to the file system: VACUUM (no transaction can
    // hold it, and no read may run beside it), then a truncating checkpoint.
    void vacuum();

    // Closes the pool's connections for good, whoever still holds the pool:
    // the idle readers now, a reader in use when it is given back, and the
    // writer after the last reader (and the write running then). The writer,
    // closing last, folds the log into the file and removes its -wal and -shm
    // files. Any later use throws DatabaseError.
    void close();

private:
    class WriterLease {
    public:
        explicit WriterLease(DatabasePool& pool);
        ~WriterLease();
        Connection& connection() { return *pool_.writer_; }

    private:
        DatabasePool& pool_;
    };

    class ReaderLease {
    public:
        explicit ReaderLease(DatabasePool& pool);
        ~ReaderLease();
        Connection& connection() { return *connection_; }

    private:
        DatabasePool& pool_;
        std::unique_ptr<Connection> connection_;
    };

    static void beginSnapshot(Connection& connection);
    // Under readersMutex_, once the pool is closed and no reader is left.
    void closeWriter();
    std::unique_ptr<Connection> openReader();

    std::filesystem::path path_;
    PoolConfiguration configuration_;

    std::unique_ptr<Connection> writer_;
    std::mutex writerMutex_;

    mutable std::mutex readersMutex_;
    std::condition_variable readerAvailable_;
    std::vector<std::unique_ptr<Connection>> idleReaders_;
    int readerCount_ = 0;

    std::atomic<bool> closed_{false};
    std::shared_mutex barrier_;
    std::atomic<std::uint64_t> finishedWrites_{0};
};

}  // namespace pax
