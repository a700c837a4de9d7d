/*
 * These tests drive a LibraryStore through its setters and read back the title, flags, texts and
 * rows that ActivityCentreModel derives from it. The tests never call a refresh, so a value has to
 * reach the model through the store's own notifications. Most tests share the one store and model
 * of the fixture, while the table-driven ones build a fresh pair for each case. Control also runs
 * the other way: activating or tapping a row must show up as a change in the store or in the task
 * behind the row.
 */
#include "Platform/TestHost.h"
#include "Sheets/ActivityCentreModel.h"
#include "SheetsTestSupport.h"
#include "Store/IndexingViewModel.h"
#include "support/Eventually.h"
#include "support/FullVolume.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace pax;
using namespace pax::testing;
using Kind = IndexPhase::Kind;

namespace {

// Each record gets a new id, so two records stay distinct even when their titles match. Tests that
// care about position pass the records in list order.
ActivityRecord record(ActivityRecord::Kind kind, const char* title) {
    return {QUuid::createUuid(), kind, QString::fromUtf8(title), QStringLiteral("details")};
}

// Keeps the order of the rows, so one comparison checks both which rows are listed and where they
// stand.
QStringList keys(const ActivityRowListModel& list) {
    QStringList result;
    for (const auto& row : list.rows()) result << row.key;
    return result;
}

struct Centre : ::testing::Test {
    // Member order matters here: the harness is built first so that the reference to its store is
    // valid, and the model comes last so that it is destroyed before the store it is attached to.
    SheetsStore harness;
    LibraryStore& store = *harness.store;
    ActivityCentreModel model;
    Centre() {
        // The expected texts are US English, and the offer text needs the comma in "12,408".
        // Without this line the result could depend on the locale of the machine. The default
        // applies to the whole process, not just to this fixture.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        model.setStore(&store);
    }
    void transcribe(std::int64_t done, std::int64_t total) {
        TranscriptionProgress progress;
        progress.phase = TranscriptionProgress::Phase::transcribing;
        progress.done = done;
        progress.total = total;
        store.setTranscriptionProgress(progress);
    }
};

}  // namespace

// The baseline for the other tests: with an untouched store the title falls back to "Activity"
// instead of being blank, while the trailing text is empty.
TEST_F(Centre, NothingToReportIsAnEmptyPanelWithoutAPill) {
    EXPECT_FALSE(store.hasActivityToShow());
    EXPECT_FALSE(model.isWorking());
    EXPECT_EQ(model.title(), "Activity");
    EXPECT_TRUE(model.isEmpty());
    EXPECT_FALSE(model.showsActive());
    EXPECT_FALSE(model.showsOffer());
    EXPECT_FALSE(model.needsAttention());
    EXPECT_TRUE(model.trailingText().isEmpty());
}

TEST_F(Centre, ThePillFollowsTheFirstJobThatApplies) {
    // Each row pairs one store change with the pill it must produce. A known share appears as a
    // percentage, so 42 of 100 gives "42%" and no spinner. While discovery still runs, 3 of 100
    // yields no percentage and the spinner stands in for it. Queued scans are the exception: they
    // show a word and no spinner.
    struct Case {
        const char* name;
        std::function<void(LibraryStore&)> set;
        QString title;
        QString trailing;
        bool spinner;
    } cases[] = {
        {"indexing with a share",
         [](LibraryStore& s) { s.setIndexing(runOf("Card 12", progressOf(Kind::processing, 42, 100))); },
         "Indexing Card 12 · 42%", "42%", false},
        {"indexing while discovering",
         [](LibraryStore& s) { s.setIndexing(runOf("Card 12", progressOf(Kind::processing, 3, 100, true))); },
         "Indexing Card 12", "", true},
        {"indexing idle",
         [](LibraryStore& s) { s.setIndexing(runOf("Card 12", progressOf(Kind::idle, 0, 0))); },
         "Indexing Card 12", "", true},
        {"photos past its total",
         [](LibraryStore& s) {
             // More done than the total is not clamped: 105 of 100 reads "105%".
             s.setPhotosIndexProgress(PhotosIndexProgress{105, 100});
         },
         "Indexing Shotwell Photo Library", "105%", false},
        {"export of nothing",
         [](LibraryStore& s) {
             // A total of zero must still give a readable title, "0/0". Exports put their count in
             // the title and leave the trailing text empty, which is why they show the spinner
             // even when the total is known, as in the next case.
             s.setExportProgress(ExportProgress{"Trip", 0, 0, 0});
         },
         "Exporting Trip · 0/0", "", true},
        {"export",
         [](LibraryStore& s) {
             s.setExportProgress(ExportProgress{"Trip", 12, 340, 0});
         },
         "Exporting Trip · 12/340", "", true},
        {"regrouping", [](LibraryStore& s) { s.setIsRestacking(true); }, "Regrouping stacks", "", true},
        {"embedding finalizing",
         [](LibraryStore& s) {
             // Both counts stand at 10, yet no "100%" may appear: in the finalizing phase the pill
             // shows only the spinner.
             s.showEmbeddingPassForTesting(TaskHandle{},
                                           {EmbeddingProgress::Phase::finalizing, {}, 10, 10, 0});
         },
         "Preparing search", "", true},
        {"queue only",
         [](LibraryStore& s) {
             // Gives the queued id 4 an archive to resolve to. The next case queues 99 with no
             // such archive and expects the same pill.
             s.setArchives({namedArchive(4, "Backup")});
             s.setScanNewQueue({4});
         },
         "Scans queued", "Queued", false},
        {"queued archive gone", [](LibraryStore& s) { s.setScanNewQueue({99}); }, "Scans queued", "Queued",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case keeps a job left by an earlier case from taking over the
        // title. It is declared before the model so that it outlives it.
        SheetsStore fresh;
        ActivityCentreModel centre;
        // Attached before the change is made, so the case also checks that the model picks up a
        // later update and not just the initial state.
        centre.setStore(fresh.store.get());
        c.set(*fresh.store);
        EXPECT_EQ(centre.title(), c.title);
        EXPECT_EQ(centre.trailingText(), c.trailing);
        EXPECT_EQ(centre.showsSpinner(), c.spinner);
    }
}

// The pill goes by the queued ids themselves, while the panel lists only ids that resolve to an
// archive. Both can therefore hold at once: "Queued" in the pill and an empty panel.
TEST_F(Centre, AQueuedIdWithoutItsArchiveShowsInThePillButNotInThePanel) {
    store.setScanNewQueue({99});
    EXPECT_EQ(model.trailingText(), "Queued");
    EXPECT_FALSE(model.showsQueued());
    EXPECT_TRUE(model.isEmpty());
}

TEST_F(Centre, APausedRunKeepsItsShareUnderThePauseGlyph) {
    // 42 of 100 gives the fraction 0.42. Pausing must not drop it, so title and trailing text read
    // as they would for a running job.
    store.setIndexing(runOf("Card 12", progressOf(Kind::paused, 42, 100)));
    EXPECT_TRUE(model.isPaused());
    EXPECT_TRUE(model.hasFraction());
    EXPECT_DOUBLE_EQ(model.fraction(), 0.42);
    EXPECT_FALSE(model.showsSpinner());
    EXPECT_EQ(model.trailingText(), "42%");
    EXPECT_EQ(model.title(), "Indexing Card 12 · 42%");

    // Paused before discovery has finished, so there is no share to show. The spinner must stay
    // off all the same, because a paused run is not moving.
    store.setIndexing(runOf("Card 12", progressOf(Kind::paused, 0, 100, true)));
    EXPECT_TRUE(model.isPaused());
    EXPECT_FALSE(model.hasFraction());
    EXPECT_FALSE(model.showsSpinner());
    EXPECT_EQ(model.title(), "Indexing Card 12");
}

TEST_F(Centre, AnEndedRunStillOnScreenIsNoJob) {
    // The store still has something to show after the run completes, but the model must not count
    // it as work. The success check comes from the finished record set below, not from the
    // completed run.
    store.setIndexing(runOf("Card", progressOf(Kind::completed, 5, 5)));
    EXPECT_TRUE(store.hasActivityToShow());
    EXPECT_FALSE(model.isWorking());
    EXPECT_FALSE(model.showsActive());
    EXPECT_FALSE(model.showsSpinner());
    store.setRecentActivity({record(ActivityRecord::Kind::success, "Indexed Card")});
    EXPECT_TRUE(model.showsSuccess());
}

TEST_F(Centre, IndexingAndTranscriptionBothListInTableOrder) {
    // Transcription is started first on purpose: indexing must still be listed above it, so the
    // order is fixed and does not follow start time. The title comes from the top row, 1 of 4
    // being 25%.
    transcribe(5, 20);
    store.setIndexing(runOf("Card", progressOf(Kind::processing, 1, 4)));
    EXPECT_EQ(keys(*model.activeRows()), QStringList({"indexing", "transcription"}));
    EXPECT_EQ(model.title(), "Indexing Card · 25%");
    store.setIsRestacking(true);
    store.setExportProgress(ExportProgress{"Trip", 1, 2, 0});
    // Zero of zero still lists a row, so it is the presence of a progress value that counts, not
    // its numbers. It is also set after the export and must land above it.
    store.setPhotosIndexProgress(PhotosIndexProgress{0, 0});
    EXPECT_EQ(keys(*model.activeRows()),
              QStringList({"indexing", "photos", "transcription", "restack", "export"}));
}

TEST_F(Centre, TheRowOfTheRunFollowsItsProgressInPlace) {
    auto run = runOf("Card", progressOf(Kind::processing, 1, 4));
    store.setIndexing(run);
    // The spies are created after the run is set, so they count only what the progress update
    // causes.
    QSignalSpy reset(model.activeRows(), &QAbstractItemModel::modelReset);
    QSignalSpy data(model.activeRows(), &QAbstractItemModel::dataChanged);
    QSignalSpy changed(&model, &ActivityCentreModel::changed);
    // The change is made on the run itself, not through the store, so the model has to listen to
    // the run it was given.
    run->setProgress(progressOf(Kind::processing, 2, 4));
    EXPECT_EQ(model.activeRows()->rows()[0].percent, "50%");
    EXPECT_EQ(model.trailingText(), "50%");
    // A reset would make attached views drop their selection and persistent indexes on every
    // progress step. One dataChanged for the row is enough.
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(data.count(), 1);
    EXPECT_EQ(changed.count(), 1);

    // An unrelated change of the store tells nobody.
    store.setNetworkIsWired(true);
    store.setPhotosNeedingTags(4);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(data.count(), 1);
}

TEST_F(Centre, FinishedRecordsDecideTheCheckTheDotAndWhatClosingKeeps) {
    store.setRecentActivity({record(ActivityRecord::Kind::failed, "Failed"),
                             record(ActivityRecord::Kind::success, "Done"),
                             record(ActivityRecord::Kind::cancelled, "Stopped")});
    // Only the first record decides the check: "Failed" leads here, so the success behind it does
    // not count. Attention is different, since a failed record anywhere in the list raises it, as
    // the reversed order further down shows.
    EXPECT_FALSE(model.showsSuccess());
    EXPECT_TRUE(model.needsAttention());
    EXPECT_EQ(model.finishedRows()->count(), 3);
    EXPECT_FALSE(model.isEmpty());

    // Opening dismisses nothing; every close does.
    model.setPanelOpen(true);
    EXPECT_EQ(store.recentActivity().size(), 3u);
    model.setPanelOpen(false);
    // Closing drops the successful and the cancelled record and keeps the failed one. The size is
    // asserted first because the next line reads element 0.
    ASSERT_EQ(store.recentActivity().size(), 1u);
    EXPECT_EQ(store.recentActivity()[0].title, "Failed");
    EXPECT_EQ(model.finishedRows()->count(), 1);

    store.setRecentActivity(
        {record(ActivityRecord::Kind::success, "Done"), record(ActivityRecord::Kind::failed, "Failed")});
    EXPECT_TRUE(model.showsSuccess());
    EXPECT_TRUE(model.needsAttention());
}

// The list holds five records, newest first. After six jobs "Job 1" is gone, "Job 6" leads and
// "Job 2" is last.
TEST_F(Centre, ASixthRecordPushesOutTheOldest) {
    for (int i = 1; i <= 6; ++i)
        store.recordActivity(ActivityRecord::Kind::success, QStringLiteral("Job %1").arg(i), {});
    ASSERT_EQ(model.finishedRows()->count(), 5);
    EXPECT_EQ(model.finishedRows()->rows().front().title, "Job 6");
    EXPECT_EQ(model.finishedRows()->rows().back().title, "Job 2");
}

TEST_F(Centre, BannersEmptyStateAndOfferCombine) {
    // The two banners differ in one respect: the storage limit makes the panel non-empty, while
    // low disk space alone leaves it empty, though both ask for attention. Photos that are not
    // searchable also leave it empty but bring up the offer. A running embedding pass withdraws
    // the offer and the attention, even though the count is still 3.
    struct Case {
        const char* name;
        bool storageLimit;
        bool diskLow;
        std::int64_t needingEmbedding;
        bool embedding;
        bool storageBanner, diskBanner, empty, offer, attention;
    } cases[] = {
        {"storage limit only", true, false, 0, false, true, false, false, false, true},
        {"disk low only", false, true, 0, false, false, true, true, false, true},
        {"both", true, true, 0, false, true, true, false, false, true},
        {"photos not searchable", false, false, 3, false, false, false, true, true, true},
        {"embedding runs", false, false, 3, true, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SheetsStore fresh;
        LibraryStore& s = *fresh.store;
        ActivityCentreModel centre;
        centre.setStore(&s);
        s.setStorageLimitReached(c.storageLimit);
        s.setDiskSpaceLow(c.diskLow);
        s.setPhotosNeedingEmbedding(c.needingEmbedding);
        if (c.embedding) s.showEmbeddingPassForTesting(TaskHandle{});
        EXPECT_EQ(centre.showsStorageBanner(), c.storageBanner);
        EXPECT_EQ(centre.showsDiskBanner(), c.diskBanner);
        EXPECT_EQ(centre.isEmpty(), c.empty);
        EXPECT_EQ(centre.showsOffer(), c.offer);
        EXPECT_EQ(centre.needsAttention(), c.attention);
        EXPECT_EQ(centre.showsActive(), c.embedding);
    }
}

// The low-disk banner names the disk that holds the library and what waits
// for room there: an indexing run, or else the preview upgrade. Fault caught:
// it spoke of the "startup disk" whatever disk held the library.
TEST(CentreDiskBanner, NamesTheLibrarysDiskAndWhatWaitsForRoomOnIt) {
    // Declared first, so the volume exists before the store is created and goes away only after
    // the store and the model are destroyed.
    const FullVolume volume(pax::testDataDirectory(), "8m");
    SheetsStore harness;
    LibraryStore& store = *harness.store;
    ActivityCentreModel centre;
    centre.setStore(&store);
    store.setDiskSpaceLow(true);
    const QString disk =
        QStringLiteral("the disk mounted at ") + QString::fromStdString(volume.mountPoint().string());
    const QString upgrade = QStringLiteral("Preview upgrades paused so they won\u2019t fill ") + disk +
                            QStringLiteral(". Free up space on it and they resume on their own.");
    // The text is polled because it need not name the disk as soon as the flag is set. The check
    // after the run is set compares at once, since the disk is known by then.
    ASSERT_TRUE(eventually([&] { return centre.diskBannerMessage() == upgrade; }))
        << centre.diskBannerMessage().toStdString();

    auto run = std::make_shared<IndexingViewModel>(7);
    IndexProgress paused;
    paused.phase = {Kind::paused, {}};
    run->setProgress(paused);
    store.setIndexing(run);
    EXPECT_EQ(centre.diskBannerMessage(),
              QStringLiteral("Indexing paused so it won\u2019t fill ") + disk +
                  QStringLiteral(". Free up space on it and indexing resumes on its own."));
}

TEST_F(Centre, TheBannerQuotesTheLimitAndFollowsItsSetting) {
    harness.settings.setStorageLimitGB(50);
    store.setStorageLimitReached(true);
    EXPECT_EQ(model.storageBannerMessage(),
              "Indexing paused at 50 GB. Raise the limit or clear previews to continue.");
    // Only the setting changes here; the limit flag is not touched again, so the message has to
    // follow the setting by itself. The number is written without a group separator, unlike the
    // count in the offer.
    harness.settings.setStorageLimitGB(1200);
    EXPECT_EQ(model.storageBannerMessage(),
              "Indexing paused at 1200 GB. Raise the limit or clear previews to continue.");

    QSignalSpy opened(&model, &ActivityCentreModel::openSettingsRequested);
    model.openStorageSettings();
    // Opening the settings takes two steps: the wanted tab is left in the store, and one signal
    // asks for the window to be opened.
    EXPECT_EQ(store.requestedSettingsTab(), std::optional<QString>("storage"));
    EXPECT_EQ(opened.count(), 1);
}

TEST_F(Centre, TheOfferCountsThePhotosAndSaysWhenSearchCannotBePrepared) {
    store.setPhotosNeedingEmbedding(12408);
    EXPECT_EQ(model.offerText(), "12,408 photos aren't searchable yet");
    // Nothing here has made search preparation available, so the request must end in a notice in
    // the store and not fail silently.
    model.prepareSearch();
    EXPECT_EQ(
        store.noticeMessage(),
        std::optional<QString>("Search preparation isn't available yet. If the app has finished starting, "
                               "restart Paxellon and try again."));
}

TEST_F(Centre, RowButtonsReachTheStore) {
    store.setArchives({namedArchive(4, "Backup"), namedArchive(5, "Cards")});
    store.setScanNewQueue({4, 5});
    store.setOfflineArchiveIDs({5});
    ASSERT_EQ(model.queuedRows()->count(), 2);
    EXPECT_EQ(model.queuedRows()->rows()[1].subtitle, "Will be skipped · drive offline");
    // Rows are addressed by position. Removing row 0 takes archive 4 out of the queue, and archive
    // 5 moves up to row 0 with its offline subtitle intact.
    model.queuedRows()->activate(0, "remove");
    EXPECT_EQ(store.queuedScanIDs(), IDList({5}));
    EXPECT_EQ(model.queuedRows()->rows()[0].subtitle, "Will be skipped · drive offline");

    store.setRecentActivity(
        {record(ActivityRecord::Kind::failed, "A"), record(ActivityRecord::Kind::success, "B")});
    // Dismissing a row by hand removes even a failed record, which closing the panel would keep.
    model.finishedRows()->activate(0, "dismiss");
    ASSERT_EQ(store.recentActivity().size(), 1u);
    EXPECT_EQ(store.recentActivity()[0].title, "B");
    // A control the row does not offer does nothing.
    model.finishedRows()->activate(0, "remove");
    // Index 7 lies past the end of a one-row list and must be ignored.
    model.finishedRows()->activate(7, "dismiss");
    EXPECT_EQ(store.recentActivity().size(), 1u);

    TaskHandle task;
    store.setExportTask(task);
    store.setExportProgress(ExportProgress{"Trip", 1, 3, 0});
    // The export is the only active job at this point, so it is row 0. The cancel is read from the
    // test's own handle, which shows that the row reached the task that was handed in.
    model.activeRows()->activate(0, "cancel");
    EXPECT_TRUE(task.isCancelled());

    auto control = std::make_shared<PhotosIndexControl>();
    store.setPhotosControl(control);
    store.setPhotosIndexProgress(PhotosIndexProgress{1, 3});
    // The cancelled export stays listed because its progress is still set. The photos row now
    // comes before it, so index 0 in the calls below means the photos job.
    ASSERT_EQ(keys(*model.activeRows()), QStringList({"photos", "export"}));
    model.activeRows()->activate(0, "pause");
    EXPECT_TRUE(store.isPhotosPaused());
    EXPECT_EQ(model.activeRows()->rows()[0].title, "Shotwell Photo Library (paused)");
    EXPECT_TRUE(model.isPaused());
    model.activeRows()->activate(0, "resume");
    EXPECT_FALSE(store.isPhotosPaused());
    model.activeRows()->activate(0, "cancel");
    EXPECT_TRUE(control->isCancelled());
}

TEST_F(Centre, TappingTheRunOpensTheFullPanelOnceAndItsButtonsNeedACoordinator) {
    store.setIndexing(runOf("Card", progressOf(Kind::processing, 1, 4)));
    // Counts over all three requests below: the first tap expands the panel, and the second tap
    // and the "expand" action find it expanded and must emit nothing more.
    QSignalSpy expanded(&store, &LibraryStore::isIndexingExpandedChanged);
    model.activeRows()->tap(0);
    EXPECT_TRUE(store.isIndexingExpanded());
    model.activeRows()->tap(0);
    model.activeRows()->activate(0, "expand");
    EXPECT_EQ(expanded.count(), 1);
    // Without a coordinator pause and cancel change nothing.
    model.activeRows()->activate(0, "pause");
    model.activeRows()->activate(0, "cancel");
    EXPECT_EQ(store.indexing()->progress().phase.kind, Kind::processing);
}

TEST_F(Centre, StartingTheEmbeddingHidesTheOfferAndListsItsRow) {
    store.setPhotosNeedingEmbedding(3);
    EXPECT_TRUE(model.showsOffer());
    EXPECT_EQ(model.offerText(), "3 photos aren't searchable yet");
    // No progress is passed along, so the row has no numbers yet and reads "Starting…". The offer
    // disappears although the store still counts 3 photos.
    store.showEmbeddingPassForTesting(TaskHandle{});
    EXPECT_FALSE(model.showsOffer());
    EXPECT_EQ(keys(*model.activeRows()), QStringList({"embedding"}));
    EXPECT_EQ(model.activeRows()->rows()[0].subtitle, "Starting…");
}
