#pragma once

// The collection export window: the plan's drives in the store's order, each
// with its connection and export state and the one button it offers, the
// header's count, and the reveal button, whose folder check runs off the main
// thread so a hung share cannot freeze the window. Main thread only.

#include "Store/LibraryStore.h"

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <vector>

namespace pax {

class LibraryStore;

class CollectionExportModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(bool hasPlan READ hasPlan NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString countLine READ countLine NOTIFY changed)
    Q_PROPERTY(bool revealEnabled READ revealEnabled NOTIFY revealEnabledChanged)

public:
    enum Role {
        SourceIDRole = Qt::UserRole + 1,
        NameRole,
        SymbolRole,
        ConnectedRole,
        DetailRole,
        // "export", "connect", "exporting", "done" or "failed".
        StateRole,
        StateTextRole,
        ButtonEnabledRole
    };

    struct Row {
        std::int64_t sourceID = 0;
        QString name;
        QString symbol;
        bool connected = false;
        QString detail;
        QString state;
        QString stateText;
        bool buttonEnabled = false;
        friend bool operator==(const Row&, const Row&) = default;
    };

    explicit CollectionExportModel(QObject* parent = nullptr);

    QObject* store() const;
    void setStore(QObject* store);

    bool hasPlan() const { return hasPlan_; }
    QString title() const { return title_; }
    QString countLine() const { return countLine_; }
    bool revealEnabled() const { return revealEnabled_; }
    const std::vector<Row>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // "Export" or "Retry" of a row.
    Q_INVOKABLE void exportSource(int row);
    Q_INVOKABLE void reveal();
    // "Done", and any other close: ends the whole export.
    Q_INVOKABLE void done();

    // Answers when the folder check has come back (tests wait on it).
    Q_SIGNAL void revealChecked();

Q_SIGNALS:
    void storeChanged();
    void changed();
    void revealEnabledChanged();

private:
    void refresh();
    void checkDestination(const std::string& path);

    QPointer<LibraryStore> store_;
    std::vector<QMetaObject::Connection> connections_;
    bool hasPlan_ = false;
    QString title_;
    QString countLine_;
    std::vector<Row> rows_;
    bool revealEnabled_ = false;
    std::uint64_t checkGeneration_ = 0;
};

}  // namespace pax
