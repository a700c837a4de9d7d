/*
 * Exercises a cancellation source, the tokens it hands out and the registrations that tie handlers
 * to it. The usual path is to make a source, attach handlers through its token, cancel, then count
 * the runs. A registration decides how long its handler stays attached, so the tests keep it in a
 * variable for exactly as long as the handler should count. The threaded tests line their threads
 * up on atomic flags, and steps that could deadlock run on a helper thread with a time limit.
 */
#include "Platform/Cancellation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

using namespace pax;
using namespace std::chrono_literals;

namespace {

TEST(CancellationTests, TokensReportTheirSource) {
    // A default-made token has no source behind it, so nothing can ever cancel it and code may
    // poll it freely.
    CancellationToken never;
    EXPECT_FALSE(never.isCancelled());
    EXPECT_FALSE(never.canBeCancelled());
    EXPECT_NO_THROW(never.throwIfCancelled());

    CancellationSource source;
    const auto token = source.token();
    EXPECT_TRUE(token.canBeCancelled());
    EXPECT_FALSE(token.isCancelled());
    EXPECT_NO_THROW(token.throwIfCancelled());
    source.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_TRUE(source.isCancelled());
    try {
        token.throwIfCancelled();
        FAIL() << "no exception";
    } catch (const CancelledError& error) {
        EXPECT_EQ(error.userMessage(), "The operation was cancelled.");
    }
}

TEST(CancellationTests, HandlersRunOnceOnCancelOrAtOnceWhenAlreadyCancelled) {
    CancellationSource source;
    int before = 0, after = 0;
    // The registration must be kept in a variable: as a discarded temporary it would unregister
    // the handler before the cancel.
    auto registration = source.token().onCancel([&] { ++before; });
    EXPECT_EQ(before, 0);
    source.cancel();
    source.cancel();
    EXPECT_EQ(before, 1);
    // Here the handler runs inside onCancel itself, which is why the count is already 1 on the
    // next line with no further cancel.
    auto late = source.token().onCancel([&] { ++after; });
    EXPECT_EQ(after, 1);
    source.cancel();
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);
}

TEST(CancellationTests, UnregisteredHandlersNeverRun) {
    CancellationSource source;
    int ran = 0;
    {
        // The end of this scope destroys the registration, the first of three ways to drop a
        // handler before the cancel.
        auto registration = source.token().onCancel([&] { ++ran; });
    }
    auto reset = source.token().onCancel([&] { ++ran; });
    reset.reset();
    auto moved = source.token().onCancel([&] { ++ran; });
    CancellationRegistration target;
    // The move must carry the handler over still attached to one owner. Assigning an empty
    // registration to that owner then unregisters it; if the assignment merely forgot the old
    // handler, ran would end at 1.
    target = std::move(moved);
    target = CancellationRegistration();
    source.cancel();
    EXPECT_EQ(ran, 0);
}

// Cancels from several threads while others register and unregister: every
// handler that stayed registered runs exactly once, none runs twice.
TEST(CancellationTests, HandlersRunExactlyOnceUnderConcurrentCancelAndRegistration) {
    for (int round = 0; round < 100; ++round) {
        CancellationSource source;
        const auto token = source.token();
        constexpr int registrars = 4, perRegistrar = 40;
        // Atomics can be neither copied nor moved, so the growing vectors hold them by pointer.
        // Both vectors are filled before a thread starts and not resized afterwards, so handlers
        // may index them without a lock.
        std::vector<std::unique_ptr<std::atomic<int>>> kept, dropped;
        for (int i = 0; i < registrars * perRegistrar; ++i) {
            kept.push_back(std::make_unique<std::atomic<int>>(0));
            dropped.push_back(std::make_unique<std::atomic<int>>(0));
        }
        // Each registrar thread appends only to its own inner vector, so no lock is needed. The
        // registrations outlive the joins, which keeps their handlers attached until the counts
        // are read.
        std::vector<std::vector<CancellationRegistration>> registrations(registrars);
        // Holds the threads back until all of them exist, so that registering and cancelling
        // really overlap.
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int r = 0; r < registrars; ++r)
            threads.emplace_back([&, r] {
                while (!go) std::this_thread::yield();
                for (int i = 0; i < perRegistrar; ++i) {
                    // Gives each handler a counter of its own: registrar 2 at i = 5 uses slot 2 *
                    // 40 + 5 = 85, and the slots cover 0 to 159.
                    const int slot = r * perRegistrar + i;
                    registrations[r].push_back(token.onCancel([&kept, slot] { ++*kept[slot]; }));
                    // Destroyed at the end of the iteration, so whether it runs depends on when
                    // the cancel lands. Its count may be 0 or 1, hence the weaker check below.
                    auto temporary = token.onCancel([&dropped, slot] { ++*dropped[slot]; });
                }
            });
        // A kept handler reaches 1 whichever side wins: registered before the cancel it is run by
        // the cancel, registered after it runs at once.
        for (int c = 0; c < 3; ++c)
            threads.emplace_back([&] {
                while (!go) std::this_thread::yield();
                source.cancel();
            });
        go = true;
        for (auto& thread : threads) thread.join();
        for (int i = 0; i < registrars * perRegistrar; ++i) {
            ASSERT_EQ(kept[i]->load(), 1) << "round " << round << " handler " << i;
            ASSERT_LE(dropped[i]->load(), 1) << "round " << round << " handler " << i;
        }
    }
}

TEST(CancellationTests, UnregisteringWaitsForAHandlerRunningElsewhere) {
    CancellationSource source;
    std::atomic<bool> started{false}, finished{false};
    auto registration = source.token().onCancel([&] {
        started = true;
        std::this_thread::sleep_for(100ms);
        finished = true;
    });
    std::thread canceller([&] { source.cancel(); });
    while (!started) std::this_thread::yield();
    // The handler has started and still has most of its 100 ms sleep ahead, so reset() has to
    // block until it ends. Returning early would leave finished false, and a handler could then
    // touch variables its owner had already destroyed.
    registration.reset();
    // Whatever the handler uses may go now: it has finished.
    EXPECT_TRUE(finished.load());
    canceller.join();
}

TEST(CancellationTests, AHandlerMayDropItsOwnRegistration) {
    CancellationSource source;
    // Declared before the handler is attached, since the handler captures it by reference and
    // resets it while running. Waiting for a running handler must therefore not apply to the
    // handler's own thread, or cancel() would never return.
    CancellationRegistration registration;
    int ran = 0;
    registration = source.token().onCancel([&] {
        ++ran;
        registration.reset();
    });
    source.cancel();
    EXPECT_EQ(ran, 1);
}

// Runs `step` on a thread of its own; false when it has not ended in time (the
// thread is then left stuck, so that the test reports instead of hanging).
bool endsInTime(std::function<void()> step) {
    // Shared with the worker, because a detached worker may still reach set_value after this
    // function has returned.
    auto done = std::make_shared<std::promise<void>>();
    auto ended = done->get_future();
    std::thread worker([done, step = std::move(step)] {
        step();
        done->set_value();
    });
    if (ended.wait_for(10s) != std::future_status::ready) {
        // Destroying a std::thread that is still joinable terminates the process, so a stuck
        // worker has to be let go first.
        worker.detach();
        return false;
    }
    worker.join();
    return true;
}

// Something that keeps a registration of its own and is kept alive only by
// another handler of the same source, as a job object often is.
struct RegisteredHolder {
    // Unregisters when the holder is destroyed, so destroying the handler that owns the holder
    // calls back into the same source.
    CancellationRegistration registration;
};

TEST(CancellationTests, AHandlerMayOwnAnotherRegistrationOfItsSource) {
    // The last reference goes when the handler is dropped after it ran.
    {
        auto source = std::make_shared<CancellationSource>();
        auto laterRan = std::make_shared<std::atomic<int>>(0);
        auto holder = std::make_shared<RegisteredHolder>();
        auto owner = std::make_shared<CancellationRegistration>(source->token().onCancel([holder] {}));
        // Registered second on purpose: the count stays 0 only if the first handler is run and
        // destroyed, taking the holder with it, before the cancel reaches this one.
        holder->registration = source->token().onCancel([laterRan] { ++*laterRan; });
        // Leaves the copy captured by the first handler as the only reference to the holder.
        holder.reset();
        // The step captures shared pointers by value, so a worker left stuck still has a live
        // source and registration after the test has returned.
        ASSERT_TRUE(endsInTime([source, owner] { source->cancel(); })) << "cancel() deadlocked";
        EXPECT_EQ(laterRan->load(), 0) << "a handler unregistered during cancel() still ran";
    }
    // The last reference goes when the owning registration is reset.
    {
        auto source = std::make_shared<CancellationSource>();
        auto laterRan = std::make_shared<std::atomic<int>>(0);
        auto holder = std::make_shared<RegisteredHolder>();
        auto owner = std::make_shared<CancellationRegistration>(source->token().onCancel([holder] {}));
        holder->registration = source->token().onCancel([laterRan] { ++*laterRan; });
        holder.reset();
        // Resetting the owner destroys its handler, then the holder, then the second registration.
        // That nested unregistering would deadlock if the outer one still held a non-recursive
        // lock on the source.
        ASSERT_TRUE(endsInTime([owner] { owner->reset(); })) << "reset() deadlocked";
        source->cancel();
        EXPECT_EQ(laterRan->load(), 0);
    }
}

TEST(CancellationTests, LinkedSourceFollowsItsParentOnly) {
    CancellationSource parent;
    CancellationSource child(parent.token());
    // Cancellation travels from parent to child only, so the parent stays usable for the second
    // child below.
    child.cancel();
    EXPECT_FALSE(parent.isCancelled());

    CancellationSource second(parent.token());
    int ran = 0;
    auto registration = second.token().onCancel([&] { ++ran; });
    { CancellationSource gone(parent.token()); }
    // One linked source is already destroyed by now; the parent must have forgotten it and still
    // reach the one that remains.
    parent.cancel();
    EXPECT_TRUE(second.token().isCancelled());
    EXPECT_EQ(ran, 1);

    // Linking to a parent that is already cancelled gives a source that is cancelled from the
    // start.
    CancellationSource ofCancelled(parent.token());
    EXPECT_TRUE(ofCancelled.isCancelled());
}

}  // namespace
