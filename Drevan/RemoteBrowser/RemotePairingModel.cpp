/*
 * Works out what the pairing sheet shows from the source's current pairing state and a few values
 * of its own: the link, a problem found with it, and whether the invite goes over the internet.
 * Nothing derived is stored, so one `changed` signal serves all the properties. pair() parses the
 * link and hands the invite to the source; the source's pairingChanged then comes back through the
 * constructor's connection, which refreshes the sheet and, on `paired`, asks for it to close. The
 * source is held weakly, and the status readers answer empty or false once it is gone.
 */
#include "RemoteBrowser/RemotePairingModel.h"

#include "Platform/MainThread.h"

namespace pax {

RemotePairingModel::RemotePairingModel(RemoteTabSource& source, std::function<RemoteDate()> now,
                                       QObject* parent)
    : QObject(parent), source_(&source), now_(std::move(now)) {
    // The clock can be passed in, as reading an invite depends on the current time; the system
    // clock is the default.
    if (!now_) now_ = [] { return RemoteDate(std::chrono::system_clock::now()); };
    // Only changes count: a sheet that finds an earlier `paired` stays open.
    connect(&source, &RemoteTabSource::pairingChanged, this, [this] {
        // Sent before the request to close, so the sheet's bindings have seen `paired` by then.
        Q_EMIT changed();
        if (source_ && source_->pairing().which == PairingState::Case::paired) Q_EMIT dismissRequested();
    });
}

void RemotePairingModel::setLink(const QString& link) {
    assertMainThread("RemotePairingModel");
    if (link == link_) return;
    // A problem from the last attempt stays shown while the link is edited; the next pair() clears
    // it.
    link_ = link;
    Q_EMIT changed();
}

// True while an attempt is under way, which both disables Pair and changes its title.
bool RemotePairingModel::busy() const {
    if (!source_) return false;
    const auto which = source_->pairing().which;
    return which == PairingState::Case::connecting || which == PairingState::Case::awaitingApproval;
}

bool RemotePairingModel::statusShown() const {
    if (!source_) return false;
    return source_->pairing().which != PairingState::Case::idle || problem_.has_value();
}

QString RemotePairingModel::statusSymbol() const {
    if (!source_) return {};
    switch (source_->pairing().which) {
        case PairingState::Case::paired:
            return QStringLiteral("checkmark.circle");
        case PairingState::Case::failed:
            return QStringLiteral("exclamationmark.triangle");
        case PairingState::Case::idle:
            // The sheet's own problem shows only while the source is idle, which is why pair()
            // sets it to idle before parsing.
            return problem_ ? QStringLiteral("exclamationmark.triangle") : QString();
        case PairingState::Case::connecting:
            return QStringLiteral("ellipsis.circle");
        case PairingState::Case::awaitingApproval:
            return QStringLiteral("person.badge.clock");
    }
    return {};
}

QString RemotePairingModel::statusText() const {
    if (!source_) return {};
    const auto state = source_->pairing();
    switch (state.which) {
        case PairingState::Case::paired:
            return QStringLiteral("Paired with ") + state.hostName + QStringLiteral(".");
        case PairingState::Case::failed:
            return state.message;
        case PairingState::Case::idle:
            return problem_.value_or(QString());
        case PairingState::Case::connecting:
            return QStringLiteral("Connecting\u2026");
        case PairingState::Case::awaitingApproval: {
            // On the local network the two owners compare fingerprints; over the internet the code
            // goes into the sentence itself.
            if (!overInternet_) {
                const QString waiting =
                    QStringLiteral("Waiting for someone to click Allow on the other computer.");
                // The longer text ends in a colon because the fingerprint property follows it;
                // without a fingerprint that sentence would lead to nothing.
                return fingerprint().isEmpty()
                           ? waiting
                           : waiting +
                                 QStringLiteral(" The fingerprint it shows should match this computer's:");
            }
            const auto code = source_->thisComputerFingerprint();
            // With no code at hand the text says where to find it, so the sentence still reads
            // whole.
            return QStringLiteral(
                       "Waiting for the other computer's owner to click Allow. If they call or message you, "
                       "read them this computer's code: ") +
                   (code.isEmpty() ? QStringLiteral("shown in Settings \u203A Remote Access") : code) +
                   QStringLiteral(".");
        }
    }
    return {};
}

bool RemotePairingModel::statusIsWarning() const {
    if (!source_) return false;
    const auto which = source_->pairing().which;
    // The same two cases that give the triangle in statusSymbol; a change to one needs the other.
    return which == PairingState::Case::failed || (which == PairingState::Case::idle && problem_);
}

QString RemotePairingModel::fingerprint() const {
    if (!source_ || overInternet_ || source_->pairing().which != PairingState::Case::awaitingApproval)
        return {};
    return source_->thisComputerFingerprint();
}

QString RemotePairingModel::pairTitle() const {
    return busy() ? QStringLiteral("Pairing\u2026") : QStringLiteral("Pair");
}

bool RemotePairingModel::pairEnabled() const {
    // A link of nothing but spaces counts as empty.
    return !link_.trimmed().isEmpty() && !busy();
}

void RemotePairingModel::pair() {
    assertMainThread("RemotePairingModel");
    // Checked again here because QML can call pair() whatever state the button is in.
    if (!source_ || !pairEnabled()) return;
    problem_.reset();
    // Clears an earlier failure or success, which would otherwise hide a problem found below.
    source_->setPairing(PairingState::idle());
    const auto trimmed = link_.trimmed().toStdString();
    try {
        auto invite = PairingInvite::fromLink(trimmed, now_());
        // Read before the invite is moved away, and set before the source starts, so the first
        // waiting text already has the right wording. A link that fails to parse leaves the
        // earlier value.
        overInternet_ = invite.relayPass.has_value();
        Q_EMIT changed();
        source_->pair(std::move(invite));
    } catch (const PairingInviteError& error) {
        // Only a link that cannot be read gets the fixed sentence; other invite errors are worded
        // by the source.
        problem_ = error.code() == PairingInviteError::Code::invalid
                       ? QString::fromUtf8(invalidLinkText)
                       : source_->pairingFailureMessage(std::current_exception());
        Q_EMIT changed();
    } catch (...) {
        // Also takes what else the source's pair() may throw as it starts, so no exception reaches
        // QML.
        problem_ = source_->pairingFailureMessage(std::current_exception());
        Q_EMIT changed();
    }
}

void RemotePairingModel::cancel() {
    assertMainThread("RemotePairingModel");
    // The sheet closes even when the source is already gone.
    if (source_) source_->cancelPairing();
    Q_EMIT dismissRequested();
}

}  // namespace pax
