/*
 * Checks photo ordering, the folder tree, media names and the choice of playback route. The photo
 * order is compared with what SQLite returns for the same rows, so the in-memory comparison and
 * the SQL clauses have to agree on ties, missing dates and text. The folder, codec and route tests
 * compare results with expected values written out in the test. The tests hand no data to each
 * other, but the folder order test sets ICU's default locale, which applies to the whole process.
 */
#include "PaxellonKit/Core/FolderMessages.h"
#include "PaxellonKit/Core/MediaDescription.h"
#include "PaxellonKit/Core/PhotoMessages.h"
#include "PaxellonKit/Core/RemoteProtocol.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unicode/locid.h>

#include <algorithm>
#include <memory>
#include <random>

namespace pax {
namespace {

// A date that isn't given stays unset instead of becoming zero, so it can later be stored as NULL
// and take part in the ordering as a missing value.
PhotoDTO row(std::int64_t id, std::string name, std::int64_t size, std::optional<double> captured,
             std::optional<double> modified) {
    PhotoDTO p;
    p.id = id;
    p.fileName = std::move(name);
    p.fileSize = size;
    if (captured) p.capturedAt = remoteDate(*captured);
    if (modified) p.fileModifiedAt = remoteDate(*modified);
    return p;
}

// The catalogue's ORDER BY for each order, over the same columns.
const char* orderBy(PhotoSortDTO sort) {
    // Each clause ends in the unique id, so no two rows tie and there is exactly one right order.
    // SQLite treats NULL as smaller than any value, which puts missing dates first in ascending
    // order and last in descending order.
    switch (sort) {
        case PhotoSortDTO::relevance:
        case PhotoSortDTO::captureNewest:
            return "capturedAt DESC, id DESC";
        case PhotoSortDTO::captureOldest:
            return "capturedAt ASC, id ASC";
        case PhotoSortDTO::dateAddedNewest:
            return "fileModifiedAt DESC, id DESC";
        case PhotoSortDTO::dateAddedOldest:
            return "fileModifiedAt ASC, id ASC";
        case PhotoSortDTO::nameAZ:
            return "fileName ASC, id ASC";
        case PhotoSortDTO::nameZA:
            return "fileName DESC, id DESC";
        case PhotoSortDTO::largest:
            // For the two size orders the id runs against the size: among equally large files the
            // lower id comes first here, and the higher id comes first under smallest.
            return "fileSize DESC, id ASC";
        case PhotoSortDTO::smallest:
            return "fileSize ASC, id DESC";
    }
    // Reached only for a value outside the enum. The query would then end in a bare ORDER BY, and
    // preparing it would fail the test.
    return "";
}

TEST(PhotoSort, PrecedesMatchesTheCatalogueUnderEveryOrder) {
    std::vector<PhotoDTO> rows;
    // SQLite compares this column byte by byte by default, so "Zebra.png" precedes "apple.png" and
    // "img10.jpg" precedes "img2.jpg". The accented names come both as one code point and as a
    // letter plus combining accent; they look alike but must sort as different texts.
    const char* names[] = {"caf\xc3\xa9.jpg",
                           "cafe\xcc\x81.jpg",
                           "caff.jpg",
                           "cafe.jpg",
                           "Cafe.jpg",
                           "caf",
                           "img10.jpg",
                           "img2.jpg",
                           "\xc3\xa9t\xc3\xa9.jpg",
                           "e\xcc\x81t\xc3\xa9.jpg",
                           "Zebra.png",
                           "apple.png"};
    std::mt19937 random(20);
    std::int64_t id = 1;
    // Three copies of 12 names give 36 rows, so each name occurs three times and the id has to
    // settle the tie.
    for (int copy = 0; copy < 3; ++copy) {
        for (const char* name : names) {
            // A pick of 0 leaves out the capture date and 1 the modification date. The few
            // possible dates and the three sizes, 0, 100 and 200, make ties certain in those
            // orders as well.
            const int pick = static_cast<int>(random() % 4);
            std::optional<double> captured =
                pick == 0 ? std::nullopt : std::optional<double>(1e9 + pick * 100);
            std::optional<double> modified = pick == 1 ? std::nullopt : std::optional<double>(2e9 - pick * 7);
            rows.push_back(
                row(id++, name, 100 * static_cast<std::int64_t>(random() % 3), captured, modified));
        }
    }
    // The rows were made in id order, so without shuffling a comparison that neglected the id
    // could still pass by luck.
    std::shuffle(rows.begin(), rows.end(), random);

    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    // Closes the database on each way out from here, including the early return of a failed
    // ASSERT.
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, sqlite3_close);
    ASSERT_EQ(
        sqlite3_exec(raw,
                     "CREATE TABLE photo(id INTEGER PRIMARY KEY, fileName TEXT NOT NULL, fileSize INTEGER, "
                     "capturedAt REAL, fileModifiedAt REAL)",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "INSERT INTO photo VALUES(?,?,?,?,?)", -1, &insert, nullptr),
              SQLITE_OK);
    for (const auto& p : rows) {
        sqlite3_bind_int64(insert, 1, p.id);
        // SQLITE_TRANSIENT makes SQLite take its own copy of the text, and the length is given in
        // bytes, not characters.
        sqlite3_bind_text(insert, 2, p.fileName.data(), static_cast<int>(p.fileName.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 3, p.fileSize);
        // A missing date has to be bound as NULL explicitly, because sqlite3_reset keeps the old
        // bindings and the previous row's date would otherwise be stored again.
        if (p.capturedAt)
            sqlite3_bind_double(insert, 4, remoteSeconds(*p.capturedAt));
        else
            sqlite3_bind_null(insert, 4);
        if (p.fileModifiedAt)
            sqlite3_bind_double(insert, 5, remoteSeconds(*p.fileModifiedAt));
        else
            sqlite3_bind_null(insert, 5);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_reset(insert);
    }
    // sqlite3_close refuses to close a connection that still has live statements, so each
    // statement is finalized once it has done its work.
    sqlite3_finalize(insert);

    for (PhotoSortDTO sort : allPhotoSortDTOs) {
        std::vector<std::int64_t> expected;
        sqlite3_stmt* select = nullptr;
        const std::string sql = std::string("SELECT id FROM photo ORDER BY ") + orderBy(sort);
        ASSERT_EQ(sqlite3_prepare_v2(raw, sql.c_str(), -1, &select, nullptr), SQLITE_OK);
        while (sqlite3_step(select) == SQLITE_ROW) expected.push_back(sqlite3_column_int64(select, 0));
        sqlite3_finalize(select);

        std::vector<PhotoDTO> sorted = rows;
        // std::sort isn't stable, but that doesn't matter while the comparison itself settles ties
        // by id.
        std::sort(sorted.begin(), sorted.end(),
                  [sort](const PhotoDTO& a, const PhotoDTO& b) { return precedes(a, b, sort); });
        std::vector<std::int64_t> actual;
        for (const auto& p : sorted) actual.push_back(p.id);
        EXPECT_EQ(actual, expected) << caseName(sort);
        // A row must not precede itself: std::sort requires a strict ordering, and its behaviour
        // is undefined without one.
        for (const auto& p : rows) EXPECT_FALSE(precedes(p, p, sort));
    }
}

TEST(PhotoSort, EnumTextsAreExact) {
    EXPECT_EQ(photoSortFromName("nameAZ"), PhotoSortDTO::nameAZ);
    EXPECT_EQ(photoSortFromName("NameAZ"), std::nullopt);
    EXPECT_EQ(mediaFilterFromName("video"), std::nullopt);
    EXPECT_EQ(allPhotoSortDTOs.size(), 9u);
    // Each name has to lead back to its own value, so a name shared by two orders or missing from
    // the lookup is caught.
    for (auto sort : allPhotoSortDTOs) EXPECT_EQ(photoSortFromName(caseName(sort)), sort);
}

TEST(FolderTree, PathHelpers) {
    // Slashes at both ends are dropped, and a path with nothing left becomes no path at all, which
    // stands for the root.
    EXPECT_EQ(FolderTree::normalizedPath(std::string("/2024/Trips/")), "2024/Trips");
    EXPECT_EQ(FolderTree::normalizedPath(std::string("///")), std::nullopt);
    EXPECT_EQ(FolderTree::normalizedPath(std::string("")), std::nullopt);
    EXPECT_EQ(FolderTree::normalizedPath(std::nullopt), std::nullopt);
    EXPECT_EQ((FolderRequestDTO{1, std::string("/a/")}).normalizedPath(), "a");
    EXPECT_EQ(FolderTree::folderName("abc"), "abc");
    EXPECT_EQ(FolderTree::folderName("a/b/c"), "c");
    EXPECT_EQ(FolderTree::parentPath("abc"), std::nullopt);
    EXPECT_EQ(FolderTree::parentPath("a/b/c"), "a/b");
    // Nothing comes before the only slash, so the result is no parent and not an empty string.
    EXPECT_EQ(FolderTree::parentPath("/c"), std::nullopt);
    // Each count is added to the folder itself and to the folders above it: "x" has 1 of its own
    // and gets 2 from "x/y", which makes 3.
    EXPECT_EQ(FolderTree::aggregatedCounts({{"x/y", 2}, {"x", 1}}),
              (std::map<std::string, std::int64_t>{{"x", 3}, {"x/y", 2}}));
    // "/" has no name once normalized, so its 5 items appear nowhere, while "/a/b/" also creates
    // an entry for its parent "a".
    EXPECT_EQ(FolderTree::aggregatedCounts({{"/", 5}, {"/a/b/", 1}}),
              (std::map<std::string, std::int64_t>{{"a", 1}, {"a/b", 1}}));
    EXPECT_TRUE((FolderRequestDTO{1, std::string(2048, 'p')}).isValid());
    EXPECT_FALSE((FolderRequestDTO{1, std::string(2049, 'p')}).isValid());
    EXPECT_TRUE((FolderRequestDTO{1, std::nullopt}).isValid());
}

TEST(FolderTree, ChildrenCountsAndTruncation) {
    // The totals passed in already include subfolders, so they are reported as they are: "A" shows
    // 3, not 3 + 1 + 1 = 5. Only direct children are listed, and deeper paths merely set the
    // subfolder flag.
    const std::map<std::string, std::int64_t> totals = {{"A", 3}, {"A/B", 1}, {"A/B/C", 1}};
    auto root = FolderTree::childFolders(std::nullopt, totals, 1000);
    EXPECT_EQ(root.folders, (std::vector<FolderDTO>{{"A", "A", 3, true}}));
    EXPECT_EQ(FolderTree::childFolders(std::string("A"), totals, 1000).folders,
              (std::vector<FolderDTO>{{"A/B", "B", 1, true}}));
    EXPECT_EQ(FolderTree::childFolders(std::string("/A/B/"), totals, 1000).folders,
              (std::vector<FolderDTO>{{"A/B/C", "C", 1, false}}));
    // With a limit of zero or less nothing is listed, but the result is marked as truncated
    // because a child was left out. The flag depends on what was omitted, so an empty tree with
    // limit 0 isn't truncated.
    for (std::int64_t limit : {0, -3}) {
        const auto none = FolderTree::childFolders(std::nullopt, totals, limit);
        EXPECT_TRUE(none.folders.empty());
        EXPECT_TRUE(none.isTruncated);
    }
    EXPECT_FALSE(FolderTree::childFolders(std::nullopt, {}, 0).isTruncated);
    const std::map<std::string, std::int64_t> two = {{"a", 1}, {"b", 1}};
    // Exactly as many children as the limit allows is still a complete list.
    EXPECT_FALSE(FolderTree::childFolders(std::nullopt, two, 2).isTruncated);
    EXPECT_TRUE(FolderTree::childFolders(std::nullopt, two, 1).isTruncated);
}

TEST(FolderTree, OrderedAsAFileBrowserOrdersNames) {
    // The order of names depends on the locale, so it is set here instead of being taken from the
    // machine. setDefault changes it for the whole process, and tests that run later see it too.
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    // "y/beach" lies outside the requested folder and must not appear.
    const std::map<std::string, std::int64_t> counts = {{"x/img10", 1}, {"x/img2", 1},  {"y/beach", 1},
                                                        {"x/Beach", 1}, {"x/apple", 1}, {"x/Zoo", 1},
                                                        {"x/beach", 1}};
    std::vector<std::string> paths;
    for (const auto& folder : FolderTree::childFolders(std::string("x"), counts, 100).folders)
        paths.push_back(folder.path);
    // Digits compare as numbers, so img2 comes before img10, and case matters only between
    // otherwise equal names. Plain byte order would put "Beach" and "Zoo" first.
    EXPECT_EQ(paths,
              (std::vector<std::string>{"x/apple", "x/Beach", "x/beach", "x/img2", "x/img10", "x/Zoo"}));
}

TEST(FolderTree, ListJSON) {
    const FolderListDTO list{4, 2, std::string("a/b"), {{"a/b/c", "c", 5, false}}, true};
    const Bytes body = RemoteProtocol::encodeBody(list);
    // The encoder writes each slash as "\/". In a raw string the backslash is an ordinary
    // character, so this is the exact output.
    EXPECT_EQ(
        std::string(asStringView(body)),
        R"({"archiveID":2,"folderPath":"a\/b","folders":[{"hasSubfolders":false,"itemCount":5,"name":"c",)"
        R"("path":"a\/b\/c"}],"isTruncated":true,"libraryRevision":4})");
    EXPECT_EQ(RemoteProtocol::decodeBody<FolderListDTO>(body), list);
    // The folder path may be left out, but the archive id may not.
    EXPECT_THROW(RemoteProtocol::decodeBody<FolderRequestDTO>(std::string_view(R"({"folderPath":"a"})")),
                 RemoteJSONError);
}

TEST(MediaCodecNames, Tables) {
    using MediaCodecNames::videoCodecName;
    // The arguments are the codec's name, its four-character code and its profile. The profile can
    // refine the name, as when "4444 XQ" turns ProRes into prores4444.
    EXPECT_EQ(videoCodecName("prores", std::string("apch"), std::nullopt), "prores");
    EXPECT_EQ(videoCodecName("ProRes", std::nullopt, std::string("4444 XQ")), "prores4444");
    EXPECT_EQ(videoCodecName("DNxHR", std::nullopt, std::nullopt), "dnxhd");
    EXPECT_EQ(videoCodecName("H264", std::string("avc"), std::nullopt), "h264");
    // Codes are matched as a whole, so "avc1x" isn't taken for an AVC code, and the result falls
    // back to the name in lower case.
    EXPECT_EQ(videoCodecName("Foo", std::string("avc1x"), std::nullopt), "foo");
    EXPECT_EQ(videoCodecName("x", std::string("xdvz"), std::nullopt), "mpeg2video");
    EXPECT_EQ(videoCodecName("x", std::string("dv5p"), std::nullopt), "dvvideo");
    EXPECT_EQ(videoCodecName("VP9", std::string("zzzz"), std::nullopt), "vp9");
    // The trailing space is part of the four-character code, so it must not be trimmed before the
    // lookup.
    EXPECT_EQ(videoCodecName("x", std::string("dvc "), std::nullopt), "dvvideo");
    EXPECT_EQ(videoCodecName("x", std::string("AVDN"), std::nullopt), "x");  // case-sensitive codes
    EXPECT_EQ(MediaCodecNames::audioCodecName("  Vorbis \n"), "vorbis");
    EXPECT_EQ(MediaCodecNames::audioCodecName("sowt"), "pcm");
    EXPECT_EQ(MediaCodecNames::audioCodecName("ec-3"), "eac3");
    EXPECT_EQ(MediaCodecNames::audioCodecName("aac "), "aac");
    // A probe reports audio under other names, so these go through their own mapping:
    // "adpcm_ima_qt" becomes ima4, and the PCM variant here is reduced to pcm.
    EXPECT_EQ(MediaCodecNames::probedAudioCodecName("PCM_S16LE"), "pcm");
    EXPECT_EQ(MediaCodecNames::probedAudioCodecName("adpcm_ima_qt"), "ima4");
    EXPECT_EQ(MediaCodecNames::probedAudioCodecName("mp3float"), "mp3");
    EXPECT_EQ(MediaCodecNames::probedAudioCodecName("AAC"), "aac");
    using MediaCodecNames::containerName;
    EXPECT_EQ(containerName("MTS", std::nullopt), "mpegts");
    EXPECT_EQ(containerName("MKV", std::nullopt), "mkv");
    // The second argument is a comma-separated list of format names. The same list gives mp4 for
    // "m4v" but mov for "avi", so the extension only chooses within the family that the list
    // allows.
    EXPECT_EQ(containerName("m4v", std::string("mov,mp4,m4a,3gp,3g2,mj2")), "mp4");
    EXPECT_EQ(containerName("avi", std::string("mov,mp4,m4a,3gp,3g2,mj2")), "mov");
    EXPECT_EQ(containerName("mxf", std::string("mxf_opatom")), "mxf");
    // The empty entry before the comma is skipped, and the case of the names is ignored.
    EXPECT_EQ(containerName("x", std::string(",MPEG,foo")), "mpegps");
    EXPECT_EQ(containerName("vob", std::string("matroska,webm")), "mpegps");  // falls through
}

TEST(PlaybackDecision, RouteTable) {
    // The lists are containers, video codecs and audio codecs. The two sets differ only in hevc,
    // so the sample clip plays as it is with the first and needs converting with the second.
    const PlaybackCapabilities mac{{"mov", "mp4", "3gp"}, {"h264", "hevc"}, {"aac"}};
    const PlaybackCapabilities noHEVC{{"mov", "mp4", "3gp"}, {"h264"}, {"aac"}};
    const MediaDescriptionDTO hevc{"mov", "hevc", "hvc1", "aac", 1920, 1080, true, true, std::nullopt};
    // Copies the sample, changes the copy and returns it, so each case differs from the playable
    // clip only in what its lambda sets.
    auto with = [&](auto change) {
        MediaDescriptionDTO d = hevc;
        change(d);
        return d;
    };
    const std::string fixed(PlaybackDecision::unplayableMessage);
    struct Case {
        const char* name;
        std::optional<MediaDescriptionDTO> description;
        const char* extension;
        PlaybackCapabilities capabilities;
        PlaybackRoute route;
    };
    // A camera raw extension is refused even though the description itself would play, and the
    // host's message, if there is one, replaces the built-in sentence. Without a description, or
    // with one that wasn't probed, the extension decides: the unprobed MP4 stays native although
    // its hevc would otherwise need converting.
    const Case cases[] = {
        {"plays", hevc, "mov", mac, PlaybackRoute::native()},
        {"converts", hevc, "mov", noHEVC, PlaybackRoute::convert()},
        {"host message", with([](auto& d) {
             d.canConvert = false;
             d.message = "No way.";
         }),
         "mov", noHEVC, PlaybackRoute::unsupported("No way.")},
        {"fixed sentence", with([](auto& d) { d.canConvert = false; }), "mov", noHEVC,
         PlaybackRoute::unsupported(fixed)},
        {"no video codec", with([](auto& d) {
             d.videoCodec.reset();
             d.canConvert = false;
         }),
         "mov", mac, PlaybackRoute::unsupported(fixed)},
        {"no audio plays", with([](auto& d) { d.audioCodec.reset(); }), "mov", mac, PlaybackRoute::native()},
        {"camera raw", hevc, "R3D", mac,
         PlaybackRoute::unsupported(PlaybackDecision::cameraRawMessage("R3D"))},
        {"camera raw host message", with([](auto& d) { d.message = "Host says."; }), "ari", mac,
         PlaybackRoute::unsupported("Host says.")},
        {"no description m4v", std::nullopt, "m4v", mac, PlaybackRoute::native()},
        {"no description avi", std::nullopt, "avi", mac, PlaybackRoute::convert()},
        {"not probed", with([](auto& d) { d.probed = false; }), "MP4", noHEVC, PlaybackRoute::native()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlaybackDecision::route(c.description, c.extension, c.capabilities), c.route) << c.name;
    // The extension is shown in capitals, however it was passed in.
    EXPECT_EQ(PlaybackDecision::cameraRawMessage("r3d"),
              "R3D camera raw needs its maker's decoder, which Paxellon doesn't include, so it can't be "
              "played here "
              "or on the computer. Save still gives you the original.");
    // Two refusals are equal only if their messages are too, so the table above also checks the
    // wording.
    EXPECT_FALSE(PlaybackRoute::unsupported("a") == PlaybackRoute::unsupported("b"));
    EXPECT_EQ(RemoteProtocol::decodeBody<MediaDescriptionDTO>(RemoteProtocol::encodeBody(hevc)), hevc);
}

}  // namespace
}  // namespace pax
