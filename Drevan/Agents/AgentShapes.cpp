/*
 * Turns library records into the JSON that agents read, and carries out one export item or
 * manifest write. The object builders share photoObject, so members and search hits carry the same
 * photo fields plus a position or a score. The selection helpers are plain scans over lists the
 * caller passes in. The two export coroutines check the destination, gather what the write needs,
 * then queue it on the shared AgentExport limiter. Each wait in exportItem may outlive the library
 * or the agent access, so both are held through QPointer and tested again before further use.
 */
#include "Agents/AgentShapes.h"

#include "Agents/AgentAccess.h"
#include "Agents/AgentExport.h"
#include "Agents/AgentLibrary.h"
#include "Database/Archive.h"
#include "Database/CollectionReads.h"
#include "Database/Photo.h"
#include "Platform/AsyncLimiter.h"
#include "Previews/PreviewStore.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"

#include "AgentProtocol.h"

#include <ctime>
#include <filesystem>

namespace pax::agentshapes {

using nlohmann::json;

namespace {

// Reduces the drive states to one yes or no for agents. A drive still being checked counts as not
// connected. The switch has no default, so compilers that warn about unhandled enumerators point
// here when a state is added.
bool connected(LibraryStore::DriveConnection connection) {
    switch (connection) {
        case LibraryStore::DriveConnection::local:
        case LibraryStore::DriveConnection::networkWired:
        case LibraryStore::DriveConnection::networkWireless:
        case LibraryStore::DriveConnection::network:
            return true;
        case LibraryStore::DriveConnection::offline:
        case LibraryStore::DriveConnection::checking:
        case LibraryStore::DriveConnection::needsAccess:
        case LibraryStore::DriveConnection::unavailable:
            return false;
    }
    return false;
}

}  // namespace

std::string isoUTC(std::int64_t seconds) {
    const auto whole = static_cast<std::time_t>(seconds);
    std::tm parts{};
    ::gmtime_r(&whole, &parts);
    // A four-digit year needs 20 characters and the terminator, so 32 leaves room to spare.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

json sourceObject(const LibraryStore& library, const Archive& archive) {
    return {{"id", archive.id.value_or(0)},
            {"name", archive.name},
            {"connected", connected(library.driveConnection(archive))}};
}

// The cover is reported as null when there is none, not left out, and coverSource changes with it.
// Positions count from 0, and both total and count hold the full photo count.
json collectionObject(const CollectionReadMetadata& metadata) {
    return {{"id", metadata.id},
            {"name", metadata.name},
            {"total", metadata.photoCount},
            {"count", metadata.photoCount},
            {"order", metadata.order},
            {"orderTieBreak", metadata.tieBreak},
            {"positionBase", 0},
            {"coverPhotoID", metadata.coverPhotoID ? json(*metadata.coverPhotoID) : json(nullptr)},
            {"coverSource", metadata.coverPhotoID ? "derived_first_in_collection_order" : "none"},
            {"designatedCoverPhotoID", nullptr}};
}

// A photo whose archive is no longer listed still gets an object, with source "Unknown" and
// sourceConnected false. Metadata the photo lacks is omitted instead of being sent as null, so
// readers must test for the key.
json photoObject(const LibraryStore& library, const Photo& photo) {
    const Archive* archive = nullptr;
    for (const auto& candidate : library.archives())
        if (candidate.id && *candidate.id == photo.archiveId) {
            archive = &candidate;
            break;
        }
    json object = {{"id", photo.id.value_or(0)},
                   {"source_id", photo.archiveId},
                   {"filename", photo.fileName},
                   {"relativePath", photo.sourceRelativePath.value_or(photo.relativePath)},
                   {"source", archive ? archive->name : std::string("Unknown")},
                   {"sourceConnected", archive ? connected(library.driveConnection(*archive)) : false},
                   {"kind", photo.videoTimeSeconds ? "video_frame" : "photo"}};
    if (photo.pixelWidth) object["width"] = *photo.pixelWidth;
    if (photo.pixelHeight) object["height"] = *photo.pixelHeight;
    if (photo.cameraModel) object["camera"] = *photo.cameraModel;
    if (photo.lensModel) object["lens"] = *photo.lensModel;
    // The cast drops fractions of a second: a capture at 08:15:00.9 is reported as 08:15:00Z.
    if (photo.capturedAt)
        object["capturedAt"] = isoUTC(
            std::chrono::duration_cast<std::chrono::seconds>(photo.capturedAt->time_since_epoch()).count());
    if (photo.videoTimeSeconds) object["videoTimeSeconds"] = *photo.videoTimeSeconds;
    return object;
}

json memberObject(const LibraryStore& library, const Photo& photo, std::int64_t position) {
    json object = photoObject(library, photo);
    object["position"] = position;
    return object;
}

// Keeps the order of the hits. A hit without an entry in the map is skipped, so the array can be
// shorter than the hit list.
json hitObjects(const LibraryStore& library, const std::vector<ScoredID>& hits,
                const std::map<std::int64_t, Photo>& photos) {
    json objects = json::array();
    for (const auto& hit : hits) {
        const auto found = photos.find(hit.id);
        if (found == photos.end()) continue;
        json object = photoObject(library, found->second);
        object["score"] = hit.score;
        objects.push_back(std::move(object));
    }
    return objects;
}

// Photos without an ID are left out, and for a repeated ID emplace keeps the first photo.
std::map<std::int64_t, Photo> photosWithIDs(const std::vector<Photo>& photos) {
    std::map<std::int64_t, Photo> byID;
    for (const auto& photo : photos)
        if (photo.id) byID.emplace(*photo.id, photo);
    return byID;
}

// Needs hits sorted from best to worst, because it stops at the first score that falls short. With
// threshold 0.5, scores 0.9, 0.6, 0.4 keep two hits, while 0.9, 0.4, 0.6 would keep one. The
// negated comparison makes a NaN score stop the scan too.
std::vector<ScoredID> hitsAtOrAbove(const std::vector<ScoredID>& hits, float threshold) {
    std::vector<ScoredID> kept;
    for (const auto& hit : hits) {
        if (!(hit.score >= threshold)) break;
        kept.push_back(hit);
    }
    return kept;
}

bool hasSource(std::int64_t id, const std::vector<Archive>& archives) {
    for (const auto& archive : archives)
        if (archive.id && *archive.id == id) return true;
    return false;
}

// A missing collection_id is looked up as 0, so the answer is then false unless a summary has that
// ID.
bool hasCollection(const std::vector<CollectionSummary>& collections, const json& arguments) {
    const auto id = AgentAccess::int64Argument("collection_id", arguments).value_or(0);
    for (const auto& summary : collections)
        if (summary.id == id) return true;
    return false;
}

// Parameters are taken by value because the coroutine suspends and must own them across each wait.
// A kind other than "preview" exports the original, from the Photos library or from a file under
// the archive's root.
QCoro::Task<AgentExportResult> exportItem(QPointer<AgentAccess> access, std::int64_t photoID,
                                          std::string kind, Blob destinationBookmark, QUuid generation,
                                          CancellationToken token) {
    if (!access) throw CancelledError();
    access->requireExportDestination(generation, token);
    LibraryStore* library = access->library();
    if (!library) throw AgentError("Photo not found");
    QPointer<LibraryStore> store(library);
    std::vector<Photo> photos;
    {
        auto reads = makeStoreAgentLibrary(*library);
        std::vector<std::int64_t> ids{photoID};
        photos = co_await reads->photos(std::move(ids));
    }
    // Either object may have been destroyed during the read, which ends the export as cancelled,
    // not as failed.
    if (!access || !store) throw CancelledError();
    if (photos.empty()) throw AgentError("Photo not found");
    const Photo photo = photos.front();

    AgentExport::Payload payload;
    std::string fileName = photo.fileName;
    std::optional<std::string> temporary;
    if (kind == "preview") {
        auto previews = store->previewStore();
        if (!previews) throw AgentError("Cached preview unavailable");
        const auto stored = co_await previews->previewDataAsync(photoID);
        if (!stored) throw AgentError("Cached preview unavailable");
        payload = AgentExport::PreviewSource{*stored};
    } else if (store->isPhotosLibraryPhoto(photo)) {
        // The Photos library stand-in hands over a private copy of its original.
        const bool allowNetwork = store->settings().photosNetworkFetch();
        temporary = photo.videoTimeSeconds ? co_await store->exportPhotosVideoToTemp(photo, allowNetwork)
                                           : co_await store->exportPhotosItemToTemp(photo, allowNetwork);
        if (!temporary) throw AgentError("Photo Library original is unavailable");
        payload = AgentExport::TemporaryOriginal{*temporary};
    } else {
        const Archive* archive = nullptr;
        for (const auto& candidate : store->archives())
            if (candidate.id && *candidate.id == photo.archiveId) archive = &candidate;
        if (!archive || !archive->rootBookmark) throw AgentError("Original source unavailable");
        const std::string path = photo.sourceRelativePath.value_or(photo.relativePath);
        const auto slash = path.rfind('/');
        // Uses the last path component as the name: "2024/trip/a.jpg" gives "a.jpg", and a path
        // without a slash is used whole.
        fileName = slash == std::string::npos ? path : path.substr(slash + 1);
        payload = AgentExport::FileSource{*archive->rootBookmark, path};
    }
    // Deletes the temporary original when the coroutine ends, whether the write succeeds, fails or
    // is refused by the checks below. It lives in the coroutine frame, so the file stays until the
    // awaited write is over. Errors are swallowed because a destructor must not throw. Previews
    // and file sources leave the path empty.
    struct RemoveTemporary {
        std::optional<std::string> path;
        ~RemoveTemporary() {
            std::error_code ignored;
            if (path) std::filesystem::remove(*path, ignored);
        }
    } removal{temporary};
    if (!access) throw CancelledError();
    // Checked a second time because the destination or the token may have changed while the photo,
    // preview or original was being fetched.
    access->requireExportDestination(generation, token);
    // The job holds its own payload, name, bookmark and token, so it needs neither the library nor
    // the agent access once queued.
    auto perform = [payload = std::move(payload), fileName, destinationBookmark, token]() {
        return AgentExport::perform(payload, fileName, destinationBookmark, token);
    };
    co_return co_await AgentExport::limiter().run(perform);
}

// Shares the limiter with the items. One check is enough here, as nothing is awaited between it
// and the queued write.
QCoro::Task<AgentExportResult> writeManifest(QPointer<AgentAccess> access, std::string manifest,
                                             Blob destinationBookmark, QUuid generation,
                                             CancellationToken token) {
    if (!access) throw CancelledError();
    access->requireExportDestination(generation, token);
    auto perform = [manifest = std::move(manifest), destinationBookmark, token]() {
        return AgentExport::perform(AgentExport::Manifest{manifest}, "Paxellon-export.json",
                                    destinationBookmark, token);
    };
    co_return co_await AgentExport::limiter().run(perform);
}

}  // namespace pax::agentshapes
