/*
 * Raises real signals in the test process and checks that TerminationSignals turns them into Qt
 * signals on the event loop. receivedAfter does the work for most tests: it connects, raises, then
 * runs a loop until enough numbers have arrived.
 */
#include "Platform/Error.h"
#include "Platform/TerminationSignals.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

using namespace pax;

namespace {

// Runs the event loop until `count` signals arrived or a generous bound passed.
std::vector<int> receivedAfter(TerminationSignals& signals, std::size_t count,
                               const std::vector<int>& raised) {
    std::vector<int> received;
    QEventLoop loop;
    QObject::connect(&signals, &TerminationSignals::received, &loop, [&](int signalNumber) {
        received.push_back(signalNumber);
        if (received.size() >= count) loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    // Raised before exec(), so delivery has to wait for the loop: a quit() called before exec()
    // has no effect, and the loop would then run until the 10 s timer.
    for (int signalNumber : raised) ::raise(signalNumber);
    loop.exec();
    return received;
}

// volatile sig_atomic_t is the type that the language lets a signal handler write.
volatile std::sig_atomic_t earlierHandlerRan = 0;
void earlierHandler(int) {
    earlierHandlerRan = 1;
}

TEST(TerminationSignalsTests, EachStopSignalReachesTheEventLoopInsteadOfEndingTheProcess) {
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        TerminationSignals signals;
        EXPECT_EQ(receivedAfter(signals, 1, {signalNumber}), std::vector<int>{signalNumber});
    }
}

TEST(TerminationSignalsTests, SignalsRaisedBeforeTheLoopRunsAllArriveInOrder) {
    TerminationSignals signals;
    EXPECT_EQ(receivedAfter(signals, 2, {SIGHUP, SIGTERM}), (std::vector<int>{SIGHUP, SIGTERM}));
}

TEST(TerminationSignalsTests, TheEarlierHandlerIsBackAfterwards) {
    struct sigaction earlier {};
    earlier.sa_handler = earlierHandler;
    sigemptyset(&earlier.sa_mask);
    struct sigaction original {};
    // Installed before the TerminationSignals object exists, so this is the handler its destructor
    // has to put back.
    ASSERT_EQ(::sigaction(SIGHUP, &earlier, &original), 0);
    { TerminationSignals signals; }
    earlierHandlerRan = 0;
    ::raise(SIGHUP);
    EXPECT_EQ(earlierHandlerRan, 1);
    ::sigaction(SIGHUP, &original, nullptr);
}

TEST(TerminationSignalsTests, ASecondInstanceIsRefusedAndLeavesTheFirstWorking) {
    TerminationSignals first;
    EXPECT_THROW(TerminationSignals second, Error);
    // Had the refused instance reset the handlers, the default action of SIGTERM would end the
    // test process here.
    EXPECT_EQ(receivedAfter(first, 1, {SIGTERM}), std::vector<int>{SIGTERM});
}

}  // namespace
