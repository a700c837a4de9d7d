// The host's model and the parts it composes live on the main thread: a call
// from another thread ends the process with the type's name before it can
// touch their state.

#include "HostModelTestSupport.h"

#include "RemoteHost/RemoteAwakeController.h"
#include "RemoteHost/RemoteHostRelay.h"
#include "RemoteHost/RemoteMediaDescriber.h"
#include "RemoteHost/RemotePairingDesk.h"
#include "RemoteHost/RemotePlaybackConversions.h"
#include "RemoteHost/RemoteRelayLink.h"
#include "RemoteHost/RemoteSearchSnapshotStore.h"
#include "RemoteHost/RemoteSettingsPane.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

namespace pax::testing {
namespace {

// Joining keeps the caller's captured references alive for the whole call. If the call returns
// normally, so does this function, and the death assertion around it then fails.
void offTheMainThread(const std::function<void()>& call) {
    std::thread(call).join();
}

class MainThreadChecksTest : public HostModelTest {};

TEST_F(MainThreadChecksTest, ACallFromAnotherThreadEndsTheProcessNamingTheType) {
    // This style runs the test binary afresh for each death assertion instead of only forking,
    // which matters in a process that may already have threads. The child repeats SetUp and so has
    // its own model.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* type;
        std::function<void()> call;
    };
    // Nothing runs while the table is built; each `call` is executed inside its death assertion.
    // Objects not reached through the model are constructed there on the main thread, so that only
    // the method under test runs on the other one.
    const Case cases[] = {
        {"RemoteHostModel", [this] { offTheMainThread([&] { model->setInvite(std::nullopt); }); }},
        {"RemotePairingDesk",
         [this] { offTheMainThread([&] { model->pairingDesk().resolvePendingPairing(false); }); }},
        {"RemoteHostRelay", [this] { offTheMainThread([&] { model->relayPart().stop(); }); }},
        {"RemoteRelayLink", [this] { offTheMainThread([&] { model->relay().devicesChanged(); }); }},
        {"RemoteSettingsPaneModel",
         [this] {
             RemoteSettingsPaneModel pane(*model, store());
             offTheMainThread([&] { pane.setDiscoverable(true); });
         }},
        {"RemoteSearchSnapshotStore",
         [] {
             RemoteSearchSnapshotStore snapshots;
             offTheMainThread([&] { snapshots.removeAll(); });
         }},
        {"RemoteMediaDescriber",
         [] {
             RemoteMediaDescriber describer;
             offTheMainThread([&] { describer.store(MediaDescriptionDTO{}, "clip"); });
         }},
        {"RemotePlaybackConversions",
         [] {
             RemotePlaybackConversions conversions;
             offTheMainThread([&] { (void)conversions.readyFile(7); });
         }},
        {"RemoteAwakeController",
         [] {
             RemoteAwakeController awake(RemoteAwakeController::inertOperations(), false);
             offTheMainThread([&] { awake.update(RemoteKeepAwakeMode::never, true); });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // The text is a pattern searched for in the child's error output, for example
        // "RemoteHostRelay used off the main thread", so dying for another reason does not pass.
        // EXPECT lets the loop go on to the remaining types.
        EXPECT_DEATH(c.call(), std::string(c.type) + " used off the main thread");
    }
}

}  // namespace
}  // namespace pax::testing
