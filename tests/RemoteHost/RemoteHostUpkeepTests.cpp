// Keep-awake while sharing, the host events a burst of library changes makes,
// and the storage diagnostics text.

#include "HostModelTestSupport.h"

#include "PaxellonKit/Core/SessionMessages.h"
#include "PaxellonKit/Core/TrustProtector.h"
#include "Platform/Completion.h"
#include "Platform/Error.h"
#include "RemoteHost/RemoteAwakeController.h"
#include "RemoteHost/RemoteLiveUpdates.h"
#include "RemoteHost/RemoteStorageDiagnostics.h"
#include "support/HandledSoFar.h"

#include <chrono>
#include <system_error>

namespace pax::testing {
namespace {

using namespace std::chrono_literals;
using Mode = RemoteKeepAwakeMode;

// The system as the controller sees it, recorded.
struct FakePower {
    bool mains = true;
    bool canHold = true;
    int reads = 0;
    int watches = 0;
    int changes = 0;
    std::vector<std::string> calls;  // "hold N", "release N"
    // Raised before use, so the first hold gets 41 and the second 42. A refused hold leaves it
    // alone.
    std::uint32_t next = 40;
    std::function<void()> notify;

    // Each operation captures this object's address, so the controller acts on these very fields:
    // a test can flip mains or canHold after the controller is built. The object must stay in
    // place for as long as the controller may call back into it.
    RemoteAwakeController::Operations operations() {
        RemoteAwakeController::Operations ops;
        ops.readPower = [this] {
            ++reads;
            return mains;
        };
        ops.hold = [this]() -> std::optional<std::uint32_t> {
            // A refusal returns before anything is recorded, so calls lists only the holds that
            // were granted.
            if (!canHold) return std::nullopt;
            calls.push_back("hold " + std::to_string(++next));
            return next;
        };
        ops.release = [this](std::uint32_t id) { calls.push_back("release " + std::to_string(id)); };
        // Keeps the controller's callback so that a test can play the system. Changing mains alone
        // tells the controller nothing; the test has to call notify() afterwards. The plain
        // QObject returned only stands for the running watch.
        ops.watch = [this](std::function<void()> changed) {
            ++watches;
            notify = std::move(changed);
            return std::make_unique<QObject>();
        };
        return ops;
    }
};

// One combination of inputs, with holds as the expected result.
struct AwakeCase {
    Mode mode;
    bool mains;
    bool sharing;
    bool holds;
};

TEST(RemoteAwakeControllerTests, HoldsExactlyWhenModePowerAndSharingWantIt) {
    const std::vector<AwakeCase> cases{
        {Mode::onPower, true, true, true},   {Mode::onPower, false, true, false},
        {Mode::always, false, true, true},   {Mode::always, true, true, true},
        {Mode::never, true, true, false},    {Mode::always, true, false, false},
        {Mode::onPower, true, false, false},
    };
    // Power and controller are new for each row, so every row starts with nothing held and a
    // callback count of zero.
    for (const auto& c : cases) {
        FakePower power;
        power.mains = c.mains;
        RemoteAwakeController controller(power.operations());
        int callbacks = 0;
        controller.onChange = [&] { ++callbacks; };
        controller.update(c.mode, c.sharing);
        EXPECT_EQ(controller.isHolding(), c.holds)
            << rawValue(c.mode) << " mains " << c.mains << " sharing " << c.sharing;
        // onChange reports a change in holding, not a call to update(): a row that ends as it
        // began, with nothing held, must give no callback.
        EXPECT_EQ(callbacks, c.holds ? 1 : 0);
        EXPECT_EQ(controller.isWatching(), c.sharing) << "the power source is watched exactly while sharing";
    }
}

// Walks one controller through power changes and then mode changes with sharing on throughout,
// checking that each hold is released before the next is taken.
TEST(RemoteAwakeControllerTests, FollowsThePowerSourceAndTheModeWhileSharing) {
    FakePower power;
    power.mains = false;
    RemoteAwakeController controller(power.operations());
    controller.update(Mode::onPower, true);
    EXPECT_FALSE(controller.isHolding());
    power.mains = true;
    power.notify();  // plugged in
    EXPECT_TRUE(controller.isHolding());
    EXPECT_EQ(controller.assertionID(), 41u);
    power.mains = false;
    power.notify();  // unplugged
    EXPECT_FALSE(controller.isHolding());
    // With nothing held the identifier reads 0, so 0 cannot be told apart from a real hold if an
    // inhibitor ever had that number; the fake starts at 41.
    EXPECT_EQ(controller.assertionID(), 0u);
    // Mains is still false here, so only the mode can bring about this hold. No notification is
    // needed for it.
    controller.update(Mode::always, true);  // on battery: taken at once
    EXPECT_TRUE(controller.isHolding());
    controller.update(Mode::never, true);
    EXPECT_FALSE(controller.isHolding());
    EXPECT_EQ(power.calls, (std::vector<std::string>{"hold 41", "release 41", "hold 42", "release 42"}));
    // The three reads are the first update() and the two notify() calls. The later updates to
    // always and never happen while sharing is already on, so they use the power state already
    // known.
    EXPECT_EQ(power.reads, 3) << "read when sharing starts and on each change, not on each update";
    EXPECT_EQ(power.watches, 1);
}

TEST(RemoteAwakeControllerTests, StoppingReleasesAndEndsTheWatch) {
    FakePower power;
    RemoteAwakeController controller(power.operations());
    controller.update(Mode::always, true);
    ASSERT_TRUE(controller.isHolding());
    controller.update(Mode::always, false);
    EXPECT_FALSE(controller.isHolding());
    EXPECT_FALSE(controller.isWatching());
    // Called directly, as the watch has ended. The mode is still always, so it is only sharing
    // being off that keeps this call from taking a new hold.
    controller.powerSourceChanged();  // a late notification
    EXPECT_FALSE(controller.isHolding());
    EXPECT_EQ(power.calls, (std::vector<std::string>{"hold 41", "release 41"}));
}

// A failed hold must leave the controller not holding and silent. The second update() has the same
// arguments as the first, so the controller may not skip an update just because mode and sharing
// are unchanged; otherwise the hold would never be retried.
TEST(RemoteAwakeControllerTests, AnInhibitorThatCannotBeTakenIsTriedAgainLater) {
    FakePower power;
    power.canHold = false;
    RemoteAwakeController controller(power.operations());
    int callbacks = 0;
    controller.onChange = [&] { ++callbacks; };
    controller.update(Mode::always, true);
    EXPECT_FALSE(controller.isHolding());
    EXPECT_EQ(callbacks, 0);
    power.canHold = true;
    controller.update(Mode::always, true);
    EXPECT_TRUE(controller.isHolding());
    EXPECT_EQ(callbacks, 1);
}

// Checks the wiring through the model: the hold needs both a running share and a mode that asks
// for it, and goes when either ends.
TEST_F(HostModelTest, KeepingAwakeFollowsServingAndTheSetting) {
    FakePower power;
    model->setAwakeController(std::make_unique<RemoteAwakeController>(power.operations()));
    settings.setRemoteKeepAwake(Mode::always);
    model->refreshKeepAwake();
    EXPECT_FALSE(model->isKeepingAwake()) << "not while off";
    startSharing();
    EXPECT_TRUE(model->isKeepingAwake());
    // No refreshKeepAwake() follows here or below, so the model has to react to the setting's
    // change by itself.
    settings.setRemoteKeepAwake(Mode::never);
    EXPECT_FALSE(model->isKeepingAwake());
    settings.setRemoteKeepAwake(Mode::always);
    EXPECT_TRUE(model->isKeepingAwake());
    runToEnd(model->setSharingEnabled(false));
    EXPECT_FALSE(model->isKeepingAwake());
    // Two full rounds: hold and release around the switch to never, then hold and release around
    // the end of sharing.
    EXPECT_EQ(power.calls.size(), 4u);
}

// ---- live updates

// A settle wait the test ends by hand.
struct ManualSettle {
    // One entry per wait in progress; its size tells a test how many waits have been started since
    // the last endAll().
    std::vector<std::shared_ptr<Completion<Done>>> waits;
    // The clock is the real one, but the wait ignores both its length and its cancellation token.
    // A cancelled wait therefore stays pending until endAll(), which lets a test see what happens
    // when a wait ends after its owner has been stopped.
    ContinuousTime time() {
        return ContinuousTime{[] { return ContinuousClock::now(); },
                              [this](std::chrono::milliseconds, CancellationToken) -> QCoro::Task<> {
                                  // Shared between the list and the waiting coroutine, so the
                                  // completion outlives whichever of the two lets go first.
                                  auto wait = std::make_shared<Completion<Done>>();
                                  waits.push_back(wait);
                                  co_await wait->take();
                              }};
    }
    void endAll() {
        // The list is emptied before any wait is ended: a coroutine resumed by setValue() may
        // start a new wait, which must land in the fresh list and not in the one being looped
        // over. The clear() is there because a moved-from vector has no promised contents.
        auto ending = std::move(waits);
        waits.clear();
        for (auto& wait : ending) wait->setValue(Done{});
    }
};

class LiveUpdatesTest : public HostModelTest {
protected:
    void SetUp() override {
        HostModelTest::SetUp();
        // The wait function points into settle, which is declared before updates and so is
        // destroyed after it.
        updates = std::make_unique<RemoteLiveUpdates>(store(), settle.time());
        updates->setAnnounce(
            [this](const std::shared_ptr<RemoteHostCore>&, HostEventDTO event) { events.push_back(event); });
    }
    void TearDown() override {
        // Goes before the base fixture's teardown because it was built on store().
        updates.reset();
        HostModelTest::TearDown();
    }
    void arm() {
        // Any core stands for the one events go to; this one never listens.
        core = RemoteHostCore::create(model->delegateProxy(), RemoteIdentity());
        updates->observe(core);
    }
    // Ends the pending waits; what they lead to runs on the main thread, done
    // once its loop is quiet.
    void settleAll() {
        settle.endAll();
        EXPECT_TRUE(pax::testing::handledSoFar());
    }

    ManualSettle settle;
    std::unique_ptr<RemoteLiveUpdates> updates;
    std::shared_ptr<RemoteHostCore> core;
    std::vector<HostEventDTO> events;
};

// Armed once for all rows, so each burst is judged against the counters left by the one before.
// That is why the second row gives collections and not multiple, although the library revision
// moved in the first.
TEST_F(LiveUpdatesTest, ABurstGivesOneEventWithTheCountersAtItsEnd) {
    struct Burst {
        const char* name;
        std::function<void(LibraryStore&)> change;
        std::optional<HostEventDTO::Reason> reason;
    };
    const std::vector<Burst> bursts{
        {"library", [](LibraryStore& s) { s.setLibraryRevision(s.libraryRevision() + 1); },
         HostEventDTO::Reason::library},
        {"ten collections",
         [](LibraryStore& s) {
             // Ten separate changes, yet only the first may start a wait; the other nine fall
             // within it.
             for (int i = 0; i < 10; ++i) s.setCollectionsRevision(s.collectionsRevision() + 1);
         },
         HostEventDTO::Reason::collections},
        {"library and index",
         [](LibraryStore& s) {
             s.setLibraryRevision(s.libraryRevision() + 1);
             s.setSearchIndexGeneration(s.searchIndexGeneration() + 1);
         },
         HostEventDTO::Reason::multiple},
        {"undone",
         [](LibraryStore& s) {
             // Up by one and down by one leaves the generation where it was. The counters are
             // compared when the wait ends, so there is nothing to announce even though a wait was
             // started.
             s.setSearchIndexGeneration(s.searchIndexGeneration() + 1);
             s.setSearchIndexGeneration(s.searchIndexGeneration() - 1);
         },
         std::nullopt},
    };
    arm();
    for (const auto& burst : bursts) {
        events.clear();
        burst.change(store());
        EXPECT_EQ(settle.waits.size(), 1u) << burst.name << ": one wait per burst";
        EXPECT_TRUE(events.empty()) << burst.name << ": nothing before the wait ends";
        settleAll();
        ASSERT_EQ(events.size(), burst.reason ? 1u : 0u) << burst.name;
        // Without an expected event the list is empty, and events[0] below would read past its
        // end.
        if (!burst.reason) continue;
        EXPECT_EQ(events[0].reason, *burst.reason) << burst.name;
        EXPECT_EQ(events[0].libraryRevision, store().libraryRevision());
        EXPECT_EQ(events[0].collectionsRevision, store().collectionsRevision());
        EXPECT_EQ(events[0].searchIndexGeneration, store().searchIndexGeneration());
        EXPECT_FALSE(events[0].canEditCollections.has_value());
        EXPECT_FALSE(events[0].sortsSearch.has_value());
    }
}

TEST_F(LiveUpdatesTest, StoppingDropsThePendingEventAndArmingAgainStartsFromThen) {
    arm();
    store().setLibraryRevision(store().libraryRevision() + 1);
    // The wait begun by the change above is still pending, and the manual wait does not heed
    // cancellation. When settleAll() ends it, the resumed code must notice the stop and announce
    // nothing.
    updates->stop();
    settleAll();
    EXPECT_TRUE(events.empty());
    store().setCollectionsRevision(store().collectionsRevision() + 1);  // while disarmed
    EXPECT_TRUE(settle.waits.empty());
    arm();
    settleAll();
    EXPECT_TRUE(events.empty()) << "changes before arming are in the recorded counters";
    store().setSearchIndexGeneration(store().searchIndexGeneration() + 1);
    settleAll();
    ASSERT_EQ(events.size(), 1u);
    // The library and collections counters have moved since the first arm() too. The reason is
    // still searchIndex and not multiple, because arming again recorded them anew.
    EXPECT_EQ(events[0].reason, HostEventDTO::Reason::searchIndex);
}

// ---- storage diagnostics

std::exception_ptr chainOf(int depth) {
    // The innermost link, and the whole chain at depth 1. Each further level wraps it once more:
    // depth 3 gives "outer 2" around "outer 1" around this ENOENT.
    std::exception_ptr error = std::make_exception_ptr(std::system_error(ENOENT, std::generic_category()));
    for (int level = 1; level < depth; ++level) {
        try {
            try {
                // throw_with_nested() stores the exception being handled at that moment, so the
                // chain so far has to be rethrown and caught first. The outer catch then picks up
                // the wrapped result as the new head.
                std::rethrow_exception(error);
            } catch (...) {
                std::throw_with_nested(Error("outer " + std::to_string(level)));
            }
        } catch (...) {
            error = std::current_exception();
        }
    }
    return error;
}

TEST(RemoteStorageDiagnosticsTests, VersionsAndErrorLines) {
    DiagnosticBundle bundle{std::string("2.4"), std::string("311"), "6.1.0-13-amd64"};
    const std::string text = remoteStorageDiagnostics(chainOf(1), bundle);
    // The kernel release loses everything after its three numbers, and ENOENT is 2 on Linux.
    EXPECT_EQ(text,
              "Paxellon remote storage\nVersion: 2.4 (311)\nLinux: 6.1.0\nError: NSPOSIXErrorDomain (2)");

    // A version passes if it has digits and dots and at most 32 characters. A space, a letter, a
    // 33rd character, an empty string or no value gives "unknown" for the whole text, never a
    // shortened version.
    const std::vector<std::pair<std::optional<std::string>, std::string>> versions{
        {std::string("2.4"), "2.4"},
        {std::string("31 1"), "unknown"},
        {std::string("3a"), "unknown"},
        {std::string(33, '1'), "unknown"},
        {std::string(32, '1'), std::string(32, '1')},
        {std::string(), "unknown"},
        {std::nullopt, "unknown"}};
    for (const auto& [value, expected] : versions) EXPECT_EQ(diagnosticVersionText(value), expected);
    // A missing third number is filled in as 0.
    EXPECT_EQ(kernelVersionText("6.1"), "6.1.0");
    EXPECT_EQ(kernelVersionText("5.15.0-91-generic"), "5.15.0");
}

TEST(RemoteStorageDiagnosticsTests, ChainsAreCutAndDescriptionsNeverWritten) {
    // Six links give four lines, counted from the outermost: "outer 5" down to "outer 2". The
    // ENOENT at the bottom lies beyond the cut, so no NSPOSIXErrorDomain line appears.
    const auto six = scrubbedErrorChain(diagnosticErrorChain(chainOf(6)));
    EXPECT_EQ(six, (std::vector<std::string>{"Error: OtherError (0)", "Error: OtherError (0)",
                                             "Error: OtherError (0)", "Error: OtherError (0)"}));
    const DiagnosticBundle bundle{std::string("1"), std::string("1"), "6.1.0"};
    const std::string text = remoteStorageDiagnostics(std::make_exception_ptr(Error("")), bundle);
    // Title, version, Linux and error lines, with no newline after the last.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << "four lines for a bare error";
    EXPECT_EQ(remoteStorageDiagnostics(chainOf(3), bundle).find("outer"), std::string::npos);

    struct Scan {
        std::string description;
        std::optional<std::string> line;
    };
    // Only the number after the AKS marker may leave the description. The marker matches in either
    // case and with ":" or "=" before the number; the third row has neither sign, and in the
    // fourth the letters sit inside a longer word.
    const std::vector<Scan> scans{{"keychain: AKS error: -25 while unlocking", "AKS: -25"},
                                  {"failed (aks_return=0x1F)", "AKS: 0x1F"},
                                  {"AKS return 5", std::nullopt},
                                  {"xaks: 3", std::nullopt}};
    for (const auto& scan : scans) {
        // An unfamiliar domain is written as OtherError, so its own name does not get out, while
        // the code 7 is kept.
        DiagnosticError link{"OtherDomain", 7, scan.description, std::nullopt, std::nullopt};
        std::vector<std::string> expected{"Error: OtherError (7)"};
        if (scan.line) expected.push_back(*scan.line);
        EXPECT_EQ(scrubbedErrorChain({link}), expected) << scan.description;
    }

    // A keyring that stood in the way is named in words, never its message.
    struct Keyring {
        KeyringState state;
        std::string line;
    };
    for (const auto& row :
         std::vector<Keyring>{{KeyringState::locked, "Keyring: locked"},
                              {KeyringState::noKey, "Keyring: unlocked, without this storage's key"},
                              {KeyringState::noService, "Keyring: no Secret Service on the session bus"},
                              {KeyringState::failed, "Keyring: the Secret Service answered with an error"}}) {
        const std::string keyring =
            remoteStorageDiagnostics(std::make_exception_ptr(KeyringError(
                                         row.state, "org.freedesktop.Secret.Error.IsLocked /home/ana")),
                                     bundle);
        // The leading newline and the joined text require the keyring line to come directly after
        // the error line. The code is 1 for all four states, so only the words tell them apart.
        EXPECT_NE(keyring.find("\nError: OtherError (1)\n" + row.line), std::string::npos) << keyring;
        // The message given to KeyringError contains a home path, which must not reach the text.
        EXPECT_EQ(keyring.find("/home/ana"), std::string::npos) << keyring;
    }
}

}  // namespace
}  // namespace pax::testing
