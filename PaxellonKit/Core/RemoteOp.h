#pragma once

// The thirty operation names of the remote protocol with their groups and
// features, the request limits both ends enforce, and the extension lists of
// remote video playback.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace pax {

namespace RemoteOp {

inline constexpr std::string_view sessionHello = "session.hello";
inline constexpr std::string_view pairingRequest = "pairing.request";
inline constexpr std::string_view librarySnapshot = "library.snapshot";
inline constexpr std::string_view browsePage = "browse.page";
inline constexpr std::string_view browseCount = "browse.count";
inline constexpr std::string_view browseFilterOptions = "browse.filterOptions";
inline constexpr std::string_view photosByIDs = "photos.byIDs";
inline constexpr std::string_view searchText = "search.text";
inline constexpr std::string_view searchImage = "search.image";
inline constexpr std::string_view searchSuggestions = "search.suggestions";
inline constexpr std::string_view searchSnapshotOpen = "search.snapshotOpen";
inline constexpr std::string_view searchSnapshotRefine = "search.snapshotRefine";
inline constexpr std::string_view searchSnapshotPage = "search.snapshotPage";
inline constexpr std::string_view stacksFrames = "stacks.frames";
inline constexpr std::string_view mediaPreview = "media.preview";
inline constexpr std::string_view mediaPreviewBatch = "media.previewBatch";
inline constexpr std::string_view mediaRender = "media.render";
inline constexpr std::string_view mediaOriginal = "media.original";
inline constexpr std::string_view mediaPlaybackPrepare = "media.playbackPrepare";
inline constexpr std::string_view mediaPlayback = "media.playback";
inline constexpr std::string_view mediaDescribe = "media.describe";
inline constexpr std::string_view browseFolders = "browse.folders";
inline constexpr std::string_view hostEvents = "host.events";
inline constexpr std::string_view sessionPing = "session.ping";
inline constexpr std::string_view collectionsCreate = "collections.create";
inline constexpr std::string_view collectionsRename = "collections.rename";
inline constexpr std::string_view collectionsDelete = "collections.delete";
inline constexpr std::string_view collectionsAddPhotos = "collections.addPhotos";
inline constexpr std::string_view collectionsRemovePhotos = "collections.removePhotos";
inline constexpr std::string_view collectionsReorder = "collections.reorder";

// Meta keys of requests and replies.
inline constexpr std::string_view metaPhotoID = "photoID";
inline constexpr std::string_view metaOffset = "offset";
inline constexpr std::string_view metaLength = "length";
inline constexpr std::string_view metaMaxPixel = "maxPixel";
inline constexpr std::string_view metaReason = "reason";
inline constexpr std::string_view metaMore = "more";
inline constexpr std::string_view metaRelevanceAnchor = "relevanceAnchor";

// All thirty, in their order.
const std::set<std::string, std::less<>>& all();
// Operations 3 to 22: reads of the shared library.
const std::set<std::string, std::less<>>& libraryReads();
// The six collection edits.
const std::set<std::string, std::less<>>& collectionEdits();
// The two above together: what the host core hands to the library dispatcher.
const std::set<std::string, std::less<>>& libraryOperations();
// The fourteen operations that need a hello feature, with that feature.
const std::map<std::string, std::string, std::less<>>& requiredFeatures();

// Throws RemoteError::denied(501, "unsupported op") when `op` needs a feature
// the peer's hello does not list; the client then sends nothing.
void requireFeature(std::string_view op, const std::set<std::string>& peerFeatures);

}  // namespace RemoteOp

namespace RemoteLimits {
inline constexpr std::int64_t maxPageSize = 500;
inline constexpr std::int64_t maxIDsPerRequest = 2000;
inline constexpr std::int64_t maxPreviewBatch = 200;
inline constexpr std::int64_t maxSearchResults = 5000;
inline constexpr std::int64_t maxQueryBytes = 256;
inline constexpr std::int64_t maxImageQueryBytes = 32768;
inline constexpr std::int64_t maxFilterBytes = 49152;
inline constexpr std::int64_t maxImageQueryPixels = 1024;
inline constexpr std::int64_t maxRenderPixels = 2048;
inline constexpr std::int64_t minRenderPixels = 256;
inline constexpr std::int64_t maxFolderPathBytes = 2048;
inline constexpr std::int64_t maxSuggestions = 16;
inline constexpr std::int64_t maxFolderEntries = 1000;
inline constexpr std::int64_t maxCollectionNameBytes = 256;
inline constexpr std::int64_t maxReorderIDs = 1000;

// "maxPixel" of "media.render" as a client asks for it.
inline constexpr std::int64_t clampRenderPixels(std::int64_t maxPixel) {
    return maxPixel < minRenderPixels   ? minRenderPixels
           : maxPixel > maxRenderPixels ? maxRenderPixels
                                        : maxPixel;
}
// "count" of a suggestions request as a client sends it.
inline constexpr std::int64_t clampSuggestions(std::int64_t count) {
    return count > maxSuggestions ? maxSuggestions : count;
}

// The largest whole reply a client takes for `op`, from the bounds above:
// a reply past it is a hostile or broken host's, never a real answer.
std::int64_t maxReplyBytes(std::string_view op);
}  // namespace RemoteLimits

namespace PlaybackFormats {
const std::set<std::string, std::less<>>& nativeContainerExtensions();
const std::set<std::string, std::less<>>& cameraRawExtensions();
bool isCameraRaw(std::string_view extension);
bool isNativeContainer(std::string_view extension);
}  // namespace PlaybackFormats

// ASCII lower case, as file extensions and codec names are compared.
std::string asciiLowercased(std::string_view text);

}  // namespace pax
