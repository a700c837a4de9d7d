// The stream between a walk and its reader: elements cross in batches, yet a
// reader never waits long for what is already there.

#include "support/Eventually.h"

#include "Sources/ScanStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

using namespace pax;
using namespace pax::testing;

namespace {

ScannedFile fileNamed(const std::string& path) {
    ScannedFile element;
    element.relativePath = path;
    element.isIndexable = true;
    return element;
}

}  // namespace

// One element and then a long silence (a hung folder, a slow query): the
// reader must get it without waiting for more or for the end.
TEST(ScanStream, ALoneElementReachesAWaitingReaderWhileTheWalkIsBusy) {
    ScanStream stream(4096);
    Latch readerWaiting(1);
    Latch received(1);
    std::atomic<bool> arrivedBeforeEnd = false;
    stream.startWorker([&] {
        readerWaiting.wait();
        stream.yield(fileNamed("a.jpg"));
        arrivedBeforeEnd = received.wait(std::chrono::seconds(10));
        stream.finish();
    });
    readerWaiting.countDown();
    const auto first = stream.next();
    received.countDown();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->relativePath, "a.jpg");
    EXPECT_FALSE(stream.next());
    EXPECT_TRUE(arrivedBeforeEnd);
}

// Elements the reader took but has not read yet still count against the
// capacity, so the walk cannot run further ahead than the buffer allows.
TEST(ScanStream, ElementsTakenButUnreadStillFillTheBuffer) {
    ScanStream stream(4);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(stream.yield(fileNamed(std::to_string(i))), ScanStream::YieldResult::enqueued);
    EXPECT_EQ(stream.yield(fileNamed("full")), ScanStream::YieldResult::dropped);
    ASSERT_EQ(stream.next()->relativePath, "0");  // takes all four
    EXPECT_EQ(stream.yield(fileNamed("still full")), ScanStream::YieldResult::dropped);
    for (int i = 1; i < 4; ++i) ASSERT_EQ(stream.next()->relativePath, std::to_string(i));
    // All read: the next read gives the room back (the full-stream walk test
    // shows the walk then going on).
    stream.finish();
    EXPECT_FALSE(stream.next());
}
