// Frame times of the browse grid on the benchmarks' 1,000,000-photo library,
// with stored previews for the rows it scrolls over: the time from a change of
// the grid's contentY to the next frameSwapped. Two runs per grid: a steady
// scroll (one step per tick, 60 ticks a second) and deep jumps (every eighth
// tick jumps to another place far down the library, the ticks between scroll
// on from there). The pane's grid (its tiles and preview providers) runs
// beside the same GridView, coordinator and model with one-Rectangle
// delegates, in the same process. Prints p50, p95 and p99 of each, the ratio
// of the p95s (aim: at most 1.5) and the p95s against 16.7 ms, and which
// platform and scene graph drew them; a ratio over the aim comes with where
// the frames' time went (GUI thread, sync, render, swap). Each run starts once
// the pane has read its filter choices, a one-off scan of the library.
//
//   xvfb-run -a BrowseFrameBenchmark [--frames=N]   (Mesa; default 600 per run)
//   QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software BrowseFrameBenchmark

#include "../Database/MillionPhotoLibrary.h"
#include "Browse/BrowsePager.h"
#include "Browse/MediaGridModel.h"
#include "PaneGridScene.h"
#include "Platform/Coroutines.h"
#include "Platform/TestHost.h"
#include "Previews/PreviewStore.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQuickView>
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

Q_IMPORT_QML_PLUGIN(Paxellon_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Paxellon_BrowsePlugin)
Q_IMPORT_QML_PLUGIN(Paxellon_DetailPlugin)

using namespace pax;

namespace {

int frameCount = 600;
constexpr int kWidth = 1200;
constexpr int kHeight = 800;
// Pixels per tick of the steady scroll: 1,920 a second.
constexpr double kStep = 32;
constexpr int kTicksPerJump = 8;
// Of the 1,000,000, spread over the library (the places deep jumps go).
constexpr int kJumpPlaces = 40;

std::shared_ptr<AppDatabase> sharedLibrary() { return bench::sharedMillionPhotoLibrary(); }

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

using bench::GridPane;
using bench::FramePhases;
using bench::FrameRun;
using bench::Percentiles;
using bench::percentiles;

const QString rectangleScene = QStringLiteral(
    "import QtQuick\nimport Paxellon.Browse\n"
    "Rectangle { color: 'black'\n"
    "  MediaCollectionView {\n"
    "    objectName: 'collection'; anchors.fill: parent\n"
    "    model: gridModel; generation: gridModel.generation; count: gridModel.count; tileSize: 190\n"
    "    onVisibleRange: (first, last) => gridModel.setVisibleRange(first, last)\n"
    "    cell: Component { Rectangle { width: GridView.view.itemSide; height: width; color: 'gray' } } } }");

QString drawnBy;

// Shows the scene over a fresh pane and collects `frameCount` frame times of
// one run: steady (no jumps) or deep jumps.
FrameRun frameTimes(const QString& qml, const std::shared_ptr<PreviewStore>& previews, bool jumps) {
    GridPane pane;
    pane.awaitCatalogue();
    bench::PaneGridWindow window(qml, &pane.grid, previews, kWidth, kHeight);
    if (!window.ready()) return {};
    auto* grid = window.grid;
    auto* coordinator = window.coordinator;
    drawnBy = bench::drawnBy(window.view);
    const int columns = std::max(1, coordinator->property("columns").toInt());
    const double pitch = coordinator->property("pitch").toDouble();

    const auto places = jumpPlaces();
    double y = grid->property("contentY").toDouble();
    int ticks = 0;
    std::size_t place = 0;
    return bench::scrollFrames(window.view, frameCount, [&] {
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

void steadyFrames(benchmark::State& state, const QString& scene, const std::string& name) {
    for (auto _ : state) {
        auto run = frameTimes(scene, previews, false);
        record(state, name, run.all);
        phasesOf[name] = std::move(run.phases);
    }
}

void jumpFrames(benchmark::State& state, const QString& scene, const std::string& name) {
    for (auto _ : state) {
        auto run = frameTimes(scene, previews, true);
        record(state, name, run.all);
        phasesOf[name] = std::move(run.phases);
        results[name + " (jump frames alone)"] = percentiles(run.jumps);
    }
}

void printComparison(const char* what, const std::string& tiles, const std::string& rectangles) {
    const auto& t = results[tiles];
    const auto& r = results[rectangles];
    // A run that saw fewer frames than asked for says so rather than compare.
    if (t.frames < static_cast<std::size_t>(frameCount) || r.frames < static_cast<std::size_t>(frameCount)) {
        std::printf("%s: too few frames to compare (tiles %zu, rectangles %zu of %d)\n", what, t.frames,
                    r.frames, frameCount);
        return;
    }
    std::printf(
        "%s: tiles p50/p95/p99 %.2f/%.2f/%.2f ms, rectangles %.2f/%.2f/%.2f ms, p95 ratio %.2f (aim <= 1.5), "
        "tiles p95 %s 16.7 ms\n",
        what, t.p50, t.p95, t.p99, r.p50, r.p95, r.p99, t.p95 / r.p95, t.p95 <= 16.7 ? "within" : "over");
    if (t.p95 <= 1.5 * r.p95) return;
    // Missed: where the frames' time went, tiles against rectangles.
    bench::printPhases("tiles | rectangles", phasesOf[tiles], phasesOf[rectangles]);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("PAXELLON_TEST_HOST", "1", 1);
    int count = pax::bench::takeOptions(
        argc, argv,
        {{"frames", [&](const std::string& value) { frameCount = std::max(10, std::stoi(value)); }}});
    QGuiApplication app(count, argv);
    benchmark::Initialize(&count, argv);
    sharedLibrary();
    const auto folder = testDataDirectory();
    std::filesystem::create_directories(folder);
    paneQuery = GridPane().model->browseQuery();
    // About six columns of 190-point tiles fit the window; a seventh for room.
    previews = storedPreviews(folder / "bench-previews.sqlite", 7);

    const auto add = [](const char* name, auto function) {
        benchmark::RegisterBenchmark(name, function)->Iterations(1)->Unit(benchmark::kMillisecond);
    };
    add("Browse/steady/rectangles",
        [](benchmark::State& s) { steadyFrames(s, rectangleScene, "steady rectangles"); });
    add("Browse/steady/tiles", [](benchmark::State& s) { steadyFrames(s, bench::paneTileScene, "steady tiles"); });
    add("Browse/jumps/rectangles",
        [](benchmark::State& s) { jumpFrames(s, rectangleScene, "jumps rectangles"); });
    add("Browse/jumps/tiles", [](benchmark::State& s) { jumpFrames(s, bench::paneTileScene, "jumps tiles"); });
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("drawn by %s\n", qPrintable(drawnBy));
    printComparison("steady scroll", "steady tiles", "steady rectangles");
    printComparison("deep jumps", "jumps tiles", "jumps rectangles");
    const auto& jt = results["jumps tiles (jump frames alone)"];
    const auto& jr = results["jumps rectangles (jump frames alone)"];
    std::printf("jump frames alone: tiles p95 %.2f ms, rectangles p95 %.2f ms\n", jt.p95, jr.p95);
    previews.reset();
    std::filesystem::remove_all(folder);
    return 0;
}
