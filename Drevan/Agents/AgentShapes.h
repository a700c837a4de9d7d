#pragma once

// The JSON objects agents receive for sources, collections, photos, hits and
// collection members, the small selection helpers around them, and the
// delivery of one export item or a manifest. Main thread.

#include "Agents/ExportReceiptStore.h"
#include "Database/SearchTypes.h"
#include "Database/Blob.h"
#include "Platform/Cancellation.h"

#include <QPointer>
#include <QUuid>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pax {

class AgentAccess;
class LibraryStore;
struct Archive;
struct CollectionReadMetadata;
struct CollectionSummary;
struct Photo;

namespace agentshapes {

nlohmann::json sourceObject(const LibraryStore& library, const Archive& archive);
nlohmann::json collectionObject(const CollectionReadMetadata& metadata);
nlohmann::json photoObject(const LibraryStore& library, const Photo& photo);
nlohmann::json memberObject(const LibraryStore& library, const Photo& photo, std::int64_t position);
nlohmann::json hitObjects(const LibraryStore& library, const std::vector<ScoredID>& hits,
                          const std::map<std::int64_t, Photo>& photos);
std::map<std::int64_t, Photo> photosWithIDs(const std::vector<Photo>& photos);
std::vector<ScoredID> hitsAtOrAbove(const std::vector<ScoredID>& hits, float threshold);
bool hasSource(std::int64_t id, const std::vector<Archive>& archives);
bool hasCollection(const std::vector<CollectionSummary>& collections, const nlohmann::json& arguments);
// "2024-03-01T08:15:00Z"
std::string isoUTC(std::int64_t secondsSince1970);

// One item of an export job: checks, reads the photo, chooses its source and
// name, and writes it through the process-wide export limiter.
QCoro::Task<AgentExportResult> exportItem(QPointer<AgentAccess> access, std::int64_t photoID,
                                          std::string kind, Blob destinationBookmark, QUuid generation,
                                          CancellationToken token);
QCoro::Task<AgentExportResult> writeManifest(QPointer<AgentAccess> access, std::string manifest,
                                             Blob destinationBookmark, QUuid generation,
                                             CancellationToken token);

}  // namespace agentshapes
}  // namespace pax
