/*
 * Presents one session's connection to the views as a name, access wording, a summary and a
 * banner. Nothing is cached: the getters read the session afresh, and several of its signals are
 * merged into the single changed signal that tells the views to read again. The two actions lead
 * outwards, one to the session and one to the application's notifications.
 */
#include "RemoteBrowser/RemoteConnectionModel.h"

#include "Platform/MainThread.h"

#include "RemoteBrowser/RemoteConnectionTexts.h"
#include "RemoteClient/HostSession.h"
#include "Store/AppNotifications.h"

namespace pax {

// The session must not be null, as the getters dereference it without a check. Sharing ownership
// keeps it alive for as long as the model.
RemoteConnectionModel::RemoteConnectionModel(std::shared_ptr<HostSession> session, QObject* parent)
    : QObject(parent), session_(std::move(session)) {
    auto* s = session_.get();
    // The braced list works because these signals have the same member-pointer type; one with
    // other parameters needs its own connect. A getter that reads a further fact needs that fact's
    // signal here, or the views keep the old value.
    for (auto signal :
         {&HostSession::stateChanged, &HostSession::hostChanged, &HostSession::snapshotChanged,
          &HostSession::hostHelloChanged, &HostSession::transportDescriptionChanged,
          &HostSession::relayAdmissionNeedsUpdateChanged, &HostSession::collectionEditingGrantedChanged})
        connect(s, signal, this, &RemoteConnectionModel::changed);
}

QString RemoteConnectionModel::hostName() const {
    return QString::fromStdString(session_->hostName());
}

bool RemoteConnectionModel::connected() const {
    return session_->state().is(ConnectionState::Case::connected);
}

QString RemoteConnectionModel::summary() const {
    return QString::fromStdString(connectionSummary(ConnectionFacts::of(*session_)));
}

bool RemoteConnectionModel::canEditCollections() const {
    return session_->collectionEditingGranted();
}

QString RemoteConnectionModel::accessWordFor(bool canEditCollections) {
    return canEditCollections ? QStringLiteral("Can edit collections") : QStringLiteral("View only");
}

// Takes its facts as arguments, so the wording can be had without a session; helpText() supplies
// the current ones.
QString RemoteConnectionModel::helpTextFor(const QString& hostName, bool canEditCollections) {
    return hostName + QStringLiteral("'s library. ") +
           (canEditCollections
                ? QStringLiteral("This computer can browse, search, save copies and edit collections.")
                : QStringLiteral("This computer can browse, search and save copies; nothing here changes the "
                                 "other computer."));
}

QString RemoteConnectionModel::accessWord() const {
    return accessWordFor(canEditCollections());
}

QString RemoteConnectionModel::helpText() const {
    return helpTextFor(hostName(), canEditCollections());
}

// This and the other banner getters each derive the whole banner again and pick one field, so they
// agree as long as the session doesn't change between reads.
bool RemoteConnectionModel::bannerShown() const {
    return connectionBanner(ConnectionFacts::of(*session_)).shown;
}

bool RemoteConnectionModel::bannerShowsSpinner() const {
    return connectionBanner(ConnectionFacts::of(*session_)).showsSpinner;
}

QString RemoteConnectionModel::bannerMessage() const {
    return QString::fromStdString(connectionBanner(ConnectionFacts::of(*session_)).message);
}

bool RemoteConnectionModel::showsPairAgain() const {
    return connectionBanner(ConnectionFacts::of(*session_)).showsPairAgain;
}

bool RemoteConnectionModel::showsTryAgain() const {
    return connectionBanner(ConnectionFacts::of(*session_)).showsTryAgain;
}

void RemoteConnectionModel::tryAgain() {
    assertMainThread("RemoteConnectionModel");
    // The state is tested when the action runs, since the session may have moved on after the
    // button was drawn.
    if (retryStartsConnectCycle(session_->state())) session_->connect(ConnectionState::connecting());
}

void RemoteConnectionModel::pairAgain() {
    assertMainThread("RemoteConnectionModel");
    auto& notifications = AppNotifications::instance();
    // Set before the signal goes out, so a connected handler already finds it. It also stays set
    // if nothing is listening at that moment.
    notifications.pendingRemotePairing = true;
    Q_EMIT notifications.showRemotePairing();
}

}  // namespace pax
