/*
 * Drives FullscreenCoordinator against a fake window that counts requests to enter and leave but
 * never acts on them. Each test plays the window's part: it sets full and then calls didEnter or
 * didExit, as a real transition would end. attach is called repeatedly with the current wish and a
 * callback that turns the owner's binding off. This lets a test place a change of wish before,
 * during or after a transition.
 */
#include "Viewer/FullscreenCoordinator.h"

#include <gtest/gtest.h>

namespace pax {
namespace {

// A window whose transitions end when the test says so.
struct FakeWindow {
    bool full = false;
    int enters = 0, leaves = 0;
    FullscreenCoordinator::Window control() {
        // The callbacks point back to this object, so it has to outlive the coordinator; the tests
        // declare it first for that reason.
        return {[this] { return full; }, [this] { ++enters; }, [this] { ++leaves; }};
    }
};

using State = FullscreenCoordinator::State;

TEST(FullscreenCoordinatorTests, EnterAndLeaveThroughTheFlag) {
    FakeWindow window;
    FullscreenCoordinator coordinator;
    bool binding = true;
    coordinator.attach(window.control(), true, [&] { binding = false; });
    EXPECT_EQ(coordinator.state(), State::entering);
    EXPECT_EQ(window.enters, 1);
    // The window's state changes before the coordinator is told, in the order a real window would
    // report it.
    window.full = true;
    coordinator.didEnter();
    EXPECT_EQ(coordinator.state(), State::inFullScreen);
    coordinator.attach(window.control(), false, [&] { binding = false; });
    EXPECT_EQ(coordinator.state(), State::leaving);
    EXPECT_EQ(window.leaves, 1);
    window.full = false;
    coordinator.didExit();
    EXPECT_EQ(coordinator.state(), State::idle);
    EXPECT_FALSE(binding);
}

TEST(FullscreenCoordinatorTests, UsersFullScreenIsLeftAlone) {
    FakeWindow window;
    window.full = true;
    FullscreenCoordinator coordinator;
    coordinator.attach(window.control(), true, [] {});
    coordinator.attach(window.control(), false, [] {});
    // The window was full before the first wish, so the coordinator neither asks to enter nor
    // later takes the user out.
    EXPECT_EQ(window.enters + window.leaves, 0);
    EXPECT_EQ(coordinator.state(), State::idle);
}

TEST(FullscreenCoordinatorTests, WindowsOwnExitTurnsTheBindingOff) {
    FakeWindow window;
    FullscreenCoordinator coordinator;
    bool binding = true;
    coordinator.attach(window.control(), true, [&] { binding = false; });
    window.full = true;
    coordinator.didEnter();
    window.full = false;
    coordinator.didExit();  // e.g. the window manager's own control
    EXPECT_FALSE(binding);
    // The wish is cleared as well, so the coordinator does not want full screen back after the
    // window left by itself.
    EXPECT_FALSE(coordinator.desired());
}

TEST(FullscreenCoordinatorTests, WishesDuringTransitions) {
    // Off and on again while entering: ends in full screen.
    FakeWindow window;
    FullscreenCoordinator coordinator;
    coordinator.attach(window.control(), true, [] {});
    coordinator.attach(window.control(), false, [] {});
    coordinator.attach(window.control(), true, [] {});
    window.full = true;
    coordinator.didEnter();
    EXPECT_EQ(coordinator.state(), State::inFullScreen);
    // Only the last wish counts when the transition ends, so the brief "off" causes no exit.
    EXPECT_EQ(window.leaves, 0);
    // Off while entering: left once the transition ends.
    FakeWindow second;
    FullscreenCoordinator other;
    other.attach(second.control(), true, [] {});
    other.attach(second.control(), false, [] {});
    second.full = true;
    other.didEnter();
    EXPECT_EQ(second.leaves, 1);
    // On again while leaving: the exit still wins.
    bool binding = true;
    FakeWindow third;
    FullscreenCoordinator leaving;
    leaving.attach(third.control(), true, [&] { binding = false; });
    third.full = true;
    leaving.didEnter();
    leaving.attach(third.control(), false, [&] { binding = false; });
    leaving.attach(third.control(), true, [&] { binding = false; });
    third.full = false;
    leaving.didExit();
    // The wish made during the exit is dropped, and the callback turns the binding off so that it
    // agrees with the window.
    EXPECT_FALSE(binding);
    EXPECT_EQ(leaving.state(), State::idle);
}

TEST(FullscreenCoordinatorTests, TeardownWhileEnteringLeavesAfterTheTransition) {
    FakeWindow window;
    FullscreenCoordinator coordinator;
    coordinator.attach(window.control(), true, [] {});
    // An exit cannot be asked for in mid-transition, so true tells the caller that teardown is not
    // finished; didEnter then requests the exit.
    EXPECT_TRUE(coordinator.teardown());  // a retry is due
    window.full = true;
    coordinator.didEnter();
    EXPECT_EQ(window.leaves, 1);
    // Without a transition, teardown ends the full screen at once.
    FakeWindow settled;
    FullscreenCoordinator now;
    now.attach(settled.control(), true, [] {});
    settled.full = true;
    now.didEnter();
    // False means nothing is pending: the exit was requested within the call.
    EXPECT_FALSE(now.teardown());
    EXPECT_EQ(settled.leaves, 1);
}

}  // namespace
}  // namespace pax
