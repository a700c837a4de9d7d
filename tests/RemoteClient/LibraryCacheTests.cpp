// The session's browse pages in memory and the host's library record on disk.

#include "SessionRig.h"

#include "RemoteClient/HostLibraryRecord.h"

#include "Previews/PreviewDiskCache.h"

#include "support/Eventually.h"
#include "support/TestSupport.h"

#include "PaxellonKit/Core/Base64.h"
#include "PaxellonKit/Core/RemoteOp.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <set>

namespace pax {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::runToEnd;
using testing::SessionRig;
namespace fs = std::filesystem;

// Scope and limit stay the same by default, so queries made with different offsets are pages of
// one listing. Tests that need another listing change the limit, as in queryAt(0, 100), or set the
// scope afterwards.
BrowseQueryDTO queryAt(std::int64_t offset, std::int64_t limit = 200) {
    BrowseQueryDTO query;
    query.scope = 4;
    query.limit = limit;
    query.offset = offset;
    return query;
}

// IDs run on from firstID: pageOf(2, 201) holds photos 201 and 202, so a test can tell by the
// first ID which page it got back. The date's quarter second is exact in binary and shows whether
// fractions survive the trip to disk.
BrowsePageDTO pageOf(std::size_t count, std::int64_t firstID = 1) {
    BrowsePageDTO page;
    page.libraryRevision = 7;
    for (std::size_t i = 0; i < count; ++i) {
        PhotoDTO photo;
        photo.id = firstID + std::int64_t(i);
        photo.fileName = "IMG_" + std::to_string(photo.id) + ".JPG";
        photo.capturedAt = remoteDate(1'700'000'000.25);
        page.photos.push_back(photo);
    }
    return page;
}

// Reads bytes as they are, without newline translation. A file that can't be opened gives an empty
// string rather than an error.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces what the file held. The folder is created first because a test may write a host's
// record before anything else has made that host's folder. The stream is a temporary, so the file
// is flushed and closed when the statement ends, and the code under test can read it at once.
void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A session over a disk cache of its own, connected to the host core.
struct CacheRig {
    // Declaration order matters here: the disk cache is built from root, so root must come before
    // it.
    SessionRig rig;
    fs::path root = testing::makeScratchFolder("paxellon-library-cache-");
    std::shared_ptr<PreviewDiskCache> disk =
        std::make_shared<PreviewDiskCache>(PreviewCacheLocation{root}, 100'000'000);

    // The record lies in a folder named after the trusted host's ID, directly under the cache
    // root. Tests use this path both to plant a record and to see whether the session wrote one.
    fs::path recordFile() const { return root / rig.trusted.id / ".library.json"; }

    // Gives a session that has not connected, for tests that restore from disk first. The session
    // gets the rig's shared disk cache, so two sessions made from one rig see the same record.
    HostSession& make() {
        HostSession::Setup setup = rig.setup();
        setup.libraryDisk = disk;
        return rig.make(std::move(setup));
    }
    // The snapshot answer is set up before connecting, so that it is there when the session asks.
    // Being connected is not enough: the snapshot arrives separately, and cache keys carry its
    // revisions, so both are awaited. The checks are EXPECT because ASSERT can't be used in a
    // function that returns a value.
    HostSession& connected() {
        rig.answerSnapshots();
        HostSession& session = make();
        session.connect();
        EXPECT_TRUE(rig.waitForState(ConnectionState::connected()));
        EXPECT_TRUE(eventually([&] { return session.snapshot().has_value(); }));
        return session;
    }
    // Lets the clock pass and the blocking pool write.
    void pass(std::chrono::milliseconds span) {
        rig.advance(span);
        SessionRig::settle(10);
    }
};

TEST(BrowsePageCacheTests, PagesAreKeptWithinFortyPagesAndFourThousandPhotos) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::int64_t, std::size_t>> stored;  // offset, photos
        std::size_t pages;
        std::int64_t photos;
        // Empty when no page is left, in which case there is no front entry to decode.
        std::optional<std::int64_t> oldestOffset;
    };
    // Forty-one pages of 100 photos make 4,100. Dropping the page at offset 0 leaves 40 pages and
    // exactly 4,000 photos, so a cache full to both limits is still allowed and the oldest offset
    // becomes 200.
    std::vector<std::pair<std::int64_t, std::size_t>> fortyOne;
    for (std::int64_t i = 0; i < 41; ++i) fortyOne.emplace_back(i * 200, 100);
    // Storing a query again replaces its page and makes it the newest: 200 + 200 photos become 200
    // + 150 = 350, and offset 200 is now the oldest. In the last case the 4,001 photos exceed the
    // limit by themselves, so eviction goes past the older page and takes the new one too.
    const std::vector<Case> cases = {
        {"same query twice", {{0, 200}, {200, 200}, {0, 150}}, 2, 350, 200},
        {"the 41st page evicts the oldest", fortyOne, 40, 4000, 200},
        {"one page over the limit empties the cache", {{0, 200}, {200, 4001}}, 0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CacheRig cache;
        HostSession& session = cache.connected();
        for (const auto& [offset, count] : c.stored)
            session.rememberBrowsePage(pageOf(count), queryAt(offset));
        EXPECT_EQ(session.browsePages().size(), c.pages);
        // The eviction order and the page map must name the same pages. A key left in one of them
        // after a replacement or an eviction would make the sizes differ.
        EXPECT_EQ(session.browsePageOrder().size(), c.pages);
        EXPECT_EQ(session.browsePhotoCount(), c.photos);
        if (c.oldestOffset) {
            // The order holds keys, not queries, so the oldest key is decoded to learn its offset.
            const auto stored = HostSession::StoredQuery::fromKey(session.browsePageOrder().front());
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->query.offset, *c.oldestOffset);
        }
    }
}

TEST(BrowsePageCacheTests, LookupsMatchTheQueryAndLimitAndComeBackByOffset) {
    CacheRig cache;
    HostSession& session = cache.connected();
    // Stored out of order on purpose, with first IDs 401, 1 and 201, so that the sorted result
    // below can't come from the order of insertion.
    for (const std::int64_t offset : {400, 0, 200})
        session.rememberBrowsePage(pageOf(3, offset + 1), queryAt(offset));
    // No page was stored at offset 600, yet all three come back: the lookup ignores the offset and
    // compares the rest of the query.
    const auto pages = session.cachedBrowsePages(queryAt(600));
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0]->photos.front().id, 1);
    EXPECT_EQ(pages[1]->photos.front().id, 201);
    EXPECT_EQ(pages[2]->photos.front().id, 401);
    // A page cut with another limit covers other rows at the same offset, so pages of 200 must not
    // answer a query for 100.
    EXPECT_TRUE(session.cachedBrowsePages(queryAt(0, 100)).empty());
    BrowseQueryDTO otherScope = queryAt(0);
    otherScope.scope = 5;
    EXPECT_TRUE(session.cachedBrowsePages(otherScope).empty());
}

TEST(BrowsePageCacheTests, ARevisionChangeMakesHeldPagesUnreachableAndDropsALateAnswer) {
    CacheRig cache;
    HostSession& session = cache.connected();
    // This is the key as it stands when a request would be sent. Passing it along with the answer
    // lets the session see whether the library changed in between.
    const std::optional<std::string> before = session.browseCacheKey(queryAt(0));
    ASSERT_TRUE(before);
    session.rememberBrowsePage(pageOf(5), queryAt(0), before);
    ASSERT_EQ(session.cachedBrowsePages(queryAt(0)).size(), 1u);
    // The host now answers with revision 8. The refresh is run to its end, because the session's
    // keys change when it takes in the new snapshot.
    cache.rig.answerSnapshots(8);
    runToEnd(session.refreshSnapshot());
    ASSERT_EQ(session.snapshot()->libraryRevision, 8);
    // The library revision is part of the key, so the same query now has another key and the held
    // page is no longer found, without anything being deleted.
    EXPECT_NE(session.browseCacheKey(queryAt(0)), before);
    EXPECT_TRUE(session.cachedBrowsePages(queryAt(0)).empty());
    // A key that differs from the current one by a single character is enough for the page to be
    // dropped. Had either of these two pages been kept, the count below would be above 1.
    session.rememberBrowsePage(pageOf(5), queryAt(200), session.browseCacheKey(queryAt(200)).value() + "x");
    session.rememberBrowsePage(pageOf(5), queryAt(0), before);  // sent before the change
    EXPECT_EQ(session.browsePages().size(), 1u);                // only the old page, still held until evicted
}

TEST(BrowsePageCacheTests, AKeyIsSortedJSONWithDatesSince2001AndReadsBackAsItsQuery) {
    HostSession::Context context;
    context.query = queryAt(400);
    // 978,307,200 is the number of seconds from 1970 to the start of 2001. The key counts from
    // 2001, so this date must appear in it as 86,400.5, one day and half a second.
    context.query.capturedAfter = remoteDate(978'307'200 + 86'400.5);
    context.archives = {2, 9};
    context.library = 7;
    const std::optional<std::string> key = context.key();
    ASSERT_TRUE(key);
    const auto json = nlohmann::json::parse(*key);
    // The parser keeps object members in a sorted map, so this loop yields sorted names whatever
    // the text's order. It shows which members exist: the unset collections, index and settings
    // are left out instead of being written as null. The order of the bytes is fixed by the
    // literal keys in the next test.
    std::vector<std::string> names;
    for (const auto& [name, value] : json.items()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"archives", "library", "query"}));
    EXPECT_DOUBLE_EQ(json["query"]["capturedAfter"].get<double>(), 86'400.5);
    const auto stored = HostSession::StoredQuery::fromKey(*key);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->query, context.query);
    // Valid JSON is not enough to be a key: without a query member there is nothing to read back.
    EXPECT_FALSE(HostSession::StoredQuery::fromKey("{\"archives\":[]}"));
}

// Keys are compared with those of pages read back from disk, written by
// earlier runs: the same state and query must give the same bytes.
TEST(BrowsePageCacheTests, AKeyKeepsItsBytesForEveryPartOfTheState) {
    // 0.625 is exact in binary, so its decimal text is short and unambiguous. The two settings not
    // set here are still written, with their default of false.
    HostSettingsDTO settings;
    settings.burstStacking = true;
    settings.searchRelevance = 0.625;
    BrowseQueryDTO folder = queryAt(200);
    // The path covers two choices in the key's text: the slash is escaped as \/ while the accented
    // letter stays as plain UTF-8. Changing either would make keys already on disk stop matching.
    folder.folderPath = "Trips/Été 2024";
    folder.capturedBefore = remoteDate(978'307'200 + 3'600.25);
    folder.sort = PhotoSortDTO::captureNewest;
    struct Case {
        const char* name;
        HostSession::Context context;
        std::optional<std::string> key;
    };
    // An argument of {} leaves that optional unset and its member out of the key. Zero is a value,
    // so a collections revision of 0 is written as "collections":0.
    const auto context = [](BrowseQueryDTO query, std::vector<std::int64_t> archives,
                            std::optional<std::int64_t> collections, std::optional<std::int64_t> index,
                            std::optional<std::int64_t> library, std::optional<HostSettingsDTO> settings) {
        HostSession::Context made;
        made.query = std::move(query);
        made.archives = std::move(archives);
        made.collections = collections;
        made.index = index;
        made.library = library;
        made.settings = settings;
        return made;
    };
    // JSON has no way to write NaN or infinity. Such a value must give no key at all, because a
    // substitute could make two different states share a key. One case puts it in the settings,
    // the other in the query.
    HostSettingsDTO notFinite = settings;
    notFinite.searchRelevance = std::numeric_limits<double>::quiet_NaN();
    BrowseQueryDTO farDate = queryAt(0);
    farDate.capturedAfter = remoteDate(std::numeric_limits<double>::infinity());
    const std::vector<Case> cases = {
        {"no library state", context(queryAt(0), {}, {}, {}, {}, {}),
         R"({"archives":[],"query":{"limit":200,"mediaType":"all","offset":0,"scope":4,"sort":"relevance"}})"},
        {"every part", context(folder, {2, 9, 31}, 4, 11, 7, settings),
         R"({"archives":[2,9,31],"collections":4,"index":11,"library":7,"query":{"capturedBefore":3600.25,"folderPath":"Trips\/Été 2024","limit":200,"mediaType":"all","offset":200,"scope":4,"sort":"captureNewest"},"settings":{"burstStacking":true,"includePhotosLibrary":false,"searchRelevance":0.625,"showDuplicates":false}})"},
        {"settings without revisions", context(queryAt(0), {5}, {}, {}, {}, settings),
         R"({"archives":[5],"query":{"limit":200,"mediaType":"all","offset":0,"scope":4,"sort":"relevance"},"settings":{"burstStacking":true,"includePhotosLibrary":false,"searchRelevance":0.625,"showDuplicates":false}})"},
        {"revisions without settings", context(queryAt(400, 100), {}, 0, {}, 3, {}),
         R"({"archives":[],"collections":0,"library":3,"query":{"limit":100,"mediaType":"all","offset":400,"scope":4,"sort":"relevance"}})"},
        {"settings that are not finite", context(queryAt(0), {1}, 1, 1, 1, notFinite), std::nullopt},
        {"a query that is not finite", context(farDate, {1}, 1, 1, 1, settings), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.context.key(), c.key);
    }
}

// The session writes the library state's part of its keys once; a key must
// still follow every change of that state, archives included.
TEST(BrowsePageCacheTests, KeysFollowTheSnapshotsArchivesAndRevisions) {
    CacheRig cache;
    HostSession& session = cache.connected();
    // Changes what the host reports, then has the session fetch it. The handler captures the
    // snapshot by value because it is called after this local one is gone. Archives are listed in
    // the given order, repeats included, so the session has to do the sorting itself.
    const auto answer = [&](std::vector<std::int64_t> archives, std::int64_t libraryRevision) {
        cache.rig.host.delegate->with([&](kittest::TestHostDelegate::State& state) {
            LibrarySnapshotDTO snapshot;
            snapshot.hostName = "Studio";
            snapshot.libraryRevision = libraryRevision;
            snapshot.canSearch = true;
            for (const std::int64_t id : archives) {
                ArchiveDTO archive;
                archive.id = id;
                archive.name = "Archive " + std::to_string(id);
                snapshot.archives.push_back(archive);
            }
            state.answers[std::string(RemoteOp::librarySnapshot)] = [snapshot](const RemoteRequest&) {
                return RemoteReply::json(snapshot);
            };
        });
        runToEnd(session.refreshSnapshot());
    };
    // The key as the session's state gives it, written whole.
    const auto written = [&](const BrowseQueryDTO& query) {
        HostSession::Context context;
        context.query = query;
        const auto snapshot = session.snapshot();
        context.index = snapshot->searchIndexGeneration;
        context.library = snapshot->libraryRevision;
        context.collections = snapshot->collectionsRevision;
        for (const ArchiveDTO& archive : snapshot->archives) context.archives.push_back(archive.id);
        std::sort(context.archives.begin(), context.archives.end());
        context.settings = session.hostHello()->settings;
        return context.key();
    };
    struct Step {
        const char* name;
        std::vector<std::int64_t> archives;
        std::int64_t libraryRevision;
    };
    // The third step changes an archive but no revision, so a session that rebuilt its stored part
    // only on a new revision would give an old key there. Listing archive 4 twice also counts as a
    // state of its own, since the repeat stays in the key.
    const std::vector<Step> steps = {
        {"two archives", {3, 1}, 1},
        {"the same archives listed the other way", {1, 3}, 1},
        {"one archive replaced, revisions unchanged", {1, 4}, 1},
        {"an archive listed twice", {1, 4, 4}, 1},
        {"a new revision", {1, 4}, 2},
        {"no archives", {}, 2},
    };
    // Collects the distinct keys. Six steps with two queries each give 12 keys, but {3, 1} and {1,
    // 3} both sort to 1, 3 and share theirs, which leaves 2 × 5 = 10.
    std::set<std::string> seen;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        answer(step.archives, step.libraryRevision);
        // Confirms that the refresh has arrived. Otherwise both sides below could agree on the
        // previous snapshot.
        ASSERT_EQ(session.snapshot()->archives.size(), step.archives.size());
        // Two queries for each state show that the part written once is joined correctly to a
        // different query each time.
        for (const BrowseQueryDTO& query : {queryAt(0), queryAt(200, 50)}) {
            const std::optional<std::string> key = session.browseCacheKey(query);
            ASSERT_TRUE(key);
            EXPECT_EQ(key, written(query));
            seen.insert(*key);
        }
    }
    // Every state but the reordered one is a state of its own.
    EXPECT_EQ(seen.size(), 2 * (steps.size() - 1));
}

TEST(LibraryRecordTests, TwoPagesFiftyMillisecondsApartGiveOneWriteWithoutConnectionDetails) {
    CacheRig cache;
    // The greeting must be filled in before connecting, since the session's hello comes from it.
    cache.rig.host.delegate->with([](kittest::TestHostDelegate::State& state) {
        state.greeting.endpoints = std::vector<std::string>{"192.168.1.20:7000"};
        state.greeting.relayCredential = "secret-credential";
        state.greeting.canEditCollections = true;
    });
    HostSession& session = cache.connected();
    ASSERT_TRUE(session.hostHello());
    ASSERT_TRUE(session.hostHello()->endpoints);  // what the record must leave out
    ASSERT_TRUE(session.hostHello()->relayCredential);
    // The second page comes 50 ms after the first and puts the write off again. At 140 ms, 90 ms
    // after the second page, there is still no file; at 160 ms there is. A delay counted from the
    // first page would have ended by 110 ms and failed the check at 140 ms.
    session.rememberBrowsePage(pageOf(2), queryAt(0));
    cache.pass(50ms);
    EXPECT_FALSE(fs::exists(cache.recordFile()));
    session.rememberBrowsePage(pageOf(2, 201), queryAt(200));
    cache.pass(90ms);
    EXPECT_FALSE(fs::exists(cache.recordFile()));
    cache.pass(20ms);
    ASSERT_TRUE(eventually([&] { return fs::exists(cache.recordFile()); }));
    const std::string text = readFile(cache.recordFile());
    // Searches the raw text, so a leaked value is found under whatever name it was written.
    EXPECT_EQ(text.find("secret-credential"), std::string::npos);
    EXPECT_EQ(text.find("192.168.1.20"), std::string::npos);
    const auto record = HostSession::CachedLibrary::decode(text);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->pages.size(), 2u);
    // The host allowed editing collections, yet the record says false and names no peer: rights
    // belong to a live connection and are not carried over by a file.
    EXPECT_EQ(record->hello.peerID, "");
    EXPECT_EQ(record->hello.canEditCollections, false);
    EXPECT_FALSE(record->hello.endpoints || record->hello.relay || record->hello.relayCredential);

    // What another program reads: dates from 2001, keys as Base64 of sorted JSON.
    const fs::path script = cache.root / "read.py";
    // Python's objects keep the order in which the file lists their members, so sorted_keys checks
    // the order in the bytes themselves. The stored date must be 1,700,000,000.25 − 978,307,200 =
    // 721,692,800.25.
    writeFile(script, R"(import base64, json, sys
record = json.load(open(sys.argv[1]))
hello = record["hello"]
assert "endpoints" not in hello and "relay" not in hello and "relayCredential" not in hello
assert hello["peerID"] == "" and hello["canEditCollections"] is False
def sorted_keys(value):
    if isinstance(value, dict):
        return list(value) == sorted(value) and all(sorted_keys(v) for v in value.values())
    if isinstance(value, list):
        return all(sorted_keys(v) for v in value)
    return True
for page in record["pages"]:
    assert sorted_keys(json.loads(base64.b64decode(page["key"], validate=True)))
    for photo in page["page"]["photos"]:
        assert abs(photo["capturedAt"] - (1700000000.25 - 978307200)) < 1e-6
)");
    // A failed assert or a parse error ends Python with a non-zero status, which fails the check.
    // The test needs an interpreter at this path.
    const std::string command = "/usr/bin/python3 " + script.string() + " " + cache.recordFile().string();
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(LibraryRecordTests, ARestoreTakesOverWhatFitsAndIgnoresBrokenRecords) {
    struct Case {
        const char* name;
        std::size_t pages;
        std::size_t photosPerPage;
        std::optional<bool> sortsSearch;
        // Turns a well-formed record into the text that goes on disk. The identity function leaves
        // it whole.
        std::function<std::string(std::string)> spoil;
        std::size_t restoredPages;
        std::int64_t restoredPhotos;
        bool restored;
        bool hostSortsSearch;
    };
    const auto identity = [](std::string text) { return text; };
    const auto removePages = [](std::string text) {
        auto json = nlohmann::json::parse(text);
        json.erase("pages");
        return json.dump();
    };
    // The asterisk is outside the Base64 alphabet. Only the first of three keys is damaged, but
    // the whole record must be refused, not just that page.
    const auto badKey = [](std::string text) {
        auto json = nlohmann::json::parse(text);
        json["pages"][0]["key"] = "not*base64";
        return json.dump();
    };
    // Pads the text to one byte over the limit. Trailing spaces are still valid JSON, so the size
    // is the sole reason to refuse it.
    const auto oversized = [](std::string text) {
        text.append(std::size_t(PreviewDiskCache::maximumLibraryDataBytes) + 1 - text.size(), ' ');
        return text;
    };
    // The first record runs into the page limit: 40 of 60 pages, 40 × 50 = 2,000 photos. The
    // second runs into the photo limit: 20 × 200 = 4,000, and page 21 would exceed it. A missing
    // sortsSearch counts as true. The refused records with false stored still leave the flag at
    // true, so nothing of them is taken over.
    const std::vector<Case> cases = {
        {"60 × 50", 60, 50, std::nullopt, identity, 40, 2000, true, true},
        {"21 × 200", 21, 200, false, identity, 20, 4000, true, false},
        {"no pages", 3, 10, true, removePages, 0, 0, false, true},
        {"bad Base64 key", 3, 10, false, badKey, 0, 0, false, true},
        {"16,000,001 bytes", 3, 10, false, oversized, 0, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CacheRig cache;
        HostSession::CachedLibrary record;
        record.hello.name = "Stored Studio";
        record.hello.sortsSearch = c.sortsSearch;
        LibrarySnapshotDTO snapshot;
        snapshot.hostName = "Stored Studio";
        snapshot.libraryRevision = 7;
        record.snapshot = std::make_shared<const LibrarySnapshotDTO>(snapshot);
        // These keys are plain labels, not encoded queries, so a restore must take keys as they
        // are. Pages start 1,000 IDs apart and hold at most 200 photos, so no ID occurs twice.
        for (std::size_t i = 0; i < c.pages; ++i)
            record.pages.push_back(
                {"key-" + std::to_string(i),
                 std::make_shared<const BrowsePageDTO>(pageOf(c.photosPerPage, std::int64_t(i) * 1000))});
        writeFile(cache.recordFile(), c.spoil(record.encode().value()));
        // The session is not connected, so whatever it holds afterwards came from the record.
        HostSession& session = cache.make();
        session.restoreLibrary();
        // The record is read in the background, so the results are checked after that work has
        // ended.
        runToEnd(session.restoreFinished());
        EXPECT_EQ(session.hostHello().has_value(), c.restored);
        EXPECT_EQ(session.browsePageOrder().size(), c.restoredPages);
        EXPECT_EQ(session.browsePhotoCount(), c.restoredPhotos);
        EXPECT_EQ(session.hostSortsSearchFlag(), c.hostSortsSearch);
        // A restore announces the hello, the snapshot and all pages as one change. A refused
        // record announces none.
        EXPECT_EQ(session.libraryChangeCount(), c.restored ? 1 : 0);
        if (c.restored) {
            EXPECT_EQ(session.hostName(), "Stored Studio");
        }
    }
}

TEST(LibraryRecordTests, AForgottenHostIsNeitherReadNorWrittenAndALiveHelloIsNeverReplaced) {
    // One record without pages serves all three blocks. Each block has its own rig, so no marker,
    // epoch or file carries over.
    HostSession::CachedLibrary record;
    record.hello.name = "Stored Studio";
    LibrarySnapshotDTO snapshot;
    snapshot.hostName = "Stored Studio";
    record.snapshot = std::make_shared<const LibrarySnapshotDTO>(snapshot);
    {
        SCOPED_TRACE("marker present");
        CacheRig cache;
        writeFile(cache.recordFile(), record.encode().value());
        // The marker lies beside the host's folder, not in it, and is an empty file: its presence
        // alone makes the restore pass over an intact record.
        writeFile(cache.root / (".removed" + cache.rig.trusted.id), "");
        HostSession& session = cache.make();
        session.restoreLibrary();
        runToEnd(session.restoreFinished());
        EXPECT_FALSE(session.hostHello());
    }
    {
        SCOPED_TRACE("forgotten after the session began");
        CacheRig cache;
        writeFile(cache.recordFile(), record.encode().value());
        HostSession& session = cache.make();
        session.restoreLibrary();  // holds the session's epoch once it ends
        runToEnd(session.restoreFinished());
        // Shows that this record is readable, so its absence later is the work of forgetting the
        // host.
        ASSERT_TRUE(session.hostHello());
        // Forgetting must remove the file planted above and also turn away later writes from this
        // session, which still holds the earlier epoch. Connecting and remembering a page would
        // otherwise bring the record back.
        runToEnd(cache.disk->forgetAsync(cache.rig.trusted.id));
        cache.rig.answerSnapshots();
        session.connect();
        ASSERT_TRUE(cache.rig.waitForState(ConnectionState::connected()));
        ASSERT_TRUE(eventually([&] { return session.snapshot().has_value(); }));
        session.rememberBrowsePage(pageOf(2), queryAt(0));
        // Well past the delay after which the other test saw its write, so a write that was going
        // to happen has had its time.
        cache.pass(300ms);
        EXPECT_FALSE(fs::exists(cache.recordFile()));
    }
    {
        SCOPED_TRACE("a live hello");
        CacheRig cache;
        HostSession& session = cache.connected();
        // The record is planted after the connection is up, so the restore finds a readable file
        // but a session that already has a hello. The live one must win.
        writeFile(cache.recordFile(), record.encode().value());
        session.restoreLibrary();
        runToEnd(session.restoreFinished());
        EXPECT_NE(session.hostHello()->name, "Stored Studio");
        EXPECT_NE(session.hostName(), "Stored Studio");
    }
}

TEST(LibraryRecordTests, AReopenedTabShowsTheStoredLibraryBeforeItConnects) {
    // Both sessions share this rig and so its disk cache, which is how the second finds what the
    // first wrote.
    CacheRig cache;
    {
        HostSession& first = cache.connected();
        first.rememberBrowsePage(pageOf(4), queryAt(0));
        cache.pass(200ms);
        ASSERT_TRUE(eventually([&] { return fs::exists(cache.recordFile()); }));
        // The first session is closed only after the file exists, so the test does not depend on
        // closing to write it.
        first.close();
    }
    cache.rig.network->satisfied = false;  // no connection this time
    cache.rig.trusted.endpoints = {"192.168.1.20"};
    HostSession& second = cache.make();
    // The restore starts before the connection attempt, as when a tab is reopened. With the
    // network down, the library shown below can't have come from the host.
    second.restoreLibrary();
    second.connect();
    runToEnd(second.restoreFinished());
    ASSERT_TRUE(second.hostHello());
    ASSERT_TRUE(second.snapshot());
    // The page is found by a key computed anew from the restored settings, archives and revisions.
    // If any of them changed on its way through the record, the bytes would differ and the stored
    // page would not be found.
    EXPECT_EQ(second.cachedBrowsePages(queryAt(0)).size(), 1u);
    EXPECT_TRUE(cache.rig.waitForState(ConnectionState::offline()));
}

}  // namespace
}  // namespace pax
