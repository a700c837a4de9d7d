/*
 * Drives RemotePairingModel through a fake tab source and checks what a pairing sheet would show:
 * whether Pair is enabled, the status text and symbol, the fingerprint, and when the sheet is
 * asked to close. Links come from the real PairingInvite code at a fixed time, while the source
 * records the invites it is handed and takes whatever pairing state a test sets. Control runs from
 * the link through pair() to the source, and the source's pairing state comes back as the model's
 * texts.
 */
#include "FakeTabSource.h"

#include "RemoteBrowser/RemotePairingModel.h"

#include "PaxellonKit/Core/RelayAdmission.h"
#include "PaxellonKit/Core/RemoteIdentity.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace pax {
namespace {

using testing::FakeTabSource;

// Invites are made relative to this instant and the models read it as their clock, so expiry does
// not depend on when the tests run.
const RemoteDate kNow = remoteDate(1'800'000'000);

QString localLink() {
    // Static, so repeated calls build their links for one and the same host identity.
    static const RemoteIdentity host;
    return QString::fromStdString(
        PairingInvite::localInvite("Studio", {"127.0.0.1"}, 5123, std::nullopt, host, kNow).linkText());
}

QString internetLink() {
    static const RemoteIdentity host;
    // The route's host ID is derived from the key of the identity the invite is made with, so both
    // name the same host.
    const RelayRoute route{"https://relay.example", RelayAdmission::hostID(host.signingPublicKey()),
                           std::nullopt};
    return QString::fromStdString(PairingInvite::relayInvite("Studio", 5123, route, host, kNow).linkText());
}

// The order of the members matters: the model is built with a reference to source, so source has
// to be declared first, which also makes it outlive the model.
struct Sheet {
    FakeTabSource source;
    RemotePairingModel model{source, [] { return kNow; }};
};

TEST(PairingModelTests, PairNeedsALinkAndTrimsIt) {
    Sheet sheet;
    EXPECT_FALSE(sheet.model.pairEnabled());
    EXPECT_FALSE(sheet.model.statusShown());
    // Whitespace alone counts as no link.
    sheet.model.setLink(QStringLiteral("  \n\t \n"));
    EXPECT_FALSE(sheet.model.pairEnabled());
    // A pasted link may bring a newline along; the host name recorded below shows that the invite
    // was still read.
    sheet.model.setLink(localLink() + QStringLiteral("\n"));
    EXPECT_TRUE(sheet.model.pairEnabled());
    sheet.model.pair();
    ASSERT_EQ(sheet.source.invites.size(), 1u);
    EXPECT_EQ(sheet.source.invites[0].hostName, "Studio");
    EXPECT_FALSE(sheet.model.overInternet());
    // From connecting on a second press cannot start a second attempt.
    EXPECT_FALSE(sheet.model.pairEnabled());
    EXPECT_EQ(sheet.model.pairTitle(), "Pairing\u2026");
    EXPECT_EQ(sheet.model.statusText(), "Connecting\u2026");
    EXPECT_EQ(sheet.model.statusSymbol(), "ellipsis.circle");
    // Called directly, past the disabled button, so the model's own guard has to keep the count at
    // one.
    sheet.model.pair();
    EXPECT_EQ(sheet.source.invites.size(), 1u);
}

TEST(PairingModelTests, UnreadableLinksNeverReachTheClient) {
    struct Case {
        QString link;
        QString problem;
    };
    // Made an hour before the model's clock, so this link is well formed and is turned down for
    // its age alone.
    const auto expired = [] {
        static const RemoteIdentity host;
        return QString::fromStdString(PairingInvite::localInvite("Studio", {"127.0.0.1"}, 5123, std::nullopt,
                                                                 host, kNow - std::chrono::hours(1))
                                          .linkText());
    }();
    for (const auto& c : std::vector<Case>{
             {QStringLiteral("hello"), RemotePairingModel::invalidLinkText},
             {QStringLiteral("https://example.com/pair#abc"), RemotePairingModel::invalidLinkText},
             {expired, QStringLiteral("expired link")},
         }) {
        // A fresh sheet for each link, so a problem left by one case cannot satisfy the next.
        Sheet sheet;
        sheet.model.setLink(c.link);
        sheet.model.pair();
        EXPECT_TRUE(sheet.source.invites.empty());
        EXPECT_EQ(sheet.model.problem(), c.problem);
        EXPECT_EQ(sheet.model.statusText(), c.problem);
        EXPECT_TRUE(sheet.model.statusIsWarning());
        EXPECT_EQ(sheet.model.statusSymbol(), "exclamationmark.triangle");
        // A rejected link leaves Pair enabled and the text in place, so the user can correct it
        // and press again.
        EXPECT_TRUE(sheet.model.pairEnabled());
        EXPECT_EQ(sheet.model.link(), c.link);
    }
}

TEST(PairingModelTests, WaitingTextsAndTheCodeOfAnInternetInvite) {
    Sheet sheet;
    sheet.model.setLink(internetLink());
    sheet.model.pair();
    EXPECT_TRUE(sheet.model.overInternet());
    sheet.source.setPairing(PairingState::awaitingApproval());
    EXPECT_EQ(sheet.model.statusSymbol(), "person.badge.clock");
    // No fingerprint has been set on the source yet, so the text says where to find the code
    // instead of quoting it.
    EXPECT_EQ(
        sheet.model.statusText(),
        "Waiting for the other computer's owner to click Allow. If they call or message you, read them this "
        "computer's code: shown in Settings \u203A Remote Access.");
    sheet.source.fingerprint = QStringLiteral("K3F9-22QD");
    EXPECT_TRUE(sheet.model.statusText().endsWith("this computer's code: K3F9-22QD."));

    // The internet text carries the code; no second copy of it.
    EXPECT_EQ(sheet.model.fingerprint(), QString());

    Sheet local;
    local.model.setLink(localLink());
    local.model.pair();
    local.source.setPairing(PairingState::awaitingApproval());
    // With no fingerprint to compare, the local text stops after its first sentence.
    EXPECT_EQ(local.model.statusText(), "Waiting for someone to click Allow on the other computer.");
    EXPECT_EQ(local.model.fingerprint(), QString());
    // A spy counts only what is emitted after it is attached, so it has to exist before cancel().
    QSignalSpy dismissed(&local.model, &RemotePairingModel::dismissRequested);
    local.model.cancel();
    EXPECT_EQ(local.source.cancels, 1);
    EXPECT_EQ(local.source.pairing(), PairingState::idle());
    EXPECT_EQ(dismissed.count(), 1);
}

// On the local network the host's owner is asked to compare this computer's
// fingerprint: it shows while the host decides, and only then.
TEST(PairingModelTests, ThisComputersFingerprintShowsWhileALocalHostDecides) {
    Sheet sheet;
    sheet.source.fingerprint = QStringLiteral("3f9a0c2e7b1d4e58");
    sheet.model.setLink(localLink());
    EXPECT_EQ(sheet.model.fingerprint(), QString());
    sheet.model.pair();
    EXPECT_EQ(sheet.model.fingerprint(), QString());
    QSignalSpy changed(&sheet.model, &RemotePairingModel::changed);
    sheet.source.setPairing(PairingState::awaitingApproval());
    // At least one rather than exactly one: a view needs to hear of the change, and hearing twice
    // does no harm.
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(sheet.model.fingerprint(), "3f9a0c2e7b1d4e58");
    EXPECT_EQ(
        sheet.model.statusText(),
        "Waiting for someone to click Allow on the other computer. The fingerprint it shows should match "
        "this computer's:");
    sheet.source.setPairing(PairingState::failed(QStringLiteral("declined")));
    EXPECT_EQ(sheet.model.fingerprint(), QString());
}

TEST(PairingModelTests, AFailureClearsBeforeTheNextAttempt) {
    Sheet sheet;
    sheet.model.setLink(localLink());
    sheet.model.pair();
    sheet.source.setPairing(PairingState::failed(QStringLiteral("The other computer said no.")));
    EXPECT_TRUE(sheet.model.statusIsWarning());
    EXPECT_EQ(sheet.model.statusText(), "The other computer said no.");
    EXPECT_EQ(sheet.model.pairTitle(), "Pair");
    // Holds the states in the order they were signalled. The connection is made after the failure,
    // so the list starts with what pair() itself does, and a skipped reset would show as a missing
    // idle entry.
    std::vector<PairingState> seen;
    QObject::connect(&sheet.source, &RemoteTabSource::pairingChanged,
                     [&] { seen.push_back(sheet.source.pairing()); });
    sheet.model.pair();
    EXPECT_EQ(seen, (std::vector<PairingState>{PairingState::idle(), PairingState::connecting()}));
}

TEST(PairingModelTests, TheSheetClosesOnReachingPairedButNotOnFindingIt) {
    FakeTabSource source;
    // Set before the model exists, so the model finds the paired state instead of seeing it
    // arrive, which must not close a sheet that has just opened.
    source.setPairing(PairingState::paired(QStringLiteral("Loft")));
    RemotePairingModel found(source, [] { return kNow; });
    QSignalSpy foundDismissed(&found, &RemotePairingModel::dismissRequested);
    EXPECT_EQ(found.statusText(), "Paired with Loft.");
    EXPECT_EQ(found.statusSymbol(), "checkmark.circle");
    EXPECT_FALSE(found.statusIsWarning());
    EXPECT_EQ(foundDismissed.count(), 0);

    // Presented while an attempt runs: it closes when that attempt pairs.
    source.setPairing(PairingState::connecting());
    RemotePairingModel late(source, [] { return kNow; });
    QSignalSpy lateDismissed(&late, &RemotePairingModel::dismissRequested);
    source.setPairing(PairingState::awaitingApproval());
    EXPECT_EQ(lateDismissed.count(), 0);
    source.setPairing(PairingState::paired(QStringLiteral("Studio")));
    EXPECT_EQ(lateDismissed.count(), 1);
}

}  // namespace
}  // namespace pax
