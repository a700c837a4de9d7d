/*
 * Checks properties of the kit's decoders and encoders on arbitrary bytes and supplies well-formed
 * starting inputs. run() hands the input to the check for its target; a check accepts the refusals
 * it expects, and otherwise decodes, encodes again and compares. A broken property aborts the
 * process, while an exception of a type the check does not catch leaves run(). seeds() has to
 * build its inputs in the layout run() takes apart, above all the leading selector byte for bodies
 * and the two length bytes for pages. No state is kept between calls.
 */
#include "KitFuzzEntries.h"

#include "PaxellonKit/Core/CLocaleNumbers.h"
#include "PaxellonKit/Core/CollectionEditMessages.h"
#include "PaxellonKit/Core/FolderMessages.h"
#include "PaxellonKit/Core/FrameCodec.h"
#include "PaxellonKit/Core/ImageSearchRequest.h"
#include "PaxellonKit/Core/LibrarySnapshotMessages.h"
#include "PaxellonKit/Core/MediaDescription.h"
#include "PaxellonKit/Core/PhotoMessages.h"
#include "PaxellonKit/Core/PhotoRowsJSON.h"
#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/Core/SearchMessages.h"
#include "PaxellonKit/Core/SearchSnapshotMessages.h"
#include "PaxellonKit/Core/SessionMessages.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace pax::fuzz {
namespace {

// Aborts instead of throwing, so that no catch clause in the checks can take a broken property for
// an ordinary refusal.
[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "kit fuzz property broken: %s\n", what);
    std::abort();
}

// T needs a default constructor and operator==. The input may be refused, but once a value was
// read, its own encoding must be readable and give an equal value.
template <class T>
void bodyRoundTrip(std::string_view bytes) {
    T value;
    try {
        value = RemoteProtocol::decodeBody<T>(bytes);
    } catch (const RemoteJSONError&) {
        return;
    }
    const Bytes written = RemoteProtocol::encodeBody(value);
    T again;
    try {
        again = RemoteProtocol::decodeBody<T>(written);
    } catch (const RemoteJSONError&) {
        broken("a decoded body does not read back");
    }
    // Values are compared, not texts: the input may spell the same JSON differently from the
    // encoder, for example with other spacing.
    if (!(again == value)) broken("a decoded body reads back different");
}

// The direct row reader gives what the shared reader gives, value or
// refusal, and the direct writer writes what the shared writer writes.
template <class T, T (*readDirectly)(std::string_view), Bytes (*writeDirectly)(const T&)>
void directRowsAgree(std::string_view bytes) {
    // The shared reader runs first and sets the expected outcome: either shared holds a value, or
    // it is empty and refusal holds the error text.
    std::optional<T> shared;
    std::string refusal;
    try {
        shared = RemoteProtocol::decodeBody<T>(bytes);
    } catch (const RemoteJSONError& error) {
        refusal = error.what();
    }
    try {
        const T direct = readDirectly(bytes);
        // Taking an input that the shared reader refused is as much a failure as reading a
        // different value.
        if (!shared || !(direct == *shared)) broken("the direct row reader reads otherwise");
    } catch (const RemoteJSONError& error) {
        // Both readers must refuse with the same message. Changing the wording in one of them
        // breaks this check.
        if (shared || refusal != error.what()) broken("the direct row reader refuses otherwise");
    }
    // The writers are compared byte for byte, and just for values the shared reader accepted.
    if (shared && writeDirectly(*shared) != RemoteProtocol::encodeBody(*shared))
        broken("the direct row writer writes otherwise");
}

using BodyCheck = void (*)(std::string_view);
// The position in this table is the selector byte of an input, and seeds() writes these positions
// as plain numbers. Inserting or reordering entries makes those seeds reach the wrong record, so
// new entries belong at the end. The last two check the record types of 14 and 12 again, through
// their direct readers and writers.
constexpr BodyCheck kBodies[] = {
    bodyRoundTrip<ClientHello>,
    bodyRoundTrip<HostHello>,
    bodyRoundTrip<HostEventDTO>,
    bodyRoundTrip<PairingRequest>,
    bodyRoundTrip<PairingResult>,
    bodyRoundTrip<LibrarySnapshotDTO>,
    bodyRoundTrip<PlaybackStatusDTO>,
    bodyRoundTrip<CollectionNameDTO>,
    bodyRoundTrip<CollectionRefDTO>,
    bodyRoundTrip<CollectionMembersDTO>,
    bodyRoundTrip<CollectionEditResultDTO>,
    bodyRoundTrip<PhotoDTO>,
    bodyRoundTrip<std::vector<PhotoDTO>>,
    bodyRoundTrip<BrowseQueryDTO>,
    bodyRoundTrip<BrowsePageDTO>,
    bodyRoundTrip<BrowseCountDTO>,
    bodyRoundTrip<ScopeRequestDTO>,
    bodyRoundTrip<FilterOptionsDTO>,
    bodyRoundTrip<IDListDTO>,
    bodyRoundTrip<SearchRequestDTO>,
    bodyRoundTrip<SuggestionsRequestDTO>,
    bodyRoundTrip<ImageSearchRequestDTO>,
    bodyRoundTrip<LibraryFiltersDTO>,
    bodyRoundTrip<SearchSnapshotOpenDTO>,
    bodyRoundTrip<SearchSnapshotRefineDTO>,
    bodyRoundTrip<SearchSnapshotPageRequestDTO>,
    bodyRoundTrip<SearchSnapshotInfoDTO>,
    bodyRoundTrip<FolderRequestDTO>,
    bodyRoundTrip<FolderListDTO>,
    bodyRoundTrip<MediaDescriptionDTO>,
    bodyRoundTrip<RelayRoute>,
    bodyRoundTrip<std::vector<std::string>>,
    directRowsAgree<BrowsePageDTO, decodeBrowsePageBody, encodeBrowsePageBody>,
    directRowsAgree<std::vector<PhotoDTO>, decodePhotoListBody, encodePhotoListBody>,
};
// There are 34 entries, so a selector byte of 40 picks entry 40 % 34 = 6, the playback status.
constexpr std::size_t kBodyCount = sizeof kBodies / sizeof kBodies[0];

// The input may be refused as malformed, in its frame or its JSON, but decode must not report
// tooLarge. What was decoded must survive encoding and a second decoding.
void frame(std::string_view bytes) {
    Frame decoded;
    try {
        decoded = FrameCodec::decode(bytes);
    } catch (const FrameCodecError& error) {
        if (error.code() != FrameCodecError::Code::malformed) broken("decode reported tooLarge");
        return;
    } catch (const RemoteJSONError&) {
        return;
    }
    // The body is part of the input, so a longer one would mean that decode trusted a length it
    // had not checked against the bytes at hand.
    if (decoded.body.size() > bytes.size()) broken("a body longer than the input");
    Bytes written;
    try {
        written = FrameCodec::encode(decoded);
    } catch (const FrameCodecError& error) {
        // "\/" escaping can make the written header longer than the one read.
        if (error.code() != FrameCodecError::Code::tooLarge) broken("encode reported malformed");
        return;
    }
    // Compares frames, not bytes, as the header may be written differently from how it was read.
    // This decode stands outside the try blocks, so a refusal here leaves the function as an
    // exception.
    if (!(FrameCodec::decode(written) == decoded)) broken("a frame reads back different");
}

void metaNumber(std::string_view text) {
    const auto value = parseDecimal(text);
    // A whole number may have one accepted spelling. If "007" were parsed as 7, it would be
    // written as "7" and fail here, so parseDecimal has to refuse it.
    if (value && formatDecimal(*value) != text) broken("a meta number has two texts");
    const auto d = parseDouble(text);
    // Doubles may have several spellings, so the value is compared, not the text. A NaN is unequal
    // even to itself, so this also requires that parseDouble yields none.
    if (d && parseDouble(*formatDouble(*d)) != d) broken("a double does not read back");
}

void pageContract(std::string_view bytes) {
    // The first two bytes split the input into the meta text and the body.
    if (bytes.size() < 2) return;
    // Low byte first: bytes 5 and 1 give 5 + 256 = 261. The casts to unsigned char keep bytes from
    // 0x80 up from becoming negative where char is signed.
    const std::size_t split =
        (static_cast<unsigned char>(bytes[0]) | (static_cast<unsigned char>(bytes[1]) << 8));
    bytes.remove_prefix(2);
    // Taking the remainder by size + 1 keeps the cut within the input and allows an empty meta or
    // an empty body. With 100 bytes left, 261 % 101 = 59 gives a meta of 59 bytes and a body of
    // 41.
    const std::size_t metaLength = split % (bytes.size() + 1);
    FrameHeader header{FrameKind::response, 1, std::nullopt, std::nullopt,
                       std::map<std::string, std::string>{{std::string(SearchSnapshotInfoDTO::metaKey),
                                                           std::string(bytes.substr(0, metaLength))}}};
    const std::string_view body = bytes.substr(metaLength);
    try {
        // When the reply is accepted, its hits must encode to exactly the body they came from, so
        // no byte may be ignored.
        const SearchSnapshotPage page = SearchSnapshotPage::fromReply(header, body);
        if (asStringView(ScoredIDDTO::encodeList(page.hits)) != body)
            broken("a page's hits write back different");
        // fromReply() has to enforce these limits itself; a page that breaks them must come out as
        // an error, not as a value.
        if (!page.info.isValid() ||
            static_cast<std::int64_t>(page.hits.size()) > SearchSnapshotInfoDTO::maxPageHits)
            broken("a page breaks its contract");
    } catch (const RemoteError& error) {
        // Bad meta and bad bodies must both surface as protocolViolation. Errors of a type other
        // than RemoteError are not caught here.
        if (error.which() != RemoteError::Case::protocolViolation) broken("a page failed with another error");
    }
}

// Gives the same bytes to two independent decoders. A refusal by the first does not keep the
// second from running.
void binaryBodies(std::string_view bytes) {
    try {
        const auto hits = ScoredIDDTO::decodeList(bytes);
        if (asStringView(ScoredIDDTO::encodeList(hits)) != bytes) broken("hits write back different");
    } catch (const FrameCodecError& error) {
        // Hits take 12 bytes each, and a whole number of them must be accepted: 24 bytes, or none,
        // may not be refused. For 25 bytes malformed is the right answer, since two hits would
        // write back just 24.
        if (error.code() != FrameCodecError::Code::malformed || bytes.size() % 12 == 0)
            broken("hits refused wrongly");
    }
    try {
        // The entries are encoded one at a time and joined, so a batch must be nothing but its
        // entries in order, without a header or trailing bytes.
        const auto entries = PreviewBatchCodec::decode(bytes);
        Bytes written;
        for (const auto& entry : entries) {
            const Bytes one = PreviewBatchCodec::appendEntry(entry.id, entry.image);
            written.insert(written.end(), one.begin(), one.end());
        }
        if (asStringView(written) != bytes) broken("a preview batch writes back different");
    } catch (const FrameCodecError& error) {
        if (error.code() != FrameCodecError::Code::malformed) broken("a preview batch refused wrongly");
    }
}

}  // namespace

// The views made here point into data, which must stay valid for the call. An empty input is
// passed on for every target but body, which needs a selector byte; count is no real target and
// does nothing.
void run(Target target, const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    switch (target) {
        case Target::frame:
            frame(bytes);
            break;
        case Target::body:
            // The first byte picks the record.
            if (!bytes.empty()) kBodies[static_cast<unsigned char>(bytes[0]) % kBodyCount](bytes.substr(1));
            break;
        case Target::metaNumber:
            metaNumber(bytes);
            break;
        case Target::pageContract:
            pageContract(bytes);
            break;
        case Target::binaryBodies:
            binaryBodies(bytes);
            break;
        case Target::count:
            break;
    }
}

namespace {

std::string text(const Bytes& bytes) {
    return std::string(asStringView(bytes));
}

// Puts the table position in front of the encoded record, as run() expects. Nothing ties index to
// T: with a wrong number the seed goes to another record's check, which may simply refuse it, and
// the seed is lost without a sign.
template <class T>
std::string bodySeed(std::size_t index, const T& value) {
    return std::string(1, static_cast<char>(index)) + text(RemoteProtocol::encodeBody(value));
}

}  // namespace

// The sample records below are built for every target and used by those that need them. A seed is
// a whole input for run(), including any leading bytes.
std::vector<std::string> seeds(Target target) {
    std::vector<std::string> out;
    PhotoDTO photo;
    // Several of the values have fractions, so that number formatting is exercised and not just
    // whole numbers.
    photo.id = 12;
    photo.archiveID = 3;
    photo.relativePath = "2024/Trips/a.jpg";
    photo.fileName = "a.jpg";
    photo.fileExtension = "jpg";
    photo.folderPath = "2024/Trips";
    photo.fileSize = 123456;
    photo.capturedAt = remoteDate(1700000000.5);
    photo.aperture = 2.8;
    photo.videoTimeSeconds = 1.25;
    LibraryFiltersDTO filters;
    filters.extensions = std::set<std::string>{"jpg", "heic"};
    filters.capturedAfter = remoteDate(1e9);
    filters.mediaType = MediaFilterDTO::photos;
    const SearchRequestDTO search{"beach", 2, std::string("a/b"), 100, PhotoSortDTO::nameAZ, 0.5, filters};
    const std::string uuid = "0F8E4C2A-1B3D-4E5F-8A9B-0C1D2E3F4A5B";
    const SearchSnapshotInfoDTO info{uuid, uuid, 10, 0, 2, 1, 2, 1.7e9, true, 0.9f};
    switch (target) {
        case Target::frame:
            out.push_back(text(
                FrameCodec::encode({{FrameKind::response, 7, std::string("browse.page"), 200,
                                     std::map<std::string, std::string>{{"more", "1"}, {"length", "100"}}},
                                    RemoteProtocol::encodeBody(BrowsePageDTO{1, {photo}})})));
            out.push_back(text(FrameCodec::encode(
                HostEventDTO{1, 2, 3, HostEventDTO::Reason::access, true, false}.eventFrame())));
            break;
        case Target::body: {
            HostHello hello;
            hello.name = "Host";
            hello.features = RemoteProtocol::features();
            hello.peerID = "peer";
            hello.libraryRevision = 1;
            hello.settings = {true, false, true, 0.4};
            hello.relay = RelayRoute{"https://relay.example", std::string(64, 'a'), std::string("adm")};
            hello.endpoints = std::vector<std::string>{"10.0.0.2:7000"};
            ImageSearchRequestDTO image;
            image.jpeg = Bytes{0xFF, 0xD8, 0xFF, 0xE0};
            image.limit = 50;
            image.filters = filters;
            // The first argument is the position in kBodies. The numbers have gaps, as not every
            // entry has a seed, and the order of the calls does not matter.
            out.push_back(bodySeed(0, ClientHello{"Laptop", "laptop", 0, RemoteProtocol::features()}));
            out.push_back(bodySeed(1, hello));
            // The last field is absent here, while the event in the frame seeds sets it to false,
            // so both forms occur.
            out.push_back(
                bodySeed(2, HostEventDTO{1, 2, 3, HostEventDTO::Reason::library, true, std::nullopt}));
            out.push_back(bodySeed(3, PairingRequest{"Laptop", "laptop", Bytes(32, 7)}));
            out.push_back(bodySeed(5, LibrarySnapshotDTO{"Host",
                                                         1,
                                                         2,
                                                         3,
                                                         true,
                                                         {{1, "A", ArchiveKindDTO::fileSystem, 4, 5, 6, false,
                                                           true, ArchiveConnectionDTO::networkWireless, 0}},
                                                         {{1, "Best", 3}},
                                                         {1},
                                                         {false, true, false, 0.5}}));
            out.push_back(bodySeed(
                6, PlaybackStatusDTO{PlaybackStatusDTO::State::ready, 1.0, 99, "public.mpeg-4", {}}));
            out.push_back(bodySeed(9, CollectionMembersDTO{4, {1, 2, 3}}));
            out.push_back(bodySeed(10, CollectionEditResultDTO{4, CollectionDTO{1, "x", 2}, 1}));
            out.push_back(bodySeed(11, photo));
            // Position 14, ahead of 13 below. The page holds the same photo twice, which gives the
            // row code more than one row.
            out.push_back(bodySeed(14, BrowsePageDTO{9, {photo, photo}}));
            BrowseQueryDTO query;
            query.tags = std::set<std::string>{"sea"};
            query.capturedBefore = remoteDate(2e9);
            query.limit = 100;
            query.sort = PhotoSortDTO::largest;
            out.push_back(bodySeed(13, query));
            out.push_back(bodySeed(17, FilterOptionsDTO{{"jpg"}, {"X100"}, {}, {"sea"}}));
            out.push_back(bodySeed(19, search));
            out.push_back(bodySeed(21, image));
            out.push_back(bodySeed(23, SearchSnapshotOpenDTO::forImage(image, uuid)));
            out.push_back(
                bodySeed(24, SearchSnapshotRefineDTO{uuid, 0.5, PhotoSortDTO::captureOldest, filters}));
            out.push_back(bodySeed(26, info));
            out.push_back(bodySeed(
                28, FolderListDTO{
                        1, 2, std::string("a"), {{"a/b", "b", 3, true}, {"a/c", "c", 1, false}}, true}));
            out.push_back(bodySeed(29, MediaDescriptionDTO{"mov", "hevc", "hvc1", "aac", 1920, 1080, true,
                                                           false, std::string("No.")}));
            break;
        }
        case Target::metaNumber:
            // Covers zero, a negative number, the largest signed 64-bit integer, and forms with a
            // fraction and an exponent.
            for (const char* t : {"0", "123456", "-42", "9223372036854775807", "0.5", "-1e-7"})
                out.emplace_back(t);
            break;
        case Target::pageContract: {
            const std::string meta = text(RemoteProtocol::encodeBody(info));
            std::string seed;
            // The meta length goes in front, low byte first, the way pageContract() reads it. A
            // length of 300 becomes 44 and 1, read back as 44 + 256. It is never more than what
            // follows, so the remainder there leaves it unchanged and the cut falls right after
            // the meta.
            seed.push_back(static_cast<char>(meta.size() & 0xFF));
            seed.push_back(static_cast<char>(meta.size() >> 8));
            seed += meta + text(ScoredIDDTO::encodeList({{5, 0.9f}, {6, 0.8f}}));
            out.push_back(seed);
            break;
        }
        case Target::binaryBodies: {
            // Two hits, one with a negative id, make 24 bytes, a length the hit decoder must
            // accept.
            out.push_back(text(ScoredIDDTO::encodeList({{1, 1.0f}, {-2, 0.5f}})));
            // One entry with an image and one without, joined as binaryBodies() joins them when it
            // writes a batch back.
            Bytes batch = PreviewBatchCodec::appendEntry(1, Bytes{1, 2, 3});
            const Bytes none = PreviewBatchCodec::appendEntry(2, std::nullopt);
            batch.insert(batch.end(), none.begin(), none.end());
            out.push_back(text(batch));
            break;
        }
        case Target::count:
            break;
    }
    return out;
}

}  // namespace pax::fuzz
