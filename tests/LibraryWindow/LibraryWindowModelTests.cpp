/*
 * Checks the library window's state without drawing a view: what the sidebar reveals and expands,
 * what a dropped file leads to, when prompts and alerts show, and how the history of visited
 * places is kept and walked. The tests that use a window share a fixture, which attaches a
 * LibraryWindowModel to a LibraryStore. They change one of the two and read the outcome from the
 * other, so much of what is checked is how store state passes through the window. Work that a drop
 * starts runs in the window's task scope and has to be waited for before its result is read. The
 * history, title and restore gate tests at the end build their own objects and need no store.
 */
#include "Embeddings/PhotoEmbedder.h"
#include "LibraryWindow/LibraryWindowModel.h"
#include "LibraryWindow/NavigationHistory.h"
#include "Platform/MainThread.h"
#include "Sources/ScopedAccess.h"
#include "Store/ViewerContext.h"
#include "Store/ViewerNavigation.h"
#include "WindowTestSupport.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>

using namespace pax;
using namespace pax::testing;

namespace {

// Builds a set, so expected and actual expansions compare without regard to order.
QSet<QString> ids(std::initializer_list<const char*> list) {
    QSet<QString> set;
    for (const char* id : list) set.insert(QString::fromLatin1(id));
    return set;
}

// Archive 3 holds archive 7 (in its folder 2023/… sits another root); 17 and
// 70 are top-level archives whose ids start with 7's digits.
struct WindowFixture : ::testing::Test {
    // The order of these members matters: the reference binds to the store inside the harness,
    // which must exist first, and the window is destroyed before the store it was given.
    WindowStore harness;
    LibraryStore& store = *harness.store;
    LibraryWindowModel window;

    WindowFixture() {
        // Nothing but the paths ties archive 7 to archive 3: its root lies under /media/outer. The
        // reveal and closing tests below rest on that nesting.
        store.setArchives({folderArchive(3, "Outer", "/media/outer"),
                           folderArchive(7, "Inner", "/media/outer/sub"),
                           folderArchive(17, "Seventeen", "/media/seventeen"),
                           folderArchive(70, "Seventy", "/media/seventy")});
        window.setStore(&store);
    }
};

TEST_F(WindowFixture, ANewWindowShowsAllMediaWithNothingPresented) {
    EXPECT_EQ(window.selection(), SidebarItem::all());
    EXPECT_TRUE(window.isSidebarVisible());
    EXPECT_EQ(window.history().count(), 0);
    // With no entries the index is -1, since 0 would already name the first entry.
    EXPECT_EQ(window.history().index(), -1);
    EXPECT_FALSE(window.storageSheetShown());
    EXPECT_FALSE(window.isImageDropTargeted());
    EXPECT_FALSE(window.busyOverlayShown());
    EXPECT_TRUE(window.expandedNodeIDs().isEmpty());
}

TEST_F(WindowFixture, RevealingANestedFolderOpensEveryRowAroundItAndShowsTheSidebar) {
    // Hidden first, so that finding the sidebar visible later proves that the reveal showed it.
    window.toggleSidebar();
    ASSERT_FALSE(window.isSidebarVisible());
    window.revealInSidebar(SidebarItem::folder(7, "2023/Trips/Day1"));
    // The rows around the target are opened, not the target itself: the archive a-7, the folders
    // 2023 and 2023/Trips, and a-3, because archive 7 lies inside archive 3.
    EXPECT_EQ(window.expandedNodeIDs(), ids({"a-7", "f-7-2023", "f-7-2023/Trips", "a-3"}));
    EXPECT_TRUE(window.isSidebarVisible());
    EXPECT_EQ(window.sidebarRevealTarget(), QStringLiteral("f-7-2023/Trips/Day1"));
    EXPECT_EQ(window.sidebarRevealRevision(), 1);

    // A second reveal of the same item scrolls again; only the newest request scrolls.
    window.revealInSidebar(SidebarItem::folder(7, "2023/Trips/Day1"));
    // The target is the same text both times, so the revision is what tells the second request
    // from the first.
    EXPECT_EQ(window.sidebarRevealRevision(), 2);
    // A finish for an older revision returns false and leaves the target in place, so a late
    // scroll cannot cancel the request that replaced it.
    EXPECT_FALSE(window.finishReveal(1));
    EXPECT_EQ(window.sidebarRevealTarget(), QStringLiteral("f-7-2023/Trips/Day1"));
    EXPECT_TRUE(window.finishReveal(2));
    EXPECT_TRUE(window.sidebarRevealTarget().isEmpty());

    // Collections and all media have no row.
    window.revealInSidebar(SidebarItem::collection(4));
    window.revealInSidebar(SidebarItem::all());
    // Still 2 after two more calls: a reveal of something without a row is dropped before it
    // counts as a request.
    EXPECT_EQ(window.sidebarRevealRevision(), 2);
}

TEST_F(WindowFixture, ClosingARowClosesEveryRowInsideItAndNoOther) {
    struct Case {
        const char* close;
        QSet<QString> before;
        QSet<QString> after;
    };
    // The ids are picked to trip a plain prefix match. "f-70-y" starts with "f-7" yet belongs to
    // archive 70, and "f-3-2023/Trips-2" resembles archive 7's folder of nearly the same name.
    const QSet<QString> open = ids(
        {"a-3", "a-7", "f-7-2023", "f-7-2023/Trips", "a-17", "f-17-x", "a-70", "f-70-y", "f-3-2023/Trips-2"});
    // Closing a-3 also closes a-7 and that archive's folders, because the archives are nested,
    // while closing a-7 leaves a-3 and its folder open. In the last case "2023/Tripsy" stays,
    // since a folder inside "2023/Trips" must have a slash after that name.
    const Case cases[] = {
        {"a-3", open, ids({"a-17", "f-17-x", "a-70", "f-70-y"})},
        {"f-7-2023", open, ids({"a-3", "a-7", "a-17", "f-17-x", "a-70", "f-70-y", "f-3-2023/Trips-2"})},
        {"a-7", open, ids({"a-3", "a-17", "f-17-x", "a-70", "f-70-y", "f-3-2023/Trips-2"})},
        {"f-7-2023/Trips", ids({"f-7-2023/Trips", "f-7-2023/Trips/Day1", "f-7-2023/Tripsy"}),
         ids({"f-7-2023/Tripsy"})},
    };
    for (const auto& c : cases) {
        // A copy, because the loop below changes the window's own set while it walks this one.
        const auto previous = window.expandedNodeIDs();
        // The set has no fixed order, so a parent may be closed first and take its children with
        // it. Closing a row that is already closed must therefore do no harm.
        for (const auto& id : previous) window.setExpanded(id, false);
        for (const auto& id : c.before) window.setExpanded(id, true);
        window.setExpanded(QString::fromLatin1(c.close), false);
        EXPECT_EQ(window.expandedNodeIDs(), c.after) << c.close;
    }
}

// Returns no vectors at all. The drop tests need an embedder to be present, not one that computes
// anything, because they stop at the point where the dropped image is accepted.
class StubEmbedder : public PhotoEmbedder {
public:
    std::vector<std::vector<float>> embedImages(const std::vector<PreviewImage>&) override { return {}; }
    std::vector<float> embedImage(const PreviewImage&) override { return {}; }
    std::vector<float> embedText(std::string_view) override { return {}; }
};

TEST_F(WindowFixture, DroppingRefusesAnythingButOneReadableImage) {
    const auto folder = makeScratchFolder("paxellon-drop-");
    // Writes a file into the scratch folder and returns its URL. The QFile closes as the lambda
    // returns, so the bytes are on disk before a drop uses the URL.
    const auto write = [&](const char* name, const QByteArray& bytes) {
        QFile file(QString::fromStdString((folder / name).string()));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return QUrl::fromLocalFile(file.fileName());
    };
    const QUrl image = write("a.jpg", QByteArray::fromHex("ffd8ffe000104a464946"));
    // Same bytes as the first image, so when the two are dropped together it is their number that
    // is refused, not their content.
    const QUrl other = write("b.jpg", QByteArray::fromHex("ffd8ffe000104a464946"));
    const QUrl text = write("notes.txt", "hello");
    const auto fifoPath = folder / "pipe.jpg";
    // A named pipe with an image's extension. Opening a pipe to read normally blocks until
    // something writes to it, so a check that went by the name and simply opened the file would
    // never let the wait below end.
    ASSERT_EQ(mkfifo(fifoPath.c_str(), 0600), 0);
    const QString refusal = QStringLiteral("Drop one photo at a time to find similar images.");
    // Refused before anything reads a file.
    for (const QList<QUrl>& drop :
         {QList<QUrl>{image, other}, QList<QUrl>{QUrl("https://example.org/a.jpg")}}) {
        // Cleared before each drop, so the message found afterwards must come from this drop and
        // not from the one before.
        store.setNoticeMessage(std::nullopt);
        // No wait is needed here: the number of URLs and whether they are local are judged within
        // the call, which reports the refusal by returning false.
        EXPECT_FALSE(window.handleImageDrop(drop)) << drop.front().toString().toStdString();
        EXPECT_EQ(store.noticeMessage(), refusal);
    }
    // Refused once the file has been looked at.
    store.setEmbedder(std::make_shared<StubEmbedder>());
    // The embedder is set by now, so these refusals are about the file itself: one that is not an
    // image, the pipe, a folder, and a path where nothing exists.
    for (const QUrl& url : {text, QUrl::fromLocalFile(QString::fromStdString(fifoPath.string())),
                            QUrl::fromLocalFile(QString::fromStdString(folder.string())),
                            QUrl::fromLocalFile(QString::fromStdString((folder / "gone.jpg").string()))}) {
        store.setNoticeMessage(std::nullopt);
        window.handleImageDrop({url});
        // The file is examined in a task, so the notice and the dropped image mean nothing until
        // the scope is idle. The call's return value is not checked for the same reason: it comes
        // before the verdict.
        pax::waitFor(window.taskScope().idle());
        EXPECT_EQ(store.noticeMessage(), refusal) << url.toString().toStdString();
        EXPECT_TRUE(window.droppedSimilarityImage().isEmpty());
    }

    // No embedder yet: refused, the selection stays.
    store.setEmbedder(nullptr);
    // A selection other than the default, so that one left alone can be told from one reset to all
    // media.
    window.setSelection(SidebarItem::collection(5));
    // The same image is fine by itself. The missing embedder is noticed within the call, and the
    // user gets a different message from the one for a bad file.
    EXPECT_FALSE(window.handleImageDrop({image}));
    pax::waitFor(window.taskScope().idle());
    EXPECT_EQ(store.noticeMessage(),
              QStringLiteral("Similarity search is still getting ready. Try again in a moment."));
    EXPECT_EQ(window.selection(), SidebarItem::collection(5));
    EXPECT_TRUE(window.droppedSimilarityImage().isEmpty());
}

// The dropped file sits on a drive that does not answer: the window goes on
// while a worker waits for it, and the search starts once it answers.
TEST_F(WindowFixture, ADroppedFileIsExaminedOffTheMainThread) {
    const auto folder = makeScratchFolder("paxellon-drop-");
    QFile file(QString::fromStdString((folder / "a.jpg").string()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromHex("ffd8ffe000104a464946"));
    file.close();
    const QUrl image = QUrl::fromLocalFile(file.fileName());
    // Shared with the worker, which may still be in the handler when a failed test returns.
    auto examinedOnMainThread = std::make_shared<std::atomic<bool>>(false);
    // Two latches put the threads in a known order: "reached" tells the test that the worker is
    // inside the handler, and "answers" holds it there until the test lets go.
    auto reached = std::make_shared<Latch>(1);
    auto answers = std::make_shared<Latch>(1);
    ScopedAccess::setHandlersForTesting({[=](const std::string&) {
                                             // On the main thread the handler notes the fact and
                                             // returns at once. Waiting there would hang the test,
                                             // since the same thread has to release the latch
                                             // later.
                                             if (isMainThread()) {
                                                 *examinedOnMainThread = true;
                                                 return true;
                                             }
                                             reached->countDown();
                                             return answers->wait();
                                         },
                                         {}});
    // Runs on an early return from a failed ASSERT as well, and before the fixture's window is
    // destroyed, so the worker is never left waiting. When the test passes, the latch is counted
    // down a second time here, which it has to tolerate.
    const auto restore = qScopeGuard([answers] {
        answers->countDown();
        ScopedAccess::setHandlersForTesting({});
    });
    store.setEmbedder(std::make_shared<StubEmbedder>());

    // True means that the drop was taken up for examination. Whether the file is accepted shows
    // later, in droppedSimilarityImage.
    EXPECT_TRUE(window.handleImageDrop({image}));
    EXPECT_FALSE(*examinedOnMainThread);
    // Polls until the worker is held inside the handler. Without this the next check could pass
    // merely because the worker had not started.
    ASSERT_TRUE(eventually([&] { return reached->isReached(); }));
    EXPECT_TRUE(window.droppedSimilarityImage().isEmpty()) << "nothing is decided before the file answers";
    answers->countDown();
    pax::waitFor(window.taskScope().idle());
    EXPECT_EQ(window.droppedSimilarityImage(), image);
    EXPECT_FALSE(store.noticeMessage().has_value());
}

TEST_F(WindowFixture, RelinkOutcomesBecomeTheRelinkAlert) {
    // The outcome's kind travels as an int, hence the casts. For a failure the detail goes on a
    // second line under a fixed first line.
    window.applyRelinkOutcome(static_cast<int>(LibraryStore::RelinkOutcome::Kind::failed),
                              QStringLiteral("The disk is gone."));
    EXPECT_EQ(window.relinkMessage(), QStringLiteral("Couldn't relink.\nThe disk is gone."));
    // A cancelled relink leaves an earlier message as it was.
    window.applyRelinkOutcome(static_cast<int>(LibraryStore::RelinkOutcome::Kind::cancelled), {});
    EXPECT_EQ(window.relinkMessage(), QStringLiteral("Couldn't relink.\nThe disk is gone."));
    window.dismissRelinkMessage();
    EXPECT_TRUE(window.relinkMessage().isEmpty());
    // This kind has a full message of its own and needs no detail.
    window.applyRelinkOutcome(static_cast<int>(LibraryStore::RelinkOutcome::Kind::notFound), {});
    EXPECT_EQ(window.relinkMessage(),
              QStringLiteral("None of this archive's files were found in that folder. "
                             "Choose the folder that actually contains them."));
}

TEST_F(WindowFixture, SheetsPresentEachRequestAndEveryDismissalClears) {
    QSignalSpy sheets(&window, &LibraryWindowModel::sheetsChanged);
    window.requestStorage(3, std::nullopt, QStringLiteral("Outer"));
    const QUuid first = window.storageTarget()->id;
    window.requestStorage(3, std::nullopt, QStringLiteral("Outer"));
    // Asking again with equal arguments still makes a new target with its own id, so a repeated
    // request can be told from the one already shown.
    EXPECT_NE(window.storageTarget()->id, first);
    EXPECT_EQ(sheets.count(), 2);
    window.closeStorageSheet();
    EXPECT_FALSE(window.storageSheetShown());

    // Archive 9 is not in the store. The button and the message take the name from the archive
    // passed in, not from a lookup by id.
    window.requestRemove(folderArchive(9, "Trips", "/t"));
    EXPECT_EQ(window.removeConfirmButton(), QStringLiteral("Remove Trips"));
    EXPECT_TRUE(window.removeConfirmMessage().contains(QStringLiteral("search data for Trips, which")));
    window.cancelRemove();
    EXPECT_TRUE(window.removeConfirmMessage().isEmpty());

    window.requestClearPreviews(7, std::string("2023"), QStringLiteral("<b>2023</b>"));
    EXPECT_EQ(window.clearPreviewsConfirm()->folderPath, std::optional<std::string>("2023"));
    // The name appears in the sentence exactly as given, markup included. Nothing is escaped or
    // stripped at this level.
    EXPECT_TRUE(
        window.clearPreviewsConfirmMessage().contains(QStringLiteral("images for <b>2023</b>. Search")));
    window.cancelClearPreviews();
    EXPECT_FALSE(window.clearPreviewsConfirm());

    window.requestRebuild(folderArchive(3, "Outer", "/media/outer"));
    window.cancelRebuild();
    EXPECT_TRUE(window.rebuildConfirmMessage().isEmpty());

    store.setShowBRAWSupportPrompt(true);
    EXPECT_TRUE(window.brawPromptShown());
    QList<QUrl> opened;
    // Replaces the window's way of opening links with a recorder, so the test sees what would be
    // opened and starts no browser.
    window.openURL = [&](const QUrl& url) { opened.append(url); };
    window.answerBRAWPrompt(false);
    EXPECT_FALSE(store.showBRAWSupportPrompt());
    EXPECT_TRUE(opened.isEmpty());
    // The first answer cleared the store's flag, so it is raised again to try the other answer.
    // Both answers close the prompt, and the link is opened for true alone.
    store.setShowBRAWSupportPrompt(true);
    window.answerBRAWPrompt(true);
    EXPECT_FALSE(store.showBRAWSupportPrompt());
    EXPECT_EQ(opened, QList<QUrl>{LibraryWindowModel::brawSupportURL()});
}

// Makes a viewer on photo 42 at index 2. When dismissed it appends the shown photo's id and then
// its index, so an untouched viewer leaves {42, 2}. The vector is held by pointer and must outlive
// the context.
std::shared_ptr<ViewerContext> viewerContext(bool fullscreen, std::vector<std::int64_t>* dismissed) {
    auto context = std::make_shared<ViewerContext>();
    Photo photo;
    photo.id = 42;
    context->navigation = ViewerNavigation::make(5, 2, photo, {}, [](std::int64_t, std::int64_t) {
        // The inner lambda is the coroutine and captures nothing. A capture would live in the
        // lambda object, which is gone once this call returns, while the task may still be
        // running.
        return []() -> QCoro::Task<std::vector<std::optional<Photo>>> { co_return {}; }();
    });
    context->startsFullscreen = fullscreen;
    context->onDismiss = [dismissed](const Photo& shown, std::int64_t index) {
        dismissed->push_back(shown.id.value_or(-1));
        dismissed->push_back(index);
    };
    return context;
}

TEST_F(WindowFixture, NoticesAndTheRAWPromptWaitBehindTheViewerAndTheBusyOverlayHides) {
    std::vector<std::int64_t> dismissed;
    store.setBusyMessage(QStringLiteral("Removing Outer…"));
    EXPECT_TRUE(window.busyOverlayShown());
    store.setPresentedViewer(viewerContext(false, &dismissed));
    EXPECT_TRUE(store.isViewerPresented());
    // The busy message is still in the store. The viewer hides the overlay and does not clear its
    // cause, which is why the overlay returns at the end of the test.
    EXPECT_FALSE(window.busyOverlayShown());
    store.setNoticeMessage(QStringLiteral("Outer is already being indexed."));
    store.setShowBRAWSupportPrompt(true);
    // Read from the window, not the store: the store already holds the notice, and the window
    // reports none while a viewer is up.
    EXPECT_TRUE(window.noticeMessage().isEmpty());
    EXPECT_FALSE(window.brawPromptShown());
    EXPECT_FALSE(window.canRevealCurrentFolder());

    window.dismissViewer();
    // Dismissing through the window runs the context's callback with the photo and its index, and
    // also clears the viewer from the store.
    EXPECT_EQ(dismissed, (std::vector<std::int64_t>{42, 2}));
    EXPECT_FALSE(store.presentedViewer());
    // Nothing was set again after the viewer closed. What was held back appears because the window
    // works these out from the store's present state.
    EXPECT_EQ(window.noticeMessage(), QStringLiteral("Outer is already being indexed."));
    EXPECT_TRUE(window.brawPromptShown());
    EXPECT_TRUE(window.busyOverlayShown());
}

TEST_F(WindowFixture, FullScreenFollowsTheViewerAndEndsWhenACallbackClosesIt) {
    std::vector<std::int64_t> dismissed;
    store.setPresentedViewer(viewerContext(true, &dismissed));
    EXPECT_TRUE(window.viewerFullscreen());
    EXPECT_FALSE(window.isToolbarVisible());
    // A context callback clears the viewer without the window's dismissal.
    store.setPresentedViewer(nullptr);
    EXPECT_FALSE(window.viewerFullscreen());
    EXPECT_TRUE(window.isToolbarVisible());
    // Clearing the viewer in the store ends full screen but does not run onDismiss, unlike
    // dismissViewer in the test above.
    EXPECT_TRUE(dismissed.empty());
}

TEST_F(WindowFixture, SelectFolderRevealsBeforeSelectingAndAnEmptyPathSelectsTheArchive) {
    std::vector<QString> order;
    // Both signals append to one list, which records their order as well as how often each was
    // sent.
    QObject::connect(&window, &LibraryWindowModel::sidebarRevealChanged, [&] { order.push_back("reveal"); });
    QObject::connect(&window, &LibraryWindowModel::selectionChanged, [&] { order.push_back("select"); });
    window.selectFolder(7, QStringLiteral("2023/Trips"));
    // The reveal comes first, so the rows around the folder are already open when listeners hear
    // of the new selection. Each signal is sent once.
    EXPECT_EQ(order, (std::vector<QString>{"reveal", "select"}));
    EXPECT_EQ(window.selection(), SidebarItem::folder(7, "2023/Trips"));
    window.selectFolder(7, QString());
    EXPECT_EQ(window.selection(), SidebarItem::archive(7));
    EXPECT_EQ(window.selectedArchive()->name, "Inner");
    EXPECT_TRUE(window.canRevealCurrentFolder());
    window.setSelection(SidebarItem::collection(1));
    EXPECT_FALSE(window.canRevealCurrentFolder());
}

TEST_F(WindowFixture, CollectionPromptsClearAndDeletingTheShownCollectionSelectsAll) {
    window.setNewCollectionPrompt(true);
    window.setNewCollectionText(QStringLiteral("   "));
    window.createCollection();  // no database: nothing is created
    EXPECT_FALSE(window.newCollectionPrompt());
    EXPECT_TRUE(window.newCollectionText().isEmpty());
    // A name of spaces alone closes the prompt and empties its text, and the selection does not
    // move.
    EXPECT_EQ(window.selection(), SidebarItem::all());

    const CollectionSummary trips{4, "Trips", 2};
    store.setCollections({trips});
    // The collection must be the one on show, because the move to all media is for a selection
    // that would otherwise point at something deleted.
    window.setSelection(SidebarItem::collection(4));
    window.requestDeleteCollection(trips);
    EXPECT_EQ(window.deleteCollectionTitle(), QStringLiteral("Delete \u201CTrips\u201D?"));
    window.confirmDeleteCollection();
    EXPECT_EQ(window.selection(), SidebarItem::all());
    EXPECT_TRUE(window.deleteCollectionTitle().isEmpty());

    window.requestRenameCollection(trips);
    EXPECT_EQ(window.renameCollectionText(), QStringLiteral("Trips"));
    window.setRenameCollectionText(QStringLiteral("Typed"));
    window.cancelRename();
    EXPECT_FALSE(window.renamePromptShown());
    // Cancelling a rename hides the prompt but keeps what was typed, whereas ending the new
    // collection prompt above empties its text.
    EXPECT_EQ(window.renameCollectionText(), QStringLiteral("Typed"));
}

// Makes a history entry from a place, a submitted query and a draft, the text typed but not yet
// searched for. The two texts are kept apart because a change in the draft alone does not make a
// new place.
NavigationEntry entryAt(SidebarItem location, QString submitted = {}, QString draft = {}) {
    NavigationEntry entry;
    entry.location = std::move(location);
    entry.search.submittedQuery = std::move(submitted);
    entry.search.query = std::move(draft);
    return entry;
}

TEST(NavigationHistoryTests, RecordingPushesNewPlacesAndReplacesTheCurrentOne) {
    NavigationHistory history;
    EXPECT_FALSE(history.go(0));
    history.record(entryAt(SidebarItem::all()));
    EXPECT_EQ(history.index(), 0);
    // Only the unsubmitted text differs: the same place.
    history.record(entryAt(SidebarItem::all(), {}, QStringLiteral("typing")));
    EXPECT_EQ(history.count(), 1);
    for (int i = 1; i <= 50; ++i) history.record(entryAt(SidebarItem::archive(i)));
    // One entry for all media plus 50 archives makes 51, one more than is kept. The oldest falls
    // off the front, so archive 1 is now first and entry i holds archive i + 1.
    EXPECT_EQ(history.count(), 50);
    EXPECT_EQ(history.index(), 49);
    EXPECT_EQ(history.trail().entries().front().location, SidebarItem::archive(1));

    ASSERT_TRUE(history.go(47));
    EXPECT_TRUE(history.isRestoring());
    EXPECT_FALSE(history.go(46));  // during a restore
    // Restoring a place can itself cause a record. If that were taken as a visit, going back would
    // cut off the forward entries.
    history.record(entryAt(SidebarItem::archive(99)));
    EXPECT_EQ(history.count(), 50);  // ignored while restoring
    history.clearPendingRestore();
    // The same place with another filter keeps the forward entries.
    auto filtered = entryAt(SidebarItem::archive(48));
    filtered.relevance = 0.5;
    // Entry 47 holds archive 48, the same location as this one, so it is overwritten in place and
    // entries 48 and 49 survive.
    history.record(filtered);
    EXPECT_EQ(history.count(), 50);
    EXPECT_EQ(history.trail().entries()[47].relevance, 0.5);
    // A new place recorded at index 47 drops entries 48 and 49 and adds itself: 50 - 2 + 1 = 49
    // entries, with the new one at index 48.
    history.record(entryAt(SidebarItem::collection(1)));
    EXPECT_EQ(history.count(), 49);
    EXPECT_EQ(history.index(), 48);
    const int revision = history.restoreRevision();
    // Index 48 is the current entry and 49 is past the end. Neither starts a restore, so the
    // revision stays as it was and nobody is told to restore anything.
    EXPECT_FALSE(history.go(48));
    EXPECT_FALSE(history.go(49));
    EXPECT_EQ(history.restoreRevision(), revision);
}

TEST_F(WindowFixture, NavigatingSkipsRemovedPlacesInTheDirectionOfTravel) {
    auto& history = window.history();
    history.record(entryAt(SidebarItem::archive(3)));
    // Archive 55 was never in the fixture's store and no collections are set, so these two entries
    // stand for places that have since gone.
    history.record(entryAt(SidebarItem::archive(55)));    // removed since
    history.record(entryAt(SidebarItem::collection(9)));  // removed since
    history.record(entryAt(SidebarItem::folder(17, "x")));
    EXPECT_TRUE(window.canGoBack());
    EXPECT_FALSE(window.canGoForward());
    window.goBack();
    // From index 3 the step back passes over 2 and 1, which no longer exist, and lands on 0.
    EXPECT_EQ(history.index(), 0);
    EXPECT_EQ(window.selection(), SidebarItem::archive(3));
    EXPECT_FALSE(window.canGoBack());  // restoring
    EXPECT_FALSE(window.canShowRecentLocations());
    // Ends the restore that goBack began. Until then the history refuses to move or record.
    history.clearPendingRestore();
    EXPECT_TRUE(window.canGoForward());
    // Removed places are skipped when navigating but not deleted from the history, so all four are
    // still listed.
    EXPECT_EQ(history.recentTitles().size(), 4);

    // Nothing older exists: nothing happens.
    store.setArchives({folderArchive(17, "Seventeen", "/media/seventeen")});
    // Entry 3 is a folder of archive 17, the one archive left, so this jump succeeds and gives the
    // next step its starting point.
    window.navigateHistory(3);
    history.clearPendingRestore();
    window.navigateHistory(2);  // back from 3: 2 and 1 are gone, 0 too
    // With no place left in the direction of travel, the index stays put and no restore begins, so
    // there is none to clear afterwards.
    EXPECT_EQ(history.index(), 3);
    EXPECT_FALSE(history.isRestoring());
}

TEST(NavigationHistoryTests, TitlesComposeAndStopAt160Characters) {
    SearchSessionSnapshot search;
    EXPECT_EQ(navigationEntryTitle(search, {}, QStringLiteral("All Photos")), QStringLiteral("All Photos"));
    search.submittedQuery = QStringLiteral("dogs");
    EXPECT_EQ(navigationEntryTitle(search, {}, QStringLiteral("Trips")),
              QStringLiteral("\u201Cdogs\u201D \u2014 Trips"));
    search.subject = SearchSessionSnapshot::ExternalFile{QUrl::fromLocalFile(QStringLiteral("/a.jpg"))};
    // The query "dogs" is still set, but a similarity subject takes its place in the title.
    EXPECT_EQ(navigationEntryTitle(search, QStringLiteral("a.jpg"), QStringLiteral("Trips")),
              QStringLiteral("Similar to a.jpg \u2014 Trips"));
    // 200 flags of two code points each: cut after 160 clusters, never inside one.
    QString flags;
    for (int i = 0; i < 200; ++i) flags += QStringLiteral("\U0001F1E9\U0001F1EA");
    const QString cut = navigationEntryTitle({}, {}, flags);
    // A flag is one visible character made of two code points, each a surrogate pair in UTF-16, so
    // it takes 4 units of a QString. The 800 units come down to 160 * 4 = 640.
    EXPECT_EQ(cut.size(), 160 * 4);
}

TEST(NavigationHistoryTests, AGateTicketEndsOnlyItsOwnStep) {
    NavigationRestoreGate gate;
    // Two steps with equal arguments still get different tickets, so a ticket identifies one
    // particular step and not what it asked for.
    const auto first = gate.begin(1, QStringLiteral("k"), 3, QStringLiteral("q"));
    const auto second = gate.begin(1, QStringLiteral("k"), 3, QStringLiteral("q"));
    EXPECT_NE(first, second);
    // The first step ends after the second has begun. Its ticket is no longer the active one, so
    // the gate stays with the second.
    gate.finish(first);
    EXPECT_EQ(gate.active, second);
    gate.finish(second);
    EXPECT_FALSE(gate.active);
    // Two steps were begun, and ending them does not wind the number back.
    EXPECT_EQ(gate.generation, 2);

    NavigationEntry entry = entryAt(SidebarItem::all());
    entry.positionID = 5;
    entry.positionIndex = 6;
    entry.browsePositionID = 7;
    entry.browsePositionIndex = 8;
    // With no submitted query the entry's own position, 5 at index 6, is the browsing position.
    // Once a query is submitted that position belongs to the results, so the separately kept
    // browse position, 7 at index 8, is used instead.
    EXPECT_EQ(entry.browseRestorePosition(), std::make_pair(std::optional<std::int64_t>(5), std::int64_t{6}));
    entry.search.submittedQuery = QStringLiteral("x");
    EXPECT_EQ(entry.browseRestorePosition(), std::make_pair(std::optional<std::int64_t>(7), std::int64_t{8}));
}

}  // namespace
