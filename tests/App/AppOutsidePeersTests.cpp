// The real application as outside programs see it: the X window properties a
// window manager reads, keys typed through the X server, a second start, and
// the files other programs read (the settings file, the library database).

#include "support/Eventually.h"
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
using pax::testing::eventually;
using pax::testing::RunningApp;

struct ToolResult {
    int exitCode = -1;
    std::string output;
};

ToolResult runTool(const QString& program, const QStringList& arguments, const QString& display = {}) {
    QProcess tool;
    if (!display.isEmpty()) {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        tool.setProcessEnvironment(environment);
    }
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    ToolResult result;
    if (!tool.waitForFinished(60000)) {
        tool.kill();
        tool.waitForFinished();
        return result;
    }
    result.exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    result.output = tool.readAll().toStdString();
    return result;
}

// Typed through the X server's test extension into the window, as a user's keys.
void typeKeys(const RunningApp& app, const QString& window, const QString& keys) {
    const auto focus =
        runTool(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window},
                app.display());
    ASSERT_EQ(focus.exitCode, 0) << focus.output;
    const auto typed = runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), keys}, app.display());
    ASSERT_EQ(typed.exitCode, 0) << typed.output;
}

QImage screenshot(const RunningApp& app, const QString& window, const fs::path& file) {
    const auto shot = runTool(QStringLiteral("import"),
                              {QStringLiteral("-display"), app.display(), QStringLiteral("-window"), window,
                               QString::fromStdString("png:" + file.string())});
    EXPECT_EQ(shot.exitCode, 0) << shot.output;
    return QImage(QString::fromStdString(file.string()));
}

// How many different colours a picture holds: a blank or unpainted window has one.
std::size_t colourCount(const QImage& image) {
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4) colours.insert(image.pixel(x, y));
    return colours.size();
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

    const auto welcome = screenshot(app, main, app.home() / "welcome.png");
    ASSERT_FALSE(welcome.isNull());
    EXPECT_GE(welcome.width(), 980);
    EXPECT_GE(welcome.height(), 660);
    EXPECT_GT(colourCount(welcome), 8u) << "the welcome screen looks unpainted";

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
