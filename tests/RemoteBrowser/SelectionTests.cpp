// The remote grid's selection: the click rules with the click's own
// modifiers, the bar's texts and what it offers, and its collection actions
// against the kit's host.

#include "RemoteRig.h"

#include "RemoteBrowser/RemoteSelection.h"
#include "RemoteBrowser/RemoteSelectionBar.h"
#include "RemoteClient/BrowseModel.h"
#include "RemoteClient/HostSession.h"
#include "Store/PanelPresenter.h"

#include "PaxellonKit/Core/CollectionEditMessages.h"
#include "PaxellonKit/Core/RemoteError.h"

#include <gtest/gtest.h>

#include <mutex>

namespace pax {
namespace {

using testing::eventually;
using testing::RemoteRig;
using Outcome = RemoteSelection::ClickOutcome;

// The offset of 100 keeps indexes and ids apart in these short lists, so a selection that stored
// indexes in place of ids would fail the expectations. visible(10) gives ids 100 to 109, and a
// count of zero gives an empty list.
std::vector<PhotoDTO> visible(int count) {
    std::vector<PhotoDTO> photos;
    for (int i = 0; i < count; ++i) {
        PhotoDTO photo;
        photo.id = 100 + i;  // index i shows photo 100 + i
        photo.fileName = "IMG_" + std::to_string(i) + ".JPG";
        photos.push_back(photo);
    }
    return photos;
}

// A row holds a starting state, one click and what must follow from it. Rows are independent,
// because the loop builds a fresh selection for each.
struct ClickCase {
    const char* name;
    // Doubles as the expected mode after the click, since clicking is not meant to arm or disarm.
    bool armed;
    // Tiles Ctrl-clicked before, in order: the last one added is the anchor.
    std::vector<int> before;
    // May lie past the end of the list, as 40 does in the clamping row.
    std::int64_t index;
    bool shift;
    bool command;
    Outcome outcome;
    // These are photo ids, while the anchor below is an index: 103 here and 3 there mean the same
    // tile.
    std::set<std::int64_t> selectedAfter;
    std::optional<std::int64_t> anchorAfter;
};

TEST(RemoteSelectionTests, ClickRulesFollowTheClicksOwnModifiers) {
    const auto photos = visible(10);
    // Ranges add to what is selected and leave the anchor alone. With {9, 2} clicked before, 109
    // and 102 are selected and the anchor is 2; a Shift-click on 5 adds indexes 2 to 5, which
    // gives 102 to 105 with 109 kept. A range also runs upwards: from anchor 7, a click on 4 adds
    // 104 to 107, and 104 stays selected although a plain click would have dropped it.
    const std::vector<ClickCase> cases = {
        {"a plain click outside selection opens", false, {}, 3, false, false, Outcome::openViewer, {}, {}},
        {"Shift without an anchor outside selection opens",
         false,
         {},
         3,
         true,
         false,
         Outcome::openViewer,
         {},
         {}},
        {"Shift just after arming toggles the photo", true, {}, 3, true, false, Outcome::toggled, {103}, 3},
        {"Ctrl-click starts a selection", false, {}, 4, false, true, Outcome::toggled, {104}, 4},
        {"a plain click while selecting toggles",
         false,
         {1},
         6,
         false,
         false,
         Outcome::toggled,
         {101, 106},
         6},
        {"clicking a selected tile deselects it and keeps the anchor",
         false,
         {1, 6},
         1,
         false,
         false,
         Outcome::toggled,
         {106},
         6},
        {"Shift below the anchor adds the range",
         false,
         {9, 2},
         5,
         true,
         false,
         Outcome::extendedRange,
         {102, 103, 104, 105, 109},
         2},
        {"Shift above the anchor adds the range and never deselects",
         true,
         {3, 4, 7},
         4,
         true,
         false,
         Outcome::extendedRange,
         {103, 104, 105, 106, 107},
         7},
        {"Shift with Ctrl still adds the range",
         false,
         {0, 2},
         0,
         true,
         true,
         Outcome::extendedRange,
         {100, 101, 102},
         2},
        {"a range past the end is clamped to the list",
         false,
         {8},
         40,
         true,
         false,
         Outcome::extendedRange,
         {108, 109},
         8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteSelection selection;
        // The call flips the mode, so it runs at most once, on the still empty selection.
        if (c.armed) selection.toggleSelectionMode();
        // The setup clicks carry Ctrl, so they toggle tiles whether or not the mode is armed, and
        // the anchor moves to the last one added.
        for (const int i : c.before)
            selection.handleTileClick(photos[std::size_t(i)], i, photos, {false, true});
        // Only the photo lookup is clamped; the click below still receives the raw index. For 40
        // the tile is photo 109 and the selection must clamp the range 8 to 40 down to 8 and 9
        // itself. The explicit template argument is needed because c.index and 9 have different
        // types.
        const PhotoDTO& clicked = photos[std::size_t(std::min<std::int64_t>(c.index, 9))];
        EXPECT_EQ(selection.handleTileClick(clicked, c.index, photos, {c.shift, c.command}), c.outcome);
        EXPECT_EQ(selection.selectedIDs(), c.selectedAfter);
        EXPECT_EQ(selection.selectionAnchor(), c.anchorAfter);
        // A Ctrl-click can start a selection without arming the mode, so the two states have to be
        // checked apart.
        EXPECT_EQ(selection.selectionArmed(), c.armed);
    }
}

// An anchor outlives the deselection of its tile, so its presence alone must not make a
// Shift-click select a range. Something has to be selected as well.
TEST(RemoteSelectionTests, ShiftWithAnAnchorButNothingSelectedDoesNotSelectARange) {
    const auto photos = visible(6);
    RemoteSelection selection;
    selection.handleTileClick(photos[1], 1, photos, {false, true});
    selection.handleTileClick(photos[1], 1, photos, {false, true});  // deselected; the anchor stays at 1
    ASSERT_EQ(selection.selectionAnchor(), 1);
    ASSERT_FALSE(selection.isSelecting());
    // Neither armed nor holding a photo, the selection treats this as a click outside selection,
    // so the viewer opens and nothing is added.
    EXPECT_EQ(selection.handleTileClick(photos[4], 4, photos, {true, false}), Outcome::openViewer);
    EXPECT_TRUE(selection.selectedIDs().empty());
    selection.toggleSelectionMode();
    // Armed but still empty, the same click toggles its own tile. Had the old anchor at 1 counted,
    // the result would be 101 to 104 and not 104 alone.
    EXPECT_EQ(selection.handleTileClick(photos[4], 4, photos, {true, false}), Outcome::toggled);
    EXPECT_EQ(selection.selectedIDs(), (std::set<std::int64_t>{104}));
}

TEST(RemoteSelectionTests, ModifiersComeFromTheEventsFlags) {
    // fromQt takes a plain int, hence the cast of the combined flags.
    const auto both = RemoteSelection::Modifiers::fromQt(int(Qt::ShiftModifier | Qt::ControlModifier));
    EXPECT_TRUE(both.shift && both.command);
    // Meta and Alt must set neither flag. On macOS Qt reports the Command key as ControlModifier
    // and the Control key as MetaModifier by default, so one mapping serves there too.
    const auto meta = RemoteSelection::Modifiers::fromQt(int(Qt::MetaModifier | Qt::AltModifier));
    EXPECT_FALSE(meta.shift || meta.command);
}

TEST(RemoteSelectionTests, TextsAndTheWaysOut) {
    const auto photos = visible(4);
    RemoteSelection selection;
    EXPECT_EQ(selection.countText(), "Click photos to select");
    EXPECT_EQ(selection.selectLabel(), "Select");
    EXPECT_EQ(selection.selectHelp(), "Select photos to download (or Ctrl+click any photo)");
    selection.toggleSelectionMode();
    EXPECT_EQ(selection.selectLabel(), "Done");
    EXPECT_EQ(selection.selectHelp(), "Exit selection mode (Esc)");
    // Plain clicks are enough here because the mode is armed; unarmed, the first would open the
    // viewer.
    for (int i = 0; i < 3; ++i) selection.handleTileClick(photos[std::size_t(i)], i, photos, {});
    EXPECT_EQ(selection.countText(), "3 selected");

    // A new search keeps selection mode; Done leaves it.
    selection.clearSelectedPhotos();
    EXPECT_TRUE(selection.selectionArmed());
    EXPECT_FALSE(selection.selectionAnchor());
    EXPECT_EQ(selection.count(), 0);
    // Gives Done a selected photo and an anchor to drop, so the two checks after it are not met by
    // an already empty state.
    selection.handleTileClick(photos[2], 2, photos, {});
    selection.toggleSelectionMode();
    EXPECT_FALSE(selection.isSelecting());
    EXPECT_FALSE(selection.selectionAnchor());

    // Ctrl-click shows the bar without arming; the help speaks of arming only when armed.
    selection.handleTileClick(photos[0], 0, photos, {false, true});
    EXPECT_TRUE(selection.isSelecting());
    // The label goes by isSelecting(), which a selected photo makes true on its own, so it reads
    // Done although the mode is off.
    EXPECT_EQ(selection.selectLabel(), "Done");
    EXPECT_EQ(selection.selectHelp(), "Select photos to download (or Ctrl+click any photo)");
}

// --- The bar

LibrarySnapshotDTO library() {
    // The order matters to the picker tests: row 0 is Birds and row 1 is Trips. The counts 12 and
    // 3 are just snapshot values and do not have to match the member sets the host keeps below.
    LibrarySnapshotDTO snapshot;
    snapshot.collections = {{7, "Birds", 12}, {9, "Trips", 3}};
    return snapshot;
}

// The host keeps each collection's members and answers adds and removes with what changed.
struct Members {
    // Taken by the host's handlers and by the page reads in the removal test, so that a page never
    // copies a set in the middle of an edit.
    std::mutex mutex;
    // Photo 101 starts in Birds, which gives the adding test one photo that is already there.
    std::map<std::int64_t, std::set<std::int64_t>> byCollection{{7, {101}}};
    // The photo ids of add and remove requests alike, one entry per request in the order they
    // arrive.
    std::vector<std::vector<std::int64_t>> sent;
};

// The handlers hold the shared pointer by value, so the member sets stay alive for as long as the
// host keeps the handlers.
void serveMembers(RemoteRig& remote, std::shared_ptr<Members> members) {
    remote.rig.host.delegate->with([members](kittest::TestHostDelegate::State& state) {
        for (const bool add : {true, false}) {
            const auto op = add ? RemoteOp::collectionsAddPhotos : RemoteOp::collectionsRemovePhotos;
            state.answers[std::string(op)] = [members, add](const RemoteRequest& request) {
                const auto body = RemoteProtocol::decodeBody<CollectionMembersDTO>(request.body);
                std::lock_guard lock(members->mutex);
                members->sent.push_back(body.photoIDs);
                CollectionEditResultDTO result;
                // operator[] makes an empty set for an id it has not seen, so a collection just
                // created can take photos without being registered here first.
                auto& set = members->byCollection[body.collectionID];
                // insert reports true and erase returns 1 only when the set really changed, so the
                // sum leaves out photos already there or already gone. Adding 101, 102 and 103 to
                // {101} gives 2.
                for (const auto id : body.photoIDs)
                    result.changed += add ? set.insert(id).second : set.erase(id);
                return RemoteReply::json(result);
            };
        }
    });
}

// The bar is declared last and so destroyed first, while the selection it points to and the
// members its callbacks read still exist. Those callbacks capture this, so a rig has to stay where
// it was built.
struct BarRig {
    RemoteRig remote;
    std::shared_ptr<Members> members = std::make_shared<Members>();
    RemoteSelection selection;
    std::vector<PhotoDTO> photos = visible(6);
    std::vector<std::string> reports;
    // Null unless a test sets it. The bar asks through a callback, so a model assigned after
    // construction is still found.
    BrowseModel* browse = nullptr;
    std::unique_ptr<RemoteSelectionBar> bar;

    // Without a writer factory the bar's edits go over the session to the handlers in
    // serveMembers; a test passes a factory to replace that path.
    explicit BarRig(bool canEdit, std::function<std::unique_ptr<RemoteCollectionWriter>()> writer = {})
        : remote(library(), canEdit) {
        serveMembers(remote, members);
        remote.connect();
        RemoteSelectionBar::Inputs inputs;
        inputs.session = remote.rig.session;
        inputs.selection = &selection;
        inputs.visiblePhotos = [this] { return photos; };
        inputs.browse = [this] { return browse; };
        inputs.report = [this](const std::string& text) { reports.push_back(text); };
        inputs.makeWriter = std::move(writer);
        bar = std::make_unique<RemoteSelectionBar>(std::move(inputs));
        // Done after connect(), because the access is worked out from the connected session.
        bar->setAccess(RemoteTabAccess::forSession(*remote.rig.session));
    }
    // The clicks toggle, so naming an index twice would deselect it again.
    void select(std::initializer_list<int> indexes) {
        for (const int i : indexes)
            selection.handleTileClick(photos[std::size_t(i)], i, photos, {false, true});
    }
};

TEST(RemoteSelectionBarTests, TheCollectionGroupFollowsTheGrantTheAccessAndTheScope) {
    {
        BarRig rig(false);
        EXPECT_EQ(rig.bar->availableActions(), std::vector<SelectionAction>{SelectionAction::download});
        EXPECT_FALSE(rig.bar->collectionGroupShown());
        EXPECT_FALSE(rig.bar->removeShown());
    }
    BarRig rig(true);
    ASSERT_TRUE(rig.remote.rig.session->collectionEditingGranted());
    EXPECT_TRUE(rig.bar->collectionGroupShown());
    EXPECT_FALSE(rig.bar->removeShown());
    // Armed with nothing selected: everything but the close button is disabled.
    rig.selection.toggleSelectionMode();
    EXPECT_FALSE(rig.bar->actionsEnabled());
    EXPECT_FALSE(rig.bar->downloadEnabled());
    // With nothing selected the request to open the picker must be ignored.
    rig.bar->openCollectionPicker();
    EXPECT_FALSE(rig.selection.showBatchCollect());

    rig.bar->setScope(LibraryScope::collection(7, "Birds"));
    // The remove action appears with the collection scope even while nothing is selected; whether
    // it can be used is a separate question, answered by actionsEnabled().
    EXPECT_TRUE(rig.bar->removeShown());
    EXPECT_EQ(rig.bar->availableActions(),
              (std::vector<SelectionAction>{SelectionAction::download, SelectionAction::addToCollection,
                                            SelectionAction::removeFromCollection}));
    rig.select({1, 2, 3});
    EXPECT_TRUE(rig.bar->actionsEnabled());
    EXPECT_TRUE(rig.bar->downloadEnabled());
    EXPECT_EQ(rig.bar->downloadHelp(), "Download the originals from Studio into a folder on this computer");
    rig.bar->openCollectionPicker();
    EXPECT_TRUE(rig.selection.showBatchCollect());
    EXPECT_EQ(rig.bar->picker()->title(), "Add 3 to Collection");
    ASSERT_EQ(rig.bar->picker()->rows().size(), 2u);
    EXPECT_EQ(rig.bar->picker()->rows()[1].name, "Trips");
    EXPECT_FALSE(rig.bar->picker()->rows()[1].isMember);

    // The grant withdrawn: the picker closes and the group goes.
    rig.bar->setAccess(RemoteTabAccess{false});
    EXPECT_FALSE(rig.selection.showBatchCollect());
    // The scope is still Birds and three photos are still selected, so the lost access alone hides
    // both the group and the remove action.
    EXPECT_FALSE(rig.bar->collectionGroupShown());
    EXPECT_FALSE(rig.bar->removeShown());
}

TEST(RemoteSelectionBarTests, AddingSendsTheSelectedIDsAndSaysHowManyWereThere) {
    BarRig rig(true);
    // Clicked out of order, yet sent as 101, 102, 103, because the selection keeps its ids in a
    // sorted set.
    rig.select({3, 1, 2});  // 101 is in Birds already
    rig.bar->openCollectionPicker();
    rig.bar->picker()->pick(0);
    EXPECT_FALSE(rig.selection.showBatchCollect());  // closed at once
    // The edit runs asynchronously, and its report marks the point where the host has answered and
    // the member data can be checked.
    ASSERT_TRUE(eventually([&] { return !rig.reports.empty(); }));
    // Three ids were sent and the host reports 2 changed, so the remaining 1 is counted as already
    // in the collection.
    EXPECT_EQ(rig.reports, std::vector<std::string>{"Added 2 to Birds (1 were already in it)."});
    EXPECT_EQ(rig.members->sent, (std::vector<std::vector<std::int64_t>>{{101, 102, 103}}));
    EXPECT_FALSE(rig.selection.isSelecting());
}

TEST(RemoteSelectionBarTests, MakingACollectionFromTheSelectionUsesTheKeptName) {
    BarRig rig(true);
    rig.select({4, 5});
    rig.bar->openCollectionPicker();
    rig.bar->picker()->setNewName(QStringLiteral("Dusk"));
    // The typed name is held by the selection and not just by the picker.
    EXPECT_EQ(rig.selection.batchNewCollectionName(), "Dusk");
    rig.remote.rig.host.delegate->with([](kittest::TestHostDelegate::State& state) {
        // Creating answers with id 31 and no photos. The photos follow in a separate add request
        // for 31, which the ordinary add handler serves.
        state.answers[std::string(RemoteOp::collectionsCreate)] = [](const RemoteRequest& request) {
            const auto body = RemoteProtocol::decodeBody<CollectionNameDTO>(request.body);
            CollectionEditResultDTO result;
            result.collection = CollectionDTO{31, body.name, 0};
            return RemoteReply::json(result);
        };
    });
    rig.bar->picker()->create();
    EXPECT_EQ(rig.selection.batchNewCollectionName(), "");  // the picker empties it
    ASSERT_TRUE(eventually([&] { return !rig.reports.empty(); }));
    // Both photos were new to the collection, so the text has no part about photos already in it.
    EXPECT_EQ(rig.reports, std::vector<std::string>{"Added 2 to Dusk."});
    EXPECT_EQ(rig.members->byCollection[31], (std::set<std::int64_t>{104, 105}));
    EXPECT_FALSE(rig.selection.isSelecting());
}

// Every edit fails as a dropped connection does.
class FailingWriter final : public RemoteCollectionWriter {
public:
    // The throw happens inside the coroutine, so the task stores the exception and rethrows it to
    // whoever awaits it, not at the call itself.
    QCoro::Task<std::int64_t> createCollection(std::string) override { co_return fail(); }
    // Rename, delete and reorder complete normally; the test that uses this writer drives create,
    // add and remove.
    QCoro::Task<> renameCollection(std::int64_t, std::string) override { co_return; }
    QCoro::Task<> deleteCollection(std::int64_t) override { co_return; }
    QCoro::Task<> reorderCollections(std::vector<std::int64_t>) override { co_return; }
    QCoro::Task<std::int64_t> addPhotos(std::vector<std::int64_t>, std::int64_t) override {
        co_return fail();
    }
    QCoro::Task<std::int64_t> removePhotos(std::vector<std::int64_t>, std::int64_t) override {
        co_return fail();
    }
    // Declared to return a count so that it can stand as the operand of co_return, although it
    // always throws.
    static std::int64_t fail() { throw RemoteError(RemoteError::Case::disconnected); }
};

TEST(RemoteSelectionBarTests, AFailedEditReportsAndKeepsTheSelection) {
    BarRig rig(true, [] { return std::make_unique<FailingWriter>(); });
    rig.bar->setScope(LibraryScope::collection(7, "Birds"));
    rig.select({0, 1});
    const std::string expected = collectionEditFailureMessage(
        std::make_exception_ptr(RemoteError(RemoteError::Case::disconnected)), "Studio");
    // rfind with position 0 matches at the start only, so this is a prefix check. It pins the
    // wording that the kit's function would otherwise decide for both sides of the comparison.
    ASSERT_EQ(expected.rfind("The change didn't reach Studio: ", 0), 0u) << expected;
    // The three edits start without waiting for one another. They must all give the same text, so
    // the order in which they fail does not matter.
    rig.bar->addSelectionToCollection({9, QStringLiteral("Trips"), 3, std::nullopt});
    rig.bar->makeCollectionFromSelection(QStringLiteral("Dusk"));
    rig.bar->removeFromShownCollection();
    ASSERT_TRUE(eventually([&] { return rig.reports.size() == 3; }));
    EXPECT_EQ(rig.reports, std::vector<std::string>(3, expected));
    EXPECT_EQ(rig.selection.selectedIDs(), (std::set<std::int64_t>{100, 101}));
}

TEST(RemoteSelectionBarTests, RemovingFromTheShownCollectionTakesThePhotosOutOfTheGridQuietly) {
    BarRig rig(true);
    // Set before the model's first load, so that the grid starts with these four photos.
    rig.members->byCollection[7] = {100, 101, 102, 103};
    // Pages read what the host holds, so a refresh after the edit agrees with it.
    const auto members = rig.members;
    BrowseModel browse(
        rig.remote.rig.session, LibraryScope::collection(7, "Birds"), [members](BrowseQueryDTO query) {
            std::set<std::int64_t> ids;
            {
                std::lock_guard lock(members->mutex);
                ids = members->byCollection[7];
            }
            // The ids and the offset are passed as parameters because a coroutine keeps its
            // parameters in its own frame. Captures would live in the temporary lambda, which is
            // gone by the time a suspended task resumes.
            return [](std::set<std::int64_t> ids, std::int64_t offset) -> QCoro::Task<BrowsePageDTO> {
                BrowsePageDTO page;
                // Everything fits on the first page; a later offset gets an empty one.
                if (offset == 0)
                    for (const auto id : ids) {
                        PhotoDTO photo;
                        photo.id = id;
                        page.photos.push_back(photo);
                    }
                co_return page;
            }(std::move(ids), query.offset);
        });
    browse.reloadPreservingIfUnchanged();
    ASSERT_TRUE(eventually([&] { return browse.photos().size() == 4; }));
    rig.browse = &browse;
    rig.bar->setScope(LibraryScope::collection(7, "Birds"));
    // Indexes 1 and 3 are photos 101 and 103, so 100 and 102 must remain both at the host and in
    // the grid.
    rig.select({1, 3});
    rig.bar->removeFromShownCollection();
    ASSERT_TRUE(eventually([&] { return !rig.selection.isSelecting(); }));
    EXPECT_EQ(rig.members->byCollection[7], (std::set<std::int64_t>{100, 102}));
    std::vector<std::int64_t> left;
    for (const auto& photo : browse.photos()) left.push_back(photo.id);
    EXPECT_EQ(left, (std::vector<std::int64_t>{100, 102}));
    // A successful removal gives no report, unlike an add; the photos leaving the grid are the
    // visible result.
    EXPECT_TRUE(rig.reports.empty());
}

}  // namespace
}  // namespace pax
