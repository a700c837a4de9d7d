#include "Platform/TestHost.h"
#include "Shell/RootModel.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdlib>

Q_IMPORT_QML_PLUGIN(Paxellon_ShellPlugin)

int main(int argc, char** argv) {
    // Playback and codec probing must agree on one backend.
    setenv("QT_MEDIA_BACKEND", "ffmpeg", 0);
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Paxellon"));
    QGuiApplication::setOrganizationName(QStringLiteral("Paxellon"));

    QQmlApplicationEngine engine;
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.setInitialProperties({{QStringLiteral("testHost"), pax::isRunningTests()}});
    engine.load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
    return app.exec();
}
