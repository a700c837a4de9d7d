/*
 * Turns collection summaries into list rows, serves them to a QML view by role, and passes the
 * user's choice on as signals. Rows from rowsFor reach the view through setRows; pick and create
 * leave the rows alone, so a change in membership shows only once setRows is called again. The
 * setters emit only on a real difference, which keeps two-way bindings from looping.
 */
#include "Sheets/CollectionPickerModel.h"

#include "Sheets/ActivityRows.h"
#include "Sources/ArchiveTree.h"

namespace pax {

CollectionPickerModel::CollectionPickerModel(QObject* parent) : QAbstractListModel(parent) {}

std::vector<CollectionPickerRow> CollectionPickerModel::rowsFor(
    const std::vector<CollectionSummary>& collections, const std::optional<std::set<std::int64_t>>& members) {
    std::vector<CollectionPickerRow> rows;
    rows.reserve(collections.size());
    for (const auto& collection : collections) {
        CollectionPickerRow row{
            collection.id, QString::fromStdString(collection.name), collection.photoCount, {}};
        // Without a member set isMember stays empty, which data() draws as the plain stack symbol
        // rather than as an unticked circle.
        if (members) row.isMember = members->count(collection.id) > 0;
        rows.push_back(std::move(row));
    }
    return rows;
}

QString CollectionPickerModel::titleForSelection(std::int64_t count) {
    return QStringLiteral("Add ") + QString::number(count) + QStringLiteral(" to Collection");
}

void CollectionPickerModel::setRows(std::vector<CollectionPickerRow> rows) {
    // A reset makes attached views rebuild their contents, so equal rows stop here.
    if (rows == rows_) return;
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    Q_EMIT rowsChanged();
}

void CollectionPickerModel::setTitle(const QString& title) {
    if (title == title_) return;
    title_ = title;
    Q_EMIT titleChanged();
}

void CollectionPickerModel::setNewName(const QString& name) {
    if (name == newName_) return;
    newName_ = name;
    Q_EMIT newNameChanged();
}

int CollectionPickerModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : count();
}

QVariant CollectionPickerModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const auto& row = rows_[std::size_t(index.row())];
    switch (role) {
        case IDRole:
            return QVariant::fromValue<qint64>(row.id);
        case NameRole:
            return singleLine(row.name);
        case CountTextRole:
            return formattedCount(row.photoCount);
        case SymbolRole:
            if (!row.isMember) return QStringLiteral("rectangle.stack");
            return *row.isMember ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle");
        case SymbolTintRole:
            // Unknown and false share the tertiary tint.
            return row.isMember.value_or(false) ? QStringLiteral("accent") : QStringLiteral("tertiary");
        default:
            return {};
    }
}

QHash<int, QByteArray> CollectionPickerModel::roleNames() const {
    return {{IDRole, "collectionID"},
            {NameRole, "name"},
            {CountTextRole, "countText"},
            {SymbolRole, "symbol"},
            {SymbolTintRole, "symbolTint"}};
}

void CollectionPickerModel::pick(int row) {
    if (row < 0 || row >= count()) return;
    // A copy, not a reference: a slot of picked may call setRows, which would free the row while
    // its name is still being passed along.
    const auto picked = rows_[std::size_t(row)];
    Q_EMIT this->picked(picked.id, picked.name);
}

void CollectionPickerModel::create() {
    const QString name = newName_.trimmed();
    if (name.isEmpty()) return;
    // Clearing first also lets a slot of created put its own text into newName without losing it
    // afterwards.
    setNewName(QString());
    Q_EMIT created(name);
}

}  // namespace pax
