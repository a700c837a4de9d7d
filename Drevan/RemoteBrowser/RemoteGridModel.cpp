/*
 * Turns the loaded photos, the host's count, the selection and the scope into rows for the grid
 * view. Setters store their part and then compare fresh cell keys with those in keys_, so that the
 * view hears about changed runs of rows alone. data() works from the current photos and selection,
 * not from keys_, which records what the view was last told. The row count moves separately
 * through applyCount, and keys_ is kept as long as the loaded rows within that count.
 */
#include "RemoteBrowser/RemoteGridModel.h"

#include "Platform/MainThread.h"

#include "Browse/GridTile.h"
#include "RemoteClient/PhotoRows.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace pax {

std::uint64_t remoteCellKey(const std::vector<PhotoDTO>& photos, std::int64_t index,
                            const std::set<std::int64_t>& selectedIDs, bool isSelecting) {
    if (index < 0 || index >= std::int64_t(photos.size())) return 0;
    const PhotoDTO& photo = photos[std::size_t(index)];
    // The low four bits are left for flags: id 5, pending, selected and in selection mode, gives
    // 80 + 8 + 4 + 2 = 94.
    std::uint64_t key = std::uint64_t(photo.id) << 4;
    if (photo.isPending) key += 8;
    if (selectedIDs.count(photo.id)) key += 4;
    if (isSelecting) key += 2;
    return key;
}

bool remoteTileIsStacked(const PhotoDTO& photo, const LibraryScope& scope) {
    return photo.stackID.has_value() && photo.isRepresentative && !photo.videoTimeSeconds &&
           scope.asCollection() == nullptr;
}

RemoteGridModel::RemoteGridModel(QObject* parent) : QAbstractListModel(parent) {}

int RemoteGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(count_);
}

// Gives a copy, or nothing for a row past the loaded photos, which may still be a valid row of the
// model.
std::optional<PhotoDTO> RemoteGridModel::photoAt(std::int64_t index) const {
    if (index < 0 || index >= std::int64_t(photos_.size())) return std::nullopt;
    return photos_[std::size_t(index)];
}

std::uint64_t RemoteGridModel::cellKey(std::int64_t index) const {
    return remoteCellKey(photos_, index, selected_, isSelecting_);
}

QVariant RemoteGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count_) return {};
    const auto photo = photoAt(index.row());
    // These two roles are answered before the photo is looked at, because a placeholder has them
    // too: not loaded, and key "0".
    if (role == LoadedRole) return photo.has_value();
    if (role == CellKeyRole) return QString::number(cellKey(index.row()));
    if (!photo) return {};
    GridTileValues values;
    values.fileName = QString::fromStdString(photo->fileName);
    values.isVideo = photo->videoTimeSeconds.has_value();
    values.durationSeconds = photo->durationSeconds;
    values.isStacked = remoteTileIsStacked(*photo, scope_);
    values.isPending = photo->isPending;
    values.selectionActive = isSelecting_;
    values.isSelected = selected_.count(photo->id) > 0;
    switch (role) {
        case PhotoIDRole:
            return double(photo->id);
        case FileNameRole:
            return values.fileName;
        case IsVideoRole:
            return values.isVideo;
        case DurationTextRole:
            return values.durationText();
        case IsStackedRole:
            return values.isStacked;
        case IsPendingRole:
            return values.isPending;
        case SelectionActiveRole:
            return values.selectionActive;
        case IsSelectedRole:
            return values.isSelected;
        case AccessibleTextRole:
        case Qt::DisplayRole:
            return values.accessibilityText();
        default:
            return {};
    }
}

QHash<int, QByteArray> RemoteGridModel::roleNames() const {
    return {{LoadedRole, "loaded"},
            {PhotoIDRole, "photoID"},
            {CellKeyRole, "cellKey"},
            {FileNameRole, "fileName"},
            {IsVideoRole, "isVideo"},
            {DurationTextRole, "durationText"},
            {IsStackedRole, "isStacked"},
            {IsPendingRole, "isPending"},
            {SelectionActiveRole, "selectionActive"},
            {IsSelectedRole, "isSelected"},
            {AccessibleTextRole, "accessibleText"}};
}

// The smaller of the two lengths: 100 rows with 40 photos gives 40, and 10 rows with 40 photos
// gives 10.
std::size_t RemoteGridModel::loadedRows() const {
    return std::size_t(std::clamp<std::int64_t>(count_, 0, std::int64_t(photos_.size())));
}

void RemoteGridModel::updateKeys(std::size_t from) {
    const std::size_t loaded = loadedRows();
    const std::size_t held = keys_.size();
    // A start past the held keys would leave a gap, and push_back below relies on landing exactly
    // at `row`.
    from = std::min(from, held);
    // Rows past both lists were placeholders before and still are; every
    // row up to them is counted.
    const std::size_t rows = std::max(loaded, held);
    // Runs of changed rows become one notice each.
    std::int64_t first = -1;
    // Goes one step past the last row, where nothing counts as changed, to close a run that
    // reaches the end. With photos 1, 2 and 3 keyed 16, 32 and 48, selecting 2 and 3 outside
    // selection mode gives 36 and 52; the run opens at row 1 and is told as rows 1 to 2 at step 3.
    for (std::size_t row = from; row <= rows; ++row) {
        bool changed = false;
        if (row < rows) {
            // When the list shrinks from 5 photos to 3, rows 3 and 4 get key 0 here and are told
            // to redraw as placeholders.
            const std::uint64_t fresh = row < loaded ? cellKey(std::int64_t(row)) : 0;
            const std::uint64_t before = row < held ? keys_[row] : 0;
            changed = fresh != before;
            if (row < held)
                keys_[row] = fresh;
            else
                keys_.push_back(fresh);
        }
        if (changed && first < 0) first = std::int64_t(row);
        if (!changed && first >= 0) {
            // No roles are named, which tells the view that any of them may have changed.
            Q_EMIT dataChanged(index(int(first)), index(int(row - 1)));
            first = -1;
        }
    }
    keys_.resize(loaded);
}

// The row count is left alone: photos past it wait without a key until applyCount lets their rows
// in.
void RemoteGridModel::setPhotos(std::vector<PhotoDTO> photos) {
    assertMainThread("RemoteGridModel");
    photos_ = std::move(photos);
    updateKeys(0);
}

void RemoteGridModel::replacePhotos(std::size_t from, std::vector<PhotoDTO> rows) {
    // A start past the end simply appends. With 100 photos loaded, a page of 50 from row 100
    // leaves the first 100 keys unread.
    from = std::min(from, photos_.size());
    photos_.erase(photos_.begin() + std::ptrdiff_t(from), photos_.end());
    photos_.insert(photos_.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    updateKeys(from);
}

void RemoteGridModel::replacePhotos(std::size_t from, const PhotoRows& list) {
    from = std::min(from, photos_.size());
    photos_.erase(photos_.begin() + std::ptrdiff_t(from), photos_.end());
    // Takes the clamped start, so the rows read from the list continue where the kept photos end.
    list.appendTo(photos_, from);
    updateKeys(from);
}

void RemoteGridModel::setVisibleCount(std::int64_t count) {
    assertMainThread("RemoteGridModel");
    // The count is remembered apart from the limit, so raising the limit later brings back rows
    // without a new word from the host: 5000 announced under a limit of 1000 gives 1000 rows, and
    // 3000 once the limit is 3000.
    announced_ = std::clamp<std::int64_t>(count, 0, largestCount);
    applyCount();
}

void RemoteGridModel::setRowLimit(qint64 limit) {
    assertMainThread("RemoteGridModel");
    limit = std::clamp<std::int64_t>(limit, 0, largestCount);
    if (limit == rowLimit_) return;
    rowLimit_ = limit;
    Q_EMIT rowLimitChanged();
    applyCount();
}

void RemoteGridModel::applyCount() {
    const std::int64_t count = std::min(announced_, rowLimit_);
    if (count == count_) return;
    if (count > count_) {
        // Qt takes the first and last row inclusive and wants the count changed between begin and
        // end: growing from 10 to 15 inserts rows 10 to 14.
        beginInsertRows({}, int(count_), int(count - 1));
        count_ = count;
        endInsertRows();
    } else {
        beginRemoveRows({}, int(count), int(count_ - 1));
        count_ = count;
        endRemoveRows();
    }
    // Rows that stay keep their keys; the inserted ones are read afresh.
    const std::size_t loaded = loadedRows();
    if (loaded < keys_.size()) keys_.resize(loaded);
    // No dataChanged is needed for these, as the view reads inserted rows anyway.
    for (std::size_t row = keys_.size(); row < loaded; ++row) keys_.push_back(cellKey(std::int64_t(row)));
    Q_EMIT countChanged();
}

void RemoteGridModel::setSelection(std::set<std::int64_t> selectedIDs, bool isSelecting) {
    assertMainThread("RemoteGridModel");
    // Asked on every page: an unchanged selection reads no key.
    if (isSelecting == isSelecting_ && selectedIDs == selected_) return;
    selected_ = std::move(selectedIDs);
    isSelecting_ = isSelecting;
    // Entering or leaving selection mode changes the key of all loaded cells; picking one photo
    // within it changes just that cell's.
    updateKeys(0);
}

void RemoteGridModel::setScope(LibraryScope scope) {
    assertMainThread("RemoteGridModel");
    if (scope == scope_) return;
    // Stack marks depend on the scope only through being in a collection or not, so moving between
    // two folders redraws nothing here.
    const bool stacksChange = (scope.asCollection() != nullptr) != (scope_.asCollection() != nullptr);
    scope_ = std::move(scope);
    // The stack mark is not part of the key; a change in or out of a
    // collection redraws every tile (placeholders carry no mark).
    if (stacksChange && !keys_.empty())
        Q_EMIT dataChanged(index(0), index(int(keys_.size() - 1)), {IsStackedRole});
}

void RemoteGridModel::setGeneration(qint64 generation) {
    assertMainThread("RemoteGridModel");
    if (generation == generation_) return;
    // The reset makes the view drop its cells, while photos, keys and count stay as they are.
    beginResetModel();
    generation_ = generation;
    endResetModel();
    Q_EMIT generationChanged();
}

}  // namespace pax
