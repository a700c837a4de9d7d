/*
 * Walks the flow for adding an archive over fake locations that record each request, so a test can
 * check both the state shown and what was asked of the store. A click asks for a folder, and the
 * answer leads back to idle, to a refusal, to a question about an overlap or to the naming step.
 * Accepting an overlap scans, reindexes or goes on to naming, depending on its kind. One test uses
 * the locations backed by a real store instead, and the last ones cover the naming sheet's model
 * with its name, badge and folder access. Part of the work runs later on the event loop, so tests
 * settle it or wait for operationFinished before they read the records.
 */
#include "FakeArchiveLocations.h"
#include "Platform/UserDefaults.h"
#include "Shell/AddArchiveFlow.h"
#include "Shell/NameArchiveModel.h"
#include "Shell/StoreArchiveLocations.h"
#include "Sources/ScopedAccess.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"
#include "Store/PanelPresenter.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>

using pax::AddArchiveFlow;
using pax::ArchiveOverlap;
using pax::testing::FakeArchiveLocations;
using State = AddArchiveFlow::State;

namespace {

// The id keeps its default value, so the tests tell archives apart by name or path.
pax::Archive archiveAt(std::string name, std::string path, std::optional<std::string> volume = std::nullopt) {
    pax::Archive archive;
    archive.name = std::move(name);
    archive.lastResolvedPath = std::move(path);
    archive.volumeUUID = std::move(volume);
    return archive;
}

// Deferred deletions need the explicit second call, because processEvents alone doesn't deliver
// them when no event loop is running. The null receiver means the events of every object.
void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

struct Flow {
    Flow() { flow.setLocations(&locations); }
    // Declared before flow so that it is destroyed after it, as flow is given a pointer to it.
    FakeArchiveLocations locations;
    AddArchiveFlow flow;
    void click() {
        flow.start();
        settle();
    }
};

}  // namespace

// The fake's chosen folder is left unset, which is how a test plays a cancelled panel.
TEST(AddArchiveFlowTests, ACancelledPanelChangesNothing) {
    Flow f;
    f.click();
    EXPECT_EQ(f.locations.panelsShown, 1);
    EXPECT_EQ(f.flow.state(), State::Idle);
    EXPECT_TRUE(f.locations.asked.empty());
    EXPECT_TRUE(f.locations.added.empty());
}

TEST(AddArchiveFlowTests, NothingHappensWhileTheStoreChangesArchives) {
    Flow f;
    QSignalSpy enabled(&f.flow, &AddArchiveFlow::enabledChanged);
    f.locations.chosen = "/media/photos";
    f.locations.setMutating(true);
    EXPECT_FALSE(f.flow.enabled());
    f.click();
    // The click calls start directly, past any disabled button, so the flow itself has to turn it
    // down.
    EXPECT_EQ(f.locations.panelsShown, 0);
    f.locations.setMutating(false);
    EXPECT_TRUE(f.flow.enabled());
    // One signal for each switch of the store's state, off and on again.
    EXPECT_EQ(enabled.count(), 2);
    f.click();
    EXPECT_EQ(f.locations.panelsShown, 1);
}

TEST(AddArchiveFlowTests, ATooBroadFolderOnlyShowsTheRefusalUntilOK) {
    Flow f;
    f.locations.chosen = "/home/ada";
    f.locations.refusal = QStringLiteral("That's too broad to index.");
    f.click();
    EXPECT_EQ(f.flow.state(), State::Refused);
    EXPECT_EQ(f.flow.blockedReason(), QStringLiteral("That's too broad to index."));
    // A refusal is a state of its own: it leaves neither an overlap question nor a folder waiting
    // to be named.
    EXPECT_TRUE(f.flow.overlapMessage().isEmpty());
    EXPECT_TRUE(f.flow.pendingPath().isEmpty());
    // A second click while it shows starts nothing.
    f.click();
    EXPECT_EQ(f.locations.panelsShown, 1);
    f.flow.dismissRefusal();
    EXPECT_EQ(f.flow.state(), State::Idle);
    EXPECT_TRUE(f.flow.blockedReason().isEmpty());
    // With the refusal and the folder both cleared, the next click ends like a cancelled panel.
    // The second panel shows that dismissing the refusal made the flow ready for clicks again.
    f.locations.refusal.reset();
    f.locations.chosen.reset();
    f.click();
    EXPECT_EQ(f.locations.panelsShown, 2);
    EXPECT_TRUE(f.locations.added.empty());
}

TEST(AddArchiveFlowTests, TheThreeOverlapsAskTheirOwnQuestion) {
    struct Case {
        ArchiveOverlap::Kind kind;
        const char* message;
        const char* action;
        const char* cancel;
    };
    const std::vector<Case> cases{
        {ArchiveOverlap::Kind::same,
         "“Shoots” already indexes this exact folder. Reindex it instead of adding a duplicate.",
         "Reindex Shoots", "Cancel"},
        {ArchiveOverlap::Kind::containsExisting,
         "This folder contains your indexed archive “Shoots”. Reindex under this folder to make it the one "
         "connected archive and fold “Shoots” in — your indexed photos and search stay, nothing is "
         "re-indexed or "
         "deleted. Or keep “Shoots” as it is.",
         "Reindex under “Work”", "Keep “Shoots”"},
        {ArchiveOverlap::Kind::insideExisting,
         "This folder is already inside the indexed archive “Shoots”. Adding it will duplicate those photos.",
         "Add Anyway", "Cancel"},
    };
    for (const auto& c : cases) {
        Flow f;
        // The trailing slash must not lead to an empty folder name: the action for the containing
        // case still reads “Work”.
        f.locations.chosen = "/srv/Work/";
        // All three kinds get the same pair of paths, so the texts follow from the reported kind
        // and not from a comparison of paths in the flow.
        f.locations.overlap = {c.kind, archiveAt("Shoots", "/srv/Work/Shoots")};
        f.click();
        EXPECT_EQ(f.flow.state(), State::Overlapping);
        EXPECT_EQ(f.flow.overlapMessage(), QString::fromUtf8(c.message));
        EXPECT_EQ(f.flow.overlapActionTitle(), QString::fromUtf8(c.action));
        EXPECT_EQ(f.flow.overlapCancelTitle(), QString::fromUtf8(c.cancel));
        f.flow.cancelOverlap();
        EXPECT_EQ(f.flow.state(), State::Idle);
        // Gives work that a cancel had wrongly started the time to show up in the records.
        settle();
        EXPECT_TRUE(f.locations.added.empty());
        EXPECT_TRUE(f.locations.reindexed.empty());
        EXPECT_TRUE(f.locations.scanned.empty());
    }
}

TEST(AddArchiveFlowTests, ReindexingTheSameFolderScansTheExistingArchiveAndAddsNothing) {
    Flow f;
    f.locations.chosen = "/srv/Shoots";
    f.locations.overlap = {ArchiveOverlap::Kind::same, archiveAt("Shoots", "/srv/Shoots")};
    f.click();
    // For the same folder, accepting skips the naming step and acts on the archive reported with
    // the overlap.
    f.flow.acceptOverlap();
    settle();
    EXPECT_EQ(f.locations.scanned, std::vector<std::string>{"Shoots"});
    EXPECT_EQ(f.locations.scanFlags, std::vector<bool>{false});
    EXPECT_TRUE(f.locations.added.empty());
    EXPECT_EQ(f.flow.state(), State::Idle);
}

TEST(AddArchiveFlowTests, ReindexUnderReRootsAtTheChosenFolder) {
    const auto folder = pax::testing::makeScratchFolder("paxellon-shell-");
    const auto parent = folder / "Work";
    std::filesystem::create_directories(parent / "Shoots");
    Flow f;
    QSignalSpy finished(&f.flow, &AddArchiveFlow::operationFinished);
    f.locations.chosen = parent.string();
    f.locations.overlap = {ArchiveOverlap::Kind::containsExisting,
                           archiveAt("Shoots", (parent / "Shoots").string())};
    f.click();
    f.flow.acceptOverlap();
    // The flow is idle as soon as the overlap is accepted; the reindexing itself may still be
    // running.
    EXPECT_EQ(f.flow.state(), State::Idle);
    // The signal may have come already, and wait only notices signals emitted after it is called.
    // Without the count first, a quick finish would run into the five seconds and fail.
    EXPECT_TRUE(finished.count() == 1 || finished.wait(5000));
    ASSERT_EQ(f.locations.reindexed.size(), 1u);
    EXPECT_EQ(f.locations.reindexed[0].path, parent.string());
    // Compared with defaultName and not with “Work”, because the name depends on whether the
    // scratch folder's volume has a name.
    EXPECT_EQ(f.locations.reindexed[0].name, AddArchiveFlow::defaultName(parent.string()));
    EXPECT_TRUE(f.locations.added.empty());
}

TEST(AddArchiveFlowTests, AddAnywayNamesTheFolderWithoutCheckingItAgain) {
    Flow f;
    QSignalSpy finished(&f.flow, &AddArchiveFlow::operationFinished);
    f.locations.chosen = "/srv/Shoots/2019";
    f.locations.overlap = {ArchiveOverlap::Kind::insideExisting, archiveAt("Shoots", "/srv/Shoots")};
    f.click();
    f.flow.acceptOverlap();
    EXPECT_EQ(f.flow.state(), State::Naming);
    EXPECT_EQ(f.flow.pendingPath(), QStringLiteral("/srv/Shoots/2019"));
    // Still the one check made after the panel closed. A second check of the same folder would
    // find the same overlap and ask the question again.
    EXPECT_EQ(f.locations.asked.size(), 1u);
    f.flow.add(QStringLiteral("2019"), {QStringLiteral("raw"), QStringLiteral("exports/old")});
    // The sheet closes at once; the store's work follows.
    EXPECT_EQ(f.flow.state(), State::Idle);
    EXPECT_TRUE(finished.count() == 1 || finished.wait(5000));
    ASSERT_EQ(f.locations.added.size(), 1u);
    EXPECT_EQ(f.locations.added[0].path, "/srv/Shoots/2019");
    EXPECT_EQ(f.locations.added[0].name, QStringLiteral("2019"));
    // The skipped folders arrive in the order given, with nested paths such as exports/old kept
    // whole.
    EXPECT_EQ(f.locations.added[0].excluded, (std::vector<std::string>{"raw", "exports/old"}));
}

TEST(AddArchiveFlowTests, CancellingTheNamingSheetAddsNothing) {
    Flow f;
    f.locations.chosen = "/srv/Shoots";
    f.click();
    EXPECT_EQ(f.flow.state(), State::Naming);
    f.flow.cancelNaming();
    settle();
    EXPECT_EQ(f.flow.state(), State::Idle);
    EXPECT_TRUE(f.flow.pendingPath().isEmpty());
    EXPECT_TRUE(f.locations.added.empty());
    // Answers that come too late are ignored.
    f.flow.add(QStringLiteral("late"), {});
    // Settled before the check, so that an add wrongly accepted from the idle state would have
    // been recorded.
    settle();
    EXPECT_TRUE(f.locations.added.empty());
}

TEST(AddArchiveFlowTests, TheDefaultNameIsTheVolumeNameForEverySubfolderElseTheFolderName) {
    const auto folder = pax::testing::makeScratchFolder("paxellon-shell-");
    std::filesystem::create_directories(folder / "Trip 2024" / "day 1");
    // Whether the scratch folder's volume has a name depends on the machine, so the test looks it
    // up and then expects one of two results.
    const auto volume = pax::SecurityScopedBookmarkStore::volumeIdentity(folder.string()).name;
    const auto first = AddArchiveFlow::defaultName((folder / "Trip 2024").string());
    // The trailing slash is part of the case: without a volume name the result must be "day 1",
    // not an empty last component.
    const auto second = AddArchiveFlow::defaultName((folder / "Trip 2024" / "day 1").string() + "/");
    if (volume && !volume->empty()) {
        EXPECT_EQ(first, QString::fromStdString(*volume));
        EXPECT_EQ(second, QString::fromStdString(*volume));
    } else {
        EXPECT_EQ(first, QStringLiteral("Trip 2024"));
        EXPECT_EQ(second, QStringLiteral("day 1"));
    }
}

namespace {

// Answers the folder panel with what the test sets.
class FakePanels final : public pax::PanelPresenter {
public:
    // Takes the request by value, so it lives in the coroutine's own frame however long the
    // caller's argument lasts.
    QCoro::Task<std::optional<std::string>> chooseFolder(FolderRequest request) override {
        requests.push_back(request);
        // answer keeps its value, since the test compares the result with it after the call.
        auto copy = answer;
        co_return copy;
    }
    // The two other panels answer as if the user had cancelled.
    QCoro::Task<std::optional<std::string>> chooseSaveTarget(SaveRequest) override { co_return std::nullopt; }
    QCoro::Task<std::vector<std::string>> chooseFilesToOpen(OpenFilesRequest) override { co_return {}; }
    std::optional<std::string> answer;
    std::vector<FolderRequest> requests;
};

}  // namespace

TEST(StoreArchiveLocationsTests, TheFlowsQuestionsAreTheStoresAnswers) {
    pax::AppSettings settings(pax::UserDefaults::standard());
    pax::LibraryStore store(settings, {}, pax::LibraryStore::Options{false});
    FakePanels panels;
    store.setPanelPresenter(&panels);
    pax::StoreArchiveLocations locations(store);

    panels.answer = "/srv/Shoots";
    EXPECT_EQ(pax::testing::runToEnd(locations.chooseLocation()), panels.answer);
    ASSERT_EQ(panels.requests.size(), 1u);
    EXPECT_EQ(panels.requests[0].prompt, QStringLiteral("Add"));
    panels.answer.reset();
    // A cancelled panel must come through as no value, not as an empty path.
    EXPECT_EQ(pax::testing::runToEnd(locations.chooseLocation()), std::nullopt);

    // What the store says about this path isn't fixed here, only that both give the same answer.
    // The two paths below have definite ones.
    EXPECT_EQ(locations.refuseTooBroadLocation("/home/ada"),
              pax::LibraryStore::refuseTooBroadLocation("/home/ada"));
    EXPECT_TRUE(locations.refuseTooBroadLocation("/").has_value());
    EXPECT_FALSE(locations.refuseTooBroadLocation("/srv/Shoots").has_value());

    store.setArchives({archiveAt("Shoots", "/srv/Shoots")});
    struct Case {
        const char* path;
        ArchiveOverlap::Kind kind;
    };
    // The stored archive is /srv/Shoots. The last path, /srv/Shoots2, begins with the same text
    // but is a sibling, so the comparison has to go by whole path components and not by string
    // prefix.
    for (const auto& c : std::vector<Case>{{"/srv/Shoots", ArchiveOverlap::Kind::same},
                                           {"/srv", ArchiveOverlap::Kind::containsExisting},
                                           {"/srv/Shoots/2019", ArchiveOverlap::Kind::insideExisting},
                                           {"/srv/Shoots2", ArchiveOverlap::Kind::none}}) {
        const auto overlap = locations.archiveOverlap(c.path);
        EXPECT_EQ(overlap.kind, c.kind) << c.path;
        // The archive in the result is only looked at when there is an overlap.
        if (c.kind != ArchiveOverlap::Kind::none) {
            EXPECT_EQ(overlap.archive.name, "Shoots");
        }
    }

    QSignalSpy mutating(&locations, &pax::ArchiveLocations::isMutatingArchivesChanged);
    store.setIsMutatingArchives(true);
    EXPECT_TRUE(locations.isMutatingArchives());
    // The change was made on the store, so this shows that the locations pass its signal on, once.
    EXPECT_EQ(mutating.count(), 1);
    store.setIsMutatingArchives(false);
}

TEST(NameArchiveModelTests, TheFieldOpensWithTheProposedNameAndBlankNamesFallBackToIt) {
    pax::NameArchiveModel model;
    model.setDefaultName(QStringLiteral("CARD"));
    // Showing the sheet is what copies the proposed name into the field, so the default has to be
    // set before.
    model.shown();
    EXPECT_EQ(model.name(), QStringLiteral("CARD"));
    struct Case {
        const char* typed;
        const char* handedOn;
    };
    // White space is trimmed at both ends only: "  Trip 2024 \n" keeps its inner space, and a name
    // with nothing left falls back to the default. Markup is handed on unchanged.
    for (const auto& c : std::vector<Case>{{"", "CARD"},
                                           {"   ", "CARD"},
                                           {" \n\t ", "CARD"},
                                           {"  Trip 2024 \n", "Trip 2024"},
                                           {"<b>Bold</b>", "<b>Bold</b>"}}) {
        model.setName(QString::fromUtf8(c.typed));
        EXPECT_EQ(model.finalName(), QString::fromUtf8(c.handedOn)) << c.typed;
    }
    pax::NameArchiveModel typedFirst;
    typedFirst.setDefaultName(QStringLiteral("CARD"));
    typedFirst.setName(QStringLiteral("Mine"));
    // A name typed before the sheet is shown must not be overwritten by the proposed one.
    typedFirst.shown();
    EXPECT_EQ(typedFirst.name(), QStringLiteral("Mine"));
}

TEST(NameArchiveModelTests, TheBadgeCountsSkippedFoldersAndGoesAwayWithThem) {
    pax::NameArchiveModel model;
    // With no skipped folders the text is empty rather than "0", which is what makes the badge go
    // away.
    EXPECT_TRUE(model.badgeText().isEmpty());
    model.setExcluded({QStringLiteral("raw"), QStringLiteral("exports")});
    EXPECT_EQ(model.badgeText(), QStringLiteral("2"));
    model.setExcluded({});
    EXPECT_TRUE(model.badgeText().isEmpty());
}

TEST(NameArchiveModelTests, AccessIsStoppedExactlyOnceAndOnlyWhenTheSheetStartedIt) {
    struct Case {
        bool granted;
        int stops;
    };
    for (const auto& c : std::vector<Case>{{true, 1}, {false, 0}}) {
        int starts = 0;
        int stops = 0;
        // The first handler starts access and returns whether it was granted; the second stops it.
        // They are shared by the whole process and not tied to a model.
        pax::ScopedAccess::setHandlersForTesting({[&](const std::string&) {
                                                      ++starts;
                                                      return c.granted;
                                                  },
                                                  [&](const std::string&) { ++stops; }});
        {
            pax::NameArchiveModel model;
            model.setPath(QStringLiteral("/srv/Shoots"));
            model.shown();
            // Repeating either call must change nothing. A second shown doesn't ask again even
            // after a refusal, and a second hidden doesn't stop access twice.
            model.shown();
            EXPECT_EQ(model.hasScopedAccess(), c.granted);
            model.hidden();
            model.hidden();
        }
        {
            // Gone without being hidden first.
            pax::NameArchiveModel model;
            model.setPath(QStringLiteral("/srv/Shoots"));
            model.shown();
        }
        // Removed before the loop body ends, because the handlers hold references to its local
        // counters.
        pax::ScopedAccess::setHandlersForTesting({});
        // One start for each of the two models, whether or not access was granted.
        EXPECT_EQ(starts, 2);
        // Granted access gives 2 * 1 = 2 stops, one from hidden and one from the destructor.
        // Refused access gives 2 * 0 = 0, as there is nothing to stop.
        EXPECT_EQ(stops, 2 * c.stops);
    }
}
