#pragma once

// The storage sheet of one source or folder: its counts and byte figures
// (the store's cached or provisional figures at once, then the computed
// ones), and the clearing of its stored previews after a confirmation.
// Main thread only.

#include "Platform/KeyedTask.h"
#include "Store/StoreRecords.h"

#include "Store/LibraryStore.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QVariantList>

#include <cstdint>
#include <optional>
#include <string>

namespace pax {

class LibraryStore;

class StorageInfoModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(QString title READ title NOTIFY targetChanged)
    // "externaldrive.fill" for a whole source, "folder.fill" for a folder.
    Q_PROPERTY(QString symbol READ symbol NOTIFY targetChanged)
    Q_PROPERTY(bool hasInfo READ hasInfo NOTIFY infoChanged)
    // [{label, value, caption}] in the grid's order; the divider comes after five rows.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY infoChanged)
    Q_PROPERTY(bool isClearing READ isClearing NOTIFY clearingChanged)
    Q_PROPERTY(bool clearEnabled READ clearEnabled NOTIFY clearingChanged)
    Q_PROPERTY(bool isConfirmingClear READ isConfirmingClear WRITE setConfirmingClear NOTIFY clearingChanged)
    Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY targetChanged)

public:
    explicit StorageInfoModel(QObject* parent = nullptr);
    ~StorageInfoModel() override;

    QObject* store() const;
    void setStore(QObject* store);

    // A new request: the figures load again from the start.
    void setTarget(std::int64_t archiveID, std::optional<std::string> folderPath, QString title);
    // From QML: an empty folder path means the whole source.
    Q_INVOKABLE void showTarget(qint64 archiveID, const QString& folderPath, const QString& title);

    QString title() const { return title_; }
    QString symbol() const;
    bool hasInfo() const { return info_.has_value(); }
    const std::optional<StorageInfo>& info() const { return info_; }
    QVariantList rows() const;
    bool isClearing() const { return isClearing_; }
    bool clearEnabled() const;
    bool isConfirmingClear() const { return isConfirmingClear_; }
    void setConfirmingClear(bool confirming);
    QString confirmTitle() const;

    // "Clear Previews" in the sheet: asks first.
    Q_INVOKABLE void requestClear();
    // The confirmation's "Clear Previews". The clear outlives the sheet.
    Q_INVOKABLE void confirmClear();
    // "Done".
    Q_INVOKABLE void done();

    // What the sheet shows for one figure: "Calculating…" while absent.
    static QString bytesText(const std::optional<std::int64_t>& bytes);

Q_SIGNALS:
    void storeChanged();
    void targetChanged();
    void infoChanged();
    void clearingChanged();
    void dismissRequested();

private:
    struct Target {
        QUuid id;
        std::int64_t archiveID = 0;
        std::optional<std::string> folderPath;
        bool operator==(const Target& other) const { return id == other.id; }
    };
    QCoro::Task<> load(Target target, CancellationToken token);
    void setInfo(const StorageInfo& info);

    QPointer<LibraryStore> store_;
    std::optional<Target> target_;
    QString title_;
    std::optional<StorageInfo> info_;
    bool isClearing_ = false;
    bool isConfirmingClear_ = false;
    KeyedTask<Target> loader_;
};

}  // namespace pax
