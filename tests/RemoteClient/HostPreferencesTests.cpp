/*
 * Checks how a host's stored preferences are read back and written. The seeded cases put values
 * straight into the host's UserDefaults suite, or raw bytes into its file, and only then build a
 * HostPreferences on the same id, so what it reports comes from storage. The round trip goes the
 * other way: setters of one object write, and a second object and an outside parser read the
 * result. Bad or absent values must end as defaults, and relevance is held between 0.3 and 0.95.
 */
#include "RemoteClient/HostPreferences.h"

#include "Platform/UserDefaults.h"
#include "Platform/Uuid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>

namespace pax {
namespace {

std::string newHostID() {
    // Suites persist on disk, so a fixed id would let values from an earlier case or run leak into
    // the "first seen" defaults.
    return "host-" + makeUuidString();
}

TEST(HostPreferencesTests, StoredValuesReadBackOrFallToTheirDefaults) {
    struct Case {
        const char* name;
        std::function<void(UserDefaults&)> store;
        PhotoSortDTO sort;
        MediaFilterDTO mediaType;
        // Tells a usable stored relevance from the fallback, which chosenRelevance() alone cannot
        // do, since it reports 0.6 when nothing valid is stored.
        bool hasRelevance;
        double relevance;
    };
    const std::vector<Case> cases = {
        {"first seen", [](UserDefaults&) {}, PhotoSortDTO::relevance, MediaFilterDTO::all, false, 0.6},
        {"unknown sort", [](UserDefaults& d) { d.setString("browse.sort", "bogus"); },
         PhotoSortDTO::relevance, MediaFilterDTO::all, false, 0.6},
        {"known sort", [](UserDefaults& d) { d.setString("browse.sort", "nameZA"); }, PhotoSortDTO::nameZA,
         MediaFilterDTO::all, false, 0.6},
        {"legacy media filter", [](UserDefaults& d) { d.setString("browse.mediaFilter", "videos"); },
         PhotoSortDTO::relevance, MediaFilterDTO::videos, false, 0.6},
        {"filters without mediaType fall back",
         [](UserDefaults& d) {
             // Valid JSON that lacks the media type, so the older key set next must supply it.
             d.setData("library.filters", R"({"cameras":["X100"]})");
             d.setString("browse.mediaFilter", "photos");
         },
         PhotoSortDTO::relevance, MediaFilterDTO::photos, false, 0.6},
        {"garbage filters", [](UserDefaults& d) { d.setData("library.filters", "\x01not json"); },
         PhotoSortDTO::relevance, MediaFilterDTO::all, false, 0.6},
        {"stored filters win over the legacy value",
         [](UserDefaults& d) {
             // The two keys disagree on purpose: photos can only have come from the JSON, videos
             // only from the older key.
             d.setData("library.filters", R"({"mediaType":"photos"})");
             d.setString("browse.mediaFilter", "videos");
         },
         PhotoSortDTO::relevance, MediaFilterDTO::photos, false, 0.6},
        {"relevance above the range", [](UserDefaults& d) { d.setDouble("search.relevance", 2.0); },
         PhotoSortDTO::relevance, MediaFilterDTO::all, true, 0.95},
        {"relevance below the range", [](UserDefaults& d) { d.setDouble("search.relevance", 0.1); },
         PhotoSortDTO::relevance, MediaFilterDTO::all, true, 0.3},
        {"relevance as a number in text", [](UserDefaults& d) { d.setString("search.relevance", " 0.8 "); },
         PhotoSortDTO::relevance, MediaFilterDTO::all, true, 0.8},
        // No one chose these: the host's own relevance stays in force.
        {"relevance as text", [](UserDefaults& d) { d.setString("search.relevance", "high"); },
         PhotoSortDTO::relevance, MediaFilterDTO::all, false, 0.6},
        {"relevance not finite", [](UserDefaults& d) { d.setString("search.relevance", "inf"); },
         PhotoSortDTO::relevance, MediaFilterDTO::all, false, 0.6},
        {"relevance empty", [](UserDefaults& d) { d.setString("search.relevance", ""); },
         PhotoSortDTO::relevance, MediaFilterDTO::all, false, 0.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = newHostID();
        UserDefaults suite(std::string(HostPreferences::suitePrefix) + id);
        c.store(suite);
        const HostPreferences preferences(id);
        // Spelled out rather than built from suitePrefix: a changed prefix would move the seeded
        // suite along with it, and only this line would notice that existing settings are no
        // longer found.
        EXPECT_EQ(preferences.suiteName(), "com.orvick.drevan.ios.host." + id);
        EXPECT_EQ(preferences.sort(), c.sort);
        EXPECT_EQ(preferences.filters().mediaType, c.mediaType);
        EXPECT_EQ(preferences.hasSearchRelevance(), c.hasRelevance);
        EXPECT_DOUBLE_EQ(preferences.chosenRelevance(), c.relevance);
    }
}

TEST(HostPreferencesTests, AGarbledPreferenceFileReadsAsTheDefaults) {
    // The length 11 is needed because the first byte is NUL; without it the string would be built
    // empty.
    const std::vector<std::pair<const char*, std::string>> files = {
        {"binary", std::string("\x00\xff\xfe[\x01\x02=\x00\n\x80\x81", 11)},
        {"unterminated section", "[General\nbrowse.sort=\xff\xfe\nsearch.relevance=--\nlibrary.filters=[\n"},
        {"values of other types",
         "[General]\nbrowse.sort=@Variant(\\0\\0\\0\\x7f\\0\\0\\0)\nlibrary.filters=@ByteArray(\n"
         "search.relevance=@Variant(garbage\nbrowse.mediaFilter=@Invalid()\n"},
        {"one endless line", std::string(1 << 20, 'x')},
    };
    for (const auto& [name, content] : files) {
        SCOPED_TRACE(name);
        const std::string id = newHostID();
        // The file is written before anything of this suite opens it.
        const std::string suite = std::string(HostPreferences::suitePrefix) + id;
        // Another suite is opened just to learn the folder, which leaves the suite under test
        // untouched until its file is in place.
        const auto file = UserDefaults("other-" + id).filePath().parent_path() /
                          (UserDefaults::fileNameForSuite(suite) + ".conf");
        // An ofstream that cannot open its file reports nothing by itself, and a missing file
        // would give the same defaults as a garbled one, so the folder has to exist first.
        std::filesystem::create_directories(file.parent_path());
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before the preferences open the file.
        std::ofstream(file, std::ios::binary) << content;
        const HostPreferences preferences(id);
        EXPECT_EQ(preferences.sort(), PhotoSortDTO::relevance);
        EXPECT_EQ(preferences.filters(), LibraryFiltersDTO{});
        EXPECT_DOUBLE_EQ(preferences.chosenRelevance(), 0.6);
        EXPECT_FALSE(preferences.hasSearchRelevance());
    }
}

TEST(HostPreferencesTests, ChoicesAreStoredForTheNextSessionAndNotifyOnlyOnAChange) {
    const std::string id = newHostID();
    LibraryFiltersDTO filters;
    filters.mediaType = MediaFilterDTO::videos;
    filters.cameras = std::set<std::string>{"X100"};
    // 978'307'200 is the start of 2001 in Unix seconds, so the stored date should be 3600.5; the
    // half second shows that fractions survive.
    filters.capturedAfter = remoteDate(978'307'200 + 3600.5);
    {
        // This scope ends the first object before the second one is built, so nothing held only in
        // its memory can reach the later checks.
        HostPreferences preferences(id);
        int sorts = 0;
        int relevances = 0;
        QObject::connect(&preferences, &HostPreferences::sortChanged, [&] { ++sorts; });
        QObject::connect(&preferences, &HostPreferences::chosenRelevanceChanged, [&] { ++relevances; });
        preferences.setSort(PhotoSortDTO::relevance);  // unchanged: stored, not announced
        EXPECT_EQ(sorts, 0);
        EXPECT_EQ(preferences.defaults().stringValue("browse.sort"), "relevance");
        preferences.setSort(PhotoSortDTO::largest);
        EXPECT_EQ(sorts, 1);
        preferences.setFilters(filters);
        // 0.97 is clamped to 0.95, and the clamped value is what gets stored.
        preferences.chooseRelevance(0.97);
        EXPECT_DOUBLE_EQ(preferences.chosenRelevance(), 0.95);
        EXPECT_DOUBLE_EQ(preferences.defaults().doubleValue("search.relevance"), 0.95);
        preferences.defaults().setDouble("search.relevance", 0.5);  // to see that nothing more is stored
        // 0.99 clamps to the 0.95 already chosen and NaN is ignored, so neither overwrites the 0.5
        // marker nor raises the signal count above one.
        preferences.chooseRelevance(0.99);
        preferences.chooseRelevance(std::nan(""));
        EXPECT_DOUBLE_EQ(preferences.defaults().doubleValue("search.relevance"), 0.5);
        EXPECT_EQ(relevances, 1);
        preferences.chooseRelevance(0.7);
        preferences.setChosenRelevance(0.4);  // memory only
        EXPECT_DOUBLE_EQ(preferences.defaults().doubleValue("search.relevance"), 0.7);
        // Writes pending values to the file, which the Python process below reads directly.
        preferences.defaults().sync();
    }
    const HostPreferences next(id);
    EXPECT_EQ(next.sort(), PhotoSortDTO::largest);
    EXPECT_EQ(next.filters(), filters);
    EXPECT_TRUE(next.hasSearchRelevance());
    EXPECT_DOUBLE_EQ(next.chosenRelevance(), 0.7);

    // The filters' dates count from 2001, and another program reads the file.
    const auto stored = UserDefaults(next.suiteName()).dataValue("library.filters");
    // Must stop the test when empty, as the next line dereferences it.
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->find("\"capturedAfter\":3600.5"), std::string::npos) << *stored;
    // Interpolation is off so that a percent sign in a value is taken literally, and the sections
    // are merged because the section name is not part of the check. A file that cannot be read
    // leaves the values empty, which fails the first lookup.
    const std::string script =
        "import configparser, sys\n"
        "parser = configparser.ConfigParser(interpolation=None)\n"
        "parser.read(sys.argv[1])\n"
        "values = {k: v for s in parser.sections() for k, v in parser[s].items()}\n"
        "assert values['browse.sort'] == 'largest', values\n"
        "assert float(values['search.relevance']) == 0.7, values\n"
        "assert 'library.filters' in values, values\n";
    const auto file = UserDefaults(next.suiteName()).filePath();
    // The suite name carries the unique host id, so scripts of separate runs do not overwrite each
    // other.
    const auto scriptFile = file.parent_path() / (next.suiteName() + ".py");
    std::ofstream(scriptFile) << script;
    const std::string command = "/usr/bin/python3 '" + scriptFile.string() + "' '" + file.string() + "'";
    // A failed assert makes Python exit with a nonzero status, which shows up here.
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(HostPreferencesTests, BrowseSortsAreTheSearchSortsWithoutRelevance) {
    EXPECT_EQ(HostPreferences::searchSorts().front(), PhotoSortDTO::relevance);
    EXPECT_EQ(HostPreferences::searchSorts().size(), 9u);
    // Starting one past the front skips relevance, checked above; the remaining sorts must match
    // in order. The second range is read for as many items as browseSorts() holds, so that list
    // may have at most eight.
    EXPECT_TRUE(std::equal(HostPreferences::browseSorts().begin(), HostPreferences::browseSorts().end(),
                           HostPreferences::searchSorts().begin() + 1));
}

}  // namespace
}  // namespace pax
