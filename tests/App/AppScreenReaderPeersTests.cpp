// The real application with a screen reader listening to it over AT-SPI: its
// windows go, with their menus and controls, and the application ends cleanly
// while the reader listens.

#include "support/Eventually.h"
#include "support/LibraryAppRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace pax::testing;
using namespace std::chrono_literals;

LibraryAppRun::Options smallLibrary() {
    LibraryAppRun::Options options;
    options.library.archives = {{"Trips", "Photos/Trips", 3}};
    options.library.withModel = false;
    return options;
}

// Fault caught: the main window's menu bar items, destroyed while a reader
// listened, crashed the application at quit.
TEST(AppScreenReaderPeersTests, QuittingWhileAScreenReaderListensEndsCleanly) {
    LibraryAppRun run(smallLibrary());
    AccessibilityListener reader(run.bus(), run.display());
    run.sidebarShown();
    pressKeys(run.display(), run.window(), QStringLiteral("ctrl+comma"));
    ASSERT_TRUE(eventually([&] { return run.app().windowShown(QStringLiteral("Paxellon Settings")); }))
        << run.app().output();
    // The reader hears the application, so the bridge sends it events.
    reader.waitForEvent("Paxellon");
    EXPECT_EQ(run.stop(), 0);
}

// A closed main window is destroyed at once, menu bar and all; the
// application goes on with its settings and quits cleanly afterwards.
TEST(AppScreenReaderPeersTests, ClosingTheMainWindowWhileAScreenReaderListensKeepsTheApplicationRunning) {
    LibraryAppRun run(smallLibrary());
    AccessibilityListener reader(run.bus(), run.display());
    run.sidebarShown();
    pressKeys(run.display(), run.window(), QStringLiteral("ctrl+comma"));
    ASSERT_TRUE(eventually([&] { return run.app().windowShown(QStringLiteral("Paxellon Settings")); }))
        << run.app().output();
    reader.waitForEvent("Paxellon");
    pressKeys(run.display(), run.window(), QStringLiteral("ctrl+shift+w"));
    ASSERT_TRUE(eventually([&] { return !run.app().windowShown(); })) << run.app().output();
    // Still answering the reader, with the settings window up.
    const auto tree =
        run.waitFor([](const AccessibleTree& tree) { return tree.find("page tab", "Indexing") != nullptr; });
    EXPECT_TRUE(run.app().windowShown(QStringLiteral("Paxellon Settings"))) << tree.describe();
    EXPECT_EQ(run.stop(), 0);
}

// The viewer's tree goes when it closes, with its dialogs and their buttons;
// while a reader listens, by Escape and by its Close button, the application
// goes on, and Quit then ends it cleanly. Fault caught: the viewer's closed notice
// dialog, deleted with the viewer, crashed the application at every close.
TEST(AppScreenReaderPeersTests, ClosingTheViewerWhileAScreenReaderListensKeepsTheApplicationRunning) {
    auto options = smallLibrary();
    options.keepPhotosWithoutCamera = true;
    LibraryAppRun run(options);
    AccessibilityListener reader(run.bus(), run.display());
    const auto sidebar = run.sidebarShown();
    clickAt(run.display(), sidebar.find("list item", "Trips")->extents.center());
    reader.waitForEvent("Paxellon");
    for (const bool byButton : {false, true, false, true}) {
        const auto grid = run.waitFor([](const AccessibleTree& tree) {
            return tree.find("push button", "Full Screen") == nullptr && !tree.tilesInReadingOrder().empty();
        });
        clickAt(run.display(),
                grid.find("push button", grid.tilesInReadingOrder().front())->extents.center());
        const auto viewer = run.waitFor(
            [](const AccessibleTree& tree) { return tree.find("push button", "Close") != nullptr; });
        if (byButton)
            clickAt(run.display(), viewer.find("push button", "Close")->extents.center());
        else
            pressKeys(run.display(), run.window(), QStringLiteral("Escape"));
        run.waitFor(
            [](const AccessibleTree& tree) { return tree.find("push button", "Full Screen") == nullptr; });
    }
    pressKeys(run.display(), run.window(), QStringLiteral("ctrl+q"));
    EXPECT_EQ(run.app().waitForExit(), 0) << run.app().output();
}

// What a screen reader finds of the library window: each tile of the grid
// once, only the window's own elements (no filler a test host leaves), and
// while the viewer covers the window nothing of the grid, the sidebar or the
// toolbar under it, all of which come back when the viewer closes, the grid
// where it was. Faults caught: tiles read as showing under the viewer, an
// element named "isolated-test-host".
TEST(AppScreenReaderPeersTests, AReaderFindsTheGridOnceAndNothingUnderTheViewer) {
    auto options = smallLibrary();
    options.library.archives.front().photos = 24;
    options.keepPhotosWithoutCamera = true;
    LibraryAppRun run(options);
    const auto sidebar = run.sidebarShown();
    clickAt(run.display(), sidebar.find("list item", "Trips")->extents.center());
    const auto tiles = [](const AccessibleTree& tree) {
        std::vector<std::string> names;
        for (const auto& node : tree.nodes)
            if (node.showing && node.role == "push button" && node.name.rfind("IMG_", 0) == 0)
                names.push_back(node.name);
        return names;
    };
    const auto grid = run.waitFor([&](const AccessibleTree& tree) { return tiles(tree).size() >= 8; });
    auto shown = tiles(grid);
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end()), shown.end()) << "a tile is listed twice\n"
                                                                           << grid.describe();
    for (const auto& node : grid.nodes) EXPECT_NE(node.name, "isolated-test-host") << node.role;
    const auto* first = grid.find("push button", "IMG_1024.jpg");
    ASSERT_NE(first, nullptr) << grid.describe();
    const QRect firstPlace = first->extents;

    clickAt(run.display(), first->extents.center());
    // All in one wait: a read spans many calls, and one that began as the
    // viewer opened finds the toolbar (read first) as it was; what is waited
    // for never comes while the viewer leaves any of it readable.
    run.waitFor([&](const AccessibleTree& tree) {
        return tree.find("push button", "Full Screen") != nullptr && tiles(tree).empty() &&
               tree.find("list item", "Trips") == nullptr && tree.find("push button", "Hide Sidebar") == nullptr;
    });
    run.shot("reader-viewer");

    pressKeys(run.display(), run.window(), QStringLiteral("Escape"));
    const auto back = run.waitFor([&](const AccessibleTree& tree) {
        return tree.find("push button", "Full Screen") == nullptr && tiles(tree).size() >= 8;
    });
    ASSERT_NE(back.find("push button", "IMG_1024.jpg"), nullptr) << back.describe();
    EXPECT_EQ(back.find("push button", "IMG_1024.jpg")->extents, firstPlace)
        << "the grid moved under the viewer";
    EXPECT_NE(back.find("list item", "Trips"), nullptr);
    EXPECT_EQ(run.stop(), 0);
}

// A grid scrolled down, as a screen reader reads it: the tiles it finds
// showing are those on the screen, each once. Fault caught: the row the grid
// keeps ready above its top, hidden under the search header, read as showing,
// so a reader listed a row the screen did not show before the rows it did.
TEST(AppScreenReaderPeersTests, AScrolledGridReadsOnlyTheTilesOnTheScreen) {
    auto options = smallLibrary();
    options.library.archives.front().photos = 120;
    options.keepPhotosWithoutCamera = true;
    LibraryAppRun run(options);
    const auto sidebar = run.sidebarShown();
    clickAt(run.display(), sidebar.find("list item", "Trips")->extents.center());
    const auto top = run.waitFor([](const AccessibleTree& tree) {
        return tree.find("list", "Media") != nullptr && tree.tilesInReadingOrder().size() >= 8;
    });
    const QRect list = top.find("list", "Media")->extents;
    const auto firstTile = top.find("push button", top.tilesInReadingOrder().front());
    ASSERT_NE(firstTile, nullptr) << top.describe();
    const int pitch = firstTile->extents.height();

    // Down by a few rows with the wheel over the tiles.
    const auto result =
        runTool(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QString::number(list.center().x()),
                 QString::number(list.center().y()), QStringLiteral("click"), QStringLiteral("--repeat"),
                 QStringLiteral("10"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("5")},
                run.display());
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const auto scrolled = run.waitFor([&](const AccessibleTree& tree) {
        const auto* tile = tree.find("push button", top.tilesInReadingOrder().front());
        // The first row went under the header, and more than a row further.
        return tree.complete && (!tile || tile->extents.bottom() < list.top() - pitch);
    });
    std::vector<std::string> shown;
    for (const auto& node : scrolled.nodes) {
        if (!node.showing || node.role != "push button" || node.name.rfind("IMG_", 0) != 0) continue;
        shown.push_back(node.name);
        EXPECT_TRUE(node.extents.intersects(list)) << node.name << " reads as showing at " << node.extents.y()
                                                   << " outside the grid at " << list.y() << "\n"
                                                   << scrolled.describe();
    }
    EXPECT_GE(shown.size(), 8u) << scrolled.describe();
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end()), shown.end()) << "a tile is listed twice\n"
                                                                           << scrolled.describe();
    EXPECT_EQ(run.stop(), 0);
}

}  // namespace
