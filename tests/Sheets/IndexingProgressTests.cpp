/*
 * Checks what the indexing panel's model shows for a run and what its buttons do to the store. The
 * fixture puts a run in the store and attaches the model; from then on a test changes the run's
 * progress or replaces the run, and reads the model's texts and flags directly. Changes must reach
 * the model from the store's current run, while back() and continueInBackground() write the other
 * way, into the store.
 */
#include "Sheets/IndexingProgressModel.h"
#include "SheetsTestSupport.h"
#include "support/ViewHarness.h"

#include <QQuickItem>
#include <QSignalSpy>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <limits>

using namespace pax;
using namespace pax::testing;
using Kind = IndexPhase::Kind;

namespace {

struct Progress : ::testing::Test {
    SheetsStore harness;
    LibraryStore& store = *harness.store;
    IndexingProgressModel model;
    // Held by the fixture as well as handed to the store, so a test can go on changing a run after
    // the store has dropped it.
    std::shared_ptr<IndexingViewModel> run;
    Progress() {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        run = runOf("Card 12", progressOf(Kind::idle, 0, 0));
        // The run is in the store before the model is attached, so setStore has to pick up one
        // that already exists.
        store.setIndexing(run);
        model.setStore(&store);
    }
    // Tiles are found by position: 0 is the total, 1 the number processed, 2 the preview bytes and
    // 3 the speed.
    QString tileValue(int index) const { return model.tiles().at(index).toMap().value("value").toString(); }
};

}  // namespace

TEST_F(Progress, EachPhaseShowsItsTitleRingAndButtons) {
    // A percentage needs the processing or paused phase, a total above 0 and no true flag as the
    // fourth argument. So 250 of 1000 gives "25%", but nothing with the flag set. 2 of 3 rounds to
    // "67%", and 1200 of 1000 is held at "100%".
    struct Case {
        IndexProgress progress;
        QString title;
        bool ring, explanation, hasFraction;
        QString percent;
        QString buttons;
    } cases[] = {
        {progressOf(Kind::idle, 0, 0), "Preparing…", true, true, false, "", "none"},
        {progressOf(Kind::scanning, 0, 50, true), "Scanning for photos…", true, true, false, "", "pause"},
        {progressOf(Kind::processing, 250, 1000, true), "Generating previews…", true, true, false, "",
         "pause"},
        {progressOf(Kind::processing, 250, 1000), "Generating previews…", true, true, true, "25%", "pause"},
        {progressOf(Kind::processing, 2, 3), "Generating previews…", true, true, true, "67%", "pause"},
        {progressOf(Kind::processing, 1200, 1000), "Generating previews…", true, true, true, "100%", "pause"},
        {progressOf(Kind::processing, 0, 0), "Generating previews…", true, true, false, "", "pause"},
        {progressOf(Kind::paused, 42, 100), "Paused", true, true, true, "42%", "resume"},
        {progressOf(Kind::finalizing, 9, 9), "Grouping similar shots…", true, true, false, "", "none"},
        {progressOf(Kind::completed, 9, 9), "Indexing complete", false, false, false, "", "none"},
        {progressOf(Kind::cancelled, 3, 9), "Indexing cancelled", false, false, false, "", "none"},
    };
    for (const auto& c : cases) {
        // Several rows share a title, so the percentage is added to tell which case failed.
        SCOPED_TRACE(c.title.toStdString() + " " + c.percent.toStdString());
        // One run passes through the cases in turn, so each also shows that nothing from the
        // previous phase lingers.
        run->setProgress(c.progress);
        EXPECT_EQ(model.phaseTitle(), c.title);
        EXPECT_EQ(model.showsRing(), c.ring);
        EXPECT_EQ(model.showsExplanation(), c.explanation);
        EXPECT_EQ(model.hasFraction(), c.hasFraction);
        EXPECT_EQ(model.percentText(), c.percent);
        EXPECT_EQ(model.buttons(), c.buttons);
        EXPECT_EQ(model.archiveName(), "Card 12");
    }
}

TEST_F(Progress, AFailedRunShowsItsMessageAndBackEndsIt) {
    IndexProgress failed = progressOf(Kind::failed, 3, 9);
    // Replaces the phase with one that carries a message; the counts stay, and the processed tile
    // still reads 3 after the failure.
    failed.phase = IndexPhase::failed("The drive was disconnected.");
    run->setProgress(failed);
    EXPECT_EQ(model.phaseTitle(), "Indexing failed");
    EXPECT_FALSE(model.showsRing());
    EXPECT_EQ(model.buttons(), "back");
    EXPECT_EQ(model.failureMessage(), "The drive was disconnected.");
    EXPECT_EQ(tileValue(1), "3");
    // Back removes the run from the store, and the model must notice that it has none left.
    model.back();
    EXPECT_FALSE(store.indexing());
    EXPECT_FALSE(model.hasRun());
}

TEST_F(Progress, TheFileNameShowsOnlyWhileWorking) {
    IndexProgress working = progressOf(Kind::processing, 1, 4);
    working.currentFileName = "IMG_0001.CR3";
    run->setProgress(working);
    EXPECT_TRUE(model.showsFileName());
    EXPECT_EQ(model.fileName(), "IMG_0001.CR3");
    // Just the phase changes. The file name is still in the progress, so hiding it has to come
    // from the phase.
    working.phase.kind = Kind::paused;
    run->setProgress(working);
    EXPECT_FALSE(model.showsFileName());
    EXPECT_TRUE(model.showsExplanation());
}

TEST_F(Progress, TheFiguresFormatCountsBytesAndSpeed) {
    // Sizes use decimal units: 1,500,000 bytes are "1.5 MB", and 2,599,999.9 bytes per second
    // round to "2.6 MB/s". The processed count is given before the total, while the tiles show the
    // total first.
    IndexProgress p = progressOf(Kind::processing, 12408, 20000, false, 2'599'999.9);
    p.previewBytes = 1'500'000;
    p.filesPerSecond = 2.5;
    run->setProgress(p);
    ASSERT_EQ(model.tiles().size(), 4);
    EXPECT_EQ(tileValue(0), "20,000");
    EXPECT_EQ(tileValue(1), "12,408");
    EXPECT_EQ(tileValue(2), "1.5 MB");
    EXPECT_EQ(tileValue(3), "2.6 MB/s");
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(model.tiles().at(i).toMap().value("help").toString().isEmpty());
    // 2.5 files per second rounds up to 3 in the help, and 2.4 below rounds down to 2.
    EXPECT_EQ(
        model.tiles().at(3).toMap().value("help").toString(),
        "How much of your archive's data is covered per second (3 files/s). Big RAWs and video are slower "
        "per file; folders that get skipped clear quickly.");
    EXPECT_TRUE(IndexingProgressModel::speedHelp(2.4).contains("(2 files/s)"));
    // A speed that is not a number must read as 0. Converting NaN to an integer is undefined in
    // C++, so it has to be caught before that.
    EXPECT_TRUE(
        IndexingProgressModel::speedHelp(std::numeric_limits<double>::quiet_NaN()).contains("(0 files/s)"));
}

TEST_F(Progress, ContinueInBackgroundWritesOnlyAChange) {
    QSignalSpy spy(&store, &LibraryStore::isIndexingExpandedChanged);
    // The panel is not expanded at the start, so there is nothing to write and no signal.
    model.continueInBackground();
    EXPECT_EQ(spy.count(), 0);
    store.setIsIndexingExpanded(true);
    model.continueInBackground();
    EXPECT_FALSE(store.isIndexingExpanded());
    // One signal comes from setting true above and one from the model setting it back to false.
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(Progress, ANewRunReplacesTheOldAndAnEqualValueTellsNobody) {
    QSignalSpy changed(&model, &IndexingProgressModel::changed);
    // Equal to the progress the fixture's run was made with, so no change may be announced.
    run->setProgress(progressOf(Kind::idle, 0, 0));
    EXPECT_EQ(changed.count(), 0);
    store.setIndexing(runOf("Other", progressOf(Kind::scanning, 0, 3, true)));
    EXPECT_EQ(model.archiveName(), "Other");
    EXPECT_EQ(changed.count(), 1);
    // The old run no longer reaches the panel.
    run->setProgress(progressOf(Kind::completed, 1, 1));
    EXPECT_EQ(model.phaseTitle(), "Scanning for photos…");
}
