// The batch actions against a real library file and the real store: what the
// notices report is what sqlite3 finds in the collection afterwards.

#include "DetailTestSupport.h"
#include "FullDiskLibrary.h"

#include "Sheets/CollectionPickerModel.h"
#include "Sheets/StackReviewModel.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/AppSettings.h"
#include "Store/PanelPresenter.h"

#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace pax {
namespace {

using testing::DetailPane;
using testing::eventually;
using testing::idTexts;
using testing::runToEnd;

// Each test fills a library, runs a batch action through the pane to its end, and then compares
// the notice with what SQL reads back from the collection. Photos and stacks go in as direct rows,
// so a test can build states the pane would not make by itself. The helpers cover the recurring
// steps: a stack, a selection, an add. An add over real stacks stops at a review, which the test
// must answer before anything is written. The test framework makes a new fixture object for each
// test, so the exact row counts start from a new pane.
class BatchActionsTest : public ::testing::Test {
protected:
    // Sets anchor 0 and leaves selection mode unarmed. Tests that check the mode or the anchor
    // call setSelection() themselves.
    void select(const std::vector<std::int64_t>& ids) {
        p.pane->setSelection({ids.begin(), ids.end()}, 0, false);
    }
    // Returns when the add has either set its notice or opened a stack review. In the second case
    // the collection is still unchanged.
    void pick(std::int64_t collection, const QString& name) {
        runToEnd(p.batch->addSelectionToCollection(collection, name));
    }
    // A burst stack over the given photos; the first is its key photo.
    std::int64_t stackOf(const std::vector<std::int64_t>& ids) {
        // The archive id is taken from the key photo's own row, so the stack lands in the same
        // archive. The ids must not be empty and the first must exist, or the SELECT yields no row
        // to insert. Two ids give a photoCount of 2.
        p.sql(
            "INSERT INTO stack (archiveId, representativePhotoId, photoCount, createdAt) SELECT archiveId, " +
            std::to_string(ids.front()) + ", " + std::to_string(ids.size()) +
            ", '2024-01-01 00:00:00.000' FROM photo WHERE id = " + std::to_string(ids.front()));
        // The row just inserted has the highest id, as nothing else adds stacks meanwhile.
        const auto stack = std::stoll(p.sql("SELECT max(id) FROM stack").front());
        // stackOrder follows the order of the ids, so the key photo gets 0. A photo that was in
        // another stack moves, because its stackId is overwritten.
        for (std::size_t i = 0; i < ids.size(); ++i)
            p.sql("UPDATE photo SET stackId = " + std::to_string(stack) +
                  ", stackOrder = " + std::to_string(i) + " WHERE id = " + std::to_string(ids[i]));
        return stack;
    }

    DetailPane p;
};

// sha256sum prints the digest, a space and then the file name, so the part before the first space
// is the digest. For a file it can't read it prints nothing to standard output and the result is
// empty. Two unreadable files would therefore compare equal, and a caller has to check once that a
// digest is not empty.
std::string sha256Of(const std::filesystem::path& file) {
    QProcess process;
    process.start(QStringLiteral("sha256sum"), {QString::fromStdString(file.string())});
    EXPECT_TRUE(process.waitForFinished(30000));
    return QString::fromUtf8(process.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0).toStdString();
}

// Answers every folder request with one folder.
class FolderAnswer final : public PanelPresenter {
public:
    // Set by the test before the action runs. It keeps its value, so a second request gets the
    // same answer.
    std::optional<std::string> folder;
    // The body awaits nothing, so the answer comes without a dialog or a user.
    QCoro::Task<std::optional<std::string>> chooseFolder(FolderRequest) override {
        std::optional<std::string> answer = folder;
        co_return answer;
    }
    // The other two requests get an empty answer: no save target, and no files to open.
    QCoro::Task<std::optional<std::string>> chooseSaveTarget(SaveRequest) override { co_return std::nullopt; }
    QCoro::Task<std::vector<std::string>> chooseFilesToOpen(OpenFilesRequest) override { co_return {}; }
};

// The arguments are the memberships written, the photos asked for and the collection's name. The
// bracket holds asked minus written, 3 - 2 = 1 in the second case, and is left out when that is
// zero, also for 0 of 0.
TEST(AddedNotice, SaysHowManyWereAlreadyThere) {
    EXPECT_EQ(addedNotice(3, 3, QStringLiteral("Trip")), QStringLiteral("Added 3 to Trip."));
    EXPECT_EQ(addedNotice(2, 3, QStringLiteral("Trip")),
              QStringLiteral("Added 2 to Trip (1 were already in it)."));
    EXPECT_EQ(addedNotice(0, 0, QStringLiteral("Trip")), QStringLiteral("Added 0 to Trip."));
}

TEST_F(BatchActionsTest, AddingReportsTheMembershipsWrittenAndRunsTwiceWithoutHarm) {
    const auto ids = p.addPhotos(5);
    p.show();
    const auto trip = p.database().createCollection("Trip");
    // One of the three selected photos is in the collection beforehand, so the written count (2)
    // and the asked count (3) differ. With an empty collection a notice that just counted the
    // selection would pass.
    p.database().addPhotosToCollection({ids[0]}, trip);
    select({ids[0], ids[1], ids[2]});

    pick(trip, QStringLiteral("Trip"));
    EXPECT_EQ(p.notice(), QStringLiteral("Added 2 to Trip (1 were already in it)."));
    EXPECT_EQ(p.members(trip), idTexts({ids[0], ids[1], ids[2]}));
    EXPECT_EQ(p.pane->selectedIDs().size(), 3u) << "the selection stays";

    // The same three again: nothing new is written, so the notice turns to 0 and 3, and the
    // members must not appear twice.
    pick(trip, QStringLiteral("Trip"));
    EXPECT_EQ(p.notice(), QStringLiteral("Added 0 to Trip (3 were already in it)."));
    EXPECT_EQ(p.members(trip), idTexts({ids[0], ids[1], ids[2]}));
}

TEST_F(BatchActionsTest, AddingToACollectionDeletedBehindThePaneReportsTheFailure) {
    const auto ids = p.addPhotos(3);
    p.show();
    // Creating and deleting through the store gives an id that was once valid, as when a picker
    // still lists a collection that has gone. The result is dereferenced, so the creation has to
    // succeed.
    const auto gone = *runToEnd(p.store().createCollection(QStringLiteral("Gone")));
    runToEnd(p.store().deleteCollection(gone));
    select({ids[0], ids[1]});

    pick(gone, QStringLiteral("Gone"));
    // The exact failure text is left open and the misleading ones are ruled out. Counting zero
    // rows as a success would give "Added 0 to Gone (2 were already in it).", though the photos
    // are in no collection.
    EXPECT_FALSE(p.notice().isEmpty());
    EXPECT_FALSE(p.notice().contains(QStringLiteral("already in it"))) << p.notice().toStdString();
    EXPECT_FALSE(p.notice().startsWith(QStringLiteral("Added"))) << p.notice().toStdString();
    // Counts the whole table, so rows left behind under the deleted id would show up too.
    EXPECT_EQ(p.sql("SELECT count(*) FROM collectionphoto"), std::vector<std::string>{"0"});
}

TEST_F(BatchActionsTest, CreateAndAddWithAwkwardNames) {
    const auto ids = p.addPhotos(2);
    p.show();
    select({ids[0], ids[1]});
    // Names that would break code which used them as a path, expected one short line, or passed
    // them through changed: a slash, a parent folder, a line break, 10,000 characters, and a
    // right-to-left override with its closing mark.
    const QString names[] = {QStringLiteral("a/b"), QStringLiteral(".."), QStringLiteral("two\nlines"),
                             QString(10'000, QLatin1Char('x')), QStringLiteral("\u202Eevil\u202C")};
    for (const auto& name : names) {
        // Opened again for each name, so that finding it closed below proves this creation closed
        // it.
        p.batch->setShowBatchCollect(true);
        runToEnd(p.batch->createCollectionForSelection(name));
        EXPECT_FALSE(p.batch->showBatchCollect());
        // The new collection is found by its highest id, which avoids quoting the awkward name in
        // SQL.
        const auto id = p.sql("SELECT max(id) FROM collection").front();
        EXPECT_EQ(p.members(std::stoll(id)), idTexts({ids[0], ids[1]})) << name.left(20).toStdString();
        EXPECT_EQ(p.notice(), addedNotice(2, 2, name));
    }
    // One collection for each of the five names. The blank name below must leave this count as it
    // is.
    EXPECT_EQ(p.sql("SELECT count(*) FROM collection"), std::vector<std::string>{"5"});

    // A blank name creates nothing and leaves the picker open.
    p.batch->setShowBatchCollect(true);
    runToEnd(p.batch->createCollectionForSelection(QStringLiteral("   ")));
    EXPECT_TRUE(p.batch->showBatchCollect());
    EXPECT_EQ(p.sql("SELECT count(*) FROM collection"), std::vector<std::string>{"5"});
}

// A selected photo goes to review only when it stands for a stack with a real choice of frames;
// the others are plain and wait with it. The same selection is then answered in four ways, each
// add into a collection whose members show that answer alone.
TEST_F(BatchActionsTest, StacksGoToReviewAndEachAnswerWritesItsChoice) {
    const auto ids = p.addPhotos(12);
    // Four frames behind ids[0], a stack of one (ids[5]), a still whose stack
    // has no members left, and a video frame.
    stackOf({ids[0], ids[1], ids[2], ids[3]});
    // With one member there is nothing to choose from, so this photo must count as plain.
    stackOf({ids[5]});
    const auto empty = stackOf({ids[6]});
    // Far above the few stack ids made here, so the photo names a stack that has no row.
    p.sql("UPDATE photo SET stackId = " + std::to_string(empty + 1000) +
          " WHERE id = " + std::to_string(ids[6]));
    // This stack has two members and would need a review by its size. The video time alone makes
    // its key photo plain.
    p.sql("UPDATE photo SET videoTimeSeconds = 1.5 WHERE id = " + std::to_string(ids[7]));
    stackOf({ids[7], ids[8]});
    const auto trip = p.database().createCollection("Trip");
    p.show();
    select({ids[0], ids[5], ids[6], ids[7]});

    pick(trip, QStringLiteral("Trip"));
    // Fatal on failure, because the next line dereferences the optional.
    ASSERT_TRUE(p.batch->stackReview().has_value());
    // Points into the open review. cancel() below ends that review, so the reference must not be
    // used after it.
    const auto& review = *p.batch->stackReview();
    EXPECT_EQ(review.plainIDs, (std::vector<std::int64_t>{ids[5], ids[6], ids[7]}));
    ASSERT_EQ(review.items.size(), 1u);
    EXPECT_EQ(review.items[0].id, ids[0]);
    EXPECT_EQ(review.items[0].frames.size(), 4u);
    // The choice starts at the key photo, so confirming at once would add ids[0].
    EXPECT_EQ(review.items[0].chosenID, ids[0]);
    ASSERT_NE(p.batch->stackReviewModel(), nullptr);
    EXPECT_EQ(p.members(trip), std::vector<std::string>{}) << "nothing is added before an answer";

    // Cancel adds nothing, not even the plain photos.
    p.batch->stackReviewModel()->cancel();
    EXPECT_FALSE(p.batch->stackReview().has_value());
    EXPECT_EQ(p.members(trip), std::vector<std::string>{});

    // Every frame: the plain ids and all four frames.
    pick(trip, QStringLiteral("Trip"));
    // The 0 is the position in the review's items, not a photo id. Three plain photos and four
    // frames make the 7 in the notice.
    p.batch->stackReviewModel()->setAddAll(0, true);
    // wait() reports just the signals that arrive while it waits, so this relies on confirm()
    // leaving the store work to the event loop. The spy is made before the first confirm() and
    // serves the later answers too.
    QSignalSpy finished(p.batch.get(), &DetailBatchActions::actionFinished);
    p.batch->stackReviewModel()->confirm();
    EXPECT_FALSE(p.batch->stackReview().has_value()) << "the sheet goes before the store works";
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(p.members(trip), idTexts({ids[0], ids[1], ids[2], ids[3], ids[5], ids[6], ids[7]}));
    EXPECT_EQ(p.notice(), QStringLiteral("Added 7 to Trip."));

    // One chosen frame that is not the key photo; key photos only.
    const auto other = p.database().createCollection("Other");
    pick(other, QStringLiteral("Other"));
    // Item 0, frame 2, which is ids[2]. The key photo ids[0] must then stay out, while the plain
    // photos still go in.
    p.batch->stackReviewModel()->choose(0, 2);
    p.batch->stackReviewModel()->confirm();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(p.members(other), idTexts({ids[2], ids[5], ids[6], ids[7]}));

    const auto keys = p.database().createCollection("Keys");
    pick(keys, QStringLiteral("Keys"));
    // A different frame is chosen first, so that keyPhotosOnly() has to override it: ids[0] is
    // added and ids[3] is not.
    p.batch->stackReviewModel()->choose(0, 3);
    p.batch->stackReviewModel()->keyPhotosOnly();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(p.members(keys), idTexts({ids[0], ids[5], ids[6], ids[7]}));
}

// The review depends on how the grid is set up, not just on the stacks in the library. Here ids[0]
// has two more frames behind it, yet it is added alone and without a question.
TEST_F(BatchActionsTest, WithStacksHiddenTheSelectionIsAddedAtOnce) {
    const auto ids = p.addPhotos(4);
    stackOf({ids[0], ids[1], ids[2]});
    p.show();
    const auto trip = p.database().createCollection("Trip");
    select({ids[0], ids[3]});
    struct Case {
        bool grouping, duplicates;
    };
    // Either setting is enough to skip the review: grouping off, or grouping on with duplicates
    // shown.
    for (const auto c : {Case{false, false}, Case{true, true}}) {
        p.settings().setBurstStacking(c.grouping);
        p.settings().setShowDuplicates(c.duplicates);
        // Emptied for each case, or the second round would find the members of the first and prove
        // nothing.
        p.sql("DELETE FROM collectionphoto");
        pick(trip, QStringLiteral("Trip"));
        EXPECT_FALSE(p.batch->stackReview().has_value()) << c.grouping << c.duplicates;
        EXPECT_EQ(p.members(trip), idTexts({ids[0], ids[3]}));
    }
}

TEST_F(BatchActionsTest, RemovalReportsWhatWasReallyRemoved) {
    const auto ids = p.addPhotos(4);
    const auto trip = p.showNewCollection("Trip", {ids[0], ids[1]});
    // ids[2] is selected but not a member, so two are selected and one can be removed. The anchor
    // and the armed mode are set on purpose: the first must be cleared by the removal and the
    // second must survive it.
    p.pane->setSelection({ids[0], ids[2]}, 1, true);

    runToEnd(p.batch->removeSelectionFromCollection());
    EXPECT_EQ(p.notice(), QStringLiteral("Removed 1 from Trip."));
    EXPECT_EQ(p.members(trip), idTexts({ids[1]}));
    EXPECT_TRUE(p.pane->selectedIDs().empty());
    EXPECT_FALSE(p.pane->selectionAnchor().has_value());
    EXPECT_TRUE(p.pane->selectionArmed()) << "selection mode stays on";

    // The collection deleted behind the pane: nothing is removed and the notice says so.
    runToEnd(p.store().deleteCollection(trip));
    // ids[1] was a member until the delete, so a notice that counted the selection would say 1
    // here.
    p.pane->setSelection({ids[1]}, 0, false);
    runToEnd(p.batch->removeSelectionFromCollection());
    EXPECT_EQ(p.notice(), QStringLiteral("Removed 0 from Trip."));
}

// The pane over a library whose disk the test fills.
struct BatchActionsOnAFullDisk : ::testing::Test {
    // Members are built in this order and destroyed in reverse, so the volume is there before the
    // store opens and goes after the store has closed.
    testing::LibraryVolume volume;  // first: the pane's store opens there
    DetailPane p;
};

// Fault caught: Remove from Collection on a full disk said "Removed 0 from
// Trip." and emptied the selection, with the reason only in the log, while
// Add to Collection beside it said the disk is full.
TEST_F(BatchActionsOnAFullDisk, RemovalSaysTheDiskIsFullAndKeepsTheSelectionAndThePhotos) {
    const auto ids = p.addPhotos(3);
    const auto trip = p.showNewCollection("Trip", {ids[0], ids[1]});
    // The starting point for the later check that the grid still shows both photos.
    ASSERT_EQ(p.pane->browseTotal(), 2);
    // Comes after the photos and the collection are written, since those writes need room.
    volume.fillUnder(p.store());

    // The sibling first: Add to Collection says the disk is full.
    p.pane->setSelection({ids[2]}, 0, true);
    runToEnd(p.batch->addSelectionToCollection(trip, QStringLiteral("Trip")));
    EXPECT_EQ(p.notice(), volume.fullDiskText());
    // Cleared so that the check after the removal can't pass on the text the add left behind.
    p.store().setNoticeMessage(std::nullopt);

    p.pane->setSelection({ids[0]}, 0, true);
    // Taken just before the removal, to compare with the count after the failure.
    const auto revision = p.store().collectionsRevision();
    runToEnd(p.batch->removeSelectionFromCollection());
    EXPECT_EQ(p.notice(), volume.fullDiskText());
    // Nothing changed, so nothing is counted: the window does not reload the
    // shown collection, which would end the selection.
    EXPECT_EQ(p.store().collectionsRevision(), revision);
    EXPECT_EQ(p.members(trip), idTexts({ids[0], ids[1]}));
    EXPECT_EQ(p.pane->selectedIDs(), (std::set<std::int64_t>{ids[0]})) << "kept for another try";
    EXPECT_TRUE(p.pane->selectionArmed());
    // A reload runs on after the action returns. Without this wait the total could be read before
    // a wrong reload had changed it.
    ASSERT_TRUE(eventually([&] { return !p.pane->isReloadingScope() && !p.pane->isLoadingBrowse(); }));
    EXPECT_EQ(p.pane->browseTotal(), 2) << "the grid still shows the photo";

    // Room again: the same action goes through and reports as before.
    volume.release();
    p.store().setNoticeMessage(std::nullopt);
    // No new selection is made here: the action works on the one kept from the failed attempt.
    runToEnd(p.batch->removeSelectionFromCollection());
    EXPECT_EQ(p.notice(), QStringLiteral("Removed 1 from Trip."));
    EXPECT_EQ(p.members(trip), idTexts({ids[1]}));
    EXPECT_TRUE(p.pane->selectedIDs().empty());
    // Last, so that it covers the failed writes as well as the successful one.
    EXPECT_TRUE(volume.databasesWhole());
}

TEST_F(BatchActionsTest, BarStateFollowsTheSelection) {
    const auto ids = p.addPhotos(2);
    p.show();
    // Active before anything is selected is the state that separates the mode from the selection:
    // the bar shows, but its actions are off.
    EXPECT_FALSE(p.selection->active());
    p.selection->toggleSelectionMode();
    EXPECT_TRUE(p.selection->active());
    EXPECT_EQ(p.selection->countText(), QStringLiteral("Click photos to select"));
    EXPECT_FALSE(p.batch->actionsEnabled()) << "only Done works with nothing selected";
    EXPECT_FALSE(p.batch->removeShown()) << "no collection is shown";

    p.pane->setSelection({ids[0], ids[1]}, 0, true);
    // The count text and the picker's title both follow the pane's selection without a further
    // call.
    EXPECT_EQ(p.selection->countText(), QStringLiteral("2 selected"));
    EXPECT_EQ(p.batch->picker()->title(), QStringLiteral("Add 2 to Collection"));
    EXPECT_TRUE(p.batch->actionsEnabled());

    // Camera Raw shows only when the editor is there, and waits for a batch in flight.
    p.batch->barShown();
    EXPECT_FALSE(p.batch->cameraRawShown());
    // Takes the place of looking for the editor on this machine. barShown() runs again afterwards,
    // before the new answer is read.
    p.batch->cameraRawInstalled = [] { return true; };
    p.batch->barShown();
    EXPECT_TRUE(p.batch->cameraRawShown());
    EXPECT_TRUE(p.batch->cameraRawEnabled());
    // A batch in flight is a flag on the store, and it disables the button without hiding it.
    p.store().setIsOpeningCameraRaw(true);
    EXPECT_FALSE(p.batch->cameraRawEnabled());
    p.store().setIsOpeningCameraRaw(false);

    p.selection->endSelection();
    EXPECT_FALSE(p.selection->active());
    EXPECT_FALSE(p.pane->selectionArmed());
}

TEST_F(BatchActionsTest, DownloadWritesCopiesEqualByteForByteToTheOriginals) {
    namespace fs = std::filesystem;
    // The originals and the copies both live under this folder, so one removal at the end clears
    // them.
    const fs::path scratch = testing::makeScratchFolder("paxellon-download-");
    const fs::path drive = scratch / "Drive";
    // Two files share the name IMG_1.JPG in different folders. The download writes into one flat
    // folder, so the second has to get another name. The last file is never selected.
    const std::vector<std::string> paths{"a/IMG_1.JPG", "b/IMG_1.JPG", "clip.mov", "c/IMG_2.JPG"};
    // A fixed seed gives the same bytes in each run.
    std::mt19937 random(11);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        fs::create_directories((drive / paths[i]).parent_path());
        // The sizes are 40,000, 40,977, 41,954 and 42,931 bytes, so a copy taken from the wrong
        // original can't match.
        std::string bytes(40'000 + 977 * i, '\0');
        for (auto& byte : bytes) byte = char(random());
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before anything reads it.
        std::ofstream(drive / paths[i], std::ios::binary) << bytes;
    }
    Archive archive = testing::makeArchive("Drive");
    archive.rootBookmark = SecurityScopedBookmarkStore::makeBookmark(drive.string());
    archive.lastResolvedPath = drive.string();
    const auto archiveID = *p.database().insertArchive(archive).id;
    std::vector<Photo> rows;
    for (const auto& path : paths) rows.push_back(testing::makePhoto(archiveID, path));
    const auto ids = p.database().insertPhotos(rows);
    // The archive was inserted straight into the database, so the store has to read its list again
    // before the pane works with it.
    runToEnd(p.store().reloadArchives());
    p.show();
    // A local that the store keeps a pointer to, while the store itself lives in the fixture and
    // outlasts it. The presenter is therefore set back to null before the test ends.
    FolderAnswer panels;
    panels.folder = (scratch / "Out").string();
    p.store().setPanelPresenter(&panels);
    // Three of the four, two of them with the same name.
    select({ids[0], ids[1], ids[2]});

    p.batch->download();
    // Waits for the task to appear before waiting for it to go. With the second wait alone, the
    // test could pass that point before the download had begun.
    ASSERT_TRUE(eventually([&] { return p.store().exportTask().has_value(); }));
    ASSERT_TRUE(eventually([&] { return !p.store().exportTask().has_value(); }, std::chrono::seconds(60)));
    const fs::path out = scratch / "Out";
    // Name clashes are settled in the order of the selection: a/IMG_1.JPG keeps its name and
    // b/IMG_1.JPG becomes IMG_1-2.JPG.
    EXPECT_EQ(sha256Of(out / "IMG_1.JPG"), sha256Of(drive / paths[0]));
    EXPECT_EQ(sha256Of(out / "IMG_1-2.JPG"), sha256Of(drive / paths[1]));
    EXPECT_EQ(sha256Of(out / "clip.mov"), sha256Of(drive / paths[2]));
    EXPECT_FALSE(fs::exists(out / "IMG_2.JPG")) << "only the selection is downloaded";
    // Two missing files would give equal empty digests above, so one digest is checked to be real.
    EXPECT_FALSE(sha256Of(out / "IMG_1.JPG").empty());
    p.store().setPanelPresenter(nullptr);
    // With an error code the removal reports trouble there instead of throwing, so a failed
    // cleanup doesn't fail the test.
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

}  // namespace
}  // namespace pax
