/*
 * Presents the store's collection export plan as a list of drives with a header, and passes the
 * user's choices back to the store. Both store signals lead to refresh, which rebuilds all texts
 * and rows from the plan, compares them with what is held and signals the differences. Each
 * refresh ends in a check of the destination folder, which runs on a pool and decides whether
 * reveal may act. The rows are thus a snapshot, and exportSource relies on the button state
 * computed with them.
 */
#include "Sheets/CollectionExportModel.h"

#include "Platform/Coroutines.h"
#include "Platform/ThreadPools.h"
#include "Sheets/ActivityRows.h"
#include "Sources/ArchiveTree.h"
#include "Store/LibraryStore.h"

#include <algorithm>
#include <filesystem>

namespace pax {

CollectionExportModel::CollectionExportModel(QObject* parent) : QAbstractListModel(parent) {
    // Without a store this sets the title to its empty form and leaves no rows, so the header is
    // defined before a store is assigned.
    refresh();
}

QObject* CollectionExportModel::store() const {
    return store_.data();
}

void CollectionExportModel::setStore(QObject* object) {
    // An object of another type casts to null and is treated like no store at all, which clears
    // the list.
    auto* store = qobject_cast<LibraryStore*>(object);
    if (store == store_.data()) return;
    // The old connections go first; otherwise the previous store could still trigger a refresh of
    // rows that now belong to the new one.
    for (const auto& connection : connections_) disconnect(connection);
    connections_.clear();
    store_ = store;
    if (store_) {
        connections_.push_back(connect(store_, &LibraryStore::collectionExportPlanChanged, this,
                                       &CollectionExportModel::refresh));
        connections_.push_back(
            connect(store_, &LibraryStore::offlineArchiveIDsChanged, this, &CollectionExportModel::refresh));
    }
    // Runs before storeChanged, so whoever listens to that signal already finds the new store's
    // rows and header.
    refresh();
    Q_EMIT storeChanged();
}

void CollectionExportModel::refresh() {
    using Kind = ExportSource::Status::Kind;
    // Points into the store's own plan and is used only within this call. It is null both without
    // a store and without a plan, and the rest of the method treats the two alike.
    const CollectionExportPlan* plan =
        store_ && store_->collectionExportPlan() ? &*store_->collectionExportPlan() : nullptr;
    const QString name = plan ? singleLine(plan->collectionName) : QString();
    const QString title = QStringLiteral("Export “") + name + QStringLiteral("” Originals");
    QString countLine;
    std::vector<Row> rows;
    if (plan) {
        // The path is normalised as text alone, so this step never waits for the drive. A
        // destination of /media/old/../Trip shows as Trip.
        const QString folder = QString::fromStdString(
            std::filesystem::path(plan->destRoot).lexically_normal().filename().string());
        countLine = formattedCount(plan->exportedCount()) + QStringLiteral(" of ") +
                    formattedCount(std::int64_t(plan->sources.size())) +
                    QStringLiteral(" drives exported · into “") + singleLine(folder) + QStringLiteral("”");
        // One running export disables the buttons of all other sources. It has to be known before
        // the loop, since the running source may come after a pending one.
        const bool anyExporting =
            std::any_of(plan->sources.begin(), plan->sources.end(),
                        [](const ExportSource& s) { return s.status.kind == Kind::exporting; });
        const IDSet& offline = store_->offlineArchiveIDs();
        for (const ExportSource& source : plan->sources) {
            Row row;
            row.sourceID = source.id;
            row.name = singleLine(source.name);
            row.symbol = source.isPhotosLibrary ? QStringLiteral("photo.on.rectangle.angled")
                                                : QStringLiteral("externaldrive.fill");
            // The photo library is not looked up among the offline archives and counts as
            // connected.
            row.connected = source.isPhotosLibrary || offline.count(source.id) == 0;
            row.detail = formattedCount(std::int64_t(source.photos.size())) + QStringLiteral(" originals");
            if (!row.connected) row.detail += QStringLiteral(" · not connected");
            const auto& status = source.status;
            // The two numbers of a status change meaning with its kind: while exporting they are
            // progress and total, and once done they are copied and skipped. A done status of 40
            // and 2 reads as 40 copied and 2 skipped.
            switch (status.kind) {
                case Kind::pending:
                    row.state = row.connected ? QStringLiteral("export") : QStringLiteral("connect");
                    row.buttonEnabled = row.connected && !anyExporting;
                    break;
                case Kind::exporting:
                    row.state = QStringLiteral("exporting");
                    row.stateText =
                        formattedCount(status.first) + QStringLiteral(" / ") + formattedCount(status.second);
                    break;
                case Kind::done:
                    row.state = QStringLiteral("done");
                    row.stateText = status.second <= 0
                                        ? formattedCount(status.first) + QStringLiteral(" copied")
                                        : formattedCount(status.first) + QStringLiteral(" copied · ") +
                                              formattedCount(status.second) + QStringLiteral(" skipped");
                    break;
                case Kind::failed:
                    row.state = QStringLiteral("failed");
                    row.stateText = singleLine(status.message);
                    // A failed source can be started again under the same conditions as a pending
                    // one. Its state stays "failed" even when the drive is gone, and only the
                    // button and the detail text show that.
                    row.buttonEnabled = row.connected && !anyExporting;
                    break;
            }
            rows.push_back(std::move(row));
        }
    }
    // Compared before the fields are overwritten, but signalled only after the rows are updated,
    // so a listener to changed() reads a header and rows from the same plan.
    const bool headerChanged = hasPlan_ != (plan != nullptr) || title_ != title || countLine_ != countLine;
    hasPlan_ = plan != nullptr;
    title_ = title;
    countLine_ = countLine;
    if (rows != rows_) {
        // As long as the sources and their order stay the same, only changed rows are signalled,
        // and a progress step does not rebuild the whole list. The length test must come first,
        // because this form of std::equal would read past the end of a shorter rows_.
        const bool sameIDs = rows.size() == rows_.size() &&
                             std::equal(rows.begin(), rows.end(), rows_.begin(),
                                        [](const Row& a, const Row& b) { return a.sourceID == b.sourceID; });
        if (sameIDs) {
            for (std::size_t i = 0; i < rows.size(); ++i) {
                if (rows[i] == rows_[i]) continue;
                rows_[i] = rows[i];
                Q_EMIT dataChanged(index(int(i)), index(int(i)));
            }
        } else {
            beginResetModel();
            rows_ = std::move(rows);
            endResetModel();
        }
    }
    if (headerChanged) Q_EMIT changed();
    checkDestination(plan ? plan->destRoot : std::string());
}

void CollectionExportModel::checkDestination(const std::string& path) {
    // Raised even for an empty path, so that a check still running for an earlier plan finds its
    // number outdated and cannot enable the button again.
    const std::uint64_t generation = ++checkGeneration_;
    if (path.empty()) {
        if (revealEnabled_) {
            revealEnabled_ = false;
            Q_EMIT revealEnabledChanged();
        }
        // Sent whether or not the result changed, so a listener can tell that the check has ended.
        Q_EMIT revealChecked();
        return;
    }
    // A share that hangs holds only this check, never the window.
    [](QPointer<CollectionExportModel> self, std::string path, std::uint64_t generation) -> QCoro::Task<> {
        auto exists = [path] {
            std::error_code error;
            // With an error code, a path that cannot be queried yields false instead of an
            // exception.
            return std::filesystem::exists(path, error);
        };
        const bool found = co_await runOnPool(Pool::blocking, exists);
        // The model may have been destroyed or refreshed during the wait, so self is tested before
        // it is read. An outdated check leaves without a signal, as the newer one will send its
        // own.
        if (!self || generation != self->checkGeneration_) co_return;
        if (self->revealEnabled_ != found) {
            self->revealEnabled_ = found;
            Q_EMIT self->revealEnabledChanged();
        }
        Q_EMIT self->revealChecked();
    }(this, path, generation);
}

int CollectionExportModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant CollectionExportModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= int(rows_.size())) return {};
    const Row& row = rows_[std::size_t(index.row())];
    switch (role) {
        case SourceIDRole:
            return QVariant::fromValue<qint64>(row.sourceID);
        case NameRole:
            return row.name;
        case SymbolRole:
            return row.symbol;
        case ConnectedRole:
            return row.connected;
        case DetailRole:
            return row.detail;
        case StateRole:
            return row.state;
        case StateTextRole:
            return row.stateText;
        case ButtonEnabledRole:
            return row.buttonEnabled;
        default:
            return {};
    }
}

QHash<int, QByteArray> CollectionExportModel::roleNames() const {
    return {{SourceIDRole, "sourceID"},   {NameRole, "name"},
            {SymbolRole, "symbol"},       {ConnectedRole, "connected"},
            {DetailRole, "detail"},       {StateRole, "state"},
            {StateTextRole, "stateText"}, {ButtonEnabledRole, "buttonEnabled"}};
}

void CollectionExportModel::exportSource(int row) {
    if (!store_ || row < 0 || row >= int(rows_.size())) return;
    const Row& chosen = rows_[std::size_t(row)];
    // refresh enables the button only for a pending or failed source that is connected while no
    // export runs, so this one flag covers all those conditions as of the last refresh.
    if (!chosen.buttonEnabled) return;
    store_->runCollectionExport(chosen.sourceID);
}

void CollectionExportModel::reveal() {
    // Does nothing until a check has found the destination folder.
    if (store_ && revealEnabled_) store_->revealCollectionExportDestination();
}

void CollectionExportModel::done() {
    if (store_ && store_->collectionExportPlan()) store_->closeCollectionExport();
}

}  // namespace pax
