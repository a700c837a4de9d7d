/*
 * Pins down, state by state, what a person reads about the connection to a host and what they can
 * do about it. The facts helper builds the input; connectionSummary turns it into the badge line,
 * connectionBanner into the banner's text, spinner and buttons, and retryStartsConnectCycle tells
 * whether trying again starts a cycle. The inputs are plain values, so no session or host is
 * needed.
 */
#include "RemoteBrowser/RemoteConnectionModel.h"
#include "RemoteBrowser/RemoteConnectionTexts.h"

#include <gtest/gtest.h>

namespace pax {
namespace {

// The computer is always called "Studio" here; leaving out the other arguments means no known
// transport and no update needed.
ConnectionFacts facts(ConnectionState state, std::optional<std::string> transport = std::nullopt,
                      bool needsUpdate = false) {
    return {std::move(state), "Studio", std::move(transport), needsUpdate};
}

TEST(ConnectionTextsTests, TheBadgeLineForEachState) {
    // When connected, the transport picks the text: "relay" as a word of its own reads as over the
    // internet, while "relayed", an address or no transport reads as plain "Connected". The
    // attempt number shows from the second attempt on. An expired relay credential gets the update
    // text when needsUpdate is set.
    const std::vector<std::pair<ConnectionFacts, std::string>> cases{
        {facts(ConnectionState::connected(), "relay wss://relay.test"), "Over the internet"},
        {facts(ConnectionState::connected(), "192.168.1.4:4848"), "Connected"},
        {facts(ConnectionState::connected(), "relayed"), "Connected"},
        {facts(ConnectionState::connected()), "Connected"},
        {facts(ConnectionState::reconnecting(1)), "Reconnecting\u2026"},
        {facts(ConnectionState::reconnecting(2)), "Reconnecting (attempt 2)\u2026"},
        {facts(ConnectionState::reconnecting(12)), "Reconnecting (attempt 12)\u2026"},
        {facts(ConnectionState::denied(DenialReason::accessRemoved())),
         DenialReason::accessRemoved().message("Studio")},
        {facts(ConnectionState::idle()), "Not connected."},
        {facts(ConnectionState::connecting()), "Connecting\u2026"},
        {facts(ConnectionState::offline()), "No network path to Studio right now."},
        {facts(ConnectionState::unrecognised()), RecognitionWatch::unrecognisedMessage("Studio")},
        {facts(ConnectionState::relayCredentialExpired(), std::nullopt, true),
         "Update Paxellon on your computer, then connect on the same Wi-Fi once or ask for an internet "
         "invite."},
        {facts(ConnectionState::relayCredentialExpired()),
         "Connect on the same Wi-Fi as your computer once, or ask for an internet invite"},
    };
    for (const auto& [input, text] : cases) EXPECT_EQ(connectionSummary(input), text) << input.state.text();
    // The table compares the denial with its own message, which would still match if the name were
    // dropped from it; this line makes sure the name is there.
    EXPECT_NE(DenialReason::accessRemoved().message("Studio").find("Studio"), std::string::npos);
}

TEST(ConnectionTextsTests, TheBannerForEachState) {
    // shown, spinner, message, pair again, try again
    const std::vector<std::pair<ConnectionFacts, ConnectionBanner>> cases{
        {facts(ConnectionState::connected(), "relay x"), {false, false, "", false, false}},
        {facts(ConnectionState::reconnecting(1)), {true, true, "Reconnecting\u2026", false, false}},
        {facts(ConnectionState::reconnecting(2)),
         {true, true, "Reconnecting (attempt 2)\u2026", false, true}},
        {facts(ConnectionState::denied(DenialReason::hostingUnavailable())),
         {true, false, DenialReason::hostingUnavailable().message("Studio"), false, true}},
        // The removed computer's session answers no call to connect.
        {facts(ConnectionState::denied(DenialReason::accessRemoved())),
         {true, false, DenialReason::accessRemoved().message("Studio"), false, false}},
        {facts(ConnectionState::idle()), {true, false, "Not connected.", false, true}},
        {facts(ConnectionState::connecting()), {true, true, "Connecting\u2026", false, false}},
        {facts(ConnectionState::offline()),
         {true, true, "No network path to Studio right now.", false, true}},
        {facts(ConnectionState::unrecognised()),
         {true, false, RecognitionWatch::unrecognisedMessage("Studio"), true, true}},
        {facts(ConnectionState::relayCredentialExpired()),
         {true, true, "Connect on the same Wi-Fi as your computer once, or ask for an internet invite", true,
          true}},
    };
    // The state's text is printed on failure, since the loop alone would not tell which row broke.
    for (const auto& [input, banner] : cases)
        EXPECT_EQ(connectionBanner(input), banner) << input.state.text();
}

// These answers agree with the last flag in the banner table: attempt 1 is false in both, attempt
// 2 true in both. A change to one needs the other changed too, or the button would show where it
// starts nothing.
TEST(ConnectionTextsTests, TryAgainStartsACycleOnlyWhereItHelps) {
    EXPECT_FALSE(retryStartsConnectCycle(ConnectionState::connected()));
    EXPECT_FALSE(retryStartsConnectCycle(ConnectionState::connecting()));
    EXPECT_FALSE(retryStartsConnectCycle(ConnectionState::reconnecting(1)));
    EXPECT_TRUE(retryStartsConnectCycle(ConnectionState::reconnecting(2)));
    EXPECT_TRUE(retryStartsConnectCycle(ConnectionState::idle()));
    EXPECT_TRUE(retryStartsConnectCycle(ConnectionState::offline()));
    // A denial alone does not rule out another try: a reason given as free text and unavailable
    // hosting both start a cycle, removed access does not.
    EXPECT_TRUE(retryStartsConnectCycle(ConnectionState::denied(DenialReason::other("no"))));
    EXPECT_TRUE(retryStartsConnectCycle(ConnectionState::denied(DenialReason::hostingUnavailable())));
    EXPECT_FALSE(retryStartsConnectCycle(ConnectionState::denied(DenialReason::accessRemoved())));
    EXPECT_TRUE(retryStartsConnectCycle(ConnectionState::unrecognised()));
    EXPECT_TRUE(retryStartsConnectCycle(ConnectionState::relayCredentialExpired()));
}

TEST(ConnectionTextsTests, TheAccessWordAndHelpFollowTheGrant) {
    EXPECT_EQ(RemoteConnectionModel::accessWordFor(true), "Can edit collections");
    EXPECT_EQ(RemoteConnectionModel::accessWordFor(false), "View only");
    // The name leads the sentence and the grant picks the rest, so a computer that may only view
    // is not told that it can edit collections.
    EXPECT_EQ(RemoteConnectionModel::helpTextFor("Studio", true),
              "Studio's library. This computer can browse, search, save copies and edit collections.");
    EXPECT_EQ(RemoteConnectionModel::helpTextFor("Studio", false),
              "Studio's library. This computer can browse, search and save copies; nothing here changes the "
              "other computer.");
}

}  // namespace
}  // namespace pax
