// The remote library detail with its grid, selection, bar and batch strip put
// together, over a client session connected to a scripted host on 127.0.0.1:
// browse pages fill the grid's cells, search results replace them, clicks
// select by their modifiers or open the viewer, and the selection downloads
// into a chosen folder byte for byte. Once on the model, once as drawn.

#include "../RemoteClient/DownloadRig.h"
#include "DetailRig.h"
#include "FakeTabSource.h"

#include "RemoteBrowser/RemoteBatchStrip.h"
#include "RemoteBrowser/RemoteBrowserContext.h"
#include "RemoteBrowser/RemoteGridModel.h"
#include "RemoteBrowser/RemoteLibraryViewModel.h"
#include "RemoteBrowser/RemotePreviewProvider.h"
#include "RemoteBrowser/RemoteResultsHeader.h"
#include "RemoteBrowser/RemoteSelection.h"
#include "RemoteBrowser/RemoteSelectionBar.h"
#include "RemoteClient/BatchDownload.h"
#include "Store/PanelPresenter.h"
#include "support/ViewHarness.h"

#include <QBuffer>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <limits>

namespace pax {
namespace {

using namespace std::chrono_literals;
using testing::DetailRig;
using testing::eventually;
using testing::FakeTabSource;
using testing::HostScript;
using testing::State;
using testing::ViewHarness;
using Phase = BatchDownload::Phase::Case;
namespace fs = std::filesystem;

constexpr int ctrl = int(Qt::ControlModifier);
constexpr int shift = int(Qt::ShiftModifier);

// Answers folder requests with the folder the test sets (none: cancelled).
class FolderAnswer final : public PanelPresenter {
public:
    std::optional<std::string> folder;
    std::vector<FolderRequest> asked;
    QCoro::Task<std::optional<std::string>> chooseFolder(FolderRequest request) override {
        asked.push_back(request);
        std::optional<std::string> answer = folder;
        co_return answer;
    }
    QCoro::Task<std::optional<std::string>> chooseSaveTarget(SaveRequest) override { co_return std::nullopt; }
    QCoro::Task<std::vector<std::string>> chooseFilesToOpen(OpenFilesRequest) override { co_return {}; }
};

// The ids of the grid's loaded cells, in order.
std::vector<std::int64_t> loadedIDs(const RemoteGridModel& grid) {
    std::vector<std::int64_t> ids;
    for (const auto& photo : grid.photos()) ids.push_back(photo.id);
    return ids;
}

std::vector<std::int64_t> range(std::int64_t first, std::int64_t last) {
    std::vector<std::int64_t> ids;
    for (std::int64_t id = first; id <= last; ++id) ids.push_back(id);
    return ids;
}

// The detail attached to a connected session, with the viewer openings it asked for.
struct WiredRig : DetailRig {
    std::vector<RemoteViewerContext> presented;

    void openRecording(LibraryScope scope = LibraryScope::all()) {
        session().connect();
        ASSERT_TRUE(rig.waitForState(ConnectionState::connected()));
        ASSERT_TRUE(eventually([&] { return session().snapshot().has_value(); }));
        RemoteDetailModel::Hooks hooks;
        hooks.showScope = [this](const LibraryScope& shownScope) {
            shown.push_back(shownScope);
            detail.setScope(shownScope);
        };
        hooks.report = [this](const QString& text) { reports.push_back(text); };
        hooks.present = [this](RemoteViewerContext context) { presented.push_back(std::move(context)); };
        detail.attach(rig.session, std::move(hooks), std::move(scope));
        ASSERT_TRUE(browseLoaded());
    }
    // Lets the paging task's 40 ms waits pass on the session's clock until `condition` holds.
    bool pageUntil(const std::function<bool()>& condition) {
        for (int step = 0; step < 200; ++step) {
            if (eventually(condition, 10ms)) return true;
            rig.advance(40ms, 40ms);
        }
        return condition();
    }
};

TEST(WiredDetailTests, BrowsePagesFillTheGridAndSearchResultsReplaceIt) {
    WiredRig d;
    d.read([](HostScript& s) { return s.counts["all"] = 1000; });
    d.openRecording();
    RemoteGridModel& grid = *d.detail.grid();
    // Every item of the scope has a cell; only the first page is loaded.
    ASSERT_TRUE(eventually([&] { return grid.count() == 1000; }));
    ASSERT_EQ(loadedIDs(grid), range(1, 200));
    EXPECT_EQ(grid.cellKey(0), std::uint64_t(1) << 4);
    EXPECT_EQ(grid.cellKey(200), 0u);

    // Near the end of what is loaded: the next page.
    d.detail.itemDisplayed(150);
    ASSERT_TRUE(eventually([&] { return grid.photos().size() == 400; }));
    EXPECT_EQ(loadedIDs(grid), range(1, 400));

    // A jump far past it: pages in order until the cell is covered.
    d.detail.itemDisplayed(900);
    ASSERT_TRUE(d.pageUntil([&] { return grid.photos().size() == 1000; }));
    EXPECT_EQ(loadedIDs(grid), range(1, 1000));
    EXPECT_EQ(grid.count(), 1000);

    // A search's results replace the browse list in the same cells, rebuilt.
    const qint64 generation = grid.generation();
    d.search(QStringLiteral("beach"), {4001, 4003, 4002});
    ASSERT_TRUE(eventually([&] { return grid.count() == 3 && grid.photos().size() == 3; }));
    EXPECT_EQ(loadedIDs(grid), (std::vector<std::int64_t>{4001, 4003, 4002}));
    EXPECT_GT(grid.generation(), generation);
    EXPECT_EQ(grid.generation(), d.detail.generation());
    EXPECT_EQ(d.detail.resultsHeader()->countText(), QStringLiteral("3 returned matches"));

    // Cleared: the browse list is back.
    d.detail.clearSearch();
    ASSERT_TRUE(eventually([&] { return grid.count() == 1000; }));
    EXPECT_EQ(grid.photoAt(0)->id, 1);
    EXPECT_EQ(grid.photoAt(999)->id, 1000);

    // Another scope: its own list and fresh cells.
    d.detail.setScope(LibraryScope::archive(5, "Winter"));
    ASSERT_TRUE(eventually([&] { return grid.count() == 10 && grid.photos().size() == 10; }));
    EXPECT_EQ(grid.photoAt(0)->id, 5001);
}

// A host may announce any count: the grid offers rows up to the most it
// can scroll through, holds keys for the loaded photos only, and a jump to the far
// end pages on in order from what is loaded.
TEST(WiredDetailTests, AHostsHugeOrNegativeCountPagesOnlyWhatIsLoaded) {
    constexpr int largest = int(RemoteGridModel::largestCount);
    struct Case {
        std::int64_t announced;
        int rows;
    };
    for (const Case c : {Case{std::numeric_limits<int>::max(), largest}, Case{std::int64_t(1) << 40, largest},
                         Case{-5, 0}}) {
        SCOPED_TRACE(c.announced);
        WiredRig d;
        d.read([&](HostScript& s) { return s.counts["all"] = c.announced; });
        d.openRecording();
        RemoteGridModel& grid = *d.detail.grid();
        if (c.rows == 0) {
            // A count below zero counts as none, and the host sent no photos.
            ASSERT_TRUE(eventually([&] { return d.detail.browse()->isComplete(); }));
            EXPECT_EQ(grid.count(), 0);
            EXPECT_EQ(grid.heldKeyCount(), 0u);
            continue;
        }
        ASSERT_TRUE(eventually([&] { return grid.count() == c.rows; }));
        EXPECT_EQ(d.detail.visibleCount(), c.announced);
        EXPECT_EQ(grid.photos().size(), 200u);
        EXPECT_EQ(grid.heldKeyCount(), 200u);

        // Scrolled to the last row: a placeholder, and the pages after the
        // loaded ones in order, one per pass.
        EXPECT_EQ(grid.cellKey(c.rows - 1), 0u);
        d.detail.itemDisplayed(c.rows - 1);
        ASSERT_TRUE(d.pageUntil([&] { return grid.photos().size() >= 1000; }));
        EXPECT_EQ(grid.heldKeyCount(), grid.photos().size());
        EXPECT_EQ(grid.count(), c.rows);
        EXPECT_EQ(loadedIDs(grid), range(1, std::int64_t(grid.photos().size())));
        const auto offsets = d.read([](HostScript& s) {
            std::vector<std::int64_t> asked;
            for (const auto& query : s.pageRequests) asked.push_back(query.offset);
            return asked;
        });
        ASSERT_GE(offsets.size(), 5u);
        for (std::size_t i = 0; i < offsets.size(); ++i) EXPECT_EQ(offsets[i], std::int64_t(i) * 200) << i;
    }
}

TEST(WiredDetailTests, ClicksSelectByTheirModifiersOrOpenTheViewer) {
    WiredRig d;
    d.openRecording();
    RemoteGridModel& grid = *d.detail.grid();
    auto* bar = d.detail.selectionBar();
    ASSERT_NE(bar, nullptr);
    const auto selected = [&] { return d.detail.selectedIDs(); };

    // A plain click outside selection mode opens the viewer on that photo of the browse list.
    d.detail.handleTileClick(7, 0);
    ASSERT_EQ(d.presented.size(), 1u);
    EXPECT_EQ(d.presented[0].sequence->index(), 7);
    EXPECT_FALSE(d.detail.isSelecting());
    // Closing it brings the grid back to where the viewer was.
    d.presented[0].onDismiss();
    EXPECT_EQ(d.detail.position(), 7);
    EXPECT_EQ(d.detail.scrollTarget(), 7);

    // Shift without an anchor is a plain click; Ctrl starts a selection without arming it.
    d.detail.handleTileClick(2, shift);
    EXPECT_EQ(d.presented.size(), 2u);
    d.detail.handleTileClick(2, ctrl);
    EXPECT_EQ(selected(), (std::set<std::int64_t>{3}));
    EXPECT_FALSE(d.detail.selectionArmed());
    EXPECT_EQ(bar->selection()->countText(), QStringLiteral("1 selected"));
    // Every cell redraws with the selecting mark; the selected one also with its own.
    EXPECT_EQ(grid.cellKey(2), (std::uint64_t(3) << 4) + 4 + 2);
    EXPECT_EQ(grid.cellKey(5), (std::uint64_t(6) << 4) + 2);

    // Shift extends from the anchor, both ends included; above the anchor too.
    d.detail.handleTileClick(5, shift);
    EXPECT_EQ(selected(), (std::set<std::int64_t>{3, 4, 5, 6}));
    d.detail.handleTileClick(0, shift);
    EXPECT_EQ(selected(), (std::set<std::int64_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(d.detail.selectionAnchor(), 2);
    // A plain click while selecting toggles; a second one on the same tile deselects.
    d.detail.handleTileClick(9, 0);
    d.detail.handleTileClick(4, 0);
    EXPECT_EQ(selected(), (std::set<std::int64_t>{1, 2, 3, 4, 6, 10}));
    EXPECT_EQ(bar->selection()->countText(), QStringLiteral("6 selected"));
    EXPECT_EQ(d.presented.size(), 2u);
    // A click on a placeholder (past the loaded photos) does nothing.
    d.detail.handleTileClick(250, ctrl);
    EXPECT_EQ(selected().size(), 6u);

    // A new search empties the selection but leaves selection mode as it was.
    d.detail.exitSelectionMode();
    d.detail.toggleSelectionMode();
    d.detail.handleTileClick(1, ctrl);
    ASSERT_EQ(selected(), (std::set<std::int64_t>{2}));
    d.search(QStringLiteral("snow"), {4005, 4006});
    EXPECT_TRUE(selected().empty());
    EXPECT_TRUE(d.detail.selectionArmed());
    ASSERT_TRUE(eventually([&] { return grid.count() == 2 && grid.photos().size() == 2; }));
    EXPECT_EQ(grid.cellKey(0), (std::uint64_t(4005) << 4) + 2);
    // Clicks now act on the results.
    d.detail.handleTileClick(1, 0);
    EXPECT_EQ(selected(), (std::set<std::int64_t>{4006}));

    // A scope change leaves selection mode altogether.
    d.detail.setScope(LibraryScope::archive(4, "Summer"));
    ASSERT_TRUE(eventually([&] { return d.detail.browse()->scope() == LibraryScope::archive(4, "Summer"); }));
    EXPECT_FALSE(d.detail.isSelecting());
    EXPECT_FALSE(d.detail.selectionAnchor());
    EXPECT_EQ(bar->selection()->countText(), QStringLiteral("Click photos to select"));
}

// The viewer opened from the grid reads the list it opened on: a step past
// the loaded photos pages the browse list on, a search replaces the grid's
// list but not that one, new results replace the rows of a viewer opened on
// results, and a new scope drops the browse list while the viewer keeps the
// photo it showed last.
TEST(WiredDetailTests, TheViewerReadsTheListItOpenedOnAsItPagesOrIsReplaced) {
    WiredRig d;
    d.openRecording();
    RemoteGridModel& grid = *d.detail.grid();
    ASSERT_TRUE(eventually([&] { return grid.count() == 300 && grid.photos().size() == 200; }));

    d.detail.handleTileClick(199, 0);
    ASSERT_EQ(d.presented.size(), 1u);
    const auto browsing = d.presented[0].sequence;
    EXPECT_EQ(browsing->currentPhoto().id, 200);
    EXPECT_EQ(browsing->total(), 300);
    bool stepped = false;
    [](std::shared_ptr<RemoteViewerSequence> s, bool& flag) -> QCoro::Task<> {
        co_await s->move(1);
        flag = true;
    }(browsing, stepped);
    // Its waits for the page run on the session's clock.
    for (int i = 0; i < 100 && !stepped; ++i)
        if (!eventually([&] { return stepped; }, 10ms)) d.rig.advance(60ms, 60ms);
    ASSERT_TRUE(stepped);
    EXPECT_EQ(browsing->index(), 200);
    EXPECT_EQ(browsing->currentPhoto().id, 201);
    EXPECT_EQ(browsing->fallback().id, 201);
    EXPECT_EQ(d.detail.browse()->photos().size(), 300u);

    d.search(QStringLiteral("beach"), {4001, 4003, 4002});
    ASSERT_TRUE(eventually([&] { return grid.count() == 3 && grid.photos().size() == 3; }));
    EXPECT_EQ(browsing->currentPhoto().id, 201);
    EXPECT_EQ(browsing->total(), 300);

    d.detail.handleTileClick(1, 0);
    ASSERT_EQ(d.presented.size(), 2u);
    const auto results = d.presented[1].sequence;
    EXPECT_EQ(results->currentPhoto().id, 4003);
    d.search(QStringLiteral("snow"), {4005, 4006});
    ASSERT_TRUE(eventually([&] { return grid.count() == 2 && grid.photos().size() == 2; }));
    EXPECT_EQ(results->currentPhoto().id, 4006);
    EXPECT_EQ(results->total(), 2);

    d.detail.clearSearch();
    d.detail.setScope(LibraryScope::archive(5, "Winter"));
    ASSERT_TRUE(eventually([&] { return grid.count() == 10 && grid.photos().size() == 10; }));
    EXPECT_EQ(browsing->currentPhoto().id, 201);
    EXPECT_FALSE(browsing->canMoveForward());
}

struct Installed {
    explicit Installed(RemoteTabSource& source) { RemoteBrowserContext::instance().install(&source); }
    ~Installed() { RemoteBrowserContext::instance().install(nullptr); }
};

void keep(ViewHarness& view, const char* name) {
    const QString folder = qEnvironmentVariable("PAXELLON_VIEW_SHOTS");
    if (!folder.isEmpty()) view.grab().save(folder + "/" + name + ".png");
}

// A small coloured JPEG per photo, so tiles can be told apart.
Bytes tileJPEG(std::int64_t id) {
    QImage image(96, 72, QImage::Format_RGB32);
    const QColor base = QColor::fromHsv(int(id * 47 % 360), 120, 190);
    image.fill(base);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((x / 12 + y / 12) % 2) image.setPixelColor(x, y, base.darker(130));
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 85);
    return Bytes(encoded.begin(), encoded.end());
}

TEST(WiredDetailViewTests, TheDetailBrowsesSearchesSelectsAndDownloadsAsDrawn) {
    testing::ManagerRig downloads;
    FolderAnswer presenter;
    DetailRig d;
    d.rig.host.delegate->with([](State& state) {
        state.answers[std::string(RemoteOp::mediaPreviewBatch)] = [](const RemoteRequest& request) {
            const auto list = RemoteProtocol::decodeBody<IDListDTO>(request.body);
            Bytes body;
            for (const std::int64_t id : list.ids) {
                const Bytes entry = PreviewBatchCodec::appendEntry(id, tileJPEG(id));
                body.insert(body.end(), entry.begin(), entry.end());
            }
            return RemoteReply(200, std::nullopt, body);
        };
    });
    d.session().setDownloads(downloads.manager);
    for (std::int64_t id = 1; id <= 12; ++id)
        downloads.originals[id] = testing::pattern(50'000 + std::size_t(id) * 977, std::uint8_t(id));
    d.session().connect();
    ASSERT_TRUE(d.rig.waitForState(ConnectionState::connected()));
    ASSERT_TRUE(eventually([&] { return d.session().snapshot().has_value(); }));
    // Previews come over the session's second connection.
    ASSERT_TRUE(eventually([&] { return d.session().mediaConnection() != nullptr; }));
    FakeTabSource source(1);
    source.sessions[QStringLiteral("host-1")] = d.rig.session;
    source.fake().setSelected(QStringLiteral("host-1"));
    Installed installed(source);
    ViewHarness view;
    installRemotePreviewProvider(view.engine());
    view.load(QStringLiteral("import Paxellon.RemoteBrowser\nRemoteLibraryView { tabId: \"host-1\" }"), 1100,
              700);
    auto* window = qobject_cast<RemoteLibraryViewModel*>(view.root()->property("model").value<QObject*>());
    ASSERT_NE(window, nullptr);
    auto* detail = qobject_cast<RemoteDetailModel*>(
        view.item("remoteLibraryDetail")->property("detail").value<QObject*>());
    ASSERT_NE(detail, nullptr);
    detail->setPanelPresenter(&presenter);

    // The browse list fills the grid: tiles for loaded photos with the host's previews.
    ASSERT_TRUE(eventually([&] { return view.find("remoteBrowseGrid") != nullptr; }));
    ASSERT_TRUE(eventually([&] { return view.find("remoteTile.0") != nullptr; }));
    ASSERT_TRUE(eventually([&] { return view.property("remoteTileImage.0", "status").toInt() == 1; }));
    EXPECT_EQ(view.property("remoteBrowseGrid", "count").toInt(), 300);
    EXPECT_FALSE(view.visible("remoteSelectionBar"));
    ViewHarness::settle();
    keep(view, "remote-detail-grid");

    // Ctrl-click starts a selection; Shift-click extends it; the bar counts.
    const auto click = [&](int index, Qt::KeyboardModifiers modifiers) {
        QTest::mouseClick(view.window(), Qt::LeftButton, modifiers,
                          view.scenePoint(QStringLiteral("remoteTile.%1").arg(index)));
        ViewHarness::settle();
    };
    click(1, Qt::ControlModifier);
    ASSERT_TRUE(eventually([&] { return view.visible("remoteSelectionBar"); }));
    EXPECT_EQ(view.text("remoteSelectionCount"), "1 selected");
    click(4, Qt::ShiftModifier);
    EXPECT_EQ(view.text("remoteSelectionCount"), "4 selected");
    EXPECT_EQ(detail->selectedIDs(), (std::set<std::int64_t>{2, 3, 4, 5}));
    click(3, Qt::ControlModifier);
    EXPECT_EQ(view.text("remoteSelectionCount"), "3 selected");
    EXPECT_TRUE(view.property("remoteTile.2", "isSelected").toBool());
    EXPECT_FALSE(view.property("remoteTile.3", "isSelected").toBool());
    EXPECT_EQ(view.text("selectToggle"), "Done");
    ASSERT_TRUE(eventually([&] { return view.property("remoteSelectionBar", "opacity").toDouble() == 1.0; }));
    keep(view, "remote-detail-selection");

    // Download into the folder answered in the chooser: the host's bytes, in the folder.
    const fs::path folder = testing::makeScratchFolder("paxellon-wired-");
    presenter.folder = folder.string();
    view.click("remoteDownloadSelection");
    ASSERT_TRUE(eventually([&] { return d.session().batchDownload() != nullptr; }));
    ASSERT_EQ(presenter.asked.size(), 1u);
    EXPECT_EQ(presenter.asked[0].message, QStringLiteral("Choose where to save 3 originals from Studio"));
    // A started download ends selection mode; the strip follows the batch.
    ASSERT_TRUE(eventually([&] { return !view.visible("remoteSelectionBar"); }));
    EXPECT_TRUE(view.visible("remoteBatchStrip"));
    const auto batch = d.session().batchDownload();
    bool finished = false;
    for (int step = 0; step < 400 && !finished; ++step) {
        finished = eventually([&] { return batch->phase().is(Phase::finished); }, 10ms);
        if (!finished) d.rig.advance(100ms, 100ms);
    }
    ASSERT_TRUE(finished);
    for (const std::int64_t id : {2, 3, 5}) {
        const fs::path saved = folder / ("IMG_" + std::to_string(id) + ".JPG");
        EXPECT_EQ(testing::readBytes(saved), downloads.originals[id]) << saved;
    }
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++files;
    EXPECT_EQ(files, 3u);
    ASSERT_TRUE(
        eventually([&] { return view.text("remoteBatchHeadline") == "Downloaded 3 originals from Studio"; }));
    keep(view, "remote-detail-downloaded");
    view.click("remoteBatchDone");
    EXPECT_FALSE(d.session().batchDownload());

    // Search results replace the browse grid under their header.
    d.read([](HostScript& s) {
        s.hits = {7, 9, 11, 8};
        return 0;
    });
    detail->submitSearch(QStringLiteral("beach"));
    ASSERT_TRUE(eventually([&] { return view.find("remoteSearchGrid") != nullptr; }));
    EXPECT_TRUE(eventually([&] { return view.find("remoteBrowseGrid") == nullptr; }));
    ASSERT_TRUE(eventually([&] { return view.find("remoteTile.3") != nullptr; }));
    EXPECT_EQ(view.property("remoteSearchGrid", "count").toInt(), 4);
    EXPECT_EQ(view.text("remoteResultCount"), "4 returned matches");
    EXPECT_EQ(view.property("remoteTile.0", "fileName").toString(), "HIT_7.JPG");
    ASSERT_TRUE(eventually([&] { return view.property("remoteTileImage.0", "status").toInt() == 1; }));
    ViewHarness::settle();
    keep(view, "remote-detail-search");

    // A plain click opens the viewer over the results.
    click(2, Qt::NoModifier);
    ASSERT_TRUE(eventually([&] { return window->viewerOpen(); }));
    EXPECT_FALSE(detail->isSelecting());
}

}  // namespace
}  // namespace pax
