/*
 * Moves bodies in pieces between a transfer and either a file or memory. On the file side the
 * public coroutines pass their blocking work to a private ...Now() or readNext() method on a
 * serial executor; only a piece already read ahead skips that trip, which is why the producer also
 * has a mutex. The producer reads several pieces at once but advances its position only as each
 * goes out, so pieces read ahead can be dropped and read again. A file sink appends to a partial
 * file and publishes it on finish; expectBytes() belongs before the first write, as the limit
 * counts from what is held then.
 */
#include "PaxellonKit/RemoteBody.h"

#include "PaxellonKit/Core/RemoteError.h"

#include "Platform/Error.h"
#include "Platform/FilePublisher.h"
#include "Platform/ThreadPools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pax {
namespace {

// Read by one call: up to 8 pieces, but not much more than 512 KiB unless a
// single piece is larger (fewer hops to the file's executor per byte sent).
constexpr std::int64_t readAheadPieces = 8;
constexpr std::int64_t readAheadBytes = 512 * 1024;

// The error number is passed by value, so callers with cleanup to do must save errno before it;
// the calls in here cannot alter it.
[[noreturn]] void fail(const std::string& message, const std::filesystem::path& path, int error) {
    throw FileSystemError(message, path.string(), error, std::strerror(error));
}

}  // namespace

// MARK: FileBodyProducer

FileBodyProducer::FileBodyProducer(const std::filesystem::path& file, std::int64_t offset,
                                   std::optional<std::int64_t> length, std::int64_t chunkBytes)
    : executor_(&threadPool(Pool::blocking)), path_(file) {
    if (offset < 0) throw RemoteError::unavailable("That is not a position in the file.");
    if (length && *length <= 0) throw RemoteError::unavailable("That is not a length.");
    // Opened first and examined after: the name cannot be swapped in between.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) fail("Couldn't open the file.", file, errno);
    setUp(fd, offset, length, chunkBytes);
}

// A throwing constructor runs no destructor, so the descriptor is closed here before the arguments
// are refused. A negative one is reported as EBADF.
FileBodyProducer::FileBodyProducer(int descriptor, const std::filesystem::path& path, std::int64_t offset,
                                   std::optional<std::int64_t> length, std::int64_t chunkBytes)
    : executor_(&threadPool(Pool::blocking)), path_(path) {
    if (offset < 0 || (length && *length <= 0) || descriptor < 0) {
        if (descriptor >= 0) ::close(descriptor);
        if (offset < 0) throw RemoteError::unavailable("That is not a position in the file.");
        if (length && *length <= 0) throw RemoteError::unavailable("That is not a length.");
        fail("Couldn't open the file.", path, EBADF);
    }
    setUp(descriptor, offset, length, chunkBytes);
}

// Owns the descriptor from the first line: each failure closes it by hand, since fd_ is set only
// after the checks and the destructor does not run when a constructor throws.
void FileBodyProducer::setUp(int descriptor, std::int64_t offset, std::optional<std::int64_t> length,
                             std::int64_t chunkBytes) {
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) {
        const int saved = errno;
        ::close(descriptor);
        fail("Couldn't read the file.", path_, saved);
    }
    // Only a regular file has a size to go by.
    const bool sized = S_ISREG(info.st_mode);
    // Anything but a regular file counts as empty, so it gives a body of 0 bytes and accepts only
    // offset 0.
    const std::int64_t size = sized ? static_cast<std::int64_t>(info.st_size) : 0;
    // An offset equal to the size passes and makes an empty body.
    if ((!sized && offset != 0) || (sized && size < offset)) {
        ::close(descriptor);
        throw RemoteError::unavailable("That is past the end of the file.");
    }
    fd_ = descriptor;
    fileSize_ = size;
    byteCount_ = size - offset;
    // A length reaching past the end is cut: size 100, offset 90 and length 50 give 10 bytes.
    if (length && *length < byteCount_) byteCount_ = *length;
    // At least 1, because readAhead() divides by it and steps by it.
    chunkBytes_ = chunkBytes < 1 ? 1 : chunkBytes;
    position_ = offset;
    remaining_ = byteCount_;
}

FileBodyProducer::~FileBodyProducer() {
    if (fd_ >= 0) ::close(fd_);
}

QCoro::Task<std::optional<Bytes>> FileBodyProducer::nextChunk() {
    // A piece read ahead is handed out here, without a trip to the executor
    // and back: only reading takes one.
    if (auto piece = takeReadAhead()) co_return piece;
    // Nothing from takeReadAhead() does not mean the end: closed, used up and changed all arrive
    // here, and readNext() tells them apart.
    co_return co_await executor_.run([this] { return readNext(); });
}

QCoro::Task<> FileBodyProducer::close() {
    co_await executor_.run([this] { closeNow(); });
}

// Needs an open fd_, so callers check closed_ first. It asks the descriptor, not the path: another
// file put under the same name is not a change.
FileBodyProducer::Stamp FileBodyProducer::stampNow() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) fail("Couldn't read the file.", path_, errno);
    return Stamp{static_cast<std::int64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtim.tv_sec),
                 static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

// Called with ahead_ empty and remaining_ above 0. It either leaves at least one piece in ahead_
// or throws, which handOut() relies on.
void FileBodyProducer::readAhead() {
    // Taken before the read: a change while it runs shows at the next piece.
    aheadStamp_ = stampNow();
    // Pieces of 64 KiB give 8 per read, of 128 KiB give 4; a piece of 1 MiB divides to 0 and is
    // raised to 1.
    const std::int64_t count = std::clamp<std::int64_t>(readAheadBytes / chunkBytes_, 1, readAheadPieces);
    const std::int64_t want = std::min(remaining_, count * chunkBytes_);
    std::vector<Bytes> pieces;
    std::vector<iovec> vectors;
    // With 150,000 bytes remaining and pieces of 65,536 this plans 65,536, 65,536 and 18,928.
    for (std::int64_t planned = 0; planned < want;) {
        const std::int64_t size = std::min(want - planned, chunkBytes_);
        Bytes& piece = pieces.emplace_back(static_cast<std::size_t>(size));
        // The vectors point into the pieces' buffers, so those must stay where they are when the
        // list of pieces grows and moves its elements.
        vectors.push_back(iovec{piece.data(), static_cast<std::size_t>(size)});
        planned += size;
    }
    ssize_t got = 0;
    do {
        // Reads at an explicit position and leaves position_ alone, so a call interrupted by a
        // signal is simply repeated.
        got = ::preadv(fd_, vectors.data(), static_cast<int>(vectors.size()), static_cast<off_t>(position_));
    } while (got < 0 && errno == EINTR);
    if (got < 0) fail("Couldn't read the file.", path_, errno);
    // Bytes are still owed here, so an end of file means it shrank after byteCount() was settled.
    if (got == 0) throw RemoteError::unavailable("The file changed while it was being sent.");
    // A short read (the file ends sooner now) hands out what it holds.
    auto left = static_cast<std::size_t>(got);
    for (std::size_t index = 0; index < pieces.size() && left > 0; ++index) {
        // If 70,000 bytes arrive for pieces of 65,536, the first is full, the second is cut to
        // 4,464 and later ones are dropped, so no empty piece goes out.
        const std::size_t filled = std::min(left, vectors[index].iov_len);
        pieces[index].resize(filled);
        left -= filled;
        ahead_.push_back(std::move(pieces[index]));
    }
}

// The position moves here and not at the read: clearing ahead_ therefore loses nothing, as the
// next read starts at the first byte not handed out.
Bytes FileBodyProducer::handOut() {
    Bytes piece = std::move(ahead_.front());
    ahead_.pop_front();
    position_ += static_cast<std::int64_t>(piece.size());
    remaining_ -= static_cast<std::int64_t>(piece.size());
    return piece;
}

// Runs on the caller's thread, so it takes the mutex against a read or close on the executor.
std::optional<Bytes> FileBodyProducer::takeReadAhead() {
    std::lock_guard lock(mutex_);
    if (closed_ || ahead_.empty()) return std::nullopt;
    if (stampNow() != aheadStamp_) {
        ahead_.clear();
        return std::nullopt;
    }
    return handOut();
}

std::optional<Bytes> FileBodyProducer::readNext() {
    std::lock_guard lock(mutex_);
    if (closed_ || remaining_ <= 0) return std::nullopt;
    // Checked again because the mutex was free since takeReadAhead(): another call may have filled
    // ahead_ in between.
    if (!ahead_.empty() && stampNow() != aheadStamp_) ahead_.clear();
    if (ahead_.empty()) readAhead();
    return handOut();
}

// The mutex keeps the descriptor from being closed under a running read or fstat. Setting fd_ to
// -1 keeps the destructor from closing a number that may by then belong to another file.
void FileBodyProducer::closeNow() {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    ahead_.clear();
    if (fd_ >= 0) ::close(fd_);  // an error of the close changes nothing for the reader
    fd_ = -1;
}

// MARK: FileBodySink

std::filesystem::path FileBodySink::partialPath(const std::filesystem::path& destination) {
    // += appends to the name without a separator: "a/film.mp4" becomes "a/film.mp4.part".
    std::filesystem::path partial = destination;
    partial += ".part";
    return partial;
}

struct FileBodySink::File {
    FilePublisher::Partial partial;
};

FileBodySink::FileBodySink(std::filesystem::path destination, std::int64_t offset, Progress onProgress)
    : executor_(&threadPool(Pool::blocking)),
      destination_(std::move(destination)),
      partial_(partialPath(destination_)),
      onProgress_(std::move(onProgress)) {
    std::error_code error;
    // A bare file name has an empty parent path, which could not be created; "." stands for it.
    const std::filesystem::path folder =
        destination_.has_parent_path() ? destination_.parent_path() : std::filesystem::path(".");
    std::filesystem::create_directories(folder, error);
    if (error) fail("Couldn't create the folder.", folder, error.value());
    // The application's own folder: its partials are resumed, never swept.
    FilePublisher publisher(folder, FilePublisher::Sweep::none);
    try {
        file_ = std::make_unique<File>(
            File{publisher.resumable(destination_.filename().string(), offset > 0 ? offset : 0)});
    } catch (const PublishError& failure) {
        // Only a missing partial during a resume gets this message; other publisher errors pass on
        // unchanged.
        if (offset > 0 && failure.errorCode() == ENOENT)
            throw RemoteError::unavailable("There is nothing here to resume from.");
        throw;
    }
    // Counted from the partial itself, so written() and the limit start from what the file really
    // holds.
    written_ = file_->partial.size();
}

// Defined here, where File is complete, as the unique_ptr must be able to delete it.
FileBodySink::~FileBodySink() = default;

std::int64_t FileBodySink::written() const {
    return written_.load();
}

void FileBodySink::expectBytes(std::int64_t byteCount) {
    // The limit is an absolute end: with 1,000 bytes resumed and 500 announced it is 1,500. A
    // negative count is taken as 0, so it cannot be mistaken for "not announced".
    expectedEnd_ = written_.load() + std::max<std::int64_t>(byteCount, 0);
}

QCoro::Task<> FileBodySink::write(Bytes piece) {
    // piece can be captured by reference because it lives in this coroutine's frame, which waits
    // for the work.
    auto work = [this, &piece] { writeNow(piece); };
    co_await executor_.run(work);
}

QCoro::Task<> FileBodySink::finish() {
    co_await executor_.run([this] { finishNow(); });
}

QCoro::Task<> FileBodySink::cancel() {
    co_await executor_.run([this] { cancelNow(); });
}

void FileBodySink::writeNow(const Bytes& piece) {
    // file_ is empty after a finish, a cancel or a failed write, so every later write ends here.
    if (!file_) throw RemoteError(RemoteError::Case::disconnected);
    const std::int64_t end = expectedEnd_.load();
    // Judged before writing, so a refused piece leaves the partial as it was: with an end of 1,500
    // and 1,400 written, 101 bytes are refused and 100 pass.
    if (end >= 0 && std::int64_t(piece.size()) > end - written_.load())
        throw RemoteError(RemoteError::Case::protocolViolation);
    try {
        file_->partial.write(std::span<const std::uint8_t>(piece.data(), piece.size()));
    } catch (...) {
        file_.reset();  // the partial is closed and stays for a later resume
        throw;
    }
    const std::int64_t now = written_ += static_cast<std::int64_t>(piece.size());
    // Called on the executor with the total, resumed bytes included, and only after the piece was
    // written.
    if (onProgress_) onProgress_(now);
}

void FileBodySink::finishNow() {
    if (!file_) throw RemoteError(RemoteError::Case::disconnected);
    // Only a whole body gets the destination's name; a short one stays partial.
    const std::int64_t end = expectedEnd_.load();
    // Thrown while file_ is still held, so the sink stays open and can still be cancelled.
    if (end >= 0 && written_.load() != end) throw RemoteError(RemoteError::Case::protocolViolation);
    // Moved out first, so the sink counts as ended whether publish() succeeds or throws.
    const auto file = std::move(file_);
    file->partial.publish();
}

void FileBodySink::cancelNow() {
    file_.reset();  // closed; the partial file stays for a later resume
}

// MARK: DataBodyProducer

DataBodyProducer::DataBodyProducer(Bytes data, std::int64_t chunkBytes)
    : data_(std::make_shared<const Bytes>(std::move(data))),
      chunkBytes_(chunkBytes < 1 ? 1 : static_cast<std::size_t>(chunkBytes)),
      cursor_(std::make_shared<Cursor>()) {}

QCoro::Task<std::optional<Bytes>> DataBodyProducer::nextChunk() {
    std::size_t begin = 0;
    std::size_t end = 0;
    {
        // The lock covers only claiming a range. The copy is made outside it, since the shared
        // data is const and no other call gets the same range.
        std::lock_guard guard(cursor_->lock);
        if (cursor_->offset >= data_->size()) co_return std::nullopt;
        begin = cursor_->offset;
        // Comparing what is left avoids overflow with a huge piece size. Ten bytes in pieces of 4
        // go out as 0–4, 4–8 and 8–10.
        end = data_->size() - begin < chunkBytes_ ? data_->size() : begin + chunkBytes_;
        cursor_->offset = end;
    }
    co_return Bytes(data_->begin() + static_cast<std::ptrdiff_t>(begin),
                    data_->begin() + static_cast<std::ptrdiff_t>(end));
}

// Leaves the shared cursor alone, so nextChunk() still hands out whatever remains.
QCoro::Task<> DataBodyProducer::close() {
    co_return;
}

// MARK: DataBodySink

DataBodySink::DataBodySink() : executor_(&threadPool(Pool::engines)) {}

// Returns a copy made under the lock, since writes change data_ on the executor.
Bytes DataBodySink::data() const {
    std::lock_guard guard(lock_);
    return data_;
}

void DataBodySink::expectBytes(std::int64_t byteCount) {
    std::lock_guard guard(lock_);
    // A total for the whole body, unlike the file sink's end, which counts from the bytes already
    // there.
    expected_ = std::max<std::int64_t>(byteCount, 0);
}

QCoro::Task<> DataBodySink::write(Bytes piece) {
    auto work = [this, &piece] {
        std::lock_guard guard(lock_);
        // Signed arithmetic matters: a total below what is already held gives a negative rest, and
        // any piece is refused.
        if (expected_ && std::int64_t(piece.size()) > *expected_ - std::int64_t(data_.size()))
            throw RemoteError(RemoteError::Case::protocolViolation);
        data_.insert(data_.end(), piece.begin(), piece.end());
    };
    co_await executor_.run(work);
}

QCoro::Task<> DataBodySink::finish() {
    co_return;
}

// Drops what was collected, so data() is empty afterwards; the file sink keeps its partial
// instead.
QCoro::Task<> DataBodySink::cancel() {
    auto work = [this] {
        std::lock_guard guard(lock_);
        data_.clear();
    };
    co_await executor_.run(work);
}

}  // namespace pax
