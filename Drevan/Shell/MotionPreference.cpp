/*
 * Runs gsettings once in the constructor, blocking the calling thread while it waits, and keeps
 * whether the desktop has switched animations off.
 */
#include "Shell/MotionPreference.h"

#include <QProcess>
#include <QStandardPaths>

namespace pax {

MotionPreference::MotionPreference(QObject* parent) : QObject(parent) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (program.isEmpty()) return;
    QProcess process;
    process.start(program, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                            QStringLiteral("enable-animations")});
    // A desktop without the schema answers at once with an error; never wait long.
    if (!process.waitForFinished(1000)) {
        process.kill();
        // Lets the killed child end before process is destroyed.
        process.waitForFinished(1000);
        return;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return;
    reduceMotion_ = reducesMotion(process.readAllStandardOutput());
}

bool MotionPreference::reducesMotion(const QByteArray& gsettingsOutput) {
    // The printed value ends with a newline, so it is trimmed first; "true", empty output or any
    // other text leaves motion on.
    return gsettingsOutput.trimmed() == "false";
}

}  // namespace pax
