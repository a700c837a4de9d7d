/*
 * Pins the fixed tables and small rules that the client and host sides of the protocol share: op
 * groups and the features they need, size limits, playback extensions, error texts and relay
 * routes. The tests call plain functions and compare values, with no connection involved. Counts
 * are checked beside membership, so an op or feature that is added or removed shows up here. Where
 * text is shown to a user or encoded for the wire, the exact string is compared.
 */
#include "PaxellonKit/Core/RelayRoute.h"
#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"

#include <gtest/gtest.h>

namespace pax {
namespace {

// The sizes fit together: 20 reads and 6 edits make the 26 library operations, and the four
// session, event and pairing ops checked below bring the total to 30. A new op has to be reflected
// in each count it touches.
TEST(RemoteOp, GroupsAndFeatures) {
    EXPECT_EQ(RemoteOp::all().size(), 30u);
    EXPECT_EQ(RemoteOp::libraryReads().size(), 20u);
    EXPECT_EQ(RemoteOp::collectionEdits().size(), 6u);
    EXPECT_EQ(RemoteOp::libraryOperations().size(), 26u);
    EXPECT_TRUE(RemoteOp::libraryReads().contains("library.snapshot"));
    EXPECT_TRUE(RemoteOp::libraryReads().contains("browse.folders"));
    for (auto op :
         {RemoteOp::sessionHello, RemoteOp::sessionPing, RemoteOp::hostEvents, RemoteOp::pairingRequest})
        EXPECT_FALSE(RemoteOp::libraryOperations().contains(op)) << op;
    EXPECT_EQ(RemoteOp::requiredFeatures().size(), 14u);
    // Catches a table entry that names an op or a feature missing from the main lists. Such a
    // feature could never be offered, so its op would be refused each time.
    for (const auto& [op, feature] : RemoteOp::requiredFeatures()) {
        EXPECT_TRUE(RemoteOp::all().contains(op)) << op;
        EXPECT_TRUE(RemoteProtocol::features().contains(feature)) << feature;
    }
    EXPECT_EQ(RemoteOp::requiredFeatures().at("search.image"), "imageSearch");
    EXPECT_EQ(RemoteOp::requiredFeatures().at("collections.reorder"), "collectionEditing");
    EXPECT_EQ(RemoteProtocol::features().size(), 14u);
    EXPECT_EQ(RemoteProtocol::sessionPrologue().size(), 12u);
    EXPECT_EQ(RemoteProtocol::sessionPrologue().back(), '1');
}

// Takes one feature out of the full set, so the refusal can only come from that one. The check
// throws the same denied error that a refusal with status 501 would carry.
TEST(RemoteOp, MissingFeatureFailsLocallyAsUnsupported) {
    std::set<std::string> features = RemoteProtocol::features();
    features.erase("imageSearch");
    try {
        RemoteOp::requireFeature(RemoteOp::searchImage, features);
        FAIL();
    } catch (const RemoteError& error) {
        EXPECT_EQ(error, RemoteError::denied(501, "unsupported op"));
        EXPECT_EQ(error.errorDescription(), "unsupported op");
    }
    // Text search has no required feature, so it passes even against an empty set. Image search
    // passes once the full set is given.
    EXPECT_NO_THROW(RemoteOp::requireFeature(RemoteOp::searchText, {}));
    EXPECT_NO_THROW(RemoteOp::requireFeature(RemoteOp::searchImage, RemoteProtocol::features()));
}

// Values outside the range are moved to the nearest bound and not refused: 100 becomes 256 and
// 4000 becomes 2048, while 1000 is left alone.
TEST(RemoteLimits, Clamps) {
    EXPECT_EQ(RemoteLimits::clampRenderPixels(100), 256);
    EXPECT_EQ(RemoteLimits::clampRenderPixels(4000), 2048);
    EXPECT_EQ(RemoteLimits::clampRenderPixels(1000), 1000);
    EXPECT_EQ(RemoteLimits::clampSuggestions(40), 16);
}

TEST(PlaybackFormats, ExtensionsInAnyCase) {
    EXPECT_TRUE(PlaybackFormats::isCameraRaw("R3D"));
    EXPECT_TRUE(PlaybackFormats::isCameraRaw("zRaw"));
    EXPECT_FALSE(PlaybackFormats::isCameraRaw("mov"));
    EXPECT_TRUE(PlaybackFormats::isNativeContainer("M4V"));
    EXPECT_FALSE(PlaybackFormats::isNativeContainer("avi"));
}

// The text, the refusal flag and the edit-denied flag are checked separately because they do not
// follow from each other. Statuses 401, 403 and 405 have fixed texts that replace the host's
// reason, while 404 and 503 pass it on. Only 405 counts as edit denied, and it is not a refusal. A
// 503 is a refusal, though the hostStopping case is not.
TEST(RemoteError, DescriptionsRefusalsAndEquality) {
    struct Case {
        RemoteError error;
        std::string description;
        bool refusal;
        bool editDenied;
    };
    const Case cases[] = {
        {RemoteError::denied(401, "x"), "Remote access is turned off on the computer.", true, false},
        {RemoteError::denied(403, "whatever"), "This device's access was removed on the computer.", true,
         false},
        {RemoteError::denied(405, ""),
         "The computer hasn't allowed this device to edit collections. The owner can turn on \u201CCan edit "
         "collections\u201D for it in Settings \u203A Remote Access.",
         false, true},
        {RemoteError::denied(404, "not available to this device"), "not available to this device", false,
         false},
        {RemoteError::denied(429, ""), "", false, false},
        {RemoteError::denied(503, "stopping"), "stopping", true, false},
        {RemoteError::unavailable("That is not a length."), "That is not a length.", false, false},
        {RemoteError(RemoteError::Case::invalidInvite),
         "This pairing link is not valid. Create a fresh one on your computer.", true, false},
        {RemoteError(RemoteError::Case::expiredInvite),
         "This pairing link has expired. Create a fresh one on your computer.", true, false},
        {RemoteError(RemoteError::Case::unauthorized), "The computer rejected this device.", true, false},
        {RemoteError(RemoteError::Case::pairingDenied), "Pairing was declined on the computer.", true, false},
        {RemoteError(RemoteError::Case::protocolViolation), "The connection received an invalid message.",
         false, false},
        {RemoteError(RemoteError::Case::disconnected), "The connection closed.", false, false},
        {RemoteError(RemoteError::Case::timeout), "The computer did not respond in time.", false, false},
        {RemoteError(RemoteError::Case::busy), "Another request is still running.", false, false},
        {RemoteError(RemoteError::Case::hostStopping), "The computer is stopping remote access.", false,
         false},
        {RemoteError(RemoteError::Case::closedInHandshake),
         "The computer closed the connection without answering.", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.errorDescription(), c.description);
        EXPECT_EQ(c.error.userMessage(), c.description);
        EXPECT_EQ(c.error.isRefusal(), c.refusal) << c.description;
        EXPECT_EQ(c.error.isEditDenied(), c.editDenied) << c.description;
    }
    // Equality takes in the status and the reason, not just the kind of error. Tests that compare
    // whole errors depend on this.
    EXPECT_EQ(RemoteError::denied(404, "a"), RemoteError::denied(404, "a"));
    EXPECT_FALSE(RemoteError::denied(404, "a") == RemoteError::denied(404, "b"));
    EXPECT_FALSE(RemoteError::denied(404, "a") == RemoteError::denied(403, "a"));
    EXPECT_FALSE(RemoteError::unavailable("a") == RemoteError::unavailable("b"));
    EXPECT_FALSE(RemoteError(RemoteError::Case::busy) == RemoteError(RemoteError::Case::timeout));
}

// A frame without status or meta still gives a denied error, with status 0. Of the meta entries
// only "reason" is used, so the extra "x" leaves no trace in the result.
TEST(RemoteError, FromErrorFrames) {
    EXPECT_EQ(RemoteError::fromErrorFrame({FrameKind::error, 3, std::nullopt, std::nullopt, std::nullopt}),
              RemoteError::denied(0, ""));
    EXPECT_EQ(
        RemoteError::fromErrorFrame({FrameKind::error, 3, std::nullopt, 404,
                                     std::map<std::string, std::string>{{"reason", "gone"}, {"x", "y"}}}),
        RemoteError::denied(404, "gone"));
}

// A host id is exactly 64 hex digits in either case: the mixed one passes, while 63 or 65 digits
// or a "g" at the end fail.
TEST(RelayRoute, UsableAddressesTable) {
    const std::string id(64, 'a');
    std::string mixed = id;
    mixed[0] = 'F';
    mixed[1] = '9';
    struct Case {
        std::string origin;
        std::string hostID;
        bool usable;
    };
    const Case cases[] = {
        {"https://relay.example.net", id, true},
        {"HTTPS://relay.example.net:8443/base?x=1", mixed, true},
        {"https://user@relay.example.net", id, true},
        {"https://[::1]:9/", id, true},
        {"http://127.0.0.1:8080", id, true},
        {"http://localhost", id, true},
        {"Http://localhost/", id, true},
        {"http://relay.example.net", id, false},
        {"http://127.0.0.2", id, false},
        {"ws://localhost", id, false},
        {"relay.example.net", id, false},
        {"https:relay.example.net", id, false},
        {"https://", id, false},
        {"https://:443", id, false},
        {"https://exa mple.net", id, false},
        {"https://example.net:80a", id, false},
        {"https://%zz", id, false},
        {"", id, false},
        {"https://relay.example.net", std::string(63, 'a'), false},
        {"https://relay.example.net", std::string(65, 'a'), false},
        {"https://relay.example.net", std::string(63, 'a') + "g", false},
    };
    for (const auto& c : cases) EXPECT_EQ(RelayRoute::isUsable(c.origin, c.hostID), c.usable) << c.origin;
}

// The encoded bytes are compared exactly: keys in sorted order, slashes written as \/, and no
// entry for an absent admission. In decoding, a null admission is read as absent, but a missing
// hostID throws.
TEST(RelayRoute, JSONAndEquality) {
    const RelayRoute route{"https://r.example/x", std::string(64, 'b'), std::nullopt};
    const Bytes body = RemoteProtocol::encodeBody(route);
    EXPECT_EQ(asStringView(body),
              R"({"hostID":")" + std::string(64, 'b') + R"(","origin":"https:\/\/r.example\/x"})");
    EXPECT_EQ(RemoteProtocol::decodeBody<RelayRoute>(body), route);
    EXPECT_EQ(RemoteProtocol::decodeBody<RelayRoute>(
                  std::string_view(R"({"origin":"o","hostID":"h","admission":null})")),
              (RelayRoute{"o", "h", std::nullopt}));
    EXPECT_THROW(RemoteProtocol::decodeBody<RelayRoute>(std::string_view(R"({"origin":"o"})")),
                 RemoteJSONError);
    EXPECT_FALSE((RelayRoute{"o", "h", std::nullopt}) == (RelayRoute{"o", "h", std::string("")}));
}

}  // namespace
}  // namespace pax
