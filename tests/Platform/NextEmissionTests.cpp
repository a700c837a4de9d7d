#include "Platform/NextEmission.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <memory>

using namespace pax;

namespace {

// A plain object: its name change is the signal waited on.
using Beacon = QObject;

int pings = 0;
void ping(Beacon& beacon) {
    beacon.setObjectName(QString::number(++pings));
}

void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Counts wake-ups until `wanted`, then leaves.
QCoro::Task<> countWakes(Beacon* beacon, int wanted, int& wakes, bool& ended) {
    while (wakes < wanted) {
        co_await nextEmission(beacon, &QObject::objectNameChanged);
        ++wakes;
    }
    ended = true;
}

// A burst of emissions queues several calls before the waiter runs: the first
// wakes it, and the rest find nobody, whether the waiter has ended (its frame
// freed) or waits again for an emission still to come.
TEST(NextEmissionTests, ABurstWakesTheWaiterOnceAndItsLeftoversWakeNobody) {
    struct Case {
        int wanted;
        bool endsAfterFirst;
    };
    for (const Case c : {Case{1, true}, Case{2, false}}) {
        Beacon beacon;
        int wakes = 0;
        bool ended = false;
        auto task = countWakes(&beacon, c.wanted, wakes, ended);
        settle();
        EXPECT_EQ(wakes, 0) << "woken before any emission";
        ping(beacon);
        ping(beacon);
        ping(beacon);
        EXPECT_EQ(wakes, 0) << "woken inside the emission instead of from the event loop";
        settle();
        EXPECT_EQ(wakes, 1) << "a burst of three is one wake-up";
        EXPECT_EQ(ended, c.endsAfterFirst);
        if (!c.endsAfterFirst) {
            ping(beacon);
            settle();
            EXPECT_EQ(wakes, 2);
            EXPECT_TRUE(ended);
        }
    }
}

QCoro::Task<> waitOnce(Beacon* beacon, bool& woke) {
    co_await nextEmission(beacon, &QObject::objectNameChanged);
    woke = true;
}

// An object that goes while waited on wakes the waiter, later and not inside
// its destructor, instead of leaving it suspended for ever.
TEST(NextEmissionTests, TheObjectsEndWakesTheWaiterAfterItsDestructor) {
    auto beacon = std::make_unique<Beacon>();
    bool woke = false;
    auto task = waitOnce(beacon.get(), woke);
    settle();
    beacon.reset();
    EXPECT_FALSE(woke) << "woken inside the object's destructor";
    settle();
    EXPECT_TRUE(woke);
}

}  // namespace
