// Frame times of the browse grid on the benchmarks' 1,000,000-photo library,
// with stored previews for the rows it scrolls over: the time from a change of
// the grid's contentY to the next frameSwapped. Two runs per scene: a steady
// scroll (one step per tick, 60 ticks a second) and deep jumps (every eighth
// tick jumps to another place far down the library, the ticks between scroll
// on from there). Three scenes, each in a window of its own in the same
// process: the library window as the user sees it (the application's main
// window: menu bar, tab strip, toolbar with the activity pill, sidebar,
// search header and the layers over the grid), the pane's grid alone (its
// tiles and preview providers) and a bare GridView of one-Rectangle delegates
// under the same coordinator and model; the grids alone get the window's grid
// viewport and tile size, in a window of the main window's size at the place
// the main window shows its grid, so all three lay out the same cells on the
// same pitch and fill and copy windows of one size. Prints p50, p95 and p99 of each, the ratios of the p95s
// (aim: the window within 1.5 of the bare grid) and the p95s against 16.7 ms, and which platform, scene graph
// and render loop drew them; a ratio over the aim comes with where the frames' time went (GUI thread, sync,
// render, swap) and how many frames each window drew in all (more than it measured: something else kept it
// drawing). Each run starts once its pane has read its filter choices, a one-off scan of the library.
//
//   xvfb-run -a BrowseFrameBenchmark [--frames=N] [--hide=name,...] [--shot=file.png] [--pointer=away]
//   QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software BrowseFrameBenchmark
//
// Mesa, 600 frames per run by default, Qt's basic render loop unless
// QSG_RENDER_LOOP says otherwise. --hide hides the window's items of those
// objectNames before its runs: what the window costs without them;
// --shot saves the window as its runs draw it; --pointer=away keeps the
// pointer off the window (by default it rests over the grid, as a wheel
// user's does).

#include "../Database/MillionPhotoLibrary.h"
#include "Browse/BrowsePager.h"
#include "Browse/MediaGridModel.h"
#include "LibraryWindowScene.h"
#include "PaneGridScene.h"
#include "Platform/Coroutines.h"
#include "Platform/TestHost.h"
#include "Previews/PreviewStore.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QRect>
#include <QStringList>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include "../support/BenchOptions.h"
#include "../support/FrameTimes.h"

// Every module the main window's views import, as the application has them.
Q_IMPORT_QML_PLUGIN(Paxellon_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Paxellon_SheetsPlugin)
Q_IMPORT_QML_PLUGIN(Paxellon_LibraryWindowPlugin)
Q_IMPORT_QML_PLUGIN(Paxellon_BrowsePlugin)
Q_IMPORT_QML_PLUGIN(Paxellon_ViewerPlugin)
Q_IMPORT_QML_PLUGIN(Paxellon_DetailPlugin)
Q_IMPORT_QML_PLUGIN(Paxellon_ProMediaPlugin)
Q_IMPORT_QML_PLUGIN(Paxellon_RemoteBrowserPlugin)
Q_IMPORT_QML_PLUGIN(Paxellon_AgentsPlugin)
Q_IMPORT_QML_PLUGIN(Paxellon_RemoteHostPlugin)

using namespace pax;

namespace {

int frameCount = 600;
// The main window's own first size.
constexpr int kWindowWidth = 1200;
constexpr int kWindowHeight = 800;
// The browse setting's default tile size.
constexpr double kTileSize = 190;
// Pixels per tick of the steady scroll: 1,920 a second.
constexpr double kStep = 32;
constexpr int kTicksPerJump = 8;
// Of the 1,000,000, spread over the library (the places deep jumps go).
constexpr int kJumpPlaces = 40;

// The window's grid viewport in the window, which the grids alone are given.
QRect gridViewport(0, 0, kWindowWidth, kWindowHeight);
// The window's items hidden before its runs (--hide).
QStringList hiddenInWindow;
// Where the window is saved as drawn before the runs (--shot); empty: nowhere.
QString windowShot;
// Whether the pointer rests over the grid during the runs, as it does for a
// user who scrolls with the wheel (--pointer=away: off the window).
bool pointerOverGrid = true;

std::shared_ptr<AppDatabase> sharedLibrary() {
    return bench::sharedMillionPhotoLibrary();
}

// The pane's own browse query, set once a pane exists.
BrowseQuery paneQuery;

// Grid indexes the deep jumps go to, the same in every run.
std::vector<std::int64_t> jumpPlaces() {
    std::mt19937_64 random(5);
    std::vector<std::int64_t> places;
    for (int i = 0; i < kJumpPlaces; ++i)
        places.push_back(static_cast<std::int64_t>(random() % (bench::kLibraryPhotos - 2000)) + 1000);
    return places;
}

// Previews for the rows the steady run scrolls over, and those each jump
// shows and scrolls on over.
std::shared_ptr<PreviewStore> storedPreviews(const std::filesystem::path& file, int columns) {
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    const auto rowsScrolled = static_cast<std::int64_t>(frameCount * kStep / 150.0) + 12;
    ranges.emplace_back(0, rowsScrolled * columns);
    for (const auto place : jumpPlaces()) ranges.emplace_back(place - 4 * columns, place + 16 * columns);
    return bench::storePanePreviews(file, paneQuery, ranges);
}

using bench::FramePhases;
using bench::FrameRun;
using bench::GridPane;
using bench::Percentiles;
using bench::percentiles;

// The grids alone lie where the window's grid lies, in a window of its size:
// the window's frames fill and copy no more pixels than theirs for its size.
QString gridPlace() {
    return QStringLiteral("x: %1; y: %2; width: %3; height: %4")
        .arg(gridViewport.x())
        .arg(gridViewport.y())
        .arg(gridViewport.width())
        .arg(gridViewport.height());
}

QString rectangleScene() {
    return QStringLiteral(
               "import QtQuick\nimport Paxellon.Browse\n"
               "Rectangle { color: 'black'\n"
               "  MediaCollectionView {\n"
               "    objectName: 'collection'; %2\n"
               "    model: gridModel; generation: gridModel.generation; count: gridModel.count; tileSize: "
               "%1\n"
               "    onVisibleRange: (first, last) => gridModel.setVisibleRange(first, last)\n"
               "    cell: Component { Rectangle { width: GridView.view.itemSide; height: width; color: "
               "'gray' } } "
               "} }")
        .arg(kTileSize)
        .arg(gridPlace());
}

QString tileScene() {
    return QStringLiteral(
               "import QtQuick\nimport Paxellon.Detail\n"
               "Rectangle { color: 'black'\n"
               "  DetailGrid { objectName: 'collection'; %2; grid: gridModel; tileSize: %1 } }")
        .arg(kTileSize)
        .arg(gridPlace());
}

QString drawnBy;

// Scrolls `grid` in `window` for one run, steady (no jumps) or deep jumps,
// and collects `frameCount` frame times.
FrameRun scrollRun(QQuickWindow& window, QObject* grid, QObject* coordinator, bool jumps) {
    drawnBy = bench::drawnBy(window);
    if (auto* item = qobject_cast<QQuickItem*>(grid); item && pointerOverGrid)
        QCursor::setPos(
            window.mapToGlobal(item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint()));
    else
        QCursor::setPos(window.mapToGlobal(QPoint(window.width() + 20, window.height() + 20)));
    const int columns = std::max(1, coordinator->property("columns").toInt());
    const double pitch = coordinator->property("pitch").toDouble();
    const auto places = jumpPlaces();
    double y = grid->property("contentY").toDouble();
    int ticks = 0;
    std::size_t place = 0;
    return bench::scrollFrames(window, frameCount, [&] {
        ++ticks;
        const bool jump = jumps && ticks % kTicksPerJump == 1;
        if (jump) {
            y = double(places[place++ % places.size()] / columns) * pitch;
        } else {
            y += kStep;
        }
        grid->setProperty("contentY", y);
        return jump ? bench::Tick::jumped : bench::Tick::moved;
    });
}

std::shared_ptr<PreviewStore> previews;

// Shows a grid-alone scene over a fresh pane in the window's grid viewport.
FrameRun gridFrames(const QString& qml, bool jumps) {
    GridPane pane;
    pane.awaitCatalogue();
    bench::PaneGridWindow window(qml, &pane.grid, previews, kWindowWidth, kWindowHeight);
    if (!window.ready()) return {};
    return scrollRun(window.view, window.grid, window.coordinator, jumps);
}

bench::WindowLibrary windowLibrary() {
    return {sharedLibrary(), previews, kTileSize};
}

void hideItems(bench::LibraryWindowScene& scene) {
    for (const auto& name : hiddenInWindow) {
        auto* item = scene.item(qPrintable(name));
        // Transparent rather than hidden: the rest keeps its place and size.
        if (item)
            item->setOpacity(0);
        else
            std::fprintf(stderr, "the window has no item '%s' to hide\n", qPrintable(name));
    }
}

// Shows the library window and scrolls its browse grid.
FrameRun windowFrames(bool jumps) {
    bench::LibraryWindowScene scene(windowLibrary(), kWindowWidth, kWindowHeight);
    if (!scene.ready()) return {};
    hideItems(scene);
    return scrollRun(*scene.window, scene.grid, scene.coordinator, jumps);
}

std::map<std::string, Percentiles> results;
std::map<std::string, FramePhases> phasesOf;

void record(benchmark::State& state, const std::string& name, const std::vector<double>& frames) {
    const auto p = percentiles(frames);
    results[name] = p;
    state.counters["p50_ms"] = p.p50;
    state.counters["p95_ms"] = p.p95;
    state.counters["p99_ms"] = p.p99;
    state.counters["frames"] = static_cast<double>(p.frames);
}

void collect(benchmark::State& state, const std::string& name, const std::function<FrameRun()>& run,
             bool jumps) {
    for (auto _ : state) {
        auto frames = run();
        record(state, name, frames.all);
        phasesOf[name] = std::move(frames.phases);
        if (jumps) results[name + " (jump frames alone)"] = percentiles(frames.jumps);
    }
}

// One scene's figures against another's; `aim` is the most the ratio of the
// p95s may be (0: none).
void printComparison(const char* what, const std::string& a, const std::string& b, const char* aName,
                     const char* bName, double aim) {
    const auto& x = results[a];
    const auto& y = results[b];
    // A run that saw fewer frames than asked for says so rather than compare.
    if (x.frames < static_cast<std::size_t>(frameCount) || y.frames < static_cast<std::size_t>(frameCount)) {
        std::printf("%s: too few frames to compare (%s %zu, %s %zu of %d)\n", what, aName, x.frames, bName,
                    y.frames, frameCount);
        return;
    }
    std::printf("%s: %s p50/p95/p99 %.2f/%.2f/%.2f ms, %s %.2f/%.2f/%.2f ms, p95 ratio %.2f", what, aName,
                x.p50, x.p95, x.p99, bName, y.p50, y.p95, y.p99, x.p95 / y.p95);
    if (aim > 0) std::printf(" (aim <= %.1f)", aim);
    std::printf(", %s p95 %s 16.7 ms\n", aName, x.p95 <= 16.7 ? "within" : "over");
    // Where the frames' time went, the processor time of each among it.
    const std::string sides = std::string(aName) + " | " + bName;
    bench::printPhases(sides.c_str(), phasesOf[a], phasesOf[b]);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("PAXELLON_TEST_HOST", "1", 1);
    // As the application draws: its one controls style; the render loop the
    // figures are taken with, unless asked for another.
    setenv("QT_QUICK_CONTROLS_STYLE", "Basic", 1);
    setenv("QSG_RENDER_LOOP", "basic", 0);
    int count = pax::bench::takeOptions(
        argc, argv,
        {{"frames", [&](const std::string& value) { frameCount = std::max(10, std::stoi(value)); }},
         {"hide",
          [&](const std::string& value) {
              hiddenInWindow = QString::fromStdString(value).split(QLatin1Char(','), Qt::SkipEmptyParts);
          }},
         {"shot", [&](const std::string& value) { windowShot = QString::fromStdString(value); }},
         {"pointer", [&](const std::string& value) { pointerOverGrid = value != "away"; }}});
    QGuiApplication app(count, argv);
    benchmark::Initialize(&count, argv);
    sharedLibrary();
    const auto folder = testDataDirectory();
    std::filesystem::create_directories(folder);
    paneQuery = GridPane().model->browseQuery();
    // About six columns of 190-point tiles fit the window; a seventh for room.
    previews = storedPreviews(folder / "bench-previews.sqlite", 7);
    {
        // The grid's viewport in the window, for the grids alone.
        bench::LibraryWindowScene scene(windowLibrary(), kWindowWidth, kWindowHeight);
        hideItems(scene);
        if (!windowShot.isEmpty() && scene.window) scene.window->grabWindow().save(windowShot);
        if (auto* collection = qobject_cast<QQuickItem*>(scene.collection)) {
            gridViewport =
                collection->mapRectToScene(QRectF(0, 0, collection->width(), collection->height())).toRect();
            std::printf("the window's grid: %d x %d at %d,%d, %d columns of %.0f px on a %.0f px pitch\n",
                        gridViewport.width(), gridViewport.height(), gridViewport.x(), gridViewport.y(),
                        scene.coordinator->property("columns").toInt(),
                        scene.coordinator->property("itemSide").toDouble(),
                        scene.coordinator->property("pitch").toDouble());
        }
    }

    const auto add = [](const char* name, auto function) {
        benchmark::RegisterBenchmark(name, function)->Iterations(1)->Unit(benchmark::kMillisecond);
    };
    add("Browse/steady/rectangles", [](benchmark::State& s) {
        collect(
            s, "steady rectangles", [] { return gridFrames(rectangleScene(), false); }, false);
    });
    add("Browse/steady/tiles", [](benchmark::State& s) {
        collect(
            s, "steady tiles", [] { return gridFrames(tileScene(), false); }, false);
    });
    add("Browse/steady/window", [](benchmark::State& s) {
        collect(
            s, "steady window", [] { return windowFrames(false); }, false);
    });
    add("Browse/jumps/rectangles", [](benchmark::State& s) {
        collect(
            s, "jumps rectangles", [] { return gridFrames(rectangleScene(), true); }, true);
    });
    add("Browse/jumps/tiles", [](benchmark::State& s) {
        collect(
            s, "jumps tiles", [] { return gridFrames(tileScene(), true); }, true);
    });
    add("Browse/jumps/window", [](benchmark::State& s) {
        collect(
            s, "jumps window", [] { return windowFrames(true); }, true);
    });
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("drawn by %s, %s render loop\n", qPrintable(drawnBy), qgetenv("QSG_RENDER_LOOP").constData());
    if (!hiddenInWindow.isEmpty())
        std::printf("hidden in the window: %s\n", qPrintable(hiddenInWindow.join(", ")));
    for (const char* run : {"steady", "jumps"}) {
        const std::string r = run;
        const char* what = r == "steady" ? "steady scroll" : "deep jumps";
        std::printf("%s:\n", what);
        printComparison("  window against the bare grid", r + " window", r + " rectangles", "window",
                        "bare grid", 1.5);
        printComparison("  tiles alone against the bare grid", r + " tiles", r + " rectangles", "tiles",
                        "bare grid", 1.5);
        printComparison("  window against its tiles alone", r + " window", r + " tiles", "window", "tiles",
                        0);
    }
    for (const auto& [name, phases] : phasesOf) {
        const auto cpu = percentiles(phases.cpu);
        std::printf("processor time per frame, %s: p50/p95 %.2f/%.2f ms\n", name.c_str(), cpu.p50, cpu.p95);
    }
    for (const char* scene : {"window", "tiles", "rectangles"}) {
        const auto& jump = results[std::string("jumps ") + scene + " (jump frames alone)"];
        std::printf("jump frames alone: %s p95 %.2f ms\n", scene, jump.p95);
    }
    previews.reset();
    std::filesystem::remove_all(folder);
    return 0;
}
