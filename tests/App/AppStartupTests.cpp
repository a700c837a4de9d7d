// Starts the real application with fresh data, settings and temporary folders,
// as a user's first launch would.

#include "support/OutsidePeers.h"
#include "support/RunningApp.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using pax::testing::RunningApp;

std::string contentsOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

fs::path libraryFolderOf(const fs::path& home) {
    return home / ".local/share/Drevan";
}

// Starts the application and returns the line that reports the library's phase.
std::string phaseLine(RunningApp& app) {
    return app.waitForLine("paxellon.shell: library phase:");
}

RunningApp::Options watchingPhases(std::function<void(const fs::path&)> prepareHome = {}) {
    RunningApp::Options options;
    options.prepareHome = std::move(prepareHome);
    options.environment = {{QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("paxellon.shell.info=true")}};
    options.waitForLibrary = false;
    return options;
}

}  // namespace

TEST(AppStartupTests, AFirstLaunchMakesBothDatabasesAndShowsTheEmptyLibrary) {
    RunningApp app(watchingPhases());
    EXPECT_EQ(phaseLine(app), "paxellon.shell: library phase: 2") << app.output();
    EXPECT_TRUE(fs::exists(app.expectedLibraryFolder() / "index.sqlite"));
    EXPECT_TRUE(fs::exists(app.expectedLibraryFolder() / "previews.sqlite"));
    // Nothing at a fixed name in the temporary folder.
    std::vector<std::string> leftovers;
    for (const auto& entry : fs::directory_iterator(app.temporaryFolder())) {
        const auto name = entry.path().filename().string();
        if (name.rfind("paxellon-photos-", 0) != 0) leftovers.push_back(name);
    }
    EXPECT_TRUE(leftovers.empty()) << leftovers.front();
    EXPECT_EQ(app.stop(SIGTERM), 0);
}

TEST(AppStartupTests, AGarbageIndexShowsTheTwoLineFailureAndIsLeftAsItWas) {
    const std::string garbage(16384, 'z');
    RunningApp app(watchingPhases([&](const fs::path& home) {
        fs::create_directories(libraryFolderOf(home));
        std::ofstream(libraryFolderOf(home) / "index.sqlite", std::ios::binary) << garbage;
    }));
    EXPECT_EQ(phaseLine(app), "paxellon.shell: library phase: failed: Couldn't open the local index.")
        << app.output();
    EXPECT_EQ(contentsOf(app.expectedLibraryFolder() / "index.sqlite"), garbage);
    EXPECT_FALSE(fs::exists(app.expectedLibraryFolder() / "previews.sqlite"));
    EXPECT_EQ(app.stop(SIGTERM), 0);
}

// How a run's end shows at the next start: a killed run brings the apology, a
// stopped one does not, and a fatal signal leaves its name and a backtrace in
// the run's log.
constexpr const char* uncleanLine = "paxellon.shell: the previous run did not end cleanly";

TEST(AppStartupTests, AKilledRunBringsTheApologyNextStartAndAStoppedOneDoesNot) {
    for (int signalNumber : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signalNumber);
        RunningApp first(watchingPhases());
        first.waitForLine("paxellon.shell: library phase:");
        EXPECT_EQ(first.output().find(uncleanLine), std::string::npos) << first.output();
        if (signalNumber == SIGKILL)
            EXPECT_THROW(first.stop(SIGKILL), std::runtime_error);
        else
            EXPECT_EQ(first.stop(SIGTERM), 0);

        // The next start reads the settings the first run left.
        RunningApp second(watchingPhases([&first](const fs::path& home) {
            fs::copy(first.home() / ".config", home / ".config",
                     fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        }));
        second.waitForLine("paxellon.shell: library phase:");
        EXPECT_EQ(second.output().find(uncleanLine) != std::string::npos, signalNumber == SIGKILL)
            << second.output();
        EXPECT_EQ(second.stop(SIGTERM), 0);
    }
}

TEST(AppStartupTests, ASegmentationFaultLeavesTheSignalAndABacktraceInTheRunLog) {
    RunningApp app(watchingPhases());
    app.waitForLine("paxellon.shell: library phase:");
    EXPECT_THROW(app.stop(SIGSEGV), std::runtime_error);

    const auto logs = app.expectedLibraryFolder() / "Logs";
    std::vector<fs::path> runLogs;
    for (const auto& entry : fs::directory_iterator(logs)) runLogs.push_back(entry.path());
    ASSERT_EQ(runLogs.size(), 1u);
    EXPECT_EQ(runLogs.front().filename().string().rfind("paxellon-", 0), 0u);
    const std::string log = contentsOf(runLogs.front());
    EXPECT_NE(log.find("paxellon.shell: library phase:"), std::string::npos) << log;
    const auto heading = log.find("Fatal signal 11 (SIGSEGV)\nBacktrace:\n");
    ASSERT_NE(heading, std::string::npos) << log;
    EXPECT_NE(log.find("Paxellon", heading), std::string::npos) << log;
}

// A data folder that cannot be made (its parent is a file) is said in a
// window in the theme and on the terminal, naming the folder and why; Quit
// ends the run with a failure code, not an abort. Before, the start threw out
// of main and the process aborted with no window.
TEST(AppStartupTests, ADataFolderThatCannotBeMadeIsSaidInAWindowAndQuitEndsTheRun) {
    using namespace pax::testing;
    AccessibilityBus bus;
    RunningApp::Options options;
    options.environment = bus.applicationEnvironment();
    options.waitForLibrary = false;
    options.prepareHome = [](const fs::path& home) {
        fs::create_directories(home / ".local");
        std::ofstream(home / ".local/share") << "a file where the data folders go";
    };
    RunningApp app(options);
    const std::string folder = (app.home() / ".local/share/Drevan").string();
    const std::string said = "Couldn't create the data folder \u201C" + folder + "\u201D: Not a directory.";
    EXPECT_EQ(app.waitForLine("Paxellon couldn't start:"), "Paxellon couldn't start: " + said);

    const auto tree = bus.waitForTree(app.display(), [](const AccessibleTree& tree) {
        return tree.find("push button", "Quit") != nullptr;
    });
    EXPECT_NE(tree.find("heading", "Paxellon couldn't start"), nullptr) << tree.describe();
    EXPECT_NE(tree.find("label", said), nullptr) << tree.describe();
    const auto windows = app.windowIds(QStringLiteral("Paxellon"));
    ASSERT_EQ(windows.size(), 1) << app.output();
    const QImage shot = captureWindow(app.display(), windows.front(), app.home() / "start-failure.png");
    // The theme's dark background, not a blank or light window.
    EXPECT_TRUE(closeTo(shot.pixel(4, shot.height() - 4), QColor(10, 10, 10), 12))
        << QColor(shot.pixel(4, shot.height() - 4)).name().toStdString();

    clickAt(app.display(), tree.find("push button", "Quit")->extents.center());
    EXPECT_EQ(app.waitForExit(), 1) << app.output();
    EXPECT_TRUE(fs::is_regular_file(app.home() / ".local/share"));
}
