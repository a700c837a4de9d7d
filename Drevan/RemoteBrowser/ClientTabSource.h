#pragma once

// The remote browser's view of the client's one model of remote libraries:
// tabs and their sessions, paired hosts and pairing from a link, passed
// through with the model's own rules. It tells of a session's state or host
// name for every open tab, following tabs as they open and close. Main
// thread only; the model outlives it.

#include "RemoteBrowser/RemoteTabSource.h"

#include <QMetaObject>

#include <vector>

namespace pax {

class RemoteLibrariesModel;

class ClientTabSource final : public RemoteTabSource {
    Q_OBJECT

public:
    explicit ClientTabSource(RemoteLibrariesModel& model, QObject* parent = nullptr);

    RemoteLibraries& libraries() override;
    std::optional<ConnectionState> sessionState(const QString& tabID) const override;
    std::shared_ptr<HostSession> session(const QString& tabID) const override;
    std::vector<PairedHost> pairedHosts() const override;
    void openTab(const QString& hostID) override;

    PairingState pairing() const override;
    void setPairing(PairingState state) override;
    void pair(PairingInvite invite) override;
    void cancelPairing() override;
    QString thisComputerFingerprint() const override;
    QString pairingFailureMessage(std::exception_ptr error) const override;

private:
    // Listens to the sessions of the tabs open now.
    void followSessions();

    RemoteLibrariesModel& model_;
    std::vector<QMetaObject::Connection> sessionConnections_;
};

}  // namespace pax
