#pragma once

// What the playback tests share: the clock moved by hand (support/HandClock.h),
// a host that serves a clip's bytes through a scripted fetch, and small file helpers.

#include "Playback/VideoCache.h"
#include "Playback/VideoTransfer.h"

#include "PaxellonKit/Core/Bytes.h"
#include "PaxellonKit/RemoteLibraryClient.h"
#include "Platform/ContinuousTime.h"
#include "Platform/TaskScope.h"
#include "support/HandClock.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pax::testing {

// Bytes 0..n-1 of a pattern that differs at every offset of a clip.
Bytes clipBytes(std::int64_t length, std::uint32_t seed = 1);
void writeFile(const std::filesystem::path& file, const Bytes& bytes);
Bytes readFile(const std::filesystem::path& file);
// A cache file of `length` bytes holding `bytes` where `ranges` say.
void makeSparseFile(const std::filesystem::path& file, std::int64_t length);

// A host's side of a clip: each fetch takes the next scripted answer (the
// default answer once the script is empty) and records what was asked.
class ScriptedHost {
public:
    struct Answer {
        // Bytes delivered from the request's start before anything else happens.
        std::optional<std::int64_t> deliver;         // none: all that was asked for
        std::exception_ptr error;                    // thrown after delivering
        std::optional<std::int64_t> reportedLength;  // OriginalInfo.totalLength; none: the clip's length
        bool hold = false;                           // wait for release() before answering
    };
    struct Asked {
        std::int64_t start = 0;
        std::optional<std::int64_t> length;
        bool operator==(const Asked&) const = default;
    };

    ScriptedHost(Bytes clip, std::int64_t chunkBytes = 61'440);

    void script(Answer answer);
    VideoTransfer::Fetch fetch();
    std::vector<Asked> asked() const;
    std::size_t heldCount() const;
    // Lets every held request go on; with none held, the next request that
    // would be held goes on at once instead, so a release that comes before
    // its request arrives is never lost.
    void release();

    struct State;

private:
    std::shared_ptr<State> state_;
};

RemoteError deniedWith(std::int64_t status, std::string reason = {});

}  // namespace pax::testing

namespace pax::testing {

// The end of work that runs by itself, for a test to look at.
struct Watched {
    bool done = false;
    std::exception_ptr error;
    template <class E>
    bool failedWith() const {
        if (!error) return false;
        try {
            std::rethrow_exception(error);
        } catch (const E&) {
            return true;
        } catch (...) {
        }
        return false;
    }
};
std::shared_ptr<Watched> watch(QCoro::Task<> task);
inline std::shared_ptr<Watched> watch(ScopedTask<> task) {
    return watch(QCoro::Task<>(std::move(task)));
}

template <class T>
struct WatchedValue : Watched {
    std::optional<T> value;
};
template <class T>
QCoro::Task<> fillWatched(QCoro::Task<T> task, std::shared_ptr<WatchedValue<T>> watched) {
    try {
        watched->value.emplace(co_await task);
    } catch (...) {
        watched->error = std::current_exception();
    }
    watched->done = true;
}
template <class T>
std::shared_ptr<WatchedValue<T>> watchValue(QCoro::Task<T> task) {
    auto watched = std::make_shared<WatchedValue<T>>();
    fillWatched(std::move(task), watched);
    return watched;
}
template <class T>
std::shared_ptr<WatchedValue<T>> watchValue(ScopedTask<T> task) {
    return watchValue(QCoro::Task<T>(std::move(task)));
}

// Turns the event loop for a short while, for "nothing happens" checks.
void settle(std::chrono::milliseconds span = std::chrono::milliseconds(100));

}  // namespace pax::testing
