// The dispatcher behind a real host core in another process: a device pairs
// from the printed invite link over 127.0.0.1 and reads the library.

#include "HostCoreTestSupport.h"
#include "HostProcess.h"

#include "Database/AppDatabase.h"
#include "Database/Archive.h"
#include "Database/Photo.h"
#include "PaxellonKit/Core/CollectionEditMessages.h"
#include "PaxellonKit/Core/LibrarySnapshotMessages.h"
#include "PaxellonKit/Core/PhotoMessages.h"
#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/RemoteConnection.h"
#include "Previews/PreviewStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>

using namespace pax;
using namespace std::chrono_literals;
using pax::testing::runToEnd;

namespace {

// A library of one archive and its Photos library, written before the host opens it.
struct FixtureLibrary {
    FixtureLibrary() : folder(pax::testing::makeScratchFolder("paxellon-remote-library-")) {
        const auto database = AppDatabase::open(folder / "index.sqlite");
        Archive archive;
        archive.name = "Alpha";
        archive.lastResolvedPath = (folder / "files").string();
        archive.createdAt = now();
        archive.updatedAt = archive.createdAt;
        alpha = *database->insertArchive(archive).id;
        archive.name = "Photos";
        archive.kind = ArchiveKind::photosLibrary;
        archive.lastResolvedPath.reset();
        photos = *database->insertArchive(archive).id;
        std::vector<Photo> rows;
        for (const auto& [archiveID, name] :
             {std::pair{alpha, "a.jpg"}, std::pair{alpha, "b.jpg"}, std::pair{photos, "p.jpg"}}) {
            Photo photo;
            photo.archiveId = archiveID;
            photo.relativePath = name;
            photo.fileName = name;
            photo.fileExtension = "jpg";
            photo.processingState = ProcessingState::complete;
            photo.fileModifiedAt = archive.createdAt;
            photo.createdAt = archive.createdAt;
            photo.updatedAt = archive.createdAt;
            rows.push_back(photo);
        }
        ids = database->insertPhotos(rows);
        // With their previews stored, as indexing leaves them: the store
        // queues complete photos without one for indexing again when it opens.
        std::vector<PreviewRecord> previews;
        for (std::size_t i = 0; i < ids.size(); ++i)
            previews.push_back(PreviewRecord{ids[i], rows[i].archiveId, Blob{'J', 'P', 'E', 'G'}});
        PreviewStore::open(folder / "previews.sqlite")->savePreviews(previews);
    }
    ~FixtureLibrary() { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
    std::int64_t alpha = 0;
    std::int64_t photos = 0;
    std::vector<std::int64_t> ids;
};

template <class T>
T decoded(const RemoteResponse& response) {
    EXPECT_EQ(response.status, 200);
    return RemoteProtocol::decodeBody<T>(response.body);
}

}  // namespace

TEST(RemoteHostProcessTests, APairedDeviceReadsAndEditsTheLibraryOfAHostInAnotherProcess) {
    FixtureLibrary library;
    kittest::HostProcess host(PAXELLON_REMOTE_TEST_HOST, {"--library", library.folder.string()});
    const RemoteIdentity device;
    auto body = [&]() -> QCoro::Task<> {
        const auto invite =
            PairingInvite::fromLink(host.inviteLink(), RemoteDate(std::chrono::system_clock::now()));
        const auto hello = kittest::laptopHello();
        auto paired = co_await RemoteConnection::pair(invite, device, hello, 5s, 5s, {}, [] {});
        auto& connection = paired.connection;
        // Every request's parts are named before it is awaited (GCC 12 and temporaries in co_await).
        auto ask = [&](std::string op, std::optional<RemoteConnection::Meta> meta, Bytes requestBody) {
            return connection->request(std::move(op), std::move(meta), std::move(requestBody), 10s);
        };

        const auto snapshot = decoded<LibrarySnapshotDTO>(co_await ask("library.snapshot", std::nullopt, {}));
        std::vector<std::int64_t> archives;
        for (const auto& archive : snapshot.archives) archives.push_back(archive.id);
        EXPECT_EQ(archives, std::vector<std::int64_t>{library.alpha});

        BrowseQueryDTO query;
        query.limit = 10;
        query.sort = PhotoSortDTO::nameAZ;
        const auto page = decoded<BrowsePageDTO>(
            co_await ask("browse.page", std::nullopt, RemoteProtocol::encodeBody(query)));
        std::vector<std::string> names;
        for (const auto& photo : page.photos) names.push_back(photo.fileName);
        EXPECT_EQ(names, (std::vector<std::string>{"a.jpg", "b.jpg"}));

        // A refusal reaches the client as an error with the host's status and reason.
        auto refusal = [&](std::string op, std::optional<RemoteConnection::Meta> meta,
                           Bytes requestBody) -> QCoro::Task<std::optional<RemoteError>> {
            try {
                co_await ask(std::move(op), std::move(meta), std::move(requestBody));
            } catch (...) {
                co_return kittest::remoteError(std::current_exception());
            }
            co_return std::nullopt;
        };
        RemoteConnection::Meta hiddenPhoto{{"photoID", std::to_string(library.ids[2])}};
        const auto hidden = co_await refusal("stacks.frames", hiddenPhoto, {});
        EXPECT_EQ(hidden.has_value() ? hidden->status() : 0, 404);
        EXPECT_EQ(hidden.has_value() ? hidden->text() : "", "not available to this device");

        const CollectionNameDTO name{std::nullopt, "Trip"};
        const auto created = decoded<CollectionEditResultDTO>(
            co_await ask("collections.create", std::nullopt, RemoteProtocol::encodeBody(name)));
        EXPECT_TRUE(created.collection);
        if (!created.collection) co_return;
        const CollectionMembersDTO members{created.collection->id, library.ids};
        const auto added = decoded<CollectionEditResultDTO>(
            co_await ask("collections.addPhotos", std::nullopt, RemoteProtocol::encodeBody(members)));
        EXPECT_EQ(added.changed, 2);
        EXPECT_EQ(added.collection ? added.collection->photoCount : -1, 2);

        // A body that is no JSON leaves the session up.
        Bytes broken(1, '{');
        const auto malformed = co_await refusal("browse.count", std::nullopt, broken);
        EXPECT_EQ(malformed.has_value() ? malformed->status() : 0, 400);
        const auto count = decoded<BrowseCountDTO>(
            co_await ask("browse.count", std::nullopt, RemoteProtocol::encodeBody(query)));
        EXPECT_EQ(count.count, 2);
        co_await connection->close();
    };
    runToEnd(body());
}
