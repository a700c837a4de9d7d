/*
 * Edits a remote host's collections through the sidebar model and checks both what the model shows
 * and what the host was asked. A call on the sidebar travels through the session to handlers on
 * the test host's delegate, and those write one line per request into a shared log. Replies and
 * new snapshots come back through the event loop. State the model changes by itself is therefore
 * checked straight after the call, and results that depend on the host are awaited with
 * eventually. Where a request must not arrive, pending events are processed before the log or
 * request count is read.
 */
#include "RemoteRig.h"

#include "RemoteBrowser/RemoteConnectionModel.h"
#include "RemoteBrowser/RemoteLibraryViewModel.h"
#include "RemoteBrowser/RemoteSidebarModel.h"
#include "RemoteClient/HostSession.h"

#include "PaxellonKit/Core/CollectionEditMessages.h"

#include <gtest/gtest.h>

namespace pax {
namespace {

using testing::eventually;
using testing::RemoteRig;

// The tests rely on both ids and places here: row keys use the ids ("c-7"), while
// reorderCollections counts places, so Birds is place 0 and Rivers place 2.
LibrarySnapshotDTO collections() {
    LibrarySnapshotDTO snapshot;
    snapshot.collections = {{7, "Birds", 12}, {8, "Alps", 3}, {9, "Rivers", 0}};
    return snapshot;
}

// A host that lets this computer edit and records what it was asked.
struct EditingTab {
    // Declared before the view, so it is destroyed after it and the session outlives the view that
    // shows it.
    RemoteRig remote;
    RemoteLibraryViewModel view;
    // Shared because the handlers installed on the host keep their own reference: the log lives as
    // long as either side needs it.
    std::shared_ptr<std::vector<std::string>> edits = std::make_shared<std::vector<std::string>>();

    // The second argument to the rig grants editing. The handlers go in before the connection is
    // made, so no edit can reach a host that doesn't yet answer it.
    explicit EditingTab(LibrarySnapshotDTO snapshot = collections()) : remote(std::move(snapshot), true) {
        auto log = edits;
        remote.rig.host.delegate->with([log](kittest::TestHostDelegate::State& state) {
            // Makes one handler per operation. The handler copies the operation's name and the log
            // pointer, since it runs long after this lambda and its parameter are gone.
            const auto answer = [log](std::string op) {
                return [log, op](const RemoteRequest& request) {
                    CollectionEditResultDTO result;
                    std::string line = op;
                    if (op == "create" || op == "rename") {
                        const auto body = RemoteProtocol::decodeBody<CollectionNameDTO>(request.body);
                        // Logs the name as it came over the wire, while the reply carries the
                        // trimmed one. "  Trips  " is thus logged as "create   Trips  " (one
                        // separating space, then two of its own) and answered as "Trips".
                        line += " " + body.name;
                        // A rename keeps the id it was sent; a creation has none and gets 55,
                        // which no collection in the snapshot uses.
                        result.collection = CollectionDTO{body.id.value_or(55), body.trimmedName(), 0};
                    } else if (op == "delete") {
                        line += " " +
                                std::to_string(RemoteProtocol::decodeBody<CollectionRefDTO>(request.body).id);
                    } else {
                        // The ids are logged in the order sent, so the line itself shows the new
                        // order, as in "reorder 8 9 7".
                        for (const auto id : RemoteProtocol::decodeBody<IDListDTO>(request.body).ids)
                            line += " " + std::to_string(id);
                    }
                    log->push_back(line);
                    return RemoteReply::json(result);
                };
            };
            state.answers[std::string(RemoteOp::collectionsCreate)] = answer("create");
            state.answers[std::string(RemoteOp::collectionsRename)] = answer("rename");
            state.answers[std::string(RemoteOp::collectionsDelete)] = answer("delete");
            state.answers[std::string(RemoteOp::collectionsReorder)] = answer("reorder");
        });
        remote.connect();
        view.setSession(remote.rig.session, QStringLiteral("host"));
    }
    RemoteSidebarModel& sidebar() { return *view.sidebar(); }
};

TEST(SidebarCollectionsTests, EditingNeedsTheGrant) {
    // Without the second argument the rig grants no editing.
    RemoteRig readOnly(collections());
    readOnly.connect();
    RemoteLibraryViewModel view;
    view.setSession(readOnly.rig.session, QStringLiteral("host"));
    auto& sidebar = *view.sidebar();
    EXPECT_FALSE(sidebar.canEditCollections());
    EXPECT_EQ(sidebar.rowOf("new-collection"), -1);
    EXPECT_FALSE(sidebar.rows()[std::size_t(sidebar.rowOf("c-7"))].look.movable);
    sidebar.beginNewCollection();
    sidebar.beginRename(sidebar.rowOf("c-7"));
    EXPECT_FALSE(sidebar.newCollectionPrompt());
    EXPECT_FALSE(sidebar.renamePromptShown());
    // This would be a real change, 7 8 9 to 8 9 7, so a count of zero shows that the missing grant
    // stopped it and not an unchanged order.
    sidebar.reorderCollections({0}, 3);
    QCoreApplication::processEvents();
    EXPECT_EQ(readOnly.requests(RemoteOp::collectionsReorder), 0);

    // With the grant but no collections, the row for making one still comes last, right under its
    // header.
    EditingTab none(LibrarySnapshotDTO{});
    EXPECT_EQ(none.sidebar().rows().back().look.rowID, "new-collection");
    EXPECT_EQ(none.sidebar().rows()[none.sidebar().rows().size() - 2].look.rowID, "h-collections");
}

TEST(SidebarCollectionsTests, ANewCollectionIsSelectedUnderTheNameTheHostKeeps) {
    EditingTab tab;
    auto& sidebar = tab.sidebar();
    sidebar.beginNewCollection();
    ASSERT_TRUE(sidebar.newCollectionPrompt());
    EXPECT_EQ(
        sidebar.newCollectionMessage(),
        "The collection is made on Studio. Collections hold references to photos \u2014 nothing is copied "
        "or moved.");
    sidebar.setNewCollectionText(QStringLiteral("  Trips  "));
    sidebar.createCollection();
    // Prompt and text are cleared as soon as the request goes out, before any reply.
    EXPECT_FALSE(sidebar.newCollectionPrompt());
    EXPECT_TRUE(sidebar.newCollectionText().isEmpty());
    // The selection has to wait for the reply, because only that brings the new collection's id.
    ASSERT_TRUE(eventually([&] { return sidebar.selection() != LibraryScope::all(); }));
    EXPECT_EQ(*tab.edits, std::vector<std::string>{"create   Trips  "});
    EXPECT_EQ(sidebar.selection(), LibraryScope::collection(55, "Trips"));
}

// A blank name names nothing: neither prompt sends it (the host refused it and
// the user read "invalid message"), and each stays open for a name.
TEST(SidebarCollectionsTests, ABlankNameIsNeverSentAndThePromptWaitsForOne) {
    EditingTab tab;
    auto& sidebar = tab.sidebar();
    // A null string, plain spaces, and spaces mixed with a newline and a tab: whitespace of any of
    // these kinds counts as blank.
    for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral(" \n\t ")}) {
        SCOPED_TRACE(blank.toStdString());
        sidebar.beginNewCollection();
        sidebar.setNewCollectionText(blank);
        sidebar.createCollection();
        EXPECT_TRUE(sidebar.newCollectionPrompt());
        // Closed by hand, as the blank name left it open; the next round then starts from a closed
        // prompt.
        sidebar.cancelNewCollection();
        sidebar.beginRename(sidebar.rowOf("c-7"));
        sidebar.setRenameText(blank);
        sidebar.renameCollection();
        EXPECT_TRUE(sidebar.renamePromptShown());
        sidebar.cancelRename();
    }
    // A name goes, after the blanks: the host hears it alone.
    sidebar.beginRename(sidebar.rowOf("c-7"));
    sidebar.setRenameText(QStringLiteral("Owls"));
    sidebar.renameCollection();
    EXPECT_FALSE(sidebar.renamePromptShown());
    ASSERT_TRUE(eventually([&] { return !tab.edits->empty(); }));
    QCoreApplication::processEvents();
    // The exact comparison covers the loop too: three blanks through two prompts are six attempts,
    // and none left a line ahead of this one.
    EXPECT_EQ(*tab.edits, std::vector<std::string>{"rename Owls"});
    EXPECT_FALSE(tab.view.noticeShown());
    // Renaming a row from its prompt doesn't select it.
    EXPECT_EQ(sidebar.selection(), LibraryScope::all());
}

// The shown collection renamed (here, or on the host): once the host's
// library names it anew, its row is still the selected one and the
// selection carries the new name (no row was selected, and the detail's
// title kept the old name).
TEST(SidebarCollectionsTests, ARenamedCollectionStaysSelectedUnderItsNewName) {
    EditingTab tab;
    auto& sidebar = tab.sidebar();
    sidebar.activate(sidebar.rowOf("c-8"));
    ASSERT_EQ(sidebar.selection(), LibraryScope::collection(8, "Alps"));
    // Counted from after the row was activated, so that first selection isn't included.
    int selectionChanges = 0;
    QObject::connect(&sidebar, &RemoteSidebarModel::selectionChanged, [&] { ++selectionChanges; });
    // The rename handler only answers and leaves the served library alone. The snapshot with the
    // new name and a higher revision is therefore put in place before the edit is made.
    LibrarySnapshotDTO renamed = collections();
    renamed.collections[1].name = "Dolomites";
    renamed.collectionsRevision = 2;
    tab.remote.serve(renamed);
    sidebar.beginRename(sidebar.rowOf("c-8"));
    sidebar.setRenameText(QStringLiteral("Dolomites"));
    sidebar.renameCollection();
    ASSERT_TRUE(eventually([&] { return sidebar.selection() == LibraryScope::collection(8, "Dolomites"); }));
    EXPECT_EQ(selectionChanges, 1);
    EXPECT_EQ(sidebar.selectedRow(), sidebar.rowOf("c-8"));
    EXPECT_EQ(sidebar.rows()[std::size_t(sidebar.selectedRow())].look.title, "Dolomites");
    EXPECT_EQ(tab.view.shownScope(), LibraryScope::collection(8, "Dolomites"));
    // Another collection's rename leaves the selection as it is.
    renamed.collections[0].name = "Owls";
    renamed.collectionsRevision = 3;
    tab.remote.serve(renamed);
    sidebar.beginRename(sidebar.rowOf("c-7"));
    sidebar.setRenameText(QStringLiteral("Owls"));
    sidebar.renameCollection();
    ASSERT_TRUE(
        eventually([&] { return sidebar.rows()[std::size_t(sidebar.rowOf("c-7"))].look.title == "Owls"; }));
    EXPECT_EQ(sidebar.selection(), LibraryScope::collection(8, "Dolomites"));
    EXPECT_EQ(selectionChanges, 1);
}

TEST(SidebarCollectionsTests, DeletingTheSelectedCollectionSelectsEverythingFirst) {
    EditingTab tab;
    auto& sidebar = tab.sidebar();
    sidebar.activate(sidebar.rowOf("c-8"));
    ASSERT_EQ(sidebar.selection(), LibraryScope::collection(8, "Alps"));
    // Deleting a collection that isn't selected comes first, to show that the selection moves only
    // for the selected one.
    sidebar.beginDelete(sidebar.rowOf("c-7"));
    EXPECT_EQ(sidebar.deleteTitle(), "Delete \u201CBirds\u201D?");
    sidebar.deleteCollection();
    EXPECT_EQ(sidebar.selection(), LibraryScope::collection(8, "Alps"));
    sidebar.beginDelete(sidebar.rowOf("c-8"));
    sidebar.deleteCollection();
    // Moved before the request reaches the host.
    EXPECT_EQ(sidebar.selection(), LibraryScope::all());
    EXPECT_FALSE(sidebar.deletePromptShown());
    ASSERT_TRUE(eventually([&] { return tab.edits->size() == 2; }));
    EXPECT_EQ(*tab.edits, (std::vector<std::string>{"delete 7", "delete 8"}));
}

TEST(SidebarCollectionsTests, ReorderSendsOnlyAChangedOrder) {
    EditingTab tab;
    auto& sidebar = tab.sidebar();
    const int birds = sidebar.rowOf("c-7");
    // Three drops that change nothing: a row onto itself, then place 1 into the gap before it and
    // the gap after it. Each leaves 7 8 9, so none is sent.
    sidebar.moveCollectionRow(birds, birds);
    sidebar.reorderCollections({1}, 1);
    sidebar.reorderCollections({1}, 2);
    // Here the second argument is the row where Birds ends up, not a gap: two rows down puts it
    // last, giving 8 9 7. Read as a gap it would give 8 7 9.
    sidebar.moveCollectionRow(birds, birds + 2);
    ASSERT_TRUE(eventually([&] { return !tab.edits->empty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(*tab.edits, std::vector<std::string>{"reorder 8 9 7"});
}

TEST(SidebarCollectionsTests, WithdrawingTheGrantClosesThePromptsAndKeepsTheText) {
    EditingTab tab;
    auto& sidebar = tab.sidebar();
    sidebar.beginRename(sidebar.rowOf("c-9"));
    ASSERT_TRUE(sidebar.renamePromptShown());
    EXPECT_EQ(sidebar.renameText(), "Rivers");
    sidebar.setRenameText(QStringLiteral("Streams"));
    // Both prompts are now open at once, so losing the grant has to close each of them.
    sidebar.beginNewCollection();
    // The host refuses the next edit: the session learns the grant is gone.
    tab.remote.rig.host.delegate->with([](kittest::TestHostDelegate::State& state) {
        // Replaces the logging handler for deletions, so the refused request leaves no line and
        // the log can be expected empty below.
        state.answers[std::string(RemoteOp::collectionsDelete)] = [](const RemoteRequest&) {
            return RemoteReply::failure(405, "not allowed");
        };
    });
    sidebar.beginDelete(sidebar.rowOf("c-7"));
    sidebar.deleteCollection();
    ASSERT_TRUE(eventually([&] { return !sidebar.canEditCollections(); }));
    EXPECT_FALSE(sidebar.renamePromptShown());
    EXPECT_FALSE(sidebar.newCollectionPrompt());
    EXPECT_EQ(sidebar.renameText(), "Streams");
    EXPECT_EQ(sidebar.rowOf("new-collection"), -1);
    // The kept text "Streams" isn't blank, so a blank-name check can't be what holds this call
    // back; with the grant gone and the prompt closed, nothing is sent.
    sidebar.renameCollection();
    QCoreApplication::processEvents();
    EXPECT_TRUE(tab.edits->empty());
    ASSERT_TRUE(eventually([&] { return tab.view.noticeShown(); }));
    EXPECT_EQ(tab.view.noticeText().toStdString(), CollectionEditError::notPermitted("Studio").userMessage());
    EXPECT_EQ(tab.view.connection()->accessWord(), "View only");
}

}  // namespace
}  // namespace pax
