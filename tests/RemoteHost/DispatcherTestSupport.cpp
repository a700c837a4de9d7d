#include "DispatcherTestSupport.h"

#include "Database/DatabasePool.h"
#include "Database/Sqlite.h"
#include "Platform/UserDefaults.h"
#include "Sources/SecurityScopedBookmarkStore.h"

#include <chrono>

namespace pax::testing {

namespace {

Date day(int seconds) {
    // 2024-03-01 00:00:00 UTC.
    return Date(std::chrono::milliseconds(1'709'251'200'000LL + seconds * 1000LL));
}

}  // namespace

QCoro::Task<PreviewTable> TestHostServices::compatiblePreviews(PreviewTable previews, bool acceptsAVIF,
                                                               CancellationToken) {
    // Recorded before `failure` runs, so a call that ends in a throw still shows up in the list.
    avifAsked.push_back(acceptsAVIF);
    if (failure) failure();
    // The size test keeps the four-byte read inside short blobs. A match is replaced whole: "AVIF"
    // plus any payload becomes just the four bytes "JPEG".
    for (auto& [id, bytes] : previews)
        if (!acceptsAVIF && bytes.size() >= 4 && std::string(bytes.begin(), bytes.begin() + 4) == "AVIF")
            bytes = Blob{'J', 'P', 'E', 'G'};
    co_return previews;
}

// `settings` is declared ahead of `store_`, so it is built before the store that takes it and
// destroyed after it.
DispatcherTest::DispatcherTest()
    : settings(UserDefaults::standard()),
      store_(std::make_unique<LibraryStore>(settings, store::Services{}, LibraryStore::Options{true})) {}

DispatcherTest::~DispatcherTest() = default;

void DispatcherTest::SetUp() {
    runToEnd(store_->open());
    // db() dereferences this pointer, so a store that failed to open must stop the test here.
    ASSERT_NE(store_->db(), nullptr);
}

std::int64_t DispatcherTest::addArchive(const std::string& name, const std::string& root, bool photos) {
    Archive archive;
    archive.name = name;
    archive.kind = photos ? ArchiveKind::photosLibrary : ArchiveKind::fileSystem;
    if (!photos) archive.lastResolvedPath = root;
    archive.createdAt = day(0);
    archive.updatedAt = archive.createdAt;
    // The size before the push gives 0, 1, 2 in order of adding, shared with addFolderArchive.
    archive.sortOrder = static_cast<std::int64_t>(archives.size());
    const auto id = *db().insertArchive(archive).id;
    archives.push_back(id);
    return id;
}

std::int64_t DispatcherTest::addFolderArchive(const std::string& name, const std::filesystem::path& root) {
    Archive archive;
    archive.name = name;
    archive.lastResolvedPath = root.string();
    archive.rootBookmark = SecurityScopedBookmarkStore::makeUnscopedBookmarkForTesting(root.string());
    archive.createdAt = day(0);
    archive.updatedAt = archive.createdAt;
    archive.sortOrder = static_cast<std::int64_t>(archives.size());
    const auto id = *db().insertArchive(archive).id;
    archives.push_back(id);
    return id;
}

std::vector<std::int64_t> DispatcherTest::addPhotos(const std::vector<PhotoRow>& rows) {
    std::vector<Photo> photos;
    for (const auto& row : rows) {
        Photo photo;
        // An index outside the archives made so far, negative ones included, throws from at().
        photo.archiveId = archives.at(static_cast<std::size_t>(row.archive));
        photo.relativePath = row.path;
        // "2024/trip/a.b.jpg" gives folder "2024/trip", name "a.b.jpg" and extension "jpg"; a bare
        // "a" leaves folder and extension empty.
        const auto slash = row.path.rfind('/');
        photo.fileName = slash == std::string::npos ? row.path : row.path.substr(slash + 1);
        photo.folderPath = slash == std::string::npos ? std::string() : row.path.substr(0, slash);
        const auto dot = photo.fileName.rfind('.');
        photo.fileExtension = dot == std::string::npos ? std::string() : photo.fileName.substr(dot + 1);
        photo.fileSize = row.fileSize;
        photo.fileModifiedAt = day(row.modified);
        if (row.captured) photo.capturedAt = day(*row.captured);
        photo.cameraModel = row.camera;
        if (row.video) photo.videoTimeSeconds = 0;
        photo.processingState = row.state;
        photo.createdAt = day(0);
        photo.updatedAt = photo.createdAt;
        photos.push_back(std::move(photo));
    }
    return db().insertPhotos(photos);
}

void DispatcherTest::reload() {
    runToEnd(store_->reloadArchives());
    runToEnd(store_->reloadCollections());
    store_->setLibraryRevision(store_->libraryRevision() + 1);
}

void DispatcherTest::sql(const std::string& statement) {
    db().dbWriter().write([&](Connection& connection) { connection.execute(statement); });
}

RemoteReply DispatcherTest::send(const std::string& op, const RemoteRequest::Meta& meta,
                                 const std::string& body) {
    RemoteRequest request;
    request.op = op;
    request.meta = meta;
    request.body = Bytes(body.begin(), body.end());
    // Each request gets a new dispatcher, so what carries over between requests lives in the store
    // and `host`.
    auto handler = dispatcher();
    return runToEnd(handler.handle(std::move(request), "peer-1"));
}

std::string DispatcherTest::reasonOf(const RemoteReply& reply) {
    if (!reply.meta) return {};
    const auto found = reply.meta->find("reason");
    return found == reply.meta->end() ? std::string() : found->second;
}

void expectRefusal(const RemoteReply& reply, std::int64_t status, std::string_view reason) {
    EXPECT_EQ(reply.status, status);
    // Stops before the next line would dereference missing meta.
    ASSERT_TRUE(reply.meta.has_value());
    EXPECT_EQ(*reply.meta, (RemoteReply::Meta{{"reason", std::string(reason)}}));
    EXPECT_TRUE(reply.body.empty());
    EXPECT_EQ(reply.stream, nullptr);
}

}  // namespace pax::testing
