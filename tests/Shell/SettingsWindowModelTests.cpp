/*
 * Tests the settings window model and its indexing, browsing and storage pages without a scene:
 * the tests call what a control would call, then read back properties, signals, the fake library's
 * counters and the saved defaults. The Window fixture joins these parts; two tests build their own
 * because one destroys the model early and the other passes an updater. appear() takes up a
 * pending page request and starts the storage measurements. Those finish through the event loop,
 * so tests settle or wait for a signal before reading a figure.
 */
#include "FakeSettingsLibrary.h"
#include "Shell/BrowsingSettingsModel.h"
#include "Shell/IndexingSettingsModel.h"
#include "Shell/SettingsWindowModel.h"
#include "Shell/SoftwareUpdateController.h"
#include "Shell/StorageSettingsModel.h"
#include "Sources/MediaFileTypes.h"
#include "Store/AppSettings.h"
#include "support/TestSupport.h"

#include <QLocale>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

using pax::SettingsWindowModel;
using pax::testing::FakeSettingsLibrary;

namespace {

// Each window its own settings file, so cases of one test start afresh.
pax::UserDefaults freshDefaults() {
    // Static, so the count carries on from one window to the next: settings-window-1, then
    // settings-window-2. Loops that build a Window per case depend on this, since a key saved in
    // one case would otherwise be found in the next.
    static int next = 0;
    return pax::UserDefaults("settings-window-" + std::to_string(++next));
}

// A model that has not appeared yet and has no updater, the null third argument. Tests that want
// the first measurements or a pending request followed must call appear() themselves.
struct Window {
    Window() : settings(freshDefaults()), library(settings), model(settings, library, nullptr) {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    // What was last saved, read as a later launch would.
    pax::UserDefaults stored() { return pax::UserDefaults(settings.defaults().suiteName()); }

    pax::AppSettings settings;
    FakeSettingsLibrary library;
    SettingsWindowModel model;
};

// Lets started tasks and queued work run.
void settle() {
    // Work run in one pass may queue more, which a later pass picks up. No time is waited for, so
    // a test whose work may take longer uses QSignalSpy::wait instead.
    for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
}

class FailingUpdater final : public pax::SoftwareUpdateController {
public:
    void fail(const QString& text) { setLastError(text); }
};

}  // namespace

TEST(SettingsWindowModelTests, CategoriesParseOnlyTheirExactRawValues) {
    struct Case {
        const char* text;
        std::optional<SettingsWindowModel::Category> category;
    };
    // A match is exact: a capital, a trailing space or an empty text gives no category, and
    // neither does a word that is no page.
    const Case cases[] = {
        {"indexing", SettingsWindowModel::Category::indexing},
        {"browsing", SettingsWindowModel::Category::browsing},
        {"remote", SettingsWindowModel::Category::remote},
        {"storage", SettingsWindowModel::Category::storage},
        {"agents", SettingsWindowModel::Category::agents},
        {"advanced", SettingsWindowModel::Category::advanced},
        {"Storage", std::nullopt},
        {"storage ", std::nullopt},
        {"", std::nullopt},
        {"updates", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SettingsWindowModel::categoryFromRawValue(QString::fromUtf8(c.text)), c.category) << c.text;
        if (c.category) {
            EXPECT_EQ(SettingsWindowModel::rawValue(*c.category), QString::fromUtf8(c.text));
        }
    }
    Window w;
    QStringList titles;
    for (const auto& row : w.model.categories())
        titles << row.toMap().value(QStringLiteral("title")).toString();
    EXPECT_EQ(titles,
              (QStringList{"Indexing", "Browsing", "Remote Access", "Storage", "Agents", "Advanced"}));
}

TEST(SettingsWindowModelTests, RequestsAreFollowedOnAppearanceAndWhileShown) {
    // pending is the request waiting before the window appears, and left is what must remain in
    // the library afterwards: nullopt once the request was followed, the same text when it named
    // no page.
    struct Case {
        std::optional<QString> pending;
        QString shown;
        std::optional<QString> left;
    };
    const Case cases[] = {
        {std::nullopt, "indexing", std::nullopt},
        {QStringLiteral("storage"), "storage", std::nullopt},
        {QStringLiteral("remote"), "remote", std::nullopt},
        // Not a raw value: ignored and left for whoever asked.
        {QStringLiteral("Storage"), "indexing", QStringLiteral("Storage")},
        {QStringLiteral("general"), "indexing", QStringLiteral("general")},
    };
    for (const auto& c : cases) {
        Window w;
        w.library.tab = c.pending;
        w.model.appear();
        EXPECT_EQ(w.model.currentCategory(), c.shown) << c.pending.value_or("none").toStdString();
        EXPECT_EQ(w.library.tab, c.left);
    }

    // The second half sends requests to a window already shown. It is first moved to advanced, so
    // that reaching storage is a real change, and the bad request that follows must leave the page
    // where it is.
    Window w;
    w.model.appear();
    w.model.select(QStringLiteral("advanced"));
    w.library.setRequestedSettingsTab(QStringLiteral("storage"));
    EXPECT_EQ(w.model.currentCategory(), QStringLiteral("storage"));
    EXPECT_EQ(w.library.tab, std::nullopt);
    w.library.setRequestedSettingsTab(QStringLiteral("Storage"));
    EXPECT_EQ(w.model.currentCategory(), QStringLiteral("storage"));
    EXPECT_EQ(w.library.tab, QStringLiteral("Storage"));
}

TEST(SettingsWindowModelTests, RequestsBeforeTheWindowAppearsWaitForIt) {
    Window w;
    // Before appear() the model neither changes its page nor takes the request; were it taken now,
    // appear() would find nothing to follow.
    w.library.setRequestedSettingsTab(QStringLiteral("storage"));
    EXPECT_EQ(w.model.currentCategory(), QStringLiteral("indexing"));
    EXPECT_EQ(w.library.tab, QStringLiteral("storage"));
    w.model.appear();
    EXPECT_EQ(w.model.currentCategory(), QStringLiteral("storage"));
}

TEST(SettingsWindowModelTests, EachFigureIsWrittenWhenItsMeasurementEnds) {
    Window w;
    // The fake holds the measurement back until storageReleased is emitted, which gives the test a
    // moment when both figures must still be zero.
    w.library.holdStorage = true;
    w.library.storageInfo = {12'345, 98'000'000};
    w.library.dataBytes = 4'000'000'000;
    QSignalSpy measured(&w.model, &SettingsWindowModel::storageMeasured);
    w.model.appear();
    settle();
    EXPECT_EQ(w.model.summaryPhotos(), 0);
    EXPECT_EQ(w.model.appDataBytes(), 0);
    Q_EMIT w.library.storageReleased();
    // The signal may have come during the emit above. Calling wait() then would look for another
    // one and time out after five seconds, so the count is tested first.
    ASSERT_TRUE(measured.count() == 1 || measured.wait(5000));
    EXPECT_EQ(w.model.summaryPhotos(), 12'345);
    EXPECT_EQ(w.model.summaryPreviewBytes(), 98'000'000);
    EXPECT_EQ(w.model.appDataBytes(), 4'000'000'000);
    EXPECT_EQ(w.library.storageInfoLoads, 1);
    EXPECT_EQ(w.library.appDataMeasures, 1);
}

TEST(SettingsWindowModelTests, ClearingEverythingRefreshesOnlyTheSummary) {
    Window w;
    w.library.storageInfo = {500, 7'000'000};
    w.library.dataBytes = 9'000'000;
    w.library.emptied = {0, 0};
    w.model.appear();
    settle();
    ASSERT_EQ(w.model.summaryPhotos(), 500);
    w.model.setShowResetConfirm(true);
    QSignalSpy cleared(&w.model, &SettingsWindowModel::cleared);
    w.model.clearEverything();
    ASSERT_TRUE(cleared.count() == 1 || cleared.wait(5000));
    EXPECT_FALSE(w.model.showResetConfirm());
    EXPECT_EQ(w.library.clears, 1);
    EXPECT_EQ(w.model.summaryPhotos(), 0);
    EXPECT_EQ(w.model.summaryPreviewBytes(), 0);
    // The size of the data keeps its old 9,000,000 and the measuring count stays at one: clearing
    // reloads the photo and preview figures and leaves this one alone.
    EXPECT_EQ(w.model.appDataBytes(), 9'000'000);
    EXPECT_EQ(w.library.appDataMeasures, 1);
}

TEST(SettingsWindowModelTests, TheClearingGoesOnWhenTheWindowCloses) {
    pax::AppSettings settings(pax::UserDefaults::standard());
    FakeSettingsLibrary library(settings);
    library.holdStorage = true;
    auto model = std::make_unique<SettingsWindowModel>(settings, library, nullptr);
    model->clearEverything();
    // The model goes away while the storage hold is still on. Once released, the remaining work
    // must finish on the library, which outlives the model, without touching the model: one clear
    // and one load of the summary are counted.
    model.reset();
    Q_EMIT library.storageReleased();
    settle();
    EXPECT_EQ(library.clears, 1);
    EXPECT_EQ(library.storageInfoLoads, 1);
}

TEST(SettingsWindowModelTests, ScanDrivesRescansAndLowersTheOffer) {
    Window w;
    w.model.setOfferVideoRescan(true);
    w.model.scanDrives();
    EXPECT_EQ(w.library.rescans, 1);
    EXPECT_FALSE(w.model.offerVideoRescan());
}

TEST(SettingsWindowModelTests, TheUpdatesSectionFollowsTheController) {
    pax::AppSettings settings(pax::UserDefaults::standard());
    FakeSettingsLibrary library(settings);
    FailingUpdater updater;
    SettingsWindowModel model(settings, library, &updater);
    EXPECT_EQ(model.versionText(), pax::SoftwareUpdateController::currentVersion() + " (build " +
                                       pax::SoftwareUpdateController::currentBuild() + ")");
    EXPECT_FALSE(model.updateStatusIsError());
    EXPECT_FALSE(model.canCheckForUpdates());
    QSignalSpy changed(&model, &SettingsWindowModel::updateStatusChanged);
    updater.fail(QStringLiteral("The update feed could not be read."));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(model.updateStatusIsError());
    EXPECT_EQ(model.updateStatusText(), QStringLiteral("The update feed could not be read."));
}

// ---- indexing page ----

TEST(IndexingSettingsModelTests, SwitchingVideoOffRemovesItsFormatsAndTranscription) {
    Window w;
    w.settings.setIndexVideo(true);
    w.settings.setTranscribeVideo(true);
    auto& page = *w.model.indexing();
    EXPECT_EQ(page.formatGroups().size(), 3);
    w.model.setOfferVideoRescan(false);
    w.settings.setIndexVideoField(false);  // what the switch's binding did first
    // The binding has changed the value but not saved it. The handler has to do the rest: drop the
    // video formats, turn transcription off, tell the library and save.
    page.indexVideoToggled(false);
    for (const auto& extension : pax::MediaFileTypes::videoExtensions())
        EXPECT_EQ(w.settings.indexedExtensions().count(extension), 0U) << extension;
    EXPECT_FALSE(w.settings.transcribeVideo());
    EXPECT_EQ(w.library.transcribeCalls, std::vector<bool>{false});
    EXPECT_FALSE(w.model.offerVideoRescan());
    EXPECT_EQ(page.formatGroups().size(), 2);
    // The default of true matters: a key that was never saved would read as true and fail here.
    EXPECT_FALSE(w.stored().boolValue("indexVideo", true));
}

TEST(IndexingSettingsModelTests, SwitchingVideoOnAddsFormatsOnlyWhenNoneIsThereAndOffersARescan) {
    // Two things vary on their own. If a video format is already enabled, that choice is kept as
    // it is, so mov alone stays a count of 1; otherwise all of them are added. The offer depends
    // on whether there are archives to rescan, not on the formats.
    struct Case {
        bool oneVideoFormatKept;
        bool archivesToRescan;
        std::size_t videoFormatsAfter;
        bool offered;
    };
    const std::size_t allVideo = pax::MediaFileTypes::videoExtensions().size();
    const Case cases[] = {
        {false, true, allVideo, true},
        {false, false, allVideo, false},
        {true, true, 1, true},
        {true, false, 1, false},
    };
    for (const auto& c : cases) {
        Window w;
        if (c.oneVideoFormatKept) w.settings.setExtension(QStringLiteral("mov"), true);
        w.library.archivesToRescan = c.archivesToRescan;
        // Called without setting the field first, so the value saved as true comes from the
        // handler alone.
        w.model.indexing()->indexVideoToggled(true);
        std::size_t video = 0;
        for (const auto& extension : pax::MediaFileTypes::videoExtensions())
            video += w.settings.indexedExtensions().count(extension);
        EXPECT_EQ(video, c.videoFormatsAfter);
        EXPECT_EQ(w.model.offerVideoRescan(), c.offered);
        EXPECT_TRUE(w.stored().boolValue("indexVideo", false));
    }
}

TEST(IndexingSettingsModelTests, TheFrameCapStaysInItsRangeAndIsSavedWithItsTexts) {
    Window w;
    auto& page = *w.model.indexing();
    // Pairs of the value asked for and the value kept. The range runs from 12 to 120: 8 is raised
    // to 12, 124 is lowered to 120, and 12 itself is allowed.
    const std::pair<int, int> steps[] = {{64, 64}, {8, 12}, {124, 120}, {12, 12}};
    for (const auto& [asked, kept] : steps) {
        page.frameCapModified(asked);
        EXPECT_EQ(w.settings.videoFrameCap(), kept);
        EXPECT_EQ(w.stored().integerValue("videoFrameCap"), kept);
        EXPECT_EQ(page.frameCapLabel(), QStringLiteral("Up to %1 frames per video").arg(kept));
        EXPECT_TRUE(page.framesText().startsWith(
            QStringLiteral("Pulls 4 tiny thumbnails per minute of video (capped at %1) ").arg(kept)));
    }
}

TEST(IndexingSettingsModelTests, ResetRestoresTheDefaultFormatsWithVideoWhileItIsOn) {
    Window w;
    auto& page = *w.model.indexing();
    // One format added and a default one removed keep the total at 46 even before the reset, so
    // the count alone proves little. With xyz gone as well, 46 means that jpg is back.
    w.settings.setExtension(QStringLiteral("xyz"), true);
    w.settings.setExtension(QStringLiteral("jpg"), false);
    page.resetExtensions();
    EXPECT_EQ(page.enabledFormatsText(), QStringLiteral("46 formats enabled"));
    EXPECT_EQ(w.settings.indexedExtensions().count("xyz"), 0U);
    w.settings.setIndexVideoField(true);
    page.resetExtensions();
    EXPECT_EQ(page.enabledFormatsText(), QStringLiteral("60 formats enabled"));
    // The set holds lower-case names, so the handler must treat JPG and jpg as the same format,
    // here leaving 59.
    page.extensionToggled(QStringLiteral("JPG"), false);
    EXPECT_EQ(page.enabledFormatsText(), QStringLiteral("59 formats enabled"));
    EXPECT_EQ(w.settings.indexedExtensions().count("jpg"), 0U);
    page.extensionToggled(QStringLiteral("jpg"), true);
    EXPECT_EQ(page.enabledFormatsText(), QStringLiteral("60 formats enabled"));
}

TEST(IndexingSettingsModelTests, TheGroupsListTheirFormatsInOrder) {
    Window w;
    w.settings.setIndexVideoField(true);
    const auto groups = w.model.indexing()->formatGroups();
    ASSERT_EQ(groups.size(), 3);
    QStringList titles;
    for (const auto& group : groups) titles << group.toMap().value("title").toString();
    EXPECT_EQ(titles, (QStringList{"RAW", "Other images", "Video"}));
    const auto video = groups[2].toMap().value("extensions").toStringList();
    EXPECT_EQ(video, (QStringList{"3g2", "3gp", "avi", "braw", "cine", "m2ts", "m4v", "mov", "mp4", "mpeg",
                                  "mpg", "mts", "mxf", "ts"}));
    // 27 RAW and 19 other images make up the 46 formats counted with video off; the 14 video
    // formats above bring it to 60.
    EXPECT_EQ(groups[0].toMap().value("extensions").toStringList().size(), 27);
    EXPECT_EQ(groups[1].toMap().value("extensions").toStringList().size(), 19);
}

TEST(IndexingSettingsModelTests, TheRepairBlockFollowsTheFailedCountAndTheDecoder) {
    // The failed count decides whether the block shows and how its title reads, 1 file or 1,234
    // files; the decoder decides whether support is offered and which text is given. A null title
    // is not checked.
    struct Case {
        std::int64_t failed;
        bool sdk;
        bool shown;
        const char* title;
        bool getSupport;
    };
    const Case cases[] = {
        {0, true, false, nullptr, false},
        {1, true, true, "1 BRAW file need repair", false},
        {1234, false, true, "1,234 BRAW files need repair", true},
    };
    for (const auto& c : cases) {
        Window w;
        auto& page = *w.model.indexing();
        QSignalSpy changed(&page, &pax::IndexingSettingsModel::repairChanged);
        w.library.setFailedBRAW(c.failed, c.sdk);
        EXPECT_GE(changed.count(), 1);
        EXPECT_EQ(page.showRepair(), c.shown);
        if (c.title) {
            EXPECT_EQ(page.repairTitle(), QString::fromUtf8(c.title));
        }
        EXPECT_EQ(page.showGetBRAWSupport(), c.getSupport);
        EXPECT_EQ(page.repairText().startsWith(QStringLiteral("Blackmagic RAW decoding is unavailable")),
                  !c.sdk);
    }
    Window w;
    w.library.setFailedBRAW(3, true);
    auto& page = *w.model.indexing();
    // Video is off here. repair() must refuse by itself and not rely on a disabled button, so the
    // library is not called although three files failed.
    EXPECT_FALSE(page.canRepair());
    page.repair();
    EXPECT_EQ(w.library.repairs, 0);
    w.settings.setIndexVideoField(true);
    EXPECT_TRUE(page.canRepair());
    page.repair();
    EXPECT_EQ(w.library.repairs, 1);
}

// ---- browsing page ----

TEST(BrowsingSettingsModelTests, TheSortPickerShowsRelevanceAsDateTakenAndAlwaysSaves) {
    Window w;
    auto& page = *w.model.browsing();
    EXPECT_EQ(page.sortLabels(), (QStringList{"Date added (newest)", "Date added (oldest)",
                                              "Date taken (newest)", "Date taken (oldest)", "Name (A-Z)",
                                              "Name (Z-A)", "Largest first", "Smallest first"}));
    // Relevance has no entry in the picker, so it is shown as index 2, Date taken (newest).
    // Picking that entry still changes the setting, from relevance to captureNewest.
    ASSERT_EQ(w.settings.browseSort(), pax::PhotoSort::relevance);
    EXPECT_EQ(page.sortIndex(), 2);
    page.chooseSort(2);
    EXPECT_EQ(w.settings.browseSort(), pax::PhotoSort::captureNewest);
    EXPECT_EQ(w.stored().stringValue("browseSort"), "captureNewest");

    // The same option again writes nothing new but still saves.
    QSignalSpy sortChanged(&w.settings, &pax::AppSettings::browseSortChanged);
    // Removing the key by hand makes the next save visible: it comes back only if chooseSort()
    // saves even when the value is unchanged.
    w.stored().remove("browseSort");
    page.chooseSort(2);
    EXPECT_EQ(sortChanged.count(), 0);
    EXPECT_EQ(w.stored().stringValue("browseSort"), "captureNewest");
}

TEST(BrowsingSettingsModelTests, TheEstimateMultipliesTheQualitysSizeByTheCompletePhotos) {
    Window w;
    auto& page = *w.model.browsing();
    EXPECT_FALSE(page.showEstimate());
    // The photo count comes first, then the bytes the previews take. Both reach the page through
    // appear().
    w.library.storageInfo = {12'345, 98'765'432};
    w.model.appear();
    settle();
    page.chooseQuality(1);
    ASSERT_TRUE(page.showEstimate());
    // 111 MB over 12,345 photos is about 9,000 bytes a photo, and quality 2 below, at 247 MB,
    // about 20,000. The 99 MB in use is 98,765,432 bytes rounded in decimal megabytes.
    EXPECT_EQ(page.estimateText(),
              QStringLiteral("Estimated storage at this setting: ≈ 111 MB for 12,345 photos. "
                             "Existing previews currently use 99 MB; actual sizes vary by "
                             "image."));
    EXPECT_EQ(page.qualitySummary(), QStringLiteral("Up to 384 px · AVIF · balanced detail and storage."));
    EXPECT_EQ(w.stored().stringValue("previewQuality"), "standard");
    QSignalSpy estimate(&page, &pax::BrowsingSettingsModel::estimateChanged);
    page.chooseQuality(2);
    EXPECT_EQ(estimate.count(), 1);
    EXPECT_TRUE(page.estimateText().contains(QStringLiteral("≈ 247 MB for 12,345 photos")));
}

TEST(BrowsingSettingsModelTests, TheSliderWritesWhileMovingAndSavesOnRelease) {
    Window w;
    auto& page = *w.model.browsing();
    // Both ends of the range are accepted, and the last value wins. The moves change the setting
    // in memory; saving waits for the release.
    page.leniencyMoved(0.0);
    page.leniencyMoved(0.37);
    page.leniencyMoved(1.0);
    EXPECT_DOUBLE_EQ(w.settings.stackingLeniency(), 1.0);
    EXPECT_FALSE(w.stored().contains("stackingLeniency"));
    page.leniencyReleased();
    EXPECT_DOUBLE_EQ(w.stored().doubleValue("stackingLeniency"), 1.0);
}

TEST(BrowsingSettingsModelTests, RegroupingFollowsOnlyTheStoresRestackFlag) {
    Window w;
    auto& page = *w.model.browsing();
    QSignalSpy finished(&page, &pax::BrowsingSettingsModel::regroupFinished);
    EXPECT_TRUE(page.canRegroup());
    // Asked twice in a row, both runs go through: the page does not block the second by itself.
    // What turns regrouping off is the library's restacking flag, set at the end.
    page.regroupNow();
    page.regroupNow();
    settle();
    EXPECT_EQ(w.library.regroups, 2);
    EXPECT_EQ(finished.count(), 2);
    w.library.setRestacking(true);
    EXPECT_FALSE(page.canRegroup());
}

TEST(BrowsingSettingsModelTests, TheEditorIsChosenFromADesktopEntry) {
    const auto folder = pax::testing::makeScratchFolder("paxellon-editor-");
    const auto entry = [&](const char* name, const std::string& body) {
        const auto path = folder / name;
        // The temporary stream is closed at the end of this statement, so the text is written out
        // before the path is used.
        std::ofstream(path) << body;
        return path.string();
    };
    struct Case {
        std::optional<std::string> chosen;
        std::optional<QString> stored;
    };
    // The Exec line becomes the command. Field codes such as %U and %f are dropped and %% becomes
    // %, so 100%% is kept as 100%. Quotes stay round the argument with a space and go from
    // /bin/true. Exec in the later Desktop Action group is ignored. A cancelled dialog, a program
    // that cannot be found, an entry without Exec and an absent file all leave the setting unset.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {entry("true.desktop",
               "[Desktop Entry]\nName=True\nExec=/bin/true --new-window %U\n[Desktop Action x]\n"
               "Exec=/bin/false\n"),
         QStringLiteral("/bin/true --new-window")},
        {entry("quoted.desktop", "[Desktop Entry]\nExec=\"/bin/true\" \"--title=My Editor\" %f 100%%\n"),
         QStringLiteral("/bin/true \"--title=My Editor\" 100%")},
        {entry("missing.desktop", "[Desktop Entry]\nExec=paxellon-no-such-editor %F\n"), std::nullopt},
        {entry("noexec.desktop", "[Desktop Entry]\nName=Nothing\n"), std::nullopt},
        {(folder / "absent.desktop").string(), std::nullopt},
    };
    for (const auto& c : cases) {
        Window w;
        auto& page = *w.model.browsing();
        w.library.defaultName = QStringLiteral("Image Viewer");
        EXPECT_EQ(page.editorName(), QStringLiteral("Image Viewer (default)"));
        EXPECT_FALSE(page.showUseDefault());
        w.library.chosenEntry = c.chosen;
        pax::testing::runToEnd(page.chooseEditorEntry());
        EXPECT_EQ(w.library.panelsShown, 1);
        EXPECT_EQ(w.settings.editorBundleID(), c.stored) << c.chosen.value_or("cancelled");
        EXPECT_EQ(page.showUseDefault(), c.stored.has_value());
        if (c.stored) {
            EXPECT_EQ(w.stored().stringValue("editorBundleID"), c.stored->toStdString());
            page.useDefaultEditor();
            EXPECT_EQ(w.settings.editorBundleID(), std::nullopt);
            // Going back to the default removes the key; no empty text is stored.
            EXPECT_FALSE(w.stored().contains("editorBundleID"));
        }
    }
}

TEST(BrowsingSettingsModelTests, TheEditorRowNamesAnInstalledEditorElseTheDefault) {
    Window w;
    auto& page = *w.model.browsing();
    w.library.installedEditor = QStringLiteral("gimp");
    w.library.installedEditorName = QStringLiteral("gimp");
    EXPECT_EQ(page.editorName(), QStringLiteral("Default application"));
    w.settings.setEditorBundleID(QStringLiteral("gimp"));
    EXPECT_EQ(page.editorName(), QStringLiteral("gimp"));
    // Uninstalled: the default's name, while "Use Default" stays.
    w.settings.setEditorBundleID(QStringLiteral("krita"));
    EXPECT_EQ(page.editorName(), QStringLiteral("Default application"));
    // This follows the setting having a value, not the editor being present, so a choice that no
    // longer works can still be cleared.
    EXPECT_TRUE(page.showUseDefault());
}

// ---- storage page ----

TEST(StorageSettingsModelTests, TheBarTurnsToWarningAtNineTenthsOfTheLimit) {
    // The fraction is the bytes over the default limit of 50 GB, counted as 50e9 bytes. 45e9 gives
    // 0.9, which already warns; one byte less does not. 80e9 would be 1.6 and is held at 1.0.
    struct Case {
        std::int64_t bytes;
        double fraction;
        bool warning;
    };
    const Case cases[] = {
        {0, 0.0, false},
        {44'999'999'999, 44'999'999'999 / 50e9, false},
        {45'000'000'000, 0.9, true},
        {80'000'000'000, 1.0, true},
    };
    for (const auto& c : cases) {
        Window w;
        w.library.dataBytes = c.bytes;
        w.model.appear();
        settle();
        auto& page = *w.model.storage();
        EXPECT_DOUBLE_EQ(page.usageFraction(), c.fraction) << c.bytes;
        EXPECT_EQ(page.nearLimit(), c.warning) << c.bytes;
    }
}

TEST(StorageSettingsModelTests, TheLimitStaysInItsRangeAndIsSaved) {
    Window w;
    auto& page = *w.model.storage();
    EXPECT_EQ(page.limitLabel(), QStringLiteral("Storage limit: 50 GB"));
    // Asked and kept values, with a range of 5 to 250: 0 is raised to 5 and 255 is lowered to 250.
    // The kept number is what gets saved and shown in both texts.
    const std::pair<int, int> steps[] = {{55, 55}, {0, 5}, {255, 250}};
    for (const auto& [asked, kept] : steps) {
        page.limitModified(asked);
        EXPECT_EQ(w.settings.storageLimitGB(), kept);
        EXPECT_EQ(w.stored().integerValue("storageLimitGB"), kept);
        EXPECT_EQ(page.limitLabel(), QStringLiteral("Storage limit: %1 GB").arg(kept));
        EXPECT_TRUE(page.limitText().endsWith(QStringLiteral("Of a %1 GB limit.").arg(kept)));
    }
}
