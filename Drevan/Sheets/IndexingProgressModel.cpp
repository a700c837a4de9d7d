/*
 * Condenses the current run's progress into one State value that QML reads through a single
 * changed signal. The store's indexingChanged makes followRun attach to the run and refresh
 * rebuild the state; the run's own progressChanged leads to refresh alone. Button presses go the
 * other way, to the run's coordinator or to the store, and never touch state_ directly.
 */
#include "Sheets/IndexingProgressModel.h"

#include "Platform/ByteCount.h"
#include "Sheets/ActivityRows.h"
#include "Sources/ArchiveTree.h"
#include "Store/IndexingViewModel.h"
#include "Store/LibraryStore.h"

#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace pax {

namespace {

QString phaseTitleOf(IndexPhase::Kind kind) {
    using Kind = IndexPhase::Kind;
    switch (kind) {
        case Kind::idle:
            return QStringLiteral("Preparing…");
        case Kind::scanning:
            return QStringLiteral("Scanning for photos…");
        case Kind::processing:
            return QStringLiteral("Generating previews…");
        case Kind::finalizing:
            return QStringLiteral("Grouping similar shots…");
        case Kind::paused:
            return QStringLiteral("Paused");
        case Kind::completed:
            return QStringLiteral("Indexing complete");
        case Kind::cancelled:
            return QStringLiteral("Indexing cancelled");
        case Kind::failed:
            return QStringLiteral("Indexing failed");
    }
    // Reached only by a value outside the enumerators. Having no default case lets compilers warn
    // when a phase is added.
    return {};
}

QVariantMap tile(const char* title, const QString& value, const QString& help = {}) {
    return {{QStringLiteral("title"), QString::fromUtf8(title)},
            {QStringLiteral("value"), value},
            {QStringLiteral("help"), help}};
}

}  // namespace

IndexingProgressModel::IndexingProgressModel(QObject* parent) : QObject(parent) {}

QObject* IndexingProgressModel::store() const {
    return store_.data();
}

void IndexingProgressModel::setStore(QObject* object) {
    auto* store = qobject_cast<LibraryStore*>(object);
    if (store == store_.data()) return;
    // The old store must be let go first, or its signals would keep driving this panel. On first
    // use the handle is empty and disconnect just returns false.
    disconnect(storeConnection_);
    store_ = store;
    if (store_)
        storeConnection_ = connect(store_, &LibraryStore::indexingChanged, this, [this] {
            followRun();
            refresh();
        });
    // Done at once, since the new store may already have a run and need not signal it. With a null
    // store these two calls empty the panel.
    followRun();
    refresh();
    Q_EMIT storeChanged();
}

void IndexingProgressModel::followRun() {
    // Dropped even when the run stays the same, so repeated indexingChanged signals don't stack up
    // several refresh connections on it.
    disconnect(runConnection_);
    // run_ watches without owning: the QPointer turns null when the run is destroyed.
    run_ = store_ && store_->indexing() ? store_->indexing().get() : nullptr;
    if (run_)
        runConnection_ =
            connect(run_, &IndexingViewModel::progressChanged, this, &IndexingProgressModel::refresh);
}

QString IndexingProgressModel::speedHelp(double filesPerSecond) {
    // Clamped before the cast below, because converting a double beyond the int64 range is
    // undefined. NaN and infinity count as 0; 12.6 becomes 13.
    const double rounded =
        std::isfinite(filesPerSecond) ? std::round(std::clamp(filesPerSecond, 0.0, 1e15)) : 0;
    return QStringLiteral("How much of your archive's data is covered per second (") +
           formattedCount(std::int64_t(rounded)) +
           QStringLiteral(
               " files/s). Big RAWs and video are slower per file; folders that get skipped clear "
               "quickly.");
}

void IndexingProgressModel::refresh() {
    // Starting from the defaults keeps anything of an earlier phase or run from lingering. Without
    // a run these defaults are the whole result.
    State next;
    if (run_) {
        using Kind = IndexPhase::Kind;
        const IndexProgress& p = run_->progress();
        const Kind kind = p.phase.kind;
        const bool working = kind == Kind::idle || kind == Kind::scanning || kind == Kind::processing ||
                             kind == Kind::finalizing;
        next.hasRun = true;
        next.archiveName = singleLine(QString::fromStdString(run_->archive().name));
        next.phaseTitle = phaseTitleOf(kind);
        // Guards the dereference on the next line too. A paused or ended run shows no name, even
        // if its progress still carries one.
        next.showsFileName = working && p.currentFileName.has_value();
        if (next.showsFileName) next.fileName = singleLine(QString::fromStdString(*p.currentFileName));
        next.showsExplanation = working || kind == Kind::paused;
        next.showsRing = next.showsExplanation;
        // While files are still being discovered the total grows and the share could run
        // backwards, so none is given. Requiring one file also rules out a division by zero. With
        // 50 of 200 processed the fraction is 0.25; 210 of 200 is capped at 1.
        if ((kind == Kind::processing || kind == Kind::paused) && !p.isDiscovering &&
            p.filesDiscovered >= 1) {
            next.fraction = std::min(double(p.filesProcessed) / double(p.filesDiscovered), 1.0);
            // Qualified because the member percentText() hides the free function here.
            next.percentText = ::pax::percentText(next.fraction);
        }
        next.tiles = {tile("Scanned", formattedCount(p.filesDiscovered)),
                      tile("Processed", formattedCount(p.filesProcessed)),
                      tile("Previews", formattedByteCount(p.previewBytes)),
                      tile("Speed", rateText(p.bytesPerSecond), speedHelp(p.filesPerSecond))};
        // The idle, finalizing, completed and cancelled phases keep the default "none".
        if (kind == Kind::scanning || kind == Kind::processing)
            next.buttons = QStringLiteral("pause");
        else if (kind == Kind::paused)
            next.buttons = QStringLiteral("resume");
        else if (kind == Kind::failed)
            next.buttons = QStringLiteral("back");
        if (kind == Kind::failed) next.failureMessage = QString::fromStdString(p.phase.message);
    }
    // An equal state is dropped, as changed makes QML read again every property tied to it.
    if (next == state_) return;
    state_ = std::move(next);
    Q_EMIT changed();
}

void IndexingProgressModel::pause() {
    if (run_ && run_->coordinator()) run_->coordinator()->pause();
}

void IndexingProgressModel::resume() {
    if (run_ && run_->coordinator()) run_->coordinator()->resume();
}

void IndexingProgressModel::cancel() {
    if (run_ && run_->coordinator()) run_->coordinator()->cancel();
}

void IndexingProgressModel::continueInBackground() {
    if (store_ && store_->isIndexingExpanded()) store_->setIsIndexingExpanded(false);
}

void IndexingProgressModel::back() {
    // state_ is not cleared here; the panel follows when the store emits indexingChanged.
    if (store_) store_->endIndexingRun();
}

}  // namespace pax
