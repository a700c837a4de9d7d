#pragma once

// The collection picker: the presenter's collections in the presenter's
// order, each with its count and, where known, whether the subject is in it;
// a pick or a new name goes back to the presenter, which makes the change.

#include "Database/CollectionReads.h"

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QString>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace pax {

struct CollectionPickerRow {
    std::int64_t id = 0;
    QString name;
    std::int64_t photoCount = 0;
    // Absent: membership is not shown.
    std::optional<bool> isMember;
    friend bool operator==(const CollectionPickerRow&, const CollectionPickerRow&) = default;
};

class CollectionPickerModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    // The new collection's text; the presenter may keep it between openings.
    Q_PROPERTY(QString newName READ newName WRITE setNewName NOTIFY newNameChanged)
    Q_PROPERTY(bool canCreate READ canCreate NOTIFY newNameChanged)
    Q_PROPERTY(int count READ count NOTIFY rowsChanged)
    // min(30 × rows, 240): up to eight rows show without scrolling.
    Q_PROPERTY(int listHeight READ listHeight NOTIFY rowsChanged)

public:
    enum Role { IDRole = Qt::UserRole + 1, NameRole, CountTextRole, SymbolRole, SymbolTintRole };

    explicit CollectionPickerModel(QObject* parent = nullptr);

    // The rows of the library's collections, in their order; with `members`,
    // each row says whether the subject is in it.
    static std::vector<CollectionPickerRow> rowsFor(const std::vector<CollectionSummary>& collections,
                                                    const std::optional<std::set<std::int64_t>>& members);
    // The detail pane's title for a selection: "Add 3 to Collection".
    static QString titleForSelection(std::int64_t count);

    const std::vector<CollectionPickerRow>& rows() const { return rows_; }
    void setRows(std::vector<CollectionPickerRow> rows);

    QString title() const { return title_; }
    void setTitle(const QString& title);
    QString newName() const { return newName_; }
    void setNewName(const QString& name);
    bool canCreate() const { return !newName_.trimmed().isEmpty(); }
    int count() const { return int(rows_.size()); }
    int listHeight() const { return std::min(30 * count(), 240); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // A click on a row: tells the presenter, changes nothing here.
    Q_INVOKABLE void pick(int row);
    // "Create" or Return: the trimmed name, unless it is empty; the field is
    // emptied before the presenter hears of it.
    Q_INVOKABLE void create();

Q_SIGNALS:
    void titleChanged();
    void newNameChanged();
    void rowsChanged();
    void picked(qint64 collectionID, const QString& name);
    void created(const QString& name);

private:
    std::vector<CollectionPickerRow> rows_;
    QString title_;
    QString newName_;
};

}  // namespace pax
