/*
 * Collects the info lines of one logging category while a capture lives and passes other messages
 * to the handler installed before it. The list and the previous handler are static, so captures
 * must not overlap. A mutex guards the list because Qt may call a message handler from several
 * threads.
 */
#include "BrowseTestSupport.h"

#include <QLoggingCategory>

#include <mutex>

namespace pax::testing {

namespace {
std::mutex captureLock;
QStringList captured;
QtMessageHandler previous = nullptr;

void capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (context.category && QByteArray(context.category) == "paxellon.browse-performance" &&
        type == QtInfoMsg) {
        std::lock_guard lock(captureLock);
        captured.push_back(message);
        return;
    }
    if (previous) previous(type, context, message);
}
}  // namespace

BrowseLogCapture::BrowseLogCapture() {
    QLoggingCategory::setFilterRules(QStringLiteral("paxellon.browse-performance.info=true"));
    std::lock_guard lock(captureLock);
    captured.clear();
    previous = qInstallMessageHandler(capture);
}

BrowseLogCapture::~BrowseLogCapture() {
    qInstallMessageHandler(previous);
}

// Returns a copy, so the caller can go through it while logging continues.
QStringList BrowseLogCapture::lines() const {
    std::lock_guard lock(captureLock);
    return captured;
}

QStringList BrowseLogCapture::linesStartingWith(const QString& prefix) const {
    QStringList result;
    for (const auto& line : lines())
        if (line.startsWith(prefix)) result.push_back(line);
    return result;
}

}  // namespace pax::testing
