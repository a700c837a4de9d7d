/*
 * Checks the JSON form of the session, library snapshot, playback status and collection edit
 * messages, and the limits that their validity methods enforce. Literal texts are decoded, values
 * are encoded, and the results are compared as whole strings or whole objects. The expected texts
 * have their keys in alphabetical order and leave out unset optional fields, so a change in either
 * shows up as a failure. Wrong input is expected either to throw RemoteJSONError while decoding or
 * to decode and then fail isValid, and the tests keep these two outcomes apart.
 */
#include "PaxellonKit/Core/CollectionEditMessages.h"
#include "PaxellonKit/Core/LibrarySnapshotMessages.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/Core/SessionMessages.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace pax {
namespace {

// The caller has to name T, because it can't be deduced from the text. Decoding errors pass
// straight through to the test.
template <class T>
T decode(std::string_view json) {
    return RemoteProtocol::decodeBody<T>(json);
}

// Copies into a string because the view points into the temporary bytes that encodeBody returns,
// which are gone once the statement ends.
template <class T>
std::string encode(const T& value) {
    return std::string(asStringView(RemoteProtocol::encodeBody(value)));
}

// Holds just the keys a hello can't do without. The features are out of order and name "search"
// twice, which shows that they decode into a sorted set without duplicates.
const char* kRequiredHello =
    R"({"name":"Studio","protocolMinor":0,"features":["search","folders","search"],"peerID":"abc",)"
    R"("libraryRevision":4,"collectionsRevision":5,"searchIndexGeneration":6,"canSearch":true,)"
    R"("settings":{"showDuplicates":false,"burstStacking":true,"includePhotosLibrary":false,"searchRelevance":0.5}})";

TEST(SessionMessages, HostHelloWithOnlyRequiredKeys) {
    const auto hello = decode<HostHello>(kRequiredHello);
    EXPECT_EQ(hello.features, (std::set<std::string>{"folders", "search"}));
    // This tests whether the optional fields are present, not what they hold: a flag decoded as an
    // explicit false would fail here.
    EXPECT_FALSE(hello.endpoints || hello.relay || hello.relayCredential || hello.relayEnabled ||
                 hello.canEditCollections || hello.sortsSearch);
    EXPECT_EQ(
        encode(hello),
        R"({"canSearch":true,"collectionsRevision":5,"features":["folders","search"],"libraryRevision":4,)"
        R"("name":"Studio","peerID":"abc","protocolMinor":0,"searchIndexGeneration":6,)"
        R"("settings":{"burstStacking":true,"includePhotosLibrary":false,"searchRelevance":0.5,)"
        R"("showDuplicates":false}})");
    // Each pass parses the literal afresh, so exactly one key is missing and the name printed on
    // failure is the one that was tolerated.
    for (const char* key : {"canSearch", "settings", "name", "peerID", "features"}) {
        nlohmann::json json = nlohmann::json::parse(kRequiredHello);
        json.erase(key);
        EXPECT_THROW(decode<HostHello>(json.dump()), RemoteJSONError) << key;
    }
}

TEST(SessionMessages, HostHelloRoundTripsEveryField) {
    HostHello hello = decode<HostHello>(kRequiredHello);
    hello.endpoints = std::vector<std::string>{"192.168.1.2:7000", "[fe80::1]:7000"};
    hello.relay = RelayRoute{"https://relay.example", std::string(64, 'c'), std::string("adm")};
    hello.relayCredential = "cred";
    hello.relayEnabled = true;
    // An explicit false has to survive the round trip. If the encoder dropped it like an unset
    // flag, the decoded hello would no longer be equal.
    hello.canEditCollections = false;
    hello.sortsSearch = true;
    EXPECT_EQ(decode<HostHello>(encode(hello)), hello);
}

// The two permissions read an unset flag in opposite ways. Search sorting needs its feature and is
// refused only by an explicit false, while collection editing needs its feature and an explicit
// true.
TEST(SessionMessages, PermissionFlags) {
    HostHello hello = decode<HostHello>(kRequiredHello);
    hello.features = {"searchSort", "collectionEditing"};
    EXPECT_TRUE(hello.allowsSearchSort());
    hello.sortsSearch = false;
    EXPECT_FALSE(hello.allowsSearchSort());
    hello.sortsSearch = true;
    // The flag alone isn't enough: sortsSearch is true here, but without the "searchSort" feature
    // the answer is no.
    hello.features = {"collectionEditing"};
    EXPECT_FALSE(hello.allowsSearchSort());
    EXPECT_FALSE(hello.allowsCollectionEditing());
    hello.canEditCollections = true;
    EXPECT_TRUE(hello.allowsCollectionEditing());
    hello.features = {};
    EXPECT_FALSE(hello.allowsCollectionEditing());
}

TEST(SessionMessages, HostEventReasonsAndMerging) {
    // A reason text that isn't known decodes as multiple instead of failing, but a reason of the
    // wrong JSON type still throws.
    const auto event = decode<HostEventDTO>(
        R"({"libraryRevision":1,"collectionsRevision":2,"searchIndexGeneration":3,"reason":"preview"})");
    EXPECT_EQ(event.reason, HostEventDTO::Reason::multiple);
    EXPECT_THROW(decode<HostEventDTO>(
                     R"({"libraryRevision":1,"collectionsRevision":2,"searchIndexGeneration":3,"reason":4})"),
                 RemoteJSONError);
    using R = HostEventDTO::Reason;
    struct Case {
        R waiting, newer, merged;
    };
    // Equal reasons stay as they are, access gives way to the other reason, and two different
    // reasons other than access become multiple. So access with searchIndex gives searchIndex, and
    // library with collections gives multiple.
    const Case cases[] = {
        {R::library, R::library, R::library},        {R::library, R::collections, R::multiple},
        {R::access, R::searchIndex, R::searchIndex}, {R::collections, R::access, R::collections},
        {R::multiple, R::library, R::multiple},      {R::access, R::access, R::access},
    };
    for (const auto& c : cases) {
        // The waiting revisions are all higher than the newer ones, so a merge that kept the
        // maximum would give 10 and fail. The distinct values 3, 4 and 5 also expose swapped
        // fields.
        const HostEventDTO waiting{10, 10, 10, c.waiting, std::nullopt, std::nullopt};
        const HostEventDTO newer{3, 4, 5, c.newer, std::nullopt, std::nullopt};
        const HostEventDTO merged = waiting.merged(newer);
        EXPECT_EQ(merged.reason, c.merged);
        EXPECT_EQ(merged.libraryRevision, 3);  // the newer revisions, even when lower
        EXPECT_EQ(merged.collectionsRevision, 4);
        EXPECT_EQ(merged.searchIndexGeneration, 5);
    }
    // The two flags merge separately: a value set in the newer event wins, and an unset one keeps
    // what was waiting. False with unset stays false, unset with true becomes true, and false with
    // true becomes true.
    const HostEventDTO flagFalse{1, 1, 1, R::access, false, std::nullopt};
    EXPECT_EQ(flagFalse.merged({2, 2, 2, R::library, std::nullopt, true}).canEditCollections, false);
    EXPECT_EQ(flagFalse.merged({2, 2, 2, R::library, std::nullopt, true}).sortsSearch, true);
    EXPECT_EQ(flagFalse.merged({2, 2, 2, R::library, true, std::nullopt}).canEditCollections, true);
}

TEST(SessionMessages, EventFrame) {
    const HostEventDTO event{7, 8, 9, HostEventDTO::Reason::collections, true, std::nullopt};
    const Frame frame = event.eventFrame();
    EXPECT_EQ(frame.header,
              (FrameHeader{FrameKind::event, 0, std::string("host.events"), std::nullopt, std::nullopt}));
    EXPECT_EQ(
        std::string(asStringView(frame.body)),
        R"({"canEditCollections":true,"collectionsRevision":8,"libraryRevision":7,"reason":"collections",)"
        R"("searchIndexGeneration":9})");
    EXPECT_EQ(FrameCodec::decode(FrameCodec::encode(frame)), frame);
}

TEST(SessionMessages, PairingRequestHashAndLimits) {
    PairingRequest request{"Laptop", "laptop", Bytes(32, 0xEE)};
    const std::string json = encode(request);
    const auto hash = nlohmann::json::parse(json)["handshakeHash"].get<std::string>();
    // Base64 turns each started group of 3 bytes into 4 characters: 32 bytes make 11 groups, hence
    // 44 characters, and the last group holds 2 bytes, hence one "=".
    EXPECT_EQ(hash.size(), 44u);
    EXPECT_EQ(hash.back(), '=');
    EXPECT_EQ(decode<PairingRequest>(json), request);
    EXPECT_TRUE(request.isValid());
    // Both fields sit exactly at their limits, 128 and 64, so the single character added next is
    // what makes the request invalid.
    request.name = std::string(128, 'n');
    request.deviceClass = std::string(64, 'd');
    EXPECT_TRUE(request.isValid());
    request.deviceClass.push_back('d');
    EXPECT_FALSE(request.isValid());
    // Brings the device class back to 64, so that from here on the name alone decides. Its limit
    // counts bytes: 42 three-byte characters fit in 128, and a 43rd doesn't.
    request.deviceClass.pop_back();
    request.name.clear();
    for (int i = 0; i < 42; ++i) request.name += "\xe2\x82\xac";  // 126 bytes
    EXPECT_TRUE(request.isValid());
    request.name += "\xe2\x82\xac";  // 129 bytes in 43 characters
    EXPECT_FALSE(request.isValid());
    EXPECT_FALSE((ClientHello{std::string(129, 'x'), "d", 0, {}}).isValid());
    EXPECT_TRUE((ClientHello{std::string(128, 'x'), "d", 0, {}}).isValid());
    // A hash that isn't base64 is refused while decoding, so no request object exists on which
    // isValid could be called.
    EXPECT_THROW(decode<PairingRequest>(R"({"name":"a","deviceClass":"b","handshakeHash":"not base64!"})"),
                 RemoteJSONError);
}

// The tests below edit this text by searching for parts of it. If "networkWired", "fileSystem" or
// the sortOrder pair were spelled differently here, find would return npos and replace would throw
// std::out_of_range.
const char* kArchive =
    R"({"id":3,"name":"Trips","kind":"fileSystem","totalPhotos":10,"totalVideos":2,"isOffline":false,)"
    R"("needsRelink":false,"connection":"networkWired","sortOrder":1})";

// Pastes the archive text into the list as it stands, so the caller can pass one object, a broken
// one, or several joined by commas.
std::string snapshotWith(const std::string& archive) {
    return R"({"hostName":"H","libraryRevision":1,"collectionsRevision":2,"searchIndexGeneration":3,)"
           R"("canSearch":true,"archives":[)" +
           archive +
           R"(],"collections":[{"id":1,"name":"Best","photoCount":4}],"browseRoots":[3],)"
           R"("settings":{"showDuplicates":true,"burstStacking":true,"includePhotosLibrary":true,"searchRelevance":0.25}})";
}

TEST(LibrarySnapshotMessages, ArchiveKeysOptionalParentAndStrictEnums) {
    const auto archive = decode<ArchiveDTO>(kArchive);
    EXPECT_FALSE(archive.parentID);
    EXPECT_EQ(archive.connection, ArchiveConnectionDTO::networkWired);
    EXPECT_EQ(encode(archive),
              R"({"connection":"networkWired","id":3,"isOffline":false,"kind":"fileSystem","name":"Trips",)"
              R"("needsRelink":false,"sortOrder":1,"totalPhotos":10,"totalVideos":2})");
    std::string withNull = kArchive;
    // Position 1 is just after the opening brace, and the inserted text brings its own comma. A
    // null parent must decode the same as a missing one.
    withNull.insert(1, R"("parentID":null,)");
    EXPECT_EQ(decode<ArchiveDTO>(withNull), archive);

    EXPECT_NO_THROW(decode<LibrarySnapshotDTO>(snapshotWith(kArchive)));
    // One bad archive fails the whole snapshot. Unlike an event's reason, an unknown connection or
    // kind isn't mapped to a fallback, and a difference in case counts as unknown.
    std::string wifi = kArchive;
    wifi.replace(wifi.find("networkWired"), 12, "wifi");
    EXPECT_THROW(decode<LibrarySnapshotDTO>(snapshotWith(wifi)), RemoteJSONError);
    std::string wrongCase = kArchive;
    wrongCase.replace(wrongCase.find("fileSystem"), 10, "PhotosLibrary");
    EXPECT_THROW(decode<LibrarySnapshotDTO>(snapshotWith(wrongCase)), RemoteJSONError);
    std::string missing = kArchive;
    // 13 is the length of the replaced pair, quotes and colon included, so the text stays valid
    // JSON and only the required key is gone.
    missing.replace(missing.find(R"("sortOrder":1)"), 13, R"("other":1)");
    EXPECT_THROW(decode<LibrarySnapshotDTO>(snapshotWith(missing)), RemoteJSONError);

    EXPECT_EQ(archiveKindFromName("photosLibrary"), ArchiveKindDTO::photosLibrary);
    EXPECT_EQ(archiveKindFromName("PhotosLibrary"), std::nullopt);
}

TEST(LibrarySnapshotMessages, EmptyListsAndEquality) {
    const std::string empty =
        R"({"hostName":"H","libraryRevision":1,"collectionsRevision":2,"searchIndexGeneration":3,"canSearch":false,)"
        R"("archives":[],"collections":[],"browseRoots":[],)"
        R"("settings":{"showDuplicates":true,"burstStacking":true,"includePhotosLibrary":true,"searchRelevance":0.25}})";
    const auto snapshot = decode<LibrarySnapshotDTO>(empty);
    EXPECT_TRUE(snapshot.archives.empty());
    // An empty list is accepted, but leaving the list out is an error, so the sender has to write
    // "[]".
    nlohmann::json noRoots = nlohmann::json::parse(empty);
    noRoots.erase("browseRoots");
    EXPECT_THROW(decode<LibrarySnapshotDTO>(noRoots.dump()), RemoteJSONError);

    // The same archive is listed twice, so the second gets another id. Without that, swapping the
    // two would change nothing and the check that order matters would prove nothing.
    LibrarySnapshotDTO a = decode<LibrarySnapshotDTO>(snapshotWith(std::string(kArchive) + "," + kArchive));
    a.archives[1].id = 4;
    LibrarySnapshotDTO b = a;
    std::swap(b.archives[0], b.archives[1]);
    EXPECT_FALSE(a == b);
    b = a;
    // nextafter gives the closest double above 0.25, so this shows that equality has no tolerance.
    b.settings.searchRelevance = std::nextafter(0.25, 1.0);
    EXPECT_FALSE(a == b);
    ArchiveDTO x = a.archives[0];
    ArchiveDTO y = x;
    y.needsRelink = true;
    EXPECT_FALSE(x == y);
    y = x;
    // A parent of 0 is a value and must not compare equal to having no parent.
    y.parentID = 0;
    EXPECT_FALSE(x == y);
    EXPECT_EQ(decode<LibrarySnapshotDTO>(encode(a)), a);
}

TEST(PlaybackStatus, LenientStateAndOptionalKeys) {
    // An unknown state text decodes as waiting, but a missing state or one that isn't a string
    // throws.
    const auto queued = decode<PlaybackStatusDTO>(R"({"state":"queued"})");
    EXPECT_EQ(queued, (PlaybackStatusDTO{PlaybackStatusDTO::State::waiting, {}, {}, {}, {}}));
    EXPECT_THROW(decode<PlaybackStatusDTO>(R"({"progress":1})"), RemoteJSONError);
    EXPECT_THROW(decode<PlaybackStatusDTO>(R"({"state":1})"), RemoteJSONError);
    const PlaybackStatusDTO ready{
        PlaybackStatusDTO::State::ready, 1.0, 1234, std::string("public.mpeg-4"), {}};
    EXPECT_EQ(encode(ready),
              R"({"byteCount":1234,"contentType":"public.mpeg-4","progress":1.0,"state":"ready"})");
    EXPECT_EQ(decode<PlaybackStatusDTO>(encode(ready)), ready);
}

TEST(CollectionEdits, NameRulesTable) {
    struct Case {
        std::string name;
        bool valid;
    };
    std::string threeByte;
    // 86 characters are well below 256, but their bytes are not, so this case shows that the limit
    // counts bytes.
    for (int i = 0; i < 86; ++i) threeByte += "\xe2\x82\xac";  // 258 bytes
    // A name is valid when 1 to 256 bytes remain after trimming. The last case is 3 + 256 + 1 =
    // 260 bytes as given, but the ideographic space and the line feed are trimmed and exactly 256
    // are left.
    const Case cases[] = {
        {std::string(256, 'a'), true},
        {std::string(257, 'a'), false},
        {threeByte, false},
        {" \n\t\r\xe2\x80\xa8\xc2\xa0\xe3\x80\x80", false},  // only white space and line breaks
        {"", false},
        {"  Trip  ", true},
        {"\xe3\x80\x80" + std::string(256, 'a') + "\n", true},  // trimmed before counting
    };
    for (const auto& c : cases)
        EXPECT_EQ((CollectionNameDTO{std::nullopt, c.name}).isValidName(), c.valid) << c.name;
    EXPECT_EQ((CollectionNameDTO{std::nullopt, "  Trip  "}).trimmedName(), "Trip");
    // Trimming covers the no-break space and the paragraph separator too, but leaves the space
    // inside the name alone.
    EXPECT_EQ((CollectionNameDTO{std::nullopt, "\xc2\xa0Tr ip\xe2\x80\xa9"}).trimmedName(), "Tr ip");
}

TEST(CollectionEdits, MembersAndResults) {
    EXPECT_FALSE((CollectionMembersDTO{1, {}}).isValid());
    EXPECT_TRUE((CollectionMembersDTO{1, {5}}).isValid());
    // An edit takes 1 to 2000 entries. The same id is repeated here, so duplicates are allowed and
    // each counts towards the limit.
    EXPECT_TRUE((CollectionMembersDTO{1, std::vector<std::int64_t>(2000, 7)}).isValid());
    EXPECT_FALSE((CollectionMembersDTO{1, std::vector<std::int64_t>(2001, 7)}).isValid());
    // Keys match by exact case: "collectionId" doesn't stand in for "collectionID", which then
    // counts as missing.
    EXPECT_THROW(decode<CollectionMembersDTO>(R"({"collectionId":1,"photoIDs":[1]})"), RemoteJSONError);
    EXPECT_EQ(decode<CollectionMembersDTO>(R"({"collectionID":1,"photoIDs":[1,1]})").photoIDs.size(), 2u);
    // A result without a collection leaves the key out, while a zero change count is still
    // written.
    const CollectionEditResultDTO deleted{9, std::nullopt, 0};
    EXPECT_EQ(encode(deleted), R"({"changed":0,"collectionsRevision":9})");
    EXPECT_EQ(decode<CollectionEditResultDTO>(encode(deleted)), deleted);
    const CollectionEditResultDTO created{10, CollectionDTO{4, "New", 0}, 0};
    EXPECT_EQ(decode<CollectionEditResultDTO>(encode(created)), created);
    EXPECT_EQ(decode<CollectionNameDTO>(R"({"name":"x"})"), (CollectionNameDTO{std::nullopt, "x"}));
    EXPECT_THROW(decode<CollectionNameDTO>(R"({"id":3})"), RemoteJSONError);
    EXPECT_THROW(decode<CollectionRefDTO>(R"({})"), RemoteJSONError);
}

}  // namespace
}  // namespace pax
