/*
 * Runs fake_portal.py as a child process and talks to it through its standard streams. The
 * constructor turns the options into arguments and reads output until the "ready" line; after
 * that, each line holding a JSON object is a reported call. calls() moves finished lines from
 * output_ into calls_, which only grows, and waitForCalls() repeats that until enough have come.
 * answerHeld() goes the other way, writing a command to the child's input.
 */
#include "support/FakeDesktopPortal.h"

#include "support/Eventually.h"

#include <QJsonDocument>

#include <sys/prctl.h>
#include <csignal>
#include <stdexcept>

namespace pax::testing {

FakeDesktopPortal::FakeDesktopPortal(const QString& address, Options options) {
    QStringList arguments{QStringLiteral(PAXELLON_TEST_SUPPORT_DIR "/fake_portal.py"),
                          QStringLiteral("--address"),
                          address,
                          QStringLiteral("--mode"),
                          options.mode,
                          QStringLiteral("--version"),
                          QString::number(options.version)};
    for (const auto& uri : options.uris) arguments << QStringLiteral("--uri") << uri;
    if (options.hold) arguments << QStringLiteral("--hold");
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // It dies with the test process, even one killed at a time-out.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process_.start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!process_.waitForStarted(30000))
        throw std::runtime_error("the fake portal did not start: " + process_.errorString().toStdString());
    // Output may come in pieces, so it is gathered until the whole line is there. The 30 s limit
    // applies to each wait, not to the loop; a child that exits ends it at once.
    while (!output_.contains("ready\n")) {
        if (process_.state() == QProcess::NotRunning || !process_.waitForReadyRead(30000))
            throw std::runtime_error("the fake portal never owned its name: " + output_.toStdString());
        output_ += process_.readAllStandardOutput();
    }
    // Drops everything up to and including the 6 characters of "ready\n"; reports that came in the
    // same read stay for calls().
    output_.remove(0, output_.indexOf("ready\n") + 6);
}

FakeDesktopPortal::~FakeDesktopPortal() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(10000);
    }
}

std::vector<QJsonObject> FakeDesktopPortal::calls(const QString& method) {
    output_ += process_.readAllStandardOutput();
    // Takes complete lines only: a report cut off in mid-line stays in output_ until a later read
    // brings its newline. Lines that are not JSON objects are dropped.
    for (auto end = output_.indexOf('\n'); end >= 0; end = output_.indexOf('\n')) {
        const auto line = output_.left(end);
        output_.remove(0, end + 1);
        const auto document = QJsonDocument::fromJson(line);
        if (document.isObject()) calls_.push_back(document.object());
    }
    std::vector<QJsonObject> named;
    for (const auto& call : calls_)
        if (call.value(QStringLiteral("call")).toString() == method) named.push_back(call);
    return named;
}

// The short blocking read inside the condition lets output arrive even between turns of the event
// loop. A `count` of 0 is met at the first look.
bool FakeDesktopPortal::waitForCalls(std::size_t count, const QString& method,
                                     std::chrono::milliseconds limit) {
    return eventually(
        [&] {
            process_.waitForReadyRead(20);
            return calls(method).size() >= count;
        },
        limit);
}

void FakeDesktopPortal::answerHeld() {
    process_.write("answer\n");
    process_.waitForBytesWritten(10000);
}

}  // namespace pax::testing
