/*
 * Checks a keyed work queue that has a single slot: which callers share a job, the order in which
 * keys start, and what cancelling or destroying the queue does to those waiting. A Script
 * operation reports that it has started and then blocks until its name is released, so a test
 * decides which job holds the slot. Callers made by start() are coroutines whose results land in a
 * shared Caller, which the tests poll through eventually. Releasing a name ends that operation and
 * frees the slot for the next queued job.
 */
#include "Previews/PreviewWorkQueue.h"

#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace pax {
namespace {

using testing::eventually;
using Queue = PreviewWorkQueue<std::string, int>;

// Operations that record when they start and run until the test lets them
// end (or, when told so, until their job is cancelled).
class Script {
public:
    // The operation captures this, so the Script must outlive the queue that runs it. Each test
    // declares the Script first, which makes it the last to be destroyed.
    Queue::Operation operation(std::string name, std::optional<int> value, bool stopsWhenCancelled = false) {
        return [this, name, value, stopsWhenCancelled](CancellationToken token) -> std::optional<int> {
            // The callback only wakes the wait below, whose predicate decides whether to end. It
            // locks mutex_, so the registration is made before this thread takes that lock and,
            // being declared earlier, is destroyed after the lock is released.
            const CancellationRegistration wake = token.onCancel([this] {
                std::lock_guard lock(mutex_);
                changed_.notify_all();
            });
            std::unique_lock lock(mutex_);
            started_.push_back(name);
            changed_.notify_all();
            // The predicate is tested before sleeping, so a release that comes early is not lost.
            // Without stopsWhenCancelled a cancelled operation stays blocked here, which is how a
            // test keeps a cancelled job in its slot.
            changed_.wait(
                lock, [&] { return released_.count(name) || (stopsWhenCancelled && token.isCancelled()); });
            // Erasing by key removes every copy of the name, so two releases made before this
            // point count as one.
            released_.erase(name);
            ++ended_;
            // The value is returned even after cancellation, so an empty result at a caller comes
            // from the queue and not from the operation.
            return value;
        };
    }
    void release(const std::string& name) {
        std::lock_guard lock(mutex_);
        released_.insert(name);
        changed_.notify_all();
    }
    std::vector<std::string> started() {
        std::lock_guard lock(mutex_);
        return started_;
    }
    int ended() {
        std::lock_guard lock(mutex_);
        return ended_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> started_;
    std::multiset<std::string> released_;
    int ended_ = 0;
};

// One caller of the awaitable face, watched from the main thread.
struct Caller {
    bool done = false;
    std::optional<int> value;
    CancellationSource cancel;
};

// Key, operation and caller are taken by value so that the coroutine frame keeps them across the
// co_await, when start() has already returned.
QCoro::Task<> ask(Queue& queue, std::string key, Queue::Operation operation, std::shared_ptr<Caller> caller) {
    caller->value = co_await queue.valueAsync(std::move(key), std::move(operation), caller->cancel.token());
    // Set last, so a test that sees done can go on to read value.
    caller->done = true;
}

std::shared_ptr<Caller> start(Queue& queue, const std::string& key, Queue::Operation operation) {
    auto caller = std::make_shared<Caller>();
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // task object. The shared pointer keeps the Caller alive for both sides.
    ask(queue, key, std::move(operation), caller);
    return caller;
}

TEST(PreviewWorkQueueTests, CallersOfAQueuedKeyShareOneRunAndKeysStartInOrder) {
    Script script;
    Queue queue(1);
    auto a = start(queue, "A", script.operation("A", 1));
    // Once A holds the only slot, whatever is asked for next has to queue behind it.
    ASSERT_TRUE(eventually([&] { return script.started().size() == 1; }));
    std::vector<std::shared_ptr<Caller>> bs;
    for (int i = 0; i < 3; ++i)
        bs.push_back(start(queue, "B", script.operation("B" + std::to_string(i), 20 + i)));
    auto c = start(queue, "C", script.operation("C", 3));
    // The blocking face joins the same job from another thread.
    std::optional<int> blocking;
    // value() blocks its thread, and the main thread is still needed to release the operations.
    std::thread blocker([&] { blocking = queue.value("B", script.operation("B-blocking", 99)); });
    // Three coroutines and the blocked thread make 4. Without this wait the thread might arrive
    // after B's job had ended and start one of its own.
    ASSERT_TRUE(eventually([&] { return queue.waiterCount("B") == 4; }));

    script.release("A");
    ASSERT_TRUE(eventually([&] { return a->done && script.started().size() == 2; }));
    EXPECT_EQ(a->value, 1);
    // A again while B runs: A's job has ended, so a new one queues after C.
    auto again = start(queue, "A", script.operation("A2", 11));
    script.release("B0");
    ASSERT_TRUE(eventually([&] { return script.started().size() == 3; }));
    script.release("C");
    ASSERT_TRUE(eventually([&] { return script.started().size() == 4; }));
    script.release("A2");
    ASSERT_TRUE(eventually([&] { return again->done && c->done; }));
    blocker.join();

    EXPECT_EQ(script.started(), (std::vector<std::string>{"A", "B0", "C", "A2"}));
    // The callers offered 20, 21, 22 and 99, but only the first operation, B0, ran, so all of them
    // get 20.
    for (const auto& b : bs) EXPECT_EQ(b->value, 20);
    EXPECT_EQ(blocking, 20);
    EXPECT_EQ(c->value, 3);
    EXPECT_EQ(again->value, 11);
    EXPECT_EQ(queue.jobCount(), 0u);
    EXPECT_EQ(queue.activeCount(), 0);
}

TEST(PreviewWorkQueueTests, TheLastWaiterOfAQueuedJobLeavingRemovesItUnrun) {
    Script script;
    Queue queue(1);
    auto a = start(queue, "A", script.operation("A", 1));
    ASSERT_TRUE(eventually([&] { return script.started().size() == 1; }));
    auto b = start(queue, "B", script.operation("B", 2));
    auto c = start(queue, "C", script.operation("C", 3));
    ASSERT_TRUE(eventually([&] { return queue.jobCount() == 3; }));
    b->cancel.cancel();
    ASSERT_TRUE(eventually([&] { return b->done; }));
    EXPECT_EQ(b->value, std::nullopt);
    EXPECT_EQ(queue.jobCount(), 2u);
    script.release("A");
    ASSERT_TRUE(eventually([&] { return script.started().size() == 2; }));
    script.release("C");
    ASSERT_TRUE(eventually([&] { return c->done; }));
    EXPECT_EQ(script.started(), (std::vector<std::string>{"A", "C"}));

    // A caller already cancelled gets none and makes no job.
    CancellationSource cancelled;
    cancelled.cancel();
    auto late = std::make_shared<Caller>();
    late->cancel.cancel();
    ask(queue, "D", script.operation("D", 4), late);
    ASSERT_TRUE(eventually([&] { return late->done; }));
    EXPECT_EQ(late->value, std::nullopt);
    // Nothing releases D, so this call would block for good if it ran the operation.
    EXPECT_EQ(queue.value("D", script.operation("D", 4), cancelled.token()), std::nullopt);
    EXPECT_EQ(queue.jobCount(), 0u);
    // Withdrawing a key without a job changes nothing.
    queue.cancel(std::string("nothing"));
    EXPECT_EQ(queue.jobCount(), 0u);
}

TEST(PreviewWorkQueueTests, ACancelledRunningJobKeepsItsSlotUntilItEnds) {
    Script script;
    Queue queue(1);
    auto a = start(queue, "A", script.operation("A", 1));
    auto keep = start(queue, "B", script.operation("B", 2));
    ASSERT_TRUE(eventually([&] { return script.started().size() == 1; }));
    auto alsoB = start(queue, "B", script.operation("B-other", 5));
    a->cancel.cancel();
    // The caller is answered at once; the job still holds the only slot.
    ASSERT_TRUE(eventually([&] { return a->done; }));
    EXPECT_EQ(a->value, std::nullopt);
    EXPECT_EQ(queue.activeCount(), 1);
    EXPECT_EQ(script.started().size(), 1u);
    // One of B's two waiters leaves before it runs: the other still gets its value.
    alsoB->cancel.cancel();
    ASSERT_TRUE(eventually([&] { return alsoB->done; }));
    EXPECT_EQ(alsoB->value, std::nullopt);

    script.release("A");
    ASSERT_TRUE(eventually([&] { return script.started().size() == 2; }));
    script.release("B");
    ASSERT_TRUE(eventually([&] { return keep->done; }));
    // B runs the operation of the caller that came first, hence 2 and not the 5 offered by the one
    // that left.
    EXPECT_EQ(keep->value, 2);
    EXPECT_EQ(queue.activeCount(), 0);
}

TEST(PreviewWorkQueueTests, AWithdrawnRunningJobsLateResultReachesNobody) {
    Script script;
    Queue queue(1);
    auto first = start(queue, "A", script.operation("A-old", 1));
    ASSERT_TRUE(eventually([&] { return script.started().size() == 1; }));
    // Cancelling by key withdraws the job from all its waiters, whereas a caller's own token takes
    // out that caller alone.
    queue.cancel(std::string("A"));
    ASSERT_TRUE(eventually([&] { return first->done; }));
    EXPECT_EQ(first->value, std::nullopt);
    // A new request makes a new job, which waits for the slot.
    auto second = start(queue, "A", script.operation("A-new", 2));
    // Only the new job is counted: the withdrawn one has left the count although its operation
    // still occupies the slot.
    ASSERT_TRUE(eventually([&] { return queue.jobCount() == 1; }));
    EXPECT_EQ(script.started().size(), 1u);
    script.release("A-old");
    ASSERT_TRUE(eventually([&] { return script.started().size() == 2; }));
    // A-new could start only after A-old had returned its 1, so a caller that is still waiting
    // shows that the old result was not handed to the new job of the same key.
    EXPECT_FALSE(second->done);
    script.release("A-new");
    ASSERT_TRUE(eventually([&] { return second->done; }));
    EXPECT_EQ(second->value, 2);
}

TEST(PreviewWorkQueueTests, NoWaiterIsLeftWhenTheQueueGoes) {
    Script script;
    auto queue = std::make_unique<Queue>(1, Pool::background);
    // Nothing releases A in this test, so its operation has to stop on cancellation; otherwise
    // reset() would wait for it without end.
    auto running = start(*queue, "A", script.operation("A", 1, true));
    auto queued = start(*queue, "B", script.operation("B", 2, true));
    ASSERT_TRUE(eventually([&] { return script.started().size() == 1; }));
    queue.reset();  // asks the running job to stop and waits for it
    ASSERT_TRUE(eventually([&] { return running->done && queued->done; }));
    EXPECT_EQ(running->value, std::nullopt);
    EXPECT_EQ(queued->value, std::nullopt);
    EXPECT_EQ(script.started(), std::vector<std::string>{"A"});
    // B never got the slot, so A's operation is the only one that ended.
    EXPECT_EQ(script.ended(), 1);
}

}  // namespace
}  // namespace pax
