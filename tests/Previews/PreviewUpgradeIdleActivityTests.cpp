/*
 * Drives an idle detector with a hand-set clock and with events sent through a Qt application,
 * then checks when it reports idle. FakeClock supplies the time and counts its reads, makeEvent
 * turns a readable name into a Qt event, and Receiver records what still arrives at the target.
 * Events go through QCoreApplication::sendEvent because application-wide event filters run there;
 * calling event() directly would bypass them. The tests rely on a QGuiApplication that exists
 * before they run.
 */
#include "Previews/PreviewUpgradeIdleActivity.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>

namespace pax {
namespace {

// A stand-in for a view: records what reaches it and whether it arrived accepted.
class Receiver : public QObject {
public:
    bool event(QEvent* event) override {
        // Recorded on delivery, so an event swallowed by a filter would leave no entry here.
        types.push_back(event->type());
        return QObject::event(event);
    }
    std::vector<QEvent::Type> types;
};

// What the window system does when the user switches applications.
void switchApplication(Qt::ApplicationState state) {
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // Emitting the signal by hand runs its connected slots without a real focus change;
    // processEvents then delivers any that were queued.
    Q_EMIT gui->applicationStateChanged(state);
    QCoreApplication::processEvents();
}

struct FakeClock {
    double seconds = 1000.0;
    // Tells one mark from two: both would leave the same time behind, but not the same count.
    int reads = 0;
    // The closure holds a pointer to this FakeClock, which therefore has to outlive the activity.
    // Tests declare the clock first, so it is destroyed last.
    PreviewUpgradeIdleActivity::Clock clock() {
        return [this] {
            ++reads;
            return seconds;
        };
    }
};

// An unknown name gives null, which the table test below reports as a failure, so a misspelt case
// cannot pass unnoticed.
std::unique_ptr<QEvent> makeEvent(const std::string& name) {
    const QPointF at(5, 5);
    if (name == "left press")
        return std::make_unique<QMouseEvent>(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton,
                                             Qt::NoModifier);
    if (name == "right press")
        return std::make_unique<QMouseEvent>(QEvent::MouseButtonPress, at, at, Qt::RightButton,
                                             Qt::RightButton, Qt::NoModifier);
    if (name == "middle press")
        return std::make_unique<QMouseEvent>(QEvent::MouseButtonPress, at, at, Qt::MiddleButton,
                                             Qt::MiddleButton, Qt::NoModifier);
    if (name == "double click")
        return std::make_unique<QMouseEvent>(QEvent::MouseButtonDblClick, at, at, Qt::LeftButton,
                                             Qt::LeftButton, Qt::NoModifier);
    // In a move no button changes, so the first button argument is NoButton. The second one holds
    // the buttons kept down, and only that separates a drag from a plain move.
    if (name == "left drag")
        return std::make_unique<QMouseEvent>(QEvent::MouseMove, at, at, Qt::NoButton, Qt::LeftButton,
                                             Qt::NoModifier);
    if (name == "right drag")
        return std::make_unique<QMouseEvent>(QEvent::MouseMove, at, at, Qt::NoButton, Qt::RightButton,
                                             Qt::NoModifier);
    if (name == "middle drag")
        return std::make_unique<QMouseEvent>(QEvent::MouseMove, at, at, Qt::NoButton, Qt::MiddleButton,
                                             Qt::NoModifier);
    if (name == "plain move")
        return std::make_unique<QMouseEvent>(QEvent::MouseMove, at, at, Qt::NoButton, Qt::NoButton,
                                             Qt::NoModifier);
    if (name == "release")
        return std::make_unique<QMouseEvent>(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton,
                                             Qt::NoModifier);
    if (name == "key press") return std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    if (name == "key release")
        return std::make_unique<QKeyEvent>(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier);
    if (name == "wheel")
        return std::make_unique<QWheelEvent>(at, at, QPoint(0, 4), QPoint(0, 120), Qt::NoButton,
                                             Qt::NoModifier, Qt::ScrollUpdate, false);
    if (name == "touch begin") return std::make_unique<QEvent>(QEvent::TouchBegin);
    return nullptr;
}

TEST(PreviewUpgradeIdleActivity, IdleOnlyAfterTheDelay) {
    FakeClock time;
    auto activity = PreviewUpgradeIdleActivity::create(15.0, time.clock());
    // Creation counts as the first interaction, so the delay runs from the clock's value at that
    // moment.
    EXPECT_EQ(activity->lastInteraction(), 1000.0);
    EXPECT_FALSE(activity->isIdle());
    // 14.999 seconds after the start is still busy. At 1015.0 exactly 15 have passed, which is
    // already idle: the bound is inclusive.
    time.seconds += 14.999;
    EXPECT_FALSE(activity->isIdle());
    time.seconds = 1015.0;
    EXPECT_TRUE(activity->isIdle());
    activity->markInteraction();
    EXPECT_FALSE(activity->isIdle());
    // Every ordered comparison with NaN is false, so the idle test has to be phrased as "elapsed
    // has reached the delay"; written as "not below the delay" it would report idle here.
    time.seconds = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(activity->isIdle());
}

TEST(PreviewUpgradeIdleActivity, InputOfTheApplicationResetsTheDelay) {
    ASSERT_TRUE(qobject_cast<QGuiApplication*>(QCoreApplication::instance()));
    struct Case {
        const char* event;
        bool counts;
    };
    const Case cases[] = {
        {"left press", true},   {"right press", true}, {"middle press", true}, {"double click", true},
        {"left drag", true},    {"right drag", true},  {"middle drag", false}, {"plain move", false},
        {"release", false},     {"key press", true},   {"key release", false}, {"wheel", true},
        {"touch begin", false},
    };
    FakeClock time;
    auto activity = PreviewUpgradeIdleActivity::create(15.0, time.clock());
    activity->start();
    Receiver view;
    for (const auto& c : cases) {
        // 20 seconds exceeds the 15-second delay even when the case before has just reset it, so
        // each case begins idle.
        time.seconds += 20;
        ASSERT_TRUE(activity->isIdle());
        auto event = makeEvent(c.event);
        ASSERT_TRUE(event) << c.event;
        // A QEvent is accepted when constructed, so the flag is cleared first; otherwise the last
        // check of the loop could not show that nobody accepted it.
        event->setAccepted(false);
        view.types.clear();
        QCoreApplication::sendEvent(&view, event.get());
        EXPECT_EQ(!activity->isIdle(), c.counts) << c.event;
        // The view still gets the event, of the same type and not marked handled.
        EXPECT_EQ(view.types, std::vector<QEvent::Type>{event->type()}) << c.event;
        EXPECT_FALSE(event->isAccepted()) << c.event;
    }
}

TEST(PreviewUpgradeIdleActivity, StartInstallsOneMonitorAndNothingBeforeIt) {
    FakeClock time;
    auto activity = PreviewUpgradeIdleActivity::create(15.0, time.clock());
    Receiver view;
    time.seconds += 20;
    auto key = makeEvent("key press");
    QCoreApplication::sendEvent(&view, key.get());
    EXPECT_TRUE(activity->isIdle()) << "not watching before start";

    activity->start();
    activity->start();
    EXPECT_TRUE(activity->isStarted());
    // Taken after the isIdle call above, and isIdle is not called again before the comparison,
    // because it reads the clock as well.
    const int before = time.reads;
    QCoreApplication::sendEvent(&view, key.get());
    // One monitor marks once: one read of the clock.
    EXPECT_EQ(time.reads - before, 1);
}

TEST(PreviewUpgradeIdleActivity, BecomingActiveResetsTheDelayOnce) {
    FakeClock time;
    auto activity = PreviewUpgradeIdleActivity::create(15.0, time.clock());
    activity->start();
    // The second start must not connect to the signal again; a second connection would raise the
    // count below from 2 to 3.
    activity->start();
    time.seconds += 30;
    ASSERT_TRUE(activity->isIdle());
    const int before = time.reads;
    switchApplication(Qt::ApplicationActive);
    EXPECT_FALSE(activity->isIdle());
    EXPECT_EQ(activity->lastInteraction(), time.seconds);
    EXPECT_EQ(time.reads - before, 2) << "one mark and the isIdle read";

    // Going inactive is not an interaction.
    time.seconds += 30;
    switchApplication(Qt::ApplicationInactive);
    switchApplication(Qt::ApplicationHidden);
    EXPECT_TRUE(activity->isIdle());
}

TEST(PreviewUpgradeIdleActivity, WatchersOutliveNothing) {
    FakeClock time;
    auto activity = PreviewUpgradeIdleActivity::create(15.0, time.clock());
    activity->start();
    // Destroying a started activity has to end its watching. A filter or connection left behind
    // would read the clock and change the count checked below.
    activity.reset();
    Receiver view;
    auto key = makeEvent("key press");
    const int before = time.reads;
    QCoreApplication::sendEvent(&view, key.get());
    switchApplication(Qt::ApplicationActive);
    EXPECT_EQ(time.reads, before);
    EXPECT_EQ(view.types.size(), 1u);
}

TEST(PreviewUpgradeIdleActivity, DefaultClockIsMonotonicSeconds) {
    auto activity = PreviewUpgradeIdleActivity::create();
    EXPECT_EQ(activity->idleDelay(), 15.0);
    EXPECT_FALSE(activity->isIdle());
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Both values count from the same arbitrary starting point, so they can be compared directly.
    // The 5-second margin allows for a slow run.
    EXPECT_NEAR(activity->lastInteraction(), double(now.tv_sec) + now.tv_nsec / 1e9, 5.0);
}

}  // namespace
}  // namespace pax
