#include "Database/DatabasePool.h"

#include "Platform/TestHost.h"

#include <QCoreApplication>
#include <QThread>

#include <sqlite3.h>

namespace pax {

DatabasePool::DatabasePool(std::filesystem::path path, PoolConfiguration configuration)
    : path_(std::move(path)), configuration_(std::move(configuration)) {
    if (configuration_.readOnly) {
        // Open one reader now so that a missing or unreadable file fails here.
        idleReaders_.push_back(openReader());
        readerCount_ = 1;
        return;
    }
    ConnectionOptions options;
    options.readOnly = false;
    options.create = true;
    options.busyTimeoutMilliseconds = configuration_.busyTimeoutMilliseconds;
    options.foreignKeys = configuration_.foreignKeys;
    options.prepareStatements = configuration_.prepareStatements;
    writer_ = std::make_unique<Connection>(path_, options);
    if (configuration_.writeAheadLog) {
        const auto mode = writer_->fetchOne<std::string>("PRAGMA journal_mode = WAL");
        if (!mode || *mode != "wal")
            throw DatabaseError(SQLITE_ERROR, "could not activate WAL Mode at path: " + path_.string());
        writer_->execute("PRAGMA synchronous = NORMAL");
    }
}

DatabasePool::~DatabasePool() = default;

std::unique_ptr<Connection> DatabasePool::openReader() {
    ConnectionOptions options;
    options.readOnly = true;
    options.create = false;
    options.busyTimeoutMilliseconds = configuration_.readerBusyTimeoutMilliseconds;
    options.foreignKeys = configuration_.foreignKeys;
    options.prepareStatements = configuration_.prepareStatements;
    return std::make_unique<Connection>(path_, options);
}

void DatabasePool::beginSnapshot(Connection& connection) {
    // A deferred transaction takes its snapshot at the first read; take it now.
    connection.cached("SELECT 1 FROM sqlite_master LIMIT 1").run();
}

int DatabasePool::openReaderCount() const {
    std::lock_guard lock(readersMutex_);
    return readerCount_;
}

namespace {

// Every call blocks until the file answers: on the main thread that freezes
// the views. Debug builds refuse it outright (tests drive pools from their
// main thread on purpose).
void refuseMainThread() {
#ifndef NDEBUG
    const auto* application = QCoreApplication::instance();
    Q_ASSERT_X(!application || QThread::currentThread() != application->thread() || isRunningTests(),
               "DatabasePool", "database work on the main thread; run it on an engine's executor or a pool");
#endif
}

[[noreturn]] void throwClosed() {
    throw DatabaseError(SQLITE_MISUSE, "the database is closed");
}

}  // namespace

DatabasePool::WriterLease::WriterLease(DatabasePool& pool) : pool_(pool) {
    refuseMainThread();
    if (pool_.configuration_.readOnly)
        throw DatabaseError(SQLITE_READONLY, "attempt to write through a read-only pool");
    pool_.writerMutex_.lock();
    if (!pool_.writer_) {
        pool_.writerMutex_.unlock();
        throwClosed();
    }
}

DatabasePool::WriterLease::~WriterLease() {
    pool_.writer_->releaseRetiredStatements();
    // Counted after the body's last commit, so a count taken before a snapshot
    // never vouches for a commit that the snapshot lacks.
    pool_.finishedWrites_.fetch_add(1);
    pool_.writerMutex_.unlock();
}

std::int64_t DatabasePool::freeListBytes() {
    return read([](Connection& connection) {
        const auto pages = connection.fetchOne<std::int64_t>("PRAGMA freelist_count").value_or(0);
        const auto size = connection.fetchOne<std::int64_t>("PRAGMA page_size").value_or(0);
        return pages * size;
    });
}

void DatabasePool::vacuum() {
    barrierWriteWithoutTransaction([](Connection& connection) {
        connection.execute("VACUUM");
        connection.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    });
}

DatabasePool::ReaderLease::ReaderLease(DatabasePool& pool) : pool_(pool) {
    refuseMainThread();
    std::unique_lock lock(pool_.readersMutex_);
    for (;;) {
        if (pool_.closed_) throwClosed();
        if (!pool_.idleReaders_.empty()) {
            connection_ = std::move(pool_.idleReaders_.back());
            pool_.idleReaders_.pop_back();
            return;
        }
        if (pool_.readerCount_ < pool_.configuration_.maximumReaderCount) {
            ++pool_.readerCount_;
            lock.unlock();
            try {
                connection_ = pool_.openReader();
            } catch (...) {
                lock.lock();
                if (--pool_.readerCount_ == 0 && pool_.closed_) pool_.closeWriter();
                pool_.readerAvailable_.notify_one();
                throw;
            }
            return;
        }
        pool_.readerAvailable_.wait(lock);
    }
}

DatabasePool::ReaderLease::~ReaderLease() {
    connection_->releaseRetiredStatements();
    connection_->setProgressHandler(0, {});
    std::lock_guard lock(pool_.readersMutex_);
    if (pool_.closed_) {
        connection_.reset();
        if (--pool_.readerCount_ == 0) pool_.closeWriter();
    } else {
        pool_.idleReaders_.push_back(std::move(connection_));
    }
    pool_.readerAvailable_.notify_one();
}

void DatabasePool::close() {
    std::lock_guard lock(readersMutex_);
    closed_ = true;
    readerCount_ -= static_cast<int>(idleReaders_.size());
    idleReaders_.clear();
    readerAvailable_.notify_all();
    // The writer closes last: a read-only connection closing last cannot fold
    // the log into the file, so the log would stay.
    if (readerCount_ == 0) closeWriter();
}

void DatabasePool::closeWriter() {
    std::lock_guard lock(writerMutex_);
    writer_.reset();
}

}  // namespace pax
