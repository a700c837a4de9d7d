#include "Store/IndexingViewModel.h"

#include "Platform/Clocks.h"
#include "Platform/Coroutines.h"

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
    const bool idle = setup_.idleBoost ? setup_.idleBoost() : false;
    auto policy = setup_.groupingPolicy ? setup_.groupingPolicy() : std::nullopt;
    std::lock_guard guard(snapshot_->lock);
    snapshot_->idle = idle;
    snapshot_->policy = policy;
}

namespace {

QCoro::Task<> mirrorRun(QPointer<IndexingViewModel> self, std::shared_ptr<IndexCoordinator> coordinator,
                        Archive archive, bool skipDiscovery, std::optional<std::string> subpath,
                        std::function<void()> refresh) {
    auto run = coordinator->runAsync(std::move(archive), skipDiscovery, std::move(subpath));
    while (auto value = co_await coordinator->progressStream().nextAsync()) {
        if (!self) continue;  // drain the stream; nobody shows it any more
        self->setProgress(*value);
        refresh();
    }
    co_await run;
    if (!self) co_return;
    if (const auto& finished = self->onFinished()) {
        const auto handler = finished;
        handler();
    }
}

}  // namespace

void IndexingViewModel::startRun() {
    if (started_) return;
    started_ = true;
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
    QPointer<IndexingViewModel> self(this);
    std::function<void()> refresh = [self] {
        if (self) self->refreshSnapshot();
    };
    mirrorRun(self, coordinator, setup_.archive, setup_.skipDiscovery, setup_.subpath, refresh);
}

QCoro::Task<> IndexingViewModel::cancelAndWait(double limitSeconds) {
    QPointer<IndexingViewModel> self(this);
    if (coordinator_) coordinator_->cancel();
    const auto start = ContinuousClock::now();
    const auto limit = std::chrono::duration<double>(limitSeconds);
    while (self && self->isActive() && ContinuousClock::now() - start < limit) {
        try {
            co_await sleepFor(std::chrono::milliseconds(50));
        } catch (const std::exception&) {
        }
    }
}

}  // namespace pax
