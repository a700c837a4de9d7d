#include "Platform/Completion.h"
#include "Platform/Coroutines.h"
#include "Platform/TaskScope.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QFuture>
#include <QPromise>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace pax;
using pax::testing::runToEnd;

namespace {

// What an owner's coroutine did, kept outside the owner so that it can be read
// after the owner is gone.
struct Journal {
    std::vector<std::string> lines;
    void add(std::string line) { lines.push_back(std::move(line)); }
};

// Notes its own destruction: a local of a coroutine frame.
struct Witness {
    Journal* journal;
    std::string name;
    ~Witness() { journal->add(name + " destroyed"); }
};

using Gate = Completion<int>;

class Owner {
public:
    explicit Owner(Journal& journal) : journal_(journal) {}
    TaskScope& taskScope() { return tasks_; }

    // Waits at the gate, then writes to the owner: a use after free if it ran
    // once the owner was gone.
    void startWaitingAt(std::shared_ptr<Gate> gate) {
        tasks_.start([this, gate]() -> ScopedTask<> {
            Witness witness{&journal_, "child local"};
            try {
                const int value = co_await gate->wait();
                *state_ = value;
                journal_.add("child went on with " + std::to_string(value));
            } catch (...) {
                journal_.add("child caught");
                *state_ = -1;
            }
        });
    }

    // A member coroutine: it belongs to the owner's scope whoever awaits it.
    ScopedTask<int> readThrough(std::shared_ptr<Gate> gate) {
        Witness witness{&journal_, "member local"};
        const int value = co_await gate->wait();
        *state_ += value;
        journal_.add("member went on");
        co_return *state_;
    }

    // A member that awaits another member: both end where they wait.
    ScopedTask<int> nested(std::shared_ptr<Gate> gate) {
        const int value = co_await readThrough(gate);
        journal_.add("outer member went on");
        co_return value + 1;
    }

    QCoro::Task<> close() {
        tasks_.cancel();
        co_await tasks_.idle();
    }

    int state() const { return *state_; }

private:
    Journal& journal_;
    std::unique_ptr<int> state_ = std::make_unique<int>(0);
    TaskScope tasks_;
};

// Turns the event loop until the main thread's queued resumptions have run.
void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

TEST(TaskScopeTests, AChildGoesOnAtItsResumptionWhileTheOwnerStands) {
    Journal journal;
    Owner owner(journal);
    auto gate = Gate::make();
    owner.startWaitingAt(gate);
    EXPECT_EQ(owner.taskScope().runningCount(), 1u);
    gate->setValue(7);
    settle();
    EXPECT_EQ(owner.state(), 7);
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"child went on with 7", "child local destroyed"}));
    EXPECT_TRUE(owner.taskScope().isIdle());
}

// The owner goes while its child waits: the child's next resumption runs none
// of its code (neither the line after the wait nor its catch block), and its
// locals are destroyed there.
TEST(TaskScopeTests, TheOwnersDestructionEndsItsChildrenAtTheirNextWait) {
    Journal journal;
    auto gate = Gate::make();
    {
        Owner owner(journal);
        owner.startWaitingAt(gate);
        owner.startWaitingAt(gate);
    }
    EXPECT_TRUE(journal.lines.empty()) << "nothing ends before the children are resumed";
    gate->setValue(3);
    settle();
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"child local destroyed", "child local destroyed"}));
}

TEST(TaskScopeTests, AnOutsiderAwaitingAMemberOfAGoneOwnerGetsCancelled) {
    Journal journal;
    auto gate = Gate::make();
    auto owner = std::make_unique<Owner>(journal);
    QCoro::Task<int> outer = owner->nested(gate);
    owner.reset();
    gate->setValue(1);
    EXPECT_THROW(runToEnd(std::move(outer)), CancelledError);
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"member local destroyed"}));
}

TEST(TaskScopeTests, MembersPassValuesAndErrorsAsPlainTasksDo) {
    Journal journal;
    Owner owner(journal);
    auto gate = Gate::make();
    auto outer = owner.nested(gate);
    gate->setValue(4);
    EXPECT_EQ(waitFor(std::move(outer)), 5);

    auto failing = []() -> ScopedTask<std::string> {
        co_await resumeOnThreadPool();
        co_await resumeOnMainThread();
        throw Error("The disk is full.");
    };
    EXPECT_THROW(waitFor(failing()), Error);

    auto unbound = []() -> ScopedTask<std::string> {
        const int n = co_await runOnPool(Pool::engines, [] { return 6; });
        co_return std::string(static_cast<std::size_t>(n), 'x');
    };
    EXPECT_EQ(waitFor(unbound()), "xxxxxx");
}

// idle() waits for every coroutine of the scope, those started as children and
// members that outsiders await, and for nothing else.
TEST(TaskScopeTests, IdleEndsOnlyWhenNothingOfTheOwnerRuns) {
    Journal journal;
    Owner owner(journal);
    auto first = Gate::make();
    auto second = Gate::make();
    auto third = Gate::make();
    owner.startWaitingAt(first);
    QCoro::Task<int> awaitedByOutsider = owner.readThrough(second);
    EXPECT_EQ(owner.taskScope().runningCount(), 2u);

    bool idle = false;
    auto waitIdle = [&]() -> QCoro::Task<> {
        co_await owner.taskScope().idle();
        idle = true;
    };
    auto idleTask = waitIdle();
    // An unrelated wait keeps nobody busy.
    auto unrelated = [third]() -> QCoro::Task<> { co_await third->wait(); }();

    first->setValue(1);
    settle();
    EXPECT_FALSE(idle) << "a member awaited by an outsider still runs";
    second->setValue(2);
    settle();
    EXPECT_TRUE(idle);
    EXPECT_EQ(runToEnd(std::move(awaitedByOutsider)), 3);
    third->setValue(0);
    runToEnd(std::move(unrelated));
}

TEST(TaskScopeTests, CloseCancelsTheChildrenAndReturnsOnceTheyEnded) {
    Journal journal;
    Owner owner(journal);
    auto gate = Gate::make();
    owner.startWaitingAt(gate);
    // A child that listens to its token ends as soon as close() cancels it.
    owner.taskScope().start([&journal, gate](CancellationToken token) -> ScopedTask<> {
        Witness witness{&journal, "listening local"};
        co_await gate->wait(token);
        journal.add("listener went on");
    });
    auto closing = owner.close();
    settle();
    EXPECT_EQ(owner.taskScope().runningCount(), 1u) << "the child at the gate waits for its resumption";
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"listening local destroyed"}));
    gate->setValue(9);
    runToEnd(std::move(closing));
    EXPECT_EQ(owner.state(), 0);
    EXPECT_EQ(journal.lines.back(), "child local destroyed");

    bool ran = false;
    owner.taskScope().start([&ran]() -> ScopedTask<> {
        ran = true;
        co_return;
    });
    EXPECT_FALSE(ran) << "a cancelled scope starts nothing";
}

TEST(TaskScopeTests, CancellingOneChildLeavesTheOthers) {
    Journal journal;
    Owner owner(journal);
    auto gate = Gate::make();
    int wentOn = 0;
    auto body = [&wentOn, gate]() -> ScopedTask<> {
        co_await gate->wait();
        ++wentOn;
    };
    TaskChild cancelled = owner.taskScope().start(body);
    TaskChild kept = owner.taskScope().start(body);
    EXPECT_TRUE(cancelled.isRunning());
    cancelled.cancel();
    gate->setValue(1);
    settle();
    EXPECT_EQ(wentOn, 1);
    EXPECT_FALSE(kept.isRunning());
    EXPECT_TRUE(owner.taskScope().isIdle());
}

// A member called by a child before its first wait belongs to that child, so
// cancelling the child ends the member too.
TEST(TaskScopeTests, AMemberCalledAsAChildStartsBelongsToThatChild) {
    Journal journal;
    Owner owner(journal);
    auto gate = Gate::make();
    TaskChild child = owner.taskScope().start([&owner, gate]() { return owner.readThrough(gate); });
    child.cancel();
    gate->setValue(5);
    settle();
    EXPECT_EQ(owner.state(), 0);
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"member local destroyed"}));
}

TEST(TaskScopeTests, PostedChildrenStartLaterAndCountFromTheStart) {
    Journal journal;
    Owner owner(journal);
    bool ran = false;
    owner.taskScope().post([&ran]() -> ScopedTask<> {
        ran = true;
        co_return;
    });
    EXPECT_FALSE(ran);
    EXPECT_FALSE(owner.taskScope().isIdle());
    runToEnd(owner.taskScope().idle());
    EXPECT_TRUE(ran);

    bool cancelledRan = false;
    TaskChild posted = owner.taskScope().post([&cancelledRan]() -> ScopedTask<> {
        cancelledRan = true;
        co_return;
    });
    posted.cancel();
    runToEnd(owner.taskScope().idle());
    EXPECT_FALSE(cancelledRan);
}

// Qt's awaitables (a timer, a future) and the runtime's hops work inside a
// scoped coroutine, and a resumption on a pool thread is checked as well.
TEST(TaskScopeTests, QtAwaitablesAndHopsAreCheckedToo) {
    Journal journal;
    QPromise<int> promise;
    QFuture<int> future = promise.future();
    promise.start();
    auto done = Completion<Done>::make();
    {
        Owner owner(journal);
        owner.taskScope().start([&journal, future, done]() -> ScopedTask<> {
            Witness witness{&journal, "pool local"};
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(1);
            co_await &timer;
            journal.add("timer fired");
            co_await resumeOnThreadPool();
            journal.add("on the pool");
            co_await resumeOnMainThread();
            done->setValue(Done{});
            const int value = co_await QFuture<int>(future);
            journal.add("future gave " + std::to_string(value));
        });
        runToEnd([](std::shared_ptr<Completion<Done>> d) -> QCoro::Task<> { co_await d->wait(); }(done));
    }
    promise.addResult(1);
    promise.finish();
    settle();
    EXPECT_EQ(journal.lines,
              (std::vector<std::string>{"timer fired", "on the pool", "pool local destroyed"}));
}

}  // namespace
