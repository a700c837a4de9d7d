/*
 * Turns typed library calls into requests on one shared RemoteConnection and decodes the replies.
 * A typical method checks host features and argument limits, builds a meta map or an encoded body,
 * passes it through send, and decodes the reply body. Original and playback reads go through
 * streamed instead, which hands the connection a sink for the bytes and returns only what the
 * reply's meta says; the collection edits share editCollections. Feature tests ask the connection
 * at each call, so nothing about the host is cached here. Failed checks throw RemoteError inside
 * the coroutine, so the caller meets them when it awaits the task.
 */
#include "PaxellonKit/RemoteLibraryClient.h"

#include "PaxellonKit/Core/CLocaleNumbers.h"
#include "PaxellonKit/Core/PhotoRowsJSON.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/RemoteBody.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace pax {

namespace {

using Meta = std::map<std::string, std::string>;

// Largest encoded photo query that is sent, inclusive: a body of 49152 bytes passes and one of
// 49153 is refused. The size is measured on the encoded body, so it can be tested only after
// encodeBody has run.
constexpr std::int64_t maxPhotoQueryBytes = 49152;
constexpr std::string_view unsupportedOp = "unsupported op";

// A whole decimal number with an optional sign, in the C locale.
std::optional<std::int64_t> parseWhole(std::string_view text) {
    // from_chars takes a leading minus but not a plus, so the plus is stripped by hand. What
    // follows must then not be a minus: without that test "+-5" would be read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    // Catches both an empty value and a lone "+", which is empty once the sign is gone.
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check makes the whole text count: "12px" parses 12 but stops at the "p", so it gives
    // none. A number too large for 64 bits sets the error and also gives none rather than a
    // clipped value.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A finite float above zero, the whole text in the C locale.
std::optional<float> parseAnchor(std::string_view text) {
    // Same sign handling as parseWhole: "+0.5" is accepted and "+-0.5" is not.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    float value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // from_chars also accepts the words "inf" and "nan", so a successful parse is not yet a usable
    // number. Zero and negative values are dropped here as well.
    if (!std::isfinite(value) || !(value > 0)) return std::nullopt;
    return value;
}

// Tells a missing key (none) from a key with an empty value (an empty string). The value is
// returned as a copy, so it does not depend on how long the map lives.
std::optional<std::string> metaValue(const Meta& meta, std::string_view key) {
    const auto it = meta.find(std::string(key));
    if (it == meta.end()) return std::nullopt;
    return it->second;
}

// Meta for the operations that name one photo. They carry the id here instead of in the body;
// callers may add further keys to the returned map before sending it.
Meta photoMeta(std::int64_t photoID) {
    Meta meta;
    meta[std::string(RemoteOp::metaPhotoID)] = formatDecimal(photoID);
    return meta;
}

// The error for arguments that break the protocol's limits and for replies that contradict the
// request; the two cases look the same to the caller.
RemoteError violation() {
    return RemoteError(RemoteError::Case::protocolViolation);
}

// The refusal for an operation the host does not offer. It is built locally as a 501 denial, with
// no round trip.
RemoteError unsupported() {
    return RemoteError::denied(501, std::string(unsupportedOp));
}

}  // namespace

SearchAnswer SearchAnswer::fromReply(const Meta& meta, const Bytes& body) {
    SearchAnswer answer;
    answer.hits = ScoredIDDTO::decodeList(body);
    // A missing key and an unreadable number both leave the field empty, so a bad value here costs
    // only this hint and not the hits.
    if (const auto text = metaValue(meta, depthCapKey)) answer.depthCap = parseWhole(*text);
    if (const auto text = metaValue(meta, relevanceAnchorKey)) answer.relevanceAnchor = parseAnchor(*text);
    return answer;
}

RemoteLibraryClient::OriginalInfo RemoteLibraryClient::OriginalInfo::fromMeta(const Meta& meta,
                                                                              std::int64_t offset) {
    // Starts from the struct's defaults, so a reply without a file name keeps "photo" and one
    // without a readable length keeps 0.
    OriginalInfo info;
    if (const auto text = metaValue(meta, "length"))
        if (const auto value = parseWhole(*text)) info.length = *value;
    if (const auto text = metaValue(meta, "filename")) info.filename = *text;
    info.contentType = metaValue(meta, "contentType");
    // Both numbers are the host's: their sum must still be a length.
    if (offset < 0 || info.length > std::numeric_limits<std::int64_t>::max() - offset) throw violation();
    // Fallback for a host that gives no total: a read from offset 100 that brought 50 bytes
    // implies a file of 150. If the meta also holds a readable totalLength, say 1000, that value
    // replaces the 150.
    info.totalLength = offset + info.length;
    if (const auto text = metaValue(meta, "totalLength"))
        if (const auto value = parseWhole(*text)) info.totalLength = *value;
    return info;
}

// The connection must not be null: feature tests and requests dereference it without a check.
RemoteLibraryClient::RemoteLibraryClient(std::shared_ptr<RemoteConnection> connection)
    : connection_(std::move(connection)) {}

// Looks the name up in the feature list of the host's hello. This is not the negotiated set that
// the preview calls consult for their codec.
bool RemoteLibraryClient::hostOffers(std::string_view feature) const {
    return connection_->hostHello().features.count(std::string(feature)) > 0;
}

bool RemoteLibraryClient::supportsSearchSnapshots() const {
    return hostOffers("searchSnapshots");
}
bool RemoteLibraryClient::supportsPlayback() const {
    return hostOffers("playback");
}
bool RemoteLibraryClient::supportsMediaInfo() const {
    return hostOffers("mediaInfo");
}
bool RemoteLibraryClient::supportsFolders() const {
    return hostOffers("folders");
}
bool RemoteLibraryClient::supportsCollectionEditing() const {
    return hostOffers("collectionEditing");
}
bool RemoteLibraryClient::hostSortsSearch() const {
    // The flag is optional, and a host that lists the feature but leaves the flag out counts as
    // sorting. Only an explicit false turns it off.
    return hostOffers("searchSort") && connection_->hostHello().sortsSearch.value_or(true);
}
bool RemoteLibraryClient::canEditCollections() const {
    // Here a missing flag means no, the opposite default to hostSortsSearch. editCollections tests
    // the feature alone, so this flag guides the caller and does not stop an edit from being sent.
    return hostOffers("collectionEditing") && connection_->hostHello().canEditCollections.value_or(false);
}

// Common path of the calls that get their whole reply in memory. The view op is copied into a
// string for the connection, and the remaining arguments are moved on, so callers give up their
// body and meta. The connection takes the timeout before the scheduling, unlike this method.
QCoro::Task<RemoteResponse> RemoteLibraryClient::send(std::string_view op, std::optional<Meta> meta,
                                                      Bytes body, Scheduling scheduling,
                                                      std::chrono::nanoseconds timeout,
                                                      CancellationToken cancellation) const {
    co_return co_await connection_->request(std::string(op), std::move(meta), std::move(body), timeout,
                                            std::move(scheduling), std::move(cancellation));
}

QCoro::Task<> RemoteLibraryClient::ping() const {
    // The reply is dropped: finishing without an exception is the whole answer.
    co_await send(RemoteOp::sessionPing, std::nullopt, {}, Scheduling::normal());
}

QCoro::Task<LibrarySnapshotDTO> RemoteLibraryClient::librarySnapshot() const {
    const RemoteResponse reply =
        co_await send(RemoteOp::librarySnapshot, std::nullopt, {}, Scheduling::normal());
    co_return RemoteProtocol::decodeBody<LibrarySnapshotDTO>(reply.body);
}

QCoro::Task<BrowsePageDTO> RemoteLibraryClient::browsePage(BrowseQueryDTO query) const {
    // Checked before encoding, so an invalid query costs no request. browseCount applies the same
    // test to the same query type, so a query accepted by one passes the check in the other.
    if (!query.isValid()) throw violation();
    const RemoteResponse reply = co_await send(RemoteOp::browsePage, std::nullopt,
                                               RemoteProtocol::encodeBody(query), Scheduling::normal());
    // Pages of photos have their own decoder, as do the lists from photos and stackFrames; the
    // count reply goes through the generic decodeBody.
    co_return decodeBrowsePageBody(reply.body);
}

QCoro::Task<BrowseCountDTO> RemoteLibraryClient::browseCount(BrowseQueryDTO query) const {
    if (!query.isValid()) throw violation();
    const RemoteResponse reply = co_await send(RemoteOp::browseCount, std::nullopt,
                                               RemoteProtocol::encodeBody(query), Scheduling::normal());
    co_return RemoteProtocol::decodeBody<BrowseCountDTO>(reply.body);
}

QCoro::Task<FilterOptionsDTO> RemoteLibraryClient::filterOptions(std::optional<std::int64_t> scope,
                                                                 std::optional<std::string> folderPath,
                                                                 std::optional<std::int64_t> collectionID,
                                                                 std::optional<bool> includePhotosLibrary,
                                                                 Scheduling scheduling) const {
    // The arguments go into the request as given. An absent one stays absent, and no limit is
    // tested on this side.
    ScopeRequestDTO request;
    request.scope = scope;
    request.folderPath = std::move(folderPath);
    request.collectionID = collectionID;
    request.includePhotosLibrary = includePhotosLibrary;
    const RemoteResponse reply = co_await send(RemoteOp::browseFilterOptions, std::nullopt,
                                               RemoteProtocol::encodeBody(request), scheduling);
    co_return RemoteProtocol::decodeBody<FilterOptionsDTO>(reply.body);
}

QCoro::Task<std::vector<PhotoDTO>> RemoteLibraryClient::photos(std::vector<std::int64_t> ids,
                                                               Scheduling scheduling) const {
    // An empty list is answered locally, since there is nothing to ask the host.
    if (ids.empty()) co_return std::vector<PhotoDTO>{};
    // Too many ids is an error, not a cue to split: the caller has to cut a long list into several
    // calls. The size is cast to a signed type to match the limit.
    if (static_cast<std::int64_t>(ids.size()) > RemoteLimits::maxIDsPerRequest) throw violation();
    IDListDTO list;
    list.ids = std::move(ids);
    const RemoteResponse reply = co_await send(RemoteOp::photosByIDs, std::nullopt,
                                               RemoteProtocol::encodeBody(list), std::move(scheduling));
    co_return decodePhotoListBody(reply.body);
}

QCoro::Task<std::vector<PhotoDTO>> RemoteLibraryClient::stackFrames(std::int64_t photoID) const {
    const RemoteResponse reply =
        co_await send(RemoteOp::stacksFrames, photoMeta(photoID), {}, Scheduling::normal());
    co_return decodePhotoListBody(reply.body);
}

QCoro::Task<SearchAnswer> RemoteLibraryClient::searchText(SearchRequestDTO request,
                                                          Scheduling scheduling) const {
    if (!request.isValid()) throw violation();
    const RemoteResponse reply = co_await send(RemoteOp::searchText, std::nullopt,
                                               RemoteProtocol::encodeBody(request), std::move(scheduling));
    co_return SearchAnswer::fromReply(reply.meta, reply.body);
}

QCoro::Task<SearchAnswer> RemoteLibraryClient::searchImage(ImageSearchRequestDTO request,
                                                           Scheduling scheduling) const {
    // Refused with text meant to be shown to the user, unlike the fixed wording of unsupported().
    if (!hostOffers("imageSearch"))
        throw RemoteError::denied(501,
                                  "Update Paxellon on your computer to use Find by Photo and Find Similar.");
    Bytes body = RemoteProtocol::encodeBody(request);
    // Tested before isValid so that an oversized filter list gets the worded advice, even when the
    // request would fail the general check too. A request without filters skips this size test,
    // since the advice would not apply to it.
    if (request.filters && static_cast<std::int64_t>(body.size()) > maxPhotoQueryBytes)
        throw RemoteError::denied(
            400,
            "Too many filter values for this photo query. Choose fewer formats, cameras, or "
            "lenses, or reset the filters.");
    if (!request.isValid()) throw violation();
    const RemoteResponse reply =
        co_await send(RemoteOp::searchImage, std::nullopt, std::move(body), std::move(scheduling));
    co_return SearchAnswer::fromReply(reply.meta, reply.body);
}

QCoro::Task<std::vector<std::string>> RemoteLibraryClient::suggestions(std::optional<std::int64_t> scope,
                                                                       std::optional<std::string> folderPath,
                                                                       std::int64_t count,
                                                                       Scheduling scheduling) const {
    SuggestionsRequestDTO request;
    request.scope = scope;
    request.folderPath = std::move(folderPath);
    // An out-of-range count is clamped instead of refused, so this call does not fail for asking
    // too much.
    request.count = RemoteLimits::clampSuggestions(count);
    const RemoteResponse reply = co_await send(RemoteOp::searchSuggestions, std::nullopt,
                                               RemoteProtocol::encodeBody(request), std::move(scheduling));
    co_return RemoteProtocol::decodeBody<std::vector<std::string>>(reply.body);
}

namespace {

// SearchSnapshotPage parses a Frame, while the connection returns a RemoteResponse, so the reply
// is put back into frame form. The frame takes the status, meta and body as copies; the other
// header fields keep their defaults.
SearchSnapshotPage snapshotPage(const RemoteResponse& reply) {
    Frame frame;
    frame.header.kind = FrameKind::response;
    frame.header.status = reply.status;
    frame.header.meta = reply.meta;
    frame.body = reply.body;
    return SearchSnapshotPage::fromReply(frame);
}

}  // namespace

QCoro::Task<SearchSnapshotPage> RemoteLibraryClient::openSearchSnapshot(SearchSnapshotOpenDTO open,
                                                                        Scheduling scheduling) const {
    // A host without snapshots gives a protocolViolation here, not the 501 used by the playback
    // and folder calls. Callers that want to fall back to a plain search should ask
    // supportsSearchSnapshots first.
    if (!hostOffers("searchSnapshots") || !open.isValid()) throw violation();
    // A snapshot that starts from a picture needs two features at once, so snapshot support alone
    // is not enough.
    if (open.image && !hostOffers("imageSearch")) throw violation();
    Bytes body = RemoteProtocol::encodeBody(open);
    // Applies to every open request, with or without filters or a picture, whereas searchImage
    // tests the size only when filters are set.
    if (static_cast<std::int64_t>(body.size()) > maxPhotoQueryBytes)
        throw RemoteError::denied(
            400,
            "This photo query is too large. Choose fewer formats, cameras, or lenses, or "
            "another reference photo.");
    const RemoteResponse reply =
        co_await send(RemoteOp::searchSnapshotOpen, std::nullopt, std::move(body), std::move(scheduling));
    co_return snapshotPage(reply);
}

QCoro::Task<SearchSnapshotPage> RemoteLibraryClient::refineSearchSnapshot(SearchSnapshotRefineDTO refine,
                                                                          Scheduling scheduling) const {
    // Only the request is checked. Unlike searchSnapshotPage, the page that comes back is not
    // compared with what was asked.
    if (!hostOffers("searchSnapshots") || !refine.isValid()) throw violation();
    const RemoteResponse reply = co_await send(RemoteOp::searchSnapshotRefine, std::nullopt,
                                               RemoteProtocol::encodeBody(refine), std::move(scheduling));
    co_return snapshotPage(reply);
}

QCoro::Task<SearchSnapshotPage> RemoteLibraryClient::searchSnapshotPage(SearchSnapshotPageRequestDTO request,
                                                                        Scheduling scheduling) const {
    if (!hostOffers("searchSnapshots") || !request.isValid()) throw violation();
    const RemoteResponse reply = co_await send(RemoteOp::searchSnapshotPage, std::nullopt,
                                               RemoteProtocol::encodeBody(request), std::move(scheduling));
    SearchSnapshotPage page = snapshotPage(reply);
    // The page must echo the snapshot, view and offset asked for, or hits could be placed at the
    // wrong position in the list. Fewer hits than the limit are fine, more are not: for offset 100
    // and limit 50, 30 hits pass, while 51 hits or a page at offset 150 throw. The request is held
    // by value, so it is still there to compare after the wait.
    if (page.info.snapshot != request.snapshot || page.info.view != request.view ||
        page.info.offset != request.offset || static_cast<std::int64_t>(page.hits.size()) > request.limit)
        throw violation();
    co_return page;
}

QCoro::Task<std::optional<Bytes>> RemoteLibraryClient::preview(std::int64_t photoID, bool acceptsAVIF,
                                                               Scheduling scheduling,
                                                               CancellationToken cancellation) const {
    Meta meta = photoMeta(photoID);
    // AVIF is asked for only when the caller can read it and the connection has negotiated it.
    // Otherwise the key is left out and the request names no codec.
    if (acceptsAVIF && connection_->negotiatedFeatures().count("avifPreviews"))
        meta[std::string(RemoteProtocol::previewCodecKey)] = std::string(RemoteProtocol::previewCodecAVIF);
    RemoteResponse reply = co_await send(RemoteOp::mediaPreview, std::move(meta), {}, std::move(scheduling),
                                         requestTimeout, std::move(cancellation));
    if (reply.body.empty()) co_return std::nullopt;
    // The explicit move matters: a member of a local is not moved implicitly on return, so without
    // it the image bytes would be copied.
    co_return std::move(reply.body);
}

QCoro::Task<std::map<std::int64_t, Bytes>> RemoteLibraryClient::previewBatch(
    std::vector<std::int64_t> ids, bool acceptsAVIF, Scheduling scheduling,
    CancellationToken cancellation) const {
    std::map<std::int64_t, Bytes> previews;
    if (ids.empty()) co_return previews;
    // As in photos, a longer list is refused and not split.
    if (static_cast<std::int64_t>(ids.size()) > RemoteLimits::maxPreviewBatch) throw violation();
    Meta meta;
    if (acceptsAVIF && connection_->negotiatedFeatures().count("avifPreviews"))
        meta[std::string(RemoteProtocol::previewCodecKey)] = std::string(RemoteProtocol::previewCodecAVIF);
    IDListDTO list;
    list.ids = std::move(ids);
    const RemoteResponse reply =
        co_await send(RemoteOp::mediaPreviewBatch, std::move(meta), RemoteProtocol::encodeBody(list),
                      std::move(scheduling), requestTimeout, std::move(cancellation));
    for (auto& entry : PreviewBatchCodec::decode(reply.body))
        if (entry.image) previews[entry.id] = std::move(*entry.image);
    co_return previews;
}

QCoro::Task<std::optional<Bytes>> RemoteLibraryClient::render(std::int64_t photoID, std::int64_t maxPixel,
                                                              Scheduling scheduling,
                                                              CancellationToken cancellation) const {
    Meta meta = photoMeta(photoID);
    // The size is clamped before it is sent, so the picture may differ in size from what the
    // caller asked for.
    meta[std::string(RemoteOp::metaMaxPixel)] = formatDecimal(RemoteLimits::clampRenderPixels(maxPixel));
    RemoteResponse reply = co_await send(RemoteOp::mediaRender, std::move(meta), {}, std::move(scheduling),
                                         renderTimeout, std::move(cancellation));
    if (reply.body.empty()) co_return std::nullopt;
    co_return std::move(reply.body);
}

QCoro::Task<RemoteLibraryClient::OriginalInfo> RemoteLibraryClient::streamed(
    std::string_view op, std::int64_t photoID, std::int64_t offset, std::optional<std::int64_t> length,
    std::shared_ptr<RemoteBodySink> sink, std::chrono::nanoseconds timeout,
    CancellationToken cancellation) const {
    // A bounded read is allowed only on hosts with the playback feature. For original this is the
    // one feature test, so reading to the end of the file works without it.
    if (length && !hostOffers("playback")) throw violation();
    Meta meta = photoMeta(photoID);
    // Offset 0 is left out of the meta, so a read from the start looks the same as one that names
    // no offset.
    if (offset > 0) meta[std::string(RemoteOp::metaOffset)] = formatDecimal(offset);
    if (length) meta[std::string(RemoteOp::metaLength)] = formatDecimal(*length);
    const RemoteResponse reply = co_await connection_->streamRequest(
        std::string(op), std::move(meta), {}, std::move(sink), timeout, std::move(cancellation));
    // The body has gone to the sink, so only the meta is read here. This runs after the stream
    // call has returned: if fromMeta throws, the sink may already have received bytes.
    co_return OriginalInfo::fromMeta(reply.meta, offset);
}

QCoro::Task<RemoteLibraryClient::OriginalInfo> RemoteLibraryClient::original(
    std::int64_t photoID, std::int64_t offset, std::optional<std::int64_t> length,
    std::shared_ptr<RemoteBodySink> sink, std::chrono::nanoseconds timeout,
    CancellationToken cancellation) const {
    co_return co_await streamed(RemoteOp::mediaOriginal, photoID, offset, length, std::move(sink), timeout,
                                std::move(cancellation));
}

QCoro::Task<RemoteLibraryClient::OriginalInfo> RemoteLibraryClient::playback(
    std::int64_t photoID, std::int64_t offset, std::optional<std::int64_t> length,
    std::shared_ptr<RemoteBodySink> sink, std::chrono::nanoseconds timeout,
    CancellationToken cancellation) const {
    // Tested before streamed runs so that an older host gives the 501 refusal even when a length
    // is set; the test inside streamed would report a protocolViolation.
    if (!hostOffers("playback")) throw unsupported();
    co_return co_await streamed(RemoteOp::mediaPlayback, photoID, offset, length, std::move(sink), timeout,
                                std::move(cancellation));
}

QCoro::Task<PlaybackStatusDTO> RemoteLibraryClient::preparePlayback(std::int64_t photoID,
                                                                    CancellationToken cancellation) const {
    // Uses the same feature test as playback, so a host that refuses one refuses the other.
    if (!hostOffers("playback")) throw unsupported();
    const RemoteResponse reply = co_await send(RemoteOp::mediaPlaybackPrepare, photoMeta(photoID), {},
                                               Scheduling::normal(), requestTimeout, std::move(cancellation));
    co_return RemoteProtocol::decodeBody<PlaybackStatusDTO>(reply.body);
}

QCoro::Task<MediaDescriptionDTO> RemoteLibraryClient::describeMedia(std::int64_t photoID,
                                                                    CancellationToken cancellation) const {
    if (!hostOffers("mediaInfo")) throw unsupported();
    const RemoteResponse reply = co_await send(RemoteOp::mediaDescribe, photoMeta(photoID), {},
                                               Scheduling::normal(), requestTimeout, std::move(cancellation));
    co_return RemoteProtocol::decodeBody<MediaDescriptionDTO>(reply.body);
}

QCoro::Task<FolderListDTO> RemoteLibraryClient::folders(std::int64_t archiveID,
                                                        std::optional<std::string> folderPath) const {
    if (!hostOffers("folders")) throw unsupported();
    FolderRequestDTO request;
    request.archiveID = archiveID;
    // Normalised before the limit is tested, so the length that counts is that of the path
    // actually sent. The limit is in bytes, so a path with non-ASCII letters reaches it with fewer
    // characters.
    request.folderPath = FolderTree::normalizedPath(folderPath);
    if (request.folderPath &&
        static_cast<std::int64_t>(request.folderPath->size()) > RemoteLimits::maxFolderPathBytes)
        throw violation();
    const RemoteResponse reply = co_await send(RemoteOp::browseFolders, std::nullopt,
                                               RemoteProtocol::encodeBody(request), Scheduling::normal());
    co_return RemoteProtocol::decodeBody<FolderListDTO>(reply.body);
}

// Last step of all collection edits. Callers encode the record and judge it themselves, then pass
// the verdict as valid; nothing is sent unless both tests pass.
QCoro::Task<CollectionEditResultDTO> RemoteLibraryClient::editCollections(std::string_view op, Bytes body,
                                                                          bool valid) const {
    // The feature comes first, so a host without editing answers "unsupported op" even for a
    // record that is also invalid.
    if (!hostOffers("collectionEditing")) throw unsupported();
    if (!valid) throw violation();
    const RemoteResponse reply = co_await send(op, std::nullopt, std::move(body), Scheduling::normal());
    co_return RemoteProtocol::decodeBody<CollectionEditResultDTO>(reply.body);
}

QCoro::Task<CollectionEditResultDTO> RemoteLibraryClient::createCollection(std::string name) const {
    // The id is left unset; renameCollection fills in the same record type with one and is judged
    // by the same name rule.
    CollectionNameDTO record;
    record.name = std::move(name);
    co_return co_await editCollections(RemoteOp::collectionsCreate, RemoteProtocol::encodeBody(record),
                                       record.isValidName());
}

QCoro::Task<CollectionEditResultDTO> RemoteLibraryClient::renameCollection(std::int64_t collectionID,
                                                                           std::string name) const {
    CollectionNameDTO record;
    record.id = collectionID;
    record.name = std::move(name);
    co_return co_await editCollections(RemoteOp::collectionsRename, RemoteProtocol::encodeBody(record),
                                       record.isValidName());
}

QCoro::Task<CollectionEditResultDTO> RemoteLibraryClient::deleteCollection(std::int64_t collectionID) const {
    CollectionRefDTO record;
    record.id = collectionID;
    // The record is just an id, with no limit tested on this side, so the verdict is fixed to
    // true.
    co_return co_await editCollections(RemoteOp::collectionsDelete, RemoteProtocol::encodeBody(record), true);
}

QCoro::Task<CollectionEditResultDTO> RemoteLibraryClient::addPhotos(
    std::int64_t collectionID, std::vector<std::int64_t> photoIDs) const {
    CollectionMembersDTO record;
    record.collectionID = collectionID;
    record.photoIDs = std::move(photoIDs);
    // The id list is judged by the record's own isValid, the same rule that removePhotos uses.
    co_return co_await editCollections(RemoteOp::collectionsAddPhotos, RemoteProtocol::encodeBody(record),
                                       record.isValid());
}

QCoro::Task<CollectionEditResultDTO> RemoteLibraryClient::removePhotos(
    std::int64_t collectionID, std::vector<std::int64_t> photoIDs) const {
    CollectionMembersDTO record;
    record.collectionID = collectionID;
    record.photoIDs = std::move(photoIDs);
    co_return co_await editCollections(RemoteOp::collectionsRemovePhotos, RemoteProtocol::encodeBody(record),
                                       record.isValid());
}

QCoro::Task<CollectionEditResultDTO> RemoteLibraryClient::reorderCollections(
    std::vector<std::int64_t> collectionIDs) const {
    IDListDTO record;
    record.ids = std::move(collectionIDs);
    // From one id up to and including maxReorderIDs. The test reads record.ids because
    // collectionIDs was moved from just above and no longer holds the list.
    const bool valid =
        !record.ids.empty() && static_cast<std::int64_t>(record.ids.size()) <= RemoteLimits::maxReorderIDs;
    co_return co_await editCollections(RemoteOp::collectionsReorder, RemoteProtocol::encodeBody(record),
                                       valid);
}

}  // namespace pax
