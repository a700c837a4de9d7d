// Work still running on a pool when the application object goes away (the
// user quits mid-scan, a test ends before a store's background refresh) must
// let the process end normally, not abort it on the way out.

#include "Platform/Coroutines.h"
#include "Platform/ThreadPools.h"
#include "support/Subprocess.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cstdlib>
#include <semaphore>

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

}  // namespace

TEST(ApplicationEnd, WorkThatFinishesAfterTheApplicationLetsTheProcessEnd) {
    QProcess child;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(pax::testing::subprocessVariable),
                       QStringLiteral("HopToTheMainThreadAfterTheApplicationEnded"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    ASSERT_TRUE(child.waitForFinished(60'000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << child.readAllStandardError().toStdString();
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
}
