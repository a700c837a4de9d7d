/*
 * Starts a test program in a home of its own and talks to it over standard input and output. The
 * constructor returns once the process runs; send() writes commands, and waitForLine() takes the
 * answers in the order printed, adding each line to seen_ for error messages. A run ends through
 * quit(), through waitForEnd() for a program that stops by itself, or through the destructor,
 * which asks, waits and then kills.
 */
#include "LineProgram.h"

#include <QProcessEnvironment>

#include <stdexcept>

namespace pax::testing {

namespace fs = std::filesystem;

LineProgram::LineProgram(const QString& program, const QStringList& arguments, const fs::path& home,
                         Layout layout, const std::vector<std::pair<QString, QString>>& extra) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const auto path = [](const fs::path& p) { return QString::fromStdString(p.string()); };
    environment.insert(QStringLiteral("HOME"), path(home));
    const bool desktop = layout == Layout::desktop;
    environment.insert(QStringLiteral("XDG_DATA_HOME"), path(home / (desktop ? ".local/share" : "data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(home / (desktop ? ".config" : "config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), path(home / (desktop ? ".cache" : "cache")));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    // Inserted last, so an entry given here wins over the variables set above, HOME included.
    for (const auto& [name, value] : extra) environment.insert(name, value);
    process_.setProcessEnvironment(environment);
    // The program's error output goes straight to the test's own, so waitForLine() and seen_ cover
    // standard output only.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(program, arguments);
    if (!process_.waitForStarted(30'000))
        throw std::runtime_error("the test program " + program.toStdString() + " did not start");
}

LineProgram::~LineProgram() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.write("quit\n");
    if (!process_.waitForFinished(10'000)) process_.kill();
    process_.waitForFinished(10'000);
}

// Lines that do not match are consumed too, so waits must follow the order of printing. With the
// prefix "port ", the line "port 81" gives "81".
std::string LineProgram::waitForLine(const std::string& prefix, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        while (process_.canReadLine()) {
            const std::string line = process_.readLine().trimmed().toStdString();
            seen_ += line + "\n";
            if (line.starts_with(prefix)) return line.substr(prefix.size());
        }
        // Checked after the buffered lines are used up, so a match printed just before the program
        // ended is still found.
        if (std::chrono::steady_clock::now() >= deadline || process_.state() == QProcess::NotRunning)
            throw std::runtime_error("the test program printed no \"" + prefix + "\":\n" + seen_);
        process_.waitForReadyRead(200);
    }
}

void LineProgram::send(const std::string& command) {
    process_.write((command + "\n").c_str());
    process_.waitForBytesWritten(10'000);
}

int LineProgram::quit() {
    process_.write("quit\n");
    if (!process_.waitForFinished(30'000)) {
        process_.kill();
        process_.waitForFinished(10'000);
        return -1;
    }
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

int LineProgram::waitForEnd(std::chrono::milliseconds limit) {
    if (!process_.waitForFinished(static_cast<int>(limit.count()))) {
        process_.kill();
        process_.waitForFinished(10'000);
        return -1;
    }
    while (process_.canReadLine()) seen_ += process_.readLine().trimmed().toStdString() + "\n";
    // Text after the last line break is kept as well, untrimmed.
    seen_ += process_.readAll().toStdString();
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

}  // namespace pax::testing
