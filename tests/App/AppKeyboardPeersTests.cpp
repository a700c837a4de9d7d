// The real application driven by the keyboard alone, as a user who works
// without a pointer does, with a screen reader reading what holds the focus
// at each step: keys go in through the X server, and the focused element is
// read over AT-SPI, as the reader announces it.

#include "support/Eventually.h"
#include "support/LibraryAppRun.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace pax::testing;

bool isTile(const AccessibleNode& node) {
    return node.role == "push button" && node.name.starts_with("IMG_");
}

class KeyboardWalk {
public:
    explicit KeyboardWalk(LibraryAppRun& run) : run_(run) {}

    // Presses the keys into the window, then reads until the focused element
    // satisfies `wanted`; the tree then.
    AccessibleTree press(const QString& keys, const std::function<bool(const AccessibleNode&)>& wanted,
                         const QString& window = {}) {
        pressKeys(run_.display(), window.isEmpty() ? run_.window() : window, keys);
        return focusedWhen(wanted);
    }
    AccessibleTree focusedWhen(const std::function<bool(const AccessibleNode&)>& wanted) {
        return run_.waitFor([&](const AccessibleTree& tree) {
            const auto* focused = tree.focused();
            return focused != nullptr && wanted(*focused);
        });
    }
    // Presses `keys` until the focused element satisfies `wanted`, at most
    // `times` presses; the tree then.
    AccessibleTree pressUntil(const QString& keys, const std::function<bool(const AccessibleNode&)>& wanted,
                              int times) {
        for (int press = 0; press < times; ++press) {
            const auto tree = run_.bus().read(run_.display());
            if (const auto* focused = tree.focused(); focused && wanted(*focused)) return tree;
            const std::string before =
                tree.focused() ? tree.focused()->role + " " + tree.focused()->name : "";
            pressKeys(run_.display(), run_.window(), keys);
            // Each press moves the focus somewhere: wait until it left.
            run_.waitFor([&](const AccessibleTree& next) {
                const auto* focused = next.focused();
                return focused != nullptr && focused->role + " " + focused->name != before;
            });
        }
        return focusedWhen(wanted);
    }

private:
    LibraryAppRun& run_;
};

}  // namespace

class AppKeyboardPeersTests : public ::testing::TestWithParam<int> {};

// From the start to a photo and back, then a menu, the settings and a new
// collection, with the keyboard alone on a screen of 1280 × 800 points, at
// scale 1 and 2; every step is read as a screen reader reads the focus.
// Faults caught: after the search field nothing took the focus (the grid and
// the sidebar had none to take), F10 opened no menu, Escape left the
// settings window open.
TEST_P(AppKeyboardPeersTests, AKeyboardAloneWalksFromTheSidebarThroughTheGridToAPhotoAndBack) {
    const int scale = GetParam();
    LibraryAppRun::Options options;
    options.library.archives = {{"Trips", "Photos/Trips", 12}};
    options.keepPhotosWithoutCamera = true;
    options.screen = QSize(1280 * scale, 800 * scale);
    options.environment = {{QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale)}};
    LibraryAppRun run(options);
    AccessibilityListener reader(run.bus(), run.display());
    run.sidebarShown();
    KeyboardWalk walk(run);

    // The search field has the keyboard at the start; Tab goes on from it
    // (past the suggestions to the grid), where it went nowhere.
    auto tree = walk.focusedWhen([](const AccessibleNode& node) { return node.role == "text"; });
    tree = walk.pressUntil(QStringLiteral("Tab"), isTile, 16);

    // Tab by Tab to the toolbar's Filter: Space opens its popover whole
    // inside the window, though the button lies near its right edge.
    tree = walk.pressUntil(
        QStringLiteral("Tab"), [](const AccessibleNode& node) { return node.name == "Filter"; }, 30);
    run.shot("keyboard-" + std::to_string(scale) + "x-toolbar");
    pressKeys(run.display(), run.window(), QStringLiteral("space"));
    tree = run.waitFor([](const AccessibleTree& next) {
        return next.find("check box", "Videos") != nullptr && next.focused() &&
               next.focused()->role == "dialog";
    });
    const int windowWidth = run.geometry().width();
    EXPECT_LE(tree.focused()->extents.x() + tree.focused()->extents.width(), windowWidth) << tree.describe();
    const auto& videos = tree.find("check box", "Videos")->extents;
    EXPECT_LE(videos.x() + videos.width(), windowWidth) << "\"Videos\" runs past the window's edge";
    run.shot("keyboard-" + std::to_string(scale) + "x-filter");
    walk.press(QStringLiteral("Escape"), [](const AccessibleNode& node) { return node.name == "Filter"; });

    // On to the sidebar, each stop read as focused.
    tree = walk.pressUntil(
        QStringLiteral("Tab"), [](const AccessibleNode& node) { return node.role == "list item"; }, 30);
    run.shot("keyboard-" + std::to_string(scale) + "x-sidebar");
    tree = walk.pressUntil(
        QStringLiteral("Down"), [](const AccessibleNode& node) { return node.name == "Trips"; }, 8);
    tree =
        walk.press(QStringLiteral("Return"), [](const AccessibleNode& node) { return node.name == "Trips"; });
    // The menu key opens the archive's menu, each action whole in it.
    pressKeys(run.display(), run.window(), QStringLiteral("Menu"));
    tree = run.waitFor([](const AccessibleTree& next) {
        return next.find("menu item", "Repair Failed or Missing Previews");
    });
    run.shot("keyboard-" + std::to_string(scale) + "x-row-menu");
    walk.press(QStringLiteral("Escape"), [](const AccessibleNode& node) { return node.name == "Trips"; });
    run.waitFor([](const AccessibleTree& next) {
        const auto* trips = next.find("list item", "Trips");
        return trips && trips->selected && !next.tilesInReadingOrder().empty();
    });

    // Tab on to the grid: its first tile takes the focus, with its ring.
    tree = walk.pressUntil(QStringLiteral("Tab"), isTile, 12);
    const auto first = tree.tilesInReadingOrder();
    ASSERT_GE(first.size(), 2u) << tree.describe();
    EXPECT_EQ(tree.focused()->name, first.front()) << tree.describe();
    run.shot("keyboard-" + std::to_string(scale) + "x-grid");
    tree = walk.press(QStringLiteral("Right"),
                      [&](const AccessibleNode& node) { return node.name == first[1]; });

    // Return opens the viewer on it, its photo holding the focus (read with
    // the picture that names it, as a reader announces it); Right steps on.
    const auto showing = [&](const std::string& name) {
        return [name](const AccessibleTree& next) {
            const auto* focused = next.focused();
            const auto* picture = focused ? next.parentOf(*focused) : nullptr;
            return picture && picture->role == "image" && picture->name == name;
        };
    };
    pressKeys(run.display(), run.window(), QStringLiteral("Return"));
    tree = run.waitFor(showing(first[1]));
    EXPECT_TRUE(tree.tilesInReadingOrder().empty()) << tree.describe();
    pressKeys(run.display(), run.window(), QStringLiteral("Right"));
    tree = run.waitFor(showing(first[2]));
    // Escape closes it: the tile of the photo it showed last has the focus.
    tree = walk.press(QStringLiteral("Escape"),
                      [&](const AccessibleNode& node) { return node.name == first[2]; });
    EXPECT_TRUE(isTile(*tree.focused())) << tree.describe();

    // F10 opens the first menu.
    tree = walk.press(QStringLiteral("F10"),
                      [](const AccessibleNode& node) { return node.role == "menu item"; });
    EXPECT_NE(tree.find("menu item", "Settings…"), nullptr) << tree.describe();
    run.shot("keyboard-" + std::to_string(scale) + "x-menu");
    walk.press(QStringLiteral("Escape"),
               [&](const AccessibleNode& node) { return node.role != "menu item"; });

    // Ctrl+, opens the settings, and Escape closes them.
    pressKeys(run.display(), run.window(), QStringLiteral("ctrl+comma"));
    // Read until it is one viewable window: it may be mapped again as it settles.
    QStringList settings;
    ASSERT_TRUE(eventually([&] {
        settings = run.app().windowIds(QStringLiteral("Paxellon Settings"));
        return settings.size() == 1;
    })) << run.app().output();
    // Its categories have the keyboard (the keys go to its window, as a
    // window manager would give it them): the arrows change the page.
    tree = walk.press(
        QStringLiteral("Down"),
        [](const AccessibleNode& node) { return node.role == "page tab" && node.name == "Browsing"; },
        settings.front());
    EXPECT_TRUE(tree.find("page tab", "Browsing")->selected) << tree.describe();
    run.shotOf(settings.front(), "keyboard-" + std::to_string(scale) + "x-settings");
    pressKeys(run.display(), settings.front(), QStringLiteral("Escape"));
    EXPECT_TRUE(eventually([&] { return !run.app().windowShown(QStringLiteral("Paxellon Settings")); }))
        << run.app().output();

    // Back in the library window, a collection is made from the sidebar: the
    // prompt's name field has the keys as it opens, and Return creates it.
    tree = walk.pressUntil(
        QStringLiteral("shift+Tab"), [](const AccessibleNode& node) { return node.role == "list item"; }, 30);
    tree = walk.pressUntil(
        QStringLiteral("Down"), [](const AccessibleNode& node) { return node.name == "New Collection…"; }, 8);
    tree = walk.press(QStringLiteral("Return"),
                      [](const AccessibleNode& node) { return node.role == "text" && node.name == "Name"; });
    typeText(run.display(), run.window(), QStringLiteral("Summer"));
    run.waitFor(
        [](const AccessibleTree& next) { return next.focused() && next.focused()->text == "Summer"; });
    run.shot("keyboard-" + std::to_string(scale) + "x-new-collection");
    pressKeys(run.display(), run.window(), QStringLiteral("Return"));
    run.waitFor([](const AccessibleTree& next) {
        return next.find("list item", "Summer") != nullptr && next.find("text", "Name") == nullptr;
    });
    EXPECT_EQ(run.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(AtEachScale, AppKeyboardPeersTests, ::testing::Values(1, 2));
