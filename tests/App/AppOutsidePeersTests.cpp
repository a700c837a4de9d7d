// The real application as outside programs see it: the X window properties a
// window manager reads, keys typed through the X server, a second start, and
// the files other programs read (the settings file, the library database).

#include "support/Eventually.h"
#include "support/OutsidePeers.h"
#include "support/RunningApp.h"

#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace pax::testing;

// Typed through the X server's test extension into the window, as a user's keys.
void typeKeys(const RunningApp& app, const QString& window, const QString& keys) {
    pressKeys(app.display(), window, keys);
}

std::string windowHints(const RunningApp& app, const QString& window) {
    return runTool(QStringLiteral("xprop"), {QStringLiteral("-display"), app.display(), QStringLiteral("-id"),
                                             window, QStringLiteral("WM_NORMAL_HINTS")})
        .output;
}

}  // namespace

TEST(AppOutsidePeersTests, WindowHintsKeysASecondStartAndQuitAsOutsideProgramsDriveThem) {
    RunningApp app;
    const auto windows = app.windowIds(QStringLiteral("Paxellon"));
    ASSERT_EQ(windows.size(), 1) << app.output();
    const QString main = windows.front();

    EXPECT_NE(windowHints(app, main).find("program specified minimum size: 980 by 660"), std::string::npos)
        << windowHints(app, main);

    const auto welcome = captureWindow(app.display(), main, app.home() / "welcome.png");
    ASSERT_FALSE(welcome.isNull());
    EXPECT_GE(welcome.width(), 980);
    EXPECT_GE(welcome.height(), 660);
    EXPECT_GT(distinctColours(welcome, welcome.rect(), 4), 8u) << "the welcome screen looks unpainted";

    // Ctrl+, opens the one settings window; asking again makes no second one.
    typeKeys(app, main, QStringLiteral("ctrl+comma"));
    EXPECT_TRUE(eventually([&] { return app.windowShown(QStringLiteral("Paxellon Settings")); }))
        << app.output();
    typeKeys(app, main, QStringLiteral("ctrl+comma"));
    EXPECT_EQ(app.windowIds(QStringLiteral("Paxellon Settings")).size(), 1);

    // Closing the main window leaves the application running with its settings
    // window; a second start shows the main window again and ends at once.
    typeKeys(app, main, QStringLiteral("ctrl+shift+w"));
    EXPECT_TRUE(eventually([&] { return !app.windowShown(QStringLiteral("Paxellon")); })) << app.output();
    EXPECT_EQ(app.startAgain(), 0);
    EXPECT_TRUE(eventually([&] { return app.windowShown(QStringLiteral("Paxellon")); })) << app.output();
    const auto reopened = app.windowIds(QStringLiteral("Paxellon"));
    ASSERT_EQ(reopened.size(), 1);

    typeKeys(app, reopened.front(), QStringLiteral("ctrl+q"));
    EXPECT_EQ(app.waitForExit(), 0) << app.output();
}

// The application's keys belong to no one window: with the main window closed
// (and so gone), Ctrl+0 typed into Settings brings it back and Ctrl+W closes
// Settings. Fault caught: keys bound in the main window dying with it.
TEST(AppOutsidePeersTests, TheApplicationsKeysWorkFromSettingsOnceTheMainWindowIsClosed) {
    RunningApp app;
    const auto windows = app.windowIds(QStringLiteral("Paxellon"));
    ASSERT_EQ(windows.size(), 1) << app.output();
    typeKeys(app, windows.front(), QStringLiteral("ctrl+comma"));
    ASSERT_TRUE(eventually([&] { return app.windowShown(QStringLiteral("Paxellon Settings")); }))
        << app.output();
    typeKeys(app, windows.front(), QStringLiteral("ctrl+shift+w"));
    ASSERT_TRUE(eventually([&] { return !app.windowShown(QStringLiteral("Paxellon")); })) << app.output();

    const auto settings = app.windowIds(QStringLiteral("Paxellon Settings"));
    ASSERT_EQ(settings.size(), 1);
    typeKeys(app, settings.front(), QStringLiteral("ctrl+0"));
    EXPECT_TRUE(eventually([&] { return app.windowShown(QStringLiteral("Paxellon")); })) << app.output();

    typeKeys(app, settings.front(), QStringLiteral("ctrl+w"));
    EXPECT_TRUE(eventually([&] { return !app.windowShown(QStringLiteral("Paxellon Settings")); }))
        << app.output();
    EXPECT_TRUE(app.windowShown(QStringLiteral("Paxellon")));
    EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
}

TEST(AppOutsidePeersTests, TheSettingsFileAndTheLibraryAreReadableByOtherPrograms) {
    RunningApp app;
    EXPECT_EQ(app.stop(SIGTERM), 0);

    // The first start on an empty library turned video and transcription on and saved.
    const fs::path settings = app.home() / ".config/Paxellon/Paxellon.ini";
    ASSERT_TRUE(fs::exists(settings)) << app.output();
    // Every setting that is always saved, read by Python's own INI reader.
    const QString expected = QStringLiteral(
        "indexedExtensions showDuplicates burstStacking stackingLeniency ignoreNonCameraImages "
        "previewQuality "
        "autoResumeOnOpen autoScanNewOnOpen searchRelevance browseTileSize browseFitImages storageLimitGB "
        "indexVideo transcribeVideo photosNetworkFetch videoFrameCap previewUpgradeEnabled "
        "previewUpgradePaused browseSort browseMediaType includePhotosLibrary remoteHostEnabled "
        "remoteDiscoverable remoteSharePhotosLibrary remoteHostPort remoteRelayEnabled remoteKeepAwake "
        "remoteShowMenuBarItem");
    const auto parsed =
        runTool(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"),
                 QStringLiteral("import configparser, sys\n"
                                "parser = configparser.RawConfigParser()\n"
                                "parser.optionxform = str\n"
                                "parser.read(sys.argv[1])\n"
                                "general = parser['General']\n"
                                "missing = [key for key in sys.argv[2].split() if key not in general]\n"
                                "print('missing:', ' '.join(missing))\n"
                                "print('video:', general['indexVideo'], general['transcribeVideo'])\n"),
                 QString::fromStdString(settings.string()), expected});
    ASSERT_EQ(parsed.exitCode, 0) << parsed.output;
    EXPECT_NE(parsed.output.find("missing: \n"), std::string::npos) << parsed.output;
    EXPECT_NE(parsed.output.find("video: true true\n"), std::string::npos) << parsed.output;

    const auto schema =
        runTool(QStringLiteral("sqlite3"),
                {QString::fromStdString((app.expectedLibraryFolder() / "index.sqlite").string()),
                 QStringLiteral("PRAGMA integrity_check; SELECT count(*) FROM setting;")});
    ASSERT_EQ(schema.exitCode, 0) << schema.output;
    EXPECT_EQ(schema.output.substr(0, 3), "ok\n") << schema.output;
}
