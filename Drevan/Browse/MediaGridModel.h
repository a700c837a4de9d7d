#pragma once

// MediaGridModel: one grid of the detail pane (the browse list or the search
// hits) as a list model whose row count is the list's length and which
// stores nothing per row: each row is read from the pane's loaded pages when
// the view asks for it. A reset happens only for a new generation or a new
// count; stored or dropped pages change only the visible rows whose cell key
// changed. The view reports its visible rows, which hydrate the pages around
// them, and reads where to scroll from here.

#include "Browse/SelectedIDs.h"

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QSet>

#include <cstdint>
#include <optional>
#include <utility>

namespace pax {

class BrowsePager;
struct Photo;

class MediaGridModel final : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the detail pane")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // Counts, numbers to QML (exact far past any count reached), as Qt's QML
    // tooling has no type for a 64-bit integer.
    Q_PROPERTY(double generation READ generation NOTIFY countChanged)
    Q_PROPERTY(double scrollTopToken READ scrollTopToken NOTIFY scrollTopTokenChanged)
    Q_PROPERTY(int scrollTargetIndex READ scrollTargetIndex NOTIFY scrollTargetChanged)
    Q_PROPERTY(bool isReloading READ isReloading NOTIFY reloadingChanged)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY countChanged)

public:
    enum class Kind { browse, search };
    enum Role {
        PhotoIDRole = Qt::UserRole + 1,
        LoadedRole,
        FileNameRole,
        IsVideoRole,
        DurationTextRole,
        IsStackedRole,
        IsPendingRole,
        RelevanceTextRole,
        AccessibleTextRole,
        CellKeyRole,
        // The tile's key in the quality-preview provider's address.
        QualityKeyRole,
        SelectionActiveRole,
        IsSelectedRole,
        // The stored preview's address: the record's id, -1 without one.
        PreviewIDRole,
    };

    MediaGridModel(BrowsePager& detail, Kind kind, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return count_; }
    qint64 generation() const { return generation_; }
    qint64 scrollTopToken() const;
    // -1: none.
    int scrollTargetIndex() const;
    bool isReloading() const;
    // "1 result", "12,345 results" for search grids; empty for browse grids.
    QString emptyText() const;
    Kind kind() const { return kind_; }

    // The view's visible rows first ..< last (after its report settles).
    Q_INVOKABLE void setVisibleRange(int first, int last);
    // The settled centre row of the view, and whether the view stands at the
    // grid's top.
    Q_INVOKABLE void setPositionIndex(int row, bool atTop = false);
    // The view reached the row it was asked to scroll to.
    Q_INVOKABLE void scrollTargetReached();
    // The integer by which the view decides whether a visible cell is built
    // again: 0 while the row is not loaded (search: plus the selection and
    // stack terms), changing with the record, the selection and the stacks.
    qint64 cellKey(int row) const;

Q_SIGNALS:
    void countChanged();
    void scrollTopTokenChanged();
    void scrollTargetChanged();
    void reloadingChanged();

private:
    const Photo* photoAt(int row) const;
    std::optional<float> scoreAt(int row) const;
    // What a visible cell was built from: its key and, since a record that
    // finishes processing keeps its key, the record's processing state.
    std::pair<qint64, qint64> shownStamp(int row) const;
    void refreshShape();
    void refreshVisibleRows(std::int64_t lower, std::int64_t upper);
    void refreshAllVisibleRows() { refreshVisibleRows(visibleFirst_, visibleLast_); }
    void takeSelection();

    QPointer<BrowsePager> detail_;
    Kind kind_;
    int count_ = 0;
    qint64 generation_ = -1;
    int visibleFirst_ = 0;
    int visibleLast_ = 0;
    // Stamps of the visible rows as last shown, so only changed rows refresh.
    QHash<int, std::pair<qint64, qint64>> shownKeys_;
    // The pane's selection, copied at each change into the form every visible
    // cell's key reads.
    SelectedIDs selectedIDs_;
};

// "1 result", "12,345 results".
QString resultCountText(std::int64_t count);

}  // namespace pax
