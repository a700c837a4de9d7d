/*
 * Covers the way into the dispatcher: which operation names it knows, how it refuses requests it
 * cannot read, how many ids a record lookup takes, and how it reports failures of the host. A
 * request passes from the name lookup (501 for an unknown name) to the reading of its body or meta
 * (400) and on to the handler, whose size limits answer 413. Failures of the host's own get 429 or
 * 500, so a device can tell them from its own mistakes.
 */
#include "DispatcherTestSupport.h"

#include "PaxellonKit/Core/CollectionEditMessages.h"
#include "PaxellonKit/Core/PhotoMessages.h"

#include <set>
#include <string_view>

using namespace pax;
using namespace pax::testing;

namespace {

class DispatcherEntryTest : public DispatcherTest {
protected:
    void SetUp() override {
        DispatcherTest::SetUp();
        addArchive("Alpha", "/lib/a");
        // Two real photos are enough: they serve as the known ids in a long list of unknown ones
        // and as the member to add.
        ids = addPhotos({{0, "a1.jpg", 10, 1}, {0, "a2.jpg", 20, 2}});
        reload();
    }
    std::vector<std::int64_t> ids;
};

}  // namespace

TEST_F(DispatcherEntryTest, NamesMatchOnlyExactly) {
    // Names are compared byte for byte: a capital, a space on either side or an empty name misses
    // the table. The session, pairing and event names are not operations of this dispatcher
    // either, so they too end in 501.
    for (const char* op : {"Library.snapshot", "library.snapshot ", " library.snapshot", "library.Snapshot",
                           "", "session.ping", "session.hello", "pairing.request", "host.events"}) {
        SCOPED_TRACE(op);
        expectRefusal(send(op), 501, "unsupported op");
    }
    // The exact spelling is served, so the refusals above are due to the names alone.
    EXPECT_EQ(send("library.snapshot").status, 200);
}

TEST_F(DispatcherEntryTest, EveryOperationOfTheTableIsAnswered) {
    // Written out by hand and compared in both directions, so an operation added to the table or
    // taken from it must be changed here too.
    const std::set<std::string_view> operations{"library.snapshot",
                                                "browse.page",
                                                "browse.count",
                                                "browse.filterOptions",
                                                "photos.byIDs",
                                                "stacks.frames",
                                                "search.text",
                                                "search.suggestions",
                                                "search.snapshotOpen",
                                                "search.snapshotRefine",
                                                "search.snapshotPage",
                                                "search.image",
                                                "media.preview",
                                                "media.previewBatch",
                                                "media.render",
                                                "media.original",
                                                "media.playbackPrepare",
                                                "media.playback",
                                                "media.describe",
                                                "browse.folders",
                                                "collections.create",
                                                "collections.rename",
                                                "collections.delete",
                                                "collections.addPhotos",
                                                "collections.removePhotos",
                                                "collections.reorder"};
    const auto& names = RemoteDispatcher::operationNames();
    // Building a set drops repeated names, so a name listed twice would pass this comparison; the
    // size check that follows catches it.
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()), operations);
    EXPECT_EQ(names.size(), operations.size());  // none twice
    // Asked with nothing, each handler answers for itself: never "unsupported op".
    for (const auto op : operations) {
        SCOPED_TRACE(op);
        // No meta and no body. Only the snapshot needs no input; each other handler must find its
        // input missing and say so with 400.
        const auto reply = send(std::string(op));
        if (op == "library.snapshot")
            EXPECT_EQ(reply.status, 200);
        else
            expectRefusal(reply, 400, "malformed request");
    }
}

TEST_F(DispatcherEntryTest, BodiesAndMetaThatDoNotReadAreMalformed) {
    struct Case {
        std::string op;
        RemoteRequest::Meta meta;
        std::string body;
    };
    // Each entry breaks one thing: text that is not JSON, a string or a fraction where whole ids
    // belong, an empty body, a limit of 0, an array in place of an object, or a required member
    // that is missing. A photoID must be digits throughout and fit 64 bits, so "12a", " 1" and a
    // 20-digit number all fail. A query of blanks counts as no query.
    const std::vector<Case> cases{
        {"photos.byIDs", {}, "not json"},
        {"photos.byIDs", {}, R"({"ids":"1"})"},
        {"photos.byIDs", {}, R"({"ids":[1.5]})"},
        {"photos.byIDs", {}, ""},
        {"browse.page", {}, R"({"limit":0,"offset":0,"mediaType":"all","sort":"nameAZ"})"},
        {"browse.count", {}, "[]"},
        {"stacks.frames", {}, ""},
        {"stacks.frames", {{"photoID", "12a"}}, ""},
        {"stacks.frames", {{"photoID", " 1"}}, ""},
        {"stacks.frames", {{"photoID", "99999999999999999999"}}, ""},
        {"search.text", {}, R"({"query":"   ","limit":10})"},
        {"collections.create", {}, R"({"title":"x"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op + " " + c.body);
        expectRefusal(send(c.op, c.meta, c.body), 400, "malformed request");
    }
}

TEST_F(DispatcherEntryTest, RecordListsAreServedUpToTheirLimit) {
    IDListDTO list;
    // Two real ids followed by 1998 that name no photo (100002 to 101999), exactly at the limit of
    // 2000. Unknown ids are left out of the reply without an error.
    for (std::int64_t i = 0; i < 2000; ++i)
        list.ids.push_back(i < 2 ? ids[static_cast<std::size_t>(i)] : 100000 + i);
    const auto served = body<std::vector<PhotoDTO>>(sendJSON("photos.byIDs", list));
    ASSERT_EQ(served.size(), 2u);
    // The 2001st id turns the whole request down; the list is not cut to fit.
    list.ids.push_back(7);
    expectRefusal(sendJSON("photos.byIDs", list), 413, "request exceeds limits");
    // Asking for no records is valid here and gives none, whereas adding no photos to a collection
    // is refused.
    EXPECT_TRUE(body<std::vector<PhotoDTO>>(sendJSON("photos.byIDs", IDListDTO{})).empty());
}

// A failure on the host's side is never told to the device as its own
// mistake (400 "malformed request"), nor as a success that changed nothing.
TEST_F(DispatcherEntryTest, AFailureOfTheHostSaysTheHostCouldNotDoIt) {
    runToEnd(store().createCollection(QStringLiteral("Trip")));
    const auto collection = store().collections().front().id;
    // Encoded once and sent unchanged in every attempt, so different answers can only come from
    // the state of the host.
    const auto members = RemoteProtocol::encodeBody(CollectionMembersDTO{collection, {ids[0]}});
    // The dispatcher is taken by value and lives until runToEnd returns, so the task never
    // outlasts it.
    const auto addPhotos = [&](RemoteDispatcher dispatcher) {
        return runToEnd(dispatcher.handle(RemoteRequest{"collections.addPhotos", {}, members, {}}, "peer-1"));
    };
    // The library's database refuses the write.
    sql("CREATE TRIGGER refuse BEFORE INSERT ON collectionphoto BEGIN SELECT RAISE(FAIL, 'refused'); END");
    // A refused write is reported as passing (429), with a text that names the collection as what
    // could not be changed.
    expectRefusal(addPhotos(dispatcher()), 429, "the collection could not be changed just now");
    // The trigger has to go before the next step, and the last request needs the table to accept
    // inserts again.
    sql("DROP TRIGGER refuse");
    // Any other failure of the host's own: here the photos cannot be read.
    const auto unreadable = [](std::vector<std::int64_t>) -> QCoro::Task<std::vector<Photo>> {
        // The co_return below is never reached, but it makes the lambda a coroutine. The exception
        // is therefore kept in the task and comes out where the dispatcher awaits it, as with a
        // real failing read.
        throw std::runtime_error("the disk went away");
        co_return {};
    };
    // Neither a refusal nor a database write error, so it becomes a general 500 and the
    // exception's own text is not passed on. The final request then reports 1 change; had an
    // earlier attempt written the photo, it would report 0.
    expectRefusal(addPhotos(RemoteDispatcher(store(), host, unreadable)), 500,
                  "the computer could not do this just now");
    // Nothing was written, and the same request is served once the host can.
    EXPECT_EQ(body<CollectionEditResultDTO>(addPhotos(dispatcher())).changed, 1);
}
