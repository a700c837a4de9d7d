/*
 * Runs WelcomeView in a real window against a fake set of archive locations, and follows a folder
 * from the add button through the naming sheet to the archive that is finally added. Input goes in
 * as clicks and keys on items found by name. Results are read from the items shown and from the
 * fake, which counts the panels shown and records what was added. The add flow works
 * asynchronously, so a test has to settle after an action before it checks the outcome.
 */
#include "FakeArchiveLocations.h"
#include "Shell/AddArchiveFlow.h"
#include "support/TestSupport.h"
#include "support/ViewHarness.h"

#include <QAbstractItemModel>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

using pax::testing::FakeArchiveLocations;
using pax::testing::ViewHarness;

namespace {

// The wrapper counts the view's openRemote signals in remoteAsked, which a test can read as a
// property of the root item.
const QString welcome = QStringLiteral(
    "import QtQuick\nimport Paxellon.Shell\n"
    "Rectangle { width: 980; height: 660; color: DrevanTheme.background\n"
    "  property int remoteAsked: 0\n"
    "  WelcomeView { objectName: 'welcome'; anchors.fill: parent; locations: fakeLocations\n"
    "    onOpenRemote: parent.remoteAsked += 1 } }");

// locations is declared before view, so it is destroyed after the QML that is bound to it. It must
// also be registered before load, because the wrapper names fakeLocations.
struct Welcome {
    Welcome() {
        view.setContextObject(QStringLiteral("fakeLocations"), &locations);
        view.load(welcome);
    }
    FakeArchiveLocations locations;
    ViewHarness view;
    // Lets the flow's task run, and lays out and draws a frame, as a shown window would.
    void settle() {
        // Work finished in one round can change the scene, and drawing can start more work, so
        // settling and drawing are repeated.
        for (int round = 0; round < 3; ++round) {
            ViewHarness::settle();
            view.grab();
        }
    }
};

}  // namespace

TEST(WelcomeViewTests, OpeningAnotherComputersLibraryOnlyAsksTheRootView) {
    Welcome w;
    EXPECT_EQ(w.view.text(QStringLiteral("welcomeHeadline")),
              QStringLiteral("Search your entire photo archive with words."));
    w.view.click(QStringLiteral("openAnotherComputer"));
    EXPECT_EQ(w.view.root()->property("remoteAsked").toInt(), 1);
    EXPECT_EQ(w.locations.panelsShown, 0);
}

TEST(WelcomeViewTests, TheAddButtonIsDisabledAndInertWhileTheStoreChangesArchives) {
    Welcome w;
    w.locations.setMutating(true);
    ViewHarness::settle();
    EXPECT_FALSE(w.view.enabled(QStringLiteral("addArchiveButton")));
    w.view.click(QStringLiteral("addArchiveButton"));
    // Gives a panel time to appear, so that the zero below means the click did nothing and not
    // that the check came too early.
    w.settle();
    EXPECT_EQ(w.locations.panelsShown, 0);
    w.locations.setMutating(false);
    ViewHarness::settle();
    EXPECT_TRUE(w.view.enabled(QStringLiteral("addArchiveButton")));
}

TEST(WelcomeViewTests, ANamedFolderIsAddedWithTheTrimmedNameOnReturn) {
    const auto folder = pax::testing::makeScratchFolder("paxellon-welcome-");
    std::filesystem::create_directories(folder / "Summer");
    Welcome w;
    // What the fake gives as the picked folder; the sheet shows this path.
    w.locations.chosen = (folder / "Summer").string();
    w.view.click(QStringLiteral("addArchiveButton"));
    w.settle();
    ASSERT_TRUE(w.view.visible(QStringLiteral("nameArchiveSheet")));
    EXPECT_EQ(w.view.text(QStringLiteral("nameArchivePath")),
              QString::fromStdString((folder / "Summer").string()));
    EXPECT_FALSE(w.view.text(QStringLiteral("archiveName")).isEmpty());
    w.view.click(QStringLiteral("archiveName"));
    // Selects the proposed name, so that typing replaces it and does not add to it.
    w.view.key(Qt::Key_A, Qt::ControlModifier);
    w.view.typeText(QStringLiteral("  <i>Beach</i> "));
    w.view.key(Qt::Key_Return);
    w.settle();
    ASSERT_EQ(w.locations.added.size(), 1u);
    // The outer spaces are gone, but the tags are kept as ordinary characters of the name.
    EXPECT_EQ(w.locations.added[0].name, QStringLiteral("<i>Beach</i>"));
    EXPECT_TRUE(w.locations.added[0].excluded.empty());
    // A null result means the sheet is gone from the scene, not merely hidden.
    EXPECT_EQ(w.view.find(QStringLiteral("nameArchiveSheet")), nullptr);
}

TEST(WelcomeViewTests, EscapeCancelsTheSheetAndABlankNameTakesTheProposedOne) {
    const auto folder = pax::testing::makeScratchFolder("paxellon-welcome-");
    std::filesystem::create_directories(folder / "Winter");
    Welcome w;
    w.locations.chosen = (folder / "Winter").string();
    w.view.click(QStringLiteral("addArchiveButton"));
    w.settle();
    ASSERT_NE(w.view.find(QStringLiteral("nameArchiveSheet")), nullptr);
    // Kept for both later checks: the reopened sheet must propose the same name, and a blank entry
    // must fall back to it.
    const auto proposed = w.view.text(QStringLiteral("archiveName"));
    w.view.key(Qt::Key_Escape);
    w.settle();
    EXPECT_EQ(w.view.find(QStringLiteral("nameArchiveSheet")), nullptr);
    EXPECT_TRUE(w.locations.added.empty());

    w.view.click(QStringLiteral("addArchiveButton"));
    w.settle();
    EXPECT_EQ(w.view.text(QStringLiteral("archiveName")), proposed);
    w.view.click(QStringLiteral("archiveName"));
    w.view.key(Qt::Key_A, Qt::ControlModifier);
    w.view.key(Qt::Key_Backspace);
    EXPECT_TRUE(w.view.text(QStringLiteral("archiveName")).isEmpty());
    // An entry of three spaces is not empty but trims to nothing, so it has to be treated like an
    // empty one.
    w.view.typeText(QStringLiteral("   "));
    w.view.click(QStringLiteral("addAndIndex"));
    w.settle();
    ASSERT_EQ(w.locations.added.size(), 1u);
    EXPECT_EQ(w.locations.added[0].name, proposed);
}

TEST(WelcomeViewTests, SkippedFoldersShowTheirCountAndReachTheStore) {
    const auto folder = pax::testing::makeScratchFolder("paxellon-welcome-");
    for (const char* sub : {"raw", "exports", "picks"})
        std::filesystem::create_directories(folder / "Card" / sub);
    Welcome w;
    w.locations.chosen = (folder / "Card").string();
    w.view.click(QStringLiteral("addArchiveButton"));
    w.settle();
    EXPECT_FALSE(w.view.visible(QStringLiteral("skipCountBadge")));
    // The picker does not exist until the disclosure is opened, so there is no model to ask for
    // before that click.
    EXPECT_EQ(w.view.find(QStringLiteral("folderExclusionPicker")), nullptr);
    w.view.click(QStringLiteral("skipFoldersDisclosure"));
    w.settle();
    ASSERT_NE(w.view.find(QStringLiteral("folderExclusionPicker")), nullptr);
    EXPECT_EQ(w.view.item(QStringLiteral("exclusionPickerFrame"))->height(), 260);
    // The picker lists the folders off the main thread; its rows are marked
    // through its model, as its eye buttons do.
    auto* picker = w.view.find(QStringLiteral("folderExclusionPicker"))->property("model").value<QObject*>();
    auto* rows = qobject_cast<QAbstractItemModel*>(picker);
    ASSERT_NE(rows, nullptr);
    // Waits for the three folders, up to 500 rounds of at least 10 ms, so about 5 seconds or more
    // before the assertion below fails.
    for (int round = 0; round < 500 && rows->rowCount() < 3; ++round) {
        QTest::qWait(10);
        w.settle();
    }
    ASSERT_EQ(rows->rowCount(), 3);
    // Looks the row up by its name role, because a test should not rely on the order of the rows.
    // The method is invoked by name since only a QObject pointer is at hand. It is a toggle, so
    // marking the same name twice clears it.
    const auto mark = [&](const QString& name) {
        for (int row = 0; row < rows->rowCount(); ++row)
            if (rows->index(row, 0).data(Qt::UserRole + 1).toString() == name)
                QMetaObject::invokeMethod(picker, "toggleExclusion", Q_ARG(int, row));
        w.settle();
    };
    mark(QStringLiteral("raw"));
    mark(QStringLiteral("exports"));
    EXPECT_TRUE(w.view.visible(QStringLiteral("skipCountBadge")));
    EXPECT_EQ(w.view.text(QStringLiteral("skipCount")), QStringLiteral("2"));
    // The second toggle takes "exports" out again, and the count drops from 2 to 1.
    mark(QStringLiteral("exports"));
    EXPECT_EQ(w.view.text(QStringLiteral("skipCount")), QStringLiteral("1"));
    w.view.click(QStringLiteral("addAndIndex"));
    w.settle();
    ASSERT_EQ(w.locations.added.size(), 1u);
    // The excluded folder is given relative to the chosen one: "raw", not its full path.
    EXPECT_EQ(w.locations.added[0].excluded, std::vector<std::string>{"raw"});
}

TEST(WelcomeViewTests, ATooBroadFolderShowsTheStoresReasonUntilOK) {
    Welcome w;
    w.locations.chosen = "/home/ada";
    w.locations.refusal = QStringLiteral("That's too broad to index. <b>Choose</b> a folder.");
    w.view.click(QStringLiteral("addArchiveButton"));
    w.settle();
    ASSERT_TRUE(w.view.visible(QStringLiteral("tooBroadMessage")));
    // Comparing the whole string, tags included, shows that the reason reaches the item unchanged.
    EXPECT_EQ(w.view.text(QStringLiteral("tooBroadMessage")), *w.locations.refusal);
    EXPECT_EQ(w.view.find(QStringLiteral("nameArchiveSheet")), nullptr);
    w.view.click(QStringLiteral("tooBroadOK"));
    w.settle();
    EXPECT_FALSE(w.view.visible(QStringLiteral("tooBroadMessage")));
    EXPECT_TRUE(w.locations.added.empty());
}
