// The main screens of the real application as a user sees them: the welcome,
// the library with its grid, the viewer with its information, the filter
// popover, Settings and a sheet, each a screenshot of a real window. Each must
// be drawn in the application's one dark theme: no control in the light
// colours Qt draws with when nothing styles it, and every text a screen
// reader finds standing out from what is behind it (WCAG's 4.5:1 for text,
// 3:1 for the labels of buttons and other controls). Faults caught: a light
// menu bar, a control or dialog left in Qt's default colours, grey text that
// fades into its background.
//
// With PAXELLON_SCREENSHOT_DIR set, the screenshots are also kept there as
// <screen>.png (the README's pictures are made so).

#include "support/LibraryAppRun.h"

#include <QColor>
#include <QSettings>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace pax::testing;

// The colours Qt's controls take from their own light palette when nothing
// styles them (Basic and Fusion, and Qt's generic window grey).
bool unstyledColour(QRgb pixel) {
    static const std::set<QRgb> colours = {
        qRgb(0xe0, 0xe0, 0xe0), qRgb(0xf6, 0xf6, 0xf6), qRgb(0xe4, 0xe4, 0xe4), qRgb(0xbd, 0xbd, 0xbd),
        qRgb(0xef, 0xef, 0xef), qRgb(0xef, 0xeb, 0xe7), qRgb(0xfc, 0xfc, 0xfc), qRgb(0xf0, 0xf0, 0xf0)};
    return colours.contains(qRgb(qRed(pixel), qGreen(pixel), qBlue(pixel)));
}

int unstyledPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (unstyledColour(image.pixel(x, y))) ++count;
    return count;
}

double luminance(QRgb pixel) {
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(pixel)) + 0.7152 * channel(qGreen(pixel)) + 0.0722 * channel(qBlue(pixel));
}

double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The most common colour of the region (what the text stands on) and the
// contrast to it of the colour that differs most (the text's own, where the
// glyphs are solid).
struct Reading {
    QRgb background = 0;
    QRgb text = 0;
    double ratio = 1;
};

// `least`: how many pixels a colour needs to count as drawn (a glyph's core
// against the blends at its edges).
Reading readText(const QImage& image, QRect region, int least) {
    region = region.intersected(image.rect());
    std::map<QRgb, int> counts;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x) ++counts[image.pixel(x, y) | 0xff000000];
    Reading reading;
    int most = 0;
    for (const auto& [colour, count] : counts)
        if (count > most) {
            most = count;
            reading.background = colour;
        }
    // A glyph's core is a few pixels at least: colours seen only once or
    // twice are the blends at its edges.
    for (const auto& [colour, count] : counts) {
        if (count < least) continue;
        const double ratio = contrast(colour, reading.background);
        if (ratio > reading.ratio) {
            reading.ratio = ratio;
            reading.text = colour;
        }
    }
    return reading;
}

std::string hex(QRgb colour) {
    return QColor(colour).name().toStdString();
}

struct Screen {
    std::string name;
    QImage shot;
    // The window's top-left corner on the screen.
    QPoint origin;
    AccessibleTree tree;
};

// Keeps the shot for the README when asked to.
void keep(const Screen& screen) {
    if (const char* folder = std::getenv("PAXELLON_SCREENSHOT_DIR"); folder && *folder) {
        fs::create_directories(folder);
        screen.shot.save(QString::fromStdString((fs::path(folder) / (screen.name + ".png")).string()));
    }
}

// Elements of the screen below (role, name and place unchanged) are covered
// by this one's layer and were read on their own screen.
bool sameNode(const AccessibleNode& a, const AccessibleNode& b) {
    return a.role == b.role && a.name == b.name && a.extents == b.extents;
}

void expectOneTheme(const Screen& screen, const AccessibleTree* below = nullptr) {
    SCOPED_TRACE(screen.name);
    keep(screen);
    ASSERT_FALSE(screen.shot.isNull());
    // A strip of a light control is some thousands of pixels; stray blends
    // of text may hit these greys a few times.
    EXPECT_LT(unstyledPixels(screen.shot), 300) << "a control is drawn in Qt's unstyled light colours";

    static const std::set<std::string> textRoles = {"label", "heading", "static", "text", "paragraph"};
    static const std::set<std::string> controlRoles = {
        "push button", "toggle button", "check box", "radio button", "menu item", "page tab", "menu"};
    int checked = 0;
    for (const auto& node : screen.tree.nodes) {
        if (!node.showing || !node.enabled || node.name.empty() || node.extents.isEmpty()) continue;
        const bool text = textRoles.contains(node.role);
        if (!text && !controlRoles.contains(node.role)) continue;
        if (below && std::any_of(below->nodes.begin(), below->nodes.end(),
                                 [&](const AccessibleNode& other) { return sameNode(node, other); }))
            continue;
        const QRect region = node.extents.translated(-screen.origin);
        // Only what lies on this window, and sizes that hold a line of text.
        if (!screen.shot.rect().contains(region) || region.height() < 10 || region.height() > 64 ||
            region.width() < 10)
            continue;
        // A control's symbol is thin strokes: their darkest or lightest pixel
        // is its colour. Text has solid cores.
        const Reading reading = readText(screen.shot, region, text ? 3 : 1);
        // A control's label with nothing drawn (an empty frame) has no text to read.
        if (reading.ratio <= 1.01 && !text) continue;
        ++checked;
        const double least = text ? 4.5 : 3.0;
        EXPECT_GE(reading.ratio, least) << node.role << " \"" << node.name << "\": " << hex(reading.text)
                                        << " on " << hex(reading.background);
    }
    EXPECT_GT(checked, 0) << "no text read on this screen\n" << screen.tree.describe();
}

Screen screenOf(const std::string& name, const QString& display, const QString& window, const fs::path& home,
                const AccessibleTree& tree) {
    Screen screen{name, captureWindow(display, window, home / (name + ".png")),
                  windowGeometry(display, window).topLeft(), tree};
    return screen;
}

const AccessibleNode* tileNamed(const AccessibleTree& tree, const std::string& name) {
    for (const auto& node : tree.nodes)
        if (node.showing && node.role == "push button" && node.name.find(name) != std::string::npos &&
            !node.extents.isEmpty())
            return &node;
    return nullptr;
}

// Only the elements inside the top-level window of this name: the others lie
// on windows of their own, not on its screenshot.
AccessibleTree windowPart(const AccessibleTree& tree, const std::string& title) {
    AccessibleTree part = tree;
    part.nodes.clear();
    std::optional<int> depth;
    for (const auto& node : tree.nodes) {
        if (depth && node.depth <= *depth) depth.reset();
        if (depth) part.nodes.push_back(node);
        if (!depth && node.role == "frame" && node.name == title) depth = node.depth;
    }
    return part;
}

void park(const LibraryAppRun& run) {
    const QRect frame = run.geometry();
    runTool(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(frame.right() - 4),
             QString::number(frame.bottom() - 4)},
            run.display());
}

}  // namespace

TEST(AppThemeScreensTests, TheWelcomeIsDrawnInTheTheme) {
    AccessibilityBus bus;
    RunningApp::Options options;
    options.environment = bus.applicationEnvironment();
    options.waitForLibrary = false;
    options.prepareHome = [](const fs::path& home) {
        QSettings settings(QString::fromStdString((home / ".config/Paxellon/Paxellon.ini").string()),
                           QSettings::IniFormat);
        settings.setValue(QStringLiteral("hasSeenTour"), true);
    };
    RunningApp app(options);
    const auto tree = bus.waitForTree(app.display(), [](const AccessibleTree& tree) {
        return tree.find("push button", "Add Your First Drive or Folder") != nullptr;
    });
    const auto windows = app.windowIds(QStringLiteral("Paxellon"));
    ASSERT_EQ(windows.size(), 1);
    expectOneTheme(screenOf("welcome", app.display(), windows.front(), app.home(), tree));
    EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
}

TEST(AppThemeScreensTests, TheLibraryViewerFilterSettingsAndASheetAreDrawnInTheTheme) {
    LibraryAppRun::Options options;
    options.library.archives = {{"Trips", "Photos/Trips", 14}, {"Family", "Photos/Family", 4}};
    options.library.collections = {"Picks"};
    options.keepPhotosWithoutCamera = true;
    LibraryAppRun run(options);

    // The library with its grid.
    run.selectRow("Trips");
    auto grid = run.waitFor([](const AccessibleTree& tree) { return tileNamed(tree, "IMG_") != nullptr; });
    park(run);
    grid = run.waitFor([](const AccessibleTree& tree) { return tileNamed(tree, "IMG_") != nullptr; });
    expectOneTheme(screenOf("library", run.display(), run.window(), run.home(), grid));

    // The filter popover open over the grid.
    const auto* filter = grid.find("push button", "Filter");
    ASSERT_NE(filter, nullptr) << grid.describe();
    clickAt(run.display(), filter->extents.center());
    const auto popover =
        run.waitFor([](const AccessibleTree& tree) { return tree.find("", "Reset") != nullptr; });
    expectOneTheme(screenOf("filter", run.display(), run.window(), run.home(), popover), &grid);
    pressKeys(run.display(), run.window(), QStringLiteral("Escape"));
    grid = run.waitFor([](const AccessibleTree& tree) {
        return tree.find("", "Reset") == nullptr && tileNamed(tree, "IMG_") != nullptr;
    });

    // The viewer with its information column, on the first photo shown.
    const auto* tile = tileNamed(grid, "IMG_");
    const std::string photo = tile->name.substr(tile->name.find("IMG_"), 12);
    clickAt(run.display(), tile->extents.center());
    auto viewer = run.waitFor([&](const AccessibleTree& tree) {
        return tree.find("push button", "Full Screen") != nullptr && tree.find("label", photo) != nullptr;
    });
    park(run);
    viewer = run.waitFor(
        [](const AccessibleTree& tree) { return tree.find("push button", "Full Screen") != nullptr; });
    expectOneTheme(screenOf("viewer", run.display(), run.window(), run.home(), viewer), &grid);
    pressKeys(run.display(), run.window(), QStringLiteral("Escape"));
    run.waitFor(
        [](const AccessibleTree& tree) { return tree.find("push button", "Full Screen") == nullptr; });

    // A sheet: the archive's storage information.
    run.chooseFromRowMenu("Trips", "Get Info");
    const auto sheet = run.waitFor([](const AccessibleTree& tree) {
        return tree.find("push button", "Done") && tree.find("push button", "Clear Previews");
    });
    expectOneTheme(screenOf("sheet", run.display(), run.window(), run.home(), sheet), &grid);
    pressKeys(run.display(), run.window(), QStringLiteral("Return"));
    run.waitFor([](const AccessibleTree& tree) { return tree.find("push button", "Done") == nullptr; });

    // The folder chooser Qt draws where the desktop offers none: in the
    // theme, titled with what it asks for.
    const auto* add = grid.find("push button", "Add Drive or Folder");
    ASSERT_NE(add, nullptr) << grid.describe();
    clickAt(run.display(), add->extents.center());
    const auto chooser = run.waitFor([](const AccessibleTree& tree) {
        return tree.find("push button", "Add") != nullptr &&
               tree.mentions("Choose a drive or folder to index.");
    });
    park(run);
    expectOneTheme(screenOf("folder-chooser", run.display(), run.window(), run.home(), chooser), &grid);
    pressKeys(run.display(), run.window(), QStringLiteral("Escape"));
    run.waitFor(
        [](const AccessibleTree& tree) { return !tree.mentions("Choose a drive or folder to index."); });

    // Settings, in a window of its own.
    pressKeys(run.display(), run.window(), QStringLiteral("ctrl+comma"));
    const auto settings = run.waitFor([](const AccessibleTree& tree) {
        return tree.find("", "Ignore images with no camera data") != nullptr;
    });
    const auto windows = run.app().windowIds(QStringLiteral("Paxellon Settings"));
    ASSERT_EQ(windows.size(), 1);
    expectOneTheme(screenOf("settings", run.display(), windows.front(), run.home(),
                            windowPart(settings, "Paxellon Settings")));

    EXPECT_EQ(run.stop(), 0) << run.app().output();
}
