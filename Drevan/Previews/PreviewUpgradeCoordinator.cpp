/*
 * Turns a call to run into one shared background pass over the stored previews and hands its
 * result to the callers waiting for it. The call hops to the executor, joins the pass held in
 * worker_ or starts one through drive, and then waits on the shared InFlight. There a Pass loads
 * its checkpoint, reads rows in batches, sends those that are not AVIF through the hooks and
 * stores its progress with the swaps. When it ends, drive clears worker_ on the executor first and
 * wakes the callers second. Cancellation travels through a gate, which the store's writes also
 * get, and a token for hooks and sleeps.
 */
#include "Previews/PreviewUpgradeCoordinator.h"

#include "Platform/Clocks.h"
#include "Platform/ThreadPools.h"
#include "Previews/PreviewAVIF.h"
#include "Previews/StoredPreviewPolicy.h"

#include <algorithm>
#include <coroutine>
#include <exception>
#include <utility>
#include <vector>

namespace pax {

namespace {

// Thrown by the pass when its caller said it may not go on.
struct PausedSignal {};

// Over previews that are only counted: rows read at once, and how many may be
// counted, or for how long, before the checkpoint is written again.
constexpr std::int64_t readAheadLimit = 1024;
// With batches of 32 this is 128 batches. With a spacing of 0.25 s between them the time limit
// comes first, after about nine batches or 288 photos.
constexpr std::int64_t countedPerSave = 4096;
constexpr auto savePeriod = std::chrono::seconds(2);

// Awaits a hook's task and comes back to `context`, also when the hook threw:
// hooks may end anywhere (the library store's end on the main thread).
template <class T>
QCoro::Task<T> backTo(ExecutionContext context, QCoro::Task<T> task) {
    detail::Outcome<T> outcome;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            outcome.setValue();
        } else {
            outcome.setValue(co_await task);
        }
    } catch (...) {
        outcome.setError(std::current_exception());
    }
    // Stands after the handlers because co_await is not allowed inside a catch block; the error
    // waits in `outcome` until the coroutine is back on `context`.
    co_await resumeOn(context);
    co_return outcome.take();
}

}  // namespace

// The pass in flight: its gate, the cancellation of its task, and the callers
// waiting for its end.
struct PreviewUpgradeCoordinator::InFlight {
    // Cancelling `source` closes the gate too. The callback holds its own reference to the gate,
    // not `this`.
    InFlight() : gateLink(source.token().onCancel([gate = gate] { gate->cancel(); })) {}

    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    CancellationSource source;
    // Declared after `gate` and `source`: members are initialised in declaration order, and the
    // constructor uses both to set this one.
    CancellationRegistration gateLink;

    // Called once, with either a status or an error. The waiters are swapped out under the lock
    // but resumed after it, because await_resume takes the same mutex and would block if a caller
    // ran on at once.
    void finish(std::optional<PreviewUpgradeStatus> status, std::exception_ptr error) {
        std::vector<std::pair<std::coroutine_handle<>, ExecutionContext>> waiting;
        {
            std::lock_guard lock(mutex);
            done = true;
            result = std::move(status);
            failure = std::move(error);
            waiting.swap(waiters);
        }
        for (auto& [handle, context] : waiting) context.resume(handle);
    }

    class Wait {
    public:
        explicit Wait(std::shared_ptr<InFlight> flight) : flight_(std::move(flight)) {}
        bool await_ready() const {
            std::lock_guard lock(flight_->mutex);
            return flight_->done;
        }
        // Looks at `done` again under the lock, since finish may have run after await_ready. A
        // handle added after finish had swapped the list out would not be resumed; returning false
        // lets the caller go on without suspending.
        bool await_suspend(std::coroutine_handle<> handle) {
            std::lock_guard lock(flight_->mutex);
            if (flight_->done) return false;
            flight_->waiters.emplace_back(handle, ExecutionContext::current());
            return true;
        }
        // Copies the status instead of moving it out, as several joined callers may read the same
        // result.
        PreviewUpgradeStatus await_resume() const {
            std::lock_guard lock(flight_->mutex);
            if (flight_->failure) std::rethrow_exception(flight_->failure);
            return *flight_->result;
        }

    private:
        // Keeps the flight alive while the caller waits; the coordinator drops its own reference
        // before finish runs.
        std::shared_ptr<InFlight> flight_;
    };

    std::mutex mutex;
    bool done = false;
    std::optional<PreviewUpgradeStatus> result;
    std::exception_ptr failure;
    std::vector<std::pair<std::coroutine_handle<>, ExecutionContext>> waiters;
};

// The work of a single pass. It lives in drive's frame on the background pool and is awaited there
// step by step, so its fields need no lock.
class PreviewUpgradeCoordinator::Pass {
public:
    using Phase = PreviewUpgradeStatus::Phase;

    // Must be constructed on the queue the pass is to run on: context_ is taken here, and the pass
    // returns to it after its hooks. The page size is forced into range, so 0 becomes 1 and 200
    // becomes 64.
    Pass(std::shared_ptr<const PreviewStore> store, std::shared_ptr<Gate> gate, CancellationToken token,
         std::string policyKey, bool sourceChanged, PreviewUpgradeHooks hooks, std::int64_t pageSize,
         Duration spacing)
        : store_(std::move(store)),
          gate_(std::move(gate)),
          token_(std::move(token)),
          policyKey_(std::move(policyKey)),
          sourceChanged_(sourceChanged),
          hooks_(std::move(hooks)),
          limit_(std::clamp<std::int64_t>(pageSize, 1, maximumPageSize)),
          spacing_(spacing),
          context_(ExecutionContext::current()) {}

    QCoro::Task<PreviewUpgradeStatus> run() {
        bool paused = false;
        std::optional<PreviewUpgradeStatus> ended;
        try {
            auto body = walk();
            ended = co_await body;
        } catch (const PausedSignal&) {
            // Only noted here, because the paused status has to be published with co_await, which
            // a handler may not contain.
            paused = true;
        }
        if (paused) {
            // The counters come from memory and may be ahead of the stored checkpoint. The next
            // pass starts from the stored one, so photos counted since the last save are counted
            // again but not twice in the total.
            const auto status = makeStatus(Phase::paused);
            auto publishing = publish(status);
            co_await publishing;
            co_return status;
        }
        co_return *ended;
    }

private:
    QCoro::Task<PreviewUpgradeStatus> walk() {
        check();
        const auto stored = store_->loadCheckpoint(policyKey_);
        // A full walk from id 0 with fresh counters: on the first pass under this key, or when
        // sources changed after a finished one. This is how deferred photos, which the cursor has
        // already passed, get another try.
        if (!stored || (stored->finished && sourceChanged_)) {
            checkpoint_ = PreviewUpgradeCheckpoint{};
            checkpoint_.upperBound = store_->maxPhotoID();
        } else if (stored->finished) {
            const auto highest = store_->maxPhotoID();
            checkpoint_ = *stored;
            if (highest <= stored->upperBound) {
                // Nothing new since it finished: report how it ended, write nothing.
                const auto status = makeStatus(endPhase());
                auto publishing = publish(status);
                co_await publishing;
                co_return status;
            }
            // Carries on behind the old end with the old counters. If the pass finished at 500 and
            // the highest id is now 620, only the photos above the stored cursor are left to
            // visit.
            checkpoint_.upperBound = highest;
            checkpoint_.finished = false;
        } else {
            checkpoint_ = *stored;
            if (checkpoint_.upperBound == 0) checkpoint_.upperBound = store_->maxPhotoID();
        }

        // Asked before the first write, so a pass that may not run leaves the stored checkpoint as
        // it was.
        co_await ask();
        save();
        co_await ask();

        // Previews that are AVIF already are only counted. Over a stretch of
        // them the pass reads ahead many batches at once and writes its
        // checkpoint now and then, not after each batch: every write makes the
        // next read start over with a cold page cache, which cost far more
        // than the counting. Rows read ahead are used only while nothing but
        // counting happens; after a batch with real work the next batch is
        // read afresh. A stop repeats at most the counted photos since the
        // last save.
        std::vector<PreviewUpgradeCandidate> ahead;
        std::size_t nextAhead = 0;
        // Starts as true so that the first read takes one batch only; the long read comes after a
        // batch that was merely counted.
        bool lastBatchWorked = true;
        std::int64_t countedSinceSave = 0;
        auto lastSave = MonotonicClock::now();
        for (;;) {
            check();
            if (nextAhead >= ahead.size()) {
                ahead = store_->upgradeCandidates(checkpoint_.cursor, checkpoint_.upperBound,
                                                  lastBatchWorked ? limit_ : readAheadLimit);
                nextAhead = 0;
            }
            // The refill above gave no rows up to the upper bound, so the walk is done. Past this
            // point nextAhead is less than ahead.size(), and with a limit of at least 1 the batch
            // holds at least one row.
            if (ahead.empty()) {
                checkpoint_.finished = true;
                save();
                const auto status = makeStatus(endPhase());
                auto publishing = publish(status);
                co_await publishing;
                co_return status;
            }
            const std::size_t end = std::min(ahead.size(), nextAhead + static_cast<std::size_t>(limit_));
            bool worked = false;
            for (std::size_t i = nextAhead; i < end; ++i) {
                co_await ask();
                if (StoredPreviewPolicy::isAVIF(ahead[i].header)) {
                    // Upgraded already: only counted.
                    ++checkpoint_.visited;
                    continue;
                }
                auto working = process(ahead[i]);
                // The co_await has to stand left of the `||`: with `worked` first, the operator
                // would skip awaiting the result once one candidate in the batch had done work.
                worked = co_await working || worked;
            }
            // Moves past the whole batch, including counted rows at its end. A stop inside the
            // batch leaves the cursor at its start or at the last candidate that process moved it
            // to.
            checkpoint_.cursor = ahead[end - 1].photoId;
            countedSinceSave += static_cast<std::int64_t>(end - nextAhead);
            nextAhead = end;
            if (worked) {
                // Making previews takes time, in which the rows read ahead may have changed, so
                // they are dropped and read again from the new cursor.
                ahead.clear();
                nextAhead = 0;
            }
            lastBatchWorked = worked;
            if (worked || countedSinceSave >= countedPerSave ||
                MonotonicClock::now() - lastSave >= savePeriod) {
                save();
                countedSinceSave = 0;
                lastSave = MonotonicClock::now();
            }
            auto publishing = publish(makeStatus(Phase::running));
            co_await publishing;
            auto sleeping = pause();
            co_await sleeping;
            co_await ask();
        }
    }

    // A candidate whose header is not AVIF, after the question before it.
    // True when it was more than counted.
    QCoro::Task<bool> process(PreviewUpgradeCandidate candidate) {
        // Nothing is saved for a photo whose source is away, and false is returned, so a long run
        // of such photos is read ahead and saved as seldom as counted ones.
        auto asking = backTo(context_, hooks_.sourceAvailable(candidate));
        if (!co_await asking) {
            ++checkpoint_.visited;
            ++checkpoint_.deferred;
            co_return false;
        }
        {
            auto publishing = publish(makeStatus(Phase::running, candidate.photoId));
            co_await publishing;
        }
        check();
        // Reads the row again, because the scan saw only its header and perhaps some time ago. The
        // result is empty when the row is gone, belongs to another archive or is too long.
        const auto current = store_->boundedPreviewData(candidate.photoId, candidate.archiveId);
        co_await ask();
        if (current && StoredPreviewPolicy::isAVIF(*current)) {
            ++checkpoint_.visited;
            co_return true;
        }

        std::optional<PreviewUpgradeOutput> output;
        bool makeFailed = false;
        if (current) {
            auto making = backTo(context_, hooks_.makeOutput(candidate, token_));
            try {
                output = co_await making;
            } catch (const CancelledError&) {
                throw;
            } catch (const PreviewCancelledError&) {
                throw;
            } catch (...) {
                makeFailed = true;
            }
        }
        co_await ask();

        // A missing row or an unreachable original is deferred only. A throwing hook or an
        // unusable output is deferred and failed.
        if (!output || !isUsable(output->data)) {
            ++checkpoint_.visited;
            ++checkpoint_.deferred;
            if (makeFailed || output) ++checkpoint_.failed;
            // The cursor moves past the photo before the save, so a pass resumed from here does
            // not try it again at once.
            checkpoint_.cursor = candidate.photoId;
            save();
        } else {
            co_await ask();
            check();
            // The new counters are built in a copy, and checkpoint_ takes them over only after the
            // swap was committed. From visited 10 and upgraded 4 the copy holds 11 and 5; on a
            // conflict visited still becomes 11, but upgraded stays 4 and deferred and conflicted
            // grow by one. `current` has a value here, since an output is made only when it does.
            PreviewUpgradeCheckpoint next = checkpoint_;
            next.cursor = candidate.photoId;
            ++next.visited;
            ++next.upgraded;
            const bool replaced =
                store_->replacePreviewIfUnchanged(candidate.photoId, candidate.archiveId, *current,
                                                  output->data, next, policyKey_, gate_->token());
            if (replaced) {
                checkpoint_ = next;
                // Told after the commit. An error from this hook ends the pass, but the new
                // preview and the checkpoint behind it stay stored.
                auto telling = backTo(context_, hooks_.previewReplaced(candidate.photoId));
                co_await telling;
            } else {
                ++checkpoint_.visited;
                ++checkpoint_.deferred;
                ++checkpoint_.conflicted;
                checkpoint_.cursor = candidate.photoId;
                save();
            }
        }

        std::optional<std::string> name;
        if (output) name = output->displayName;
        auto publishing = publish(makeStatus(Phase::running, candidate.photoId, std::move(name)));
        co_await publishing;
        check();
        auto sleeping = pause();
        co_await sleeping;
        co_return true;
    }

    // The cheap tests come before the full decode. Exactly 4,194,304 bytes is still accepted,
    // which is also the longest preview boundedPreviewData gives back.
    static bool isUsable(const Blob& data) {
        if (data.size() > maximumOutputBytes) return false;
        if (!StoredPreviewPolicy::isAVIF(data)) return false;
        return PreviewAVIF::decode(data).has_value();
    }

    void check() const {
        if (gate_->isCancelled() || token_.isCancelled()) throw CancelledError();
    }

    // Asked before every candidate: kept to one coroutine of its own besides
    // the hook's, and no hop when the hook ends where it began.
    QCoro::Task<> ask() {
        // Cancellation is looked at before the hook is asked, so a stopped pass ends with
        // CancelledError and not as paused.
        check();
        bool mayGoOn = false;
        std::exception_ptr failure;
        try {
            auto asking = hooks_.mayContinue();
            mayGoOn = co_await asking;
        } catch (...) {
            failure = std::current_exception();
        }
        co_await resumeOn(context_);
        if (failure) std::rethrow_exception(failure);
        if (!mayGoOn) throw PausedSignal{};
    }

    QCoro::Task<> publish(PreviewUpgradeStatus status) {
        auto publishing = backTo(context_, hooks_.publishStatus(std::move(status)));
        co_await publishing;
    }

    QCoro::Task<> pause() {
        if (spacing_ > Duration::zero()) {
            // Sleeps with the pass's token, so that a cancellation need not wait out the spacing.
            auto sleeping = sleepFor<ContinuousClock>(spacing_, token_);
            co_await sleeping;
        }
    }

    // Uses the gate's token, so a write that has not begun when the pass is cancelled is given up.
    void save() { store_->saveCheckpoint(checkpoint_, policyKey_, gate_->token()); }

    // `deferred` includes failed and conflicted photos and is carried over when a finished pass is
    // extended. With 3 deferred earlier, a pass that upgrades all the new photos still ends as
    // waitingForSources.
    Phase endPhase() const { return checkpoint_.deferred == 0 ? Phase::complete : Phase::waitingForSources; }

    PreviewUpgradeStatus makeStatus(Phase phase, std::optional<std::int64_t> photoId = std::nullopt,
                                    std::optional<std::string> fileName = std::nullopt) const {
        PreviewUpgradeStatus status;
        status.phase = phase;
        status.visited = checkpoint_.visited;
        status.upgraded = checkpoint_.upgraded;
        status.deferred = checkpoint_.deferred;
        status.failed = checkpoint_.failed;
        status.conflicted = checkpoint_.conflicted;
        status.currentPhotoID = photoId;
        status.currentFileName = std::move(fileName);
        return status;
    }

    std::shared_ptr<const PreviewStore> store_;
    std::shared_ptr<Gate> gate_;
    CancellationToken token_;
    std::string policyKey_;
    bool sourceChanged_;
    PreviewUpgradeHooks hooks_;
    std::int64_t limit_;
    Duration spacing_;
    ExecutionContext context_;
    // Progress in memory, ahead of the stored checkpoint between saves.
    PreviewUpgradeCheckpoint checkpoint_;
};

std::shared_ptr<PreviewUpgradeCoordinator> PreviewUpgradeCoordinator::create(
    std::shared_ptr<const PreviewStore> store, std::int64_t pageSize, Duration minimumSpacing) {
    return std::shared_ptr<PreviewUpgradeCoordinator>(
        new PreviewUpgradeCoordinator(std::move(store), pageSize, minimumSpacing));
}

PreviewUpgradeCoordinator::PreviewUpgradeCoordinator(std::shared_ptr<const PreviewStore> store,
                                                     std::int64_t pageSize, Duration minimumSpacing)
    : store_(std::move(store)),
      pageSize_(pageSize),
      minimumSpacing_(std::max(minimumSpacing, Duration::zero())),
      executor_(&threadPool(Pool::engines)) {}

PreviewUpgradeCoordinator::~PreviewUpgradeCoordinator() = default;

QCoro::Task<bool> PreviewUpgradeCoordinator::isRunning() {
    co_return co_await executor_.run([this] { return worker_ != nullptr; });
}

QCoro::Task<PreviewUpgradeStatus> PreviewUpgradeCoordinator::run(std::string policyKey, bool sourceChanged,
                                                                 PreviewUpgradeHooks hooks,
                                                                 CancellationToken cancellation) {
    auto self = shared_from_this();
    const ExecutionContext caller = ExecutionContext::current();
    // The test of worker_ and its setting below happen in one step on the serial executor, so two
    // calls at the same time cannot both start a pass.
    co_await executor_.schedule();
    std::shared_ptr<InFlight> flight = worker_;
    const bool joined = flight != nullptr;
    if (!joined) {
        flight = std::make_shared<InFlight>();
        worker_ = flight;
        gate_ = flight->gate;
        // Starts on this step and leaves for the background pool when it ends.
        drive(self, flight, std::move(policyKey), sourceChanged, std::move(hooks));
    }
    co_await resumeOn(caller);

    // Lives in this coroutine's frame until the flight has ended, and stays empty for a joined
    // caller, whose cancellation must not stop the pass.
    CancellationRegistration stopping;
    if (!joined) {
        stopping = cancellation.onCancel([flight] {
            flight->gate->cancel();
            flight->source.cancel();
        });
    }
    InFlight::Wait end(flight);
    co_return co_await end;
}

// Takes `self` and `flight` by value, because nobody awaits this task: they keep the coordinator
// and the flight alive until the pass is over.
QCoro::Task<> PreviewUpgradeCoordinator::drive(std::shared_ptr<PreviewUpgradeCoordinator> self,
                                               std::shared_ptr<InFlight> flight, std::string policyKey,
                                               bool sourceChanged, PreviewUpgradeHooks hooks) {
    co_await resumeOnThreadPool(&threadPool(Pool::background));
    std::optional<PreviewUpgradeStatus> status;
    std::exception_ptr error;
    {
        // Built after the hop to the background pool, which makes that pool its context. The block
        // ends its life, and that of the hooks it holds, before the waiting callers are resumed.
        Pass pass(self->store_, flight->gate, flight->source.token(), std::move(policyKey), sourceChanged,
                  std::move(hooks), self->pageSize_, self->minimumSpacing_);
        try {
            auto running = pass.run();
            status = co_await running;
        } catch (...) {
            error = std::current_exception();
        }
    }
    co_await self->executor_.schedule();
    // Cleared before finish, so a caller that wakes and calls run again starts a new pass instead
    // of joining the one that just ended.
    if (self->worker_ == flight) {
        self->worker_.reset();
        self->gate_.reset();
    }
    flight->finish(std::move(status), std::move(error));
}

}  // namespace pax
