#include "RemoteBrowser/RemoteGridModel.h"

#include "Browse/GridTile.h"

#include <algorithm>
#include <limits>

namespace pax {

std::uint64_t remoteCellKey(const std::vector<PhotoDTO>& photos, std::int64_t index,
                            const std::set<std::int64_t>& selectedIDs, bool isSelecting) {
    if (index < 0 || index >= std::int64_t(photos.size())) return 0;
    const PhotoDTO& photo = photos[std::size_t(index)];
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

std::vector<std::uint64_t> RemoteGridModel::loadedKeys() const {
    const std::int64_t loaded = std::min<std::int64_t>(count_, std::int64_t(photos_.size()));
    std::vector<std::uint64_t> keys(static_cast<std::size_t>(std::max<std::int64_t>(0, loaded)));
    for (std::size_t row = 0; row < keys.size(); ++row) keys[row] = cellKey(std::int64_t(row));
    return keys;
}

void RemoteGridModel::updateKeys() {
    std::vector<std::uint64_t> fresh = loadedKeys();
    // Rows past both lists were placeholders before and still are.
    const std::size_t rows = std::max(fresh.size(), keys_.size());
    const auto keyIn = [](const std::vector<std::uint64_t>& keys, std::size_t row) {
        return row < keys.size() ? keys[row] : std::uint64_t(0);
    };
    // Runs of changed rows become one notice each; rows no longer counted
    // went with their removal.
    std::int64_t first = -1;
    for (std::size_t row = 0; row <= rows; ++row) {
        const bool changed =
            row < rows && std::int64_t(row) < count_ && keyIn(fresh, row) != keyIn(keys_, row);
        if (changed && first < 0) first = std::int64_t(row);
        if (!changed && first >= 0) {
            Q_EMIT dataChanged(index(int(first)), index(int(row - 1)));
            first = -1;
        }
    }
    keys_ = std::move(fresh);
}

void RemoteGridModel::setPhotos(std::vector<PhotoDTO> photos) {
    photos_ = std::move(photos);
    updateKeys();
}

void RemoteGridModel::setVisibleCount(std::int64_t count) {
    announced_ = std::clamp<std::int64_t>(count, 0, largestCount);
    applyCount();
}

void RemoteGridModel::setRowLimit(qint64 limit) {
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
        beginInsertRows({}, int(count_), int(count - 1));
        count_ = count;
        endInsertRows();
    } else {
        beginRemoveRows({}, int(count), int(count_ - 1));
        count_ = count;
        endRemoveRows();
    }
    // Rows that stay keep their keys; the inserted ones are read afresh.
    keys_ = loadedKeys();
    Q_EMIT countChanged();
}

void RemoteGridModel::setSelection(std::set<std::int64_t> selectedIDs, bool isSelecting) {
    selected_ = std::move(selectedIDs);
    isSelecting_ = isSelecting;
    updateKeys();
}

void RemoteGridModel::setScope(LibraryScope scope) {
    if (scope == scope_) return;
    const bool stacksChange = (scope.asCollection() != nullptr) != (scope_.asCollection() != nullptr);
    scope_ = std::move(scope);
    // The stack mark is not part of the key; a change in or out of a
    // collection redraws every tile (placeholders carry no mark).
    if (stacksChange && !keys_.empty())
        Q_EMIT dataChanged(index(0), index(int(keys_.size() - 1)), {IsStackedRole});
}

void RemoteGridModel::setGeneration(qint64 generation) {
    if (generation == generation_) return;
    beginResetModel();
    generation_ = generation;
    endResetModel();
    Q_EMIT generationChanged();
}

}  // namespace pax
