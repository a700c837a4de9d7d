/*
 * Supplies the playback tests with repeatable clip bytes, small file helpers, a scripted host and
 * ways to observe work running by itself. A fetch from the scripted host notes the request, takes
 * the next answer, waits at a gate if told to, delivers bytes and then throws or reports the
 * clip's details. Tests steer it through state shared with those requests, while `watch` and
 * `settle` let them follow the outcome on a running event loop.
 */
#include "PlaybackTestSupport.h"

#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/RemoteBody.h"
#include "Platform/Completion.h"
#include "support/Eventually.h"

#include <fcntl.h>
#include <unistd.h>

#include <QEventLoop>
#include <QTimer>
#include <algorithm>

#include <fstream>

namespace pax::testing {

Bytes clipBytes(std::int64_t length, std::uint32_t seed) {
    Bytes bytes(static_cast<std::size_t>(length));
    // Unsigned arithmetic wraps by definition, so a seed gives the same bytes on every run; seed 0
    // starts from 1.
    std::uint32_t value = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        value = value * 1103515245u + 12345u;
        // Takes bits 16 to 23, since the low bits of such a generator repeat after very short
        // cycles.
        byte = static_cast<std::uint8_t>(value >> 16);
    }
    return bytes;
}

void writeFile(const std::filesystem::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as empty bytes, the same as an empty file.
Bytes readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets the length without writing data, so the unwritten bytes read as zeros. Any earlier content
// is dropped, and a failed open returns silently.
void makeSparseFile(const std::filesystem::path& file, std::int64_t length) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)::ftruncate(fd, length);
    ::close(fd);
}

// Shared by the host and its fetches, so a request can outlive the host object. The mutex guards
// the script, the record of requests, the gates and the release count; the clip and chunk size are
// set in the constructor and then read without it.
struct ScriptedHost::State {
    Bytes clip;
    std::int64_t chunkBytes = 61'440;
    mutable std::mutex mutex;
    std::deque<Answer> script;
    std::vector<Asked> asked;
    std::vector<std::shared_ptr<Completion<Done>>> held;
    // Releases that found nothing held, kept for the requests still to come.
    int releasesAhead = 0;
};

ScriptedHost::ScriptedHost(Bytes clip, std::int64_t chunkBytes) : state_(std::make_shared<State>()) {
    state_->clip = std::move(clip);
    state_->chunkBytes = chunkBytes;
}

void ScriptedHost::script(Answer answer) {
    std::lock_guard lock(state_->mutex);
    state_->script.push_back(std::move(answer));
}

namespace {
QCoro::Task<std::optional<RemoteLibraryClient::OriginalInfo>> serve(
    std::shared_ptr<ScriptedHost::State> state, std::int64_t start, std::optional<std::int64_t> length,
    std::shared_ptr<RemoteBodySink> sink) {
    ScriptedHost::Answer answer;
    std::shared_ptr<Completion<Done>> gate;
    {
        std::lock_guard lock(state->mutex);
        // Recorded before any wait, so a test can see a request that is still held.
        state->asked.push_back({start, length});
        if (!state->script.empty()) {
            answer = state->script.front();
            state->script.pop_front();
        }
        if (answer.hold && state->releasesAhead > 0) {
            --state->releasesAhead;
        } else if (answer.hold) {
            gate = std::make_shared<Completion<Done>>();
            state->held.push_back(gate);
        }
    }
    // Awaited outside the lock, because `release` needs the same mutex to reach this gate.
    if (gate) co_await gate->take();
    const auto clipLength = static_cast<std::int64_t>(state->clip.size());
    const std::int64_t wanted = length ? *length : clipLength - start;
    // Keeps the count inside the clip: 500 bytes from 900 of 1,000 gives 100, and a start past the
    // end gives 0.
    const std::int64_t count = std::clamp<std::int64_t>(answer.deliver.value_or(wanted), 0,
                                                        std::max<std::int64_t>(clipLength - start, 0));
    for (std::int64_t done = 0; done < count;) {
        const std::int64_t piece = std::min(state->chunkBytes, count - done);
        const auto first = state->clip.begin() + static_cast<std::ptrdiff_t>(start + done);
        co_await sink->write(Bytes(first, first + static_cast<std::ptrdiff_t>(piece)));
        done += piece;
    }
    // Thrown only after the bytes above went out, which lets a script break off in mid-clip.
    if (answer.error) std::rethrow_exception(answer.error);
    RemoteLibraryClient::OriginalInfo info;
    info.totalLength = answer.reportedLength.value_or(clipLength);
    info.length = count;
    co_return info;
}
}  // namespace

VideoTransfer::Fetch ScriptedHost::fetch() {
    auto state = state_;
    return [state](std::int64_t start, std::optional<std::int64_t> length,
                   std::shared_ptr<RemoteBodySink> sink) {
        return serve(state, start, length, std::move(sink));
    };
}

std::vector<ScriptedHost::Asked> ScriptedHost::asked() const {
    std::lock_guard lock(state_->mutex);
    return state_->asked;
}

std::size_t ScriptedHost::heldCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->held.size();
}

void ScriptedHost::release() {
    std::vector<std::shared_ptr<Completion<Done>>> held;
    {
        std::lock_guard lock(state_->mutex);
        // The gates are taken out under the lock but opened after it, so code resumed by one may
        // call the host again.
        held.swap(state_->held);
        if (held.empty()) ++state_->releasesAhead;
    }
    for (const auto& gate : held) gate->setValue(Done{});
}

RemoteError deniedWith(std::int64_t status, std::string reason) {
    return RemoteError::denied(status, std::move(reason));
}

}  // namespace pax::testing

namespace pax::testing {

namespace {
// Takes both arguments by value, as they must live across the suspension. `done` is set last, so
// whoever sees it can already read `error`.
QCoro::Task<> fillWatch(QCoro::Task<> task, std::shared_ptr<Watched> watched) {
    try {
        co_await task;
    } catch (...) {
        watched->error = std::current_exception();
    }
    watched->done = true;
}
}  // namespace

std::shared_ptr<Watched> watch(QCoro::Task<> task) {
    auto watched = std::make_shared<Watched>();
    fillWatch(std::move(task), watched);
    return watched;
}

// Blocks the caller for the whole span while events are still handled.
void settle(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace pax::testing
