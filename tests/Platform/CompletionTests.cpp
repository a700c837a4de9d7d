/*
 * Checks a shared one-time result that several coroutines can await, whether it is set before or
 * after they begin waiting. QCoro tasks start running when called, so calling a waiter already
 * parks it on the completion, and runToEnd later collects its outcome. The tests cover values,
 * errors, move-only values, cancelled waiters and results taken from a task.
 */
#include "Platform/Completion.h"
#include "Platform/Coroutines.h"
#include "support/TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace pax;
using pax::testing::runToEnd;

namespace {

TEST(CompletionTests, EveryWaiterGetsTheValueEarlyOrLate) {
    auto shared = Completion<std::string>::make();
    std::vector<std::string> seen;
    auto waiter = [&]() -> QCoro::Task<> { seen.push_back(co_await shared->wait()); };
    auto first = waiter();
    auto second = waiter();
    // Both waiters have run up to their co_await and are suspended there, so this shows that
    // neither got past it without a value.
    EXPECT_TRUE(seen.empty());
    // Set from another thread, as a network callback does.
    std::thread([shared] { shared->setValue("frame"); }).join();
    EXPECT_FALSE(shared->setValue("later")) << "the first result stays";
    runToEnd(std::move(first));
    runToEnd(std::move(second));
    // This waiter starts after the value was set, and still gets the first one.
    runToEnd(waiter());
    EXPECT_EQ(seen, (std::vector<std::string>{"frame", "frame", "frame"}));
}

TEST(CompletionTests, AnErrorReachesEveryWaiter) {
    auto shared = Completion<int>::make();
    shared->setError(std::make_exception_ptr(Error("The host went away.")));
    auto waiter = [&]() -> QCoro::Task<int> { co_return co_await shared->wait(); };
    // Two rounds show that the stored error is not used up by the first waiter.
    for (int i = 0; i < 2; ++i) EXPECT_THROW(runToEnd(waiter()), Error);
}

TEST(CompletionTests, TakeMovesAValueThatCannotBeCopied) {
    auto once = Completion<std::unique_ptr<int>>::make();
    // The awaited pointer is a temporary that lasts to the end of the statement, long enough for
    // the int to be copied out.
    auto waiter = [&]() -> QCoro::Task<int> { co_return *(co_await once->take()); };
    auto task = waiter();
    once->setValue(std::make_unique<int>(42));
    EXPECT_EQ(runToEnd(std::move(task)), 42);
}

// A waiter whose token is cancelled leaves at once; the others still get the
// value, and a token cancelled before the wait never suspends it.
TEST(CompletionTests, ACancelledWaiterLeavesAndTheOthersStay) {
    auto shared = Completion<int>::make();
    CancellationSource source;
    bool cancelledLeft = false;
    auto cancelled = [&]() -> QCoro::Task<> {
        try {
            co_await shared->wait(source.token());
        } catch (const CancelledError&) {
            cancelledLeft = true;
        }
    };
    auto staying = [&]() -> QCoro::Task<int> { co_return co_await shared->wait(); };
    auto leaving = cancelled();
    auto stays = staying();
    source.cancel();
    runToEnd(std::move(leaving));
    EXPECT_TRUE(cancelledLeft);
    // Cancelling a waiter's token ends only that wait; the completion stays open for the value set
    // next.
    EXPECT_FALSE(shared->isDone());
    shared->setValue(5);
    EXPECT_EQ(runToEnd(std::move(stays)), 5);

    // A fresh completion without a result, so the cancelled token is all that can end this wait.
    auto pending = Completion<int>::make();
    auto tooLate = [&]() -> QCoro::Task<int> { co_return co_await pending->wait(source.token()); };
    EXPECT_THROW(runToEnd(tooLate()), CancelledError);
    // A result that is already there is given, whatever the token says.
    EXPECT_EQ(runToEnd(staying()), 5);
}

TEST(CompletionTests, OfSharesTheEndOfATask) {
    auto work = []() -> QCoro::Task<int> {
        // Suspends the task, so the completion is built from work that has not finished yet.
        co_await resumeOnThreadPool();
        co_await resumeOnMainThread();
        co_return 11;
    };
    auto shared = Completion<int>::of(work());
    auto waiter = [&]() -> QCoro::Task<int> { co_return co_await shared->wait(); };
    EXPECT_EQ(runToEnd(waiter()), 11);
    EXPECT_TRUE(shared->isDone());
}

}  // namespace
