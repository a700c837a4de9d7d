#pragma once

// Bodies too large to send whole: producers hand out a body piece by piece,
// sinks take the pieces of a received body in order. The file producer and
// file sink are serial objects on their own executor (file calls block);
// DataBodyProducer is a value whose copies share one cursor.

#include "PaxellonKit/Core/Bytes.h"
#include "PaxellonKit/Core/RemoteProtocol.h"

#include "Platform/SerialExecutor.h"

#include <QCoro/QCoroTask>

#include <atomic>
#include <deque>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace pax {

class RemoteBodyProducer {
public:
    virtual ~RemoteBodyProducer() = default;
    // Bytes handed out in all, known before the first piece.
    virtual std::int64_t byteCount() const = 0;
    // The next piece, never empty; nothing once all bytes were handed out.
    virtual QCoro::Task<std::optional<Bytes>> nextChunk() = 0;
    // Releases what the producer holds; a second call does nothing.
    virtual QCoro::Task<> close() = 0;
};

class RemoteBodySink {
public:
    virtual ~RemoteBodySink() = default;
    // Before the first piece: the body about to arrive has exactly `byteCount`
    // bytes, as its reply announced. A sink that knows it refuses pieces past
    // it and a finish short of it.
    virtual void expectBytes(std::int64_t byteCount) { (void)byteCount; }
    // Appends one non-empty piece; pieces come in order, one at a time.
    virtual QCoro::Task<> write(Bytes piece) = 0;
    // After the last piece: the body is complete and in place.
    virtual QCoro::Task<> finish() = 0;
    // Instead of finish() when the transfer failed or was given up.
    virtual QCoro::Task<> cancel() = 0;
};

// A byte range of a file, read a few pieces at a time on its own serial
// executor; a piece already read is handed out without going there. A piece
// read ahead goes out only while the file's size and modification time are
// what they were before it was read; otherwise it is read again, so a change
// during the send shows as it would piece by piece.
class FileBodyProducer final : public RemoteBodyProducer {
public:
    // Throws RemoteError::unavailable for a negative offset, a length of 0 or
    // less, or an offset past the end; FileSystemError when the file cannot be
    // examined or opened.
    // The file is opened without following a link at its end and without
    // waiting (a FIFO put in its place blocks nothing), then examined.
    FileBodyProducer(const std::filesystem::path& file, std::int64_t offset,
                     std::optional<std::int64_t> length,
                     std::int64_t chunkBytes = static_cast<std::int64_t>(RemoteProtocol::chunkSize));
    // Over a descriptor the caller opened for reading (say, beneath a folder
    // it checked); the producer owns it from here on, and closes it also when
    // this constructor fails. `path` only names the file in errors.
    FileBodyProducer(int descriptor, const std::filesystem::path& path, std::int64_t offset,
                     std::optional<std::int64_t> length,
                     std::int64_t chunkBytes = static_cast<std::int64_t>(RemoteProtocol::chunkSize));
    ~FileBodyProducer() override;

    std::int64_t byteCount() const override { return byteCount_; }
    // The file's size when the producer was made (0 when not known).
    std::int64_t fileSize() const { return fileSize_; }

    QCoro::Task<std::optional<Bytes>> nextChunk() override;
    QCoro::Task<> close() override;

private:
    // Takes `descriptor` and sets the producer up from its size.
    void setUp(int descriptor, std::int64_t offset, std::optional<std::int64_t> length,
               std::int64_t chunkBytes);
    // What tells a changed file: its size and modification time.
    struct Stamp {
        std::int64_t size = -1;
        std::int64_t seconds = 0;
        std::int64_t nanoseconds = 0;
        bool operator==(const Stamp&) const = default;
    };
    // Under mutex_.
    Stamp stampNow() const;
    void readAhead();
    Bytes handOut();
    // A piece read ahead, when one is left and the file is unchanged.
    std::optional<Bytes> takeReadAhead();
    // On the executor.
    std::optional<Bytes> readNext();
    void closeNow();

    SerialExecutor executor_;
    std::filesystem::path path_;
    std::int64_t byteCount_ = 0;
    // What follows is read and changed under it once the producer is set up.
    mutable std::mutex mutex_;
    int fd_ = -1;
    std::int64_t chunkBytes_ = 1;
    std::int64_t position_ = 0;
    std::int64_t remaining_ = 0;
    bool closed_ = false;
    std::int64_t fileSize_ = 0;
    // Read, not yet handed out; they start at position_.
    std::deque<Bytes> ahead_;
    Stamp aheadStamp_;
};

// Writes into "<destination>.part" through Platform's file publisher and
// gives it the destination's name on finish() (replacing an older file
// there, flushed before and after); a later sink resumes the same partial
// file from a given length. The partial is kept on cancel and on failure:
// the destination's folder is the application's own transfer folder, which
// no sweep touches.
class FileBodySink final : public RemoteBodySink {
public:
    using Progress = std::function<void(std::int64_t written)>;

    // `offset` is the number of bytes of an earlier partial file to keep (0 or
    // less starts afresh). Throws RemoteError::unavailable when resuming
    // without a partial file, FileSystemError on any other file failure.
    FileBodySink(std::filesystem::path destination, std::int64_t offset, Progress onProgress = {});
    ~FileBodySink() override;

    const std::filesystem::path& destination() const { return destination_; }
    const std::filesystem::path& partial() const { return partial_; }
    // Bytes now in the partial file, the resumed part included.
    std::int64_t written() const;

    // The partial file then ends `byteCount` bytes past what it holds now:
    // a longer body fails its write, a shorter one its finish (with
    // RemoteError(protocolViolation)), and the partial file stays.
    void expectBytes(std::int64_t byteCount) override;
    QCoro::Task<> write(Bytes piece) override;
    QCoro::Task<> finish() override;
    QCoro::Task<> cancel() override;

    static std::filesystem::path partialPath(const std::filesystem::path& destination);

private:
    void writeNow(const Bytes& piece);
    void finishNow();
    void cancelNow();

    // The publisher's partial while the body is open.
    struct File;

    SerialExecutor executor_;
    std::filesystem::path destination_;
    std::filesystem::path partial_;
    std::unique_ptr<File> file_;
    std::atomic<std::int64_t> written_{0};
    std::atomic<std::int64_t> expectedEnd_{-1};  // -1: not announced
    Progress onProgress_;
};

// Bytes in memory handed out in pieces; copies share the cursor, so each
// piece goes out once.
class DataBodyProducer final : public RemoteBodyProducer {
public:
    DataBodyProducer(Bytes data, std::int64_t chunkBytes);

    std::int64_t byteCount() const override { return static_cast<std::int64_t>(data_->size()); }
    QCoro::Task<std::optional<Bytes>> nextChunk() override;
    QCoro::Task<> close() override;

private:
    struct Cursor {
        std::mutex lock;
        std::size_t offset = 0;
    };
    std::shared_ptr<const Bytes> data_;
    std::size_t chunkBytes_ = 1;
    std::shared_ptr<Cursor> cursor_;
};

// Collects a body in memory; a serial object.
class DataBodySink final : public RemoteBodySink {
public:
    DataBodySink();

    // What was received so far; read it once the transfer has ended.
    Bytes data() const;

    // Pieces past `byteCount` bytes in all fail with RemoteError(protocolViolation).
    void expectBytes(std::int64_t byteCount) override;
    QCoro::Task<> write(Bytes piece) override;
    QCoro::Task<> finish() override;
    QCoro::Task<> cancel() override;

private:
    SerialExecutor executor_;
    mutable std::mutex lock_;
    Bytes data_;
    std::optional<std::int64_t> expected_;
};

}  // namespace pax
