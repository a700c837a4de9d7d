// Frame times of the activity panel with all seven jobs listed and the pill
// beside it, while the indexing run's progress changes 60 times a second,
// beside an empty window asked for a frame 60 times a second, in the same run.
// A frame time is the time from one presented frame to the next: a frame that
// misses its turn shows as a long one. The first frames, which build the
// scene, are left out. Also reported: each frame's render cost (from the
// scene's synchronisation until it was rendered), which says how much of the
// frame the scene's drawing takes. Prints p50 and p99 of both and the ratio of
// the frame times' p99s (aim: at most 1.5). Meant for a real X server: run it
// under xvfb-run.
//
//   xvfb-run -a ActivityFrameBenchmark [--frames=N]   (default 600)

#include "Platform/UserDefaults.h"
#include "Sheets/ActivityCentreModel.h"
#include "Store/AppSettings.h"
#include "Store/IndexingViewModel.h"
#include "Store/LibraryStore.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickView>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>
#include "../support/BenchOptions.h"

Q_IMPORT_QML_PLUGIN(Paxellon_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Paxellon_SheetsPlugin)

using namespace pax;

namespace {

int frameCount = 600;

struct Percentiles {
    double p50 = 0;
    double p99 = 0;
};

Percentiles percentiles(std::vector<double> costs) {
    if (costs.empty()) return {};
    std::sort(costs.begin(), costs.end());
    auto at = [&](double fraction) {
        return costs[std::min(costs.size() - 1, static_cast<std::size_t>(fraction * double(costs.size())))];
    };
    return {at(0.5), at(0.99)};
}

// Frames left out at the start, while the scene is built and first drawn.
constexpr int warmUpFrames = 10;

struct Frames {
    std::vector<double> times;  // between consecutive presented frames
    std::vector<double> costs;  // synchronisation to rendered
};

// Shows the scene and collects `frameCount` frames while `tick` runs 60 times
// a second.
Frames frames(const QString& qml, QObject* centre, const std::function<void(int)>& tick) {
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    if (centre) view.rootContext()->setContextProperty(QStringLiteral("centre"), centre);
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(view.engine());
    component.setData(qml.toUtf8(), QUrl(QStringLiteral("qrc:/activity-frames.qml")));
    QObject* root = component.create(view.rootContext());
    if (!root) {
        for (const auto& error : component.errors())
            std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
        return {};
    }
    view.setContent(QUrl(), &component, root);
    view.resize(800, 520);
    view.show();
    // Written on the render thread, read here once it stopped drawing our frames.
    Frames collected;
    std::atomic<int> presented{0};
    QElapsedTimer clock;
    clock.start();
    qint64 synchronised = -1;
    qint64 lastPresented = -1;
    std::vector<QMetaObject::Connection> watching;
    watching.push_back(QObject::connect(
        &view, &QQuickWindow::beforeSynchronizing, &view, [&] { synchronised = clock.nsecsElapsed(); },
        Qt::DirectConnection));
    watching.push_back(QObject::connect(
        &view, &QQuickWindow::afterRendering, &view,
        [&] {
            if (synchronised >= 0 && presented.load() >= warmUpFrames &&
                int(collected.costs.size()) < frameCount)
                collected.costs.push_back(double(clock.nsecsElapsed() - synchronised) / 1e6);
        },
        Qt::DirectConnection));
    watching.push_back(QObject::connect(
        &view, &QQuickWindow::frameSwapped, &view,
        [&] {
            const qint64 at = clock.nsecsElapsed();
            if (lastPresented >= 0 && presented.load() >= warmUpFrames &&
                int(collected.times.size()) < frameCount)
                collected.times.push_back(double(at - lastPresented) / 1e6);
            lastPresented = at;
            presented.fetch_add(1);
        },
        Qt::DirectConnection));
    int ticks = 0;
    QTimer timer;
    timer.setInterval(16);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &view, [&] {
        tick(++ticks);
        view.update();
    });
    timer.start();
    while (presented.load() < frameCount + warmUpFrames + 1 && ticks < (frameCount + warmUpFrames) * 4)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    timer.stop();
    // Hiding waits for the render thread to let the window go.
    view.hide();
    for (const auto& connection : watching) QObject::disconnect(connection);
    return collected;
}

struct Jobs {
    AppSettings settings{UserDefaults::standard()};
    LibraryStore store{settings};
    std::shared_ptr<IndexingViewModel> run;
    ActivityCentreModel centre;

    Jobs() {
        Archive archive;
        archive.id = 1;
        archive.name = "Card 12";
        archive.kind = ArchiveKind::fileSystem;
        archive.lastResolvedPath = "/media/1";
        Archive backup = archive;
        backup.id = 2;
        backup.name = "Backup";
        store.setArchives({archive, backup});
        IndexingViewModel::Setup setup;
        setup.archive = archive;
        run = std::make_shared<IndexingViewModel>(setup);
        store.setIndexing(run);
        progress(0);
        store.setPhotosIndexProgress(PhotosIndexProgress{120, 400});
        store.setExportProgress(ExportProgress{"Trip", 12, 340, 0});
        store.setIsRestacking(true);
        store.showEmbeddingPassForTesting(TaskHandle{},
                                          {EmbeddingProgress::Phase::embedding, {}, 10, 100, 0});
        TranscriptionProgress transcription;
        transcription.phase = TranscriptionProgress::Phase::transcribing;
        transcription.done = 3;
        transcription.total = 9;
        store.setTranscriptionProgress(transcription);
        PreviewUpgradeStatus upgrade;
        upgrade.phase = PreviewUpgradeStatus::Phase::running;
        upgrade.currentFileName = "IMG_0001.CR3";
        store.showPreviewUpgradeStatusForTesting(upgrade);
        store.setScanNewQueue({2});
        centre.setStore(&store);
    }
    void progress(int tick) {
        IndexProgress value;
        value.phase.kind = IndexPhase::Kind::processing;
        value.filesDiscovered = 100'000;
        value.filesProcessed = tick * 37 % 100'000;
        value.bytesPerSecond = 1e6 + tick;
        run->setProgress(value);
    }
};

const QString panelScene = QStringLiteral(
    "import QtQuick\nimport Paxellon.Shell\nimport Paxellon.Sheets\n"
    "Rectangle { color: DrevanTheme.background\n"
    "  ActivityPill { x: 20; y: 20; model: centre }\n"
    "  ActivityPanel { x: 420; y: 20; model: centre } }");
const QString emptyScene = QStringLiteral("import QtQuick\nRectangle { color: 'black' }");

Percentiles panel, panelCost;
Percentiles empty, emptyCost;

void panelFrames(benchmark::State& state) {
    Jobs jobs;
    for (auto _ : state) {
        const Frames drawn = frames(panelScene, &jobs.centre, [&](int t) { jobs.progress(t); });
        panel = percentiles(drawn.times);
        panelCost = percentiles(drawn.costs);
    }
    state.counters["p50_ms"] = panel.p50;
    state.counters["p99_ms"] = panel.p99;
    state.counters["cost_p50_ms"] = panelCost.p50;
    state.counters["cost_p99_ms"] = panelCost.p99;
}

void emptyFrames(benchmark::State& state) {
    for (auto _ : state) {
        const Frames drawn = frames(emptyScene, nullptr, [](int) {});
        empty = percentiles(drawn.times);
        emptyCost = percentiles(drawn.costs);
    }
    state.counters["p50_ms"] = empty.p50;
    state.counters["p99_ms"] = empty.p99;
    state.counters["cost_p50_ms"] = emptyCost.p50;
    state.counters["cost_p99_ms"] = emptyCost.p99;
}

BENCHMARK(emptyFrames)->Name("Sheets/emptyWindowFrames")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(panelFrames)->Name("Sheets/activityPanelFrames")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("PAXELLON_TEST_HOST", "1", 1);
    int count = pax::bench::takeOptions(
        argc, argv,
        {{"frames", [&](const std::string& value) { frameCount = std::max(10, std::stoi(value)); }}});
    QGuiApplication app(count, argv);
    benchmark::Initialize(&count, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("frame time p50/p99: panel %.2f/%.2f ms, empty window %.2f/%.2f ms, p99 ratio %.2f\n",
                panel.p50, panel.p99, empty.p50, empty.p99, empty.p99 > 0 ? panel.p99 / empty.p99 : 0.0);
    std::printf("render cost p50/p99: panel %.2f/%.2f ms, empty window %.2f/%.2f ms\n", panelCost.p50,
                panelCost.p99, emptyCost.p50, emptyCost.p99);
    return 0;
}
