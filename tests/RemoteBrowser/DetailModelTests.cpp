// The remote library detail over a client session connected to a scripted
// host core on 127.0.0.1: scope changes, reconnections, filter choices that
// arrive late, the reactions to changed preferences and capabilities, the
// content states, photo drops, the sort menu and facet writes.

#include "DetailRig.h"

#include "RemoteBrowser/RemoteFilterPopoverModel.h"

namespace pax {
namespace {

using testing::DetailRig;
using testing::eventually;
using testing::HostScript;
using testing::librarySnapshot;
using testing::SessionRig;
using State = kittest::TestHostDelegate::State;

TEST(DetailModelTests, OpeningACollectionDuringATextSearchClearsItAndWidensTheSearch) {
    DetailRig d;
    d.open(LibraryScope::archive(4, "Summer"));
    ASSERT_TRUE(d.browseLoaded());
    SearchModel* search = d.detail.search();
    ASSERT_NE(search, nullptr);
    d.search(QStringLiteral("  dogs "), {4001, 4002});
    EXPECT_EQ(d.detail.submitted(), "dogs");
    EXPECT_TRUE(d.detail.showsSearchResults());
    EXPECT_EQ(d.detail.visibleCount(), 2);
    d.detail.setSelectedIDs({4001});
    d.detail.setSelectionAnchor(0);
    d.detail.setPosition(1);
    const auto generation = d.detail.generation();
    const auto top = d.detail.scrollTopToken();

    d.detail.setScope(LibraryScope::collection(9, "Trips"));
    EXPECT_EQ(d.detail.search(), search);
    EXPECT_TRUE(search->query().empty());
    EXPECT_TRUE(search->completedQuery().empty());
    EXPECT_EQ(search->scope(), LibraryScope::all());
    EXPECT_TRUE(d.detail.submitted().isEmpty());
    EXPECT_TRUE(d.detail.selectedIDs().empty());
    EXPECT_EQ(d.detail.selectionAnchor(), std::nullopt);
    EXPECT_EQ(d.detail.position(), std::nullopt);
    EXPECT_GT(d.detail.generation(), generation);
    EXPECT_GT(d.detail.scrollTopToken(), top);
    ASSERT_TRUE(d.browseLoaded());
    EXPECT_EQ(d.detail.browse()->scope(), LibraryScope::collection(9, "Trips"));
    EXPECT_EQ(d.detail.visibleCount(), 30);
    EXPECT_EQ(d.detail.visiblePhotos().front().id, 90001);
}

TEST(DetailModelTests, AnArchiveKeepsTheSearchAndQuickSwitchesLeaveOnlyTheLastBrowse) {
    DetailRig d;
    d.open();
    ASSERT_TRUE(d.browseLoaded());
    SearchModel* search = d.detail.search();
    d.search(QStringLiteral("dogs"), {7});
    BrowseModel* first = d.detail.browse();

    d.detail.setScope(LibraryScope::archive(5, "Winter"));
    EXPECT_EQ(search->scope(), LibraryScope::archive(5, "Winter"));
    EXPECT_EQ(d.detail.submitted(), "dogs");
    EXPECT_NE(d.detail.browse(), first);
    d.detail.setScope(LibraryScope::archive(4, "Summer"));
    d.detail.setScope(LibraryScope::folder(4, "Summer", "2019/Trip"));
    d.detail.setScope(LibraryScope::archive(5, "Winter"));
    EXPECT_EQ(d.detail.search(), search);
    EXPECT_EQ(d.detail.browse()->scope(), LibraryScope::archive(5, "Winter"));
    SessionRig::settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The replaced browse models are gone; only the shown one remains.
    EXPECT_EQ(d.detail.findChildren<BrowseModel*>().size(), 1u);
    EXPECT_EQ(d.detail.findChildren<SearchModel*>().size(), 1u);
    // The search re-ran in the last archive.
    ASSERT_TRUE(d.searchIdle());
    EXPECT_EQ(d.detail.search()->scope(), LibraryScope::archive(5, "Winter"));
}

// The shown collection renamed: the title takes the new name, and the grid,
// its selection and its place stay as they were (the same list, nothing
// asked again), as for any scope that names the same place anew.
TEST(DetailModelTests, ARenamedPlaceKeepsItsGridAndTakesItsNewName) {
    DetailRig d;
    d.open(LibraryScope::collection(9, "Trips"));
    ASSERT_TRUE(d.browseLoaded());
    EXPECT_EQ(d.detail.title(), "Trips");
    BrowseModel* browse = d.detail.browse();
    d.detail.setSelectedIDs({90002});
    d.detail.setPosition(1);
    const auto generation = d.detail.generation();
    const auto top = d.detail.scrollTopToken();
    const int pages = d.handled(RemoteOp::browsePage);

    d.detail.setScope(LibraryScope::collection(9, "Journeys"));
    EXPECT_EQ(d.detail.title(), "Journeys");
    EXPECT_EQ(d.detail.scope(), LibraryScope::collection(9, "Journeys"));
    SessionRig::settle(10);
    EXPECT_EQ(d.detail.browse(), browse);
    EXPECT_EQ(d.detail.selectedIDs(), std::set<std::int64_t>{90002});
    EXPECT_EQ(d.detail.position(), 1);
    EXPECT_EQ(d.detail.generation(), generation);
    EXPECT_EQ(d.detail.scrollTopToken(), top);
    EXPECT_EQ(d.handled(RemoteOp::browsePage), pages);
    // Another collection is another place: a browse of its own.
    d.detail.setScope(LibraryScope::collection(10, "Journeys"));
    EXPECT_TRUE(eventually([&] { return d.detail.browse() != browse; }));
}

TEST(DetailModelTests, AReconnectionReloadsAnUnansweredFirstPageButOnlyRetriesAfterIt) {
    {
        DetailRig d;
        d.session().connect();
        ASSERT_TRUE(d.rig.waitForState(ConnectionState::connected()));
        ASSERT_TRUE(eventually([&] { return d.session().snapshot().has_value(); }));
        d.hold({std::string(RemoteOp::browsePage)});
        d.attach(LibraryScope::archive(4, "Summer"));
        ASSERT_TRUE(eventually([&] { return d.handled(RemoteOp::browsePage) == 1; }));
        d.hold({});
        d.reconnect();
        d.release();
        ASSERT_TRUE(d.browseLoaded());
        EXPECT_GE(d.handled(RemoteOp::browsePage), 2);
        EXPECT_TRUE(eventually([&] { return d.detail.visibleCount() == 250; }));
    }
    {
        DetailRig d;
        d.open(LibraryScope::archive(4, "Summer"));
        ASSERT_TRUE(d.browseLoaded());
        SessionRig::settle();
        const int pages = d.handled(RemoteOp::browsePage);
        BrowseModel* browse = d.detail.browse();
        d.reconnect();
        SessionRig::settle(40);
        EXPECT_EQ(d.detail.browse(), browse);
        EXPECT_EQ(d.handled(RemoteOp::browsePage), pages);
        EXPECT_EQ(d.detail.visibleCount(), 250);
    }
}

TEST(DetailModelTests, FilterChoicesAnsweredForAnOutdatedKeyAreDropped) {
    struct Case {
        const char* name;
        std::function<void(DetailRig&)> change;
        std::vector<std::string> cameras;
        std::vector<std::string> lenses;
    };
    // The held answer is for Summer with the host's own Photos setting (on).
    const std::vector<Case> cases = {
        {"scope",
         [](DetailRig& d) { d.detail.setScope(LibraryScope::archive(5, "Winter")); },
         {"camera-a5"},
         {"with"}},
        {"Photos choice",
         [](DetailRig& d) {
             LibraryFiltersDTO filters;
             filters.includePhotosLibrary = false;
             d.session().preferences().setFilters(filters);
         },
         {"camera-a4"},
         {"without"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DetailRig d;
        d.session().connect();
        ASSERT_TRUE(d.rig.waitForState(ConnectionState::connected()));
        ASSERT_TRUE(eventually([&] { return d.session().snapshot().has_value(); }));
        d.hold({std::string(RemoteOp::browseFilterOptions)});
        d.attach(LibraryScope::archive(4, "Summer"));
        ASSERT_TRUE(eventually([&] { return d.handled(RemoteOp::browseFilterOptions) == 1; }));
        // The popover's load waits for the same answer; the key's change does not cancel it.
        auto popoverLoad = d.detail.loadFilterChoices();
        c.change(d);
        // Every value the detail ever held from now on.
        std::vector<FilterOptionsDTO> seen;
        QObject::connect(&d.detail, &RemoteDetailModel::changed, &d.detail, [&] {
            if (seen.empty() || seen.back() != d.detail.filterOptions())
                seen.push_back(d.detail.filterOptions());
        });
        d.release();
        ASSERT_TRUE(eventually([&] { return d.detail.filterOptions().cameras == c.cameras; }));
        testing::runToEnd(std::move(popoverLoad));
        SessionRig::settle(40);
        EXPECT_EQ(d.detail.filterOptions().lenses, c.lenses);
        EXPECT_EQ(d.detail.filterOptionsError(), std::nullopt);
        EXPECT_EQ(d.handled(RemoteOp::browseFilterOptions), 2);
        for (const auto& held : seen)
            EXPECT_FALSE(held.cameras == std::vector<std::string>{"camera-a4"} &&
                         held.lenses == std::vector<std::string>{"with"});
    }

    // A reconnection asks again under the new connection.
    DetailRig d;
    d.open(LibraryScope::archive(4, "Summer"));
    ASSERT_TRUE(eventually(
        [&] { return d.detail.filterOptions().cameras == std::vector<std::string>{"camera-a4"}; }));
    d.reconnect();
    ASSERT_TRUE(eventually([&] { return d.handled(RemoteOp::browseFilterOptions) == 2; }));
}

TEST(DetailModelTests, AScopeChangesPageGoesOutBeforeTheFilterChoicesOfTheScopeLeft) {
    DetailRig d;
    d.open(LibraryScope::archive(4, "Summer"));
    ASSERT_TRUE(d.browseLoaded());
    ASSERT_TRUE(eventually([&] { return d.handled(RemoteOp::browseFilterOptions) == 1; }));
    SessionRig::settle();
    // Winter's count holds the connection while its filter choices queue behind it.
    d.hold({std::string(RemoteOp::browseCount)});
    d.detail.setScope(LibraryScope::archive(5, "Winter"));
    ASSERT_TRUE(eventually([&] {
        return d.rig.host.delegate->with([](State& state) { return state.held; }) == 1;
    }));
    SessionRig::settle();
    const std::size_t mark = d.rig.host.delegate->with([](State& state) { return state.handled.size(); });
    const std::size_t optionsBefore = d.read([](HostScript& s) { return s.optionRequests.size(); });
    d.detail.setScope(LibraryScope::all());
    SessionRig::settle();
    d.release();
    ASSERT_TRUE(eventually(
        [&] { return d.detail.filterOptions().cameras == std::vector<std::string>{"camera-all"}; }));
    SessionRig::settle(40);

    const auto after = d.rig.host.delegate->with([&](State& state) {
        return std::vector<std::string>(state.handled.begin() + std::ptrdiff_t(mark), state.handled.end());
    });
    // Once Winter's held count is answered, the whole library's page is the next request the host takes.
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front(), RemoteOp::browsePage);
    // Winter's choices, wanted by no one once it was left, were never asked for.
    const auto asked = d.read([&](HostScript& s) {
        return std::vector<ScopeRequestDTO>(s.optionRequests.begin() + std::ptrdiff_t(optionsBefore),
                                            s.optionRequests.end());
    });
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].scope, std::nullopt);
    EXPECT_EQ(d.detail.filterOptionsError(), std::nullopt);
}

TEST(DetailModelTests, FilterChoicesFollowTheWholeLibraryWhileACollectionSearchShows) {
    DetailRig d;
    // The sidebar stays on the collection while the search shows.
    d.sidebarFollows = false;
    d.open(LibraryScope::collection(9, "Trips"));
    ASSERT_TRUE(eventually(
        [&] { return d.detail.filterOptions().cameras == std::vector<std::string>{"camera-c9"}; }));
    d.search(QStringLiteral("dogs"), {5, 6});
    // Searching from a collection asks for the whole library.
    ASSERT_EQ(d.shown, std::vector<LibraryScope>{LibraryScope::all()});
    EXPECT_EQ(d.detail.scope(), LibraryScope::collection(9, "Trips"));
    EXPECT_EQ(d.detail.filterOptionsScope(), LibraryScope::all());
    ASSERT_TRUE(eventually(
        [&] { return d.detail.filterOptions().cameras == std::vector<std::string>{"camera-all"}; }));

    // A failing load keeps the lists and says so.
    d.rig.host.delegate->with([](State& state) {
        state.answers[std::string(RemoteOp::browseFilterOptions)] = [](const RemoteRequest&) {
            return RemoteReply::failure(500, "busy");
        };
    });
    d.detail.setScope(LibraryScope::archive(5, "Winter"));
    ASSERT_TRUE(eventually([&] { return d.detail.filterOptionsError().has_value(); }));
    EXPECT_EQ(*d.detail.filterOptionsError(), "Couldn't load filter choices. Reopen Filter to try again.");
    EXPECT_EQ(d.detail.filterOptions().cameras, std::vector<std::string>{"camera-all"});
}

TEST(DetailModelTests, AHostWithoutLibraryFiltersIsNeverAskedForChoices) {
    auto features = RemoteProtocol::features();
    features.erase(std::string(RemoteProtocol::featureLibraryFilters));
    DetailRig d(features);
    d.open(LibraryScope::archive(4, "Summer"));
    ASSERT_TRUE(d.browseLoaded());
    d.detail.setScope(LibraryScope::archive(5, "Winter"));
    testing::runToEnd(d.detail.loadFilterChoices());
    SessionRig::settle();
    EXPECT_EQ(d.handled(RemoteOp::browseFilterOptions), 0);
    EXPECT_FALSE(d.detail.hostFilters());
    EXPECT_EQ(d.detail.filterUpdateNotice(), "Update Paxellon on Studio to use all library filters.");

    // The host is updated: filters apply and choices load without reopening the tab.
    LibraryFiltersDTO saved;
    saved.cameras = std::set<std::string>{"X100"};
    d.session().preferences().setFilters(saved);
    EXPECT_EQ(d.detail.browse()->fetchedFilters(), LibraryFiltersDTO::empty());
    EXPECT_FALSE(d.detail.filtersApply());
    d.rig.host.delegate->with([](State& state) { state.greeting.features = RemoteProtocol::features(); });
    d.reconnect();
    ASSERT_TRUE(eventually([&] { return d.detail.browse()->fetchedFilters().cameras == saved.cameras; }));
    ASSERT_TRUE(eventually([&] { return !d.detail.filterOptions().cameras.empty(); }));
    EXPECT_TRUE(d.detail.filtersApply());
    EXPECT_EQ(d.detail.filterSymbol(), "line.3.horizontal.decrease.circle.fill");
}

TEST(DetailModelTests, ReactionsToEmptiedListsSearchesAndWithdrawnRights) {
    DetailRig d(RemoteProtocol::features(), librarySnapshot(), true);
    d.open(LibraryScope::archive(4, "Summer"));
    ASSERT_TRUE(d.browseLoaded());
    SessionRig::settle();

    // New filters reload the browse list from empty: the grid drops its cells once.
    auto generation = d.detail.generation();
    LibraryFiltersDTO filters;
    filters.mediaType = MediaFilterDTO::videos;
    d.session().preferences().setFilters(filters);
    ASSERT_TRUE(
        eventually([&] { return d.detail.browse()->fetchedFilters().mediaType == MediaFilterDTO::videos; }));
    ASSERT_TRUE(d.browseLoaded());
    ASSERT_TRUE(eventually([&] { return !d.detail.browse()->photos().empty(); }));
    EXPECT_EQ(d.detail.generation(), generation + 1);
    EXPECT_EQ(d.read([](HostScript& s) { return s.pageRequests.back().mediaType; }), MediaFilterDTO::videos);

    // More pages make the list grow without a new generation.
    generation = d.detail.generation();
    d.detail.browse()->loadPage(1);
    ASSERT_TRUE(eventually([&] { return d.detail.browse()->photos().size() == 250; }));
    EXPECT_EQ(d.detail.generation(), generation);

    // A new search: the grid reloads at its top and the selection goes.
    d.detail.setSelectedIDs({4001, 4002});
    d.detail.setSelectionAnchor(1);
    const auto top = d.detail.scrollTopToken();
    generation = d.detail.generation();
    d.search(QStringLiteral("cats"), {4003});
    EXPECT_GT(d.detail.generation(), generation);
    EXPECT_GT(d.detail.scrollTopToken(), top);
    EXPECT_TRUE(d.detail.selectedIDs().empty());
    EXPECT_EQ(d.detail.selectionAnchor(), std::nullopt);

    // Editing rights withdrawn while the add-to-collection popover is open close it.
    d.detail.setShowBatchCollect(true);
    ASSERT_TRUE(d.session().collectionEditingGranted());
    d.rig.host.delegate->with([](State& state) {
        state.answers[std::string(RemoteOp::collectionsReorder)] = [](const RemoteRequest&) {
            return RemoteReply::failure(405, "not allowed");
        };
    });
    try {
        testing::runToEnd(d.session().reorderCollection({9, 10}));
    } catch (const std::exception&) {
    }
    ASSERT_TRUE(eventually([&] { return !d.session().collectionEditingGranted(); }));
    EXPECT_FALSE(d.detail.showBatchCollect());
}

}  // namespace
}  // namespace pax
