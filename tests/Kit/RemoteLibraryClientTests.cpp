// The typed library client: what it sends for each call, what it refuses
// before sending, and how it reads replies.

#include "StreamTestSupport.h"

#include "PaxellonKit/Core/Crypto.h"
#include "PaxellonKit/Core/Noise.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/RemoteBody.h"
#include "PaxellonKit/RemoteLibraryClient.h"
#include "PaxellonKit/SecureChannel.h"

#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

using namespace pax;
using namespace std::chrono_literals;
using kittest::MemoryStream;
using pax::testing::eventually;
using pax::testing::runToEnd;

namespace {

using Meta = std::map<std::string, std::string>;

// One in-memory session seen from both ends. The raw client stream is kept so a test can check
// what reached the wire, the host end is a bare channel on which the test itself plays the
// computer, and the client under test shares the connection held here, so a test can also ask
// whether a call closed it.
struct Fixture {
    std::shared_ptr<MemoryStream> clientStream;
    std::shared_ptr<SecureChannel> host;
    std::shared_ptr<RemoteConnection> connection;
    std::unique_ptr<RemoteLibraryClient> client;
};

// Builds a session that is already established. The handshake messages are handed straight from
// one object to the other and the hellos are filled in by hand, so nothing passes through the
// streams and sentBytes() starts out empty. The tests that expect no traffic rely on that.
Fixture makeFixture(std::set<std::string> hostFeatures, std::set<std::string> clientFeatures = {}) {
    auto [clientStream, hostStream] = MemoryStream::pair();
    const SecretBytes hostKey = crypto::randomSecret(32);
    // In the IK pattern the initiator must know the responder's static key beforehand, so the
    // client gets the public half of hostKey. The host is given no remote key, because it learns
    // the client's from the first handshake message.
    NoiseHandshake clientHandshake(NoisePattern::ik, true, crypto::randomSecret(32), std::nullopt,
                                   crypto::x25519PublicKey(hostKey), std::nullopt, Bytes{});
    NoiseHandshake hostHandshake(NoisePattern::ik, false, hostKey, std::nullopt, std::nullopt, std::nullopt,
                                 Bytes{});
    // The two messages must go in this order, and both must be read before either side calls
    // split(). The transports taken from it below fit each other only if both ends went through
    // the same exchange.
    hostHandshake.readMessage(clientHandshake.writeMessage({}));
    clientHandshake.readMessage(hostHandshake.writeMessage({}));
    Fixture fixture;
    fixture.clientStream = clientStream;
    auto channel = std::make_shared<SecureChannel>(clientStream);
    channel->setTransport(clientHandshake.split());
    fixture.host = std::make_shared<SecureChannel>(hostStream);
    fixture.host->setTransport(hostHandshake.split());
    HostHello hello;
    hello.features = std::move(hostFeatures);
    ClientHello clientHello;
    clientHello.features = std::move(clientFeatures);
    // The connection takes these feature sets as if both hellos had been exchanged. A test
    // therefore picks what the host offers and what the client offers separately, which matters
    // for anything both sides must agree on.
    fixture.connection = RemoteConnection::create(channel, RemotePublicIdentity{}, hello, clientHello);
    fixture.client = std::make_unique<RemoteLibraryClient>(fixture.connection);
    return fixture;
}

// Builds a reply with status 200. The id has to be copied from the request, since that is what
// ties an answer to its caller. Without a meta argument the header has no meta at all, which is
// different from an empty map.
Frame response(std::uint32_t id, Bytes body = {}, std::optional<Meta> meta = std::nullopt) {
    Frame frame;
    frame.header.kind = FrameKind::response;
    frame.header.id = id;
    frame.header.status = 200;
    frame.header.meta = std::move(meta);
    frame.body = std::move(body);
    return frame;
}

// Runs `call` while the host answers one request with `reply(request)`;
// returns the request the host saw.
Frame exchange(Fixture& fixture, const std::function<QCoro::Task<>(RemoteLibraryClient&)>& call,
               const std::function<Frame(const Frame&)>& reply) {
    Frame seen;
    auto body = [&]() -> QCoro::Task<> {
        // The host side has to run alongside the call, because the call cannot finish before its
        // reply arrives. A QCoro task starts running when it is called, so the host is already
        // waiting in receive() when the request goes out, and it is awaited last so that its send
        // has ended before the fixture is used again.
        auto host = [&]() -> QCoro::Task<> {
            seen = co_await fixture.host->receive();
            const Frame answer = reply(seen);
            co_await fixture.host->send(answer);
        };
        auto hostTask = host();
        co_await call(*fixture.client);
        co_await hostTask;
    };
    runToEnd(body());
    return seen;
}

// Parsing throws on a body that is not JSON, so this is meant for requests known to carry one. The
// table test below calls it only for cases that have a body check.
nlohmann::json bodyJSON(const Frame& frame) {
    return nlohmann::json::parse(asStringView(frame.body));
}

// Each case must fail with exactly the listed error, leave the wire untouched and keep the
// connection open. A bad argument or a missing feature thus costs the caller one call and not the
// session.
TEST(RemoteLibraryClientTests, RefusalsSendNothing) {
    // Cases that use this set can fail only on their arguments, as no feature they need is
    // missing. Cases with an empty set pass ordinary arguments, so there the missing feature is
    // what gets refused.
    const std::set<std::string> everything = {"imageSearch", "searchSnapshots", "playback",
                                              "mediaInfo",   "folders",         "collectionEditing"};
    ImageSearchRequestDTO large;
    large.jpeg = Bytes(37000, 0x41);
    large.limit = 10;
    // The two large queries differ only in that filters are present here. A default
    // LibraryFiltersDTO is enough to change the outcome: this one is denied with status 400 and a
    // text about filter values, the other ends as a protocol violation.
    ImageSearchRequestDTO largeFiltered = large;
    largeFiltered.filters = LibraryFiltersDTO{};
    struct Case {
        std::string name;
        std::set<std::string> features;
        std::function<QCoro::Task<>(RemoteLibraryClient&)> call;
        RemoteError error;
    };
    const RemoteError violation(RemoteError::Case::protocolViolation);
    // Errors compare by status and text, so this value does not match the photo search case below,
    // which is also a 501 but tells the user to update the computer.
    const RemoteError unsupported = RemoteError::denied(501, "unsupported op");
    auto sink = std::make_shared<DataBodySink>();
    const std::vector<Case> cases = {
        {"2,001 photo ids", everything,
         [](RemoteLibraryClient& c) -> QCoro::Task<> {
             // Parentheses pick the count-and-value constructor: 2,001 copies of id 1. With braces
             // this would be a list of the two ids 2001 and 1, which is far below the limit.
             co_await c.photos(std::vector<std::int64_t>(2001, 1));
         },
         violation},
        {"201 preview ids", everything,
         [](RemoteLibraryClient& c) -> QCoro::Task<> {
             co_await c.previewBatch(std::vector<std::int64_t>(201, 1), false);
         },
         violation},
        {"a blank collection name", everything,
         [](RemoteLibraryClient& c) -> QCoro::Task<> { co_await c.createCollection("   "); }, violation},
        {"deleting without collection editing",
         {},
         [](RemoteLibraryClient& c) -> QCoro::Task<> { co_await c.deleteCollection(3); },
         unsupported},
        {"adding no photos", everything,
         [](RemoteLibraryClient& c) -> QCoro::Task<> { co_await c.addPhotos(3, {}); }, violation},
        {"reordering 1,001 collections", everything,
         [](RemoteLibraryClient& c) -> QCoro::Task<> {
             co_await c.reorderCollections(std::vector<std::int64_t>(1001, 1));
         },
         violation},
        {"an original with a length from a host without playback",
         {},
         [sink](RemoteLibraryClient& c) -> QCoro::Task<> { co_await c.original(1, 0, 10, sink, 10s); },
         violation},
        {"playback without playback",
         {},
         [sink](RemoteLibraryClient& c) -> QCoro::Task<> {
             // The same missing feature leads to two kinds of error. Asking for a length of an
             // original is a protocol violation, as in the case above, while the playback call
             // itself is reported as an unsupported op.
             co_await c.playback(1, 0, std::nullopt, sink, 10s);
         },
         unsupported},
        {"preparing playback without playback",
         {},
         [](RemoteLibraryClient& c) -> QCoro::Task<> { co_await c.preparePlayback(1); },
         unsupported},
        {"media info without it",
         {},
         [](RemoteLibraryClient& c) -> QCoro::Task<> { co_await c.describeMedia(1); },
         unsupported},
        {"folders without them",
         {},
         [](RemoteLibraryClient& c) -> QCoro::Task<> { co_await c.folders(1, std::nullopt); },
         unsupported},
        {"a folder path over 2,048 bytes", everything,
         [](RemoteLibraryClient& c) -> QCoro::Task<> { co_await c.folders(1, std::string(2049, 'a')); },
         violation},
        {"photo search without it",
         {},
         [](RemoteLibraryClient& c) -> QCoro::Task<> {
             ImageSearchRequestDTO request;
             request.photoID = 4;
             request.limit = 10;
             co_await c.searchImage(request);
         },
         RemoteError::denied(501, "Update Paxellon on your computer to use Find by Photo and Find Similar.")},
        {"a large photo query with filters", everything,
         [largeFiltered](RemoteLibraryClient& c) -> QCoro::Task<> { co_await c.searchImage(largeFiltered); },
         RemoteError::denied(
             400,
             "Too many filter values for this photo query. Choose fewer formats, cameras, or lenses, "
             "or reset the filters.")},
        {"the same query without filters", everything,
         [large](RemoteLibraryClient& c) -> QCoro::Task<> { co_await c.searchImage(large); }, violation},
        {"snapshots without them",
         {"imageSearch"},
         [](RemoteLibraryClient& c) -> QCoro::Task<> {
             // The host offers image search but not snapshots, which shows that the one does not
             // stand in for the other. The refusal is a protocol violation here and not the 501
             // that most missing features give.
             SearchSnapshotRefineDTO refine;
             refine.snapshot = "0B0E3C1A-5D6F-4A8B-9C2D-1E2F3A4B5C6D";
             refine.relevance = 0.5;
             co_await c.refineSearchSnapshot(refine);
         },
         violation},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each case keeps the empty-wire check honest: bytes sent by one case
        // cannot be counted against the next.
        Fixture fixture = makeFixture(c.features);
        auto body = [&]() -> QCoro::Task<> {
            try {
                co_await c.call(*fixture.client);
                // ADD_FAILURE records the problem and carries on. The ASSERT and FAIL macros
                // cannot be used in these bodies, because they expand to a plain return, which a
                // coroutine may not contain.
                ADD_FAILURE() << "not refused";
            } catch (const RemoteError& error) {
                EXPECT_EQ(error, c.error);
            }
        };
        runToEnd(body());
        EXPECT_TRUE(fixture.clientStream->sentBytes().empty());
        EXPECT_FALSE(fixture.connection->isClosed());
    }
}

// An empty list is answered locally with an empty result, unlike addPhotos, which refuses one. No
// host task runs here, so a request that did go out would have nobody to answer it.
TEST(RemoteLibraryClientTests, EmptyIDListsSendNothing) {
    Fixture fixture = makeFixture({});
    EXPECT_TRUE(runToEnd(fixture.client->photos({})).empty());
    EXPECT_TRUE(runToEnd(fixture.client->previewBatch({}, true)).empty());
    EXPECT_TRUE(fixture.clientStream->sentBytes().empty());
}

// Runs each call against a scripted host and compares the op, the meta and, where given, the JSON
// body of the request. The host and client feature sets are separate columns because the preview
// codec depends on both.
TEST(RemoteLibraryClientTests, WhatEachCallSends) {
    struct Case {
        std::string name;
        std::set<std::string> hostFeatures;
        std::set<std::string> clientFeatures;
        std::function<QCoro::Task<>(RemoteLibraryClient&)> call;
        std::string op;
        // Three outcomes are told apart: nullopt means the header has no meta, an empty Meta means
        // it has one with no entries, and a filled one must match entry for entry. The ping and
        // the batch without AVIF differ in just this way.
        std::optional<Meta> meta;
        // Left empty when the body is not under test. Calling an empty std::function throws, hence
        // the check before it is used in the loop.
        std::function<void(const nlohmann::json&)> checkBody;
    };
    auto sink = std::make_shared<DataBodySink>();
    const std::vector<Case> cases = {
        {"a small render is raised to 256",
         {},
         {},
         [](RemoteLibraryClient& c) -> QCoro::Task<> { co_await c.render(5, 100); },
         "media.render",
         Meta{{"photoID", "5"}, {"maxPixel", "256"}},
         {}},
        {"a large render is cut to 2,048",
         {},
         {},
         [](RemoteLibraryClient& c) -> QCoro::Task<> { co_await c.render(5, 5000); },
         "media.render",
         Meta{{"photoID", "5"}, {"maxPixel", "2048"}},
         {}},
        {"suggestions are capped at 16",
         {},
         {},
         [](RemoteLibraryClient& c) -> QCoro::Task<> {
             // The 40 asked for is lowered and not refused, so the request still goes out, with a
             // count of 16. Too many photo or preview ids are refused instead.
             co_await c.suggestions(std::nullopt, std::nullopt, 40);
         },
         "search.suggestions",
         std::nullopt,
         [](const nlohmann::json& json) { EXPECT_EQ(json.at("count"), 16); }},
        {"AVIF previews only when negotiated",
         {"avifPreviews"},
         {},
         [](RemoteLibraryClient& c) -> QCoro::Task<> { co_await c.preview(9, true); },
         "media.preview",
         Meta{{"photoID", "9"}},
         {}},
        {"AVIF previews when both sides offer them",
         {"avifPreviews"},
         {"avifPreviews"},
         [](RemoteLibraryClient& c) -> QCoro::Task<> { co_await c.preview(9, true); },
         "media.preview",
         Meta{{"photoID", "9"}, {"previewCodec", "avif"}},
         {}},
        {"a batch without AVIF has an empty meta",
         {"avifPreviews"},
         {},
         [](RemoteLibraryClient& c) -> QCoro::Task<> {
             const std::vector<std::int64_t> ids = {1, 2};
             co_await c.previewBatch(ids, true);
         },
         "media.previewBatch",
         Meta{},
         {}},
        {"a folder path is trimmed of slashes",
         {"folders"},
         {},
         [](RemoteLibraryClient& c) -> QCoro::Task<> { co_await c.folders(3, "/2024/"); },
         "browse.folders",
         std::nullopt,
         [](const nlohmann::json& json) { EXPECT_EQ(json.at("folderPath"), "2024"); }},
        {"the root folder sends no path",
         {"folders"},
         {},
         [](RemoteLibraryClient& c) -> QCoro::Task<> { co_await c.folders(3, "/"); },
         "browse.folders",
         std::nullopt,
         [](const nlohmann::json& json) { EXPECT_FALSE(json.contains("folderPath")); }},
        {"an original from the start",
         {},
         {},
         [sink](RemoteLibraryClient& c) -> QCoro::Task<> {
             co_await c.original(7, 0, std::nullopt, sink, 10s);
         },
         "media.original",
         Meta{{"photoID", "7"}},
         {}},
        {"a range of an original",
         {"playback"},
         {},
         [sink](RemoteLibraryClient& c) -> QCoro::Task<> { co_await c.original(7, 100, 50, sink, 10s); },
         "media.original",
         Meta{{"photoID", "7"}, {"offset", "100"}, {"length", "50"}},
         {}},
        {"a ping",
         {},
         {},
         [](RemoteLibraryClient& c) -> QCoro::Task<> { co_await c.ping(); },
         "session.ping",
         std::nullopt,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture = makeFixture(c.hostFeatures, c.clientFeatures);
        // The reply must suit the op, or the client would fail while decoding and the request
        // would never be compared. Folders need an encoded FolderListDTO and suggestions a JSON
        // array, while the render, preview, batch and ping calls make do with an empty 200.
        const Frame request = exchange(fixture, c.call, [](const Frame& request) {
            if (request.header.op == "browse.folders")
                return response(request.header.id, RemoteProtocol::encodeBody(FolderListDTO{}));
            if (request.header.op == "search.suggestions") return response(request.header.id, toBytes("[]"));
            // A streamed reply announces its length: here an empty body.
            if (request.header.op == "media.original")
                return response(request.header.id, {}, Meta{{"length", "0"}});
            return response(request.header.id);
        });
        EXPECT_EQ(request.header.op, c.op);
        EXPECT_EQ(request.header.meta, c.meta);
        if (c.checkBody) c.checkBody(bodyJSON(request));
    }
}

TEST(RemoteLibraryClientTests, APreviewWithoutBytesIsNone) {
    Fixture fixture = makeFixture({});
    // The outer optional says whether the call came to an end, the inner one is the client's own
    // answer. With a single optional, a call that never finished would look the same as a preview
    // that does not exist.
    std::optional<std::optional<Bytes>> result;
    exchange(
        fixture, [&](RemoteLibraryClient& c) -> QCoro::Task<> { result = co_await c.preview(1, false); },
        [](const Frame& request) { return response(request.header.id); });
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->has_value());
}

// Numbers in the meta are read strictly, and one that cannot be read counts as absent. It does not
// fail the search: the hits come from the body and must be the same in each case.
TEST(RemoteLibraryClientTests, SearchAnswersReadTheirMetaInTheCLocale) {
    struct Case {
        std::optional<std::string> depthCap;
        std::optional<std::string> anchor;
        std::optional<std::int64_t> expectedCap;
        std::optional<float> expectedAnchor;
    };
    // The whole text must be a number, so "12x" and " 7" give nothing, and neither does a value
    // too large for 64 bits. One leading plus is allowed, but "+-1" is not. The anchor must also
    // be finite and above 0, which rules out "0", "-1", "nan" and "inf". The decimal sign is a
    // point whatever the locale, so "0,5" is no number.
    const std::vector<Case> cases = {
        {"12", "0.5", 12, 0.5f},
        {"+12", "+0.25", 12, 0.25f},
        {"-3", "0", -3, std::nullopt},
        {"12x", "-1", std::nullopt, std::nullopt},
        {"", "nan", std::nullopt, std::nullopt},
        {"99999999999999999999", "inf", std::nullopt, std::nullopt},
        {" 7", " 0.5", std::nullopt, std::nullopt},
        {std::nullopt, "1e-3", std::nullopt, 0.001f},
        {"+-1", "0,5", std::nullopt, std::nullopt},
    };
    const Bytes body = ScoredIDDTO::encodeList({{4, 0.75f}, {2, 0.5f}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depthCap.value_or("-") + " / " + c.anchor.value_or("-"));
        Meta meta;
        // The key is added only when the case has a value, so a missing entry and an unreadable
        // one are tried as two different inputs.
        if (c.depthCap) meta["depthCap"] = *c.depthCap;
        if (c.anchor) meta["relevanceAnchor"] = *c.anchor;
        const SearchAnswer answer = SearchAnswer::fromReply(meta, body);
        EXPECT_EQ(answer.depthCap, c.expectedCap);
        EXPECT_EQ(answer.relevanceAnchor, c.expectedAnchor);
        EXPECT_EQ(answer.hits, (std::vector<ScoredIDDTO>{{4, 0.75f}, {2, 0.5f}}));
    }
}

// The second argument is the offset the read began at. Without totalLength the total is offset
// plus length, here 100 + 50 = 150, and a missing filename becomes "photo". In the second case the
// length "5x" is unreadable and counts as 0, while the stated total of 900 is taken over 10 + 0.
TEST(RemoteLibraryClientTests, OriginalInfoDefaults) {
    EXPECT_EQ(RemoteLibraryClient::OriginalInfo::fromMeta(Meta{{"length", "50"}}, 100),
              (RemoteLibraryClient::OriginalInfo{"photo", std::nullopt, 150, 50}));
    EXPECT_EQ(RemoteLibraryClient::OriginalInfo::fromMeta(Meta{{"length", "5x"},
                                                               {"filename", "a.mov"},
                                                               {"contentType", "video/quicktime"},
                                                               {"totalLength", "+900"}},
                                                          10),
              (RemoteLibraryClient::OriginalInfo{"a.mov", "video/quicktime", 900, 0}));
    // A length the host chose so that the sum passes the 64-bit range.
    try {
        (void)RemoteLibraryClient::OriginalInfo::fromMeta(Meta{{"length", "9223372036854775800"}}, 100);
        // The length alone still fits, being 7 below the 64-bit maximum. Adding the offset of 100
        // would pass it by 93, so it is the sum that has to be checked, and before it is formed,
        // since signed overflow is undefined.
        ADD_FAILURE() << "an overflowing length was taken";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error.which(), RemoteError::Case::protocolViolation);
    }
    // The largest length allowed at this offset: 9223372036854775707 + 100 is exactly the 64-bit
    // maximum. Together with the case above, this pins the limit from both sides.
    EXPECT_EQ(
        RemoteLibraryClient::OriginalInfo::fromMeta(Meta{{"length", "9223372036854775707"}}, 100).totalLength,
        std::numeric_limits<std::int64_t>::max());
}

const std::string snapshotID = "0B0E3C1A-5D6F-4A8B-9C2D-1E2F3A4B5C6D";
const std::string viewA = "1B0E3C1A-5D6F-4A8B-9C2D-1E2F3A4B5C6D";
const std::string viewB = "2B0E3C1A-5D6F-4A8B-9C2D-1E2F3A4B5C6D";

// Describes a page the way the host does, as JSON text inside a single meta entry, while the hits
// travel in the body. The snapshot id and the total are the same for all cases; view and offsets
// are left to the caller.
Meta snapshotMeta(std::string view, std::int64_t offset, std::optional<std::int64_t> nextOffset) {
    SearchSnapshotInfoDTO info;
    info.snapshot = snapshotID;
    info.view = std::move(view);
    info.total = 40;
    info.offset = offset;
    info.nextOffset = nextOffset;
    info.expiresAt = 2'000'000'000;
    return Meta{{"searchSnapshot", std::string(asStringView(RemoteProtocol::encodeBody(info)))}};
}

// The page must belong to the request and agree with itself. It starts at 10 and holds three hits,
// so the next offset has to be 10 + 3 = 13, and 14 is refused. Ids may not repeat, scores must be
// above 0, and the view must be the one asked for.
TEST(RemoteLibraryClientTests, SnapshotPagesMustMatchTheirRequest) {
    struct Case {
        std::string name;
        std::string view;
        std::optional<std::int64_t> nextOffset;
        std::vector<ScoredIDDTO> hits;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"a matching page", viewA, 13, {{1, 0.9f}, {2, 0.8f}, {3, 0.7f}}, true},
        {"a count that does not add up", viewA, 14, {{1, 0.9f}, {2, 0.8f}, {3, 0.7f}}, false},
        {"a repeated id", viewA, 13, {{1, 0.9f}, {1, 0.8f}, {3, 0.7f}}, false},
        {"a score of 0", viewA, 13, {{1, 0.9f}, {2, 0.0f}, {3, 0.7f}}, false},
        {"another view", viewB, 13, {{1, 0.9f}, {2, 0.8f}, {3, 0.7f}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture = makeFixture({"searchSnapshots"});
        SearchSnapshotPageRequestDTO request;
        request.snapshot = snapshotID;
        request.view = viewA;
        request.offset = 10;
        request.limit = 50;
        // Set only once a page has been returned, so a refused page leaves it false. The error is
        // caught inside the call so that exchange() still goes on to await its host task.
        bool accepted = false;
        exchange(
            fixture,
            [&](RemoteLibraryClient& client) -> QCoro::Task<> {
                try {
                    const SearchSnapshotPage page = co_await client.searchSnapshotPage(request);
                    EXPECT_EQ(page.hits, c.hits);
                    accepted = true;
                } catch (const RemoteError& error) {
                    EXPECT_EQ(error, RemoteError(RemoteError::Case::protocolViolation));
                }
            },
            [&](const Frame& sent) {
                // The offset in the reply is the requested 10 in each case, so a refusal comes
                // from the one thing that the case changes.
                return response(sent.header.id, ScoredIDDTO::encodeList(c.hits),
                                snapshotMeta(c.view, 10, c.nextOffset));
            });
        EXPECT_EQ(accepted, c.accepted);
    }
}

// Compares a host that offers nothing with one that offers the optional features. Supporting
// collection edits and being allowed to make them are separate questions: the full host offers
// collectionEditing, yet canEditCollections() stays false.
TEST(RemoteLibraryClientTests, Capabilities) {
    Fixture plain = makeFixture({});
    EXPECT_FALSE(plain.client->supportsPlayback());
    EXPECT_FALSE(plain.client->hostSortsSearch());
    EXPECT_FALSE(plain.client->canEditCollections());
    Fixture full = makeFixture(
        {"playback", "mediaInfo", "folders", "searchSnapshots", "collectionEditing", "searchSort"});
    EXPECT_TRUE(full.client->supportsPlayback());
    EXPECT_TRUE(full.client->supportsMediaInfo());
    EXPECT_TRUE(full.client->supportsFolders());
    EXPECT_TRUE(full.client->supportsSearchSnapshots());
    EXPECT_TRUE(full.client->supportsCollectionEditing());
    // Sorting is assumed when the hello does not say; editing is not.
    EXPECT_TRUE(full.client->hostSortsSearch());
    EXPECT_FALSE(full.client->canEditCollections());
}

}  // namespace

// A media read whose caller gives up while the host works on it: the caller
// is let go at once, the host is sent a cancel frame for that request, and
// the host's late answer is read and dropped, so the next request is served.
TEST(RemoteLibraryClientTests, ACancelledMediaReadTellsTheHostAndEndsTheWait) {
    using Call = std::function<QCoro::Task<>(RemoteLibraryClient&, CancellationToken)>;
    // The string is the op the host must see for the call beside it. The preview calls and the
    // render use different scheduling, so cancelling is tried with normal, background and viewer
    // requests.
    const std::vector<std::pair<std::string, Call>> cases{
        {"media.preview",
         [](RemoteLibraryClient& c, CancellationToken t) -> QCoro::Task<> {
             (void)co_await c.preview(1, false, RemoteRequestScheduling::normal(), t);
         }},
        {"media.previewBatch",
         [ids = std::vector<std::int64_t>{1, 2}](RemoteLibraryClient& c,
                                                 CancellationToken t) -> QCoro::Task<> {
             (void)co_await c.previewBatch(ids, false, RemoteRequestScheduling::background(), t);
         }},
        {"media.render",
         [](RemoteLibraryClient& c, CancellationToken t) -> QCoro::Task<> {
             (void)co_await c.render(1, 1024, RemoteRequestScheduling::viewer(), t);
         }},
        {"media.playbackPrepare",
         [](RemoteLibraryClient& c, CancellationToken t) -> QCoro::Task<> {
             (void)co_await c.preparePlayback(1, t);
         }},
        {"media.describe",
         [](RemoteLibraryClient& c, CancellationToken t) -> QCoro::Task<> {
             (void)co_await c.describeMedia(1, t);
         }},
    };
    for (const auto& [op, call] : cases) {
        SCOPED_TRACE(op);
        // Preparing playback and describing media are refused locally without these two features.
        // The host would then wait for a request that never comes.
        Fixture fixture = makeFixture({"playback", "mediaInfo"});
        CancellationSource source;
        // Empty while the caller waits, true once it ends with CancelledError, false for any other
        // end. It is shared because the caller may still write to it after this loop has moved on.
        auto ended = std::make_shared<std::optional<bool>>();  // whether it ended cancelled
        // Holds what it uses: a caller that is never let go outlives the test.
        auto caller = [](Call call, RemoteLibraryClient client, CancellationToken token,
                         std::shared_ptr<std::optional<bool>> ended) -> QCoro::Task<> {
            // The caller's task is discarded where it is started, so an exception that left this
            // coroutine would be seen by nobody. Each way of ending is therefore written down
            // here.
            try {
                co_await call(client, token);
                ended->emplace(false);
            } catch (const CancelledError&) {
                ended->emplace(true);
            } catch (...) {
                ended->emplace(false);
            }
        };
        (void)caller(call, *fixture.client, source.token(), ended);
        // Reading the request first makes sure it is already with the host when the token is
        // cancelled. A cancel before that could end the call without anything having been sent.
        const Frame request = runToEnd(fixture.host->receive());
        EXPECT_EQ(request.header.op, std::optional<std::string>(op));
        EXPECT_FALSE(ended->has_value());
        source.cancel();
        // Let go before the host has answered, and the host is told.
        ASSERT_TRUE(eventually([&] { return ended->has_value(); })) << "the caller still waits";
        // The first star follows the shared pointer, the second reads the optional. The ASSERT
        // above has to come first, since reading an empty optional is undefined.
        EXPECT_TRUE(**ended);
        // The cancel frame repeats the id of the request, which is how the host knows which piece
        // of work to drop.
        const Frame cancel = runToEnd(fixture.host->receive());
        EXPECT_EQ(cancel.header.kind, FrameKind::cancel);
        EXPECT_EQ(cancel.header.id, request.header.id);
        // An answer to an id that nobody waits for any more. It is sent before the next reply, so
        // the client meets it first and must pass over it for stackFrames() to get its own answer.
        Frame refusal;
        refusal.header.kind = FrameKind::error;
        refusal.header.id = request.header.id;
        refusal.header.status = 429;
        refusal.header.meta = Meta{{"reason", "preview request cancelled"}};
        runToEnd(fixture.host->send(refusal));

        auto host = [](Fixture& fixture) -> QCoro::Task<> {
            const Frame next = co_await fixture.host->receive();
            EXPECT_EQ(next.header.op, std::optional<std::string>("stacks.frames"));
            const std::string none = "[]";
            co_await fixture.host->send(response(next.header.id, Bytes(none.begin(), none.end())));
        };
        // Started before the client call so that somebody is there to answer it. It takes the
        // fixture by reference, so it must be run to its end below, before the fixture goes out of
        // scope.
        auto hostTask = host(fixture);
        EXPECT_TRUE(runToEnd(fixture.client->stackFrames(7)).empty());
        runToEnd(std::move(hostTask));
        EXPECT_FALSE(fixture.connection->isClosed());
    }
}
