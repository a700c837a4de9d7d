/*
 * Loads the activity panel and its pill as QML scenes over a store and checks what they show, what
 * a screen reader would read and what clicks change in the store. State is put in through the
 * store's setters, passes through ActivityCentreModel, which the scenes know as "centre", and is
 * read back from items found by object name. The model must be set as context object before a
 * scene is loaded. After a later change the event loop has to settle, or the check has to poll
 * with eventually, before the items can be trusted to have caught up.
 */
#include "Database/DataFolder.h"
#include "Embeddings/PhotoEmbedder.h"
#include "Sheets/ActivityCentreModel.h"
#include "SheetsTestSupport.h"
#include "StoreTestSupport.h"
#include "support/Eventually.h"
#include "support/PlainTextChecks.h"
#include "support/TestSupport.h"
#include "support/ViewHarness.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QAccessible>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

// Statically linked QML modules are not registered by themselves. These imports pull in the
// plugins, so that the import lines of the scenes below can resolve.
Q_IMPORT_QML_PLUGIN(Paxellon_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Paxellon_SheetsPlugin)

using namespace pax;
using namespace pax::testing;
using Kind = IndexPhase::Kind;

namespace {

// Returns an empty string when the object has no accessible interface, which also covers a null
// object, so a missing item fails the comparison instead of crashing the test.
QString accessibleName(QObject* object) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
    return face ? face->text(QAccessible::Name) : QString();
}

// How a message names the disk that holds the library's folder: by its label,
// else by where it is mounted, as findmnt reads them.
QString libraryDisk() {
    QProcess findmnt;
    findmnt.start(
        QStringLiteral("findmnt"),
        {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("-o"), QStringLiteral("LABEL,TARGET"),
         QStringLiteral("-T"), QString::fromStdString(applicationDataDirectory().string())});
    findmnt.waitForFinished(30000);
    // A disk without a label leaves only a leading blank before its mount point. Trimming removes
    // it, so the split yields one field instead of two.
    const QStringList fields =
        QString::fromUtf8(findmnt.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
    if (fields.size() == 2 && !fields[0].isEmpty())
        return QStringLiteral("the disk \u201C") + fields[0] + QStringLiteral("\u201D");
    // Taking the last field gives the mount point when the label is absent. value() returns an
    // empty string for an index out of range, so odd output cannot crash here.
    return QStringLiteral("the disk mounted at ") + fields.value(fields.size() - 1);
}

// Names such as rowTitle and rowControls repeat in the rows, so a search of the whole scene could
// find the wrong one. The row is found first and the child is looked up below it.
QObject* childOf(const ViewHarness& view, const QString& parent, const QString& child) {
    return findBelow(view.find(parent), child);
}

// The marker text keeps an absent child apart from one whose text is empty, and makes the failure
// message say so.
QString childText(const ViewHarness& view, const QString& parent, const QString& child) {
    QObject* object = childOf(view, parent, child);
    return object ? object->property("text").toString() : QStringLiteral("<missing>");
}

// isVisible also takes the ancestors into account, so a child inside a hidden parent counts as
// hidden. A missing child does too, which means that a false result alone does not prove that the
// item exists.
bool childVisible(const ViewHarness& view, const QString& parent, const QString& child) {
    auto* item = qobject_cast<QQuickItem*>(childOf(view, parent, child));
    return item && item->isVisible();
}

// Every scene below has this root function, since the theme is a QML singleton.
void setReduceMotion(ViewHarness& view, bool on) {
    // A QML function without typed parameters takes its arguments as QVariant, hence the type
    // named in Q_ARG. A failed ASSERT leaves this helper only, and the calling test goes on.
    ASSERT_TRUE(QMetaObject::invokeMethod(view.root(), "setReduceMotion", Q_ARG(QVariant, on)));
    ViewHarness::settle();
}

// The activity panel over the model named "centre".
void loadActivityPanel(ViewHarness& view) {
    view.load(
        QStringLiteral("import QtQuick\nimport Paxellon.Shell\nimport Paxellon.Sheets\n"
                       "Rectangle { width: 340; height: 440; color: DrevanTheme.surface\n"
                       "  function setReduceMotion(on) { DrevanTheme.reduceMotion = on }\n"
                       "  ActivityPanel { objectName: 'panel'; model: centre } }"));
    ViewHarness::settle();
}

// Members are destroyed in reverse order, so the view and its bindings go before the model they
// read, and the model goes before the harness that owns the store. Keep this order when adding
// members.
struct Views : ::testing::Test {
    SheetsStore harness;
    LibraryStore& store = *harness.store;
    ActivityCentreModel model;
    ViewHarness view;
    Views() {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        model.setStore(&store);
        view.setContextObject(QStringLiteral("centre"), &model);
    }
    // Loading is left to the tests, so that most of them can fill the store first and check the
    // state in which the scene opens.
    void loadPanel() { loadActivityPanel(view); }
    // The scene is much larger than the pill, which leaves room for the panel that opens from it
    // and for a pointer position outside the pill.
    void loadPill() {
        view.load(
            QStringLiteral("import QtQuick\nimport Paxellon.Shell\nimport Paxellon.Sheets\n"
                           "Rectangle { width: 420; height: 520; color: DrevanTheme.background\n"
                           "  function setReduceMotion(on) { DrevanTheme.reduceMotion = on }\n"
                           "  ActivityPill { objectName: 'pill'; x: 190; y: 8; model: centre } }"));
        ViewHarness::settle();
    }
    void hover(const QString& objectName) {
        QTest::mouseMove(view.window(), view.scenePoint(objectName));
        ViewHarness::settle();
    }
};

}  // namespace

// Fills one entry for each section at once, so the headers, the rows and the storage banner are
// checked side by side. The empty state and the search offer must then stay away.
TEST_F(Views, ThePanelListsEachSectionUnderItsHeader) {
    store.setStorageLimitReached(true);
    store.setIndexing(runOf("Card 12", progressOf(Kind::processing, 42, 100)));
    store.setArchives({namedArchive(4, "Backup")});
    // The queue holds archive ids, and the row's title comes from the archive list, so the archive
    // with id 4 is set as well.
    store.setScanNewQueue({4});
    store.setRecentActivity(
        {{QUuid::createUuid(), ActivityRecord::Kind::failed, "Indexing failed", "Card 9"}});
    loadPanel();

    EXPECT_TRUE(view.visible("storageBanner"));
    EXPECT_EQ(view.text("storageBannerMessage"),
              "Indexing paused at 50 GB. Raise the limit or clear previews to continue.");
    EXPECT_FALSE(view.visible("diskBanner"));
    EXPECT_EQ(view.text("activeHeader"), "ACTIVE");
    EXPECT_EQ(view.text("queuedHeader"), "QUEUED");
    EXPECT_EQ(view.text("finishedHeader"), "FINISHED");
    EXPECT_EQ(childText(view, "active_indexing", "rowTitle"), "Indexing Card 12");
    EXPECT_EQ(childText(view, "active_indexing", "rowSubtitle"), "42 / 100 · 0 bytes/s");
    EXPECT_EQ(childText(view, "active_indexing", "rowPercent"), "42%");
    // Queued rows are named by their section and a row id that contains the archive id, while
    // finished rows are named by their index, as in finished_0.
    EXPECT_EQ(childText(view, "queued_queued:4", "rowSubtitle"), "Next in line");
    EXPECT_EQ(childText(view, "finished_0", "rowTitle"), "Indexing failed");
    EXPECT_FALSE(view.visible("emptyState"));
    EXPECT_FALSE(view.visible("offerSection"));
    EXPECT_EQ(accessibleName(view.find("storageSettingsButton")), "Storage Settings");

    view.click("storageSettingsButton");
    // The button does not open settings by itself in this test: what can be observed is the tab it
    // asks the store for.
    EXPECT_EQ(store.requestedSettingsTab(), std::optional<QString>("storage"));
}

// The percentage and the buttons exchange visibility on hover. Two archives are queued so that
// removing one can be told apart from emptying the queue.
TEST_F(Views, HoveringARowSwapsItsPercentageForItsButtons) {
    store.setIndexing(runOf("Card", progressOf(Kind::processing, 1, 4)));
    store.setArchives({namedArchive(4, "Backup"), namedArchive(5, "Cards")});
    store.setScanNewQueue({4, 5});
    loadPanel();
    EXPECT_TRUE(childVisible(view, "active_indexing", "rowPercent"));
    EXPECT_FALSE(childVisible(view, "active_indexing", "rowControls"));

    hover(QStringLiteral("active_indexing"));
    EXPECT_FALSE(childVisible(view, "active_indexing", "rowPercent"));
    EXPECT_TRUE(childVisible(view, "active_indexing", "rowControls"));
    EXPECT_EQ(accessibleName(childOf(view, "active_indexing", "control_cancel")), "Cancel indexing");
    EXPECT_EQ(accessibleName(childOf(view, "active_indexing", "control_expand")), "Show full progress");

    // The tap on the row opens the full panel.
    view.click(QStringLiteral("active_indexing"), QPointF(60, 10));
    // The click lands near the row's left edge, away from its buttons, so it is the row's own tap
    // that expands the indexing progress.
    EXPECT_TRUE(store.isIndexingExpanded());

    hover(QStringLiteral("queued_queued:4"));
    auto* remove = qobject_cast<QQuickItem*>(childOf(view, "queued_queued:4", "control_remove"));
    ASSERT_TRUE(remove);
    EXPECT_EQ(accessibleName(remove), "Remove from queue");
    // The button is hit by position because its name is not unique to one row. Its centre is
    // mapped from its own coordinates to the scene, and the row is already hovered, since the
    // buttons are hidden before that.
    const QPointF centre = remove->mapToScene(QPointF(remove->width() / 2, remove->height() / 2));
    view.clickAt(centre.toPoint());
    ViewHarness::settle();
    EXPECT_EQ(store.queuedScanIDs(), IDList({5}));
}

// The disk banner and the search offer are not work in progress, so they appear together with the
// empty state and do not suppress it.
TEST_F(Views, NothingToShowReadsAllCaughtUpAboveTheOffer) {
    store.setDiskSpaceLow(true);
    store.setPhotosNeedingEmbedding(3);
    loadPanel();
    EXPECT_TRUE(view.visible("diskBanner"));
    // Nothing runs: what waits for room is the preview upgrade, on the disk
    // that holds the library (as findmnt names it).
    const QString expected = QStringLiteral("Preview upgrades paused so they won\u2019t fill ") +
                             libraryDisk() +
                             QStringLiteral(". Free up space on it and they resume on their own.");
    // The message is polled because it may not name the disk on the first pass. The last text seen
    // is printed if the wait runs out.
    EXPECT_TRUE(eventually([&] {
        ViewHarness::settle();
        return view.text("diskBannerMessage") == expected;
    })) << view.text("diskBannerMessage").toStdString();
    EXPECT_TRUE(view.visible("emptyState"));
    EXPECT_EQ(view.text("emptyTitle"), "All caught up");
    EXPECT_FALSE(view.visible("activeSection"));
    EXPECT_TRUE(view.visible("offerSection"));
    EXPECT_EQ(view.text("offerText"), "3 photos aren't searchable yet");
    EXPECT_EQ(accessibleName(view.find("prepareSearchButton")), "Prepare Search");
    view.click("prepareSearchButton");
    // Here the press ends in a notice. PressingPrepareSearchStartsThePass opens the library and
    // sets an embedder, and requires that no notice appears.
    EXPECT_TRUE(store.noticeMessage().has_value());
}

// Vectors from the preview's width.
class WidthEmbedder : public PhotoEmbedder {
public:
    // Goes through embedImage one preview at a time, so the result has one vector per preview, in
    // the same order.
    std::vector<std::vector<float>> embedImages(const std::vector<PreviewImage>& list) override {
        std::vector<std::vector<float>> vectors;
        for (const auto& image : list) vectors.push_back(embedImage(image));
        return vectors;
    }
    // Yields a unit vector with a single 1 at the width modulo 512: a width of 600 sets index 88.
    // The result is repeatable without a real model, and previews whose widths differ by a
    // multiple of 512 get the same vector.
    std::vector<float> embedImage(const PreviewImage& image) override {
        std::vector<float> vector(512, 0.0f);
        vector[static_cast<std::size_t>(image.width) % 512] = 1.0f;
        return vector;
    }
    // Uses the byte length of the text in the same way, so "dog" sets index 3. Images and texts
    // share the length of 512, which lets their vectors be compared.
    std::vector<float> embedText(std::string_view text) override {
        std::vector<float> vector(512, 0.0f);
        vector[text.size() % 512] = 1.0f;
        return vector;
    }
};

// With an open library and an embedder, "Prepare Search" starts the pass:
// the offer goes and the pass shows among the active work. Fault caught: a
// button that reaches no pass and asks for a restart instead.
TEST(PrepareSearchView, PressingPrepareSearchStartsThePass) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    StoreHarness harness;
    LibraryStore& store = *harness.store;
    runToEnd(store.open());
    // Opening must have produced both the database and the preview store. The test stops here if
    // not, since a pass that fails to start would then say nothing about the button.
    ASSERT_NE(store.db(), nullptr);
    ASSERT_NE(store.previewStore(), nullptr);
    const auto indexFolder = makeScratchFolder("paxellon-prepare-search-");
    // The index goes to a scratch folder, set before the pass can start, so that the test writes
    // its index there and can delete it afterwards.
    store.setSearchIndexFolderForTesting(indexFolder);
    store.setEmbedder(std::make_shared<WidthEmbedder>());
    store.setPhotosNeedingEmbedding(3);
    ActivityCentreModel model;
    model.setStore(&store);
    ViewHarness view;
    view.setContextObject(QStringLiteral("centre"), &model);
    loadActivityPanel(view);
    ASSERT_TRUE(view.visible("offerSection"));

    view.click("prepareSearchButton");
    // Checked before the event loop settles: the click itself must have started the task, and a
    // quick pass could be over by a later check.
    EXPECT_TRUE(store.embeddingTask()) << "no pass started";
    // The streamed message is evaluated only when the expectation fails, that is when a notice
    // exists, so the dereference does not touch an empty optional.
    EXPECT_FALSE(store.noticeMessage()) << store.noticeMessage()->toStdString();
    ViewHarness::settle();
    EXPECT_FALSE(view.visible("offerSection"));
    EXPECT_TRUE(view.visible("activeSection"));

    // Waits for both the task and the index change to end. Removing the folder or leaving the test
    // earlier would pull files and objects away from work still running.
    EXPECT_TRUE(eventually([&] { return !store.embeddingTask() && !store.embeddingIndexMutation(); }));
    std::filesystem::remove_all(indexFolder);
}

// Twelve rows need more than the limit, so the panel stays at 420 while the scroller's content is
// taller. With one row left it must shrink below 200, which shows that 420 is a ceiling and not a
// fixed height.
TEST_F(Views, ALongPanelStopsAt420AndScrolls) {
    std::vector<Archive> archives;
    IDList queue;
    for (int i = 1; i <= 12; ++i) {
        archives.push_back(namedArchive(i, "Drive " + std::to_string(i)));
        queue.push_back(i);
    }
    store.setArchives(archives);
    store.setScanNewQueue(queue);
    loadPanel();
    EXPECT_EQ(view.item("panel")->height(), 420);
    EXPECT_GT(view.property("activityScroller", "contentHeight").toDouble(), 420);

    store.setScanNewQueue({1});
    // The rows go and the panel is laid out again over the next frames.
    EXPECT_TRUE(pax::testing::eventually([&] {
        ViewHarness::settle();
        view.grab();
        return view.item("panel")->height() < 200;
    })) << view.property("activityScroller", "contentHeight").toDouble()
        << " rows " << model.queuedRows()->count();
}

// A record's title and status are read whole at the panel's width: they wrap
// and the row grows, where cutting their middle hid the count of files set
// aside and the reason. Each row lies below the one before it.
TEST_F(Views, ARecordsLongTitleAndStatusWrapWhole) {
    store.setRecentActivity(
        {{QUuid::createUuid(), ActivityRecord::Kind::failed,
          "Couldn't index 2 files in Holiday Pictures 2024",
          "1 preview couldn't be created \u00B7 1 skipped (no camera data)"},
         {QUuid::createUuid(), ActivityRecord::Kind::failed, "Relink Card 12",
          "Paxellon lost access to this drive. Right-click it in the sidebar and choose Relink to Folder "
          "\u2014 your index is kept."},
         {QUuid::createUuid(), ActivityRecord::Kind::success, "Scanned Card 9", "No new files"}});
    loadPanel();
    // Holds the bottom edge of the previous row in scene coordinates. The next row may start
    // exactly there but not above it.
    double below = 0;
    for (const char* name : {"finished_0", "finished_1", "finished_2"}) {
        auto* row = view.item(QString::fromLatin1(name));
        // Rows and texts have different parents, so their boxes are mapped to the scene before
        // they are compared.
        const QRectF rowBox = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
        EXPECT_GE(rowBox.top(), below) << name << " overlaps the row before it";
        below = rowBox.bottom();
        for (const char* part : {"rowTitle", "rowSubtitle"}) {
            auto* text = qobject_cast<QQuickItem*>(
                childOf(view, QString::fromLatin1(name), QString::fromLatin1(part)));
            ASSERT_NE(text, nullptr) << name << " " << part;
            EXPECT_FALSE(text->property("truncated").toBool()) << name << " " << part << " is cut";
            // The box uses contentHeight instead of the item's height, because wrapped text can
            // paint beyond an item that is too short, and the item's own box would hide that.
            const QRectF box =
                text->mapRectToScene(QRectF(0, 0, text->width(), text->property("contentHeight").toDouble()));
            EXPECT_TRUE(rowBox.contains(box)) << name << " " << part << " spills out of its row";
        }
    }
    // Proves that this subtitle really needed a second line. If it fitted on one, the checks above
    // would pass without testing the wrapping.
    EXPECT_GE(childOf(view, "finished_0", "rowSubtitle")->property("lineCount").toInt(), 2);
    view.keep("activity-long-records");
}

// 42 of 100 is a known share, so the pill shows the arc and the percentage, and the spinner, pause
// and success signs stay hidden. The finished record is there to follow what opening and closing
// the panel does to it.
TEST_F(Views, ThePillShowsTheShareAndOpensThePanelWhoseCloseDismisses) {
    store.setIndexing(runOf("Card 12", progressOf(Kind::processing, 42, 100)));
    store.setRecentActivity(
        {{QUuid::createUuid(), ActivityRecord::Kind::success, "Exported", "3 originals"}});
    loadPill();
    EXPECT_EQ(view.text("pillText"), "42%");
    EXPECT_TRUE(view.visible("pillArc"));
    EXPECT_FALSE(view.visible("pillSpinner"));
    EXPECT_FALSE(view.visible("pillPause"));
    EXPECT_FALSE(view.visible("pillSuccess"));
    EXPECT_EQ(accessibleName(view.find("pill")), "Indexing Card 12 · 42%");

    view.click("pill");
    ViewHarness::settle();
    EXPECT_TRUE(model.panelOpen());
    EXPECT_TRUE(view.property("activityPopup", "visible").toBool());
    // Opening the panel keeps the finished record, so the user can still read it. It is cleared on
    // closing, as the last check of this test requires.
    EXPECT_EQ(store.recentActivity().size(), 1u);

    // Escape has to close the popup and also reset panelOpen in the model. If the two disagreed,
    // the next click on the pill could start from the wrong state.
    view.key(Qt::Key_Escape);
    ViewHarness::settle();
    EXPECT_FALSE(model.panelOpen());
    EXPECT_FALSE(view.property("activityPopup", "visible").toBool());
    EXPECT_TRUE(store.recentActivity().empty());
}

// The pill's tooltip names the archive being indexed as the user named it:
// drawn as written, never as markup.
TEST_F(Views, ThePillsTooltipNamesTheArchiveAsWritten) {
    store.setIndexing(runOf(kMarkupName.toStdString(), progressOf(Kind::processing, 42, 100)));
    loadPill();
    // From outside the pill, so that the pointer enters it.
    QTest::mouseMove(view.window(), QPoint(2, 2));
    hover("pill");
    // A tooltip may appear after a delay, so its visibility is polled. This is an ASSERT because
    // the checks below look inside the tooltip.
    ASSERT_TRUE(eventually([&] {
        QObject* help = view.find("activityPillHelp");
        return help && help->property("visible").toBool();
    }));
    // The name must be found in the tooltip and drawn literally, and no item under the pill may
    // show it while reading it as markup.
    EXPECT_TRUE(drawnAsWritten(textItemShowing(view.find("activityPillHelp"), kMarkupName), kMarkupName));
    EXPECT_TRUE(markupReadersShowing(view.item("pill"), kMarkupName).empty());
}

// Scanning gives no share, so the pill has a spinner and no percentage. Motion is first switched
// on explicitly, so the test does not depend on the theme's starting value.
TEST_F(Views, TheSpinnerTurnsUnlessMotionIsReduced) {
    store.setIndexing(runOf("Card", progressOf(Kind::scanning, 0, 10, true)));
    loadPill();
    setReduceMotion(view, false);
    EXPECT_TRUE(view.visible("pillSpinner"));
    EXPECT_TRUE(view.property("pill", "spinning").toBool());
    EXPECT_FALSE(view.visible("pillText"));

    setReduceMotion(view, true);
    EXPECT_TRUE(view.visible("pillSpinner"));
    EXPECT_FALSE(view.property("pill", "spinning").toBool());
    // A spinner halted at some odd angle would also count as not spinning, so the rest position of
    // zero is checked separately.
    EXPECT_EQ(view.item("pillSpinner")->rotation(), 0);
    setReduceMotion(view, false);
}

// A queue with nothing running has no share and no activity to animate, so the pill shows a word.
// Reaching the storage limit then adds the attention dot, which must also be visible with reduced
// motion.
TEST_F(Views, QueuedAloneShowsTheWordAndAttentionShowsTheDot) {
    store.setArchives({namedArchive(4, "Backup")});
    store.setScanNewQueue({4});
    loadPill();
    EXPECT_EQ(view.text("pillText"), "Queued");
    EXPECT_FALSE(view.visible("pillAttention"));
    EXPECT_FALSE(view.visible("pillSpinner"));
    EXPECT_FALSE(view.visible("pillArc"));

    setReduceMotion(view, true);
    store.setStorageLimitReached(true);
    ViewHarness::settle();
    EXPECT_TRUE(view.visible("pillAttention"));
    setReduceMotion(view, false);
}

// Restacking reports no fraction, so its row has the sweeping kind of bar. With motion reduced,
// sweeping stops and the segment must return to the left edge at half opacity, not stay wherever
// the sweep left it.
TEST_F(Views, TheIndeterminateBarStandsStillWithReducedMotion) {
    store.setIsRestacking(true);
    loadPanel();
    setReduceMotion(view, false);
    QObject* bar = childOf(view, "active_restack", "rowBar");
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar->property("sweeping").toBool());
    setReduceMotion(view, true);
    EXPECT_FALSE(bar->property("sweeping").toBool());
    auto* segment = bar->findChild<QQuickItem*>("barSegment");
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->x(), 0);
    EXPECT_DOUBLE_EQ(segment->opacity(), 0.5);
    setReduceMotion(view, false);
}

// The upgrade waits, then the disk runs low (an indexing run's guard finds
// it so): the row shows and reads, as the other rows do, that it now waits
// for space. Faults caught: the line kept "Waiting while you use Paxellon",
// and a screen reader read the row's title alone.
TEST_F(Views, ThePreviewUpgradeRowSaysAndReadsThatItWaitsForDiskSpaceOnceTheDiskRunsLow) {
    // The user's own pause is switched off first, so the paused phase below stands for the upgrade
    // waiting by itself and not for a pressed Pause button.
    harness.settings.setPreviewUpgradePaused(false);
    PreviewUpgradeStatus status;
    status.phase = PreviewUpgradeStatus::Phase::paused;
    status.upgraded = 2;
    status.visited = 5;
    store.showPreviewUpgradeStatusForTesting(status);
    loadPanel();
    ASSERT_TRUE(view.find("active_previewUpgrade"));
    // The row the panel's loader holds.
    QObject* row = view.find("active_previewUpgrade")->property("item").value<QObject*>();
    // The named object is a loader, and the accessible name belongs to the item inside it. Reading
    // the loader's own name would miss what a screen reader gets.
    ASSERT_TRUE(row);
    EXPECT_EQ(accessibleName(row).toStdString(),
              "Upgrading your previews, Waiting while you use Paxellon \u00B7 2 upgraded \u00B7 5 checked");

    // Only the disk flag changes; the status keeps its phase and counts. The row must therefore
    // react to the flag as well as to a new status, and both the drawn line and the accessible
    // name have to follow.
    store.setDiskSpaceLow(true);
    ViewHarness::settle();
    const std::string waiting = "Waiting for free disk space \u00B7 2 upgraded \u00B7 5 checked";
    EXPECT_EQ(childText(view, "active_previewUpgrade", "upgradeProgress").toStdString(), waiting);
    EXPECT_EQ(accessibleName(row).toStdString(), "Upgrading your previews, " + waiting);
    store.setDiskSpaceLow(false);
}

// The progress line is compared with the store's own text, so the row must pass it on unchanged.
// The button is then followed in both directions: from the row to the setting, and back to the
// button's label.
TEST_F(Views, ThePreviewUpgradeRowShowsTheStoresLineAndPauses) {
    harness.settings.setPreviewUpgradePaused(false);
    PreviewUpgradeStatus status;
    status.phase = PreviewUpgradeStatus::Phase::running;
    // The name is 308 characters long, far wider than the panel. It must stay on one line, unlike
    // the titles of finished records, which wrap.
    status.currentFileName = "IMG_" + std::string(300, '7') + ".CR3";
    store.showPreviewUpgradeStatusForTesting(status);
    loadPanel();
    QObject* row = view.find("active_previewUpgrade");
    ASSERT_TRUE(row);
    EXPECT_EQ(childText(view, "active_previewUpgrade", "upgradeTitle"), "Upgrading your previews");
    EXPECT_EQ(childText(view, "active_previewUpgrade", "upgradeProgress"), store.previewUpgradeStatusText());
    EXPECT_TRUE(childVisible(view, "active_previewUpgrade", "upgradeFileName"));
    EXPECT_EQ(childOf(view, "active_previewUpgrade", "upgradeFileName")->property("lineCount").toInt(), 1);
    EXPECT_EQ(childText(view, "active_previewUpgrade", "upgradePauseButton"), "Pause");

    auto* button = qobject_cast<QQuickItem*>(childOf(view, "active_previewUpgrade", "upgradePauseButton"));
    ASSERT_TRUE(button);
    view.clickAt(button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
    ViewHarness::settle();
    // The press is stored in the settings, and the label changes to "Resume" without a new status
    // being sent.
    EXPECT_TRUE(harness.settings.previewUpgradePaused());
    EXPECT_EQ(childText(view, "active_previewUpgrade", "upgradePauseButton"), "Resume");
    harness.settings.setPreviewUpgradePaused(false);
}
