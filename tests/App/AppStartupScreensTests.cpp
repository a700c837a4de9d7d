// What the real application's first screen shows after opening its library,
// read by a screen reader over AT-SPI and seen in a screenshot: the empty
// library's welcome on a fresh start, the two-line failure over an index it
// cannot open.

#include "support/OutsidePeers.h"
#include "support/RunningApp.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace pax::testing;

const std::string failureHeadline = "Couldn't open the local index.";

RunningApp::Options readAloud(const AccessibilityBus& bus,
                              std::function<void(const fs::path&)> prepareHome = {}) {
    RunningApp::Options options;
    options.environment = bus.applicationEnvironment();
    options.prepareHome = std::move(prepareHome);
    options.waitForLibrary = false;
    return options;
}

QString mainWindow(const RunningApp& app) {
    const auto windows = app.windowIds(QStringLiteral("Paxellon"));
    if (windows.size() != 1) throw std::runtime_error("expected one main window");
    return windows.front();
}

// The middle band of the window, where both screens draw their texts.
QRect middleBand(const QImage& shot) {
    return QRect(shot.width() / 4, shot.height() / 4, shot.width() / 2, shot.height() / 2);
}

}  // namespace

TEST(AppStartupScreensTests, AFreshStartShowsTheEmptyLibrarysWelcomeAndNoFailure) {
    AccessibilityBus bus;
    RunningApp app(readAloud(bus));
    const auto tree = bus.waitForTree(app.display(), [](const AccessibleTree& tree) {
        return tree.find("push button", "Add Your First Drive or Folder") != nullptr;
    });
    EXPECT_NE(tree.find("push button", "Open Another Computer's Library…"), nullptr) << tree.describe();
    EXPECT_FALSE(tree.mentions(failureHeadline)) << tree.describe();
    EXPECT_TRUE(fs::is_regular_file(app.expectedLibraryFolder() / "index.sqlite"));
    EXPECT_TRUE(fs::is_regular_file(app.expectedLibraryFolder() / "previews.sqlite"));

    const auto shot = captureWindow(app.display(), mainWindow(app), app.home() / "welcome.png");
    // Headline, buttons and icon drawn in more than a handful of shades; the
    // corner stays the plain background.
    EXPECT_GT(distinctColours(shot, middleBand(shot)), 12u);
    EXPECT_EQ(distinctColours(shot, QRect(shot.width() - 40, shot.height() - 40, 30, 30)), 1u);
    EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
}

TEST(AppStartupScreensTests, AnIndexThatCannotBeOpenedShowsTheFailureOnTwoLines) {
    AccessibilityBus bus;
    RunningApp app(readAloud(bus, [](const fs::path& home) {
        const auto folder = home / ".local/share/Drevan";
        fs::create_directories(folder);
        std::ofstream(folder / "index.sqlite", std::ios::binary) << std::string(16384, 'z');
    }));
    const auto tree = bus.waitForTree(
        app.display(), [](const AccessibleTree& tree) { return tree.mentions(failureHeadline); });
    std::string message;
    for (const auto& node : tree.nodes)
        if (node.showing && node.name.starts_with(failureHeadline)) message = node.name;
    // The headline, a line break, and the reason on the second line.
    const auto lineBreak = message.find('\n');
    ASSERT_EQ(lineBreak, failureHeadline.size()) << message;
    const auto reason = message.substr(lineBreak + 1);
    EXPECT_FALSE(reason.empty()) << message;
    EXPECT_EQ(reason.find('\n'), std::string::npos) << message;
    EXPECT_EQ(tree.find("push button", "Add Your First Drive or Folder"), nullptr) << tree.describe();

    const auto shot = captureWindow(app.display(), mainWindow(app), app.home() / "failure.png");
    EXPECT_GT(distinctColours(shot, middleBand(shot)), 8u);
    EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
}
