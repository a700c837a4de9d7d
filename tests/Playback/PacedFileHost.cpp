/*
 * Serves byte ranges of a local file as a fetch function for the playback code, holding the pace
 * to a byte rate. The returned callable keeps the path, rate and chunk size, and starts one
 * independent `send` coroutine per request. That coroutine moves to the blocking pool, opens the
 * file, checks the range, then alternates between waiting, reading and writing to the sink. Its
 * failures surface as RemoteError unavailable, so a caller meets them as host errors.
 */
#include "PacedFileHost.h"

#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/RemoteBody.h"
#include "Platform/ContinuousTime.h"
#include "Platform/Coroutines.h"
#include "Platform/ThreadPools.h"
#include "Playback/CacheFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace pax::testing {

namespace {

QCoro::Task<std::optional<RemoteLibraryClient::OriginalInfo>> send(
    std::filesystem::path file, std::int64_t bytesPerSecond, std::int64_t chunkBytes, std::int64_t start,
    std::optional<std::int64_t> length, std::shared_ptr<RemoteBodySink> sink) {
    // A host's bytes arrive from its connection, not from the main thread,
    // which may be busy (a player opening a source waits there for them).
    co_await resumeOnThreadPool(&threadPool(Pool::blocking));
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!fd || ::fstat(fd.get(), &status) != 0) throw RemoteError::unavailable("the clip cannot be read");
    const std::int64_t size = status.st_size;
    if (start < 0 || start >= size) throw RemoteError::unavailable("the range lies past the clip");
    // `start` is below `size` here, so at least one byte remains. A length past the end is cut:
    // 100 bytes from 950 of 1,000 gives 50.
    const std::int64_t count = std::min(length.value_or(size - start), size - start);
    const ContinuousTime time = ContinuousTime::system();
    const auto began = time.now();
    Bytes chunk;
    for (std::int64_t sent = 0; sent < count;) {
        // Guards the division too. At 61,440 bytes a second with chunks of that size, the first is
        // due at once, the second one second after `began`.
        if (bytesPerSecond > 0) {
            // Each byte leaves no earlier than the rate allows since the request began.
            const auto due = began + std::chrono::microseconds(sent * 1'000'000 / bytesPerSecond);
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - time.now());
            if (wait.count() > 0) co_await time.sleep(wait, {});
        }
        chunk.resize(static_cast<std::size_t>(std::min(chunkBytes, count - sent)));
        const ssize_t got = ::pread(fd.get(), chunk.data(), chunk.size(), start + sent);
        if (got <= 0) throw RemoteError::unavailable("the clip cannot be read");
        // A read may return less than asked; only what arrived is sent and counted, and the next
        // turn reads on from there.
        chunk.resize(static_cast<std::size_t>(got));
        sent += got;
        co_await sink->write(chunk);
    }
    RemoteLibraryClient::OriginalInfo info;
    info.filename = file.filename().string();
    info.totalLength = size;
    info.length = count;
    co_return info;
}

}  // namespace

VideoTransfer::Fetch pacedFileFetch(std::filesystem::path file, std::int64_t bytesPerSecond,
                                    std::int64_t chunkBytes) {
    return [file = std::move(file), bytesPerSecond, chunkBytes](
               std::int64_t start, std::optional<std::int64_t> length, std::shared_ptr<RemoteBodySink> sink) {
        // The path is copied, not moved, because the callable can serve many requests and each
        // coroutine needs its own.
        return send(file, bytesPerSecond, chunkBytes, start, length, std::move(sink));
    };
}

}  // namespace pax::testing
