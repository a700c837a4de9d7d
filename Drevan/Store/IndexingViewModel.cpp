/*
 * Starts one indexing run, mirrors its progress into the model and lets a caller cancel it and
 * wait. startRun builds the coordinator, launches the run so that it can outlive the model, and
 * has mirrorRun follow it. The idle and grouping providers are asked in refreshSnapshot, and the
 * coordinator's callbacks read the stored answers under a lock.
 */
#include "Store/IndexingViewModel.h"

#include "Platform/Clocks.h"
#include "Platform/Completion.h"
#include "Platform/Coroutines.h"
#include "Platform/Logging.h"

#include <QPointer>

#include <chrono>
#include <mutex>

namespace pax {

// The providers' latest answers, read by the run's threads.
struct IndexingViewModel::Snapshot {
    std::mutex lock;
    bool idle = false;
    std::optional<GroupingPolicy> policy;
};

IndexingViewModel::IndexingViewModel(std::int64_t archiveID, QObject* parent)
    : QObject(parent), snapshot_(std::make_shared<Snapshot>()) {
    setup_.archive.id = archiveID;
}

IndexingViewModel::IndexingViewModel(Setup setup, QObject* parent)
    : QObject(parent), setup_(std::move(setup)), snapshot_(std::make_shared<Snapshot>()) {}

IndexingViewModel::~IndexingViewModel() = default;

void IndexingViewModel::refreshSnapshot() {
    // Both providers are asked before the lock is taken, so a slow one doesn't hold up the run's
    // threads. A provider that isn't set counts as not idle or as no policy.
    const bool idle = setup_.idleBoost ? setup_.idleBoost() : false;
    auto policy = setup_.groupingPolicy ? setup_.groupingPolicy() : std::nullopt;
    std::lock_guard guard(snapshot_->lock);
    snapshot_->idle = idle;
    snapshot_->policy = policy;
}

namespace {

// The run, holding its coordinator to its end.
QCoro::Task<> runHolding(std::shared_ptr<IndexCoordinator> coordinator, Archive archive, bool skipDiscovery,
                         std::optional<std::string> subpath) {
    co_await coordinator->runAsync(std::move(archive), skipDiscovery, std::move(subpath));
}

}  // namespace

ScopedTask<> IndexingViewModel::mirrorRun(std::shared_ptr<IndexCoordinator> coordinator,
                                          std::shared_ptr<Completion<Done>> ended) {
    while (auto value = co_await coordinator->progressStream().nextAsync()) {
        setProgress(*value);
        refreshSnapshot();
    }
    // The end of the progress stream isn't taken for the end of the run; the finish handler waits
    // for both.
    co_await ended->wait();
    if (const auto& finished = onFinished()) {
        // The copy keeps the function alive if the stored handler is replaced while it runs.
        const auto handler = finished;
        handler();
    }
}

void IndexingViewModel::startRun(TaskScope* keeper) {
    // A second call returns here, and its keeper isn't tied to the run.
    if (started_) return;
    started_ = true;
    // Filled before the run starts, so its first question gets the providers' answers and not the
    // defaults.
    refreshSnapshot();
    auto snapshot = snapshot_;
    IndexCoordinator::IdleBoost idle = [snapshot] {
        std::lock_guard guard(snapshot->lock);
        return snapshot->idle;
    };
    IndexCoordinator::GroupingPolicyProvider policy = [snapshot] {
        std::lock_guard guard(snapshot->lock);
        return snapshot->policy;
    };
    auto coordinator =
        std::make_shared<IndexCoordinator>(setup_.db, setup_.previewStore, setup_.scanConfiguration,
                                           setup_.previewGenerator, setup_.videoFrameCap, idle, policy);
    setCoordinator(coordinator);
    // The run goes on when the model goes (nobody shows it any more), holding
    // its coordinator.
    const auto ended =
        shareEnd(runHolding(coordinator, setup_.archive, setup_.skipDiscovery, setup_.subpath));
    if (keeper)
        keeper->start([coordinator, ended](CancellationToken token) -> ScopedTask<> {
            // The keeper's owner going stops the run, and still waits for its end.
            const auto stop = token.onCancel([coordinator] { coordinator->cancel(); });
            co_await ended->wait();
        });
    tasks_.start([this, coordinator, ended] { return mirrorRun(coordinator, ended); });
}

QCoro::Task<> IndexingViewModel::cancelAndWait(double limitSeconds) {
    QPointer<IndexingViewModel> self(this);
    if (coordinator_) coordinator_->cancel();
    // A copy: the model may go while this waits.
    const ContinuousTime clock = setup_.clock;
    // A limit of zero or less makes the deadline due at once: the run is cancelled but not waited
    // for. The saturating add keeps a huge limit from overflowing.
    const auto limit = std::chrono::duration<double>(limitSeconds > 0 ? limitSeconds : 0.0);
    const auto deadline = detail::saturatingAdd<ContinuousClock>(clock.now(), limit);
    // The model may be destroyed during a sleep, which makes self null, so self is tested before
    // isActive in each round.
    while (self && self->isActive()) {
        const auto now = clock.now();
        if (now >= deadline) break;
        // Woken by the next progress value, the model's end, or the deadline.
        auto wake = std::make_shared<CancellationSource>();
        const auto wakeUp = [wake] { wake->cancel(); };
        const auto changed = QObject::connect(self.data(), &IndexingViewModel::progressChanged, wakeUp);
        const auto gone = QObject::connect(self.data(), &QObject::destroyed, wakeUp);
        // Rounded up, because 0.4 ms cut down to 0 would make the loop spin until the deadline.
        const auto span = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        const auto token = wake->token();
        try {
            // A signal wakes this sleep by cancelling it, so CancelledError only means that the
            // loop looks at the model again.
            co_await clock.sleep(span, token);
        } catch (const CancelledError&) {
        } catch (const std::exception& error) {
            // A sleep that cannot be had must not turn this into a busy loop.
            qCWarning(lcStore) << "waiting for the run to end failed:" << error.what();
            QObject::disconnect(changed);
            QObject::disconnect(gone);
            break;
        }
        QObject::disconnect(changed);
        QObject::disconnect(gone);
    }
}

}  // namespace pax
