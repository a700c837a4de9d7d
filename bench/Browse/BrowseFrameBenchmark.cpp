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
#include "Browse/GridPreviewProviders.h"
#include "Browse/MediaGridModel.h"
#include "LibraryPane.h"
#include "Platform/Coroutines.h"
#include "Platform/TestHost.h"
#include "Previews/PreviewImage.h"
#include "Previews/PreviewStore.h"
#include "Previews/ThumbnailCache.h"
#include "Previews/TinyThumbnailEncoder.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickView>
#include <QSGRendererInterface>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>
#include "../support/BenchOptions.h"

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

struct Percentiles {
    double p50 = 0;
    double p95 = 0;
    double p99 = 0;
    std::size_t frames = 0;
};

Percentiles percentiles(std::vector<double> costs) {
    if (costs.empty()) return {};
    std::sort(costs.begin(), costs.end());
    const auto at = [&](double fraction) {
        return costs[std::min(costs.size() - 1, static_cast<std::size_t>(fraction * double(costs.size())))];
    };
    return {at(0.5), at(0.95), at(0.99), costs.size()};
}

std::shared_ptr<AppDatabase> sharedLibrary() {
    static const auto db = bench::openMillionPhotoLibrary();
    return db;
}

// The pane's own browse query (set once a pane exists), at another range.
BrowseQuery paneQuery;
BrowseQuery paneRange(std::int64_t offset, std::int64_t limit) {
    auto query = paneQuery;
    query.offset = offset;
    query.limit = limit;
    return query;
}

// Grid indexes the deep jumps go to, the same in every run.
std::vector<std::int64_t> jumpPlaces() {
    std::mt19937_64 random(5);
    std::vector<std::int64_t> places;
    for (int i = 0; i < kJumpPlaces; ++i)
        places.push_back(static_cast<std::int64_t>(random() % (bench::kLibraryPhotos - 2000)) + 1000);
    return places;
}

// Sixteen AVIF previews of 384 pixels (the standard stored size), each a
// gradient of its own colour, given to the photos round the rows scrolled.
std::shared_ptr<PreviewStore> storedPreviews(const std::filesystem::path& file, int columns) {
    auto store = PreviewStore::open(file);
    std::vector<Blob> encoded;
    for (int k = 0; k < 16; ++k) {
        auto image = PreviewImage::allocate(384, 288, PreviewPixelFormat::rgb8);
        for (int y = 0; y < image.height; ++y) {
            auto* row = image.mutableRow(y);
            for (int x = 0; x < image.width; ++x) {
                row[3 * x] = static_cast<std::uint8_t>((x + 16 * k) % 256);
                row[3 * x + 1] = static_cast<std::uint8_t>((y * 2 + 40 * k) % 256);
                row[3 * x + 2] = static_cast<std::uint8_t>((x + y + 90 * k) % 256);
            }
        }
        encoded.push_back(TinyThumbnailEncoder::encodeAVIF(image, 48));
    }
    const auto db = sharedLibrary();
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    // The steady run, and the rows each jump shows and scrolls on over.
    const auto rowsScrolled = static_cast<std::int64_t>(frameCount * kStep / 150.0) + 12;
    ranges.emplace_back(0, rowsScrolled * columns);
    for (const auto place : jumpPlaces()) ranges.emplace_back(place - 4 * columns, place + 16 * columns);
    std::size_t made = 0;
    for (const auto& [lower, upper] : ranges) {
        const auto rows = db->browsePage(paneRange(std::max<std::int64_t>(0, lower), upper - lower));
        std::vector<PreviewRecord> records;
        for (const auto& photo : rows)
            records.push_back(
                {*photo.id, photo.archiveId, encoded[static_cast<std::size_t>(*photo.id % 16)]});
        store->savePreviews(records);
        made += records.size();
    }
    std::fprintf(stderr, "stored %zu previews\n", made);
    return store;
}

// The pane over the library and its browse grid's model, made before the
// scope is shown.
struct Pane : bench::LibraryPane {
    MediaGridModel grid{*model, MediaGridModel::Kind::browse};
    bool catalogued = false;

    Pane() : LibraryPane(sharedLibrary(), {}, unshown) {
        QObject::connect(model.get(), &BrowsePager::filtersChanged, model.get(),
                         [this] { catalogued = !model->availableExtensions().empty(); });
        show();
    }

    // Showing a scope reads its filter choices (distinct extensions, cameras
    // and lenses over the whole library: seconds on the 1,000,000). The
    // application reads them once per library and keeps them; a run measured
    // over that read measures the read.
    void awaitCatalogue() {
        QElapsedTimer waited;
        waited.start();
        QEventLoop loop;
        QObject::connect(model.get(), &BrowsePager::filtersChanged, &loop, [&] {
            if (catalogued) loop.quit();
        });
        QTimer::singleShot(60'000, &loop, &QEventLoop::quit);
        if (!catalogued) loop.exec();
        if (!catalogued)
            std::fprintf(stderr, "the filter choices did not load; measuring anyway\n");
        else
            std::fprintf(stderr, "filter choices read in %.1f s\n", double(waited.elapsed()) / 1000);
    }
};

// Where a measured frame's time went, in ms, one entry per frame: from the
// contentY change to the start of the scene graph's sync (the GUI thread's
// polish: the grid's layout, delegates made or reused and their bindings, plus
// any wait for the frame before), the sync (new textures and nodes handed
// over), the render (batches prepared, textures uploaded, draws recorded) and
// the swap (where Mesa's llvmpipe fills the pixels).
struct Phases {
    std::vector<double> polish;
    std::vector<double> sync;
    std::vector<double> render;
    std::vector<double> swap;
};

struct Run {
    std::vector<double> all;
    std::vector<double> jumps;
    Phases phases;
};

const QString tileScene = QStringLiteral(
    "import QtQuick\nimport Paxellon.Detail\n"
    "Rectangle { color: 'black'\n"
    "  DetailGrid { objectName: 'collection'; anchors.fill: parent; grid: gridModel } }");
const QString rectangleScene = QStringLiteral(
    "import QtQuick\nimport Paxellon.Browse\n"
    "Rectangle { color: 'black'\n"
    "  MediaCollectionView {\n"
    "    objectName: 'collection'; anchors.fill: parent\n"
    "    model: gridModel; generation: gridModel.generation; count: gridModel.count; tileSize: 190\n"
    "    onVisibleRange: (first, last) => gridModel.setVisibleRange(first, last)\n"
    "    cell: Component { Rectangle { width: GridView.view.itemSide; height: width; color: 'gray' } } } }");

void turnFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

QString drawnBy;

// Shows the scene over a fresh pane and collects `frameCount` frame times of
// one run: steady (no jumps) or deep jumps.
Run frameTimes(const QString& qml, const std::shared_ptr<PreviewStore>& previews, bool jumps) {
    Pane pane;
    pane.awaitCatalogue();
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    auto cache = ThumbnailCache::create(2000, 268'435'456);
    view.engine()->addImageProvider(QString::fromLatin1(StoredPreviewProvider::name),
                                    new StoredPreviewProvider({cache, previews}));
    // No originals to sharpen from: the quality layer answers with nothing.
    view.engine()->addImageProvider(QString::fromLatin1(QualityPreviewProvider::name),
                                    new QualityPreviewProvider());
    view.rootContext()->setContextProperty(QStringLiteral("gridModel"), &pane.grid);
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(view.engine());
    component.setData(qml.toUtf8(), QUrl(QStringLiteral("qrc:/browse-frames.qml")));
    QObject* root = component.create(view.rootContext());
    if (!root) {
        for (const auto& error : component.errors())
            std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
        return {};
    }
    view.setContent(QUrl(), &component, root);
    view.resize(kWidth, kHeight);
    view.show();
    turnFor(1500);  // first frames, the first page and its previews

    auto* collection = root->findChild<QObject*>(QStringLiteral("collection"));
    // By name: the pane's grid names its model `grid`, hiding the view's alias.
    auto* grid = root->findChild<QObject*>(QStringLiteral("mediaCollectionGrid"));
    auto* coordinator = collection ? collection->property("coordinator").value<QObject*>() : nullptr;
    if (!grid || !coordinator) {
        std::fprintf(stderr, "the scene has no grid\n");
        return {};
    }
    drawnBy =
        QStringLiteral("%1, %2").arg(QGuiApplication::platformName(),
                                     view.rendererInterface()->graphicsApi() == QSGRendererInterface::Software
                                         ? QStringLiteral("software scene graph")
                                         : QStringLiteral("hardware scene graph (OpenGL/Mesa)"));
    const int columns = std::max(1, coordinator->property("columns").toInt());
    const double pitch = coordinator->property("pitch").toDouble();

    Run run;
    QElapsedTimer clock;
    clock.start();
    // The earliest contentY change not yet on screen, in ns of `clock`; -1: none.
    std::atomic<qint64> pending{-1};
    std::atomic<bool> pendingJump{false};
    std::mutex lock;
    // Marks of the frame in progress, set and read on the thread that renders.
    qint64 syncStarted = 0;
    qint64 synced = 0;
    qint64 rendered = 0;
    const auto mark = [&](void (QQuickWindow::*signal)(), qint64& at) {
        QObject::connect(
            &view, signal, &view, [&at, &clock] { at = clock.nsecsElapsed(); }, Qt::DirectConnection);
    };
    mark(&QQuickWindow::beforeSynchronizing, syncStarted);
    mark(&QQuickWindow::afterSynchronizing, synced);
    mark(&QQuickWindow::afterRendering, rendered);
    QObject::connect(
        &view, &QQuickWindow::frameSwapped, &view,
        [&] {
            const qint64 start = pending.exchange(-1);
            if (start < 0) return;
            const qint64 now = clock.nsecsElapsed();
            const auto span = [](qint64 from, qint64 to) {
                return double(std::max<qint64>(0, to - from)) / 1e6;
            };
            std::lock_guard guard(lock);
            run.all.push_back(span(start, now));
            if (pendingJump.exchange(false)) run.jumps.push_back(span(start, now));
            // A sync that began before the change leaves the GUI thread nothing of this frame.
            run.phases.polish.push_back(span(start, syncStarted));
            run.phases.sync.push_back(span(std::max(start, syncStarted), synced));
            run.phases.render.push_back(span(std::max(start, synced), rendered));
            run.phases.swap.push_back(span(std::max(start, rendered), now));
        },
        Qt::DirectConnection);

    const auto places = jumpPlaces();
    double y = grid->property("contentY").toDouble();
    int ticks = 0;
    std::size_t place = 0;
    QTimer timer;
    timer.setInterval(16);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &view, [&] {
        ++ticks;
        const bool jump = jumps && ticks % kTicksPerJump == 1;
        if (jump) {
            y = double(places[place++ % places.size()] / columns) * pitch;
        } else {
            y += kStep;
        }
        qint64 none = -1;
        if (pending.compare_exchange_strong(none, clock.nsecsElapsed()) && jump) pendingJump = true;
        grid->setProperty("contentY", y);
    });
    timer.start();
    const auto collected = [&] {
        std::lock_guard guard(lock);
        return run.all.size();
    };
    while (int(collected()) < frameCount && ticks < frameCount * 4)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    timer.stop();
    QObject::disconnect(&view, nullptr, &view, nullptr);
    turnFor(100);
    std::lock_guard guard(lock);
    return run;
}

std::shared_ptr<PreviewStore> previews;
std::map<std::string, Percentiles> results;
std::map<std::string, Phases> phasesOf;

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
    std::printf("  where a frame's time goes (p50/p95 ms, tiles | rectangles):\n");
    const auto& tp = phasesOf[tiles];
    const auto& rp = phasesOf[rectangles];
    const auto line = [](const char* phase, const std::vector<double>& a, const std::vector<double>& b) {
        const auto pa = percentiles(a);
        const auto pb = percentiles(b);
        std::printf("    %-58s %6.2f/%6.2f | %6.2f/%6.2f\n", phase, pa.p50, pa.p95, pb.p50, pb.p95);
    };
    line("GUI thread to sync (layout, delegates, bindings, waits)", tp.polish, rp.polish);
    line("sync (nodes and new textures handed over)", tp.sync, rp.sync);
    line("render (batches, texture uploads, draw calls)", tp.render, rp.render);
    line("swap (llvmpipe's fill and the copy to the display)", tp.swap, rp.swap);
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
    paneQuery = Pane().model->browseQuery();
    // About six columns of 190-point tiles fit the window; a seventh for room.
    previews = storedPreviews(folder / "bench-previews.sqlite", 7);

    const auto add = [](const char* name, auto function) {
        benchmark::RegisterBenchmark(name, function)->Iterations(1)->Unit(benchmark::kMillisecond);
    };
    add("Browse/steady/rectangles",
        [](benchmark::State& s) { steadyFrames(s, rectangleScene, "steady rectangles"); });
    add("Browse/steady/tiles", [](benchmark::State& s) { steadyFrames(s, tileScene, "steady tiles"); });
    add("Browse/jumps/rectangles",
        [](benchmark::State& s) { jumpFrames(s, rectangleScene, "jumps rectangles"); });
    add("Browse/jumps/tiles", [](benchmark::State& s) { jumpFrames(s, tileScene, "jumps tiles"); });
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
