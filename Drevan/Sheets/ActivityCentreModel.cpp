/*
 * Turns the state of a library store into what the activity pill and panel show. Store, settings
 * and run signals lead to one refresh, which reads everything anew, fills the three row lists and
 * replaces the state the getters read. Presses on rows travel the other way, through one handler
 * that tells the jobs apart by row key and calls the store or the job's own control. The result of
 * a press comes back as a store signal, so the handler never edits the rows itself.
 */
#include "Sheets/ActivityCentreModel.h"

#include "Database/DataFolder.h"
#include "Platform/Coroutines.h"
#include "Platform/MountedVolumes.h"
#include "Sources/ArchiveTree.h"
#include "Store/AppSettings.h"
#include "Store/IndexingViewModel.h"
#include "Store/LibraryStore.h"
#include "Store/PreviewUpgradeActivityRowModel.h"

#include <algorithm>
#include <mutex>

namespace pax {

// All three lists share one handler, so a press is resolved from the row's key and not from the
// section it sits in.
ActivityCentreModel::ActivityCentreModel(QObject* parent)
    : QObject(parent),
      activeRows_(new ActivityRowListModel(
          [this](const ActivityRow& row, const QString& id) { act(row, id); }, this)),
      queuedRows_(new ActivityRowListModel(
          [this](const ActivityRow& row, const QString& id) { act(row, id); }, this)),
      finishedRows_(new ActivityRowListModel(
          [this](const ActivityRow& row, const QString& id) { act(row, id); }, this)) {}

ActivityCentreModel::~ActivityCentreModel() = default;

QObject* ActivityCentreModel::store() const {
    return store_.data();
}

// An object that is not a LibraryStore casts to null and so counts as no store. Connections and
// rows are brought up to date before storeChanged, so its listeners already read the new store's
// state.
void ActivityCentreModel::setStore(QObject* object) {
    auto* store = qobject_cast<LibraryStore*>(object);
    if (store == store_.data()) return;
    store_ = store;
    connectStore();
    refresh();
    Q_EMIT storeChanged();
}

QObject* ActivityCentreModel::previewUpgradeRow() const {
    return store_ ? &store_->previewUpgradeActivityRow() : nullptr;
}

// The early return keeps a repeated close from dismissing twice. Finished jobs go only on the
// change from open to closed.
void ActivityCentreModel::setPanelOpen(bool open) {
    if (open == panelOpen_) return;
    panelOpen_ = open;
    Q_EMIT panelOpenChanged();
    if (!open && store_) store_->dismissNonFailedActivity();
}

// Drops the old connections first, because the former store may live on and would otherwise keep
// triggering refreshes here.
void ActivityCentreModel::connectStore() {
    for (const auto& connection : connections_) disconnect(connection);
    connections_.clear();
    disconnect(runConnection_);
    if (!store_) return;
    LibraryStore* s = store_;
    auto watch = [&](auto signal) {
        connections_.push_back(connect(s, signal, this, &ActivityCentreModel::refresh));
    };
    watch(&LibraryStore::photosIndexProgressChanged);
    watch(&LibraryStore::isPhotosPausedChanged);
    watch(&LibraryStore::embeddingProgressChanged);
    watch(&LibraryStore::embeddingTaskChanged);
    watch(&LibraryStore::transcriptionProgressChanged);
    watch(&LibraryStore::isRestackingChanged);
    watch(&LibraryStore::exportProgressChanged);
    watch(&LibraryStore::previewUpgradeStatusChanged);
    watch(&LibraryStore::queuedScanIDsChanged);
    watch(&LibraryStore::archivesChanged);
    watch(&LibraryStore::recentActivityChanged);
    watch(&LibraryStore::storageLimitReachedChanged);
    watch(&LibraryStore::diskSpaceLowChanged);
    watch(&LibraryStore::photosNeedingEmbeddingChanged);
    watch(&LibraryStore::offlineArchiveIDsChanged);
    // The run object itself was replaced, so the progress connection has to move to the new one
    // before the rows are rebuilt.
    connections_.push_back(connect(s, &LibraryStore::indexingChanged, this, [this] {
        followRun();
        refresh();
    }));
    // The limit appears in the storage message and belongs to the settings object, so the store's
    // signals above do not cover it.
    AppSettings* settings = &s->settings();
    connections_.push_back(
        connect(settings, &AppSettings::storageLimitGBChanged, this, &ActivityCentreModel::refresh));
    connections_.push_back(
        connect(settings, &AppSettings::previewUpgradePausedChanged, this, &ActivityCentreModel::refresh));
    // A run may already be under way when the store is set, and no indexingChanged would announce
    // it.
    followRun();
}

// Called by each refresh that shows the disk banner. The flag is never cleared, so the lookup
// starts once in the model's life, even if it ends with the fallback text.
void ActivityCentreModel::findDataDiskName() {
    if (dataDiskName_ || findingDataDiskName_) return;
    findingDataDiskName_ = true;
    tasks_.start([this]() -> ScopedTask<> {
        // The pool part captures nothing; the model's fields are touched only outside it.
        const std::string name = co_await runOnPool(Pool::background, [] {
            try {
                return diskNameHolding(applicationDataDirectory().string());
            } catch (const std::exception&) {
                return std::string("the disk that holds your library");
            }
        });
        dataDiskName_ = QString::fromStdString(name);
        // Rebuilds the banner, which used the general wording until now. If the lookup fell back
        // to the same wording, the state compares equal and no signal goes out.
        refresh();
    });
}

// Disconnecting first keeps a single progress connection; a second would refresh twice for each
// step.
void ActivityCentreModel::followRun() {
    disconnect(runConnection_);
    if (!store_ || !store_->indexing()) return;
    runConnection_ = connect(store_->indexing().get(), &IndexingViewModel::progressChanged, this,
                             &ActivityCentreModel::refresh);
}

// Builds a complete new state and new rows, then compares. Without a store the defaults stand: the
// title "Activity", an empty panel and three empty lists.
void ActivityCentreModel::refresh() {
    State next;
    std::vector<ActivityRow> active, queued, finished;
    if (store_) {
        const LibraryStore& s = *store_;
        const auto jobs = applyingActivityJobs(s);
        next.isWorking = !jobs.empty();
        const auto& records = s.recentActivity();
        // Only the first record counts: a success behind a failure in the list does not show.
        next.showsSuccess =
            !next.isWorking && !records.empty() && records.front().kind == ActivityRecord::Kind::success;
        next.title = activityTitle(s);
        // A missing fraction matters later: while work runs unpaused, it is what makes
        // showsSpinner true.
        next.fraction = s.backgroundProgressFraction();
        // Only a share that can be shown counts as present.
        if (!wholePercent(next.fraction)) next.fraction.reset();
        next.isPaused = s.isBackgroundWorkPaused();
        next.needsAttention = s.activityNeedsAttention();
        // Work at 0.42 gives "42%". Work without a fraction leaves the text empty even when scans
        // wait, since "Queued" is for an idle store only.
        if (next.isWorking && next.fraction)
            next.trailingText = percentText(next.fraction);
        else if (!next.isWorking && !s.queuedScanIDs().empty())
            next.trailingText = QStringLiteral("Queued");

        next.storageBanner = s.storageLimitReached();
        next.storageMessage = QStringLiteral("Indexing paused at ") +
                              QString::number(s.settings().storageLimitGB()) +
                              QStringLiteral(" GB. Raise the limit or clear previews to continue.");
        next.diskBanner = s.diskSpaceLow();
        if (next.diskBanner) {
            findDataDiskName();
            const QString disk = dataDiskName_.value_or(QStringLiteral("the disk that holds your library"));
            // Indexing when a run waits for space; otherwise what waits is the preview upgrade.
            next.diskMessage =
                LibraryStore::isActiveRun(s.indexing())
                    ? QStringLiteral("Indexing paused so it won\u2019t fill ") + disk +
                          QStringLiteral(". Free up space on it and indexing resumes on its own.")
                    : QStringLiteral("Preview upgrades paused so they won\u2019t fill ") + disk +
                          QStringLiteral(". Free up space on it and they resume on their own.");
        }

        // The dereferences below rely on a job being listed only while its run, progress or export
        // row exists.
        for (ActivityJob job : jobs) {
            switch (job) {
                case ActivityJob::indexing:
                    active.push_back(driveJobRow(*s.indexing()));
                    break;
                case ActivityJob::photos:
                    active.push_back(photosJobRow(*s.photosIndexProgress(), s.isPhotosPaused()));
                    break;
                case ActivityJob::embedding:
                    active.push_back(embeddingRow(s.embeddingProgress()));
                    break;
                case ActivityJob::transcription:
                    active.push_back(transcriptionRow(s.transcriptionProgress()));
                    break;
                case ActivityJob::restack:
                    active.push_back(restackRow());
                    break;
                case ActivityJob::exporting:
                    active.push_back(*exportRow(s.exportProgress()));
                    break;
                case ActivityJob::previewUpgrade:
                    // Qualified because the member function of the same name hides the free one
                    // here.
                    active.push_back(::pax::previewUpgradeRow());
                    break;
            }
        }
        const auto archives = s.queuedScanArchives();
        for (std::size_t i = 0; i < archives.size(); ++i) {
            const Archive& archive = archives[i];
            // An archive without an id cannot be looked up and counts as online.
            const bool offline = archive.id && s.offlineArchiveIDs().count(*archive.id) > 0;
            queued.push_back(queuedRow(archive, int(i), offline));
        }
        for (const ActivityRecord& record : records) finished.push_back(finishedRow(record));

        next.isEmpty = jobs.empty() && archives.empty() && records.empty() && !s.storageLimitReached();
        next.showsOffer = s.photosNeedingEmbedding() >= 1 && !s.isEmbeddingRunning();
        if (next.showsOffer)
            next.offerText =
                formattedCount(s.photosNeedingEmbedding()) + QStringLiteral(" photos aren't searchable yet");
    }
    // The showsActive, showsQueued and showsFinished getters read the lists, not the state, yet
    // notify through changed. A second queued scan can leave the state equal while the count goes
    // from 1 to 2, so counts are compared too.
    const int counts[] = {activeRows_->count(), queuedRows_->count(), finishedRows_->count()};
    // Set before the early return below, so new row contents reach the lists even when neither
    // state nor counts moved.
    activeRows_->setRows(std::move(active));
    queuedRows_->setRows(std::move(queued));
    finishedRows_->setRows(std::move(finished));
    const bool countsChanged = counts[0] != activeRows_->count() || counts[1] != queuedRows_->count() ||
                               counts[2] != finishedRows_->count();
    if (next == state_ && !countsChanged) return;
    state_ = std::move(next);
    Q_EMIT changed();
}

void ActivityCentreModel::openStorageSettings() {
    if (!store_) return;
    store_->setRequestedSettingsTab(QStringLiteral("storage"));
    Q_EMIT openSettingsRequested();
}

void ActivityCentreModel::prepareSearch() {
    if (!store_) return;
    if (store_->isEmbeddingRunning()) return;
    // The store starts the pass, or says why it cannot.
    store_->startEmbedding();
}

// Keys name a job, or a prefix and an id. A key or control id that matches no branch does nothing.
void ActivityCentreModel::act(const ActivityRow& row, const QString& id) {
    if (!store_) return;
    LibraryStore& s = *store_;
    if (row.key == QLatin1String("indexing")) {
        if (id == QLatin1String("expand") || id == QLatin1String("tap")) {
            // Both controls only expand; pressing again does not collapse.
            if (!s.isIndexingExpanded()) s.setIsIndexingExpanded(true);
            return;
        }
        // Read when pressed: the run on screen may have changed since the row was built.
        const auto run = s.indexing();
        const auto coordinator = run ? run->coordinator() : nullptr;
        if (!coordinator) return;
        if (id == QLatin1String("pause"))
            coordinator->pause();
        else if (id == QLatin1String("resume"))
            coordinator->resume();
        else if (id == QLatin1String("cancel"))
            coordinator->cancel();
    } else if (row.key == QLatin1String("photos")) {
        if (id == QLatin1String("pause")) {
            s.pausePhotosScan();
        } else if (id == QLatin1String("resume")) {
            s.resumePhotosScan();
        } else if (id == QLatin1String("cancel")) {
            if (const auto control = s.photosControl()) control->cancel();
        }
    } else if (row.key == QLatin1String("export")) {
        if (id == QLatin1String("cancel") && s.exportTask()) s.exportTask()->cancel();
    } else if (row.key.startsWith(QLatin1String("queued:"))) {
        bool ok = false;
        // The prefix "queued:" has 7 characters, so "queued:42" gives 42. Text that is no number
        // leaves ok false and removes nothing.
        const qint64 archiveID = row.key.mid(7).toLongLong(&ok);
        if (id == QLatin1String("remove") && ok) s.removeFromScanNewQueue(archiveID);
    } else if (row.key.startsWith(QLatin1String("finished:"))) {
        // The prefix "finished:" has 9 characters. Text that is no valid id parses to a null
        // QUuid, which is ignored.
        const QUuid recordID(row.key.mid(9));
        if (id == QLatin1String("dismiss") && !recordID.isNull()) s.removeActivityRecord(recordID);
    }
}

}  // namespace pax
