#include "Platform/Clocks.h"
#include "Platform/KeyedTask.h"
#include "support/Eventually.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

using namespace pax;
using namespace std::chrono_literals;
using pax::testing::eventually;

namespace {

// A body whose runs wait on gates the test opens, and which records how each run ended.
struct Recorder {
    std::vector<QString> started;
    std::vector<QString> finished;
    std::vector<QString> cancelled;
    std::map<QString, std::shared_ptr<QPromise<void>>> gates;

    KeyedTask<QString>::Body body() {
        return [this](QString key, CancellationToken token) -> QCoro::Task<> {
            started.push_back(key);
            auto gate = std::make_shared<QPromise<void>>();
            gate->start();
            gates[key] = gate;
            auto wake = token.onCancel([gate] { gate->finish(); });
            co_await gate->future();
            if (token.isCancelled()) {
                cancelled.push_back(key);  // this recorder outlives every task
                co_return;
            }
            finished.push_back(key);
        };
    }
    void open(const QString& key) { gates.at(key)->finish(); }
};

TEST(KeyedTaskTests, ANewKeyCancelsTheRunningTaskAndTheSameKeyDoesNotRestart) {
    Recorder recorder;
    KeyedTask<QString> task(recorder.body());
    task.setKey(QStringLiteral("a"));
    EXPECT_TRUE(task.isRunning());
    task.setKey(QStringLiteral("a"));  // unchanged: the first run goes on
    ASSERT_EQ(recorder.started, std::vector<QString>{QStringLiteral("a")});

    task.setKey(QStringLiteral("b"));
    EXPECT_EQ(recorder.started, (std::vector<QString>{QStringLiteral("a"), QStringLiteral("b")}));
    recorder.open(QStringLiteral("b"));
    ASSERT_TRUE(eventually([&] { return !task.isRunning(); }));
    // The first run woke through its cancellation, and only the second finished.
    EXPECT_EQ(recorder.finished, std::vector<QString>{QStringLiteral("b")});
    EXPECT_EQ(recorder.cancelled, std::vector<QString>{QStringLiteral("a")});

    task.setKey(QStringLiteral("b"));  // ended, same key: nothing new
    EXPECT_EQ(recorder.started.size(), 2u);
    task.restart();
    EXPECT_EQ(recorder.started.size(), 3u);
    recorder.open(QStringLiteral("b"));
    ASSERT_TRUE(eventually([&] { return !task.isRunning(); }));
    EXPECT_EQ(recorder.finished.size(), 2u);
}

// Going away cancels the running body, which must not find its owner's state afterwards.
TEST(KeyedTaskTests, DestroyingCancelsTheRunningTask) {
    auto token = std::make_shared<CancellationToken>();
    auto ended = std::make_shared<bool>(false);
    {
        KeyedTask<int> task([token, ended](int, CancellationToken t) -> QCoro::Task<> {
            *token = t;
            try {
                co_await sleepFor(60s, t);
            } catch (const CancelledError&) {
                *ended = true;
                throw;
            }
        });
        task.setKey(7);
        ASSERT_TRUE(task.isRunning());
        EXPECT_FALSE(token->isCancelled());
    }
    EXPECT_TRUE(token->isCancelled());
    EXPECT_TRUE(eventually([&] { return *ended; }));
}

// cancel() forgets the key, so the same key starts again; a failing body does not escape.
TEST(KeyedTaskTests, CancelForgetsTheKeyAndFailuresStayInside) {
    int runs = 0;
    KeyedTask<int> task([&runs](int key, CancellationToken) -> QCoro::Task<> {
        ++runs;
        co_await sleepFor(1ms);
        if (key == 3) throw Error("The load failed.");
    });
    task.setKey(3);
    ASSERT_TRUE(eventually([&] { return !task.isRunning(); }));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(task.key(), 3);
    task.cancel();
    EXPECT_FALSE(task.key().has_value());
    task.setKey(3);
    EXPECT_EQ(runs, 2);
    ASSERT_TRUE(eventually([&] { return !task.isRunning(); }));
}

// A body written as a ScopedTask ends where it waits once a new key or the
// owner's going cancels it: none of its code runs after that wait, its locals go.
TEST(KeyedTaskTests, AScopedBodyEndsAtItsWaitWhenCancelled) {
    struct Witness {
        std::vector<QString>* log;
        QString name;
        ~Witness() { log->push_back(name + QStringLiteral(" gone")); }
    };
    std::vector<QString> log;
    std::map<QString, std::shared_ptr<QPromise<void>>> gates;
    auto body = [&](QString key, CancellationToken) -> ScopedTask<> {
        Witness witness{&log, key};
        auto gate = std::make_shared<QPromise<void>>();
        gate->start();
        gates[key] = gate;
        co_await gate->future();
        log.push_back(key + QStringLiteral(" went on"));
    };
    {
        KeyedTask<QString> task(body);
        task.setKey(QStringLiteral("a"));
        task.setKey(QStringLiteral("b"));
        gates.at(QStringLiteral("a"))->finish();
        gates.at(QStringLiteral("b"))->finish();
        ASSERT_TRUE(eventually([&] { return !task.isRunning(); }));
        EXPECT_EQ(log, (std::vector<QString>{QStringLiteral("a gone"), QStringLiteral("b went on"),
                                             QStringLiteral("b gone")}));
        log.clear();
        task.setKey(QStringLiteral("c"));
    }
    gates.at(QStringLiteral("c"))->finish();
    ASSERT_TRUE(eventually([&] { return !log.empty(); }));
    EXPECT_EQ(log, std::vector<QString>{QStringLiteral("c gone")});
}

// Run in its owner's scope, a keyed task's run is the owner's work: a member
// the body calls belongs to the run (a new key ends it at its wait), and the
// owner's idle() waits for the run.
TEST(KeyedTaskTests, RunsInTheOwnersScopeEndTheirMembersAndCountTowardsIdle) {
    struct Owner {
        std::vector<QString> log;
        std::map<QString, std::shared_ptr<QPromise<void>>> gates;
        KeyedTask<QString> keyed{tasks_, [this](QString key, CancellationToken) { return load(key); }};
        TaskScope& taskScope() { return tasks_; }

        ScopedTask<> load(QString key) {
            auto gate = std::make_shared<QPromise<void>>();
            gate->start();
            gates[key] = gate;
            co_await gate->future();
            log.push_back(key + QStringLiteral(" loaded"));
        }
        TaskScope tasks_;
    };
    Owner owner;
    owner.keyed.setKey(QStringLiteral("a"));
    owner.keyed.setKey(QStringLiteral("b"));
    EXPECT_EQ(owner.tasks_.runningCount(), 2u) << "both runs wait, each counted by the owner";
    bool idle = false;
    auto waitIdle = [](TaskScope& scope, bool& idle) -> QCoro::Task<> {
        co_await scope.idle();
        idle = true;
    }(owner.tasks_, idle);
    owner.gates.at(QStringLiteral("a"))->finish();
    ASSERT_TRUE(eventually([&] { return owner.tasks_.runningCount() == 1u; }));
    EXPECT_FALSE(idle);
    EXPECT_TRUE(owner.log.empty()) << "the replaced run's member ended where it waited";
    owner.gates.at(QStringLiteral("b"))->finish();
    ASSERT_TRUE(eventually([&] { return idle; }));
    EXPECT_EQ(owner.log, std::vector<QString>{QStringLiteral("b loaded")});
}

}  // namespace
