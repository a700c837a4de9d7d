/*
 * Serves a list of activity rows to views, one role per row field, and passes presses and taps
 * back through a single handler. New rows enter through setRows, which compares their keys with
 * the stored ones and then either resets the model or signals just the rows that differ. activate
 * and tap look a row up by its position and hand the handler a copy of it.
 */
#include "Sheets/ActivityRowListModel.h"

#include <QVariantMap>

#include <algorithm>

namespace pax {

ActivityRowListModel::ActivityRowListModel(Handler handler, QObject* parent)
    : QAbstractListModel(parent), handler_(std::move(handler)) {}

int ActivityRowListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant ActivityRowListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const ActivityRow& row = rows_[std::size_t(index.row())];
    switch (role) {
        case KeyRole:
            return row.key;
        case KindRole:
            return row.kind;
        case SymbolRole:
            return row.symbol;
        case TintRole:
            return row.tint;
        case TitleRole:
            return row.title;
        case SubtitleRole:
            return row.subtitle;
        case SubtitleTintRole:
            return row.subtitleTint;
        case HasBarRole:
            return row.hasBar;
        case HasFractionRole:
            return row.fraction.has_value();
        case FractionRole:
            // A missing fraction reads as 0.0, the same as a job at its very start, so a view has
            // to ask HasFractionRole to tell the two apart.
            return row.fraction.value_or(0.0);
        case PercentRole:
            return row.percent;
        case ControlsRole: {
            QVariantList list;
            for (const RowControl& control : row.controls)
                list.append(QVariantMap{{QStringLiteral("id"), control.id},
                                        {QStringLiteral("symbol"), control.symbol},
                                        {QStringLiteral("help"), control.help},
                                        {QStringLiteral("destructive"), control.destructive}});
            return list;
        }
        case TappableRole:
            return row.tappable;
        default:
            return {};
    }
}

QHash<int, QByteArray> ActivityRowListModel::roleNames() const {
    return {{KeyRole, "key"},
            {KindRole, "rowKind"},
            {SymbolRole, "symbol"},
            {TintRole, "tint"},
            {TitleRole, "title"},
            {SubtitleRole, "subtitle"},
            {SubtitleTintRole, "subtitleTint"},
            {HasBarRole, "hasBar"},
            {HasFractionRole, "hasFraction"},
            {FractionRole, "fraction"},
            {PercentRole, "percent"},
            {ControlsRole, "controls"},
            {TappableRole, "tappable"}};
}

void ActivityRowListModel::setRows(std::vector<ActivityRow> rows) {
    // This form of std::equal also compares lengths, so added or removed rows fail the test. A new
    // order fails too: keys A, B against B, A lead to a reset.
    const bool sameKeys =
        std::equal(rows.begin(), rows.end(), rows_.begin(), rows_.end(),
                   [](const ActivityRow& a, const ActivityRow& b) { return a.key == b.key; });
    if (!sameKeys) {
        // One row may replace another in a reset, leaving the number of rows as it was;
        // countChanged then stays silent.
        const int before = count();
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
        if (before != count()) Q_EMIT countChanged();
        return;
    }
    // Equal keys mean equal lengths, so one index serves both lists. Rows without a difference
    // emit nothing, and dataChanged without a role list covers every role of the row.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] == rows_[i]) continue;
        rows_[i] = std::move(rows[i]);
        const QModelIndex changed = index(int(i));
        Q_EMIT dataChanged(changed, changed);
    }
}

void ActivityRowListModel::activate(int row, const QString& controlID) {
    if (row < 0 || row >= count()) return;
    // The handler may lead back to setRows, which would overwrite the stored row while the handler
    // still holds a reference to it. The copy outlives that.
    const ActivityRow copy = rows_[std::size_t(row)];
    // The id must belong to the row as it is now: a late "pause" is dropped once the row offers
    // "resume" instead.
    const bool offered = std::any_of(copy.controls.begin(), copy.controls.end(),
                                     [&](const RowControl& control) { return control.id == controlID; });
    if (offered && handler_) handler_(copy, controlID);
}

void ActivityRowListModel::tap(int row) {
    if (row < 0 || row >= count()) return;
    const ActivityRow copy = rows_[std::size_t(row)];
    if (copy.tappable && handler_) handler_(copy, QStringLiteral("tap"));
}

}  // namespace pax
