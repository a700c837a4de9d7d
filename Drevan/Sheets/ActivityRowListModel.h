#pragma once

// One section of the activity panel as a list of rows. Rows keep their
// identity by key: a row whose figures change is updated in place, and the
// list is rebuilt only when rows come or go.

#include "Sheets/ActivityRows.h"

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>

#include <functional>
#include <vector>

namespace pax {

class ActivityRowListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The activity centre's model makes its sections.")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        KeyRole = Qt::UserRole + 1,
        KindRole,
        SymbolRole,
        TintRole,
        TitleRole,
        SubtitleRole,
        SubtitleTintRole,
        HasBarRole,
        HasFractionRole,
        FractionRole,
        PercentRole,
        ControlsRole,
        TappableRole
    };

    // Called with the row and the control's id ("tap" for a tap on the row).
    using Handler = std::function<void(const ActivityRow&, const QString&)>;

    explicit ActivityRowListModel(Handler handler, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(rows_.size()); }
    const std::vector<ActivityRow>& rows() const { return rows_; }
    void setRows(std::vector<ActivityRow> rows);

    // A press of one of the row's controls; unknown rows or ids do nothing.
    Q_INVOKABLE void activate(int row, const QString& controlID);
    // A tap on the row outside its buttons.
    Q_INVOKABLE void tap(int row);

Q_SIGNALS:
    void countChanged();

private:
    Handler handler_;
    std::vector<ActivityRow> rows_;
};

}  // namespace pax
