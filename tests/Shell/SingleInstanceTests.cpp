#include "Platform/ThreadPools.h"
#include "Shell/SingleInstance.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using pax::SingleInstance;

TEST(SingleInstanceTests, ALaterStartForTheSameFolderHandsOverAndAnotherFolderRunsOnItsOwn) {
    const auto folder = pax::testing::makeScratchFolder("paxellon-instance-");
    SingleInstance running(folder / "Drevan");
    ASSERT_EQ(running.claim(), SingleInstance::Outcome::listening);
    QSignalSpy activated(&running, &SingleInstance::activationRequested);

    // The later start blocks while it asks, so it runs off the main thread.
    auto later = QtConcurrent::run(&pax::threadPool(pax::Pool::probes), [&] {
        SingleInstance second(folder / "Drevan");
        return second.claim();
    });
    ASSERT_TRUE(activated.wait(10000));
    later.waitForFinished();
    EXPECT_EQ(later.result(), SingleInstance::Outcome::handedOver);

    SingleInstance other(folder / "Other");
    EXPECT_NE(other.socketPath(), running.socketPath());
    EXPECT_EQ(other.claim(), SingleInstance::Outcome::listening);
}

TEST(SingleInstanceTests, ASocketLeftByARunThatEndedAbruptlyIsTakenOver) {
    const auto folder = pax::testing::makeScratchFolder("paxellon-instance-");
    QString path;
    {
        SingleInstance first(folder);
        ASSERT_EQ(first.claim(), SingleInstance::Outcome::listening);
        path = first.socketPath();
    }
    // What a killed process leaves: a socket file nobody listens on.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto bytes = path.toStdString();
    ASSERT_LT(bytes.size(), sizeof(address.sun_path));
    std::copy(bytes.begin(), bytes.end(), address.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(std::filesystem::exists(bytes));
    SingleInstance next(folder);
    EXPECT_EQ(next.claim(), SingleInstance::Outcome::listening);
}

// A start that finds the lock held by a start that does not go on (stuck, or
// stopped in a debugger) gives up after its limit instead of waiting for ever;
// once the lock is free again, a start listens.
TEST(SingleInstanceTests, AHeldLockEndsTheWaitAtTheLimit) {
    const auto folder = pax::testing::makeScratchFolder("paxellon-instance-");
    SingleInstance probe(folder);
    const auto lockPath = (probe.socketPath() + QStringLiteral(".lock")).toStdString();
    const int held = ::open(lockPath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    SingleInstance blocked(folder);
    EXPECT_EQ(blocked.claim(std::chrono::milliseconds(200)), SingleInstance::Outcome::lockBusy);

    // Released while another start waits for it: that start goes on.
    auto later = QtConcurrent::run(&pax::threadPool(pax::Pool::probes), [&] {
        SingleInstance waiting(folder);
        return waiting.claim(std::chrono::seconds(60));
    });
    ::close(held);
    later.waitForFinished();
    EXPECT_EQ(later.result(), SingleInstance::Outcome::listening);
}
