// The photo viewer of the real application as outside programs meet it: keys,
// the wheel and drags through the X server on the canvas, screenshots of what
// it drew, full screen as a window manager carries it out and reports it
// (xprop, wmctrl), and the clipboard as another application reads it (xclip).

#include "support/EventLoopPinger.h"
#include "support/Eventually.h"
#include "support/LibraryAppRun.h"

#include <QColor>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace pax::testing;

// The library's photos are 96 × 64: a flat colour of their own with a white
// 30 × 30 square whose place depends on the photo (AppLibrary writes them).
constexpr double photoAspect = 96.0 / 64.0;

// The bounding box of the rows and columns of `region` that hold at least
// `least` pixels that pass: stray pixels of text or compression elsewhere
// do not widen it. Empty when nothing there is that dense.
template <typename Test>
QRect boxOf(const QImage& image, QRect region, int least, Test passes) {
    region = region.intersected(image.rect());
    std::vector<int> columns(std::size_t(image.width()), 0), rows(std::size_t(image.height()), 0);
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            if (passes(image.pixel(x, y))) {
                ++columns[std::size_t(x)];
                ++rows[std::size_t(y)];
            }
    const auto first = [&](const std::vector<int>& counts) {
        const auto found = std::find_if(counts.begin(), counts.end(), [&](int n) { return n >= least; });
        return found == counts.end() ? -1 : int(found - counts.begin());
    };
    const auto last = [&](const std::vector<int>& counts) {
        const auto found = std::find_if(counts.rbegin(), counts.rend(), [&](int n) { return n >= least; });
        return found == counts.rend() ? -1 : int(counts.rend() - found) - 1;
    };
    if (first(columns) < 0 || first(rows) < 0) return {};
    return QRect(QPoint(first(columns), first(rows)), QPoint(last(columns), last(rows)));
}

std::string describe(const QRect& rect) {
    return std::to_string(rect.x()) + "," + std::to_string(rect.y()) + " " + std::to_string(rect.width()) +
           "x" + std::to_string(rect.height());
}

// Edges within `slack` pixels of the expected ones.
::testing::AssertionResult edgesNear(const QRectF& expected, const QRect& seen, double slack = 3.5) {
    const double edges[][2] = {{expected.left(), double(seen.left())},
                               {expected.right(), double(seen.right() + 1)},
                               {expected.top(), double(seen.top())},
                               {expected.bottom(), double(seen.bottom() + 1)}};
    for (const auto& edge : edges)
        if (std::abs(edge[0] - edge[1]) > slack)
            return ::testing::AssertionFailure()
                   << "expected " << expected.x() << "," << expected.y() << " " << expected.width() << "x"
                   << expected.height() << ", saw " << describe(seen);
    return ::testing::AssertionSuccess();
}

// Scales a rectangle about a point.
QRectF scaledAbout(const QRect& rect, QPointF anchor, double factor) {
    const QRectF exact(rect.left(), rect.top(), rect.width(), rect.height());
    return QRectF(anchor + (exact.topLeft() - anchor) * factor, exact.size() * factor);
}

LibraryAppRun::Options viewerLibrary(int videos = 0) {
    LibraryAppRun::Options options;
    options.library.archives = {{"Trips", "Photos/Trips", 3}};
    options.library.archives.front().videos = videos;
    options.keepPhotosWithoutCamera = true;
    options.windowManager = true;
    return options;
}

struct ViewerRun : LibraryAppRun {
    int shots = 0;

    explicit ViewerRun(Options options = viewerLibrary()) : LibraryAppRun(std::move(options)) {}

    // The pointer off the canvas, in the window's far corner, so that no
    // tooltip covers the photo.
    void park() const {
        const QRect frame = geometry();
        runTool(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QString::number(frame.right() - 4),
                 QString::number(frame.bottom() - 4)},
                display());
    }
    // A screenshot that shows what `ready` waits for; the last one taken when it never does.
    QImage shotWhen(const std::function<bool(const QImage&)>& ready) {
        return LibraryAppRun::shotWhen("shot-" + std::to_string(++shots), ready);
    }

    // Opens the viewer on a photo of Trips by clicking its tile.
    AccessibleTree openPhoto(const std::string& name) {
        const auto sidebar = sidebarShown();
        clickAt(display(), sidebar.find("list item", "Trips")->extents.center());
        const auto grid = waitFor([&](const AccessibleTree& tree) { return tileOf(tree, name) != nullptr; });
        clickAt(display(), tileOf(grid, name)->extents.center());
        const auto viewer = waitFor([&](const AccessibleTree& tree) {
            return tree.find("push button", "Full Screen") != nullptr && tree.find("label", name) != nullptr;
        });
        park();
        return viewer;
    }
    static const AccessibleNode* tileOf(const AccessibleTree& tree, const std::string& name) {
        for (const auto& node : tree.nodes)
            if (node.showing && node.role == "push button" && node.name.find(name) != std::string::npos &&
                !node.extents.isEmpty())
                return &node;
        return nullptr;
    }

    std::string windowState() const {
        return runTool(QStringLiteral("xprop"), {QStringLiteral("-display"), display(), QStringLiteral("-id"),
                                                 window(), QStringLiteral("_NET_WM_STATE")})
            .output;
    }
    bool fullScreenShown() const {
        return windowState().find("_NET_WM_STATE_FULLSCREEN") != std::string::npos;
    }
};

// The photo's flat colour on the screenshot: the fitted image.
QRect photoBox(const QImage& image, int index, int top = 0) {
    const QColor fill = photoFill(index);
    return boxOf(image, image.rect().adjusted(0, top, 0, 0), 100,
                 [&](QRgb pixel) { return closeTo(pixel, fill); });
}

// The white square inside the canvas, its edges where the blue channel is
// half-way between the fill's and white.
QRect squareBox(const QImage& image, const QRect& canvas, int index) {
    const int threshold = (photoFill(index).blue() + 255) / 2;
    return boxOf(image, canvas, 60,
                 [&](QRgb pixel) { return qBlue(pixel) > threshold && qRed(pixel) > 180; });
}

bool fitted(const QRect& box) {
    return !box.isEmpty() && std::abs(double(box.width()) / box.height() - photoAspect) < 0.04;
}

}  // namespace

// The canvas takes the keys, the wheel and drags as the X server delivers
// them. Faults caught: the image not drawn or stretched, keys not reaching the
// canvas, a zoom that does not keep the point under the pointer (or the
// centre) in place, a drag that moves the image against the pointer in y, a
// step that keeps the old image or its zoom.
TEST(AppViewerPeersTests, TheCanvasZoomsPansAndStepsAsKeysTheWheelAndDragsAsk) {
    ViewerRun run;
    const auto opened = run.openPhoto("IMG_1001.jpg");
    // The information column hidden, the canvas spans the window: zoomed in
    // twice, the image overflows it enough that the drags below are not held
    // back at its edges.
    pressKeys(run.display(), run.window(), QStringLiteral("ctrl+i"));
    run.waitFor([](const AccessibleTree& tree) { return tree.find("label", "SOURCE") == nullptr; });
    const QRect window = run.geometry();
    const auto* fullScreen = opened.find("push button", "Full Screen");
    ASSERT_NE(fullScreen, nullptr) << opened.describe();
    const int toolbarBottom = fullScreen->extents.bottom() - window.y();

    const QImage first =
        run.shotWhen([&](const QImage& image) { return fitted(photoBox(image, 1, toolbarBottom)); });
    const QRect fit = photoBox(first, 1, toolbarBottom);
    ASSERT_TRUE(fitted(fit)) << "the photo is not drawn at its own proportions: " << describe(fit);
    // Fitted: as wide as the canvas, which spans the window less the toolbar.
    EXPECT_GT(fit.width(), window.width() * 3 / 4) << describe(fit);
    EXPECT_GT(fit.top(), toolbarBottom) << describe(fit);
    const QPointF centre = QRectF(fit.left(), fit.top(), fit.width() + 1, fit.height() + 1).center();
    const int half = std::min(window.height() - int(centre.y()), int(centre.y()) - toolbarBottom) - 3;
    const QRect canvas(fit.left(), int(centre.y()) - half, fit.width(), 2 * half);
    const QRect square = squareBox(first, canvas, 1);
    ASSERT_FALSE(square.isEmpty());
    // 30 of the photo's 96 pixels.
    EXPECT_NEAR(square.width(), fit.width() * 30.0 / 96.0, 4.0) << describe(square);

    const auto squareNow = [&](const std::function<bool(const QRect&)>& ready) {
        QRect seen;
        run.shotWhen([&](const QImage& image) {
            seen = squareBox(image, canvas, 1);
            return ready(seen);
        });
        return seen;
    };
    const auto moved = [&](const QRect& from) { return [from](const QRect& now) { return now != from; }; };

    // "+" zooms by 1.25 about the canvas centre; "0" fits again.
    pressKeys(run.display(), run.window(), QStringLiteral("plus"));
    const QRect zoomed = squareNow(moved(square));
    EXPECT_TRUE(edgesNear(scaledAbout(square, centre, 1.25), zoomed));
    pressKeys(run.display(), run.window(), QStringLiteral("0"));
    EXPECT_TRUE(edgesNear(QRectF(square), squareNow(moved(zoomed)), 2));

    // One wheel notch up zooms by e^0.1 about the pointer: the image point
    // under it stays. Across, the image is wider than the canvas, so the pan
    // is not held back there.
    const QPoint pointer = (centre + QPointF(-180, 90)).toPoint();
    runTool(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(window.x() + pointer.x()),
             QString::number(window.y() + pointer.y()), QStringLiteral("click"), QStringLiteral("4")},
            run.display());
    run.park();
    const QRect wheeled = squareNow(moved(square));
    const QRectF expected = scaledAbout(square, pointer, std::exp(0.1));
    EXPECT_NEAR(wheeled.left(), expected.left(), 3.5) << describe(wheeled);
    EXPECT_NEAR(wheeled.right() + 1, expected.right(), 3.5) << describe(wheeled);
    pressKeys(run.display(), run.window(), QStringLiteral("0"));
    EXPECT_TRUE(edgesNear(QRectF(square), squareNow(moved(wheeled)), 2));

    // Zoomed in twice, a drag moves the image with the pointer, both ways.
    pressKeys(run.display(), run.window(), QStringLiteral("plus"));
    pressKeys(run.display(), run.window(), QStringLiteral("plus"));
    const QRectF twice = scaledAbout(square, centre, 1.5625);
    const QRect before =
        squareNow([&](const QRect& now) { return static_cast<bool>(edgesNear(twice, now)); });
    ASSERT_TRUE(edgesNear(twice, before));
    const QPoint grab = window.topLeft() + centre.toPoint() + QPoint(60, 40);
    const auto pointerTo = [&](QPoint at, const QString& button = {}) {
        QStringList commands = {QStringLiteral("mousemove"), QString::number(at.x()),
                                QString::number(at.y())};
        if (!button.isEmpty()) commands << button << QStringLiteral("1");
        const auto moved = runTool(QStringLiteral("xdotool"), commands, run.display());
        ASSERT_EQ(moved.exitCode, 0) << moved.output;
    };
    pointerTo(grab, QStringLiteral("mousedown"));
    // Under load the first motions may come before the canvas holds the
    // press (the click passes the window manager first) and move nothing.
    // The drag is measured from where the image is first seen to follow the
    // pointer and has caught up with it; from there it must follow exactly.
    QPoint at = grab;
    QRect started = before;
    for (int step = 0; step < 6 && started == before; ++step) {
        at += QPoint(5, 3);
        pointerTo(at);
        eventually(
            [&] {
                const QRect now = squareBox(run.shot("drag-start"), canvas, 1);
                const bool settled = now != before && now == started;
                started = now;
                return settled;
            },
            std::chrono::seconds(5));
    }
    ASSERT_NE(started, before) << "the image never followed the pointer";
    const QPoint asked(100, 60);
    for (int step = 1; step <= 12; ++step) pointerTo(at + asked * step / 12);
    pointerTo(at + asked, QStringLiteral("mouseup"));
    run.park();
    // The drag's motions may still be arriving: the shot is the one that
    // shows its end, or the last one taken.
    const QRectF draggedTo = QRectF(started).translated(asked);
    const QRect dragged =
        squareNow([&](const QRect& now) { return static_cast<bool>(edgesNear(draggedTo, now)); });
    EXPECT_TRUE(edgesNear(draggedTo, dragged));

    // The neighbouring photo: its own colour, fitted again. The grid's order
    // decides which side it lies on.
    const bool last = opened.find("label", "3 of 3") != nullptr;
    ASSERT_TRUE(last || opened.find("label", "1 of 3")) << opened.describe();
    pressKeys(run.display(), run.window(), last ? QStringLiteral("Left") : QStringLiteral("Right"));
    const auto stepped =
        run.waitFor([](const AccessibleTree& tree) { return tree.find("label", "2 of 3") != nullptr; });
    std::optional<int> next;
    for (int index : {2, 3})
        if (stepped.find("label", "IMG_100" + std::to_string(index) + ".jpg")) next = index;
    ASSERT_TRUE(next.has_value()) << stepped.describe();
    const QImage second =
        run.shotWhen([&](const QImage& image) { return fitted(photoBox(image, *next, toolbarBottom)); });
    EXPECT_TRUE(edgesNear(QRectF(fit), photoBox(second, *next, toolbarBottom), 2));
    EXPECT_TRUE(photoBox(second, 1, toolbarBottom).isEmpty()) << "the first photo is still on screen";

    EXPECT_EQ(run.stop(), 0) << run.app().output();
}

// "F" puts the window into full screen through the window manager, which
// reports it on the window; the window manager ending it turns the viewer's
// full screen off, so the toolbar comes back and "F" enters again. Faults
// caught: full screen that never reaches the window, a viewer that still
// believes it is in full screen after the window left it, Escape closing the
// viewer before leaving full screen.
TEST(AppViewerPeersTests, FullScreenIsTheWindowManagersAndItsOwnExitTurnsTheViewersOff) {
    ViewerRun run;
    run.openPhoto("IMG_1001.jpg");
    ASSERT_FALSE(run.fullScreenShown()) << run.windowState();

    pressKeys(run.display(), run.window(), QStringLiteral("f"));
    EXPECT_TRUE(eventually([&] { return run.fullScreenShown(); })) << run.windowState();
    run.waitFor(
        [](const AccessibleTree& tree) { return tree.find("push button", "Full Screen") == nullptr; });
    // The photo is still drawn.
    // Below the menu bar, which stays.
    const QImage full = run.shotWhen([](const QImage& image) { return fitted(photoBox(image, 1, 41)); });
    EXPECT_TRUE(fitted(photoBox(full, 1, 41))) << describe(photoBox(full, 1, 41));

    const auto removed = runTool(QStringLiteral("wmctrl"),
                                 {QStringLiteral("-i"), QStringLiteral("-r"), run.window(),
                                  QStringLiteral("-b"), QStringLiteral("remove,fullscreen")},
                                 run.display());
    ASSERT_EQ(removed.exitCode, 0) << removed.output;
    EXPECT_TRUE(eventually([&] { return !run.fullScreenShown(); })) << run.windowState();
    run.waitFor(
        [](const AccessibleTree& tree) { return tree.find("push button", "Full Screen") != nullptr; });

    // Off in the viewer too: "F" enters again rather than leaving.
    pressKeys(run.display(), run.window(), QStringLiteral("f"));
    EXPECT_TRUE(eventually([&] { return run.fullScreenShown(); })) << run.windowState();

    // Escape leaves full screen first, the viewer stays; a second closes it.
    pressKeys(run.display(), run.window(), QStringLiteral("Escape"));
    EXPECT_TRUE(eventually([&] { return !run.fullScreenShown(); })) << run.windowState();
    run.waitFor(
        [](const AccessibleTree& tree) { return tree.find("push button", "Full Screen") != nullptr; });
    pressKeys(run.display(), run.window(), QStringLiteral("Escape"));
    run.waitFor([](const AccessibleTree& tree) {
        return tree.find("push button", "Full Screen") == nullptr &&
               tree.find("list item", "Trips") != nullptr;
    });
    EXPECT_FALSE(run.fullScreenShown()) << run.windowState();
    EXPECT_EQ(run.stop(), 0) << run.app().output();
}

// Share → Copy puts the original on the clipboard as a file list another
// application reads. Faults caught: nothing on the clipboard, the wrong file,
// a plain-text path where file managers look for text/uri-list.
TEST(AppViewerPeersTests, ShareCopyPutsTheOriginalOnTheClipboardForOtherApplications) {
    ViewerRun run;
    const auto opened = run.openPhoto("IMG_1002.jpg");
    const auto* share = opened.find("push button", "Share");
    ASSERT_NE(share, nullptr) << opened.describe();
    clickAt(run.display(), share->extents.center());
    const auto menu = run.waitFor([](const AccessibleTree& tree) {
        const auto* copy = tree.find("menu item", "Copy");
        return copy && !copy->extents.isEmpty();
    });
    EXPECT_NE(menu.find("menu item", "Show in File Manager"), nullptr) << menu.describe();
    clickAt(run.display(), menu.find("menu item", "Copy")->extents.center());

    const QString original = QString::fromStdString((run.home() / "Photos/Trips/IMG_1002.jpg").string());
    const std::string expected = QUrl::fromLocalFile(original).toString(QUrl::FullyEncoded).toStdString();
    ToolResult pasted;
    const auto read = [&](const QString& target) {
        return runTool(QStringLiteral("xclip"),
                       {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                        QStringLiteral("-t"), target},
                       run.display(), {}, std::chrono::seconds(20));
    };
    EXPECT_TRUE(eventually([&] {
        pasted = read(QStringLiteral("text/uri-list"));
        return pasted.exitCode == 0 && !pasted.output.empty();
    })) << pasted.output;
    std::string uri = pasted.output;
    while (!uri.empty() && (uri.back() == '\n' || uri.back() == '\r')) uri.pop_back();
    EXPECT_EQ(uri, expected);
    const auto targets = read(QStringLiteral("TARGETS"));
    EXPECT_NE(targets.output.find("text/uri-list"), std::string::npos) << targets.output;
    EXPECT_EQ(run.stop(), 0) << run.app().output();
}

// A desktop without a sound server (none runs here, and the application is
// pointed at none): Play starts the clip, and its picture moves on from the
// first frame; a clip no player can read says so instead of doing nothing.
// The grid under the viewer stays unaware of the pointer. Faults caught: a
// viewer given no player (Play does nothing, nothing said), a player waiting
// forever for an audio clock, a failure left silent, tooltips of covered
// tiles over the viewer.
TEST(AppViewerPeersTests, AClipPlaysWithoutASoundServerAndOneThatCannotPlaySaysSo) {
    auto options = viewerLibrary(2);
    options.environment = {{QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/pulse")},
                           {QStringLiteral("PIPEWIRE_REMOTE"), QStringLiteral("/nonexistent/pipewire")}};
    ViewerRun run(std::move(options));
    const auto sidebar = run.sidebarShown();
    clickAt(run.display(), sidebar.find("list item", "Trips")->extents.center());
    const auto grid = run.waitFor([](const AccessibleTree& tree) {
        return ViewerRun::tileOf(tree, "CLIP_1.mp4") && ViewerRun::tileOf(tree, "IMG_1001.jpg");
    });
    const QPoint coveredTile = ViewerRun::tileOf(grid, "IMG_1001.jpg")->extents.center();
    // The second clip is spoilt after it was catalogued.
    std::ofstream(run.home() / "Photos/Trips/CLIP_2.mp4", std::ios::trunc) << "not a video at all";

    const auto opened = run.openPhoto("CLIP_1.mp4");
    const auto* play = opened.find("push button", "Play");
    ASSERT_NE(play, nullptr) << opened.describe();
    clickAt(run.display(), play->extents.center());
    run.park();
    const auto playing =
        run.waitFor([](const AccessibleTree& tree) { return tree.find("push button", "Frames") != nullptr; });
    const QRect window = run.geometry();
    const auto played = [](const QImage& image) {
        return boxOf(image, image.rect(), 60, [](QRgb pixel) { return closeTo(pixel, videoFill(1)); });
    };
    const QImage shot = run.shotWhen([&](const QImage& image) { return played(image).width() > 200; });
    EXPECT_GT(played(shot).width(), window.width() / 2) << "the clip's picture never moved on";
    EXPECT_FALSE(playing.mentions("couldn't be played")) << playing.describe();

    // The pointer rests where a tile lies under the viewer: no tooltip.
    runTool(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(coveredTile.x()), QString::number(coveredTile.y())},
            run.display());
    // The tile's tooltip shows after its delay: the pointer's move is handled,
    // the delay passes, and the loop turns once more before the read.
    {
        EventLoopPinger pinger(run.display(), run.window());
        pinger.handledSoFar();
        std::this_thread::sleep_for(std::chrono::milliseconds(700) * 2);
        pinger.handledSoFar();
    }
    const auto rested = run.waitFor([](const AccessibleTree&) { return true; });
    for (const auto& node : rested.nodes)
        EXPECT_FALSE(node.showing && node.role == "tool tip" && node.name.rfind("IMG_", 0) == 0)
            << "a tile under the viewer shows its tooltip: " << node.name;

    pressKeys(run.display(), run.window(), QStringLiteral("Escape"));
    run.waitFor(
        [](const AccessibleTree& tree) { return tree.find("push button", "Full Screen") == nullptr; });
    const auto broken = run.openPhoto("CLIP_2.mp4");
    clickAt(run.display(), broken.find("push button", "Play")->extents.center());
    const auto failed = run.waitFor([](const AccessibleTree& tree) {
        return tree.mentions("This video couldn't be played on this computer.");
    });
    EXPECT_NE(failed.find("push button", "Play"), nullptr)
        << "the poster did not come back: " << failed.describe();
    EXPECT_EQ(run.stop(), 0) << run.app().output();
}

// A clip's time as a user sees it: Space plays the clip that the viewer opened
// on, its poster stays until the clip's picture replaces it, the player's time
// then moves on with the picture, and once the clip has ended Play starts it
// again from its beginning, time and all. A screen reader hears the time
// change, so a second that shows only briefly is not missed. Caught: Space
// doing nothing on a clip, a black screen while the clip opens, a time that
// stays at 0:00 while the clip plays, one left at the end on a replay, and
// the keyboard's focus left on the poster the picture replaced.
TEST(AppViewerPeersTests, SpacePlaysAClipWhoseTimeMovesOnAndStartsAgainOnAReplay) {
    auto options = viewerLibrary(1);
    options.environment = {{QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/pulse")},
                           {QStringLiteral("PIPEWIRE_REMOTE"), QStringLiteral("/nonexistent/pipewire")}};
    ViewerRun run(std::move(options));
    run.openPhoto("CLIP_1.mp4");
    const auto space = [&] { pressKeys(run.display(), run.window(), QStringLiteral("space")); };
    // The clip's colour, which its poster shows too, or the grey of its first half second.
    const auto pictured = [&](const QImage& image) {
        return boxOf(image, image.rect(), 60, [](QRgb pixel) {
                   return closeTo(pixel, videoFill(1)) || closeTo(pixel, QColor(0x80, 0x80, 0x80));
               }).width() > run.geometry().width() / 2;
    };
    ASSERT_TRUE(pictured(run.shotWhen(pictured))) << "no poster";
    {
        AccessibilityListener reader(run.bus(), run.display());
        space();
        // While the clip opens the poster stays: the media area is never black.
        for (int i = 0; i < 8; ++i)
            EXPECT_TRUE(pictured(run.LibraryAppRun::shot("clip-opening-" + std::to_string(i))))
                << "shot " << i << " after Space shows no picture";
        reader.waitForName("0:01");
    }
    // The picture has taken over from the poster, and the keyboard is on the
    // clip a screen reader names (it stayed on the hidden poster's canvas).
    run.waitFor([](const AccessibleTree& tree) {
        const auto* focused = tree.focused();
        return focused != nullptr && focused->showing && focused->role == "image" &&
               focused->name == "CLIP_1.mp4";
    });

    // At its end (3 s) it stops.
    const auto ended = run.waitFor([](const AccessibleTree& tree) {
        return tree.find("push button", "Play") != nullptr &&
               (tree.find("label", "0:02") != nullptr || tree.find("label", "0:03") != nullptr);
    });
    run.LibraryAppRun::shot("clip-ended");

    AccessibilityListener replay(run.bus(), run.display());
    clickAt(run.display(), ended.find("push button", "Play")->extents.center());
    run.park();
    replay.waitForName("0:00");
    replay.waitForName("0:01");
    run.LibraryAppRun::shot("clip-replayed");
    EXPECT_EQ(run.stop(), 0) << run.app().output();
}
