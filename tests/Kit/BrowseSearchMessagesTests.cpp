/*
 * Pins down the JSON and binary forms of the browse, search, preview and snapshot messages,
 * together with the limits that their isValid methods accept. JSON cases go through decode and
 * encode, which pass text and values to RemoteProtocol, while the hit list and preview batch are
 * checked as raw bytes. Most validity tests are tables: a lambda starts from an accepted value,
 * changes one thing and records whether the result should still pass. The last tests combine both
 * forms, with the snapshot state travelling as JSON in a frame header and the hits as binary in
 * the body. The tests share constants and builder functions but no changing state, so they can run
 * in any order.
 */
#include "PaxellonKit/Core/FrameCodec.h"
#include "PaxellonKit/Core/ImageSearchRequest.h"
#include "PaxellonKit/Core/LibraryFilters.h"
#include "PaxellonKit/Core/PhotoMessages.h"
#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/Core/SearchMessages.h"
#include "PaxellonKit/Core/SearchSnapshotMessages.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include <cmath>

namespace pax {
namespace {

template <class T>
T decode(std::string_view json) {
    return RemoteProtocol::decodeBody<T>(json);
}

template <class T>
std::string encode(const T& value) {
    return std::string(asStringView(RemoteProtocol::encodeBody(value)));
}

// Repeats by bytes, so a multi-byte UTF-8 piece gives a string whose size is times the length of
// the piece, not its count of characters.
std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// The decimal strings are distinct, so the set holds exactly count entries, as the boundary cases
// need. Repeated strings would merge in the set and leave a case below the limit it is meant to
// cross.
std::set<std::string> manyEntries(int count) {
    std::set<std::string> set;
    for (int i = 0; i < count; ++i) set.insert(std::to_string(i));
    return set;
}

// The defaults give a query that passes isValid, so a case that changes one field fails or passes
// because of that field alone.
BrowseQueryDTO query(std::int64_t limit = 10, std::int64_t offset = 0) {
    BrowseQueryDTO q;
    q.limit = limit;
    q.offset = offset;
    return q;
}

// A null optional date reads as absent and is then left out when written, not sent back as null. A
// required key such as isPending has no default, so its absence is an error.
TEST(PhotoMessages, OptionalDatesAndRequiredKeys) {
    const char* minimal =
        R"({"id":1,"archiveID":2,"relativePath":"a/b.jpg","fileName":"b.jpg","fileExtension":"jpg",)"
        R"("folderPath":"a","fileSize":10,"isRepresentative":true,"isPending":false,"capturedAt":null})";
    const auto photo = decode<PhotoDTO>(minimal);
    EXPECT_FALSE(photo.capturedAt);
    EXPECT_EQ(encode(photo).find("capturedAt"), std::string::npos);
    // Compares the whole text, which fixes the key order as alphabetical and the slash in a path
    // as escaped. A change of JSON writer settings would show up here even where the values still
    // read back equal.
    EXPECT_EQ(
        encode(photo),
        R"({"archiveID":2,"fileExtension":"jpg","fileName":"b.jpg","fileSize":10,"folderPath":"a","id":1,)"
        R"("isPending":false,"isRepresentative":true,"relativePath":"a\/b.jpg"})");
    nlohmann::json without = nlohmann::json::parse(minimal);
    without.erase("isPending");
    EXPECT_THROW(decode<PhotoDTO>(without.dump()), RemoteJSONError);
    PhotoDTO other = photo;
    other.isPending = true;
    EXPECT_FALSE(photo == other);
    other = photo;
    // The quarter second has an exact binary form, so the round trip can be compared with plain
    // equality while still proving that fractions of a second survive.
    other.capturedAt = remoteDate(1700000000.25);
    other.videoTimeSeconds = 1.5;
    other.aperture = 2.8;
    other.iso = 100;
    other.stackID = 4;
    EXPECT_EQ(decode<PhotoDTO>(encode(other)), other);
    EXPECT_EQ(std::hash<PhotoDTO>{}(other), std::hash<PhotoDTO>{}(decode<PhotoDTO>(encode(other))));
    // Negative and positive zero compare equal as doubles but differ in their bits. Equal values
    // must hash alike, so a hash taken over the raw bits would break unordered containers keyed by
    // photo.
    other.aperture = -0.0;
    PhotoDTO zero = other;
    zero.aperture = 0.0;
    EXPECT_EQ(other, zero);
    EXPECT_EQ(std::hash<PhotoDTO>{}(other), std::hash<PhotoDTO>{}(zero));
}

TEST(PhotoMessages, BrowseQueryValidityTable) {
    struct Case {
        const char* name;
        BrowseQueryDTO query;
        bool valid;
    };
    // Takes a generic lambda, so each case can edit its own copy of the default query without
    // naming the type.
    auto with = [](auto change) {
        BrowseQueryDTO q = query();
        change(q);
        return q;
    };
    std::string twoByte = repeat("\xc3\xa9", 1000);  // 2,000 bytes
    const Case cases[] = {
        {"limit 0", query(0), false},
        {"limit 1", query(1), true},
        {"limit 500", query(500), true},
        {"limit 501", query(501), false},
        {"offset -1", query(10, -1), false},
        {"offset 50,000,000", query(10, 50'000'000), true},
        {"offset 50,000,001", query(10, 50'000'001), false},
        {"path 2,048", with([](auto& q) { q.folderPath = std::string(2048, 'p'); }), true},
        {"path 2,049", with([](auto& q) { q.folderPath = std::string(2049, 'p'); }), false},
        {"path 1,000 two-byte", with([&](auto& q) { q.folderPath = twoByte; }), true},
        {"64 tags", with([](auto& q) { q.tags = manyEntries(64); }), true},
        {"65 tags", with([](auto& q) { q.tags = manyEntries(65); }), false},
        {"tag 513 bytes", with([](auto& q) { q.tags = std::set<std::string>{std::string(513, 't')}; }),
         false},
        {"tag 512 bytes", with([](auto& q) { q.tags = std::set<std::string>{std::string(512, 't')}; }), true},
        {"empty tags", with([](auto& q) { q.tags = std::set<std::string>{}; }), true},
        {"bad filter list", with([](auto& q) { q.cameras = manyEntries(4097); }), false},
        {"infinite date", with([](auto& q) { q.capturedAfter = remoteDate(INFINITY); }), false},
        {"photos library set, filters checked", with([](auto& q) {
             q.includePhotosLibrary = false;
             q.lenses = std::set<std::string>{std::string(513, 'l')};
         }),
         false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.query.isValid(), c.valid) << c.name;
    // The flag is optional in the filters, so this checks that filters() leaves it absent even
    // when the query sets it to true. A stored false would also count as present and fail here.
    EXPECT_FALSE(with([](auto& q) { q.includePhotosLibrary = true; }).filters().includePhotosLibrary);
}

TEST(PhotoMessages, QueryJSONAndOtherRecords) {
    BrowseQueryDTO q = query(50, 100);
    q.sort = PhotoSortDTO::nameZA;
    q.mediaType = MediaFilterDTO::videos;
    q.extensions = std::set<std::string>{"mov", "mp4"};
    q.capturedBefore = remoteDate(1.5);
    EXPECT_EQ(decode<BrowseQueryDTO>(encode(q)), q);
    // Enum names must match exactly: a capital N in the sort and a singular "video" are both
    // refused, not mapped to a default. The third text leaves out offset, which is required just
    // as limit is.
    EXPECT_THROW(decode<BrowseQueryDTO>(R"({"mediaType":"all","sort":"NameAZ","limit":1,"offset":0})"),
                 RemoteJSONError);
    EXPECT_THROW(decode<BrowseQueryDTO>(R"({"mediaType":"video","sort":"nameAZ","limit":1,"offset":0})"),
                 RemoteJSONError);
    EXPECT_THROW(decode<BrowseQueryDTO>(R"({"mediaType":"all","sort":"nameAZ","limit":1})"), RemoteJSONError);
    // A scope request has no required key, so an empty object is a complete message, whereas an ID
    // list must name its list.
    EXPECT_EQ(decode<ScopeRequestDTO>("{}"), ScopeRequestDTO{});
    EXPECT_THROW(decode<IDListDTO>("{}"), RemoteJSONError);
    // An ID list holds from 1 to 2,000 entries. The 2,000 copies of the same ID pass, so the check
    // counts entries and does not look for duplicates.
    EXPECT_FALSE((IDListDTO{{}}).isValid());
    EXPECT_TRUE((IDListDTO{std::vector<std::int64_t>(2000, 1)}).isValid());
    EXPECT_FALSE((IDListDTO{std::vector<std::int64_t>(2001, 1)}).isValid());
    // These lists are plain values, not optional ones, so empty lists are written as [] where the
    // optional lists of the library filters would be left out.
    EXPECT_EQ(encode(FilterOptionsDTO{}), R"({"cameras":[],"extensions":[],"lenses":[],"tags":[]})");
    const BrowsePageDTO page{
        3,
        {decode<PhotoDTO>(R"({"id":1,"archiveID":2,"relativePath":"r","fileName":"f","fileExtension":"e",)"
                          R"("folderPath":"","fileSize":0,"isRepresentative":false,"isPending":true})")}};
    EXPECT_EQ(decode<BrowsePageDTO>(encode(page)), page);
    // A bare array of photos works as a body by itself, without an object such as the page around
    // it.
    EXPECT_EQ(RemoteProtocol::decodeBody<std::vector<PhotoDTO>>(RemoteProtocol::encodeBody(page.photos)),
              page.photos);
}

// Being active depends on whether a filter is present, not on whether it holds anything. An empty
// extension list is therefore active, a media type other than all is too, but setting
// includePhotosLibrary alone is not.
TEST(LibraryFilters, EmptyActiveAndValid) {
    EXPECT_TRUE(LibraryFiltersDTO::empty().isValid());
    EXPECT_FALSE(LibraryFiltersDTO::empty().isActive());
    EXPECT_EQ(encode(LibraryFiltersDTO::empty()), R"({"mediaType":"all"})");
    LibraryFiltersDTO f;
    f.includePhotosLibrary = true;
    EXPECT_FALSE(f.isActive());
    f.extensions = std::set<std::string>{};
    EXPECT_TRUE(f.isActive());
    f = {};
    f.mediaType = MediaFilterDTO::photos;
    EXPECT_TRUE(f.isActive());

    struct Case {
        const char* name;
        LibraryFiltersDTO filters;
        bool valid;
    };
    auto with = [](auto change) {
        LibraryFiltersDTO filters;
        change(filters);
        return filters;
    };
    const Case cases[] = {
        {"4,096 entries", with([](auto& x) { x.extensions = manyEntries(4096); }), true},
        {"4,097 entries", with([](auto& x) { x.lenses = manyEntries(4097); }), false},
        {"512 bytes", with([](auto& x) { x.cameras = std::set<std::string>{std::string(512, 'c')}; }), true},
        {"171 three-byte characters",
         with([](auto& x) { x.cameras = std::set<std::string>{repeat("\xe2\x82\xac", 171)}; }), false},
        // Three lists within their counts whose JSON passes 49,152 bytes.
        {"JSON too large", with([](auto& x) {
             std::set<std::string> big;
             // The entries have 501 or 502 bytes and sum to 50,190 before quotes and commas: 10
             // times 501 plus 90 times 502. Both the 100 entries and their lengths stay within the
             // limits of a list, so the total size is what refuses them. The number in front keeps
             // the entries distinct in the set.
             for (int i = 0; i < 100; ++i) big.insert(std::to_string(i) + std::string(500, 'x'));
             x.extensions = big;
         }),
         false},
        {"infinite", with([](auto& x) { x.capturedAfter = remoteDate(INFINITY); }), false},
        {"NaN", with([](auto& x) { x.capturedBefore = remoteDate(std::nan("")); }), false},
        {"finite dates", with([](auto& x) { x.capturedBefore = remoteDate(-1e9); }), true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.filters.isValid(), c.valid) << c.name;
}

TEST(LibraryFilters, SizeBoundCountsDatesFrom2001) {
    // A value whose JSON with dates from 1970 passes the bound but with dates
    // from 2001 is within it (the shorter numbers) would tell the two apart.
    LibraryFiltersDTO f;
    f.capturedAfter = remoteDate(kSecondsFrom1970To2001);  // 0 seconds from 2001: "0.0"
    std::set<std::string> big;
    // This must match the encoder's text for the same filters with an empty list, byte for byte,
    // because the budget is what remains of 49,152 after its 55 bytes. That leaves 49,097 bytes
    // for the entries with their quotes and commas.
    std::string base = R"({"capturedAfter":0.0,"extensions":[],"mediaType":"all"})";
    std::size_t budget = 49152 - base.size();
    // Fill the list with entries of 400 bytes ("...", and a comma) up to the bound exactly.
    int i = 0;
    // The first entry costs 402 bytes and the following ones 403, which after 121 entries leaves
    // 335. The last takes 332 letters and 3 bytes of overhead, ending at exactly 0. The budget is
    // unsigned, so a remainder smaller than the overhead would wrap round; a change to the 400 or
    // to the base text needs this sum redone.
    while (budget > 0) {
        const std::size_t overhead = 2 + (big.empty() ? 0 : 1);
        std::size_t length = std::min<std::size_t>(400, budget - overhead);
        // The running number makes the entries differ. If two were equal, the set would keep one
        // and the JSON would fall short of the bound that the budget was charged for.
        std::string entry = std::to_string(i++);
        entry += std::string(length - entry.size(), 'e');
        big.insert(entry);
        budget -= length + overhead;
    }
    f.extensions = big;
    EXPECT_TRUE(f.isValid());                                   // exactly 49,152 bytes when counted from 2001
    // The date grows from "0.0" to "10.0", taking the JSON to 49,153 bytes, so the pair of checks
    // proves that the bound is inclusive.
    f.capturedAfter = remoteDate(kSecondsFrom1970To2001 + 10);  // one digit more
    EXPECT_FALSE(f.isValid());
}

TEST(LibraryFilters, JSONEqualityAndHashing) {
    // The media type is the one key the filters cannot do without, and an explicit null does not
    // stand in for it.
    EXPECT_THROW(decode<LibraryFiltersDTO>(R"({"extensions":["a"]})"), RemoteJSONError);
    EXPECT_THROW(decode<LibraryFiltersDTO>(R"({"mediaType":null})"), RemoteJSONError);
    // Unknown keys are skipped, and the array is read into a set, so order and repeats vanish: b,
    // a, b equals a, b. Hashes have to agree for the two texts as well.
    const auto f =
        decode<LibraryFiltersDTO>(R"({"mediaType":"all","extra":{"x":1},"cameras":["b","a","b"]})");
    EXPECT_EQ(f.cameras, (std::set<std::string>{"a", "b"}));
    const auto g = decode<LibraryFiltersDTO>(R"({"cameras":["a","b"],"mediaType":"all"})");
    EXPECT_EQ(f, g);
    EXPECT_EQ(std::hash<LibraryFiltersDTO>{}(f), std::hash<LibraryFiltersDTO>{}(g));
    // Absent is a state of its own: it equals neither an empty list nor a flag set to false.
    // Merging them would lose the difference that isActive relies on for lists.
    LibraryFiltersDTO absent;
    LibraryFiltersDTO emptyList;
    emptyList.lenses = std::set<std::string>{};
    EXPECT_FALSE(absent == emptyList);
    LibraryFiltersDTO off;
    off.includePhotosLibrary = false;
    EXPECT_FALSE(absent == off);
}

TEST(SearchMessages, RequestValidityTable) {
    // Builds a request with only the query and the limit set, by position, so adding or moving a
    // field in SearchRequestDTO requires changing this list too.
    auto request = [](auto change) {
        SearchRequestDTO r{"beach",      std::nullopt, std::nullopt, 100,
                           std::nullopt, std::nullopt, std::nullopt};
        change(r);
        return r;
    };
    LibraryFiltersDTO badFilters;
    badFilters.extensions = manyEntries(4097);
    struct Case {
        const char* name;
        SearchRequestDTO r;
        bool valid;
    };
    const Case cases[] = {
        {"plain", request([](auto&) {}), true},
        {"white space only", request([](auto& r) { r.query = " \n\t\xe2\x80\xa8 "; }), false},
        {"256 bytes", request([](auto& r) { r.query = std::string(256, 'q'); }), true},
        {"250 letters and spaces", request([](auto& r) {
             r.query = std::string(5, ' ') + std::string(250, 'q') + std::string(5, ' ');
         }),
         false},
        {"limit 0", request([](auto& r) { r.limit = 0; }), false},
        {"limit 1", request([](auto& r) { r.limit = 1; }), true},
        {"limit 5,000", request([](auto& r) { r.limit = 5000; }), true},
        {"limit 5,001", request([](auto& r) { r.limit = 5001; }), false},
        {"relevance 0.3", request([](auto& r) { r.relevance = 0.3; }), true},
        {"relevance 0.95", request([](auto& r) { r.relevance = 0.95; }), true},
        {"relevance 0.29", request([](auto& r) { r.relevance = 0.29; }), false},
        {"relevance 0.96", request([](auto& r) { r.relevance = 0.96; }), false},
        {"relevance inf", request([](auto& r) { r.relevance = INFINITY; }), false},
        {"relevance NaN", request([](auto& r) { r.relevance = std::nan(""); }), false},
        {"path 2,049", request([](auto& r) { r.folderPath = std::string(2049, 'p'); }), false},
        {"bad filters", request([&](auto& r) { r.filters = badFilters; }), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.r.isValid(), c.valid) << c.name;
    const SearchRequestDTO full{
        "sea", 3, std::string("a/b"), 20, PhotoSortDTO::largest, 0.5, LibraryFiltersDTO::empty()};
    EXPECT_EQ(decode<SearchRequestDTO>(encode(full)), full);
    // The first text lacks the required limit, the second names an unknown sort order, and the
    // suggestions request is refused with nothing but a scope.
    EXPECT_THROW(decode<SearchRequestDTO>(R"({"query":"a"})"), RemoteJSONError);
    EXPECT_THROW(decode<SearchRequestDTO>(R"({"query":"a","limit":1,"sort":"best"})"), RemoteJSONError);
    EXPECT_THROW(decode<SuggestionsRequestDTO>(R"({"scope":1})"), RemoteJSONError);
}

// Writes two upper-case digits per byte in memory order, so the expected strings show the byte
// order of the binary formats directly.
std::string hex(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

TEST(ScoredIDs, BinaryBody) {
    // An entry takes 12 bytes: the ID as a 64-bit little-endian integer, then the score as a
    // 32-bit float, where 1.0 is 0x3F800000 and goes out as 0000803F.
    EXPECT_EQ(hex(ScoredIDDTO::encodeList({{1, 1.0f}})), "01000000000000000000803F");
    EXPECT_TRUE(ScoredIDDTO::encodeList({}).empty());
    EXPECT_TRUE(ScoredIDDTO::decodeList(Bytes{}).empty());
    // None of these sizes is a multiple of 12. There is no count in front of the list, so the body
    // length is the sole sign that an entry was cut.
    for (std::size_t size : {11u, 13u, 1u})
        EXPECT_THROW(ScoredIDDTO::decodeList(Bytes(size, 0)), FrameCodecError) << size;
    const std::vector<ScoredIDDTO> hits = {{-5, 0.25f}, {std::numeric_limits<std::int64_t>::max(), -1e-30f}};
    EXPECT_EQ(ScoredIDDTO::decodeList(ScoredIDDTO::encodeList(hits)), hits);
    // The codec reads 24 zero bytes as two entries with ID 0 and score 0. Refusing such values is
    // left to SearchSnapshotPage, which applies its own rules after decoding.
    EXPECT_EQ(ScoredIDDTO::decodeList(Bytes(24, 0)).size(), 2u);
    // Scores compare as floats: the two zeros are equal and must share a hash, while a NaN score
    // makes an entry unequal even to one with the same bits.
    EXPECT_EQ((ScoredIDDTO{1, 0.0f}), (ScoredIDDTO{1, -0.0f}));
    EXPECT_EQ(std::hash<ScoredIDDTO>{}({1, 0.0f}), std::hash<ScoredIDDTO>{}({1, -0.0f}));
    EXPECT_FALSE((ScoredIDDTO{1, std::nanf("")}) == (ScoredIDDTO{1, std::nanf("")}));
}

// An entry is an 8-byte little-endian ID, a 4-byte length and then that many bytes; entries follow
// each other with no count. A missing preview is written with length 0, the same as an empty one,
// so decoding gives nullopt for both. The repeated ID 7 is kept as two entries in their order.
TEST(PreviewBatch, BinaryBody) {
    Bytes body = PreviewBatchCodec::appendEntry(7, Bytes{1, 2, 3});
    const Bytes none = PreviewBatchCodec::appendEntry(-8, std::nullopt);
    const Bytes empty = PreviewBatchCodec::appendEntry(7, Bytes{});
    EXPECT_EQ(hex(none), "F8FFFFFFFFFFFFFF00000000");
    body.insert(body.end(), none.begin(), none.end());
    body.insert(body.end(), empty.begin(), empty.end());
    const auto entries = PreviewBatchCodec::decode(body);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], (PreviewBatchEntry{7, Bytes{1, 2, 3}}));
    EXPECT_EQ(entries[1], (PreviewBatchEntry{-8, std::nullopt}));
    EXPECT_EQ(entries[2], (PreviewBatchEntry{7, std::nullopt}));  // empty and absent read back alike
    EXPECT_TRUE(PreviewBatchCodec::decode(Bytes{}).empty());
    EXPECT_THROW(PreviewBatchCodec::decode(Bytes(5, 0)), FrameCodecError);
    Bytes cut = body;
    // The body has 15 + 12 + 12 = 39 bytes, so 26 remain: the first entry whole and 11 of the 12
    // header bytes of the second.
    cut.resize(body.size() - 13);  // the last header is cut short
    EXPECT_THROW(PreviewBatchCodec::decode(cut), FrameCodecError);
    Bytes lying = PreviewBatchCodec::appendEntry(1, Bytes{9});
    // Bytes 8 to 11 hold the length in little-endian order, which now reads 0xFF0000FF with one
    // byte behind it. The decoder must compare the length with what remains before it reads or
    // reserves memory.
    lying[8] = 0xFF;  // announces far more bytes than follow
    lying[11] = 0xFF;
    EXPECT_THROW(PreviewBatchCodec::decode(lying), FrameCodecError);
}

// A request names its image in exactly one way, by a photo ID above 0 or by JPEG bytes, so the
// JPEG cases have to reset photoID first or they would fail for having both.
TEST(ImageSearch, ValidityTable) {
    auto request = [](auto change) {
        ImageSearchRequestDTO r;
        r.photoID = 5;
        r.limit = 100;
        change(r);
        return r;
    };
    LibraryFiltersDTO badFilters;
    badFilters.cameras = manyEntries(4097);
    struct Case {
        const char* name;
        ImageSearchRequestDTO r;
        bool valid;
    };
    const Case cases[] = {
        {"by id", request([](auto&) {}), true},
        {"both", request([](auto& r) { r.jpeg = Bytes(10, 1); }), false},
        {"neither", request([](auto& r) { r.photoID.reset(); }), false},
        {"id 0", request([](auto& r) { r.photoID = 0; }), false},
        {"jpeg 0 bytes", request([](auto& r) {
             r.photoID.reset();
             r.jpeg = Bytes{};
         }),
         false},
        {"jpeg 32,768 bytes", request([](auto& r) {
             r.photoID.reset();
             r.jpeg = Bytes(32768, 0xAA);
         }),
         true},
        {"jpeg 32,769 bytes", request([](auto& r) {
             r.photoID.reset();
             r.jpeg = Bytes(32769, 0xAA);
         }),
         false},
        {"jpeg within, whole request too large", request([](auto& r) {
             r.photoID.reset();
             r.jpeg = Bytes(32768, 0xAA);
             r.filters = LibraryFiltersDTO{};
             std::set<std::string> big;
             for (int i = 0; i < 12; ++i) big.insert(std::to_string(i) + std::string(500, 'x'));
             r.filters->extensions = big;
         }),
         false},
        {"limit 0", request([](auto& r) { r.limit = 0; }), false},
        {"limit 5,000", request([](auto& r) { r.limit = 5000; }), true},
        {"limit 5,001", request([](auto& r) { r.limit = 5001; }), false},
        {"relevance 0.3", request([](auto& r) { r.relevance = 0.3; }), true},
        {"relevance 0.951", request([](auto& r) { r.relevance = 0.951; }), false},
        {"relevance NaN", request([](auto& r) { r.relevance = std::nan(""); }), false},
        {"bad filters", request([&](auto& r) { r.filters = badFilters; }), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.r.isValid(), c.valid) << c.name;
    ImageSearchRequestDTO r = request([](auto& x) {
        x.scope = 2;
        x.folderPath = "f";
        x.sort = PhotoSortDTO::smallest;
        x.relevance = 0.4;
        x.filters = LibraryFiltersDTO::empty();
    });
    // The text form carries the fixed query "image" and keeps the scope, folder, limit, sort,
    // relevance and filters. The photo ID has no place in it and is dropped.
    EXPECT_EQ(r.asSearchRequest(),
              (SearchRequestDTO{"image", 2, std::string("f"), 100, PhotoSortDTO::smallest, 0.4,
                                LibraryFiltersDTO::empty()}));
    // Resetting the ID before setting the JPEG keeps to one image source. The bytes are not valid
    // UTF-8, so the round trip shows that binary data survives the JSON.
    r.photoID.reset();
    r.jpeg = Bytes{0xFF, 0xD8, 0xFF};
    EXPECT_EQ(decode<ImageSearchRequestDTO>(encode(r)), r);
    EXPECT_THROW(decode<ImageSearchRequestDTO>(R"({"photoID":1})"), RemoteJSONError);
    EXPECT_THROW(decode<ImageSearchRequestDTO>(R"({"limit":1,"filters":{}})"), RemoteJSONError);
}

// One identifier is in upper case and the other in lower case, so the validity tests that use them
// also prove that both spellings are accepted.
const std::string kUUID = "0F8E4C2A-1B3D-4E5F-8A9B-0C1D2E3F4A5B";
const std::string kView = "a1b2c3d4-e5f6-4789-abcd-ef0123456789";

// An open request must carry either a text search or an image search, never both or neither, and
// the one it carries must be valid itself. The identifier in front is optional but is checked when
// present.
TEST(SearchSnapshots, RequestValidity) {
    const SearchRequestDTO text{"sea",        std::nullopt, std::nullopt, 10,
                                std::nullopt, std::nullopt, std::nullopt};
    ImageSearchRequestDTO image;
    image.photoID = 4;
    image.limit = 10;
    EXPECT_TRUE(SearchSnapshotOpenDTO::forText(text).isValid());
    EXPECT_TRUE(SearchSnapshotOpenDTO::forImage(image, kView).isValid());
    EXPECT_FALSE(SearchSnapshotOpenDTO::forText(text, "not-a-uuid").isValid());
    EXPECT_FALSE((SearchSnapshotOpenDTO{std::nullopt, text, image}).isValid());
    EXPECT_FALSE((SearchSnapshotOpenDTO{std::nullopt, std::nullopt, std::nullopt}).isValid());
    SearchRequestDTO emptyQuery = text;
    emptyQuery.query = "";
    EXPECT_FALSE(SearchSnapshotOpenDTO::forText(emptyQuery).isValid());
    ImageSearchRequestDTO both = image;
    both.jpeg = Bytes{1};
    EXPECT_FALSE(SearchSnapshotOpenDTO::forImage(both).isValid());
    const auto open = SearchSnapshotOpenDTO::forImage(image, kUUID);
    EXPECT_EQ(decode<SearchSnapshotOpenDTO>(encode(open)), open);

    for (double relevance : {0.3, 0.95})
        EXPECT_TRUE((SearchSnapshotRefineDTO{kUUID, relevance, {}, {}}).isValid());
    for (double relevance : {0.2999, 0.9501, double(INFINITY), std::nan("")})
        EXPECT_FALSE((SearchSnapshotRefineDTO{kUUID, relevance, {}, {}}).isValid()) << relevance;
    LibraryFiltersDTO bad;
    bad.lenses = manyEntries(4097);
    EXPECT_FALSE((SearchSnapshotRefineDTO{kUUID, 0.5, {}, bad}).isValid());
    // Dropping the first character leaves 35 of 36, and the page request below has the right
    // length but starts with G, which is no hexadecimal digit. Length and digits are thus tested
    // separately.
    EXPECT_FALSE((SearchSnapshotRefineDTO{kUUID.substr(1), 0.5, {}, {}}).isValid());
    const SearchSnapshotRefineDTO refine{kView, 0.5, PhotoSortDTO::captureOldest, LibraryFiltersDTO::empty()};
    EXPECT_EQ(decode<SearchSnapshotRefineDTO>(encode(refine)), refine);

    // A page starts at offset 0 or later and asks for 1 to 200 hits.
    EXPECT_TRUE((SearchSnapshotPageRequestDTO{kUUID, kView, 0, 200}).isValid());
    EXPECT_FALSE((SearchSnapshotPageRequestDTO{kUUID, kView, -1, 200}).isValid());
    EXPECT_FALSE((SearchSnapshotPageRequestDTO{kUUID, kView, 0, 0}).isValid());
    EXPECT_FALSE((SearchSnapshotPageRequestDTO{kUUID, kView, 0, 201}).isValid());
    EXPECT_FALSE(
        (SearchSnapshotPageRequestDTO{kUUID, "G1b2c3d4-e5f6-4789-abcd-ef0123456789", 0, 1}).isValid());
}

// Fills a state by position with fixed identifiers, expiry and anchor, leaving the three paging
// numbers to the caller. It does not check them, so it can also build the states that must be
// refused.
SearchSnapshotInfoDTO info(std::int64_t total, std::int64_t offset, std::optional<std::int64_t> next) {
    return {kUUID, kView, total, offset, next, 1, 2, 1.7e9, false, 0.8f};
}

// The offset may equal the total, which is an empty last page, but not pass it. A next offset must
// lie beyond the current one, or a reader following it would never advance, and may not pass the
// total.
TEST(SearchSnapshots, StateValidity) {
    struct Case {
        const char* name;
        SearchSnapshotInfoDTO info;
        bool valid;
    };
    auto with = [](auto change) {
        auto i = info(10, 0, 5);
        change(i);
        return i;
    };
    const Case cases[] = {
        {"first page", info(10, 0, 5), true},
        {"empty last page", info(10, 10, std::nullopt), true},
        {"offset past total", info(10, 11, std::nullopt), false},
        {"next equals offset", info(10, 5, 5), false},
        {"next past total", info(10, 5, 11), false},
        {"negative generation", with([](auto& i) { i.generation = -1; }), false},
        {"negative revision", with([](auto& i) { i.libraryRevision = -1; }), false},
        {"anchor 0", with([](auto& i) { i.relevanceAnchor = 0.0f; }), false},
        {"anchor NaN", with([](auto& i) { i.relevanceAnchor = std::nanf(""); }), false},
        {"no anchor", with([](auto& i) { i.relevanceAnchor.reset(); }), true},
        {"infinite expiry", with([](auto& i) { i.expiresAt = INFINITY; }), false},
        {"bad view", with([](auto& i) { i.view = "x"; }), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.info.isValid(), c.valid) << c.name;
    // The extra key stays in the object for the second check, which is sound because the first has
    // just shown that it is ignored; the failure then comes from the missing "approximate".
    nlohmann::json json = nlohmann::json::parse(encode(info(10, 0, 5)));
    json["extra"] = 1;
    EXPECT_EQ(decode<SearchSnapshotInfoDTO>(json.dump()), info(10, 0, 5));
    json.erase("approximate");
    EXPECT_THROW(decode<SearchSnapshotInfoDTO>(json.dump()), RemoteJSONError);
}

// Widening a float to double before printing would give 0.6200000047683716 for 0.62f. The expected
// text is the shortest that reads back to the same float, such as 0.33333334 for a third.
TEST(SearchSnapshots, FloatFieldsGoOutInTheirShortestForm) {
    const std::pair<float, const char*> cases[] = {
        {0.62f, "0.62"}, {0.1f, "0.1"}, {0.8f, "0.8"}, {1.0f / 3.0f, "0.33333334"}, {2.5f, "2.5"}};
    for (const auto& [anchor, text] : cases) {
        auto state = info(10, 0, 5);
        state.relevanceAnchor = anchor;
        const auto body = encode(state);
        // The comma after the number matters: without it, a longer number starting with the same
        // digits would match as well. It also relies on another key following this one in the
        // output.
        EXPECT_NE(body.find(std::string("\"relevanceAnchor\":") + text + ","), std::string::npos) << body;
        EXPECT_EQ(decode<SearchSnapshotInfoDTO>(body).relevanceAnchor, anchor) << text;
    }
}

// The state travels as JSON text inside a string-to-string map, so it is encoded once here and
// must be decoded separately from the frame header. It is not validated, which lets the page test
// send bad states.
FrameHeader replyHeader(const SearchSnapshotInfoDTO& state) {
    return {FrameKind::response, 3, std::nullopt, std::nullopt,
            std::map<std::string, std::string>{{"searchSnapshot", encode(state)}}};
}

// Gives consecutive IDs and a positive score, so a list starting at 1 meets the page rules.
// Starting at 0 yields exactly one bad ID, the first.
std::vector<ScoredIDDTO> hits(std::int64_t count, std::int64_t firstID = 1) {
    std::vector<ScoredIDDTO> list;
    for (std::int64_t i = 0; i < count; ++i) list.push_back({firstID + i, 0.5f});
    return list;
}

TEST(SearchSnapshots, PageContract) {
    // Offset 400 and next 600 announce 200 hits, so the body must hold exactly that many.
    const auto state = info(1000, 400, 600);
    const auto page =
        SearchSnapshotPage::fromReply(replyHeader(state), asStringView(ScoredIDDTO::encodeList(hits(200))));
    EXPECT_EQ(page.hits, hits(200));
    EXPECT_EQ(page.info, state);

    // Reports true just for a RemoteError equal to protocolViolation. Another RemoteError gives
    // false, and an exception of an unrelated type leaves the lambda and fails the test, so
    // fromReply has to turn codec and JSON errors into this one.
    auto violates = [](const FrameHeader& header, const Bytes& body) {
        try {
            SearchSnapshotPage::fromReply(header, asStringView(body));
            return false;
        } catch (const RemoteError& error) {
            return error == RemoteError(RemoteError::Case::protocolViolation);
        }
    };
    EXPECT_TRUE(violates(replyHeader(state), ScoredIDDTO::encodeList(hits(199))));
    // The next cases keep the count at 200 and spoil one hit each: a score of zero, a NaN score,
    // an ID used twice and an ID of 0. The count check therefore cannot be what refuses them.
    auto zeroScore = hits(200);
    zeroScore[7].score = 0;
    EXPECT_TRUE(violates(replyHeader(state), ScoredIDDTO::encodeList(zeroScore)));
    auto nanScore = hits(200);
    nanScore[7].score = std::nanf("");
    EXPECT_TRUE(violates(replyHeader(state), ScoredIDDTO::encodeList(nanScore)));
    auto twice = hits(200);
    twice[9].id = twice[8].id;
    EXPECT_TRUE(violates(replyHeader(state), ScoredIDDTO::encodeList(twice)));
    auto zeroID = hits(200, 0);
    EXPECT_TRUE(violates(replyHeader(state), ScoredIDDTO::encodeList(zeroID)));
    FrameHeader noMeta = replyHeader(state);
    // An empty map and no map at all are separate cases. The map has to be cleared before meta is
    // reset, since clear goes through the optional.
    noMeta.meta->clear();
    EXPECT_TRUE(violates(noMeta, ScoredIDDTO::encodeList(hits(200))));
    noMeta.meta.reset();
    EXPECT_TRUE(violates(noMeta, ScoredIDDTO::encodeList(hits(200))));
    EXPECT_TRUE(violates(replyHeader(state), Bytes(13, 0)));
    FrameHeader badJSON = replyHeader(state);
    badJSON.meta->at("searchSnapshot") = "{";
    EXPECT_TRUE(violates(badJSON, ScoredIDDTO::encodeList(hits(200))));
    // The state announces 601 - 600 = 1 hit, but the body is empty.
    EXPECT_TRUE(violates(replyHeader(info(1000, 600, 601)), Bytes{}));  // invalid-looking counts
    // More than 200 hits even when the state agrees.
    EXPECT_TRUE(violates(replyHeader(info(1000, 0, 201)), ScoredIDDTO::encodeList(hits(201))));
    // The last page runs to the total.
    EXPECT_FALSE(violates(replyHeader(info(1000, 950, std::nullopt)), ScoredIDDTO::encodeList(hits(50))));
    // With no next offset the expected count is the total minus the offset: 1000 - 950 = 50 above
    // and 0 here, so an empty result is a proper page and not an error.
    EXPECT_FALSE(violates(replyHeader(info(0, 0, std::nullopt)), Bytes{}));
}

}  // namespace
}  // namespace pax
