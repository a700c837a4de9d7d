/*
 * Covers the sheet that edits which folders of an archive are skipped, from its model alone up to
 * the loaded QML. showArchive() loads an archive's saved set, and appear() and disappear() bracket
 * a showing, during which the root is looked up in the background and access to it is held. Edits
 * are weighed against the saved set to decide on the warning and the button title, and save()
 * sends the edited set out by signal; where a test needs it stored, the test does that itself.
 * AccessLog replaces the system's access calls, so starts and stops can be counted. Root lookups
 * finish later, so tests poll with eventually before they read the result.
 */
#include "Sheets/ManageExclusionsModel.h"
#include "SheetsTestSupport.h"
#include "Sources/ScopedAccess.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "UnresponsiveDrive.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"
#include "support/ViewHarness.h"

#include <QQuickItem>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>

using namespace pax;
using namespace pax::testing;

namespace {

// Counts the starts and stops of access per path.
struct AccessLog {
    // A start is recorded even when it is refused, so this counts attempts, while stopped counts
    // releases.
    std::vector<std::string> started;
    std::vector<std::string> stopped;
    // The answer given to each start; a test sets it to false to have access refused.
    bool grant = true;
    AccessLog() {
        // The handlers are shared by the whole process and capture this object, so the log must
        // stay at its address and outlive whatever may still stop access.
        ScopedAccess::setHandlersForTesting({[this](const std::string& url) {
                                                 started.push_back(url);
                                                 return grant;
                                             },
                                             [this](const std::string& url) { stopped.push_back(url); }});
    }
    // Takes the handlers out again; otherwise later calls would write into a destroyed log.
    ~AccessLog() { ScopedAccess::setHandlersForTesting({}); }
};

struct Exclusions : ::testing::Test {
    SheetsStore harness;
    LibraryStore& store = *harness.store;
    std::filesystem::path root = makeScratchFolder("paxellon-exclusions-");
    // Declared before model, so it is destroyed after it. A stop that comes from the model's
    // destructor still finds the log alive.
    AccessLog access;
    ManageExclusionsModel model;
    Exclusions() {
        std::filesystem::create_directories(root / "Raw");
        std::filesystem::create_directories(root / "Exports");
        std::filesystem::create_directories(root / "Trips");
        Archive archive = namedArchive(3, "Card 12");
        // Archive 3 has a real folder and a bookmark to it, with Exports already skipped. Archive
        // 4 is given no bookmark here, so its root cannot be found.
        archive.rootBookmark = SecurityScopedBookmarkStore::makeBookmark(root.string());
        archive.excludedPaths = {"Exports"};
        Archive gone = namedArchive(4, "Gone");
        gone.excludedPaths = {"Old", "Older"};
        store.setArchives({archive, gone});
        model.setStore(&store);
    }
};

}  // namespace

TEST_F(Exclusions, SkippingANewFolderWarnsAndIncludingItAgainTakesTheWarningBack) {
    model.showArchive(3);
    model.appear();
    ASSERT_TRUE(eventually([&] { return model.hasRoot(); }));
    EXPECT_EQ(model.excluded(), QStringList({"Exports"}));
    EXPECT_FALSE(model.showsWarning());
    EXPECT_EQ(model.saveTitle(), "Save");

    // What counts is a folder missing from the saved set {"Exports"}, not the size of the edit.
    // {"Raw"} holds one folder, as the saved set does, and still warns because Raw is new; the
    // empty set adds nothing and so does not.
    struct Step {
        QStringList set;
        bool warning;
        QString title;
    } steps[] = {
        {{"Exports", "Raw"}, true, "Save & Remove"},
        {{"Exports"}, false, "Save"},
        {{}, false, "Save"},
        {{"Raw"}, true, "Save & Remove"},
    };
    for (const auto& step : steps) {
        model.setExcluded(step.set);
        EXPECT_EQ(model.showsWarning(), step.warning) << step.set.join(',').toStdString();
        EXPECT_EQ(model.saveTitle(), step.title);
    }
    QSignalSpy saved(&model, &ManageExclusionsModel::saved);
    // Trips is a new folder too, but the signal must carry the whole edited set and not just the
    // addition.
    model.setExcluded({"Exports", "Trips"});
    model.save();
    ASSERT_EQ(saved.count(), 1);
    EXPECT_EQ(saved[0][0].toStringList(), QStringList({"Exports", "Trips"}));
}

TEST_F(Exclusions, AccessToTheRootIsHeldWhileShownAndStoppedExactlyOnce) {
    {
        // A sheet of its own, in a block, so that its destructor runs before the last count. The
        // fixture's model is not shown in this test and adds nothing to the log.
        ManageExclusionsModel sheet;
        sheet.setStore(&store);
        sheet.showArchive(3);
        sheet.appear();
        EXPECT_TRUE(eventually([&] { return sheet.hasRoot(); }));
        EXPECT_EQ(sheet.rootPath().toStdString(), root.string());
        ASSERT_EQ(access.started.size(), 1u);
        EXPECT_TRUE(access.stopped.empty());
        // The second call must do nothing: access was released by the first, and neither this call
        // nor the destructor may release it again.
        sheet.disappear();
        sheet.disappear();
        EXPECT_EQ(access.stopped.size(), 1u);
    }
    EXPECT_EQ(access.stopped.size(), 1u);

    // Access that did not start is never stopped.
    access.grant = false;
    {
        ManageExclusionsModel sheet;
        sheet.setStore(&store);
        sheet.showArchive(3);
        sheet.appear();
        // A refused start does not keep the root from being shown. This sheet is destroyed without
        // disappear(), so the destructor too must know that there is nothing to stop.
        EXPECT_TRUE(eventually([&] { return sheet.hasRoot(); }));
    }
    // The refused attempt brings the starts to two, while the stops stay at the one from the first
    // sheet.
    EXPECT_EQ(access.started.size(), 2u);
    EXPECT_EQ(access.stopped.size(), 1u);
}

TEST_F(Exclusions, ASheetStartsFromTheArchiveItIsPreparedForAndFindsItsRootAgainEachShowing) {
    // The sheet comes on screen before the window hands it its archive.
    model.appear();
    model.showArchive(3);
    EXPECT_EQ(model.excluded(), QStringList({"Exports"}));
    EXPECT_FALSE(model.showsWarning());
    EXPECT_TRUE(eventually([&] { return model.hasRoot(); }));

    // An edit left unsaved is gone at the next showing.
    model.setExcluded({"Exports", "Raw"});
    model.disappear();
    // Loading the archive again is what drops the unsaved edit, even though the id has not
    // changed.
    model.showArchive(3);
    model.appear();
    EXPECT_EQ(model.excluded(), QStringList({"Exports"}));
    EXPECT_FALSE(model.showsWarning());
    EXPECT_TRUE(eventually([&] { return model.hasRoot(); }));

    // The folder gone since: the sheet shows its opening message, not the old tree.
    model.disappear();
    std::filesystem::remove_all(root);
    model.showArchive(3);
    model.appear();
    // Waits for the lookup to end rather than for hasRoot() to be false, which is also true while
    // the lookup is still running and would prove nothing.
    EXPECT_TRUE(eventually([&] { return !model.isOpening(); }));
    EXPECT_FALSE(model.hasRoot());
    EXPECT_EQ(model.excluded(), QStringList({"Exports"}));
    // The two showings that found the folder account for two starts and two stops. The third found
    // no folder and must not have asked for access.
    EXPECT_EQ(access.started.size(), 2u);
    EXPECT_EQ(access.stopped.size(), 2u);
}

TEST_F(Exclusions, AGoneDriveKeepsOpeningStartsNoAccessAndSavesTheSetUnchanged) {
    model.showArchive(4);
    model.appear();
    EXPECT_TRUE(eventually([&] { return !model.isOpening(); }));
    EXPECT_FALSE(model.hasRoot());
    // The lookup has ended, yet the text stays the opening message. A drive that does not answer
    // gets a different sentence.
    EXPECT_EQ(model.openingText(), QStringLiteral("Opening this drive…"));
    EXPECT_TRUE(access.started.empty());
    QSignalSpy saved(&model, &ManageExclusionsModel::saved);
    // Saving must work without a root: the set comes from the archive, so a drive that is away
    // does not lose its exclusions.
    model.save();
    ASSERT_EQ(saved.count(), 1);
    EXPECT_EQ(saved[0][0].toStringList(), QStringList({"Old", "Older"}));
    model.disappear();
    EXPECT_TRUE(access.stopped.empty());
}

TEST_F(Exclusions, TheSheetBindsEscapeAndReturnAndShowsThePickerForTheRoot) {
    // Nothing here calls appear(); the sheet has to do it when it comes on screen, or the root
    // would not be found below.
    model.showArchive(3);
    ViewHarness view;
    view.setContextObject(QStringLiteral("exclusions"), &model);
    view.load(QStringLiteral(
        "import QtQuick\nimport Paxellon.Sheets\nManageExclusionsSheet { model: exclusions }"));
    ViewHarness::settle();
    ASSERT_TRUE(eventually([&] { return model.hasRoot(); }));
    // A second settle lets the view take up the root that has just arrived, before its visibility
    // is read.
    ViewHarness::settle();
    EXPECT_EQ(view.text("exclusionsTitle"), "Excluded folders — Card 12");
    EXPECT_TRUE(view.visible("exclusionsPickerFrame"));
    EXPECT_FALSE(view.visible("exclusionsOpening"));
    EXPECT_FALSE(view.visible("exclusionsWarning"));
    EXPECT_EQ(view.text("exclusionsSave"), "Save");

    // Each folder's symbols are the theme's (a font may have no glyph for
    // them): the folder, and the eye that skips it or the struck eye of one skipped.
    ASSERT_TRUE(eventually([&] { return view.find("exclusionSymbol-Raw") != nullptr; }));
    auto symbol = [&](const char* name) {
        QObject* found = view.find(QString::fromLatin1(name));
        return found && found->property("valid").toBool() ? found->property("name").toString()
                                                          : QStringLiteral("<none>");
    };
    for (const char* folder : {"Exports", "Raw", "Trips"})
        EXPECT_EQ(symbol(qPrintable(QStringLiteral("folderSymbol-") + QLatin1String(folder))), "folder")
            << folder;
    EXPECT_EQ(symbol("exclusionSymbol-Exports"), "eye.slash.fill");
    EXPECT_EQ(symbol("exclusionSymbol-Raw"), "eye");
    view.keep("exclusions-picker");

    // The edit goes through the model, so the open sheet must update its warning, its button and
    // Raw's eye from the model's signals.
    model.setExcluded({"Exports", "Raw"});
    ViewHarness::settle();
    EXPECT_TRUE(view.visible("exclusionsWarning"));
    EXPECT_EQ(view.text("exclusionsSave"), "Save & Remove");
    EXPECT_EQ(symbol("exclusionSymbol-Raw"), "eye.slash.fill");

    QSignalSpy saved(&model, &ManageExclusionsModel::saved);
    QSignalSpy cancelled(&model, &ManageExclusionsModel::cancelled);
    view.key(Qt::Key_Return);
    EXPECT_EQ(saved.count(), 1);
    // Return sends the signal but nothing here hides the sheet, so the same view can go on to take
    // Escape.
    view.key(Qt::Key_Escape);
    EXPECT_EQ(cancelled.count(), 1);
}

// Saved, then shown again for the same archive: the sheet starts from the
// saved set, so the folders saved are no news, with a plain Save and no
// warning. Fault caught: the warning and the button kept what they read
// against the archive as it was before the save.
TEST_F(Exclusions, ASheetShownAgainAfterASaveWeighsTheEditAgainstTheSavedSet) {
    model.showArchive(3);
    ViewHarness view;
    view.setContextObject(QStringLiteral("exclusions"), &model);
    // The sheet sits inside an Item, so the test can hide and show it alone while the view around
    // it stays loaded.
    view.load(
        QStringLiteral("import QtQuick\nimport Paxellon.Sheets\n"
                       "Item { ManageExclusionsSheet { objectName: 'sheet'; model: exclusions } }"));
    ViewHarness::settle();
    model.setExcluded({"Exports", "Raw"});
    ViewHarness::settle();
    EXPECT_EQ(view.text("exclusionsSave"), "Save & Remove");

    // The window saves the set and hides the sheet; the store's archive now skips both.
    model.save();
    view.item("sheet")->setVisible(false);
    // A changed copy is put back, and index 0 is archive 3. This must come before showArchive(),
    // which reads the saved set from the store.
    auto archives = store.archives();
    archives[0].excludedPaths = {"Exports", "Raw"};
    store.setArchives(archives);
    model.showArchive(3);
    view.item("sheet")->setVisible(true);
    ViewHarness::settle();
    EXPECT_EQ(model.excluded(), QStringList({"Exports", "Raw"}));
    // The model's set is the same as before the save, so the title can change only if it is worked
    // out again against the new saved set.
    EXPECT_EQ(view.text("exclusionsSave"), "Save");
    EXPECT_FALSE(view.visible("exclusionsWarning"));
}

TEST_F(Exclusions, AGoneDriveShowsOpeningThisDrive) {
    model.showArchive(4);
    ViewHarness view;
    view.setContextObject(QStringLiteral("exclusions"), &model);
    view.load(QStringLiteral(
        "import QtQuick\nimport Paxellon.Sheets\nManageExclusionsSheet { model: exclusions }"));
    ViewHarness::settle();
    // No wait for the lookup is needed: the message is the same while it runs and after it has
    // found no root.
    EXPECT_TRUE(view.visible("exclusionsOpening"));
    EXPECT_EQ(view.text("exclusionsOpeningText"), "Opening this drive…");
    EXPECT_FALSE(view.visible("exclusionsPickerFrame"));
}

TEST_F(Exclusions, ADriveThatStoppedAnsweringIsReportedWhileTheWindowKeepsTurning) {
    UnresponsiveDrive drive;
    // Without the mounted drive the rest would test nothing, so stop here and print why it could
    // not be set up.
    ASSERT_TRUE(drive.mounted()) << drive.error;
    Archive share = namedArchive(5, "Share");
    share.rootBookmark = drive.bookmark;
    store.setArchives({share});
    model.showArchive(5);
    ViewHarness view;
    view.setContextObject(QStringLiteral("exclusions"), &model);
    view.load(QStringLiteral(
        "import QtQuick\nimport Paxellon.Sheets\nManageExclusionsSheet { model: exclusions }"));
    // Read right after loading, with no settle between: the load must return while the lookup is
    // still waiting for the drive.
    EXPECT_TRUE(model.isOpening());
    EXPECT_EQ(view.text("exclusionsOpeningText"), "Opening this drive…");

    int ticks = 0;
    QTimer timer;
    timer.setInterval(20);
    // A tick can arrive only when the main loop turns. If the lookup blocked this thread, ticks
    // would still be 0 when it ended.
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    EXPECT_TRUE(eventually([&] { return !model.isOpening(); }));
    timer.stop();
    // Tells a lookup that gave up by itself from one that ended because the watchdog cut the drive
    // off.
    EXPECT_FALSE(drive.watchdogFired()) << "the sheet waited on the drive until the watchdog aborted it";
    EXPECT_GT(ticks, 0) << "the main loop stood still while the sheet opened the drive";
    EXPECT_FALSE(model.hasRoot());
    ViewHarness::settle();
    EXPECT_TRUE(view.visible("exclusionsOpening"));
    EXPECT_FALSE(view.visible("exclusionsPickerFrame"));
    EXPECT_EQ(view.text("exclusionsOpeningText"),
              "Share isn't responding. If it's on a network drive, check the connection and try again.");
    // The sentence is wrapped inside the sheet, not spilling past its edges.
    QQuickItem* text = view.item("exclusionsOpeningText");
    // Maps the text's corners into the scene, so its edges can be compared with the root's width
    // wherever the text is nested.
    const QRectF box = text->mapRectToScene(QRectF(0, 0, text->width(), text->height()));
    EXPECT_GE(box.left(), 0);
    EXPECT_LE(box.right(), view.root()->property("width").toDouble());
    EXPECT_FALSE(text->property("truncated").toBool());
    // The sentence is too long for one line, so at least two lines, with no truncation and no
    // content wider than the item, show that it really wrapped.
    EXPECT_GE(text->property("lineCount").toInt(), 2);
    EXPECT_LE(text->property("contentWidth").toDouble(), text->width());
    view.keep("exclusions-not-responding");
}
