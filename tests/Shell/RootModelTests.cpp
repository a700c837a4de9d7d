/*
 * Runs a RootModel over real settings, a real library store and, on request, crash sentinels, all
 * of which share the standard user defaults and the application data directory. A test plants its
 * starting state there, builds a Root, calls start() and waits for `started`, because the library
 * opens asynchronously. What start() settles at once, such as the crash apology and a pending
 * pairing request, is checked before that wait; the phase and the tour are checked after it.
 * Expectations such as the empty library hold only if a test begins without leftover defaults or
 * index.
 */
#include "Database/AppDatabase.h"
#include "Database/DataFolder.h"
#include "Platform/UserDefaults.h"
#include "Shell/CrashReporter.h"
#include "Shell/RootModel.h"
#include "Shell/SoftwareUpdateController.h"
#include "Sources/MediaFileTypes.h"
#include "Store/AppNotifications.h"
#include "Store/AppSettings.h"
#include "Store/CrashSentinels.h"
#include "Store/LibraryStore.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fstream>

using pax::RootModel;

namespace {

// The member order matters: the store is built from the settings and the model from the store and
// the sentinels, and destruction runs the other way, so the model goes before what it refers to.
struct Root {
    // Without the flag the sentinels still exist, but the model gets a null pointer and does no
    // crash detection.
    explicit Root(bool withSentinels = false)
        : settings(pax::UserDefaults::standard()),
          store(settings, {}, pax::LibraryStore::Options{true}),
          sentinels(pax::UserDefaults::standard()),
          model(store, withSentinels ? &sentinels : nullptr) {}
    pax::AppSettings settings;
    pax::LibraryStore store;
    pax::CrashSentinels sentinels;
    RootModel model;
};

// wait() only counts a signal that arrives while it runs, so this relies on start() returning
// before `started` is emitted. After a timeout the test is marked as failed but still gets the
// current phase.
RootModel::Phase startAndWait(RootModel& model) {
    QSignalSpy spy(&model, &RootModel::started);
    model.start();
    EXPECT_TRUE(spy.wait(20000));
    return model.phase();
}

}  // namespace

TEST(RootModelTests, OpensTheLibraryAndShowsTheEmptyLibrary) {
    Root root;
    EXPECT_EQ(root.model.phase(), RootModel::Phase::Opening);
    EXPECT_EQ(startAndWait(root.model), RootModel::Phase::Empty);
    EXPECT_NE(root.store.db(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(pax::applicationDataDirectory() / "index.sqlite"));
}

TEST(RootModelTests, ShowsTheTwoLineFailureWhenTheIndexIsNotADatabase) {
    const auto file = pax::applicationDataDirectory() / "index.sqlite";
    // The stream is a temporary, so the file is written and closed before Root exists. It must
    // have content: SQLite takes an empty file for a new database, while these bytes lack its
    // header.
    std::ofstream(file) << std::string(8192, 'x');
    Root root;
    EXPECT_EQ(startAndWait(root.model), RootModel::Phase::Failed);
    const auto lines = root.model.failureMessage().split(QLatin1Char('\n'));
    // Must be an ASSERT, as the lines below index into the list.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("Couldn't open the local index."));
    EXPECT_FALSE(lines[1].isEmpty());
    EXPECT_EQ(root.store.db(), nullptr);
}

// Only both marks together suspend transcription. An active session alone means a crash during
// something else, and a transcription mark without an active session is not taken for a crash.
TEST(RootModelTests, ACrashDuringTranscriptionSuspendsItForThisRun) {
    struct Case {
        bool sessionActive;
        bool transcribing;
        bool suspended;
    };
    for (const auto& c : std::vector<Case>{{true, true, true}, {true, false, false}, {false, true, false}}) {
        // The marks must be stored before start(), which reads the previous run's state and then
        // replaces it with that of this run.
        auto defaults = pax::UserDefaults::standard();
        defaults.setBool(pax::CrashSentinels::sessionKey, c.sessionActive);
        defaults.setBool(pax::CrashSentinels::transcriptionKey, c.transcribing);
        Root root(/*withSentinels=*/true);
        startAndWait(root.model);
        EXPECT_EQ(root.store.transcriptionSuspendedThisSession(), c.suspended);
        // This run is marked active and not transcribing until it quits cleanly.
        EXPECT_TRUE(defaults.boolValue(pax::CrashSentinels::sessionKey));
        // With true as the fallback, a missing key would fail here, so the mark must really be
        // stored as false. The check after markCleanExit() works the same way.
        EXPECT_FALSE(defaults.boolValue(pax::CrashSentinels::transcriptionKey, true));
        root.sentinels.markCleanExit();
        EXPECT_FALSE(defaults.boolValue(pax::CrashSentinels::sessionKey, true));
    }
}

TEST(RootModelTests, FirstStartOnAnEmptyLibrarySwitchesVideoOnBeforeAskingForTheTour) {
    Root root;
    bool videoOnWhenAsked = false;
    // The lambda takes its reading at the moment the tour is asked for, so the test proves the
    // order and not just the end state. It looks at the settings object, the stored defaults and
    // the derived extension list, where "mp4" stands for video being indexed.
    QObject::connect(&root.model, &RootModel::showTourChanged, &root.model, [&root, &videoOnWhenAsked] {
        const auto defaults = pax::UserDefaults::standard();
        videoOnWhenAsked = root.settings.indexVideo() && root.settings.transcribeVideo() &&
                           defaults.boolValue("indexVideo") && defaults.boolValue("transcribeVideo") &&
                           root.settings.indexedExtensions().contains("mp4");
    });
    EXPECT_EQ(startAndWait(root.model), RootModel::Phase::Empty);
    EXPECT_TRUE(root.model.showTour());
    EXPECT_TRUE(videoOnWhenAsked);
    // Showing the tour does not count as having seen it; only finishing or skipping it does.
    EXPECT_FALSE(root.model.hasSeenTour());
}

TEST(RootModelTests, ALibraryWithArchivesOnlyAsksForTheTour) {
    {
        // A single archive makes the phase Library instead of Empty, even though nothing in it has
        // been indexed.
        pax::Archive archive;
        archive.name = "Drive";
        // The returned handle is a temporary, so the test holds no connection of its own when Root
        // opens the same index.
        pax::AppDatabase::open()->insertArchive(archive);
    }
    Root root;
    EXPECT_EQ(startAndWait(root.model), RootModel::Phase::Library);
    EXPECT_TRUE(root.model.showTour());
    EXPECT_FALSE(root.settings.indexVideo());
    EXPECT_FALSE(root.settings.transcribeVideo());
    // Stronger than reading false: the key must not have been written at all, so the default still
    // applies.
    EXPECT_FALSE(pax::UserDefaults::standard().contains("indexVideo"));
}

// Without an open library the model cannot tell whether it is empty, so neither the tour nor the
// video switches may be touched.
TEST(RootModelTests, AFailedOpenNeverAsksForTheTour) {
    std::ofstream(pax::applicationDataDirectory() / "index.sqlite") << std::string(8192, 'x');
    Root root;
    EXPECT_EQ(startAndWait(root.model), RootModel::Phase::Failed);
    EXPECT_FALSE(root.model.showTour());
    EXPECT_FALSE(root.settings.indexVideo());
}

TEST(RootModelTests, TheTourNoticeShowsItAgainAfterItWasSeen) {
    pax::UserDefaults::standard().setBool("hasSeenTour", true);
    Root root;
    startAndWait(root.model);
    EXPECT_FALSE(root.model.showTour());
    // An empty library is not enough to switch video on; the tour must be unseen as well.
    EXPECT_FALSE(root.settings.indexVideo());
    Q_EMIT pax::AppNotifications::instance().showDrevanTour();
    EXPECT_TRUE(root.model.showTour());
    // The tour was already marked as seen in the defaults, so finishing this repeat changes
    // nothing and must not signal.
    QSignalSpy seen(&root.model, &RootModel::hasSeenTourChanged);
    root.model.finishTour();
    EXPECT_FALSE(root.model.showTour());
    EXPECT_TRUE(root.model.hasSeenTour());
    EXPECT_EQ(seen.count(), 0);
}

TEST(RootModelTests, FinishingTheTourRemembersIt) {
    Root root;
    startAndWait(root.model);
    ASSERT_TRUE(root.model.showTour());
    root.model.finishTour();
    EXPECT_FALSE(root.model.showTour());
    EXPECT_TRUE(pax::UserDefaults::standard().boolValue("hasSeenTour"));
}

TEST(RootModelTests, EachShowingOfTheTourStartsOnItsFirstSlideAndItsSkipFinishesIt) {
    Root root;
    startAndWait(root.model);
    ASSERT_TRUE(root.model.showTour());
    ASSERT_NE(root.model.tour(), nullptr);
    // Moving two slides on makes the later check for page 0 meaningful: it fails if the old tour's
    // position were kept.
    root.model.tour()->next();
    root.model.tour()->next();
    root.model.tour()->skip();
    EXPECT_FALSE(root.model.showTour());
    // The tour model exists only while the tour is shown, so callers must ask for it each time and
    // not keep the pointer past skip() or finishTour().
    EXPECT_EQ(root.model.tour(), nullptr);
    EXPECT_TRUE(root.model.hasSeenTour());
    Q_EMIT pax::AppNotifications::instance().showDrevanTour();
    ASSERT_NE(root.model.tour(), nullptr);
    EXPECT_EQ(root.model.tour()->page(), 0);
    // The transcription switch goes through the library, which stores it.
    root.model.tour()->setTranscribeSpokenWords(false);
    // The first start on an empty library had switched this on, so false here is a real change
    // made by the tour.
    EXPECT_FALSE(root.settings.transcribeVideo());
}

// The flag lives in the shared notifications object, so a request survives until a model exists.
// Building the model does not use it up; start() does, before the library has opened.
TEST(RootModelTests, PairingAskedBeforeTheViewExistedIsShownOnceAndCleared) {
    auto& notifications = pax::AppNotifications::instance();
    notifications.pendingRemotePairing = true;
    Root root;
    EXPECT_FALSE(root.model.showRemotePairing());
    root.model.start();
    EXPECT_TRUE(root.model.showRemotePairing());
    EXPECT_FALSE(notifications.pendingRemotePairing);
    root.model.setShowRemotePairing(false);

    // With the view there, the notice shows it at once and clears the flag.
    notifications.pendingRemotePairing = true;
    Q_EMIT notifications.showRemotePairing();
    EXPECT_TRUE(root.model.showRemotePairing());
    EXPECT_FALSE(notifications.pendingRemotePairing);
    // Opening is still under way from start() above, so the test lets it finish before Root is
    // destroyed.
    QSignalSpy started(&root.model, &RootModel::started);
    EXPECT_TRUE(started.wait(20000));
}

TEST(RootModelTests, ACrashApologyIsAskedForBeforeTheLibraryOpens) {
    auto defaults = pax::UserDefaults::standard();
    defaults.setBool(pax::CrashSentinels::sessionKey, true);
    defaults.setBool(pax::CrashSentinels::transcriptionKey, true);
    Root root(/*withSentinels=*/true);
    root.model.start();
    // Still opening: the apology and the suspension come first.
    EXPECT_EQ(root.model.phase(), RootModel::Phase::Opening);
    // The event loop has not run since start(), so all of this must have been set within that
    // call.
    EXPECT_TRUE(root.model.showCrashApology());
    EXPECT_TRUE(root.model.crashDuringTranscription());
    EXPECT_TRUE(root.store.transcriptionSuspendedThisSession());
    EXPECT_FALSE(root.model.showTour());
    QSignalSpy started(&root.model, &RootModel::started);
    EXPECT_TRUE(started.wait(20000));
    // The tour does not wait for the apology to be closed: both are requested at this point, and
    // dismissing the apology is a separate step.
    EXPECT_TRUE(root.model.showTour());
    root.model.dismissCrashApology();
    EXPECT_FALSE(root.model.showCrashApology());
}

namespace {

// Answers every request at once with nothing: no summary, no chosen records, no mail. The sheet
// can then be tested without file dialogs or a mail program.
class NoCrashReports final : public pax::CrashReportServices {
public:
    std::optional<QString> writeDiagnosticSummary(const QString&, const QString&,
                                                  const QStringList&) override {
        return std::nullopt;
    }
    QCoro::Task<QStringList> chooseCrashRecords() override { co_return QStringList{}; }
    QCoro::Task<> composeCrashMail(QStringList, QString, QString) override { co_return; }
};

}  // namespace

TEST(RootModelTests, TheApologySheetGetsItsModelAndClosingItClearsTheFindings) {
    for (bool transcribing : {false, true}) {
        auto defaults = pax::UserDefaults::standard();
        defaults.setBool(pax::CrashSentinels::sessionKey, true);
        defaults.setBool(pax::CrashSentinels::transcriptionKey, transcribing);
        // Declared before Root so that it outlives the model, which is given a plain pointer to
        // it.
        NoCrashReports reports;
        Root root(/*withSentinels=*/true);
        root.model.setCrashReportServices(&reports);
        root.model.start();
        auto* apology = root.model.crashApology();
        ASSERT_NE(apology, nullptr);
        EXPECT_EQ(apology->duringTranscription(), transcribing);
        EXPECT_EQ(apology->appVersion(), pax::SoftwareUpdateController::currentVersion());
        // Closing the sheet through its own model also drops that model, so `apology` must not be
        // used after this call.
        apology->notNow();
        EXPECT_FALSE(root.model.showCrashApology());
        EXPECT_EQ(root.model.crashApology(), nullptr);
        QSignalSpy started(&root.model, &RootModel::started);
        EXPECT_TRUE(started.wait(20000));
    }
}
