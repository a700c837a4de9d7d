// The grid's cells follow the list the detail shows one change at a time:
// pages, photos renamed or added on the host and read again by a quiet
// refresh, photos dropped, searches with their results, selections and
// scope changes, in a seeded random order over a scripted host on
// 127.0.0.1. After every step the grid holds exactly that list, and a copy
// of its cells kept up to date by the grid's notices alone reads what the
// grid reads.

#include "DetailRig.h"
#include "FakeTabSource.h"

#include "RemoteBrowser/RemoteBrowserContext.h"
#include "RemoteBrowser/RemoteGridModel.h"
#include "RemoteBrowser/RemotePreviewProvider.h"
#include "support/ViewHarness.h"

#include <QAbstractItemModel>
#include <QQuickItem>

#include <algorithm>
#include <random>
#include <unordered_set>

namespace pax {
namespace {

using testing::DetailRig;
using testing::eventually;
using testing::FakeTabSource;
using testing::ViewHarness;
using testing::HostScript;
using testing::SessionRig;

// A cell as a view holds it: what it read when it was last told to.
struct HeldCell {
    bool loaded = false;
    QString key;
    bool operator==(const HeldCell&) const = default;
};

// The grid's cells as a view keeps them: read when the grid announces them
// and again only when it says they changed.
class GridMirror {
public:
    explicit GridMirror(RemoteGridModel& grid) : grid_(grid) {
        QObject::connect(&grid, &QAbstractItemModel::modelReset, &grid, [this] { readAll(); });
        QObject::connect(&grid, &QAbstractItemModel::rowsInserted, &grid,
                         [this](const QModelIndex&, int first, int last) {
                             cells_.insert(cells_.begin() + first, std::size_t(last - first + 1), HeldCell{});
                             read(first, last);
                         });
        QObject::connect(&grid, &QAbstractItemModel::rowsRemoved, &grid,
                         [this](const QModelIndex&, int first, int last) {
                             cells_.erase(cells_.begin() + first, cells_.begin() + last + 1);
                         });
        QObject::connect(&grid, &QAbstractItemModel::dataChanged, &grid,
                         [this](const QModelIndex& from, const QModelIndex& to) { read(from.row(), to.row()); });
        readAll();
    }

    // The first row whose held cell is not what the grid reads now, if any.
    std::optional<int> firstStaleRow() const {
        const int rows = grid_.rowCount();
        for (int row = 0; row < std::min(rows, int(cells_.size())); ++row)
            if (!(cells_[std::size_t(row)] == cellAt(row))) return row;
        if (rows != int(cells_.size())) return std::min(rows, int(cells_.size()));
        return std::nullopt;
    }

private:
    HeldCell cellAt(int row) const {
        const QModelIndex index = grid_.index(row);
        return {grid_.data(index, RemoteGridModel::LoadedRole).toBool(),
                grid_.data(index, RemoteGridModel::CellKeyRole).toString()};
    }
    void read(int first, int last) {
        for (int row = first; row <= last; ++row) cells_[std::size_t(row)] = cellAt(row);
    }
    void readAll() {
        cells_.assign(std::size_t(grid_.rowCount()), HeldCell{});
        if (!cells_.empty()) read(0, int(cells_.size()) - 1);
    }

    RemoteGridModel& grid_;
    std::vector<HeldCell> cells_;
};

std::vector<std::int64_t> idsOf(const std::vector<PhotoDTO>& photos) {
    std::vector<std::int64_t> ids;
    for (const PhotoDTO& photo : photos) ids.push_back(photo.id);
    return ids;
}

TEST(GridSyncTests, TheGridFollowsEveryChangeOfTheListShownInARandomOrder) {
    DetailRig d;
    d.read([](HostScript& s) {
        s.counts["all"] = 1500;
        s.counts["a4"] = 700;
        return 0;
    });
    d.open();
    ASSERT_TRUE(d.browseLoaded());
    RemoteGridModel& grid = *d.detail.grid();
    GridMirror mirror(grid);
    std::mt19937 random(20261217);
    const auto pick = [&](std::size_t below) { return below == 0 ? 0 : std::size_t(random() % below); };
    // Whatever the step started has ended: pages, refreshes, searches and scope changes.
    const auto settled = [&] {
        SessionRig::settle(4);
        return eventually([&] {
            const BrowseModel* browse = d.detail.browse();
            const SearchModel* search = d.detail.search();
            return browse && browse->scope() == d.detail.scope() && browse->hasLoadedFirstPage() &&
                   !browse->isLoading() && !browse->quietRefreshRunning() && search && !search->isSearching();
        });
    };
    const auto scopeKey = [&] { return d.detail.scope().asArchive() ? std::string("a4") : std::string("all"); };
    int searches = 0;
    std::size_t mostShown = 0;
    std::set<std::string> stepsTaken;

    for (int step = 0; step < 160; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const std::vector<PhotoDTO> shown = d.detail.visiblePhotos();
        const int choice = int(random() % 100);
        if (choice < 34) {
            stepsTaken.insert("page");
            d.detail.itemDisplayed(std::max(0, int(grid.photos().size()) - 1));
        } else if (choice < 46 && d.detail.browse() && !d.detail.browse()->photos().empty()) {
            // The host renames a photo among the first pages: a quiet refresh
            // puts its fresher copy in place.
            stepsTaken.insert("rename");
            const PhotoRows& rows = d.detail.browse()->photos();
            const std::int64_t id = rows.id(pick(std::min<std::size_t>(rows.size(), 600)));
            d.read([&](HostScript& s) { return s.renamed[id] = "R" + std::to_string(step) + ".JPG"; });
            d.session().libraryDidChange({true, false, false, false});
        } else if (choice < 54) {
            stepsTaken.insert("grow");
            const std::int64_t more = 1 + std::int64_t(pick(300));
            d.read([&](HostScript& s) { return s.counts[scopeKey()] += more; });
            d.session().libraryDidChange({true, false, false, false});
        } else if (choice < 64 && d.detail.browse() && !d.detail.browse()->photos().empty()) {
            stepsTaken.insert("drop");
            const PhotoRows& rows = d.detail.browse()->photos();
            std::set<std::int64_t> dropped;
            for (std::size_t n = 1 + pick(3); n > 0; --n) dropped.insert(rows.id(pick(rows.size())));
            d.detail.browse()->removePhotos(dropped);
        } else if (choice < 74) {
            stepsTaken.insert("search");
            std::vector<std::int64_t> hits;
            std::unordered_set<std::int64_t> taken;
            for (std::size_t n = 1 + pick(400); n > 0; --n) {
                const std::int64_t id = 4000 + std::int64_t(pick(5000));
                if (taken.insert(id).second) hits.push_back(id);
            }
            d.search(QStringLiteral("query %1").arg(++searches), std::move(hits));
            ASSERT_FALSE(HasFatalFailure());
        } else if (choice < 80) {
            stepsTaken.insert("clear");
            d.detail.clearSearch();
        } else if (choice < 92 && !grid.photos().empty()) {
            stepsTaken.insert("select");
            if (random() % 4 == 0)
                d.detail.exitSelectionMode();
            else
                d.detail.handleTileClick(int(pick(grid.photos().size())), int(Qt::ControlModifier));
        } else {
            stepsTaken.insert("scope");
            d.detail.setScope(d.detail.scope().asArchive() ? LibraryScope::all()
                                                           : LibraryScope::archive(4, "Summer"));
        }
        ASSERT_TRUE(settled());

        const std::vector<PhotoDTO> now = d.detail.visiblePhotos();
        ASSERT_EQ(idsOf(grid.photos()), idsOf(now)) << "shown before: " << shown.size();
        ASSERT_TRUE(grid.photos() == now) << "a row differs in a field";
        EXPECT_EQ(grid.count(), int(std::min(d.detail.visibleCount(), RemoteGridModel::largestCount)));
        EXPECT_EQ(grid.heldKeyCount(), std::min(std::size_t(grid.count()), now.size()));
        EXPECT_EQ(grid.generation(), d.detail.generation());
        for (std::size_t row = 0; row < grid.heldKeyCount(); ++row)
            ASSERT_EQ(grid.cellKey(std::int64_t(row)),
                      remoteCellKey(now, std::int64_t(row), d.detail.selectedIDs(), d.detail.isSelecting()))
                << "row " << row;
        const std::optional<int> stale = mirror.firstStaleRow();
        ASSERT_FALSE(stale) << "the cell at " << *stale << " was never told it changed";
        mostShown = std::max(mostShown, now.size());
    }
    // The walk went through every kind of step and past the first pages.
    EXPECT_EQ(stepsTaken.size(), 8u);
    EXPECT_GT(mostShown, 1000u);
}

struct Installed {
    explicit Installed(RemoteTabSource& source) { RemoteBrowserContext::instance().install(&source); }
    ~Installed() { RemoteBrowserContext::instance().install(nullptr); }
};

// As drawn: scrolled to placeholders past the first page, the grid pages on
// and the placeholders turn into the tiles of the page that came.
TEST(GridSyncViewTests, APageArrivingTurnsTheShownPlaceholdersIntoTiles) {
    DetailRig d;
    d.session().connect();
    ASSERT_TRUE(d.rig.waitForState(ConnectionState::connected()));
    ASSERT_TRUE(eventually([&] { return d.session().snapshot().has_value(); }));
    FakeTabSource source(1);
    source.sessions[QStringLiteral("host-1")] = d.rig.session;
    source.fake().setSelected(QStringLiteral("host-1"));
    Installed installed(source);
    ViewHarness view;
    installRemotePreviewProvider(view.engine());
    view.load(QStringLiteral("import Paxellon.RemoteBrowser\nRemoteLibraryView { tabId: \"host-1\" }"), 1100,
              700);
    auto* detail = qobject_cast<RemoteDetailModel*>(
        view.item("remoteLibraryDetail")->property("detail").value<QObject*>());
    ASSERT_NE(detail, nullptr);
    ASSERT_TRUE(eventually([&] { return view.find("remoteTile.0") != nullptr; }));
    ASSERT_TRUE(eventually([&] { return view.property("remoteBrowseGrid", "count").toInt() == 300; }));
    EXPECT_EQ(detail->grid()->photos().size(), 200u);

    detail->setScrollTarget(280);
    ASSERT_TRUE(eventually([&] { return detail->grid()->photos().size() == 300; }));
    ASSERT_TRUE(eventually([&] { return view.find("remoteTile.280") != nullptr; }));
    EXPECT_EQ(view.property("remoteTile.280", "fileName").toString(), QStringLiteral("IMG_281.JPG"));
    EXPECT_EQ(view.property("remoteTile.281", "fileName").toString(), QStringLiteral("IMG_282.JPG"));
    EXPECT_FALSE(view.visible("remotePlaceholder.280"));
}

}  // namespace
}  // namespace pax
