// A share that stops answering while it still stands in the mount table, as
// a network drive whose server went away, in the real application: exporting
// from it must not freeze the window, and the user is told why nothing came.

#include "UnresponsiveDrive.h"
#include "support/EventLoopPinger.h"
#include "support/LibraryAppRun.h"
#include "support/OutsidePeers.h"

#include <QScopeGuard>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace pax::testing;

std::string hexOf(const pax::Blob& bytes) {
    std::string text;
    char digits[3];
    for (const auto byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", unsigned(byte));
        text += digits;
    }
    return text;
}

// Whether the sidebar's row of this archive reads as online.
bool shownOnline(const AccessibleTree& tree, const std::string& row) {
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
        if (tree.nodes[i].role != "list item" || tree.nodes[i].name != row) continue;
        for (std::size_t j = i + 1; j < tree.nodes.size() && tree.nodes[j].depth > tree.nodes[i].depth; ++j)
            if (tree.nodes[j].name.starts_with("Online")) return true;
    }
    return false;
}

}  // namespace

TEST(AppUnresponsiveShareTests, ExportingFromAShareThatStoppedAnsweringKeepsTheWindowAnsweringAndSaysSo) {
    UnresponsiveDrive drive(UnresponsiveDrive::Start::answering);
    ASSERT_TRUE(drive.mounted()) << drive.error;
    LibraryAppRun::Options options;
    // The collection holds the first archive's first photo: the one on the share.
    options.library.archives = {{"Share", "Photos/Share", 2}, {"Trips", "Photos/Trips", 2}};
    options.library.collections = {"Picks"};
    options.keepPhotosWithoutCamera = true;
    options.moreHome = [&drive](const fs::path& home) {
        fs::create_directories(home / "Exports");
        // The share's archive now lives on the drive that stopped answering.
        const auto moved = runTool(
            QStringLiteral("sqlite3"),
            {QString::fromStdString((home / ".local/share/Drevan/index.sqlite").string()),
             QString::fromStdString("UPDATE archive SET rootBookmark = X'" + hexOf(drive.bookmark) +
                                    "', lastResolvedPath = '" + drive.path + "' WHERE name = 'Share'")});
        if (moved.exitCode != 0) throw std::runtime_error("sqlite3 failed: " + moved.output);
    };
    LibraryAppRun run(options);
    // The share goes before the application: a process with a request held on
    // the share cannot be killed, and ending it would wait out every time limit.
    const auto shareFirst = qScopeGuard([&drive] { drive.release(); });
    // Reachable when the application looked at it, gone quiet since.
    run.waitFor([](const AccessibleTree& tree) { return shownOnline(tree, "Share"); });
    EventLoopPinger pinger(run.display(), run.window());
    // Well under the 3 s the store waits on a share: a window that waited on
    // the main thread would miss it by seconds.
    constexpr auto answerLimit = std::chrono::milliseconds(750);
    ASSERT_TRUE(pinger.ping(std::chrono::seconds(10))) << "the window never answers a ping";
    drive.stopAnswering();

    run.chooseFromRowMenu("Picks", "Export Originals\u2026");
    // No reading of the tree from here on until the pings are done: a screen
    // reader's read under load takes longer than the store's wait.
    run.chooseFolder(run.home() / "Exports", "Export Here", false);
    // The export now waits on the share. Pings spread over that wait, each
    // sent after the click that started it, must each be answered at once,
    // and some of them while a request on the share is known to be held.
    const auto clicked = std::chrono::steady_clock::now();
    std::string missed;
    int answeredWhileHeld = 0;
    while (std::chrono::steady_clock::now() - clicked < std::chrono::milliseconds(3500) ||
           answeredWhileHeld < 3) {
        ASSERT_LT(std::chrono::steady_clock::now() - clicked, std::chrono::seconds(30))
            << "nothing waited on the share after Export Here";
        const bool held = drive.holdingARequest();
        if (!pinger.ping(answerLimit)) {
            // A loop that stopped stays stopped for as long as the share does: one miss tells.
            missed = "a ping " +
                     std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - clicked)
                                        .count()) +
                     " ms after Export Here went unanswered";
            break;
        }
        if (held) ++answeredWhileHeld;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_EQ(missed, "") << "the window stopped answering while the export waited on the share";

    const auto told = run.waitFor([](const AccessibleTree& tree) {
        return tree.find(
            "label",
            "Share isn't responding. If it's on a network drive, check the connection and try again.");
    });
    EXPECT_NE(told.find("alert", "Paxellon"), nullptr) << told.describe();
    EXPECT_FALSE(drive.watchdogFired()) << "something waited on the share without a limit";
    EXPECT_FALSE(fs::exists(run.home() / "Exports/Picks"))
        << "a folder was left for an export that copied nothing";
}
