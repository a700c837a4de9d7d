// The remote browser in the real application: a host in another process
// (the kit's test host on 127.0.0.1) paired from its link pasted into the
// pairing sheet, its tab read on the strip by a screen reader.

#include "AppTrustStore.h"

#include "support/LibraryAppRun.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

using namespace pax::testing;

// The kit's host test program on 127.0.0.1, its library served; quits when
// the object goes.
class TestHost {
public:
    explicit TestHost(const QString& name = {}) {
        process_.setProgram(QStringLiteral(PAXELLON_KIT_TEST_HOST));
        if (!name.isEmpty()) process_.setArguments({QStringLiteral("--name"), name});
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        if (!process_.waitForStarted(30'000)) throw std::runtime_error("the test host did not start");
        while (link_.isEmpty()) {
            if (!process_.canReadLine() && !process_.waitForReadyRead(60'000))
                throw std::runtime_error("the test host printed no invite");
            const QString line = QString::fromUtf8(process_.readLine()).trimmed();
            if (line.startsWith(QStringLiteral("invite "))) link_ = line.mid(7);
        }
        process_.write("serve-library 40\n");
    }
    ~TestHost() {
        process_.write("quit\n");
        if (!process_.waitForFinished(10'000)) process_.kill();
        process_.waitForFinished(10'000);
    }
    const QString& inviteLink() const { return link_; }

private:
    QProcess process_;
    QString link_;
};

namespace fs = std::filesystem;

// Pairs with `host` through the pairing sheet, as a user does: Ctrl+Shift+O,
// the link pasted into its field, Pair.
void pairFromTheSheet(const LibraryAppRun& run, const TestHost& host) {
    const QString& display = run.display();
    pressKeys(display, run.window(), QStringLiteral("ctrl+shift+o"));
    auto sheet =
        run.waitFor([](const AccessibleTree& tree) { return tree.find("", "Pairing link") != nullptr; });
    clickAt(display, sheet.find("", "Pairing link")->extents.center());
    run.paste(host.inviteLink().toStdString());
    sheet = run.waitFor([](const AccessibleTree& tree) {
        const auto* pair = tree.find("push button", "Pair");
        return pair != nullptr && pair->enabled;
    });
    clickAt(display, sheet.find("push button", "Pair")->extents.center());
}

// This computer's client trust store, where the application keeps it.
void prepareTrustStore(const fs::path& home) {
    makeTrustStore(home, home / ".local/share/Drevan/RemoteClient/trust");
}

TEST(AppRemoteTabsPeersTests, APastedLinkPairsAndTheHostsTabShowsOnTheStrip) {
    TestHost host;
    LibraryFixture library;
    library.archives = {{"Trips", "Photos/Trips", 3}};
    LibraryAppRun::Options options;
    options.library = library;
    options.moreHome = prepareTrustStore;
    LibraryAppRun run(options);
    run.sidebarShown();
    pairFromTheSheet(run, host);

    // The host approves at once: the sheet closes and the host's tab is
    // selected and, once its session is connected, reads as reachable.
    const auto tree = run.waitFor([](const AccessibleTree& tree) {
        const auto* tab = tree.find("push button", "Test Host");
        return tab != nullptr && tab->selected && tab->description.empty() &&
               tree.find("", "Pairing link") == nullptr;
    });
    const auto* thisComputer = tree.find("push button", "This Computer");
    ASSERT_NE(thisComputer, nullptr) << tree.describe();
    EXPECT_FALSE(thisComputer->selected) << tree.describe();
    EXPECT_NE(tree.find("push button", "Close Test Host"), nullptr) << tree.describe();
    // The strip sits above the remote library, This Computer first.
    const auto* tab = tree.find("push button", "Test Host");
    EXPECT_LT(thisComputer->extents.x(), tab->extents.x()) << tree.describe();
    EXPECT_EQ(thisComputer->extents.y(), tab->extents.y()) << tree.describe();

    const QImage shot = run.shot("remote-tab.png");
    // Kept for a look when PAXELLON_VIEW_SHOTS names a folder.
    if (const QString folder = qEnvironmentVariable("PAXELLON_VIEW_SHOTS"); !folder.isEmpty())
        shot.save(folder + "/app-remote-tab.png");
    const QRect strip(0, tab->extents.y() - run.geometry().y(), shot.width(), tab->extents.height());
    EXPECT_GT(distinctColours(shot, strip), 4u);
    EXPECT_EQ(run.stop(), 0);
}

// A host whose name holds markup: its tab opens, the window stays up, and the
// Window menu's item for the tab shows the name as it is written.
TEST(AppRemoteTabsPeersTests, AHostNamedWithMarkupOpensItsTabAndItsNameShowsAsWritten) {
    const std::string name = "<b>Studio</b> & <img src=\"file:///nowhere/x.png\">";
    TestHost host(QString::fromStdString(name));
    LibraryFixture library;
    library.archives = {{"Trips", "Photos/Trips", 3}};
    LibraryAppRun::Options options;
    options.library = library;
    options.moreHome = prepareTrustStore;
    LibraryAppRun run(options);
    run.sidebarShown();
    pairFromTheSheet(run, host);
    run.waitFor([&](const AccessibleTree& tree) {
        const auto* tab = tree.find("push button", name);
        return tab != nullptr && tab->selected && tree.find("", "Pairing link") == nullptr;
    });

    const auto bar =
        run.waitFor([](const AccessibleTree& tree) { return tree.find("", "Window") != nullptr; });
    clickAt(run.display(), bar.find("", "Window")->extents.center());
    const auto menu = run.waitFor([&](const AccessibleTree& tree) {
        const auto* item = tree.find("", "Show " + name);
        return item != nullptr && item->showing;
    });
    const QImage shot = run.shot("markup-host-window-menu");
    if (const QString folder = qEnvironmentVariable("PAXELLON_VIEW_SHOTS"); !folder.isEmpty())
        shot.save(folder + "/app-markup-host-window-menu.png");
    pressKeys(run.display(), run.window(), QStringLiteral("Escape"));
    EXPECT_EQ(run.stop(), 0);
}

}  // namespace
