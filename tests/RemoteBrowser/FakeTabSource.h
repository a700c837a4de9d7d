/*
 * Answers the remote browser's questions about tabs from public containers that a test fills, and
 * records the calls made on it. Hosts without an entry of their own fall back on the fake
 * libraries for their connection state. Pairing changes run through setPairing, which signals when
 * the value differs, whereas a direct write to a container signals nothing.
 */
#pragma once

// The client's tabs as the remote browser reads them, with sessions' states,
// paired hosts and pairing set by the test; tabs behave as the shell's fake.

#include "../Shell/FakeRemoteLibraries.h"

#include "RemoteBrowser/RemoteTabSource.h"

#include <map>

namespace pax::testing {

class FakeTabSource final : public RemoteTabSource {
public:
    explicit FakeTabSource(int tabCount = 0) : libraries_(tabCount) {}

    RemoteLibraries& libraries() override { return libraries_; }
    FakeRemoteLibraries& fake() { return libraries_; }
    std::optional<ConnectionState> sessionState(const QString& id) const override {
        // A state set by the test wins. Without one, a host with an open tab counts as connected
        // and any other host has no state.
        const auto found = states.find(id);
        if (found != states.end()) return found->second;
        return libraries_.tabForHost(id) ? std::optional(ConnectionState::connected()) : std::nullopt;
    }
    std::shared_ptr<HostSession> session(const QString& id) const override {
        // Looked up apart from sessionState, so a host can read as connected here and still have a
        // null session.
        const auto found = sessions.find(id);
        return found == sessions.end() ? nullptr : found->second;
    }
    std::vector<PairedHost> pairedHosts() const override { return hosts; }
    void openTab(const QString& hostID) override { opened.push_back(hostID); }
    PairingState pairing() const override { return pairing_; }
    void setPairing(PairingState state) override {
        // An equal state returns without a signal, so cancelling while already idle raises the
        // cancel count but does not notify.
        if (state == pairing_) return;
        pairing_ = std::move(state);
        Q_EMIT pairingChanged();
    }
    void pair(PairingInvite invite) override {
        // The invite is stored before the state changes, so a slot run by the signal already finds
        // it in the list.
        invites.push_back(std::move(invite));
        setPairing(PairingState::connecting());
    }
    void cancelPairing() override {
        ++cancels;
        setPairing(PairingState::idle());
    }
    QString thisComputerFingerprint() const override { return fingerprint; }
    QString pairingFailureMessage(std::exception_ptr error) const override {
        try {
            // Rethrowing is how the type inside the pointer is recovered, so the pointer must hold
            // an exception. An expired invite, an invite error with another code and any other
            // exception give three distinct texts.
            std::rethrow_exception(error);
        } catch (const PairingInviteError& failure) {
            return failure.code() == PairingInviteError::Code::expired ? QStringLiteral("expired link")
                                                                       : QStringLiteral("newer link");
        } catch (...) {
            return QStringLiteral("unreadable link");
        }
    }

    void setState(const QString& id, ConnectionState state) {
        states[id] = std::move(state);
        // Signals even when the state is the same as before, unlike setPairing.
        Q_EMIT sessionStatesChanged();
    }

    std::map<QString, ConnectionState> states;
    std::map<QString, std::shared_ptr<HostSession>> sessions;
    std::vector<PairedHost> hosts;
    std::vector<QString> opened;
    std::vector<PairingInvite> invites;
    int cancels = 0;
    QString fingerprint;

private:
    FakeRemoteLibraries libraries_;
    PairingState pairing_;
};

}  // namespace pax::testing
