// Starts the real application with fresh data, settings and temporary folders,
// as a user's first launch would.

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
