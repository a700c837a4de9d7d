#pragma once

// Settings > Remote Access: sharing and its status, this computer's name and
// reach, what is shared, keep-awake, the tray item, the paired devices with
// their rights and removal, the pairing sheet and recent activity. The model
// holds every text, colour role, visibility and call; the view binds to it.
// Main thread only. The host model's asynchronous operations are started in
// the pane's task scope and not waited for; their outcome comes back through
// the host model's properties.

#include "PaxellonKit/Core/RemoteJSON.h"
#include "PaxellonKit/Core/TrustRecords.h"
#include "PaxellonKit/RemoteHostDelegate.h"
#include "Platform/TaskScope.h"
#include "RemoteHost/RemoteHostModel.h"
#include "RemoteHost/RemotePairingSheet.h"

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pax {

class AppSettings;
class LibraryStore;

// The status header: the first state that applies decides.
struct RemoteStatusHeader {
    QString icon;
    QString iconRole;
    QString title;
    QString detail;
    bool operator==(const RemoteStatusHeader&) const = default;
};

// One row of recent activity as shown.
struct RemoteActivityRow {
    QString id;
    QString time;
    QString peerName;
    QString op;
    QString opRole;
    QString bytes;  // empty: no size shown
    bool operator==(const RemoteActivityRow&) const = default;
};

// One paired device as shown.
struct RemotePeerRow {
    QString id;
    QString name;
    QString icon;
    bool connected = false;
    QString identityLine;
    QString accessLine;
    bool canEdit = false;
    QString helpText;
};

namespace RemoteSettingsTexts {

// The name this computer is shown by: the stored one, else the model description.
QString displayName(const std::optional<QString>& storedName, const QString& description);
RemoteStatusHeader statusHeader(const RemoteHostStatus& status, const std::optional<std::string>& vaultError,
                                const QString& displayName, const std::vector<std::string>& addresses);
// What Return in the name field stores: none for a blank text, else the
// trimmed text cut to 64 user-perceived characters and then to 128 UTF-8
// bytes, both at a character boundary (invites refuse a longer host name).
std::optional<QString> submittedHostName(const QString& text);
// The 12 newest entries.
std::vector<RemoteActivityRow> activityRows(const std::vector<RemoteActivity>& activity,
                                            const QLocale& locale);
// " · last seen yesterday"; empty when never seen.
QString lastSeenText(const std::optional<RemoteDate>& lastSeen, RemoteDate now, const QLocale& locale);
// The relative phrase alone: named where the language has a name, wide units.
QString relativeDateText(RemoteDate date, RemoteDate now, const QLocale& locale);
// An abbreviated date without a time.
QString abbreviatedDate(RemoteDate date, const QLocale& locale);
RemotePeerRow peerRow(const TrustedPeer& peer, const std::vector<RemoteSessionInfo>& sessions, RemoteDate now,
                      const QLocale& locale);
// The keep-awake caption, with the note while the computer is kept awake.
QString keepAwakeCaption(bool keepingAwake);

}  // namespace RemoteSettingsTexts

// The recent-activity rows as the view lists them. Entries arrive one at a
// time while devices work: each change is made with the fewest inserted,
// removed and changed rows, so rows that stay keep their delegates.
class RemoteActivityListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The remote-access pane makes its activity list.")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { ActivityIDRole = Qt::UserRole + 1, TimeRole, PeerNameRole, OpRole, OpColorRole, BytesRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(rows_.size()); }
    const std::vector<RemoteActivityRow>& rows() const { return rows_; }
    // Rows are matched by id; a change of order among the rows that stay
    // (or a repeated id) makes the list again as a whole.
    void setRows(std::vector<RemoteActivityRow> rows);

Q_SIGNALS:
    void countChanged();

private:
    void removeMissing(const std::vector<RemoteActivityRow>& rows);
    bool insertNew(const std::vector<RemoteActivityRow>& rows);

    std::vector<RemoteActivityRow> rows_;
};

class RemoteSettingsPaneModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* library READ libraryObject WRITE setLibraryObject NOTIFY libraryChanged)
    Q_PROPERTY(QString statusIcon READ statusIcon NOTIFY changed)
    Q_PROPERTY(QString statusIconRole READ statusIconRole NOTIFY changed)
    Q_PROPERTY(QString statusTitle READ statusTitle NOTIFY changed)
    Q_PROPERTY(QString statusDetail READ statusDetail NOTIFY changed)
    Q_PROPERTY(bool sharingEnabled READ sharingEnabled NOTIFY changed)
    Q_PROPERTY(bool storageRowVisible READ storageRowVisible NOTIFY changed)
    Q_PROPERTY(bool retryStorageVisible READ retryStorageVisible NOTIFY changed)
    Q_PROPERTY(bool copyDiagnosticsEnabled READ copyDiagnosticsEnabled NOTIFY changed)
    Q_PROPERTY(QString copyDiagnosticsTitle READ copyDiagnosticsTitle NOTIFY copiedDiagnosticsChanged)
    Q_PROPERTY(QString hostName READ hostName WRITE setHostName NOTIFY hostNameChanged)
    Q_PROPERTY(QString hostNamePlaceholder READ hostNamePlaceholder NOTIFY changed)
    Q_PROPERTY(bool discoverable READ discoverable NOTIFY changed)
    Q_PROPERTY(QString discoverabilityCaption READ discoverabilityCaption NOTIFY changed)
    Q_PROPERTY(bool reachFromAnywhere READ reachFromAnywhere NOTIFY changed)
    Q_PROPERTY(QString reachStatusText READ reachStatusText NOTIFY changed)
    Q_PROPERTY(QString reachStatusIcon READ reachStatusIcon NOTIFY changed)
    Q_PROPERTY(QString reachStatusRole READ reachStatusRole NOTIFY changed)
    Q_PROPERTY(QString relayAddress READ relayAddress WRITE setRelayAddress NOTIFY relayServiceChanged)
    Q_PROPERTY(QString relayKey READ relayKey WRITE setRelayKey NOTIFY relayServiceChanged)
    Q_PROPERTY(QString relayKeyPlaceholder READ relayKeyPlaceholder NOTIFY relayServiceChanged)
    Q_PROPERTY(bool relayServiceEdited READ relayServiceEdited NOTIFY relayServiceChanged)
    Q_PROPERTY(QString relayServiceProblem READ relayServiceProblem NOTIFY relayServiceChanged)
    Q_PROPERTY(bool photosToggleVisible READ photosToggleVisible NOTIFY changed)
    Q_PROPERTY(bool sharePhotosLibrary READ sharePhotosLibrary NOTIFY changed)
    Q_PROPERTY(QString fingerprint READ fingerprint NOTIFY changed)
    Q_PROPERTY(bool fileProtectionCaptionVisible READ fileProtectionCaptionVisible NOTIFY changed)
    Q_PROPERTY(int keepAwakeIndex READ keepAwakeIndex NOTIFY changed)
    Q_PROPERTY(QString keepAwakeCaption READ keepAwakeCaption NOTIFY changed)
    Q_PROPERTY(bool showMenuBarItem READ showMenuBarItem NOTIFY changed)
    Q_PROPERTY(pax::RemoteActivityListModel* activityRows READ activityRows CONSTANT)
    Q_PROPERTY(QVariantList devices READ deviceList NOTIFY devicesChanged)
    Q_PROPERTY(QString devicesEmptyText READ devicesEmptyText NOTIFY devicesChanged)
    Q_PROPERTY(bool pairButtonEnabled READ pairButtonEnabled NOTIFY changed)
    Q_PROPERTY(bool pairHintVisible READ pairHintVisible NOTIFY changed)
    Q_PROPERTY(bool removeAlertShown READ removeAlertShown NOTIFY removeCandidateChanged)
    Q_PROPERTY(QString removeAlertTitle READ removeAlertTitle NOTIFY removeCandidateChanged)
    Q_PROPERTY(bool showPairing READ showPairing NOTIFY showPairingChanged)
    Q_PROPERTY(pax::RemotePairingSheetModel* pairingSheet READ pairingSheet NOTIFY showPairingChanged)

public:
    explicit RemoteSettingsPaneModel(QObject* parent = nullptr);
    // Over a host model and library of the caller's own.
    RemoteSettingsPaneModel(RemoteHostModel& host, LibraryStore& library, QObject* parent = nullptr);
    ~RemoteSettingsPaneModel() override;

    TaskScope& taskScope() const { return tasks_; }

    QObject* libraryObject() const;
    void setLibraryObject(QObject* library);
    // Puts a text on the clipboard and says whether it got there; empty: the system clipboard.
    void setClipboardWriter(std::function<bool(QString)> write) { writeClipboard_ = std::move(write); }
    // The clock the device rows are dated against; empty: the system clock.
    void setDateSource(std::function<RemoteDate()> now) { now_ = std::move(now); }
    void setLocale(const QLocale& locale);
    // What the view names this computer by when no name is stored; by default the model description.
    void setComputerDescription(QString description) { description_ = std::move(description); }
    RemoteHostModel* host() const { return host_; }

    RemoteStatusHeader statusHeader() const;
    QString statusIcon() const { return statusHeader().icon; }
    QString statusIconRole() const { return statusHeader().iconRole; }
    QString statusTitle() const { return statusHeader().title; }
    QString statusDetail() const { return statusHeader().detail; }
    bool sharingEnabled() const;
    bool storageRowVisible() const;
    bool retryStorageVisible() const;
    bool copyDiagnosticsEnabled() const;
    QString copyDiagnosticsTitle() const;
    bool copiedDiagnostics() const { return copiedDiagnostics_; }
    QString hostName() const { return hostName_; }
    void setHostName(const QString& text);
    QString hostNamePlaceholder() const;
    QString displayName() const;
    bool discoverable() const;
    QString discoverabilityCaption() const;
    bool reachFromAnywhere() const;
    QString reachStatusText() const;
    QString reachStatusIcon() const;
    QString reachStatusRole() const;
    // The relay service fields: the address as edited (the saved one when the
    // pane appears) and a key being typed; a saved key is never shown.
    QString relayAddress() const { return relayAddress_; }
    void setRelayAddress(const QString& text);
    QString relayKey() const { return relayKey_; }
    void setRelayKey(const QString& text);
    bool relayKeySaved() const;
    QString relayKeyPlaceholder() const;
    bool relayServiceEdited() const;
    // Why the last Save was refused; empty otherwise.
    QString relayServiceProblem() const { return relayServiceProblem_; }
    bool photosToggleVisible() const;
    bool sharePhotosLibrary() const;
    // Empty when no vault is open or its identity cannot be read.
    QString fingerprint() const;
    bool fileProtectionCaptionVisible() const;
    int keepAwakeIndex() const;
    QString keepAwakeCaption() const;
    bool showMenuBarItem() const;
    const std::vector<RemoteActivityRow>& activity() const { return activityRows_->rows(); }
    RemoteActivityListModel* activityRows() const { return activityRows_; }
    std::vector<RemotePeerRow> devices() const;
    QVariantList deviceList() const;
    QString devicesEmptyText() const;
    bool pairButtonEnabled() const;
    bool pairHintVisible() const;
    bool removeAlertShown() const { return removeCandidate_.has_value(); }
    QString removeAlertTitle() const;
    bool showPairing() const { return pairingSheet_ != nullptr; }
    RemotePairingSheetModel* pairingSheet() const { return pairingSheet_; }

    Q_INVOKABLE void setSharingEnabled(bool enabled);
    Q_INVOKABLE void retryStorage();
    Q_INVOKABLE void copyDiagnostics();
    // Return in the name field.
    Q_INVOKABLE void submitHostName();
    Q_INVOKABLE void setDiscoverable(bool on);
    Q_INVOKABLE void setReachFromAnywhere(bool on);
    // Saves the relay service fields (both empty: no relay service); a key
    // left empty keeps the saved one.
    Q_INVOKABLE void saveRelayService();
    Q_INVOKABLE void setSharePhotosLibrary(bool on);
    // 0 "Only when on power", 1 "Always", 2 "Never".
    Q_INVOKABLE void setKeepAwakeIndex(int index);
    Q_INVOKABLE void setShowMenuBarItem(bool on);
    Q_INVOKABLE void setCollectionEditing(const QString& peerID, bool allowed);
    Q_INVOKABLE void requestRemoval(const QString& peerID);
    Q_INVOKABLE void confirmRemoval();
    Q_INVOKABLE void cancelRemoval();
    Q_INVOKABLE void openPairing();
    // The sheet went away, however it was closed: the host model withdraws
    // every pairing offer.
    Q_INVOKABLE void pairingClosed();

Q_SIGNALS:
    void libraryChanged();
    // Everything but the activity rows and the device rows, which have their own.
    void changed();
    void activityChanged();
    void devicesChanged();
    void hostNameChanged();
    void copiedDiagnosticsChanged();
    void removeCandidateChanged();
    void showPairingChanged();
    void relayServiceChanged();

private:
    void attach(RemoteHostModel* host, LibraryStore* library);
    AppSettings* settings() const;
    RemoteDate now() const;
    void setCopiedDiagnostics(bool copied);
    void updateActivity();

    QPointer<RemoteHostModel> host_;
    QPointer<LibraryStore> library_;
    std::vector<QMetaObject::Connection> connections_;
    std::function<bool(QString)> writeClipboard_;
    std::function<RemoteDate()> now_;
    QLocale locale_;
    mutable std::optional<QString> description_;
    QString hostName_;
    QString relayAddress_;
    QString relayKey_;
    QString relayServiceProblem_;
    bool copiedDiagnostics_ = false;
    std::optional<TrustedPeer> removeCandidate_;
    RemotePairingSheetModel* pairingSheet_ = nullptr;
    RemoteActivityListModel* activityRows_ = new RemoteActivityListModel(this);
    mutable TaskScope tasks_;
};

}  // namespace pax
