/*
 * Adapts RemoteLibrariesModel to the RemoteTabSource interface, converting between Qt and standard
 * strings and between the two pairing types. The model's signals are passed on as the source's
 * own. Changes to the open tabs, and to the state or host of their sessions, all arrive as
 * sessionStatesChanged. For that, the list of session connections is rebuilt each time the tabs
 * change; other questions are answered from the model when asked, with no copy kept here.
 */
#include "RemoteBrowser/ClientTabSource.h"

#include "Platform/MainThread.h"

#include "RemoteClient/RemoteLibrariesModel.h"

#include <algorithm>

namespace pax {

namespace {

using Pairing = RemoteLibrariesModel::Pairing;

// The model has one text for two uses: the host name once paired, the message after a failure. The
// other cases ignore it.
PairingState toState(const Pairing& pairing) {
    const QString text = QString::fromStdString(pairing.text);
    switch (pairing.which) {
        case Pairing::Case::idle:
            return PairingState::idle();
        case Pairing::Case::connecting:
            return PairingState::connecting();
        case Pairing::Case::awaitingApproval:
            return PairingState::awaitingApproval();
        case Pairing::Case::paired:
            return PairingState::paired(text);
        case Pairing::Case::failed:
            return PairingState::failed(text);
    }
    return PairingState::idle();
}

// The reverse of toState(): the host name or the message goes back into the single text, so a
// state set here reads back the same from an unchanged pairing.
Pairing toPairing(const PairingState& state) {
    switch (state.which) {
        case PairingState::Case::idle:
            return Pairing::idle();
        case PairingState::Case::connecting:
            return Pairing::connecting();
        case PairingState::Case::awaitingApproval:
            return Pairing::awaitingApproval();
        case PairingState::Case::paired:
            return Pairing::paired(state.hostName.toStdString());
        case PairingState::Case::failed:
            return Pairing::failed(state.message.toStdString());
    }
    return Pairing::idle();
}

}  // namespace

ClientTabSource::ClientTabSource(RemoteLibrariesModel& model, QObject* parent)
    : RemoteTabSource(parent), model_(model) {
    connect(&model_, &RemoteLibrariesModel::pairingChanged, this, &RemoteTabSource::pairingChanged);
    connect(&model_, &RemoteLibrariesModel::hostsChanged, this, &RemoteTabSource::pairedHostsChanged);
    // The new sessions are followed before listeners are told, so a change made while they react
    // is already heard.
    connect(&model_, &RemoteLibraries::tabsChanged, this, [this] {
        followSessions();
        Q_EMIT sessionStatesChanged();
    });
    // Tabs open before this object existed send no tabsChanged to it, so they are picked up here.
    followSessions();
}

void ClientTabSource::followSessions() {
    // Dropping every old connection first keeps a session whose tab stays open from being
    // connected twice and reporting each change twice. A handle whose session is already gone is
    // harmless to disconnect.
    for (const auto& connection : sessionConnections_) disconnect(connection);
    sessionConnections_.clear();
    for (const auto& tab : model_.libraryTabs()) {
        // A plain pointer is enough: the connections don't keep the session alive, and Qt removes
        // them when it is destroyed.
        HostSession* session = tab.session.get();
        sessionConnections_.push_back(
            connect(session, &HostSession::stateChanged, this, &RemoteTabSource::sessionStatesChanged));
        sessionConnections_.push_back(
            connect(session, &HostSession::hostChanged, this, &RemoteTabSource::sessionStatesChanged));
    }
}

RemoteLibraries& ClientTabSource::libraries() {
    return model_;
}

std::optional<ConnectionState> ClientTabSource::sessionState(const QString& tabID) const {
    const auto* tab = model_.libraryTabForHost(tabID.toStdString());
    // No value means no open tab has this id, which differs from a session that is idle.
    if (!tab) return std::nullopt;
    return tab->session->state();
}

// The caller shares ownership, so the session it holds outlives the closing of the tab. Null when
// no tab has this id.
std::shared_ptr<HostSession> ClientTabSource::session(const QString& tabID) const {
    const auto* tab = model_.libraryTabForHost(tabID.toStdString());
    return tab ? tab->session : nullptr;
}

std::vector<RemoteTabSource::PairedHost> ClientTabSource::pairedHosts() const {
    std::vector<PairedHost> list;
    list.reserve(model_.hosts().size());
    for (const auto& host : model_.hosts())
        list.push_back({QString::fromStdString(host.id), QString::fromStdString(host.name)});
    return list;
}

void ClientTabSource::openTab(const QString& hostID) {
    const std::string id = hostID.toStdString();
    const auto& hosts = model_.hosts();
    const auto found =
        std::find_if(hosts.begin(), hosts.end(), [&](const TrustedHost& host) { return host.id == id; });
    // A host forgotten since the menu was drawn has no tab to open.
    if (found == hosts.end()) return;
    // The model may replace its host list while it opens the tab.
    const TrustedHost host = *found;
    model_.openTab(host);
}

PairingState ClientTabSource::pairing() const {
    return toState(model_.pairing());
}

void ClientTabSource::setPairing(PairingState state) {
    assertMainThread("ClientTabSource");
    model_.setPairing(toPairing(state));
}

void ClientTabSource::pair(PairingInvite invite) {
    model_.pair(std::move(invite));
}

void ClientTabSource::cancelPairing() {
    model_.cancelPairing();
}

QString ClientTabSource::thisComputerFingerprint() const {
    const auto fingerprint = model_.thisComputerFingerprint();
    // An empty string stands for a fingerprint the model can't give.
    return fingerprint ? QString::fromStdString(*fingerprint) : QString();
}

QString ClientTabSource::pairingFailureMessage(std::exception_ptr error) const {
    return QString::fromStdString(RemoteLibrariesModel::pairingFailureMessage(error, "link"));
}

}  // namespace pax
