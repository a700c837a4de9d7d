// Frame times of the settings window (p50 and p99, in ms), idle and while the
// data folder's size is measured over and over on the background pool, as the
// storage figures are: the measuring must not make the window stutter. The
// folder holds 100,000 small files made for the run. Both windows draw with
// the software renderer on the offscreen platform.

#include "Platform/Coroutines.h"
#include "Platform/UserDefaults.h"
#include "Shell/SettingsLibrary.h"
#include "Shell/SettingsWindowModel.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQuickWindow>
#include <QTimer>
#include <QtPlugin>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

// Shows a SettingsView in a real window and times each repaint from the update request to the
// swapped frame, once alone and once while a coroutine keeps measuring a large folder.
// settingsWindowFrames serves both cases, and its flag decides whether measureWhile loops or ends
// at once. The two share a running flag and a counter by reference, so the flag must be cleared
// and the coroutine waited for before those locals go away. The macro links in the static QML
// plugin that the import of Paxellon.Shell relies on.
Q_IMPORT_QML_PLUGIN(Paxellon_ShellPlugin)

namespace {

namespace fs = std::filesystem;

constexpr int fileCount = 100'000;
constexpr int framesPerIteration = 120;

// Stays empty until makeDataFolder runs, so main deletes nothing when no benchmark was selected.
fs::path dataFolder;

fs::path makeDataFolder() {
    // mkdtemp replaces the X characters in place, hence a string of its own that can be written
    // to.
    std::string pattern = (fs::temp_directory_path() / "paxellon-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    const fs::path folder(pattern);
    dataFolder = folder;
    for (int i = 0; i < fileCount; ++i) {
        // Spreads the files over 100 folders of 1,000: file 2,345 goes into folder "2". Each
        // folder is created just before its first file, when i is a multiple of 1,000.
        const auto sub = folder / std::to_string(i / 1000);
        if (i % 1000 == 0) fs::create_directory(sub);
        std::ofstream(sub / (std::to_string(i) + ".jpg")) << "preview";
    }
    return folder;
}

// The settings window's library: the data folder measured as the store does.
class MeasuringLibrary final : public pax::SettingsLibrary {
public:
    explicit MeasuringLibrary(fs::path folder) : folder_(std::move(folder)) {}

    std::optional<QString> requestedSettingsTab() const override { return std::nullopt; }
    void setRequestedSettingsTab(std::optional<QString>) override {}
    QCoro::Task<std::pair<std::int64_t, std::int64_t>> loadStorageInfo() override { co_return {0, 0}; }
    QCoro::Task<std::int64_t> appDataSize() override {
        // The lambda captures a copy of the path, so the work on the pool never reads the member
        // through this object.
        const fs::path folder = folder_;
        auto measure = [folder] { return pax::LibraryStore::folderUsageBytes(folder); };
        co_return co_await pax::runOnPool(pax::Pool::background, measure);
    }
    QCoro::Task<> clearAllData() override { co_return; }
    void rescanForVideo() override {}
    bool hasArchivesToRescan() const override { return false; }
    void setTranscribeVideo(bool) override {}
    std::int64_t failedBRAWCount() const override { return 0; }
    bool brawSDKAvailable() const override { return false; }
    void repairBRAWIndexing() override {}
    bool isRestacking() const override { return false; }
    QCoro::Task<> regroupAllStacks() override { co_return; }
    QCoro::Task<std::optional<std::string>> chooseApplicationEntry() override { co_return std::nullopt; }
    std::optional<QString> editorName(const QString&) const override { return std::nullopt; }
    std::optional<QString> defaultEditorName() const override { return std::nullopt; }

private:
    fs::path folder_;
};

// Keeps a measurement running until stopped: a new one starts as each ends.
QCoro::Task<> measureWhile(MeasuringLibrary& library, const bool& running, int& measured) {
    // The flag is looked at only between measurements. Clearing it lets the one under way finish
    // and be counted.
    while (running) {
        co_await library.appDataSize();
        ++measured;
    }
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Rounds down to an existing frame and does not interpolate. For 600 frames, p99 takes index
    // 593 (0.99 × 599 = 593.01) and p50 index 299.
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

void settingsWindowFrames(benchmark::State& state, bool measuring) {
    // Being static, the folder is made on the first call, before any timing, and both benchmarks
    // share it.
    static const fs::path folder = makeDataFolder();
    pax::UserDefaults defaults("bench-settings-window");
    pax::AppSettings settings(defaults);
    MeasuringLibrary library(folder);
    pax::SettingsWindowModel model(settings, library, nullptr);

    // Declared after the model and before the root object, so on return the window is destroyed
    // first, then the engine, then the model that the QML is bound to.
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.rootContext()->setContextProperty(QStringLiteral("settingsModel"), &model);
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nimport Paxellon.Shell\n"
        "Window { width: 720; height: 580\n"
        "  SettingsView { anchors.fill: parent; model: settingsModel } }",
        QUrl(QStringLiteral("qrc:/bench.qml")));
    std::unique_ptr<QObject> root(component.create());
    // The cast gives null both when creation failed and when the root is no window, so one check
    // covers the two.
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    if (!window) {
        state.SkipWithError(qPrintable(component.errorString()));
        return;
    }
    window->show();

    bool running = measuring;
    int measured = 0;
    // A QCoro task starts running when called: the first measurement begins here, before the first
    // frame. When idle, the loop condition fails at once and the task is already finished.
    auto measurements = measureWhile(library, running, measured);

    std::vector<double> frames;
    QElapsedTimer clock;
    for (auto _ : state) {
        for (int i = 0; i < framesPerIteration; ++i) {
            QEventLoop loop;
            // The loop is the receiver, so the connection ends with it and none pile up over the
            // frames.
            QObject::connect(window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
            // Keeps a frame that never comes from blocking the run; it would enter the figures as
            // about 10,000 ms.
            QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
            clock.start();
            window->update();
            loop.exec();
            frames.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        }
    }
    // Must come before the wait, or measureWhile would start one measurement after another and
    // never end.
    running = false;
    pax::waitFor(std::move(measurements));
    if (measuring && measured == 0) state.SkipWithError("the folder was never measured during the frames");
    state.counters["p50_ms"] = percentile(frames, 0.50);
    state.counters["p99_ms"] = percentile(frames, 0.99);
    state.counters["measurements"] = measured;
}

void idleWindow(benchmark::State& state) {
    settingsWindowFrames(state, false);
}
// Five iterations of 120 frames give 600 samples for the percentiles. The time Google Benchmark
// itself reports is for 120 frames, not for one.
BENCHMARK(idleWindow)->Unit(benchmark::kMillisecond)->Iterations(5);

void windowWhileTheDataFolderIsMeasured(benchmark::State& state) {
    settingsWindowFrames(state, true);
}
BENCHMARK(windowWhileTheDataFolderIsMeasured)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    setenv("PAXELLON_TEST_HOST", "1", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt wants the graphics API chosen before the first window is created.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // With an error code, a failed clean-up does not throw after the results are out.
    std::error_code ignored;
    if (!dataFolder.empty()) fs::remove_all(dataFolder, ignored);
    return 0;
}
