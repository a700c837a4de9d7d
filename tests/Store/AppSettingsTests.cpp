/*
 * Checks how AppSettings loads, upgrades, clamps, saves and resets its values against a settings
 * file written by each test. suiteWithFile() supplies a UserDefaults over chosen ini text, an
 * AppSettings is constructed on it, and the assertions compare the settings with what the same
 * UserDefaults then holds. Construction itself may write, because one-time upgrades run there and
 * leave marks that stop them from running again. Plain setters change only the object until
 * save(), while the extension operations, setIndexVideo() and resetToDefaults() reach the stored
 * values on their own.
 */
#include "Sources/MediaFileTypes.h"
#include "Store/AppSettings.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

using namespace pax;
namespace fs = std::filesystem;

namespace {

// A suite whose file holds exactly `iniText` (what a user or an older version
// left behind), read afresh.
UserDefaults suiteWithFile(const std::string& iniText) {
    // A new number for each call gives every suite its own name, so tests in one process do not
    // read each other's values.
    static std::atomic<int> counter{0};
    const std::string name = "org.example.app-settings-" + std::to_string(counter++);
    fs::path file;
    {
        // This instance serves only to learn the file's path. It is gone before the file is
        // written, and a second one is constructed afterwards to read the text.
        UserDefaults probe(name);
        file = probe.filePath();
    }
    fs::create_directories(file.parent_path());
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the suite is opened again.
    std::ofstream(file, std::ios::trunc) << iniText;
    return UserDefaults(name);
}

std::set<std::string> videoSet() {
    const auto& table = MediaFileTypes::videoExtensions();
    return {table.begin(), table.end()};
}

}  // namespace

// An empty file must give every default, and loading must not copy those defaults into the file.
// If it did, a later change of a default would not reach users who never chose a value.
TEST(AppSettingsTests, NothingStoredGivesDefaultsAndWritesOnlyTheUpgradeMarks) {
    auto defaults = suiteWithFile("");
    const AppSettings settings(defaults);
    EXPECT_EQ(settings.indexedExtensions(), AppSettings::defaultExtensions());
    // A fixed count beside the comparison above, which would still pass if the default set itself
    // changed. Adding or removing a default format means changing this number.
    EXPECT_EQ(settings.indexedExtensions().size(), 46u);
    for (const auto& video : videoSet()) EXPECT_FALSE(settings.indexedExtensions().contains(video)) << video;
    EXPECT_FALSE(settings.showDuplicates());
    EXPECT_TRUE(settings.burstStacking());
    EXPECT_EQ(settings.stackingLeniency(), 0.65);
    EXPECT_EQ(settings.searchRelevance(), 0.6);
    EXPECT_EQ(settings.storageLimitGB(), 50);
    EXPECT_EQ(settings.videoFrameCap(), 60);
    EXPECT_EQ(settings.browseTileSize(), 190.0);
    EXPECT_EQ(settings.previewQuality(), PreviewQuality::low);
    EXPECT_EQ(settings.browseSort(), PhotoSort::relevance);
    EXPECT_EQ(settings.browseMediaType(), MediaFilter::all);
    EXPECT_EQ(settings.remoteKeepAwake(), RemoteKeepAwakeMode::onPower);
    EXPECT_FALSE(settings.editorBundleID().has_value());
    EXPECT_FALSE(settings.remoteHostName().has_value());
    EXPECT_TRUE(settings.remoteShowMenuBarItem());
    EXPECT_TRUE(settings.photosNetworkFetch());

    // Constructing the settings is enough to set the three marks, even though no upgrade had
    // anything to add.
    EXPECT_TRUE(defaults.boolValue(AppSettings::brawUpgradeKey));
    EXPECT_TRUE(defaults.boolValue(AppSettings::professionalVideoUpgradeKey));
    EXPECT_TRUE(defaults.boolValue(AppSettings::storageBaselineKey));
    // The storage limit is the one setting written along with the marks, because the baseline step
    // stores its result. The two keys checked below stand for settings that stay absent.
    EXPECT_EQ(defaults.integerValue("storageLimitGB"), 50);
    EXPECT_FALSE(defaults.contains("indexedExtensions"));
    EXPECT_FALSE(defaults.contains("showDuplicates"));
}

TEST(AppSettingsTests, StoredExtensionsAreLowerCasedAndAnEmptyListMeansTheDefaults) {
    // The list is split at commas, trimmed and lower-cased, so "NEF" and "nef" become one entry
    // and three stored items give a set of two.
    const AppSettings mixed(suiteWithFile("[General]\nindexedExtensions=NEF, jpg, nef\n"));
    EXPECT_EQ(mixed.indexedExtensions(), (std::set<std::string>{"jpg", "nef"}));

    auto emptyList = suiteWithFile("");
    // Here the key exists but holds no items, unlike a key that was never stored. Both cases load
    // as the defaults, so a stored empty list does not mean that nothing is indexed.
    emptyList.setStringList("indexedExtensions", {});
    const AppSettings empty(emptyList);
    EXPECT_EQ(empty.indexedExtensions(), AppSettings::defaultExtensions());
}

// The upgrades depend on two things: indexVideo being on and the marks being absent. The three
// parts of this test cover both conditions met, the marks already present, and video off at the
// first load.
TEST(AppSettingsTests, UpgradesAddVideoFormatsOnceWhenVideoWasIndexed) {
    auto before = suiteWithFile("[General]\nindexVideo=true\nindexedExtensions=jpg, mov\n");
    const AppSettings upgraded(before);
    EXPECT_TRUE(upgraded.indexVideo());
    EXPECT_TRUE(upgraded.indexedExtensions().contains("braw"));
    for (const auto& container : MediaFileTypes::containerVideoExtensions())
        EXPECT_TRUE(upgraded.indexedExtensions().contains(container)) << container;
    // The upgraded list is also written back, in sorted order, and must hold the same formats as
    // the loaded set.
    const auto written = before.stringListValue("indexedExtensions");
    ASSERT_TRUE(written);
    EXPECT_TRUE(std::is_sorted(written->begin(), written->end()));
    EXPECT_EQ(std::set<std::string>(written->begin(), written->end()), upgraded.indexedExtensions());

    // Same video flag and list as above, but with both marks present, so the list stays at jpg and
    // mov.
    const AppSettings alreadyDone(suiteWithFile(
        "[General]\nindexVideo=true\nindexedExtensions=jpg, mov\nbrawDefaultUpgradeApplied=true\n"
        "professionalVideoDefaultUpgradeApplied=true\n"));
    EXPECT_EQ(alreadyDone.indexedExtensions(), (std::set<std::string>{"jpg", "mov"}));

    // Without video the marks are set and nothing is added, ever.
    auto noVideo = suiteWithFile("[General]\nindexedExtensions=jpg\n");
    const AppSettings first(noVideo);
    EXPECT_EQ(first.indexedExtensions(), std::set<std::string>{"jpg"});
    // Set directly on the stored values, because setIndexVideo() would add the video formats
    // itself and hide whether the upgrade ran. The first load has already left the marks, so the
    // second one adds nothing.
    noVideo.setBool("indexVideo", true);
    const AppSettings later(noVideo);
    EXPECT_EQ(later.indexedExtensions(), std::set<std::string>{"jpg"});
}

TEST(AppSettingsTests, StorageLimitBaselineAndClamping) {
    // One stored limit with its expected results. flagged tells whether the baseline mark is
    // already in the file.
    struct Case {
        std::int64_t stored;
        bool flagged;
        std::int64_t loaded;
        std::int64_t writtenBack;  // -1: left as stored
    };
    // Without the mark, the limit is raised to at least 50, capped at 250 and written back: 20
    // becomes 50, 120 stays, 300 becomes 250. With the mark, it is only held within 5 to 250 for
    // use and the file keeps its number: 2 loads as 5, 300 loads as 250, and 20 stays 20.
    const Case cases[] = {
        {20, false, 50, 50}, {50, false, 50, 50}, {120, false, 120, 120}, {300, false, 250, 250},
        {2, false, 50, 50},  {2, true, 5, -1},    {300, true, 250, -1},   {20, true, 20, -1},
    };
    for (const auto& c : cases) {
        std::string ini = "[General]\nstorageLimitGB=" + std::to_string(c.stored) + "\n";
        if (c.flagged) ini += "storageLimitBaseline50Applied=true\n";
        auto defaults = suiteWithFile(ini);
        const AppSettings settings(defaults);
        EXPECT_EQ(settings.storageLimitGB(), c.loaded) << c.stored << " flagged " << c.flagged;
        // A writtenBack of -1 means the load must leave the file alone, so the stored number
        // itself is expected.
        EXPECT_EQ(defaults.integerValue("storageLimitGB"), c.writtenBack < 0 ? c.stored : c.writtenBack)
            << c.stored << " flagged " << c.flagged;
        // Holds for both kinds of case: the mark is either kept from the file or set by the load.
        EXPECT_TRUE(defaults.boolValue(AppSettings::storageBaselineKey));
    }
}

// Each key is judged by itself, so one unusable value falls back to its default while its
// neighbours in the same file still load.
TEST(AppSettingsTests, MistypedAndUnknownValuesFallBackToDefaults) {
    const AppSettings settings(
        suiteWithFile("[General]\n"
                      "showDuplicates=yes\n"
                      "burstStacking=0\n"
                      "videoFrameCap=50.5\n"
                      "browseTileSize=240\n"
                      "stackingLeniency=lots\n"
                      "previewQuality=ultra\n"
                      "browseMediaType=ALL\n"
                      "browseSort=nameZA\n"
                      "remoteKeepAwake=sometimes\n"
                      "remoteHostPort=true\n"
                      "searchRelevance=1.5\n"
                      "remoteHostName=<b>Studio</b>\n"));
    EXPECT_FALSE(settings.showDuplicates());  // "yes" is no Bool
    EXPECT_FALSE(settings.burstStacking());   // 0 is one
    EXPECT_EQ(settings.videoFrameCap(), 60);  // 50.5 is no Int
    // A whole number is accepted where a fractional setting is read, so 240 loads as 240.0 and not
    // as the default 190.
    EXPECT_EQ(settings.browseTileSize(), 240.0);
    EXPECT_EQ(settings.stackingLeniency(), 0.65);
    EXPECT_EQ(settings.previewQuality(), PreviewQuality::low);
    EXPECT_EQ(settings.browseMediaType(), MediaFilter::all);
    EXPECT_EQ(settings.browseSort(), PhotoSort::nameZA);
    EXPECT_EQ(settings.remoteKeepAwake(), RemoteKeepAwakeMode::onPower);
    // "true" is not taken as the number 1; the port falls back to 0.
    EXPECT_EQ(settings.remoteHostPort(), 0);
    EXPECT_EQ(settings.searchRelevance(), 1.5);  // outside a pane's range, used unchanged
    // The name comes back exactly as stored, tags included, so code that displays it receives
    // markup characters.
    EXPECT_EQ(settings.remoteHostName(), QStringLiteral("<b>Studio</b>"));
}

TEST(AppSettingsTests, GarbageFileGivesDefaults) {
    // Control bytes, stray brackets, a line of equals signs and bytes that are not valid UTF-8.
    // Loading must neither throw nor take a value from any of it.
    const AppSettings settings(suiteWithFile("\x01\x02 not an ini ]]] [[[\n===\n\xff\xfe\n"));
    EXPECT_EQ(settings.indexedExtensions(), AppSettings::defaultExtensions());
    EXPECT_TRUE(settings.burstStacking());
    EXPECT_EQ(settings.storageLimitGB(), 50);
    EXPECT_EQ(settings.previewQuality(), PreviewQuality::low);
}

TEST(AppSettingsTests, SettersNotifyOnlyOnChangeAndNeverWrite) {
    auto defaults = suiteWithFile("");
    AppSettings settings(defaults);
    QSignalSpy duplicates(&settings, &AppSettings::showDuplicatesChanged);
    QSignalSpy sort(&settings, &AppSettings::browseSortChanged);
    // Both values equal the defaults just loaded, so these calls change nothing and must not emit
    // a signal.
    settings.setShowDuplicates(false);
    settings.setBrowseSort(PhotoSort::relevance);
    EXPECT_EQ(duplicates.count(), 0);
    EXPECT_EQ(sort.count(), 0);
    settings.setShowDuplicates(true);
    settings.setBrowseSort(PhotoSort::largest);
    EXPECT_EQ(duplicates.count(), 1);
    EXPECT_EQ(sort.count(), 1);
    // The changed values live only in the object; without save() the file has no trace of them.
    EXPECT_FALSE(defaults.contains("showDuplicates"));
    EXPECT_FALSE(defaults.contains("browseSort"));
}

TEST(AppSettingsTests, SaveWritesAllThirtyKeysAndRemovesAbsentTexts) {
    auto defaults = suiteWithFile("[General]\neditorBundleID=org.gimp.GIMP\nunrelated=kept\n");
    AppSettings settings(defaults);
    EXPECT_EQ(settings.editorBundleID(), QStringLiteral("org.gimp.GIMP"));
    // An absent text is saved by removing its key, so the stored editor must disappear instead of
    // staying behind or turning into an empty string.
    settings.setEditorBundleID(std::nullopt);
    // Given a value so that its key is present in the list checked below.
    settings.setRemoteHostName(QStringLiteral("Studio"));
    settings.setPreviewQuality(PreviewQuality::high);
    settings.setRemoteKeepAwake(RemoteKeepAwakeMode::never);
    settings.setStackingLeniency(0.25);
    settings.save();
    EXPECT_FALSE(defaults.contains("editorBundleID"));
    EXPECT_EQ(defaults.stringValue("remoteHostName"), "Studio");
    EXPECT_EQ(defaults.stringValue("previewQuality"), "high");
    EXPECT_EQ(defaults.stringValue("remoteKeepAwake"), "never");
    // Saving touches only the keys the settings own; a foreign key in the same file survives.
    EXPECT_EQ(defaults.stringValue("unrelated"), "kept");
    // These are 29 keys. The thirtieth is editorBundleID, which was cleared above and is therefore
    // expected to be missing. A new setting needs its key added here.
    const char* keys[] = {"indexedExtensions",
                          "showDuplicates",
                          "burstStacking",
                          "stackingLeniency",
                          "ignoreNonCameraImages",
                          "previewQuality",
                          "autoResumeOnOpen",
                          "autoScanNewOnOpen",
                          "searchRelevance",
                          "browseTileSize",
                          "browseFitImages",
                          "storageLimitGB",
                          "indexVideo",
                          "transcribeVideo",
                          "photosNetworkFetch",
                          "videoFrameCap",
                          "previewUpgradeEnabled",
                          "previewUpgradePaused",
                          "browseSort",
                          "browseMediaType",
                          "includePhotosLibrary",
                          "remoteHostEnabled",
                          "remoteHostName",
                          "remoteDiscoverable",
                          "remoteSharePhotosLibrary",
                          "remoteHostPort",
                          "remoteRelayEnabled",
                          "remoteKeepAwake",
                          "remoteShowMenuBarItem"};
    for (const char* key : keys) EXPECT_TRUE(defaults.contains(key)) << key;

    // A fresh reading sees what was saved.
    const AppSettings reread(defaults);
    EXPECT_EQ(reread.previewQuality(), PreviewQuality::high);
    EXPECT_EQ(reread.stackingLeniency(), 0.25);
    EXPECT_EQ(reread.remoteKeepAwake(), RemoteKeepAwakeMode::never);
    EXPECT_EQ(reread.indexedExtensions(), AppSettings::defaultExtensions());
}

TEST(AppSettingsTests, ResetRestoresDefaultsAndKeepsUpgradeMarks) {
    auto defaults = suiteWithFile("");
    AppSettings settings(defaults);
    settings.setIndexVideo(true);
    settings.setStorageLimitGB(200);
    settings.setEditorBundleID(QStringLiteral("org.gimp.GIMP"));
    settings.setBrowseMediaType(MediaFilter::videos);
    // Puts the changed values into the file first, so the checks after the reset show that it
    // replaces stored values and not just those in memory.
    settings.save();
    QSignalSpy relevance(&settings, &AppSettings::searchRelevanceChanged);
    QSignalSpy extensions(&settings, &AppSettings::indexedExtensionsChanged);
    settings.resetToDefaults();
    // The relevance was never changed, so resetting it is silent. The extensions did change,
    // because switching video on added its formats, and they are announced once.
    EXPECT_EQ(relevance.count(), 0);
    EXPECT_EQ(extensions.count(), 1);
    EXPECT_FALSE(settings.indexVideo());
    EXPECT_EQ(settings.indexedExtensions(), AppSettings::defaultExtensions());
    EXPECT_EQ(settings.storageLimitGB(), 50);
    // No save() follows the reset, so the removed editor key and the stored "all" show that the
    // reset writes by itself.
    EXPECT_FALSE(defaults.contains("editorBundleID"));
    EXPECT_EQ(defaults.stringValue("browseMediaType"), "all");
    // If the reset dropped the marks, the next load would run the upgrades again and could add
    // formats to a list the user has just reset.
    EXPECT_TRUE(defaults.contains(AppSettings::brawUpgradeKey));
    EXPECT_TRUE(defaults.contains(AppSettings::professionalVideoUpgradeKey));
    EXPECT_TRUE(defaults.contains(AppSettings::storageBaselineKey));

    // A fresh reading runs no upgrade: video stays out.
    defaults.setBool("indexVideo", true);
    const AppSettings reread(defaults);
    EXPECT_EQ(reread.indexedExtensions(), AppSettings::defaultExtensions());
}

TEST(AppSettingsTests, ExtensionOperationsSave) {
    auto defaults = suiteWithFile("[General]\nindexedExtensions=jpg\n");
    AppSettings settings(defaults);
    // Upper-case input is stored in lower case and written at once, without save(). Removal
    // ignores case too: "JPG" below takes out jpg.
    settings.setExtension(QStringLiteral("NEF"), true);
    EXPECT_EQ(settings.indexedExtensions(), (std::set<std::string>{"jpg", "nef"}));
    EXPECT_EQ(defaults.stringListValue("indexedExtensions"), (std::vector<std::string>{"jpg", "nef"}));
    settings.setExtension(QStringLiteral("JPG"), false);
    EXPECT_EQ(defaults.stringListValue("indexedExtensions"), std::vector<std::string>{"nef"});

    // Video on with one video format already chosen adds nothing.
    settings.setExtension(QStringLiteral("mov"), true);
    // With mov in the list, the user's own choice of video formats is respected and the set stays
    // at mov and nef.
    settings.setIndexVideo(true);
    EXPECT_EQ(settings.indexedExtensions(), (std::set<std::string>{"mov", "nef"}));
    EXPECT_TRUE(defaults.boolValue("indexVideo"));
    // Off removes every video format, also those chosen one by one.
    settings.setExtension(QStringLiteral("mts"), true);
    settings.setIndexVideo(false);
    EXPECT_EQ(settings.indexedExtensions(), std::set<std::string>{"nef"});
    // On with none there adds all fourteen.
    settings.setIndexVideo(true);
    // Only nef is left at this point, so the total is 1 + 14 = 15.
    EXPECT_EQ(settings.indexedExtensions().size(), 1u + videoSet().size());
    EXPECT_EQ(videoSet().size(), 14u);

    // While video is on, the reset list is the defaults plus every video format. Once it is off,
    // the same call gives the defaults alone.
    settings.resetIndexedExtensions();
    auto expected = AppSettings::defaultExtensions();
    const auto video = videoSet();
    expected.insert(video.begin(), video.end());
    EXPECT_EQ(settings.indexedExtensions(), expected);
    settings.setIndexVideo(false);
    settings.resetIndexedExtensions();
    EXPECT_EQ(settings.indexedExtensions(), AppSettings::defaultExtensions());
}

TEST(AppSettingsTests, ScanConfigurationLeavesVideoOutUnlessIndexed) {
    auto defaults = suiteWithFile("[General]\nindexedExtensions=jpg, mp4\nignoreNonCameraImages=false\n");
    AppSettings settings(defaults);
    auto configuration = settings.scanConfiguration();
    // mp4 is in the stored list, but it is held back from the scan while indexVideo is off.
    EXPECT_EQ(configuration.allowedExtensions, std::set<std::string>{"jpg"});
    EXPECT_FALSE(configuration.ignoreNonCameraImages);
    EXPECT_TRUE(configuration.excludedRelativePaths.empty());
    EXPECT_EQ(configuration.ignoredDirectoryNames.size(), MediaFileTypes::skippedFolderNames().size());
    // Only the flag has to change, as mp4 was in the list all along. The configuration is a value
    // taken at the time of the call, so it must be fetched again to show the difference.
    settings.setIndexVideoField(true);
    configuration = settings.scanConfiguration();
    EXPECT_EQ(configuration.allowedExtensions, (std::set<std::string>{"jpg", "mp4"}));
}

TEST(AppSettingsTests, PreviewQualitySummaries) {
    // The texts are compared in full, so any change of wording has to be made here too. fromUtf8
    // decodes the middle dots, which are not ASCII.
    EXPECT_EQ(summary(PreviewQuality::low), QString::fromUtf8("Up to 256 px · AVIF · compact storage."));
    EXPECT_EQ(summary(PreviewQuality::standard),
              QString::fromUtf8("Up to 384 px · AVIF · balanced detail and storage."));
    EXPECT_EQ(summary(PreviewQuality::high),
              QString::fromUtf8("Up to 512 px · AVIF · more detail for larger previews."));
}
