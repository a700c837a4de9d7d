/*
 * Checks that UserDefaults keeps typed values per named suite, writes them to a file as they
 * change, and shares them between objects of the same suite. The first two helpers are a pair: one
 * writes a value of every kind and the other expects exactly those values, so a change to one
 * needs the same change in the other. Tests use suite names of their own to keep their values
 * apart. Files are expected below the test data folder, and failures to save surface from sync().
 */
#include "Platform/Error.h"
#include "Platform/TestHost.h"
#include "Platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <thread>
#include <vector>

using namespace pax;
namespace fs = std::filesystem;

namespace {

// Fills a suite with one value of every kind, the awkward ones included.
void writeEveryKind(UserDefaults& defaults) {
    defaults.setBool("flags/enabled", true);
    defaults.setBool("flags/disabled", false);
    // The 64-bit limits catch a detour through double, which represents every integer exactly only
    // up to 2^53.
    defaults.setInteger("count/max", std::numeric_limits<std::int64_t>::max());
    defaults.setInteger("count/min", std::numeric_limits<std::int64_t>::min());
    // 0.1 has no exact binary form, and the reader compares with plain equality, so the file must
    // hold enough digits to restore the same double.
    defaults.setDouble("ratio", 0.1);
    defaults.setDouble("tiny", -1.5e-300);
    defaults.setString("plain", "Holiday 2019");
    // Contains characters that can carry meaning in a key=value file: separators, quotes,
    // brackets, a line break and text outside ASCII. All of it must come back as plain text.
    defaults.setString("awkward", "@ByteArray(x) = a; b, \"c\"\n\tnext [section] ünïcødé");
    defaults.setString("empty", "");
    // Read as a number this would become 42 and lose its leading zeros.
    defaults.setString("looks like a number", "0042");
    defaults.setStringList("list/none", {});
    // A single entry with a comma must not come back as two; the list below adds an empty entry,
    // which must not be dropped.
    defaults.setStringList("list/one", {"only, with comma"});
    defaults.setStringList("list/many", {"a", "b, c", "", "@Invalid()"});
    // The length is given because the first byte is NUL, which would end a C string at once: 3
    // bytes, 11 characters of text and a newline make 15.
    defaults.setData("bytes", std::string("\0\xff\x01@ByteArray(\n", 15));
    defaults.setString("key with spaces=and;signs", "v");
}

void expectEveryKind(const UserDefaults& defaults) {
    EXPECT_TRUE(defaults.boolValue("flags/enabled"));
    // The fallback is the opposite of the stored value, so false can only come from the suite and
    // not from a missing key.
    EXPECT_FALSE(defaults.boolValue("flags/disabled", true));
    EXPECT_EQ(defaults.integerValue("count/max"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(defaults.integerValue("count/min"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(defaults.doubleValue("ratio"), 0.1);
    EXPECT_EQ(defaults.doubleValue("tiny"), -1.5e-300);
    EXPECT_EQ(defaults.stringValue("plain"), "Holiday 2019");
    EXPECT_EQ(defaults.stringValue("awkward"), "@ByteArray(x) = a; b, \"c\"\n\tnext [section] ünïcødé");
    EXPECT_EQ(defaults.stringValue("empty"), "");
    EXPECT_EQ(defaults.stringValue("looks like a number"), "0042");
    // A stored empty list must differ from an absent key, which gives nullopt and would not equal
    // an empty vector.
    EXPECT_EQ(defaults.stringListValue("list/none"), std::vector<std::string>{});
    EXPECT_EQ(defaults.stringListValue("list/one"), std::vector<std::string>{"only, with comma"});
    EXPECT_EQ(defaults.stringListValue("list/many"),
              (std::vector<std::string>{"a", "b, c", "", "@Invalid()"}));
    EXPECT_EQ(defaults.dataValue("bytes"), std::string("\0\xff\x01@ByteArray(\n", 15));
    EXPECT_EQ(defaults.stringValue("key with spaces=and;signs"), "v");
}

TEST(UserDefaultsTests, EveryKindOfValueSurvivesTheFile) {
    fs::path file;
    {
        UserDefaults defaults("org.example.round-trip");
        writeEveryKind(defaults);
        // Checks the values through the object that wrote them first, so that a failure after
        // rereading points to the file.
        expectEveryKind(defaults);
        defaults.sync();
        // The path is copied out because the object ends with this block, and the file is examined
        // after that.
        file = defaults.filePath();
    }
    ASSERT_TRUE(fs::exists(file));
    // Nothing holds the suite now: this one reads the file afresh.
    const UserDefaults reread("org.example.round-trip");
    expectEveryKind(reread);
}

TEST(UserDefaultsTests, EachChangeIsInTheFileAtOnce) {
    UserDefaults defaults("org.example.write-through");
    // Opens the file anew on each call, so the checks see what is on disk and not what the object
    // holds in memory.
    const auto contents = [&] {
        std::ifstream in(defaults.filePath());
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    defaults.setString("library/lastFolder", "Trips");
    defaults.setInteger("count", 7);
    // Read straight from the disk while the suite is still held, as after a crash.
    EXPECT_NE(contents().find("lastFolder=Trips"), std::string::npos) << contents();
    EXPECT_NE(contents().find("count=7"), std::string::npos) << contents();
    defaults.remove("count");
    EXPECT_EQ(contents().find("count="), std::string::npos) << contents();
}

TEST(UserDefaultsTests, MissingOrMistypedValuesGiveFallbacks) {
    UserDefaults defaults("org.example.fallbacks");
    EXPECT_FALSE(defaults.contains("absent"));
    EXPECT_TRUE(defaults.boolValue("absent", true));
    // The fallbacks here differ from zero and false, so a getter that returned a type's default
    // instead would fail.
    EXPECT_EQ(defaults.integerValue("absent", -3), -3);
    EXPECT_EQ(defaults.doubleValue("absent", 2.5), 2.5);
    EXPECT_EQ(defaults.stringValue("absent"), std::nullopt);
    EXPECT_EQ(defaults.stringListValue("absent"), std::nullopt);
    EXPECT_EQ(defaults.dataValue("absent"), std::nullopt);

    defaults.setString("word", "many");
    // The key exists but its text is no number, so a value of the wrong kind is treated like a
    // missing one.
    EXPECT_EQ(defaults.integerValue("word", 8), 8);
    EXPECT_EQ(defaults.doubleValue("word", 1.5), 1.5);
    EXPECT_TRUE(defaults.boolValue("word", true));
    EXPECT_EQ(defaults.dataValue("word"), std::nullopt);

    defaults.setInteger("number", 12);
    EXPECT_TRUE(defaults.contains("number"));
    defaults.remove("number");
    EXPECT_FALSE(defaults.contains("number"));
    EXPECT_EQ(defaults.integerValue("number", 1), 1);
}

TEST(UserDefaultsTests, TheTestHostKeepsTheStandardSuiteInTheTestDataFolder) {
    ASSERT_TRUE(isRunningTests());
    auto standard = UserDefaults::standard();
    EXPECT_EQ(standard.suiteName(), testUserDefaultsSuiteName());
    const auto file = standard.filePath();
    const auto folder = testDataDirectory();
    // rfind with position 0 can match only at the start, so 0 means that the path begins with the
    // folder. The HOME check below uses the same test the other way round, and is skipped when
    // HOME is unset.
    EXPECT_EQ(file.string().rfind(folder.string(), 0), 0u) << file;
    if (const char* home = std::getenv("HOME")) {
        EXPECT_NE(file.string().rfind(home, 0), 0u) << file;
    }

    standard.setString("shared", "standard");
    UserDefaults named("org.example.other");
    // A named suite does not fall back on the standard one for keys it lacks.
    EXPECT_FALSE(named.contains("shared"));
    named.setString("shared", "named");
    // A newly obtained object for the standard suite still sees the value set through `standard`,
    // unaffected by the same key in the other suite.
    EXPECT_EQ(UserDefaults::standard().stringValue("shared"), "standard");
    EXPECT_NE(named.filePath(), file);
}

TEST(UserDefaultsTests, SuiteNamesBecomeOneHarmlessFileNameEach) {
    // The names are chosen to collide under simple schemes: "a/b" meets "a%2Fb" if the percent
    // sign is left unescaped and "a_b" if slashes become underscores, and the two long names meet
    // if they are merely cut short.
    const std::vector<std::string> names = {"../../etc/passwd",
                                            "a/b",
                                            "a%2Fb",
                                            "a_b",
                                            ".",
                                            "..",
                                            ".hidden",
                                            "line\nbreak",
                                            "back\\slash",
                                            std::string(600, 'x'),
                                            std::string(600, 'x') + "y"};
    std::set<fs::path> files;
    fs::path folder;
    for (const auto& name : names) {
        UserDefaults defaults(name);
        defaults.setBool("here", true);
        defaults.sync();
        const auto file = defaults.filePath();
        // The first suite sets the folder and the others must share it, so a name with "../"
        // cannot lead its file elsewhere.
        if (folder.empty()) folder = file.parent_path();
        EXPECT_EQ(file.parent_path(), folder) << name;
        // 255 bytes is the usual limit for one file name, which the names of 600 and 601
        // characters would exceed if used as they are.
        EXPECT_LE(file.filename().string().size(), 255u);
        EXPECT_NE(file.filename(), ".");
        EXPECT_NE(file.filename(), "..");
        EXPECT_TRUE(fs::exists(file)) << name;
        EXPECT_TRUE(files.insert(file).second) << "two suites share " << file;
    }
    EXPECT_EQ(folder, testDataDirectory() / "Preferences");
    EXPECT_THROW(UserDefaults(""), Error);
}

TEST(UserDefaultsTests, ObjectsOfOneSuiteShareValuesAcrossThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            // Each thread builds its own object for the suite, and the keys start with the
            // thread's number, so the 400 writes never compete for a key; only the suite itself is
            // shared.
            UserDefaults defaults("org.example.shared");
            for (int i = 0; i < 50; ++i)
                defaults.setInteger("t" + std::to_string(t) + "/" + std::to_string(i), i);
        });
    for (auto& thread : threads) thread.join();
    const UserDefaults defaults("org.example.shared");
    // The fallback of -1 is never written, as values run from 0 to 49, so a lost write cannot pass
    // for a stored 0.
    for (int t = 0; t < 8; ++t)
        for (int i = 0; i < 50; ++i)
            ASSERT_EQ(defaults.integerValue("t" + std::to_string(t) + "/" + std::to_string(i), -1), i);
}

TEST(UserDefaultsTests, AFileThatCannotBeWrittenIsReported) {
    // A file where the folder should be: nothing can be saved below it.
    fs::create_directories(testDataDirectory());
    std::ofstream(testDataDirectory() / "Preferences") << "not a folder";
    UserDefaults defaults("org.example.unwritable");
    // The setter must not throw here, or the test would end before the next line; the failure is
    // reported by sync().
    defaults.setBool("lost", true);
    EXPECT_THROW(defaults.sync(), Error);
}

}  // namespace
