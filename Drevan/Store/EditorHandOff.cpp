/*
 * Turns an application identifier into a program with arguments and starts it with files.
 * commandOf does the resolving for the lookups and for both opening functions, so an application
 * reported as installed is resolved the same way when it is started. The desktop entry functions
 * work the other way round: they build an identifier from an Exec line and accept it only if
 * commandOf can resolve it. defaultApplicationName asks xdg-mime and keeps its answers in a cache
 * shared by all threads.
 */
#include "Store/EditorHandOff.h"

#include "Platform/Error.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <QCoro/QCoroProcess>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>

namespace pax::EditorHandOff {

namespace {

bool isDefaultApplication(const QString& identifier) {
    return identifier == QLatin1String(defaultApplicationID);
}

// The program and its own arguments.
std::optional<std::pair<QString, QStringList>> commandOf(const QString& identifier) {
    // Matched before any parsing, since this identifier is a marker and not a command line;
    // without xdg-open it resolves to nothing.
    if (isDefaultApplication(identifier)) {
        const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (opener.isEmpty()) return std::nullopt;
        return std::pair{opener, QStringList()};
    }
    QStringList words = QProcess::splitCommand(identifier);
    if (words.isEmpty()) return std::nullopt;
    const QString program = words.takeFirst();
    QString found;
    // An absolute program must be an executable file, and a bare name is looked up on PATH. A
    // relative path with a slash, such as "bin/gimp", fits neither branch and is refused.
    if (QFileInfo(program).isAbsolute()) {
        const QFileInfo info(program);
        if (info.isFile() && info.isExecutable()) found = info.absoluteFilePath();
    } else if (!program.contains(QLatin1Char('/'))) {
        found = QStandardPaths::findExecutable(program);
    }
    if (found.isEmpty()) return std::nullopt;
    return std::pair{found, words};
}

// Folds "." and ".." in the text alone, without resolving links: "/a/b/../c.raw" becomes
// "/a/c.raw".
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

std::optional<QString> desktopEntryValue(const QString& entryPath, const QString& key) {
    QFile file(entryPath);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // With the "=" in the prefix, asking for Name doesn't match a translated line such as
    // "Name[de]=".
    const QString prefix = key + QLatin1Char('=');
    bool inEntry = false;
    // Entries are small; a huge file is not one.
    for (int lines = 0; lines < 10000 && !file.atEnd(); ++lines) {
        const QString line = QString::fromUtf8(file.readLine(64 * 1024)).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // The next group header ends the search, so the Name or Exec of a desktop action
            // further down isn't taken for the application's own.
            if (inEntry) break;
            inEntry = line == QLatin1String("[Desktop Entry]");
        } else if (inEntry && line.startsWith(prefix)) {
            return line.mid(prefix.size()).trimmed();
        }
    }
    return std::nullopt;
}

std::optional<QString> editorFromDesktopEntry(const QString& entryPath) {
    const auto exec = desktopEntryValue(entryPath, QStringLiteral("Exec"));
    if (!exec) return std::nullopt;
    // Field codes stand for what the launcher fills in; the files are added
    // by the hand-off itself. "%%" is a literal percent sign.
    QStringList words;
    for (const QString& word : QProcess::splitCommand(*exec)) {
        QString kept;
        for (qsizetype i = 0; i < word.size(); ++i) {
            // A percent sign goes together with the character after it: "%U" leaves an empty word,
            // which is skipped, while "100%%" becomes "100%". A single percent sign ending a word
            // is kept.
            if (word[i] == QLatin1Char('%') && i + 1 < word.size()) {
                if (word[i + 1] == QLatin1Char('%')) kept += QLatin1Char('%');
                ++i;
                continue;
            }
            kept += word[i];
        }
        if (!kept.isEmpty()) words << kept;
    }
    if (words.isEmpty()) return std::nullopt;
    QStringList quoted;
    for (const QString& word : words) {
        // The joined string is split again by commandOf, so a word with white space, quotes or a
        // backslash is wrapped in double quotes. An inner double quote is written as three, which
        // splitCommand reads as one literal quote.
        if (word.contains(QRegularExpression(QStringLiteral(R"([\s"'\\])")))) {
            QString escaped = word;
            escaped.replace(QLatin1Char('"'), QStringLiteral("\"\"\""));
            quoted << QLatin1Char('"') + escaped + QLatin1Char('"');
        } else {
            quoted << word;
        }
    }
    const QString editor = quoted.join(QLatin1Char(' '));
    if (!applicationLocation(editor)) return std::nullopt;
    return editor;
}

std::optional<QString> defaultApplicationName(const QString& fileName) {
    static std::mutex lock;
    static std::map<QString, std::optional<QString>> cache;
    // Matching by extension needs only the name; the file isn't read.
    const QString type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension).name();
    {
        std::lock_guard guard(lock);
        if (auto found = cache.find(type); found != cache.end()) return found->second;
    }
    std::optional<QString> name;
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), type});
    // Can block the calling thread for about two seconds. The mutex isn't held meanwhile, so two
    // callers may ask for the same type at once, and the later answer stays.
    if (query.waitForFinished(2000) && query.exitStatus() == QProcess::NormalExit && query.exitCode() == 0) {
        const QString entry = QString::fromUtf8(query.readAllStandardOutput()).trimmed();
        if (!entry.isEmpty() && !entry.contains(QLatin1Char('/'))) {
            const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, entry);
            if (!path.isEmpty()) name = desktopEntryValue(path, QStringLiteral("Name"));
        }
    }
    std::lock_guard guard(lock);
    // A failed query is cached too, so later calls for this type answer nothing without asking
    // again.
    cache[type] = name;
    return name;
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
        // Waits without a time limit. A failure throws here, so the files after this one are not
        // opened.
        co_await wrapped.waitForFinished(-1);
        if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0)
            throw Error("The default application couldn't open " +
                        std::filesystem::path(file).filename().string() + ".");
    }
}

std::vector<std::string> distinctFiles(const std::vector<std::string>& files) {
    // Normalized paths serve only for comparing. "/a/./x" is dropped after "/a/x", but a link to
    // the same file counts as a different path.
    std::set<std::string> seen;
    std::vector<std::string> kept;
    for (const auto& file : files)
        if (seen.insert(std::filesystem::path(file).lexically_normal().string()).second) kept.push_back(file);
    return kept;
}

}  // namespace pax::EditorHandOff
