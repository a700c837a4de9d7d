/*
 * Cuts the thirty operation names into groups by their position in one ordered table, maps
 * operations to the hello feature they need, bounds reply sizes and classifies video extensions.
 * The groups and the feature map are function-local statics, built on first call and then handed
 * out by const reference. requireFeature looks an operation up in that map and throws when the
 * peer lacks the feature. maxReplyBytes keeps no state and works from the header's limits alone.
 */
#include "PaxellonKit/Core/RemoteOp.h"

#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/Core/RemoteProtocol.h"

#include <array>

namespace pax {

std::string asciiLowercased(std::string_view text) {
    std::string lower(text);
    // Only the bytes A to Z change, whatever the locale, so the bytes of a multi-byte UTF-8
    // character pass through untouched.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

namespace RemoteOp {
namespace {

using TextSet = std::set<std::string, std::less<>>;

// The order carries meaning: the groups below are position ranges, so a name inserted in the
// middle would shift its successors into other groups. Positions 1, 2, 23 and 24 (hello, pairing,
// host events, ping) belong to neither reads nor edits.
constexpr std::array<std::string_view, 30> kOrdered = {
    sessionHello,
    pairingRequest,
    librarySnapshot,
    browsePage,
    browseCount,
    browseFilterOptions,
    photosByIDs,
    searchText,
    searchImage,
    searchSuggestions,
    searchSnapshotOpen,
    searchSnapshotRefine,
    searchSnapshotPage,
    stacksFrames,
    mediaPreview,
    mediaPreviewBatch,
    mediaRender,
    mediaOriginal,
    mediaPlaybackPrepare,
    mediaPlayback,
    mediaDescribe,
    browseFolders,
    hostEvents,
    sessionPing,
    collectionsCreate,
    collectionsRename,
    collectionsDelete,
    collectionsAddPhotos,
    collectionsRemovePhotos,
    collectionsReorder,
};

// The names are copied into owning strings and iterate alphabetically, not in table order. The
// index is unchecked, so the bounds must stay within 1 to 30.
TextSet range(std::size_t first, std::size_t last) {  // 1-based, inclusive
    TextSet set;
    for (std::size_t i = first; i <= last; ++i) set.emplace(kOrdered[i - 1]);
    return set;
}

}  // namespace

const TextSet& all() {
    static const TextSet set = range(1, 30);
    return set;
}

const TextSet& libraryReads() {
    static const TextSet set = range(3, 22);
    return set;
}

const TextSet& collectionEdits() {
    static const TextSet set = range(25, 30);
    return set;
}

const TextSet& libraryOperations() {
    static const TextSet set = [] {
        // Starts from a copy, so the shared reads set stays as it is; 20 reads and 6 edits give 26
        // names.
        TextSet both = libraryReads();
        both.insert(collectionEdits().begin(), collectionEdits().end());
        return both;
    }();
    return set;
}

// The transparent comparator lets requireFeature search with a string_view without building a
// string first.
const std::map<std::string, std::string, std::less<>>& requiredFeatures() {
    static const std::map<std::string, std::string, std::less<>> map = [] {
        std::map<std::string, std::string, std::less<>> m;
        const auto add = [&m](std::string_view op, std::string_view feature) {
            m.emplace(std::string(op), std::string(feature));
        };
        add(searchImage, RemoteProtocol::featureImageSearch);
        add(searchSnapshotOpen, RemoteProtocol::featureSearchSnapshots);
        add(searchSnapshotRefine, RemoteProtocol::featureSearchSnapshots);
        add(searchSnapshotPage, RemoteProtocol::featureSearchSnapshots);
        add(mediaPlaybackPrepare, RemoteProtocol::featurePlayback);
        add(mediaPlayback, RemoteProtocol::featurePlayback);
        add(mediaDescribe, RemoteProtocol::featureMediaInfo);
        add(browseFolders, RemoteProtocol::featureFolders);
        // Positions 25 to 30 are the collection edits, the same bounds as in collectionEdits();
        // the two must change together.
        for (std::size_t i = 25; i <= 30; ++i) add(kOrdered[i - 1], RemoteProtocol::featureCollectionEditing);
        return m;
    }();
    return map;
}

void requireFeature(std::string_view op, const std::set<std::string>& peerFeatures) {
    const auto& features = requiredFeatures();
    const auto found = features.find(op);
    // An operation without an entry passes, and so does a name the protocol does not know; this
    // checks features, not whether the operation exists.
    if (found == features.end()) return;
    if (!peerFeatures.contains(found->second)) throw RemoteError::unsupportedOp();
}

}  // namespace RemoteOp

namespace RemoteLimits {

// The products are 64-bit. A browse page may reach 500 * 16384 = 8,192,000 bytes, and a folder
// listing 1000 * (2048 + 1024) = 3,072,000. A name that matches none of the tests gets the final 8
// MiB.
std::int64_t maxReplyBytes(std::string_view op) {
    constexpr std::int64_t mebibyte = 1024 * 1024;
    // A photo record is a few hundred bytes of JSON; 16 KiB each leaves room
    // for long names and every optional field.
    constexpr std::int64_t recordBytes = 16 * 1024;
    // A preview or a render at the largest size the protocol allows.
    constexpr std::int64_t imageBytes = 16 * mebibyte;
    if (op == RemoteOp::browsePage) return maxPageSize * recordBytes;
    if (op == RemoteOp::photosByIDs || op == RemoteOp::stacksFrames) return maxIDsPerRequest * recordBytes;
    if (op == RemoteOp::mediaPreview || op == RemoteOp::mediaRender) return imageBytes;
    if (op == RemoteOp::mediaPreviewBatch) return maxPreviewBatch * mebibyte;
    if (op == RemoteOp::browseFolders) return maxFolderEntries * (maxFolderPathBytes + 1024);
    if (op == RemoteOp::searchSuggestions || op == RemoteOp::sessionPing) return mebibyte;
    // Search replies hold at most maxSearchResults scored ids; snapshots,
    // descriptions, counts and collection results are small.
    return 8 * mebibyte;
}

}  // namespace RemoteLimits

namespace PlaybackFormats {

const std::set<std::string, std::less<>>& nativeContainerExtensions() {
    static const std::set<std::string, std::less<>> set = {"mov", "mp4", "m4v", "3gp", "3g2"};
    return set;
}

const std::set<std::string, std::less<>>& cameraRawExtensions() {
    static const std::set<std::string, std::less<>> set = {"r3d", "crm", "nev", "ari", "arx", "zraw"};
    return set;
}

// Expects the extension without its dot: "R3D" matches as "r3d", while ".r3d" does not.
bool isCameraRaw(std::string_view extension) {
    return cameraRawExtensions().contains(asciiLowercased(extension));
}

bool isNativeContainer(std::string_view extension) {
    return nativeContainerExtensions().contains(asciiLowercased(extension));
}

}  // namespace PlaybackFormats

}  // namespace pax
