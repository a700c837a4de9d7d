// The remote-access pane's frame times (p50 and p99, in ms) with 10 paired
// devices while activity rows arrive, one a frame up to the 200 kept, and
// the pairing sheet counts down, beside an empty window in the same run; and
// the pairing code's QR image beside bare QRcode_encodeString of the same
// link. Windows draw with the software renderer on the offscreen platform.

#include "PaxellonKit/Core/RemoteIdentity.h"
#include "PaxellonKit/Core/TrustVault.h"
#include "Platform/Coroutines.h"
#include "Platform/TestHost.h"
#include "Platform/UserDefaults.h"
#include "RemoteHost/RemoteHostModel.h"
#include "RemoteHost/RemotePairingSheet.h"
#include "RemoteHost/RemoteSettingsPane.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"

#include <qrencode.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQuickWindow>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

// Runs two pairs of benchmarks, each a baseline followed by the real work, where the baseline
// leaves its result in a namespace variable and the second divides its own by it. The window pair
// goes through makeWindow and frameTimes, and percentile turns the samples into counters. The QR
// pair times its whole loop with its own clock. Benchmarks run in the order they are registered,
// so each baseline has to stay registered first; when a filter drops it, the ratio counter is left
// out.
Q_IMPORT_QML_PLUGIN(Paxellon_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Paxellon_RemoteHostPlugin)

namespace {

namespace fs = std::filesystem;
using namespace pax;

constexpr int framesPerIteration = 200;
double lastEmptyP99 = 0;

// mkdtemp replaces the X's in place, so the pattern has to be a writable string, and its final
// text is the folder's path.
fs::path scratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "paxellon-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return fs::path(pattern);
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// Frame times of a window while `eachFrame` changes what it shows.
std::vector<double> frameTimes(benchmark::State& state, QQuickWindow& window,
                               const std::function<void()>& eachFrame) {
    // Gathers over all iterations, so three iterations of 200 frames give one set of 600 samples.
    std::vector<double> frames;
    QElapsedTimer clock;
    for (auto _ : state) {
        for (int i = 0; i < framesPerIteration; ++i) {
            QEventLoop loop;
            QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
            // Ends the wait if no frame is ever presented; that frame then counts as about 10,000
            // ms instead of hanging the run. The timer is tied to the loop, so it dies with it
            // when the frame arrives in time.
            QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
            clock.start();
            // Runs after the clock starts, so the cost of changing the model is part of the frame
            // time.
            if (eachFrame) eachFrame();
            window.update();
            loop.exec();
            frames.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        }
    }
    return frames;
}

// Returns null when the QML fails to load or its root is not a window, so callers check before
// use. The engine must outlive the window; both callers declare it first.
std::unique_ptr<QQuickWindow> makeWindow(QQmlEngine& engine, const QByteArray& qml) {
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/bench.qml")));
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    if (window) window->show();
    return window;
}

void emptyWindow(benchmark::State& state) {
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    auto window = makeWindow(engine, "import QtQuick\nWindow { width: 540; height: 900; color: \"black\" }");
    if (!window) {
        state.SkipWithError("the empty window did not load");
        return;
    }
    // The empty function means that nothing changes between frames and only the repaint is timed.
    const auto frames = frameTimes(state, *window, {});
    lastEmptyP99 = percentile(frames, 0.99);
    state.counters["p50_ms"] = percentile(frames, 0.50);
    state.counters["p99_ms"] = lastEmptyP99;
}
BENCHMARK(emptyWindow)->Unit(benchmark::kMillisecond)->Iterations(3);

void paneWithDevicesActivityAndCountdown(benchmark::State& state) {
    const fs::path folder = scratchFolder();
    // Set before the store and the model exist, so that what they keep under the data directory
    // lands in the scratch folder.
    overrideTestDataDirectoryForTesting(folder);
    {
        UserDefaults defaults("bench-remote-settings");
        AppSettings settings(defaults);
        settings.setRemoteDiscoverable(false);
        LibraryStore store(settings, store::Services{}, LibraryStore::Options{true});
        pax::waitFor(store.open());
        RemoteHostModel model(store);
        model.setLocalAddressesOverride(std::vector<std::string>{"192.168.1.5"});
        if (!model.openTrustStorage()) {
            state.SkipWithError("no trust storage");
            return;
        }
        for (int i = 0; i < 10; ++i) {
            // A fresh identity for each device gives ten different fingerprints, so no peer shares
            // an id with another.
            const RemoteIdentity device;
            TrustedPeer peer;
            peer.id = device.fingerprint();
            peer.name = "Device " + std::to_string(i);
            peer.deviceClass = i % 2 ? "iPad" : "laptop";
            peer.identity = device.publicIdentity();
            peer.pairedAt = remoteDate(1'765'000'000);
            peer.lastSeenAt = remoteDate(1'765'800'000);
            peer.rights = TrustedPeer::defaultRights();
            model.vault()->savePeer(peer);
        }
        model.startObserving();
        pax::waitFor(model.setSharingEnabled(true));
        RemoteSettingsPaneModel pane(model, store);

        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        // Has to precede makeWindow, since the QML binds to paneModel while it is created. The
        // engine does not own the pane, which is declared earlier and so outlives it.
        engine.rootContext()->setContextProperty(QStringLiteral("paneModel"), &pane);
        auto window = makeWindow(engine,
                                 "import QtQuick\nimport Paxellon.RemoteHost\n"
                                 "Window { width: 540; height: 900; color: \"black\"\n"
                                 "  RemoteSettingsPane { anchors.fill: parent; model: paneModel } }");
        if (!window || model.status().which != RemoteHostStatus::Case::serving) {
            state.SkipWithError("the pane did not load or the host does not serve");
            return;
        }
        pane.openPairing();
        int row = 0;
        const auto frames = frameTimes(state, *window, [&] {
            // Names cycle through the ten paired devices, and the last argument is true for rows
            // 0, 9, 18 and so on. The row number carries on across iterations, reaching 599, so
            // the list fills up during the first iteration and stays full for the rest.
            model.logActivity("Device " + std::to_string(row % 10), "library.snapshot", 1000 + row,
                              row % 9 == 0);
            ++row;
        });
        const double p99 = percentile(frames, 0.99);
        state.counters["p50_ms"] = percentile(frames, 0.50);
        state.counters["p99_ms"] = p99;
        if (lastEmptyP99 > 0) state.counters["p99_vs_empty"] = p99 / lastEmptyP99;
        // Pairing, sharing and the core are shut down in this order while the window, pane and
        // model are all still alive.
        pane.pairingClosed();
        pax::waitFor(model.setSharingEnabled(false));
        if (model.core()) pax::waitFor(model.core()->stop());
    }
    // By here the block above has closed and destroyed the window, model and store, so nothing of
    // theirs still uses the folder. The error code keeps a failed removal from throwing.
    overrideTestDataDirectoryForTesting({});
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
BENCHMARK(paneWithDevicesActivityAndCountdown)->Unit(benchmark::kMillisecond)->Iterations(3);

// Fixed text, because the size of a QR symbol, and so the cost of encoding it, depends on the
// length of its input.
const QString benchLink = QStringLiteral(
    "paxellon://"
    "pair#eyJ2IjoiNCIsImhvc3QiOiJTdHVkaW8iLCJlbmRwb2ludHMiOlsiMTkyLjE2OC4xLjU6NTEyMyJdLCJwb3J0Ijo1MTIzLCJz"
    "ayI6IkFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQT0iLCJhayI6IkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJC"
    "QkJCQkJ"
    "CQkJCQkI9Iiwic2VjcmV0IjoiQ0NDQ0NDQ0NDQ0NDQ0NDQ0NDQ0NDQ0NDQ0NDQ0NDQ0NDQ0NDQ0NDQ0M9IiwiZXhwaXJlcyI6MTc2NTg"
    "5ODA0NX0");
double lastBareMicros = 0;

// Has no fixed iteration count, so the library may call it several times with growing counts; the
// last call's average is the one that stays in lastBareMicros.
void qrBareEncode(benchmark::State& state) {
    const QByteArray bytes = benchLink.toUtf8();
    QElapsedTimer clock;
    clock.start();
    std::int64_t runs = 0;
    for (auto _ : state) {
        // Version 0 lets the library pick the smallest symbol that fits, and the final 1 keeps
        // upper and lower case distinct. Freeing the result is inside the timing.
        QRcode* code = QRcode_encodeString(bytes.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
        benchmark::DoNotOptimize(code);
        QRcode_free(code);
        ++runs;
    }
    lastBareMicros = static_cast<double>(clock.nsecsElapsed()) / 1e3 / static_cast<double>(runs);
}
BENCHMARK(qrBareEncode)->Unit(benchmark::kMicrosecond);

void qrImage(benchmark::State& state) {
    QElapsedTimer clock;
    clock.start();
    std::int64_t runs = 0;
    for (auto _ : state) {
        QImage image = RemotePairingSheetModel::qrImage(benchLink);
        benchmark::DoNotOptimize(image);
        ++runs;
    }
    const double micros = static_cast<double>(clock.nsecsElapsed()) / 1e3 / static_cast<double>(runs);
    // With 200 µs for the bare encoding and 300 µs here, the counter reads 1.5: half as much again
    // for turning the code into an image.
    if (lastBareMicros > 0) state.counters["image_vs_bare"] = micros / lastBareMicros;
}
BENCHMARK(qrImage)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Both variables must be set before the application object, which picks its platform plugin as
    // it is constructed. The renderer likewise has to be chosen before the first window.
    setenv("PAXELLON_TEST_HOST", "1", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
