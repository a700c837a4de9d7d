#pragma once

// The indexing run on screen: what the run is given, its coordinator, the
// progress mirrored from the run's stream, and what to do when the run
// finishes. Main thread only. The mirroring belongs to the model's task
// scope: a model that goes mirrors nothing more, and its run goes on to its
// end, holding what it needs.

#include "Database/Archive.h"
#include "Indexing/IndexCoordinator.h"
#include "Indexing/IndexProgress.h"
#include "Indexing/PreviewGenerator.h"
#include "Platform/Completion.h"
#include "Platform/ContinuousTime.h"
#include "Platform/TaskScope.h"
#include "Sources/ScanConfiguration.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pax {

class AppDatabase;
class PreviewStore;

class IndexingViewModel final : public QObject {
    Q_OBJECT

public:
    // Both providers are asked on the main thread; the run reads their latest
    // answers from its own threads.
    using IdleBoost = std::function<bool()>;
    using GroupingPolicyProvider = std::function<std::optional<GroupingPolicy>()>;

    struct Setup {
        Archive archive;
        std::shared_ptr<AppDatabase> db;
        std::shared_ptr<PreviewStore> previewStore;
        ScanConfiguration scanConfiguration;
        PreviewGenerator previewGenerator;
        bool skipDiscovery = false;
        std::optional<std::string> subpath;
        std::int64_t videoFrameCap = 0;
        IdleBoost idleBoost;
        GroupingPolicyProvider groupingPolicy;
        // What cancelAndWait measures its limit on and sleeps on.
        ContinuousTime clock = ContinuousTime::system();
    };

    explicit IndexingViewModel(std::int64_t archiveID, QObject* parent = nullptr);
    explicit IndexingViewModel(Setup setup, QObject* parent = nullptr);
    ~IndexingViewModel() override;

    // The mirroring of the run's progress and its end.
    TaskScope& taskScope() const { return tasks_; }

    const Setup& setup() const { return setup_; }
    const Archive& archive() const { return setup_.archive; }
    std::optional<std::int64_t> archiveID() const { return setup_.archive.id; }

    const std::shared_ptr<IndexCoordinator>& coordinator() const { return coordinator_; }
    void setCoordinator(std::shared_ptr<IndexCoordinator> coordinator) {
        coordinator_ = std::move(coordinator);
        Q_EMIT coordinatorChanged();
    }

    const IndexProgress& progress() const { return progress_; }
    void setProgress(const IndexProgress& progress) {
        if (progress_ == progress) return;
        progress_ = progress;
        Q_EMIT progressChanged();
    }
    // idle, scanning, processing, finalizing or paused.
    bool isActive() const { return !progress_.phase.isTerminal(); }

    const std::function<void()>& onFinished() const { return onFinished_; }
    void setOnFinished(std::function<void()> handler) { onFinished_ = std::move(handler); }

    // Makes the run's coordinator and starts the run on the blocking pool; the
    // progress arrives in progress(), and onFinished runs once when it ends.
    // `keeper`, when given, holds the run to its end: its idle() counts the
    // run, and cancelling it (its owner going) cancels the run.
    void startRun(TaskScope* keeper = nullptr);
    // Cancels the run and waits until it is no longer active or the limit, on
    // the continuous clock, has passed: woken by each progress change and at
    // the limit. Never fails.
    QCoro::Task<> cancelAndWait(double limitSeconds);

Q_SIGNALS:
    void coordinatorChanged();
    void progressChanged();

private:
    struct Snapshot;
    void refreshSnapshot();
    ScopedTask<> mirrorRun(std::shared_ptr<IndexCoordinator> coordinator,
                           std::shared_ptr<Completion<Done>> ended);

    Setup setup_;
    std::shared_ptr<IndexCoordinator> coordinator_;
    IndexProgress progress_;
    std::function<void()> onFinished_;
    std::shared_ptr<Snapshot> snapshot_;
    bool started_ = false;
    // Last: it goes first, so that nothing of the mirroring outlives the model.
    mutable TaskScope tasks_;
};

}  // namespace pax
