#include "Store/EditorHandOff.h"

#include "Platform/Error.h"

#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

#include <QCoro/QCoroProcess>

#include <filesystem>
#include <set>

namespace pax::EditorHandOff {

namespace {

bool isDefaultApplication(const QString& identifier) {
    return identifier == QLatin1String(defaultApplicationID);
}

// The program and its own arguments.
std::optional<std::pair<QString, QStringList>> commandOf(const QString& identifier) {
    if (isDefaultApplication(identifier)) {
        const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (opener.isEmpty()) return std::nullopt;
        return std::pair{opener, QStringList()};
    }
    QStringList words = QProcess::splitCommand(identifier);
    if (words.isEmpty()) return std::nullopt;
    const QString program = words.takeFirst();
    QString found;
    if (QFileInfo(program).isAbsolute()) {
        const QFileInfo info(program);
        if (info.isFile() && info.isExecutable()) found = info.absoluteFilePath();
    } else if (!program.contains(QLatin1Char('/'))) {
        found = QStandardPaths::findExecutable(program);
    }
    if (found.isEmpty()) return std::nullopt;
    return std::pair{found, words};
}

QString absolute(const std::string& file) {
    return QString::fromStdString(std::filesystem::absolute(file).lexically_normal().string());
}

}  // namespace

std::optional<QString> applicationLocation(const QString& identifier) {
    if (auto command = commandOf(identifier)) return command->first;
    return std::nullopt;
}

bool isApplicationInstalled(const QString& identifier) {
    return applicationLocation(identifier).has_value();
}

std::optional<QString> applicationNameForBundleID(const QString& identifier) {
    const auto location = applicationLocation(identifier);
    if (!location) return std::nullopt;
    return QFileInfo(*location).completeBaseName();
}

bool openFileWithApplication(const std::string& file, const QString& identifier) {
    const auto command = commandOf(identifier);
    if (!command) return false;
    QStringList arguments = command->second;
    arguments << absolute(file);
    return QProcess::startDetached(command->first, arguments);
}

QCoro::Task<> openURLsWithApplication(std::vector<std::string> files, QString identifier) {
    const auto command = commandOf(identifier);
    if (!command) throw Error("The application couldn't be found.");
    if (!isDefaultApplication(identifier)) {
        QStringList arguments = command->second;
        for (const auto& file : files) arguments << absolute(file);
        if (!QProcess::startDetached(command->first, arguments))
            throw Error("The application couldn't be started.");
        co_return;
    }
    for (const auto& file : files) {
        auto process = std::make_unique<QProcess>();
        process->setProgram(command->first);
        process->setArguments({absolute(file)});
        auto wrapped = qCoro(process.get());
        const bool started = co_await wrapped.start();
        if (!started) throw Error("The default application couldn't be started.");
        co_await wrapped.waitForFinished(-1);
        if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0)
            throw Error("The default application couldn't open " +
                        std::filesystem::path(file).filename().string() + ".");
    }
}

std::vector<std::string> distinctFiles(const std::vector<std::string>& files) {
    std::set<std::string> seen;
    std::vector<std::string> kept;
    for (const auto& file : files)
        if (seen.insert(std::filesystem::path(file).lexically_normal().string()).second) kept.push_back(file);
    return kept;
}

}  // namespace pax::EditorHandOff
