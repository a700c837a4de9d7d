// The remote library detail in the offscreen harness, inside the library
// view of a tab connected to a scripted host: its title, search area,
// toolbar, content message, filter popover and drop hint.

#include "DetailRig.h"
#include "RemoteViewSupport.h"

#include "RemoteBrowser/RemoteLibraryViewModel.h"
#include "RemoteBrowser/RemoteSidebarModel.h"
#include "support/ViewHarness.h"

#include <QQuickItem>

namespace pax {
namespace {

using testing::DetailRig;
using testing::eventually;
using testing::HostScript;
using testing::LibraryTabView;
using testing::ViewHarness;

// The cast gives null when the property holds no object or one of another type, so the caller
// asserts on the result. The item found by name is dereferenced at once, so call this after the
// view has been built.
RemoteDetailModel* detailOf(ViewHarness& view) {
    return qobject_cast<RemoteDetailModel*>(
        view.item("remoteLibraryDetail")->property("detail").value<QObject*>());
}

TEST(DetailViewTests, TheDetailShowsTheScopeItsSearchAreaAndToolbar) {
    DetailRig d;
    // The zero count goes in before connecting, ahead of the selection of collection 10 further
    // down, which expects the message for an empty collection.
    d.read([](HostScript& s) {
        s.counts["c10"] = 0;
        return 0;
    });
    d.session().connect();
    ASSERT_TRUE(d.rig.waitForState(ConnectionState::connected()));
    // A connected state does not by itself mean that the snapshot is there, so it is awaited
    // separately before the tab view is built on the session.
    ASSERT_TRUE(eventually([&] { return d.session().snapshot().has_value(); }));
    LibraryTabView tab(d.rig.session, 1100, 700);
    ViewHarness& view = tab.view;
    auto* window = tab.model();
    ASSERT_NE(window, nullptr);
    RemoteDetailModel* detail = detailOf(view);
    ASSERT_NE(detail, nullptr);
    // The browse list may not exist yet, so its pointer is tested before its first page is asked
    // about on every poll.
    ASSERT_TRUE(eventually([&] { return detail->browse() && detail->browse()->hasLoadedFirstPage(); }));
    ASSERT_TRUE(eventually([&] { return view.visible("remoteSuggestions"); }));
    ViewHarness::settle();
    view.keep("remote-detail-all");
    EXPECT_EQ(view.text("remoteDetailTitle"), "All Photos");
    EXPECT_EQ(view.text("remoteDetailSubtitle"), "Studio");
    EXPECT_TRUE(view.visible("remoteSearchField"));
    EXPECT_TRUE(view.enabled("search.choosePhoto"));
    EXPECT_FALSE(view.visible("clearFilters"));
    EXPECT_EQ(view.text("selectToggle"), "Select");
    EXPECT_FALSE(view.visible("remoteDropHint"));

    // An empty collection, picked in the sidebar.
    window->sidebar()->setSelection(LibraryScope::collection(10, "Empty"));
    // The selection reaches the view through the event loop, so both the message and its text are
    // polled. The text needs its own wait because the same centered title also carries the filter
    // message later.
    ASSERT_TRUE(eventually([&] { return view.find("remoteContentMessage") != nullptr; }));
    ASSERT_TRUE(eventually([&] { return view.text("centeredMessageTitle") == "This collection is empty"; }));
    EXPECT_EQ(view.text("remoteDetailTitle"), "Empty");
    EXPECT_EQ(view.text("remoteDetailSubtitle"), "Collection · Studio");
    view.keep("remote-detail-empty-collection");

    // The filter popover opens on its button with the host's choices.
    view.click("library.filters");
    ASSERT_TRUE(eventually([&] { return view.visible("filterPopover"); }));
    EXPECT_TRUE(detail->showingFilters());
    // The camera choices arrive after the popover is visible, so the group is opened once they are
    // there.
    ASSERT_TRUE(eventually([&] { return !detail->filterOptions().cameras.empty(); }));
    view.click("group.Camera");
    ASSERT_TRUE(eventually([&] { return view.find("filterValue.1.camera-c10") != nullptr; }));
    ViewHarness::settle();
    view.keep("remote-detail-filters");
    view.click("filterValue.1.camera-c10");
    // The click leaves an empty camera set, which still counts as an active filter: the clear
    // button appears, and the message changes from an empty collection to nothing matching.
    EXPECT_EQ(d.session().preferences().filters().cameras, std::set<std::string>{});
    ASSERT_TRUE(eventually([&] { return view.visible("clearFilters"); }));
    // Escape closes the popover but keeps the filter, which the message below still reflects.
    view.key(Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] { return !detail->showingFilters(); }));
    ASSERT_TRUE(
        eventually([&] { return view.text("centeredMessageTitle") == "Nothing matches these filters"; }));
    view.click("clearFilters");
    // Clearing brings back the whole default filter value, which differs from one holding an empty
    // camera set.
    EXPECT_EQ(d.session().preferences().filters(), LibraryFiltersDTO::empty());

    // A drag over the detail shows the hint; leaving hides it.
    detail->setImageDropTargeted(true);
    ViewHarness::settle();
    EXPECT_TRUE(view.visible("remoteDropHint"));
    EXPECT_EQ(view.text("remoteDropHintTitle"), "Find similar photos on Studio");
    view.keep("remote-detail-drop-hint");
    detail->setImageDropTargeted(false);
    ViewHarness::settle();
    EXPECT_FALSE(view.visible("remoteDropHint"));

    // Selection mode from the toolbar.
    view.click("selectToggle");
    // The model switches within the click itself, while the button's text follows through the view
    // and has to be awaited.
    EXPECT_TRUE(detail->isSelecting());
    ASSERT_TRUE(eventually([&] { return view.text("selectToggle") == "Done"; }));
    view.click("selectToggle");
    EXPECT_FALSE(detail->isSelecting());
}

}  // namespace
}  // namespace pax
