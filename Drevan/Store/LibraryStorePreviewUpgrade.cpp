// The store's side of the idle preview upgrade: when a pass may run, the task
// that runs it with the store's hooks, the status it publishes, and the
// restarts after settings, source and library changes.

#include "Indexing/IdleGovernor.h"
#include "Indexing/PreviewGenerator.h"
#include "Platform/Clocks.h"
#include "Platform/Coroutines.h"
#include "Platform/Logging.h"
#include "Platform/TestHost.h"
#include "Previews/GridPreviewActivity.h"
#include "Previews/PreviewStore.h"
#include "Previews/PreviewUpgradeIdleActivity.h"
#include "Previews/ThumbnailCache.h"
#include "Sources/ArchiveTree.h"
#include "Sources/PhotosLibraryService.h"
#include "Store/AppSettings.h"
#include "Store/IndexingViewModel.h"
#include "Store/LibraryStore.h"
#include "Store/PreviewUpgradeActivityRowModel.h"
#include "Store/PreviewUpgradeOutputs.h"
#include "Store/PreviewUpgradePhotoSource.h"

#include <QCoro/QCoroSignal>

namespace pax {

// What one scheduling hands its task and the task's hooks.
struct LibraryStore::PreviewUpgradeRun {
    std::string policyKey;
    bool sourceChanged = false;
    std::shared_ptr<PreviewUpgradeCoordinator> coordinator;
    std::int64_t generation = 0;
    IDSet photosArchiveIDs;
    IDSet bookmarkedArchiveIDs;
    PreviewGenerator generator;
};

namespace {

constexpr std::int64_t upgradePageSize = 32;
constexpr double upgradeSpacingSeconds = 0.25;
constexpr auto gateCheckInterval = std::chrono::seconds(2);

using UpgradePhase = PreviewUpgradeStatus::Phase;

QString errorDescription(const std::exception& error) {
    if (const auto* ours = dynamic_cast<const Error*>(&error))
        return QString::fromStdString(ours->userMessage());
    return QString::fromUtf8(error.what());
}

QCoro::Task<> waitForEnd(TaskHandle task) {
    if (!task.state().isFinished()) co_await qCoro(&task.state(), &StoreTaskState::finished);
}

// The store as the hook that makes new previews reads it.
class StoreOutputContext final : public PreviewUpgradeOutputContext {
public:
    explicit StoreOutputContext(LibraryStore* store) : store_(store) {}

    bool canRunPreviewUpgrade() const override { return store_ && store_->canRunPreviewUpgrade(); }
    std::shared_ptr<AppDatabase> database() const override { return store_ ? store_->db() : nullptr; }
    std::vector<Archive> archives() const override { return store_ ? store_->archives() : ArchiveList{}; }
    std::set<std::int64_t> offlineArchiveIDs() const override {
        return store_ ? store_->offlineArchiveIDs() : IDSet{};
    }
    std::set<std::int64_t> playbackReachableArchiveIDs() const override {
        return store_ ? store_->playbackReachableArchiveIDs() : IDSet{};
    }
    std::set<std::int64_t> needsRelinkArchiveIDs() const override {
        return store_ ? store_->needsRelinkArchiveIDs() : IDSet{};
    }
    std::shared_ptr<const PreviewUpgradePhotoSource> photoSource() const override {
        if (!store_) return nullptr;
        if (!photoSource_ || photoSourceFile_ != store_->photosLibraryFile()) {
            photoSourceFile_ = store_->photosLibraryFile();
            photoSource_ = std::make_shared<PreviewUpgradePhotoSource>(
                PreviewUpgradePhotoSource::over(std::make_shared<PhotosLibraryService>(photoSourceFile_)));
        }
        return photoSource_;
    }

private:
    QPointer<LibraryStore> store_;
    mutable std::filesystem::path photoSourceFile_;
    mutable std::shared_ptr<const PreviewUpgradePhotoSource> photoSource_;
};

class StoreRowSource final : public PreviewUpgradeActivitySource {
public:
    explicit StoreRowSource(LibraryStore& store) : store_(store) {}
    std::optional<PreviewUpgradeStatus> previewUpgradeStatus() const override {
        return store_.previewUpgradeStatus();
    }
    QString previewUpgradeStatusText() const override { return store_.previewUpgradeStatusText(); }
    bool previewUpgradePaused() const override { return store_.settings().previewUpgradePaused(); }
    void togglePreviewUpgradePaused() override { store_.togglePreviewUpgradePaused(); }

private:
    LibraryStore& store_;
};

// The hooks: each hops to the main thread and holds the store weakly.
QCoro::Task<bool> upgradeMayContinue(QPointer<LibraryStore> store, std::int64_t generation) {
    co_await resumeOnMainThread();
    co_return store && store->canRunPreviewUpgrade() && store->previewUpgradeGeneration() == generation;
}

QCoro::Task<bool> upgradeSourceAvailable(QPointer<LibraryStore> store, IDSet photosArchiveIDs,
                                         IDSet bookmarkedArchiveIDs, std::int64_t archiveID) {
    co_await resumeOnMainThread();
    if (!store) co_return false;
    if (photosArchiveIDs.contains(archiveID)) {
        const auto authorization = store->photosAuthorization();
        co_return authorization == PhotosAuthorization::authorized ||
            authorization == PhotosAuthorization::limited;
    }
    co_return bookmarkedArchiveIDs.contains(archiveID) &&
        store->playbackReachableArchiveIDs().contains(archiveID) &&
        !store->offlineArchiveIDs().contains(archiveID) &&
        !store->needsRelinkArchiveIDs().contains(archiveID);
}

QCoro::Task<> upgradePublishStatus(QPointer<LibraryStore> store, std::int64_t generation,
                                   PreviewUpgradeStatus status) {
    co_await resumeOnMainThread();
    if (store && store->previewUpgradeGeneration() == generation) store->setPreviewUpgradeStatus(status);
}

QCoro::Task<> upgradePreviewReplaced(QPointer<LibraryStore> store, std::int64_t photoID) {
    co_await resumeOnMainThread();
    if (store) store->thumbnailCache().remove(photoID);
}

}  // namespace

void LibraryStore::setUpPreviewUpgrade() {
    previewUpgradeIdle_ = PreviewUpgradeIdleActivity::create(PreviewUpgradeIdleActivity::defaultIdleDelay);
    previewUpgradeContext_ = std::make_shared<StoreOutputContext>(this);
    previewUpgradeEnvironment_.lowPowerMode = &IdleGovernor::systemLowPowerMode;
    previewUpgradeEnvironment_.thermalPressure = [] { return false; };
    previewUpgradeEnvironment_.waitBeforeNextCheck = [](CancellationToken cancellation) {
        return sleepFor<ContinuousClock>(gateCheckInterval, std::move(cancellation));
    };
}

void LibraryStore::setPreviewUpgradeIdleForTesting(std::shared_ptr<PreviewUpgradeIdleActivity> idle) {
    previewUpgradeIdle_ = std::move(idle);
}

PreviewUpgradeActivityRowModel& LibraryStore::previewUpgradeActivityRow() {
    assertMainThread();
    if (!previewUpgradeRow_) {
        previewUpgradeRowSource_ = std::make_shared<StoreRowSource>(*this);
        previewUpgradeRow_ = std::make_shared<PreviewUpgradeActivityRowModel>(*previewUpgradeRowSource_);
        auto* row = previewUpgradeRow_.get();
        connect(this, &LibraryStore::previewUpgradeStatusChanged, row,
                &PreviewUpgradeActivityRowModel::sourceChanged);
        connect(&settings_, &AppSettings::previewUpgradePausedChanged, row,
                &PreviewUpgradeActivityRowModel::sourceChanged);
    }
    return *previewUpgradeRow_;
}

bool LibraryStore::isEmbeddingRunning() const {
    assertMainThread();
    return embeddingTask_.has_value() || embeddingProgress_.phase == EmbeddingProgress::Phase::embedding ||
           embeddingProgress_.phase == EmbeddingProgress::Phase::tagging;
}

bool LibraryStore::canRunPreviewUpgrade() const {
    assertMainThread();
    if (!settings_.previewUpgradeEnabled() || settings_.previewUpgradePaused()) return false;
    if (previewUpgradeMutationDepth_ != 0) return false;
    if (!previewUpgradeIdle_->isIdle()) return false;
    if (!GridPreviewActivity::shared().isSettled()) return false;
    if (isViewerPresented_ || previewUpgradeSearches_ != 0) return false;
    if (indexing_ && !indexing_->progress().phase.isTerminal()) return false;
    if (photosIndexProgress_) return false;
    if (isEmbeddingRunning()) return false;
    if (transcriptionProgress_.phase == TranscriptionProgress::Phase::transcribing) return false;
    if (isRestacking_ || exportTask_ || exportProgress_) return false;
    if (!queuedScanIDs_.empty()) return false;
    if (diskSpaceLow_ || storageLimitReached_) return false;
    if (previewUpgradeEnvironment_.lowPowerMode && previewUpgradeEnvironment_.lowPowerMode()) return false;
    if (previewUpgradeEnvironment_.thermalPressure && previewUpgradeEnvironment_.thermalPressure())
        return false;
    return true;
}

QString LibraryStore::previewUpgradeStatusText() const {
    assertMainThread();
    if (!previewUpgradeStatus_) return QStringLiteral("Waiting for an idle moment");
    const auto& status = *previewUpgradeStatus_;
    const QString base = formattedCount(status.upgraded) + QStringLiteral(" upgraded \u00B7 ") +
                         formattedCount(status.visited) + QStringLiteral(" checked");
    if (settings_.previewUpgradePaused()) return QStringLiteral("Paused \u00B7 ") + base;
    switch (status.phase) {
        case UpgradePhase::paused:
            return QStringLiteral("Waiting while you use Paxellon \u00B7 ") + base;
        case UpgradePhase::waitingForSources:
            return base + QStringLiteral(" \u00B7 ") + formattedCount(status.deferred) +
                   QStringLiteral(" waiting for available originals or supported formats");
        case UpgradePhase::running:
        case UpgradePhase::complete:
            break;
    }
    if (status.failed < 1) return base;
    return base + QStringLiteral(" \u00B7 ") + formattedCount(status.failed) +
           QStringLiteral(" could not be upgraded yet");
}

void LibraryStore::beginPreviewUpgradeSearch() {
    assertMainThread();
    ++previewUpgradeSearches_;
}

void LibraryStore::endPreviewUpgradeSearch() {
    assertMainThread();
    if (previewUpgradeSearches_ > 0) --previewUpgradeSearches_;
}

void LibraryStore::notePreviewUpgradeTailChange() {
    assertMainThread();
    if (previewUpgradeTask_)
        previewUpgradeTailChanged_ = true;
    else
        schedulePreviewUpgrade(false);
}

void LibraryStore::schedulePreviewUpgrade(bool sourceChanged) {
    assertMainThread();
    if (schedulePreviewUpgradeHook) schedulePreviewUpgradeHook(sourceChanged);
    if (isRunningTests() && !upgradesPreviewsUnderTestHost_) return;
    if (!previewStore_ || previewUpgradeTask_ || previewUpgradeMutationDepth_ != 0) return;
    if (!sourceChanged) observePreviewUpgradePolicy();
    if (!settings_.previewUpgradeEnabled()) return;

    auto run = std::make_shared<PreviewUpgradeRun>();
    run->generator = PreviewGenerator::forQuality(settings_.previewQuality());
    run->generator.displayOnly = false;
    run->policyKey = run->generator.storedPreviewPolicy.checkpointKey().value_or(std::string());
    run->sourceChanged = sourceChanged;

    previewUpgradeIdle_->start();
    run->coordinator = PreviewUpgradeCoordinator::create(
        previewStore_, upgradePageSize, PreviewUpgradeCoordinator::Duration(upgradeSpacingSeconds));
    previewUpgradeCoordinator_ = run->coordinator;
    run->generation = ++previewUpgradeGeneration_;
    for (const auto& archive : archives_) {
        if (!archive.id) continue;
        if (archive.kind == ArchiveKind::photosLibrary) run->photosArchiveIDs.insert(*archive.id);
        if (archive.rootBookmark) run->bookmarkedArchiveIDs.insert(*archive.id);
    }
    const TaskHandle task;
    previewUpgradeTask_ = task;
    runPreviewUpgrade(task, std::move(run));
}

PreviewUpgradeHooks LibraryStore::previewUpgradeHooks(std::shared_ptr<const PreviewUpgradeRun> run) {
    const QPointer<LibraryStore> store(this);
    const std::int64_t generation = run->generation;
    PreviewUpgradeHooks hooks;
    hooks.mayContinue = [store, generation] { return upgradeMayContinue(store, generation); };
    hooks.sourceAvailable = [store, run](PreviewUpgradeCandidate candidate) {
        return upgradeSourceAvailable(store, run->photosArchiveIDs, run->bookmarkedArchiveIDs,
                                      candidate.archiveId);
    };
    const std::weak_ptr<PreviewUpgradeOutputContext> context = previewUpgradeContext_;
    hooks.makeOutput = [context, run](PreviewUpgradeCandidate candidate, CancellationToken cancellation) {
        return PreviewUpgradeOutputs::makeOutput(context, run->generator, std::move(candidate),
                                                 std::move(cancellation));
    };
    hooks.publishStatus = [store, generation](PreviewUpgradeStatus status) {
        return upgradePublishStatus(store, generation, std::move(status));
    };
    hooks.previewReplaced = [store](std::int64_t photoID) { return upgradePreviewReplaced(store, photoID); };
    return hooks;
}

QCoro::Task<> LibraryStore::runPreviewUpgrade(TaskHandle task, std::shared_ptr<const PreviewUpgradeRun> run) {
    QPointer<LibraryStore> self(this);
    const std::int64_t generation = run->generation;
    const CancellationToken cancellation = task.token();
    const PreviewUpgradeHooks hooks = previewUpgradeHooks(run);
    const auto current = [&] { return self && previewUpgradeGeneration_ == generation; };
    // A cancelled task, a store gone or a newer scheduling leave the store alone.
    bool finish = true;
    bool sourceChanged = run->sourceChanged;
    while (!task.isCancelled()) {
        std::optional<PreviewUpgradeStatus> outcome;
        try {
            outcome = co_await run->coordinator->run(run->policyKey, sourceChanged, hooks, cancellation);
        } catch (const std::exception& error) {
            if (!task.isCancelled() && current()) {
                qCWarning(lcStore) << "the preview upgrade stopped:" << error.what();
                recordActivity(ActivityRecord::Kind::failed, QStringLiteral("Preview upgrades paused"),
                               errorDescription(error));
            } else {
                finish = false;
            }
            break;
        }
        if (!current()) {
            finish = false;
            break;
        }
        const PreviewUpgradeStatus status = *outcome;
        setPreviewUpgradeStatus(status);
        if (status.phase != UpgradePhase::paused) {
            if (status.phase == UpgradePhase::complete && status.upgraded >= 1 && !previewUpgradeTailChanged_)
                recordActivity(ActivityRecord::Kind::success, QStringLiteral("Previews upgraded"),
                               formattedCount(status.upgraded) + QStringLiteral(" previews updated"));
            break;
        }

        // Paused: look at the gate every two seconds, then go on with the same pass.
        bool goOn = false;
        while (true) {
            try {
                auto wait = previewUpgradeEnvironment_.waitBeforeNextCheck;
                co_await wait(cancellation);
                cancellation.throwIfCancelled();
            } catch (const CancelledError&) {
                finish = false;
                break;
            } catch (const std::exception& error) {
                if (!task.isCancelled() && current())
                    recordActivity(ActivityRecord::Kind::failed, QStringLiteral("Preview upgrades paused"),
                                   errorDescription(error));
                else
                    finish = false;
                break;
            }
            if (!self) {
                finish = false;
                break;
            }
            if (!canRunPreviewUpgrade()) continue;
            goOn = !task.isCancelled();
            break;
        }
        if (!goOn) break;
        sourceChanged = false;
    }
    if (finish && current()) finishPreviewUpgrade(task, generation);
    task.state().finish();
}

void LibraryStore::finishPreviewUpgrade(const TaskHandle& task, std::int64_t generation) {
    if (previewUpgradeGeneration_ != generation) return;
    if (previewUpgradeTask_ == task) previewUpgradeTask_.reset();
    if (previewUpgradeSourceChanged_ && previewUpgradeStatus_ &&
        previewUpgradeStatus_->phase == UpgradePhase::waitingForSources) {
        previewUpgradeSourceChanged_ = false;
        schedulePreviewUpgrade(true);
        return;
    }
    if (previewUpgradeTailChanged_) {
        previewUpgradeTailChanged_ = false;
        schedulePreviewUpgrade(false);
    }
}

void LibraryStore::observePreviewUpgradePolicy() {
    const std::int64_t observation = ++previewUpgradePolicyObservationID_;
    // Replacing the observer drops the connections of the older observation.
    previewUpgradePolicyObserver_ =
        std::shared_ptr<QObject>(new QObject, [](QObject* observer) { observer->deleteLater(); });
    QObject* observer = previewUpgradePolicyObserver_.get();
    const QPointer<LibraryStore> self(this);
    auto changed = [self, observer, observation] {
        if (!self || observation != self->previewUpgradePolicyObservationID_) return;
        // Once only: the first change of either setting.
        QObject::disconnect(&self->settings_, nullptr, observer, nullptr);
        self->previewUpgradePolicyChanged(observation);
    };
    connect(&settings_, &AppSettings::previewQualityChanged, observer, changed);
    connect(&settings_, &AppSettings::previewUpgradeEnabledChanged, observer, changed);
}

QCoro::Task<> LibraryStore::previewUpgradePolicyChanged(std::int64_t observationID) {
    QPointer<LibraryStore> self(this);
    if (observationID != previewUpgradePolicyObservationID_) co_return;
    const std::int64_t generation = ++previewUpgradeGeneration_;
    const OptionalTask task = previewUpgradeTask_;
    if (task) task->cancel();
    setPreviewUpgradeStatus(std::nullopt);
    if (task) co_await waitForEnd(*task);
    if (!self || previewUpgradeGeneration_ != generation) co_return;
    previewUpgradeTask_.reset();
    schedulePreviewUpgrade(false);
}

void LibraryStore::togglePreviewUpgradePaused() {
    assertMainThread();
    const bool paused = !settings_.previewUpgradePaused();
    settings_.setPreviewUpgradePaused(paused);
    settings_.save();
    if (!paused) {
        if (!previewUpgradeTask_) schedulePreviewUpgrade(true);
        return;
    }
    if (previewUpgradeStatus_)
        modifyPreviewUpgradeStatus(
            [](OptionalPreviewUpgradeStatus& status) { status->phase = UpgradePhase::paused; });
    const OptionalTask task = previewUpgradeTask_;
    if (task) task->cancel();
    afterPreviewUpgradePause(task, previewUpgradeGeneration_);
}

QCoro::Task<> LibraryStore::afterPreviewUpgradePause(OptionalTask task, std::int64_t generation) {
    QPointer<LibraryStore> self(this);
    if (task) co_await waitForEnd(*task);
    if (!self || previewUpgradeGeneration_ != generation) co_return;
    previewUpgradeTask_.reset();
    // Resumed meanwhile: the pass starts again now that the old one is gone.
    if (!settings_.previewUpgradePaused()) schedulePreviewUpgrade(true);
}

}  // namespace pax
