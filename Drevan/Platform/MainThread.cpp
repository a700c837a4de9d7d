/*
 * Compares the calling thread with the one the application object lives in; without that object
 * every thread passes.
 */
#include "Platform/MainThread.h"

#include <QCoreApplication>
#include <QThread>

namespace pax {

bool isMainThread() noexcept {
    const auto* application = QCoreApplication::instance();
    return !application || QThread::currentThread() == application->thread();
}

void assertMainThread(const char* type) noexcept {
    if (Q_UNLIKELY(!isMainThread())) qFatal("%s used off the main thread", type);
}

}  // namespace pax
