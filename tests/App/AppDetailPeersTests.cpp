// The detail pane of the real application driven through the X server as a
// user drives it: modifier clicks on tiles, Ctrl+R, F, the toolbar's popovers.
// Outcomes are read from outside: a screen reader's view (AT-SPI), the window
// manager's window state, and the program the desktop opens files with.

#include "support/AppLibrary.h"
#include "support/EventLoopPinger.h"
#include "support/Eventually.h"
#include "support/OutsidePeers.h"
#include "support/RunningApp.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace pax::testing;

using Names = std::vector<std::string>;

constexpr int photoCount = 12;

// The grid's order is newest first: IMG_1001 is tile 0. Tiles 0, 1, 2, 4, 5,
// 7 and 8 are RAW originals.
bool isRaw(int tile) {
    return tile <= 2 || tile == 4 || tile == 5 || tile == 7 || tile == 8;
}

std::string photoName(int tile) {
    const bool raw = isRaw(tile);
    return "IMG_" + std::to_string(1001 + tile) + (raw ? ".dng" : ".jpg");
}

fs::path libraryFile(const fs::path& home) {
    return home / ".local/share/Drevan/index.sqlite";
}

void prepareHomeWith(const fs::path& home, bool withModel) {
    LibraryFixture library;
    library.archives = {{"Trips", "Photos/Trips", photoCount}};
    library.collections = {"Family"};
    library.withModel = withModel;
    prepareLibrary(home, library);
    // No run on open makes the missing previews: the grid stays as written while the test drives it.
    QSettings settings(QString::fromStdString((home / ".config/Paxellon/Paxellon.ini").string()),
                       QSettings::IniFormat);
    settings.setValue(QStringLiteral("autoResumeOnOpen"), false);
    settings.setValue(QStringLiteral("autoScanNewOnOpen"), false);
    const auto folder = home / "Photos/Trips";
    for (int tile = 0; tile < photoCount; ++tile) {
        if (!isRaw(tile)) continue;
        const std::string jpeg = "IMG_" + std::to_string(1001 + tile) + ".jpg";
        fs::rename(folder / jpeg, folder / photoName(tile));
        const auto renamed =
            runTool(QStringLiteral("sqlite3"),
                    {QString::fromStdString(libraryFile(home).string()),
                     QString::fromStdString("UPDATE photo SET fileName = '" + photoName(tile) +
                                            "', relativePath = '" + photoName(tile) +
                                            "', fileExtension = 'dng' WHERE fileName = '" + jpeg + "'")});
        if (renamed.exitCode != 0) throw std::runtime_error(renamed.output);
    }
}

void prepareHome(const fs::path& home) {
    prepareHomeWith(home, true);
}

// Without the image–text model the pane does not hand the keyboard focus to
// its search field as it shows a scope.
void prepareHomeWithoutSearch(const fs::path& home) {
    prepareHomeWith(home, false);
}

// Plain JPEGs the application indexes as it opens, so that they end up
// complete and listed in the chosen sort's order, each photo on its own.
void prepareHomeToIndex(const fs::path& home) {
    LibraryFixture library;
    library.archives = {{"Trips", "Photos/Trips", photoCount}};
    prepareLibrary(home, library);
    QSettings settings(QString::fromStdString((home / ".config/Paxellon/Paxellon.ini").string()),
                       QSettings::IniFormat);
    settings.setValue(QStringLiteral("burstStacking"), false);
    settings.setValue(QStringLiteral("ignoreNonCameraImages"), false);
}

struct DetailRun {
    AccessibilityBus bus;
    std::unique_ptr<RunningApp> app;
    QString window;

    explicit DetailRun(std::vector<std::pair<QString, QString>> environment = {}, bool windowManager = false,
                       std::function<void(const fs::path&)> prepare = prepareHome) {
        RunningApp::Options options;
        options.environment = bus.applicationEnvironment();
        options.environment.insert(options.environment.end(), environment.begin(), environment.end());
        options.windowManager = windowManager;
        options.prepareHome = std::move(prepare);
        app = std::make_unique<RunningApp>(options);
        const auto windows = app->windowIds(QStringLiteral("Paxellon"));
        if (windows.size() != 1) throw std::runtime_error("expected one main window:\n" + app->output());
        window = windows.front();
    }

    const QString& display() const { return app->display(); }
    AccessibleTree waitFor(const std::function<bool(const AccessibleTree&)>& condition,
                           std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        return bus.waitForTree(display(), condition, limit);
    }
    static const AccessibleNode* tileOf(const AccessibleTree& tree, int tile) {
        return tree.find("push button", photoName(tile));
    }
    // Shows Trips and waits until every tile reads aloud.
    AccessibleTree showTrips() {
        const auto sidebar =
            waitFor([](const AccessibleTree& tree) { return tree.find("list item", "Trips") != nullptr; });
        clickAt(display(), sidebar.find("list item", "Trips")->extents.center());
        return waitFor([](const AccessibleTree& tree) {
            int tiles = 0;
            for (const auto& node : tree.nodes)
                tiles += node.showing && node.role == "push button" && node.name.rfind("IMG_", 0) == 0;
            return tiles == photoCount;
        });
    }
    // Clicks the tile holding `modifier` ("ctrl", "shift" or nothing).
    void clickTile(const AccessibleTree& tree, int tile, const QString& modifier = {}) {
        const auto* node = tileOf(tree, tile);
        if (!node) throw std::runtime_error("no tile " + photoName(tile) + " in\n" + tree.describe());
        const QPoint centre = node->extents.center();
        QStringList commands = {QStringLiteral("mousemove"), QString::number(centre.x()),
                                QString::number(centre.y())};
        if (!modifier.isEmpty()) commands << QStringLiteral("keydown") << modifier;
        commands << QStringLiteral("click") << QStringLiteral("1");
        if (!modifier.isEmpty()) commands << QStringLiteral("keyup") << modifier;
        const auto result = runTool(QStringLiteral("xdotool"), commands, display());
        if (result.exitCode != 0) throw std::runtime_error(result.output);
    }
    void press(const AccessibleTree& tree, const std::string& role, const std::string& name) {
        const auto* node = tree.find(role, name);
        if (!node) throw std::runtime_error("no " + role + " \"" + name + "\" in\n" + tree.describe());
        clickAt(display(), node->extents.center());
    }
    // The pointer over the sidebar, away from every tile.
    void pointerOffTheGrid(const AccessibleTree& tree) const {
        const auto* item = tree.find("list item", "Trips");
        if (!item) throw std::runtime_error("no sidebar in\n" + tree.describe());
        const QPoint at = item->extents.center();
        runTool(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())}, display());
    }
    void pointerOver(const AccessibleTree& tree, int tile) const {
        const auto* node = tileOf(tree, tile);
        if (!node) throw std::runtime_error("no tile " + photoName(tile) + " in\n" + tree.describe());
        const QPoint at = node->extents.center();
        runTool(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())}, display());
    }
    std::string windowState() const {
        return runTool(QStringLiteral("xprop"), {QStringLiteral("-display"), display(), QStringLiteral("-id"),
                                                 window, QStringLiteral("_NET_WM_STATE")})
            .output;
    }
    bool fullScreenShown() const {
        return windowState().find("_NET_WM_STATE_FULLSCREEN") != std::string::npos;
    }
};

bool selectionBarShown(const AccessibleTree& tree) {
    return tree.find("push button", "Done selecting") != nullptr;
}

bool someFieldHolds(const AccessibleTree& tree, const std::string& text) {
    for (const auto& node : tree.nodes)
        if (node.showing && node.role == "text" && node.text == text) return true;
    return false;
}

}  // namespace

// A stand-in for the desktop's file opener, first on the application's PATH:
// it writes each file it is asked to open on a line of its own.
struct FakeOpener {
    QTemporaryDir folder;
    fs::path opened;

    FakeOpener() {
        if (!folder.isValid()) throw std::runtime_error("no temporary folder");
        opened = fs::path(folder.path().toStdString()) / "opened.txt";
        const fs::path opener = fs::path(folder.path().toStdString()) / "xdg-open";
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened.string() << "'\n";
        fs::permissions(opener, fs::perms::owner_all);
    }
    std::vector<std::pair<QString, QString>> environment() const {
        return {{QStringLiteral("PATH"), folder.path() + QLatin1Char(':') + qEnvironmentVariable("PATH")}};
    }
    Names lines() const {
        Names read;
        std::ifstream file(opened);
        for (std::string line; std::getline(file, line);) read.push_back(line);
        return read;
    }
    // Whether a process runs this opener now.
    bool running() const {
        const std::string path = (fs::path(folder.path().toStdString()) / "xdg-open").string();
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename().string();
            if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit)) continue;
            std::ifstream file(entry.path() / "cmdline", std::ios::binary);
            const std::string command((std::istreambuf_iterator<char>(file)),
                                      std::istreambuf_iterator<char>());
            if (command.find(path) != std::string::npos) return true;
        }
        return false;
    }
    // The files opened once as many as expected were, and every opener the
    // application started for what it was sent (the keys that ask) has ended:
    // its events handled, each opener it started has started, so once none
    // runs, any others would be in the lines too.
    Names waitFor(std::size_t count, const QString& display, const QString& window) const {
        eventually([&] { return lines().size() >= count; });
        handledSoFar(display, window);
        EXPECT_TRUE(eventually([&] { return !running(); })) << "an opener never ended";
        return lines();
    }
};

Names pathsOf(const RunningApp& app, std::initializer_list<int> tiles) {
    Names paths;
    for (int tile : tiles) paths.push_back((app.home() / "Photos/Trips" / photoName(tile)).string());
    return paths;
}

// Ctrl+click toggles a tile and Shift+click adds the range from the last tile
// a click added; Ctrl+R then hands the selected RAW originals, and only those,
// to the desktop's file opener, which tells from outside what was selected.
// Faults caught: modifiers not seen on the click, a toggle-off that moves the
// range's anchor, a range off by one at either end, JPEGs or relative paths
// handed over, a Ctrl+R without a selection that still opens.
TEST(AppDetailPeersTests, ModifierClicksSelectAndCtrlRHandsOverTheSelectedRawOriginals) {
    FakeOpener opener;
    DetailRun run(opener.environment());
    auto tree = run.showTrips();
    EXPECT_FALSE(selectionBarShown(tree)) << tree.describe();
    // Nothing selected: nothing to hand over.
    pressKeys(run.display(), run.window, QStringLiteral("ctrl+r"));

    struct Step {
        const char* modifier;
        int tile;
    };
    const Step steps[] = {
        {"ctrl", 2},
        {"ctrl", 4},
        // Off again; the anchor stays on tile 4.
        {"ctrl", 2},
        // 4 … 7.
        {"shift", 7},
        // 1 … 4, from the same anchor: 1 … 7 in all.
        {"shift", 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.modifier) + "+click on tile " + std::to_string(step.tile));
        run.clickTile(tree, step.tile, QString::fromLatin1(step.modifier));
        tree = run.waitFor([&](const AccessibleTree& now) { return selectionBarShown(now); });
        // Apart in time: separate clicks, never a double click.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
    pressKeys(run.display(), run.window, QStringLiteral("ctrl+r"));
    // The RAW ones of 1 … 7, in the order of their ids; not 0 or 8 beside the range.
    const Names expected = pathsOf(*run.app, {1, 2, 4, 5, 7});
    EXPECT_EQ(opener.waitFor(expected.size(), run.display(), run.window), expected);
    EXPECT_EQ(run.app->stop(SIGTERM), 0) << run.app->output();
}

// With the search field focused, F is only a letter typed into it: no viewer
// opens and the window does not go full screen. Faults caught: a keystroke
// stolen from the search field by the full-screen shortcut.
TEST(AppDetailPeersTests, FIsALetterWhileTheSearchFieldHasFocus) {
    DetailRun run({}, true);
    auto tree = run.showTrips();

    const AccessibleNode* field = nullptr;
    for (const auto& node : tree.nodes)
        if (node.showing && node.role == "text" && !node.extents.isEmpty()) field = &node;
    ASSERT_NE(field, nullptr) << tree.describe();
    clickAt(run.display(), field->extents.center());
    // The pointer over a tile, which F would open.
    const QPoint hovered = DetailRun::tileOf(tree, 3)->extents.center();
    runTool(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(hovered.x()), QString::number(hovered.y())},
            run.display());
    pressKeys(run.display(), run.window, QStringLiteral("f"));
    run.waitFor([](const AccessibleTree& now) {
        for (const auto& node : now.nodes)
            if (node.showing && node.role == "text" && node.text == "f") return true;
        return false;
    });
    // The key that typed the letter would have opened a viewer: once the
    // application has handled it, anything it did is there to read.
    handledSoFar(run.display(), run.window);
    EXPECT_FALSE(run.fullScreenShown()) << run.windowState();
    tree = run.bus.read(run.display());
    EXPECT_EQ(tree.find("push button", "Full Screen"), nullptr) << tree.describe();
    EXPECT_FALSE(tree.mentions(" of 12")) << tree.describe();
    EXPECT_EQ(run.app->stop(SIGTERM), 0) << run.app->output();
}

// The Filter and Grouping popovers open from their buttons and close with
// Escape, with their button pressed again and with a click elsewhere. Faults
// caught: a popover that does not open, one that stays or comes back when its
// button is pressed to close it.
TEST(AppDetailPeersTests, ThePopoversOpenFromTheirButtonsAndCloseEveryWay) {
    DetailRun run;
    auto tree = run.showTrips();
    struct Popover {
        const char* button;
        const char* inside;  // a control shown only while it is open
    };
    const Popover popovers[] = {{"Filter", "Reset"}, {"Grouping", "Group bursts & near-duplicates"}};
    enum class Close { escape, button, elsewhere };
    for (const auto& popover : popovers) {
        for (const auto close : {Close::escape, Close::button, Close::elsewhere}) {
            SCOPED_TRACE(std::string(popover.button) + ", closed by " +
                         (close == Close::escape   ? "Escape"
                          : close == Close::button ? "its button"
                                                   : "a click"));
            const auto* button = tree.find("push button", popover.button);
            ASSERT_NE(button, nullptr) << tree.describe();
            const QPoint at = button->extents.center();
            clickAt(run.display(), at);
            run.waitFor([&](const AccessibleTree& now) { return now.find("", popover.inside) != nullptr; });
            if (close == Close::escape) pressKeys(run.display(), run.window, QStringLiteral("Escape"));
            if (close == Close::button) clickAt(run.display(), at);
            if (close == Close::elsewhere) {
                // The pane's title row, where a click does nothing else.
                const QRect frame = windowGeometry(run.display(), run.window);
                clickAt(run.display(), frame.topLeft() + QPoint(frame.width() / 2, 100));
            }
            try {
                tree = run.waitFor([&](const AccessibleTree& now) {
                    return now.find("", popover.inside) == nullptr && now.find("push button", popover.button);
                });
            } catch (const std::runtime_error&) {
                ADD_FAILURE() << "still open";
                // Closed with Escape, so that the next case starts from a closed popover.
                pressKeys(run.display(), run.window, QStringLiteral("Escape"));
                tree = run.waitFor(
                    [&](const AccessibleTree& now) { return now.find("", popover.inside) == nullptr; });
                continue;
            }
            // Still closed once every event sent so far was handled: nothing opened it again.
            handledSoFar(run.display(), run.window);
            tree = run.bus.read(run.display());
            EXPECT_EQ(tree.find("", popover.inside), nullptr) << tree.describe();
        }
    }

    EXPECT_EQ(run.app->stop(SIGTERM), 0) << run.app->output();
}

// F with the focus away from the search field opens the photo under the
// pointer, else the one a click last added, straight into full screen as the
// window manager reports it. Faults caught: a viewer that opens windowed, the
// selection's anchor winning over the pointer, the wrong photo opened.
TEST(AppDetailPeersTests, FOpensThePhotoUnderThePointerOrElseTheAnchorFullScreen) {
    DetailRun run({}, true, prepareHomeWithoutSearch);
    auto tree = run.showTrips();
    // Tile 5 selected: the anchor.
    run.clickTile(tree, 5, QStringLiteral("ctrl"));
    tree = run.waitFor([](const AccessibleTree& now) { return selectionBarShown(now); });

    struct Case {
        const char* what;
        std::optional<int> hovered;
        int opened;
    };
    const Case cases[] = {
        {"the pointer over tile 3", 3, 3},
        {"the pointer off the grid", std::nullopt, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.hovered)
            run.pointerOver(tree, *c.hovered);
        else
            run.pointerOffTheGrid(tree);
        // Once the application has handled the pointer's move.
        handledSoFar(run.display(), run.window);
        ASSERT_FALSE(run.fullScreenShown()) << run.windowState();
        pressKeys(run.display(), run.window, QStringLiteral("f"));
        EXPECT_TRUE(eventually([&] { return run.fullScreenShown(); })) << run.windowState();
        EXPECT_FALSE(someFieldHolds(run.bus.read(run.display()), "f"));
        // Escape leaves full screen first; the viewer then shows which photo it holds.
        pressKeys(run.display(), run.window, QStringLiteral("Escape"));
        const std::string position = std::to_string(c.opened + 1) + " of 12";
        const auto viewer = run.waitFor([&](const AccessibleTree& now) {
            return now.find("push button", "Full Screen") != nullptr && now.mentions(" of 12");
        });
        EXPECT_TRUE(viewer.mentions(position)) << viewer.describe();
        EXPECT_NE(viewer.find("label", photoName(c.opened)), nullptr) << viewer.describe();
        EXPECT_FALSE(run.fullScreenShown()) << run.windowState();
        pressKeys(run.display(), run.window, QStringLiteral("Escape"));
        tree = run.waitFor([](const AccessibleTree& now) {
            return now.find("push button", "Full Screen") == nullptr && DetailRun::tileOf(now, 0) != nullptr;
        });
    }
    EXPECT_EQ(run.app->stop(SIGTERM), 0) << run.app->output();
}

// Escape ends the selection wherever the keyboard focus is: after a click,
// after Ctrl+R, and in the search field, which has no use for the key. Faults
// caught: Escape taken by the focused field or lost to another shortcut.
TEST(AppDetailPeersTests, EscapeEndsTheSelection) {
    FakeOpener opener;
    DetailRun run(opener.environment());
    auto tree = run.showTrips();
    enum class Before { nothing, ctrlR, searchField };
    struct Case {
        const char* what;
        Before before;
        int tile;
    };
    const Case cases[] = {
        {"after the click", Before::nothing, 2},
        {"after Ctrl+R", Before::ctrlR, 4},
        {"with the search field focused", Before::searchField, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        run.clickTile(tree, c.tile, QStringLiteral("ctrl"));
        tree = run.waitFor([](const AccessibleTree& now) { return selectionBarShown(now); });
        if (c.before == Before::ctrlR) {
            pressKeys(run.display(), run.window, QStringLiteral("ctrl+r"));
            EXPECT_EQ(opener.waitFor(1, run.display(), run.window).size(), 1u);
        }
        if (c.before == Before::searchField) {
            const AccessibleNode* field = nullptr;
            for (const auto& node : tree.nodes)
                if (node.showing && node.role == "text" && !node.extents.isEmpty()) field = &node;
            ASSERT_NE(field, nullptr) << tree.describe();
            clickAt(run.display(), field->extents.center());
            // Typing reaches the field: it has the focus.
            pressKeys(run.display(), run.window, QStringLiteral("x"));
            run.waitFor([](const AccessibleTree& now) {
                for (const auto& node : now.nodes)
                    if (node.showing && node.role == "text" && node.text == "x") return true;
                return false;
            });
        }
        pressKeys(run.display(), run.window, QStringLiteral("Escape"));
        try {
            tree = run.waitFor([](const AccessibleTree& now) { return !selectionBarShown(now); },
                               std::chrono::seconds(10));
        } catch (const std::runtime_error& e) {
            ADD_FAILURE() << "the selection stayed: " << e.what();
            run.press(run.bus.read(run.display()), "push button", "Done selecting");
            tree = run.waitFor([](const AccessibleTree& now) { return !selectionBarShown(now); });
        }
    }
    EXPECT_EQ(run.app->stop(SIGTERM), 0) << run.app->output();
}

// A sort chosen from the toolbar's menu reorders the grid the user sees.
// Faults caught: a choice that is not stored, or stored without the grid
// being read again in the new order.
TEST(AppDetailPeersTests, ASortChosenFromTheMenuReordersTheGrid) {
    DetailRun run({}, false, prepareHomeToIndex);
    // Only complete photos follow the sort; those still being processed come after them.
    const auto complete = [&] {
        const auto counted =
            runTool(QStringLiteral("sqlite3"),
                    {QString::fromStdString(libraryFile(run.app->home()).string()),
                     QStringLiteral("SELECT COUNT(*) FROM photo WHERE processingState = 4")});
        return counted.exitCode == 0 && counted.output.find(std::to_string(photoCount)) == 0;
    };
    ASSERT_TRUE(eventually(complete, std::chrono::minutes(3))) << run.app->output();
    auto tree = run.showTrips();
    Names ascending;
    for (int tile = 0; tile < photoCount; ++tile)
        ascending.push_back("IMG_" + std::to_string(1001 + tile) + ".jpg");
    const Names descending(ascending.rbegin(), ascending.rend());

    struct Case {
        const char* choice;
        const Names& order;
    };
    const Case cases[] = {{"Name (Z-A)", descending}, {"Name (A-Z)", ascending}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        run.press(tree, "push button", "Sort");
        const auto menu = run.waitFor(
            [&](const AccessibleTree& now) { return now.find("menu item", c.choice) != nullptr; });
        // The menu offers no relevance while browsing.
        EXPECT_EQ(menu.find("menu item", "Relevance"), nullptr) << menu.describe();
        clickAt(run.display(), menu.find("menu item", c.choice)->extents.center());
        try {
            tree = run.waitFor(
                [&](const AccessibleTree& now) {
                    return now.find("menu item", c.choice) == nullptr && now.tilesInReadingOrder() == c.order;
                },
                std::chrono::seconds(20));
        } catch (const std::runtime_error& e) {
            ADD_FAILURE() << "not in the chosen order: " << e.what();
            tree = run.bus.read(run.display());
        }
    }
    EXPECT_EQ(run.app->stop(SIGTERM), 0) << run.app->output();
}
