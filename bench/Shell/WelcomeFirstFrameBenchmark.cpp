// The welcome screen's first frame beside a window holding one Text: from
// creating the view to its first frame on screen, as at a first launch. Both
// draw with the software renderer on the offscreen platform, each iteration
// with an engine of its own.

#include "Shell/ArchiveLocations.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQuickWindow>
#include <QTimer>
#include <QtPlugin>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

Q_IMPORT_QML_PLUGIN(Paxellon_ShellPlugin)

namespace {

// The flow never starts here: a welcome screen only on show.
class IdleLocations final : public pax::ArchiveLocations {
public:
    bool isMutatingArchives() const override { return false; }
    QCoro::Task<std::optional<std::string>> chooseLocation() override { co_return std::nullopt; }
    std::optional<QString> refuseTooBroadLocation(const std::string&) override { return std::nullopt; }
    pax::ArchiveOverlap archiveOverlap(const std::string&) override { return {}; }
    QCoro::Task<> addLocation(std::string, QString, std::vector<std::string>) override { co_return; }
    QCoro::Task<> reindexUnder(std::string, QString) override { co_return; }
    void scanForNewFiles(const pax::Archive&, bool) override {}
};

// Creates the window the QML text describes and returns once it has drawn a frame.
void firstFrame(benchmark::State& state, const char* qml) {
    IdleLocations locations;
    for (auto _ : state) {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        engine.rootContext()->setContextProperty(QStringLiteral("idleLocations"), &locations);
        QQmlComponent component(&engine);
        component.setData(qml, QUrl(QStringLiteral("qrc:/bench.qml")));
        std::unique_ptr<QObject> root(component.create());
        auto* window = qobject_cast<QQuickWindow*>(root.get());
        if (!window) {
            state.SkipWithError(qPrintable(component.errorString()));
            return;
        }
        QEventLoop loop;
        QObject::connect(window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
        QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
        window->show();
        loop.exec();
    }
}

void welcomeScreen(benchmark::State& state) {
    firstFrame(state,
               "import QtQuick\nimport Paxellon.Shell\n"
               "Window { width: 980; height: 660; color: DrevanTheme.background\n"
               "  WelcomeView { anchors.fill: parent; locations: idleLocations } }");
}
BENCHMARK(welcomeScreen)->Unit(benchmark::kMillisecond);

void windowWithOneText(benchmark::State& state) {
    firstFrame(state,
               "import QtQuick\n"
               "Window { width: 980; height: 660\n"
               "  Text { anchors.centerIn: parent; text: 'Paxellon' } }");
}
BENCHMARK(windowWithOneText)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("PAXELLON_TEST_HOST", "1", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
