#pragma once

#include <QProcess>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace pax::testing {

// A test program in another process, in a home without a session bus (so any
// key it keeps goes to a file), that reads commands a line at a time and
// prints what happens a line at a time. Asked to quit when it goes.
class LineProgram {
public:
    // Where the program keeps its data, settings and caches under its home.
    enum class Layout {
        // data/, config/, cache/: a device's home of its own.
        plain,
        // .local/share, .config, .cache: as the application keeps them in a home.
        desktop,
    };
    // `environment` is set on top of the home's variables (e.g. a time zone).
    LineProgram(const QString& program, const QStringList& arguments, const std::filesystem::path& home,
                Layout layout = Layout::plain,
                const std::vector<std::pair<QString, QString>>& environment = {});
    ~LineProgram();
    LineProgram(const LineProgram&) = delete;
    LineProgram& operator=(const LineProgram&) = delete;

    // The first line after the last one taken that begins with `prefix`,
    // without the prefix; throws with everything read when none comes.
    std::string waitForLine(const std::string& prefix,
                            std::chrono::milliseconds limit = std::chrono::seconds(90));
    void send(const std::string& command);
    // Says "quit" and waits for the program to end; its exit code.
    int quit();
    // Waits for a program that ends by itself, reading what it printed; its
    // exit code (-1 when it crashed or ran past `limit`).
    int waitForEnd(std::chrono::milliseconds limit = std::chrono::seconds(90));

    // The program's process, e.g. to stop and continue it.
    qint64 processId() const { return process_.processId(); }

    // Every line read so far.
    const std::string& seen() const { return seen_; }

private:
    QProcess process_;
    std::string seen_;
};

}  // namespace pax::testing
