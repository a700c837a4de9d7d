#pragma once

// The settings window's own state: the chosen category (following requests
// that other windows leave in the store), the storage figures measured when
// the window appears, the two confirmations the pages raise, and the
// "Updates" section. It lives as long as the window's content; the pages'
// models read and set it. Main thread only.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <memory>
#include <optional>

namespace pax {

class AppSettings;
class BrowsingSettingsModel;
class IndexingSettingsModel;
class SettingsLibrary;
class SoftwareUpdateController;
class StorageSettingsModel;

class SettingsWindowModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the settings window's model.")
    Q_MOC_INCLUDE("Store/AppSettings.h")
    Q_MOC_INCLUDE("Shell/IndexingSettingsModel.h")
    Q_MOC_INCLUDE("Shell/BrowsingSettingsModel.h")
    Q_MOC_INCLUDE("Shell/StorageSettingsModel.h")
    Q_PROPERTY(QVariantList categories READ categories CONSTANT)
    Q_PROPERTY(QString currentCategory READ currentCategory NOTIFY selectionChanged)
    Q_PROPERTY(qint64 summaryPhotos READ summaryPhotos NOTIFY summaryChanged)
    Q_PROPERTY(qint64 summaryPreviewBytes READ summaryPreviewBytes NOTIFY summaryChanged)
    Q_PROPERTY(qint64 appDataBytes READ appDataBytes NOTIFY appDataBytesChanged)
    Q_PROPERTY(
        bool showResetConfirm READ showResetConfirm WRITE setShowResetConfirm NOTIFY showResetConfirmChanged)
    Q_PROPERTY(
        bool offerVideoRescan READ offerVideoRescan WRITE setOfferVideoRescan NOTIFY offerVideoRescanChanged)
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    Q_PROPERTY(QString updateStatusText READ updateStatusText NOTIFY updateStatusChanged)
    Q_PROPERTY(bool updateStatusIsError READ updateStatusIsError NOTIFY updateStatusChanged)
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY updateStatusChanged)
    Q_PROPERTY(pax::AppSettings* settings READ settings CONSTANT)
    Q_PROPERTY(pax::IndexingSettingsModel* indexing READ indexing CONSTANT)
    Q_PROPERTY(pax::BrowsingSettingsModel* browsing READ browsing CONSTANT)
    Q_PROPERTY(pax::StorageSettingsModel* storage READ storage CONSTANT)

public:
    // In sidebar order; the raw value is the case name.
    enum class Category { indexing, browsing, remote, storage, agents, advanced };
    static QString rawValue(Category category);
    // Exact, case-sensitive.
    static std::optional<Category> categoryFromRawValue(const QString& text);

    // The update controller may be absent (nothing to check with).
    SettingsWindowModel(AppSettings& settings, SettingsLibrary& library, SoftwareUpdateController* updater,
                        QObject* parent = nullptr);
    ~SettingsWindowModel() override;

    QVariantList categories() const;
    // None chosen counts as the first category.
    Category category() const { return selection_.value_or(Category::indexing); }
    QString currentCategory() const { return rawValue(category()); }
    qint64 summaryPhotos() const { return summaryPhotos_; }
    qint64 summaryPreviewBytes() const { return summaryPreviewBytes_; }
    qint64 appDataBytes() const { return appDataBytes_; }
    bool showResetConfirm() const { return showResetConfirm_; }
    void setShowResetConfirm(bool value);
    bool offerVideoRescan() const { return offerVideoRescan_; }
    void setOfferVideoRescan(bool value);
    QString versionText() const;
    QString updateStatusText() const;
    bool updateStatusIsError() const;
    bool canCheckForUpdates() const;

    AppSettings* settings() const { return &settings_; }
    SettingsLibrary& library() const { return library_; }
    IndexingSettingsModel* indexing() const { return indexing_.get(); }
    BrowsingSettingsModel* browsing() const { return browsing_.get(); }
    StorageSettingsModel* storage() const { return storage_.get(); }

    // A sidebar click; unknown names change nothing.
    Q_INVOKABLE void select(const QString& category);
    // The window is shown: follows the pending request and from now on every
    // new one, and measures both storage figures.
    Q_INVOKABLE void appear();
    // "Clear Everything": the store's clearing, then the summary again. It
    // runs to its end even when the window closes meanwhile.
    Q_INVOKABLE void clearEverything();
    // "Scan Drives".
    Q_INVOKABLE void scanDrives();
    Q_INVOKABLE void checkForUpdates();

Q_SIGNALS:
    void selectionChanged();
    void summaryChanged();
    void appDataBytesChanged();
    void showResetConfirmChanged();
    void offerVideoRescanChanged();
    void updateStatusChanged();
    // Both storage measurements and any clear-all have written their fields.
    void storageMeasured();
    void cleared();

private:
    void followRequest();
    void setSummary(std::int64_t photos, std::int64_t previewBytes);
    void setAppDataBytes(std::int64_t bytes);

    AppSettings& settings_;
    SettingsLibrary& library_;
    QPointer<SoftwareUpdateController> updater_;
    std::optional<Category> selection_;
    bool following_ = false;
    std::int64_t summaryPhotos_ = 0;
    std::int64_t summaryPreviewBytes_ = 0;
    std::int64_t appDataBytes_ = 0;
    bool showResetConfirm_ = false;
    bool offerVideoRescan_ = false;
    int measurementsPending_ = 0;
    std::unique_ptr<IndexingSettingsModel> indexing_;
    std::unique_ptr<BrowsingSettingsModel> browsing_;
    std::unique_ptr<StorageSettingsModel> storage_;
};

}  // namespace pax
