#include "Platform/ThreadPools.h"
#include "support/TestSupport.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <future>

namespace {

// Work posted to the network context runs on the network thread's own event
// loop, never on the caller's thread, and the thread is one for the process.
TEST(ThreadPoolsTests, TheNetworkContextRunsPostedWorkOnTheOneNetworkThread) {
    QThread& thread = pax::networkThread();
    EXPECT_EQ(&thread, &pax::networkThread());
    EXPECT_TRUE(thread.isRunning());
    EXPECT_EQ(thread.objectName(), QStringLiteral("paxellon.network"));
    EXPECT_EQ(pax::networkContext().thread(), &thread);

    std::promise<QThread*> ranOn;
    QMetaObject::invokeMethod(
        &pax::networkContext(), [&] { ranOn.set_value(QThread::currentThread()); }, Qt::QueuedConnection);
    auto future = ranOn.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    QThread* seen = future.get();
    EXPECT_EQ(seen, &thread);
    EXPECT_NE(seen, QThread::currentThread());
}

}  // namespace
