// The real application with a screen reader listening to it over AT-SPI: its
// windows go, with their menus and controls, and the application ends cleanly
// while the reader listens.

#include "support/Eventually.h"
#include "support/LibraryAppRun.h"

#include <gtest/gtest.h>

namespace {

using namespace pax::testing;
using namespace std::chrono_literals;

LibraryAppRun::Options smallLibrary() {
    LibraryAppRun::Options options;
    options.library.archives = {{"Trips", "Photos/Trips", 3}};
    options.library.withModel = false;
    return options;
}

// Fault caught: the main window's menu bar items, destroyed while a reader
// listened, crashed the application at quit.
TEST(AppScreenReaderPeersTests, QuittingWhileAScreenReaderListensEndsCleanly) {
    LibraryAppRun run(smallLibrary());
    AccessibilityListener reader(run.bus(), run.display());
    run.sidebarShown();
    pressKeys(run.display(), run.window(), QStringLiteral("ctrl+comma"));
    ASSERT_TRUE(eventually([&] { return run.app().windowShown(QStringLiteral("Paxellon Settings")); }))
        << run.app().output();
    // The reader hears the application, so the bridge sends it events.
    reader.waitForEvent("Paxellon");
    EXPECT_EQ(run.stop(), 0);
}

// A closed main window is destroyed at once, menu bar and all; the
// application goes on with its settings and quits cleanly afterwards.
TEST(AppScreenReaderPeersTests, ClosingTheMainWindowWhileAScreenReaderListensKeepsTheApplicationRunning) {
    LibraryAppRun run(smallLibrary());
    AccessibilityListener reader(run.bus(), run.display());
    run.sidebarShown();
    pressKeys(run.display(), run.window(), QStringLiteral("ctrl+comma"));
    ASSERT_TRUE(eventually([&] { return run.app().windowShown(QStringLiteral("Paxellon Settings")); }))
        << run.app().output();
    reader.waitForEvent("Paxellon");
    pressKeys(run.display(), run.window(), QStringLiteral("ctrl+shift+w"));
    ASSERT_TRUE(eventually([&] { return !run.app().windowShown(); })) << run.app().output();
    // Still answering the reader, with the settings window up.
    const auto tree =
        run.waitFor([](const AccessibleTree& tree) { return tree.find("page tab", "Indexing") != nullptr; });
    EXPECT_TRUE(run.app().windowShown(QStringLiteral("Paxellon Settings"))) << tree.describe();
    EXPECT_EQ(run.stop(), 0);
}

}  // namespace
