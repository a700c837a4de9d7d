#pragma once

// The activity centre: what the toolbar pill shows (ring, attention dot,
// percentage or "Queued", tooltip) and what its panel lists (banners, the
// Active, Queued and Finished sections, the empty state, the offer to prepare
// search). Everything follows the library store; the model re-reads it on
// every change of what it depends on and tells observers only of real changes.
// Main thread only.

#include "Sheets/ActivityRowListModel.h"

#include "Platform/TaskScope.h"
#include "Store/LibraryStore.h"

#include <QtQml/qqmlregistration.h>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>
#include <vector>

namespace pax {

class LibraryStore;

class ActivityCentreModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The LibraryStore it follows.
    Q_PROPERTY(QObject* store READ store WRITE setStore NOTIFY storeChanged)
    // Set while the panel is open; every close dismisses the finished jobs that did not fail.
    Q_PROPERTY(bool panelOpen READ panelOpen WRITE setPanelOpen NOTIFY panelOpenChanged)

    // The pill.
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY changed)
    Q_PROPERTY(bool showsSuccess READ showsSuccess NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(bool hasFraction READ hasFraction NOTIFY changed)
    Q_PROPERTY(double fraction READ fraction NOTIFY changed)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY changed)
    Q_PROPERTY(bool showsSpinner READ showsSpinner NOTIFY changed)
    Q_PROPERTY(bool needsAttention READ needsAttention NOTIFY changed)
    // "42%", "Queued" or empty.
    Q_PROPERTY(QString trailingText READ trailingText NOTIFY changed)

    // The panel.
    Q_PROPERTY(bool showsStorageBanner READ showsStorageBanner NOTIFY changed)
    Q_PROPERTY(QString storageBannerMessage READ storageBannerMessage NOTIFY changed)
    Q_PROPERTY(bool showsDiskBanner READ showsDiskBanner NOTIFY changed)
    // Names the disk that holds the library and what paused for it.
    Q_PROPERTY(QString diskBannerMessage READ diskBannerMessage NOTIFY changed)
    Q_PROPERTY(bool showsActive READ showsActive NOTIFY changed)
    Q_PROPERTY(bool showsQueued READ showsQueued NOTIFY changed)
    Q_PROPERTY(bool showsFinished READ showsFinished NOTIFY changed)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY changed)
    Q_PROPERTY(bool showsOffer READ showsOffer NOTIFY changed)
    Q_PROPERTY(QString offerText READ offerText NOTIFY changed)
    Q_PROPERTY(pax::ActivityRowListModel* activeRows READ activeRows CONSTANT)
    Q_PROPERTY(pax::ActivityRowListModel* queuedRows READ queuedRows CONSTANT)
    Q_PROPERTY(pax::ActivityRowListModel* finishedRows READ finishedRows CONSTANT)
    // The preview upgrade's own row model, while a store is set.
    Q_PROPERTY(QObject* previewUpgradeRow READ previewUpgradeRow NOTIFY storeChanged)

public:
    explicit ActivityCentreModel(QObject* parent = nullptr);
    ~ActivityCentreModel() override;

    QObject* store() const;
    void setStore(QObject* store);
    LibraryStore* libraryStore() const { return store_; }

    bool panelOpen() const { return panelOpen_; }
    void setPanelOpen(bool open);

    bool isWorking() const { return state_.isWorking; }
    bool showsSuccess() const { return state_.showsSuccess; }
    QString title() const { return state_.title; }
    bool hasFraction() const { return state_.fraction.has_value(); }
    double fraction() const { return state_.fraction.value_or(0.0); }
    bool isPaused() const { return state_.isPaused; }
    bool showsSpinner() const { return state_.isWorking && !state_.fraction && !state_.isPaused; }
    bool needsAttention() const { return state_.needsAttention; }
    QString trailingText() const { return state_.trailingText; }

    bool showsStorageBanner() const { return state_.storageBanner; }
    QString storageBannerMessage() const { return state_.storageMessage; }
    bool showsDiskBanner() const { return state_.diskBanner; }
    QString diskBannerMessage() const { return state_.diskMessage; }
    bool showsActive() const { return activeRows_->count() > 0; }
    bool showsQueued() const { return queuedRows_->count() > 0; }
    bool showsFinished() const { return finishedRows_->count() > 0; }
    bool isEmpty() const { return state_.isEmpty; }
    bool showsOffer() const { return state_.showsOffer; }
    QString offerText() const { return state_.offerText; }

    ActivityRowListModel* activeRows() const { return activeRows_; }
    ActivityRowListModel* queuedRows() const { return queuedRows_; }
    ActivityRowListModel* finishedRows() const { return finishedRows_; }
    QObject* previewUpgradeRow() const;

    // "Storage Settings": asks the settings window for its Storage pane, then opens it.
    Q_INVOKABLE void openStorageSettings();
    // "Prepare Search".
    Q_INVOKABLE void prepareSearch();

    // Re-reads the store (connected to every change it depends on).
    void refresh();

Q_SIGNALS:
    void storeChanged();
    void panelOpenChanged();
    void changed();
    // The settings window should open (the requested pane is already set).
    void openSettingsRequested();

private:
    struct State {
        bool isWorking = false;
        bool showsSuccess = false;
        QString title = QStringLiteral("Activity");
        std::optional<double> fraction;
        bool isPaused = false;
        bool needsAttention = false;
        QString trailingText;
        bool storageBanner = false;
        QString storageMessage;
        bool diskBanner = false;
        QString diskMessage;
        bool isEmpty = true;
        bool showsOffer = false;
        QString offerText;
        friend bool operator==(const State&, const State&) = default;
    };
    void connectStore();
    void followRun();
    void act(const ActivityRow& row, const QString& controlID);
    // Looks up, once and off the main thread, how the data folder's disk is named.
    void findDataDiskName();

    QPointer<LibraryStore> store_;
    std::vector<QMetaObject::Connection> connections_;
    QMetaObject::Connection runConnection_;
    bool panelOpen_ = false;
    State state_;
    // "the disk “Photos”", once found.
    std::optional<QString> dataDiskName_;
    bool findingDataDiskName_ = false;
    ActivityRowListModel* activeRows_;
    ActivityRowListModel* queuedRows_;
    ActivityRowListModel* finishedRows_;
    // Last: it goes first, so that no lookup of this model outlives it.
    mutable TaskScope tasks_;
};

}  // namespace pax
