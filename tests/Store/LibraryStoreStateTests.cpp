/*
 * Checks what a write to the library store sets off: whether a property notifies, which caches it
 * drops and which other state it moves along. Writes go either through Qt's meta-object by
 * property name or through the setters, and a signal spy counts the notifications around each
 * action. Every test builds its own harness, and with it a fresh store, so no state passes between
 * tests. Within a test the order of steps matters, because most expected counts depend on what the
 * store held before the write.
 */
#include "StoreTestSupport.h"

#include "Database/AppDatabase.h"
#include "Store/SidebarNodes.h"

#include <QMetaProperty>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

using namespace pax;
using pax::testing::StoreHarness;

namespace {

// Writes a value through the meta-object by name, as bindings do.
void writeProperty(LibraryStore& store, const char* name, const QVariant& value) {
    const int index = store.metaObject()->indexOfProperty(name);
    ASSERT_NE(index, -1) << name;  // -1: no such property
    // write() returns false when the value cannot be stored in the property, so a table row with a
    // wrong type is reported instead of looking like a silent write. The assertion leaves only
    // this helper, and the calling test goes on.
    ASSERT_TRUE(store.metaObject()->property(index).write(&store, value)) << name;
}

// Counts the signals sent while the action runs. The spy is made just before the action, so
// earlier writes do not count. An unknown name gives an invalid property without a notify signal,
// which the check below reports.
int notificationsOf(LibraryStore& store, const char* name, const std::function<void()>& action) {
    const auto property = store.metaObject()->property(store.metaObject()->indexOfProperty(name));
    EXPECT_TRUE(property.hasNotifySignal()) << name;
    QSignalSpy spy(&store, property.notifySignal());
    action();
    return int(spy.count());
}

// One row of the notification table. alwaysNotifies marks types without equality, where the store
// cannot see that a value is unchanged and has to notify on each write.
struct NotificationCase {
    const char* name;
    QVariant first;
    QVariant second;
    bool alwaysNotifies;
};

// Fixes the id and both times, so two archives made with the same name and id do not differ by the
// moment they were created.
Archive archiveNamed(const char* name, std::int64_t id) {
    Archive archive = pax::testing::makeArchive(name);
    archive.id = id;
    archive.createdAt = Date{};
    archive.updatedAt = Date{};
    return archive;
}

}  // namespace

TEST(LibraryStoreStateTests, EqualWritesAreSilentAndValuesWithoutEqualityAlwaysNotify) {
    StoreHarness harness;
    auto& store = *harness.store;
    // Two default-made handles have to count as different tasks. If they were equal, the
    // exportTask row would fail on its second value.
    const TaskHandle taskA;
    const TaskHandle taskB;
    // The first value in a row has to differ from what a new store holds, or the first write would
    // be silent. Several pairs differ in one detail to show what is compared: the two archives
    // share the id 1 and differ by name, deferredEmbedIDs differ only in order, and the progress
    // values in a single count. In the rows marked true both values may be equal, since each write
    // notifies anyway.
    const std::vector<NotificationCase> cases = {
        {"phase", QVariant::fromValue(LibraryPhase::library()),
         QVariant::fromValue(LibraryPhase::failed("x")), false},
        {"archives", QVariant::fromValue(ArchiveList{archiveNamed("A", 1)}),
         QVariant::fromValue(ArchiveList{archiveNamed("B", 1)}), false},
        {"selectedArchiveID", QVariant::fromValue(OptionalID(4)), QVariant::fromValue(OptionalID()), false},
        {"isIndexingExpanded", QVariant::fromValue(true), QVariant::fromValue(false), false},
        {"libraryRevision", QVariant::fromValue(qint64(3)), QVariant::fromValue(qint64(4)), false},
        {"busyMessage", QVariant::fromValue(OptionalText(QStringLiteral("a"))),
         QVariant::fromValue(OptionalText(QStringLiteral("b"))), false},
        {"offlineArchiveIDs", QVariant::fromValue(IDSet{1, 2}), QVariant::fromValue(IDSet{2}), false},
        {"deferredEmbedIDs", QVariant::fromValue(IDList{1, 2}), QVariant::fromValue(IDList{2, 1}), false},
        {"embeddingProgress",
         QVariant::fromValue(EmbeddingProgress{EmbeddingProgress::Phase::embedding, {}, 5, 1, 0}),
         QVariant::fromValue(EmbeddingProgress{EmbeddingProgress::Phase::embedding, {}, 5, 2, 0}), false},
        {"photosAuthorization", QVariant::fromValue(PhotosAuthorization::restricted),
         QVariant::fromValue(PhotosAuthorization::authorized), false},
        {"exportTask", QVariant::fromValue(OptionalTask(taskA)), QVariant::fromValue(OptionalTask(taskB)),
         false},
        {"collections", QVariant::fromValue(CollectionList{{1, "Trips", 2}}),
         QVariant::fromValue(CollectionList{{1, "Trips", 3}}), false},
        {"localVolumePaths", QVariant::fromValue(TextList{QStringLiteral("/"), QStringLiteral("/mnt/a")}),
         QVariant::fromValue(TextList{QStringLiteral("/")}), false},
        // References and composite values without equality.
        {"db", QVariant::fromValue(DatabaseRef()), QVariant::fromValue(DatabaseRef()), true},
        {"searchService", QVariant::fromValue(SearchServiceRef()), QVariant::fromValue(SearchServiceRef()),
         true},
        {"indexing", QVariant::fromValue(IndexingRef()), QVariant::fromValue(IndexingRef()), true},
        {"photosIndexProgress", QVariant::fromValue(OptionalPhotosIndexProgress(PhotosIndexProgress{1, 2})),
         QVariant::fromValue(OptionalPhotosIndexProgress(PhotosIndexProgress{1, 2})), true},
        {"exportProgress", QVariant::fromValue(OptionalExportProgress()),
         QVariant::fromValue(OptionalExportProgress()), true},
        {"collectionExportPlan", QVariant::fromValue(OptionalCollectionExportPlan()),
         QVariant::fromValue(OptionalCollectionExportPlan()), true},
        {"shareAccesses", QVariant::fromValue(ShareAccessList()), QVariant::fromValue(ShareAccessList()),
         true},
        {"storageInfoCache", QVariant::fromValue(StorageInfoCache()), QVariant::fromValue(StorageInfoCache()),
         true},
        {"routeCache", QVariant::fromValue(OptionalRouteCache()), QVariant::fromValue(OptionalRouteCache()),
         true},
        {"previewUpgradeStatus", QVariant::fromValue(OptionalPreviewUpgradeStatus()),
         QVariant::fromValue(OptionalPreviewUpgradeStatus()), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The three writes are a change, a repeat and another change. An ordinary property gives
        // 1, 0, 1 and one without equality gives 1, 1, 1.
        EXPECT_EQ(notificationsOf(store, c.name, [&] { writeProperty(store, c.name, c.first); }), 1);
        EXPECT_EQ(notificationsOf(store, c.name, [&] { writeProperty(store, c.name, c.first); }),
                  c.alwaysNotifies ? 1 : 0);
        EXPECT_EQ(notificationsOf(store, c.name, [&] { writeProperty(store, c.name, c.second); }), 1);
        // Reading by name gives what was written.
        const auto read =
            store.metaObject()->property(store.metaObject()->indexOfProperty(c.name)).read(&store);
        // Only the type is compared, because some of these values cannot be compared with each
        // other. Two of the values themselves are checked after the loop.
        EXPECT_EQ(read.metaType(), c.second.metaType());
    }
    EXPECT_EQ(store.phase(), LibraryPhase::failed("x"));
    // The second value of that row is an empty id, so clearing a selection has to work through the
    // meta-object as well.
    EXPECT_EQ(store.selectedArchiveID(), std::nullopt);
}

TEST(LibraryStoreStateTests, TextsCompareByTheirCanonicalForm) {
    StoreHarness harness;
    auto& store = *harness.store;
    // The same word is spelled in two ways: é as one code point, and e followed by the combining
    // accent U+0301. QString's own comparison sees different texts, so the setter has to compare
    // canonical forms to stay silent.
    store.setBusyMessage(QString::fromUtf8("Caf\xC3\xA9"));  // precomposed é
    const QString decomposed = QStringLiteral("Cafe") + QChar(0x0301);
    EXPECT_EQ(notificationsOf(store, "busyMessage", [&] { store.setBusyMessage(decomposed); }), 0);
    // The first write moves the store into the failed phase and notifies. The second carries the
    // other spelling of the same text and must not.
    EXPECT_EQ(notificationsOf(store, "phase", [&] { store.setPhase(LibraryPhase::failed(decomposed)); }), 1);
    EXPECT_EQ(
        notificationsOf(store, "phase",
                        [&] { store.setPhase(LibraryPhase::failed(QString::fromUtf8("Caf\xC3\xA9"))); }),
        0);
}

TEST(LibraryStoreStateTests, ArchivesDropTheSidebarCachesOnEveryWrite) {
    StoreHarness harness;
    auto& store = *harness.store;
    const ArchiveList list{archiveNamed("A", 1)};
    store.setArchives(list);
    // Set after the archives, because writing those clears both caches. Empty lists are enough
    // here, since only the pointers are checked.
    store.setCachedArchiveTree(std::make_shared<const std::vector<ArchiveTreeNode>>());
    store.setCachedSidebarNodes(std::make_shared<const std::vector<SidebarNode>>());
    // The equal write sends no signal and still drops both caches, so dropping them cannot depend
    // on the change check.
    EXPECT_EQ(notificationsOf(store, "archives", [&] { store.setArchives(list); }), 0);
    EXPECT_EQ(store.cachedArchiveTree(), nullptr);
    EXPECT_EQ(store.cachedSidebarNodes(), nullptr);

    store.setCachedArchiveTree(std::make_shared<const std::vector<ArchiveTreeNode>>());
    store.setCachedSidebarNodes(std::make_shared<const std::vector<SidebarNode>>());
    store.setFolderCountsByArchive({});
    EXPECT_NE(store.cachedArchiveTree(), nullptr) << "folder counts drop only the sidebar nodes";
    EXPECT_EQ(store.cachedSidebarNodes(), nullptr);
}

// The signal count goes 1 for the first queue, 2 when the copy alone is set to {9}, 3 when the
// queue write restores it, and stays at 3 for the last, equal write.
TEST(LibraryStoreStateTests, ScanQueueKeepsItsObservableCopyEqual) {
    StoreHarness harness;
    auto& store = *harness.store;
    QSignalSpy queued(&store, &LibraryStore::queuedScanIDsChanged);
    store.setScanNewQueue({3, 1});
    EXPECT_EQ(store.queuedScanIDs(), (IDList{3, 1}));
    EXPECT_EQ(queued.count(), 1);
    // The copy is written again, but an equal copy stays silent.
    store.setQueuedScanIDs({9});
    // The queue already holds {3, 1}, yet the write has to go through to the copy, which was left
    // at {9}.
    store.setScanNewQueue({3, 1});
    EXPECT_EQ(store.queuedScanIDs(), (IDList{3, 1}));
    EXPECT_EQ(queued.count(), 3);
    store.setScanNewQueue({3, 1});
    EXPECT_EQ(queued.count(), 3);
}

TEST(LibraryStoreStateTests, ANewlyReachableArchiveWakesAPreviewUpgradeWaitingForSources) {
    StoreHarness harness;
    auto& store = *harness.store;
    std::vector<bool> scheduled;
    // Records the argument of each scheduling request, so the length of the list tells how often
    // the upgrade was woken.
    store.schedulePreviewUpgradeHook = [&](bool armed) { scheduled.push_back(armed); };

    store.setPlaybackReachableArchiveIDs({1});  // no pass, no status: nothing to wake
    EXPECT_TRUE(scheduled.empty());

    store::PreviewUpgradeStatus waiting;
    waiting.phase = store::PreviewUpgradeStatus::Phase::waitingForSources;
    store.showPreviewUpgradeStatusForTesting(waiting);
    store.setPreviewUpgradeSourceChanged(true);
    // The same set as before. The flag raised just above must not be enough by itself to wake the
    // upgrade.
    store.setPlaybackReachableArchiveIDs({1});  // nothing gained
    EXPECT_TRUE(scheduled.empty());
    // Archive 2 is the gain. The upgrade is scheduled once, and the flag is cleared because the
    // change has now been acted on.
    store.setPlaybackReachableArchiveIDs({1, 2});
    EXPECT_EQ(scheduled, std::vector<bool>{true});
    EXPECT_FALSE(store.previewUpgradeSourceChanged());

    // While a pass runs, the pass is told instead.
    store.setPreviewUpgradeTask(TaskHandle());
    // Archive 3 is new although 1 and 2 are lost, so a gain is judged by new ids and not by the
    // size of the set. The status still says waiting, but with a task present the flag is raised
    // and nothing is scheduled.
    store.setPlaybackReachableArchiveIDs({3});
    EXPECT_TRUE(store.previewUpgradeSourceChanged());
    EXPECT_EQ(scheduled.size(), 1u);
}

// The user's pause changes the shown status in place, through its owner:
// one notification, and the counts stay.
TEST(LibraryStoreStateTests, InPlaceUpgradeStatusChangesNotifyOnce) {
    StoreHarness harness;
    auto& store = *harness.store;
    // The toggle turns the current setting round, so it has to start as not paused for the call
    // below to pause.
    harness.settings.setPreviewUpgradePaused(false);
    store::PreviewUpgradeStatus running;
    running.phase = store::PreviewUpgradeStatus::Phase::running;
    running.upgraded = 7;
    store.showPreviewUpgradeStatusForTesting(running);
    // Created after the status was shown, so that write is not counted.
    QSignalSpy spy(&store, &LibraryStore::previewUpgradeStatusChanged);
    store.togglePreviewUpgradePaused();
    EXPECT_EQ(spy.count(), 1);
    ASSERT_TRUE(store.previewUpgradeStatus());
    EXPECT_EQ(store.previewUpgradeStatus()->phase, store::PreviewUpgradeStatus::Phase::paused);
    EXPECT_EQ(store.previewUpgradeStatus()->upgraded, 7);
}

TEST(LibraryStoreStateTests, PausingWithoutAScanOnlySetsTheFlag) {
    StoreHarness harness;
    auto& store = *harness.store;
    QSignalSpy spy(&store, &LibraryStore::isPhotosPausedChanged);
    // Pausing twice gives one signal, and with no scan there is still no control object
    // afterwards.
    store.pausePhotosScan();
    store.pausePhotosScan();
    EXPECT_TRUE(store.isPhotosPaused());
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(store.photosControl(), nullptr);

    const auto control = std::make_shared<PhotosIndexControl>();
    store.setPhotosControl(control);
    // Resuming first clears the flag left by the pauses above, so the next pause is a real change
    // that has to reach the control.
    store.resumePhotosScan();
    EXPECT_FALSE(control->isPaused());
    store.pausePhotosScan();
    EXPECT_TRUE(control->isPaused());
    // Pausing must not end the scan: a cancelled control would leave nothing to resume.
    EXPECT_FALSE(control->isCancelled());
}

// Either condition is enough. With transcribing switched off, transcripts that already exist stay
// searchable.
TEST(LibraryStoreStateTests, TranscriptSearchFollowsTheSettingOrExistingTranscripts) {
    struct Case {
        bool transcribe;
        bool hasTranscripts;
        bool expected;
    };
    for (const auto& c : std::vector<Case>{{false, false, false}, {false, true, true}, {true, false, true}}) {
        StoreHarness harness;
        harness.settings.setTranscribeVideo(c.transcribe);
        harness.store->setHasTranscripts(c.hasTranscripts);
        EXPECT_EQ(harness.store->transcriptSearchAvailable(), c.expected);
    }
}

// Newest records come first and five are kept. The sixth pushes out "1", leaving 6, 5, 4, 3, 2.
TEST(LibraryStoreStateTests, ActivityKeepsTheFiveNewestRecords) {
    StoreHarness harness;
    auto& store = *harness.store;
    QSignalSpy spy(&store, &LibraryStore::recentActivityChanged);
    for (int i = 1; i <= 4; ++i) store.recordActivity(ActivityRecord::Kind::success, QString::number(i), {});
    EXPECT_EQ(spy.count(), 4);
    store.recordActivity(ActivityRecord::Kind::failed, QStringLiteral("5"), {});
    EXPECT_EQ(spy.count(), 5) << "into a list of four: one change";
    store.recordActivity(ActivityRecord::Kind::cancelled, QStringLiteral("6"), {});
    EXPECT_EQ(spy.count(), 7) << "into a list of five: insert, then trim";
    ASSERT_EQ(store.recentActivity().size(), 5u);
    EXPECT_EQ(store.recentActivity().front().title, QStringLiteral("6"));
    EXPECT_EQ(store.recentActivity().back().title, QStringLiteral("2"));

    spy.clear();
    store.removeActivityRecord(QUuid::createUuid());
    // An id that matches no record removes nothing but still sends one signal.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(store.recentActivity().size(), 5u);

    // Removes only "5", the failed record. The cancelled "6" is not a failure and stays.
    store.removeFailedActivityRecords();
    std::vector<QString> titles;
    for (const auto& record : store.recentActivity()) titles.push_back(record.title);
    EXPECT_EQ(titles, (std::vector<QString>{"6", "4", "3", "2"}));

    // Copied, not referenced, because the call below changes the list it comes from. It belongs to
    // "4", so afterwards "3" moves up to position 1.
    const auto id = store.recentActivity()[1].id;
    store.removeActivityRecord(id);
    EXPECT_EQ(store.recentActivity().size(), 3u);
    EXPECT_EQ(store.recentActivity()[1].title, QStringLiteral("3"));
}
