#pragma once

// A grid model for the view tests: `count` rows whose label and key the test
// sets; a new count or generation resets it, a new label changes one row.

#include <QAbstractListModel>
#include <QHash>

namespace pax::testing {

class GridViewTestModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY shapeChanged)
    Q_PROPERTY(qint64 generation READ generation NOTIFY shapeChanged)

public:
    enum Role { LabelRole = Qt::UserRole + 1 };

    explicit GridViewTestModel(int count = 0) : count_(count) {}

    int count() const { return count_; }
    qint64 generation() const { return generation_; }

    void reset(int count, qint64 generation) {
        beginResetModel();
        count_ = count;
        generation_ = generation;
        labels_.clear();
        endResetModel();
        Q_EMIT shapeChanged();
    }
    void setLabel(int row, const QString& label) {
        labels_.insert(row, label);
        Q_EMIT dataChanged(index(row), index(row));
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : count_;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || role != LabelRole) return {};
        return labels_.value(index.row(), QStringLiteral("item %1").arg(index.row()));
    }
    QHash<int, QByteArray> roleNames() const override { return {{LabelRole, "label"}}; }

Q_SIGNALS:
    void shapeChanged();

private:
    int count_ = 0;
    qint64 generation_ = 1;
    QHash<int, QString> labels_;
};

}  // namespace pax::testing
