// Work still running on a pool when the application object goes away (the
// user quits mid-scan, a test ends before a store's background refresh) must
// let the process end normally, not abort it on the way out.

#include "Platform/Clocks.h"
#include "Platform/Coroutines.h"
#include "Platform/ThreadPools.h"
#include "support/Subprocess.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <semaphore>
#include <string>

namespace {

std::binary_semaphore finishTheWork{0};

void finishTheWorkAfterTheApplication() {
    finishTheWork.release();
    pax::threadPool(pax::Pool::blocking).waitForDone();
}

const pax::testing::SubprocessEntry hopAfterTheApplication("HopToTheMainThreadAfterTheApplicationEnded", [] {
    []() -> QCoro::Task<> {
        auto work = [] { finishTheWork.acquire(); };
        co_await pax::runOnPool(pax::Pool::blocking, work);
        std::abort();  // there is no main thread to come back to
    }();
    QCoreApplication::processEvents();  // sends the hop to the pool off
    // Runs after main() has returned and destroyed the application object.
    std::atexit(finishTheWorkAfterTheApplication);
    return 0;
});

std::uint64_t pendingTimer = 0;

// A connection's timeout ending on a pool thread while the process is on its
// way out stops its timer after the exit handlers have begun.
void stopTheTimerOnTheWayOut() {
    if (!pax::detail::stopTimer(pendingTimer)) std::_Exit(3);
}

const pax::testing::SubprocessEntry stopATimerOnTheWayOut("StopATimerOnTheWayOut", [] {
    // Registered before the timers are first used, so it runs after anything
    // they leave to the end of the process.
    std::atexit(stopTheTimerOnTheWayOut);
    pendingTimer = pax::detail::startTimer(CLOCK_MONOTONIC, std::numeric_limits<std::int64_t>::max(), [] {});
    return 0;
});

int exitCodeOfEntry(const char* name, std::string& errors) {
    QProcess child;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(pax::testing::subprocessVariable), QString::fromLatin1(name));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    if (!child.waitForFinished(60'000)) return -1;
    errors = child.readAllStandardError().toStdString();
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -2;
}

}  // namespace

TEST(ApplicationEnd, WorkThatFinishesAfterTheApplicationLetsTheProcessEnd) {
    std::string errors;
    EXPECT_EQ(exitCodeOfEntry("HopToTheMainThreadAfterTheApplicationEnded", errors), 0) << errors;
}

TEST(ApplicationEnd, ATimerStoppedWhileTheProcessEndsLetsItEnd) {
    std::string errors;
    EXPECT_EQ(exitCodeOfEntry("StopATimerOnTheWayOut", errors), 0) << errors;
}
