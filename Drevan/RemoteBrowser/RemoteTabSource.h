#pragma once

// What the remote browser reads of the client's model of remote libraries
// beyond the shell's `RemoteLibraries`: each open tab's session and its
// connection state, the paired hosts, opening a tab, and pairing from a link.
// The application hands in one over the client model; tests put their own.
// Main thread only.

#include "RemoteClient/SessionTypes.h"
#include "Shell/RemoteLibraries.h"

#include "PaxellonKit/Core/PairingInvite.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace pax {

class HostSession;

// Where pairing from a link stands.
struct PairingState {
    enum class Case { idle, connecting, awaitingApproval, paired, failed };
    Case which = Case::idle;
    QString hostName;  // of `paired`
    QString message;   // of `failed`

    static PairingState idle() { return {}; }
    static PairingState connecting() { return {Case::connecting, {}, {}}; }
    static PairingState awaitingApproval() { return {Case::awaitingApproval, {}, {}}; }
    static PairingState paired(QString hostName) { return {Case::paired, std::move(hostName), {}}; }
    static PairingState failed(QString message) { return {Case::failed, {}, std::move(message)}; }
    bool operator==(const PairingState&) const = default;
};

class RemoteTabSource : public QObject {
    Q_OBJECT
    // Known to QML by its properties only: views receive one, never make one.
    QML_ANONYMOUS

public:
    // A paired host: its id and the name the trust record holds.
    struct PairedHost {
        QString id;
        QString name;
        bool operator==(const PairedHost&) const = default;
    };

    using QObject::QObject;

    virtual RemoteLibraries& libraries() = 0;
    // The state of the open tab's session; none for an unknown id.
    virtual std::optional<ConnectionState> sessionState(const QString& tabID) const = 0;
    // The open tab's session; none for an unknown id (or a source without sessions).
    virtual std::shared_ptr<HostSession> session(const QString& tabID) const = 0;
    // The paired hosts in their stored order.
    virtual std::vector<PairedHost> pairedHosts() const = 0;
    // Builds the host's tab, appends it, selects it and starts connecting.
    virtual void openTab(const QString& hostID) = 0;

    virtual PairingState pairing() const = 0;
    // Tells observers only when the value changes.
    virtual void setPairing(PairingState state) = 0;
    virtual void pair(PairingInvite invite) = 0;
    virtual void cancelPairing() = 0;
    // This computer's code for the host's owner; empty when there is none.
    virtual QString thisComputerFingerprint() const = 0;
    // The words for a link that could not start a pairing (expired, from a
    // newer version, unreadable).
    virtual QString pairingFailureMessage(std::exception_ptr error) const = 0;

Q_SIGNALS:
    // A session's connection state (or host name) changed.
    void sessionStatesChanged();
    void pairedHostsChanged();
    void pairingChanged();
};

}  // namespace pax
