#include "Embeddings/MobileCLIPEmbedder.h"
#include "Platform/TestHost.h"
#include "Shell/RootModel.h"
#include "Store/AppSettings.h"
#include "Store/CrashSentinels.h"
#include "Store/LibraryStore.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>

#include <cstdlib>
#include <memory>

Q_IMPORT_QML_PLUGIN(Paxellon_ShellPlugin)

int main(int argc, char** argv) {
    // Playback and codec probing must agree on one backend.
    setenv("QT_MEDIA_BACKEND", "ffmpeg", 0);
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Paxellon"));
    QGuiApplication::setOrganizationName(QStringLiteral("Paxellon"));

    const bool testHost = pax::isRunningTests();
    // The settings and the store exist before any view.
    pax::AppSettings settings;
    pax::store::Services services;
    services.makeEmbedder = []() -> std::shared_ptr<pax::PhotoEmbedder> {
        return pax::MobileCLIPEmbedder::create();
    };
    pax::LibraryStore store(settings, std::move(services));
    // A test host writes no crash marks.
    std::unique_ptr<pax::CrashSentinels> sentinels;
    if (!testHost) sentinels = std::make_unique<pax::CrashSentinels>();
    pax::RootModel root(store, sentinels.get());
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&sentinels] {
        if (sentinels) sentinels->markCleanExit();
    });

    QQmlApplicationEngine engine;
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.setInitialProperties(
        {{QStringLiteral("testHost"), testHost}, {QStringLiteral("root"), QVariant::fromValue(&root)}});
    engine.load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
    return app.exec();
}
