#pragma once

// Status codes, protocol constants and feature names of the remote protocol,
// and the body coder every JSON message goes through.

#include "PaxellonKit/Core/Bytes.h"
#include "PaxellonKit/Core/RemoteJSON.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pax {

// JSON arrays of texts, the reply body of "search.suggestions".
void toJSON(nlohmann::json& json, const std::vector<std::string>& texts);
void fromJSON(const nlohmann::json& json, std::vector<std::string>& texts);

namespace RemoteStatus {
inline constexpr std::int64_t ok = 200;
inline constexpr std::int64_t badRequest = 400;
inline constexpr std::int64_t unauthorized = 401;
inline constexpr std::int64_t forbidden = 403;
inline constexpr std::int64_t notFound = 404;
inline constexpr std::int64_t tooLarge = 413;
inline constexpr std::int64_t notAllowed = 405;
inline constexpr std::int64_t tooManyRequests = 429;
inline constexpr std::int64_t notImplemented = 501;
inline constexpr std::int64_t unavailable = 503;
}  // namespace RemoteStatus

namespace RemoteProtocol {

inline constexpr int version = 1;
inline constexpr std::int64_t minorVersion = 0;
inline constexpr std::size_t maxFrameSize = 65519;
inline constexpr std::size_t chunkSize = 61440;
inline constexpr std::string_view serviceType = "_paxellon._tcp";

// The prologue of the session handshakes: a fixed label and the version digit, 12 bytes.
const Bytes& sessionPrologue();

inline constexpr std::string_view featurePreviews = "previews";
inline constexpr std::string_view featureRender = "render";
inline constexpr std::string_view featureSearch = "search";
inline constexpr std::string_view featureEvents = "events";
inline constexpr std::string_view featurePlayback = "playback";
inline constexpr std::string_view featureMediaInfo = "mediaInfo";
inline constexpr std::string_view featureFolders = "folders";
inline constexpr std::string_view featureCollectionEditing = "collectionEditing";
inline constexpr std::string_view featureSearchSort = "searchSort";
inline constexpr std::string_view featureSearchRelevance = "searchRelevance";
inline constexpr std::string_view featureImageSearch = "imageSearch";
inline constexpr std::string_view featureLibraryFilters = "libraryFilters";
inline constexpr std::string_view featureSearchSnapshots = "searchSnapshots";
inline constexpr std::string_view featureAvifPreviews = "avifPreviews";

// The fourteen features this build offers; both hellos list them.
const std::set<std::string>& features();

// Meta entry of "media.preview" and "media.previewBatch" asking for AVIF bytes.
inline constexpr std::string_view previewCodecKey = "previewCodec";
inline constexpr std::string_view previewCodecAVIF = "avif";

namespace detail {
using Writer = void (*)(nlohmann::json&, const void*);
using Reader = void (*)(const nlohmann::json&, void*);
Bytes encodeWith(const void* value, Writer writer);
void decodeWith(std::string_view bytes, void* value, Reader reader);
}  // namespace detail

// The JSON body of a message, written by the shared writer. Throws RemoteJSONError.
template <class T>
Bytes encodeBody(const T& value) {
    return detail::encodeWith(
        &value, [](nlohmann::json& json, const void* p) { toJSON(json, *static_cast<const T*>(p)); });
}

// A message read from its JSON body by the shared reader. Throws RemoteJSONError;
// a host answers that with status 400.
template <class T>
T decodeBody(std::string_view bytes) {
    T value{};
    detail::decodeWith(bytes, &value,
                       [](const nlohmann::json& json, void* p) { fromJSON(json, *static_cast<T*>(p)); });
    return value;
}
template <class T>
T decodeBody(const Bytes& bytes) {
    return decodeBody<T>(asStringView(bytes));
}

}  // namespace RemoteProtocol

}  // namespace pax
