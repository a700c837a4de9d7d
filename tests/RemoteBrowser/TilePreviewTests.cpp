#include "FakeTilePreviews.h"

#include "RemoteBrowser/RemoteGridModel.h"
#include "RemoteBrowser/RemotePreviewProvider.h"
#include "RemoteBrowser/RemoteTilePreview.h"
#include "support/Eventually.h"
#include "support/ViewHarness.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace pax {
namespace {

using testing::eventually;
using testing::FakeTilePreviews;
using testing::ViewHarness;
using Request = std::pair<std::int64_t, bool>;

TEST(TilePreviewTests, ATileRegistersWhileOnScreenAndWithdrawsWhenItLeaves) {
    FakeTilePreviews previews;
    RemoteTilePreview tile;
    tile.setSource(&previews);
    tile.setPhotoID(5);
    tile.setIsPending(true);
    // Built but not on screen (ahead of the scroll, or pooled): nothing is asked.
    EXPECT_TRUE(previews.shown.empty());
    EXPECT_TRUE(previews.requests.empty());

    tile.setOnScreen(true);
    EXPECT_EQ(tile.window().ids, std::set<std::int64_t>{5});
    EXPECT_EQ(previews.windows.at(tile.window().owner), std::set<std::int64_t>{5});
    EXPECT_EQ(previews.requests, (std::vector<Request>{{5, true}}));

    // Another photo while shown: the window holds only the new id.
    tile.setPhotoID(9);
    EXPECT_EQ(tile.window().ids, std::set<std::int64_t>{9});
    EXPECT_EQ(previews.visibleIDs(), std::set<std::int64_t>{9});
    EXPECT_EQ(previews.requests.back(), Request(9, true));

    const QUuid owner = tile.window().owner;
    tile.setOnScreen(false);
    EXPECT_TRUE(tile.window().ids.empty());
    EXPECT_TRUE(previews.windows.empty());
    EXPECT_EQ(previews.withdrawn, std::vector<QUuid>{owner});

    // Handed a photo while off screen: nothing until it shows again, under the same owner.
    const auto asked = previews.requests.size();
    tile.setPhotoID(11);
    EXPECT_EQ(previews.requests.size(), asked);
    tile.setOnScreen(true);
    EXPECT_EQ(tile.window().owner, owner);
    EXPECT_EQ(previews.visibleIDs(), std::set<std::int64_t>{11});

    // No two tiles share an owner; a tile that goes while shown withdraws.
    {
        RemoteTilePreview other;
        other.setSource(&previews);
        other.setPhotoID(12);
        other.setOnScreen(true);
        EXPECT_NE(other.window().owner, owner);
        EXPECT_EQ(previews.visibleIDs(), (std::set<std::int64_t>{11, 12}));
    }
    EXPECT_EQ(previews.visibleIDs(), std::set<std::int64_t>{11});
}

TEST(TilePreviewTests, AnEvictionWhileShownAsksAgainAndNothingElseDoes) {
    struct Case {
        const char* name;
        bool shownWhenEvicted;
        std::size_t requestsAfter;
    };
    for (const auto& c : std::vector<Case>{{"shown", true, 2}, {"left the screen", false, 1}}) {
        FakeTilePreviews previews;
        RemoteTilePreview tile;
        tile.setSource(&previews);
        tile.setPhotoID(3);
        tile.setOnScreen(true);
        // The preview arriving asks nothing.
        previews.arrive(3);
        EXPECT_EQ(previews.requests.size(), 1u) << c.name;
        EXPECT_TRUE(tile.hasPreview()) << c.name;
        // Another photo's eviction is not this tile's.
        previews.arrive(4);
        previews.evict(4);
        EXPECT_EQ(previews.requests.size(), 1u) << c.name;

        if (!c.shownWhenEvicted) tile.setOnScreen(false);
        previews.evict(3);
        EXPECT_EQ(previews.requests.size(), c.requestsAfter) << c.name;
        EXPECT_FALSE(tile.hasPreview()) << c.name;
        EXPECT_TRUE(tile.imageSource().isEmpty()) << c.name;
    }
}

TEST(TilePreviewTests, WhatTheTileDraws) {
    FakeTilePreviews previews;
    previews.arrive(1);
    RemoteTilePreview tile;
    tile.setSource(&previews);
    // A preview already decoded shows before the tile comes on screen.
    tile.setPhotoID(1);
    EXPECT_TRUE(tile.hasPreview());
    EXPECT_FALSE(tile.showsSymbol());
    const QUrl first = tile.imageSource();
    EXPECT_TRUE(first.toString().startsWith("image://remote-preview/host-1/1/"))
        << first.toString().toStdString();
    // A new image of the same photo gets a new address, so the Image loads it.
    QSignalSpy picture(&tile, &RemoteTilePreview::pictureChanged);
    previews.arrive(1, Qt::blue);
    EXPECT_NE(tile.imageSource(), first);
    EXPECT_EQ(picture.count(), 1);

    // Not arrived yet: the bare placeholder; missing on the host: its symbol.
    tile.setPhotoID(2);
    EXPECT_FALSE(tile.hasPreview());
    EXPECT_FALSE(tile.showsSymbol());
    previews.markMissing(2);
    EXPECT_TRUE(tile.showsSymbol());
    EXPECT_EQ(tile.symbol(), "photo");
    tile.setIsVideo(true);
    EXPECT_EQ(tile.symbol(), "film");
}

TEST(TilePreviewTests, TheProviderAnswersFromTheHostsPreviews) {
    EXPECT_EQ(RemotePreviewProvider::parse("host-1/42/7"),
              std::make_pair(QStringLiteral("host-1"), std::int64_t(42)));
    EXPECT_EQ(RemotePreviewProvider::parse("host%2F1/42"),
              std::make_pair(QStringLiteral("host/1"), std::int64_t(42)));
    for (const char* bad : {"", "host-1", "host-1/x", "/42", "host-1/-3", "a/1/2/3"})
        EXPECT_EQ(RemotePreviewProvider::parse(bad), std::nullopt) << bad;

    FakeTilePreviews previews;
    previews.arrive(42, QColor(10, 200, 30));
    RemotePreviewProvider::add(&previews);
    ViewHarness view;
    installRemotePreviewProvider(view.engine());
    view.load(
        QStringLiteral("import QtQuick\nItem { width: 64; height: 48\n"
                       "Image { objectName: 'shown'; anchors.fill: parent; cache: false; asynchronous: true;"
                       " source: 'image://remote-preview/host-1/42/1' }\n"
                       "Image { objectName: 'absent'; cache: false; asynchronous: true;"
                       " source: 'image://remote-preview/host-1/43/1' } }"));
    ASSERT_TRUE(eventually([&] { return view.property("shown", "status").toInt() == 1; }));  // Image.Ready
    EXPECT_EQ(view.property("shown", "sourceSize").toSize(), QSize(64, 48));
    ASSERT_TRUE(eventually([&] { return view.property("absent", "status").toInt() != 2; }));  // not Loading
    EXPECT_TRUE(view.property("absent", "sourceSize").toSize().isEmpty());
    const QColor drawn = view.pixel({32, 24});
    EXPECT_LE(std::abs(drawn.red() - 10) + std::abs(drawn.green() - 200) + std::abs(drawn.blue() - 30), 12)
        << drawn.name().toStdString();
}

}  // namespace
}  // namespace pax

namespace pax {
namespace {

PhotoDTO gridPhoto(std::int64_t id) {
    PhotoDTO made;
    made.id = id;
    made.fileName = "IMG_" + std::to_string(id) + ".JPG";
    return made;
}

// The photo ids of the built cells, split by whether they lie in the grid's viewport.
struct BuiltCells {
    std::set<std::int64_t> inView;
    std::set<std::int64_t> outside;
};

BuiltCells builtCells(ViewHarness& view, int count) {
    auto* grid = view.item(QStringLiteral("mediaCollectionGrid"));
    const double top = grid->property("contentY").toDouble();
    const double bottom = top + grid->height();
    BuiltCells cells;
    for (int index = 0; index < count; ++index) {
        auto* cell = qobject_cast<QQuickItem*>(view.find(QStringLiteral("remoteCell.%1").arg(index)));
        if (!cell || !cell->isVisible()) continue;
        const bool inView = cell->y() + cell->height() > top && cell->y() < bottom;
        (inView ? cells.inView : cells.outside).insert(index + 1);
    }
    return cells;
}

// The product's remote grid over `cells` and `previews` in a 640 × 420 view,
// `declarations` added to its QML (its settings among them).
void loadRemoteGrid(ViewHarness& view, RemoteGridModel& cells, FakeTilePreviews& previews,
                    const QString& declarations) {
    view.setContextObject(QStringLiteral("gridCells"), &cells);
    view.setContextObject(QStringLiteral("gridPreviews"), &previews);
    installRemotePreviewProvider(view.engine());
    RemotePreviewProvider::add(&previews);
    view.load(QStringLiteral("import QtQuick\nimport Paxellon.RemoteBrowser\n"
                             "RemoteResultsGrid { width: 640; height: 420; cells: gridCells;"
                             " previews: gridPreviews; %1 }")
                  .arg(declarations),
              640, 420);
}

// A grid that records the last cell it displayed, cropped tiles of 130 points.
const QString displayedCroppedGrid = QStringLiteral(
    "property int displayed: -1; onCellDisplayed: index => displayed = index;"
    " settings: QtObject { property real browseTileSize: 130; property bool browseFitImages: false }");

TEST(RemoteGridViewTests, OnlyTilesInTheViewportRegisterTheirPhotos) {
    FakeTilePreviews previews;
    RemoteGridModel cells;
    std::vector<PhotoDTO> photos;
    for (std::int64_t id = 1; id <= 150; ++id) {
        photos.push_back(gridPhoto(id));
        if (id != 4 && id != 5) previews.arrive(id, QColor::fromHsv(int(id * 37 % 360), 160, 200));
    }
    photos[3].videoTimeSeconds = 2.0;
    previews.markMissing(5);
    previews.markMissing(4);
    cells.setVisibleCount(400);
    cells.setPhotos(photos);

    ViewHarness view;
    loadRemoteGrid(view, cells, previews, displayedCroppedGrid);
    ASSERT_TRUE(eventually([&] { return !builtCells(view, 400).inView.empty(); }));
    ASSERT_TRUE(eventually([&] { return view.property("remoteTileImage.0", "status").toInt() == 1; }));
    ViewHarness::settle();
    view.keep("remote-grid");

    // The cells built ahead of the scroll are not on screen and register nothing.
    auto built = builtCells(view, 400);
    EXPECT_FALSE(built.outside.empty());
    EXPECT_EQ(previews.visibleIDs(), built.inView);
    EXPECT_FALSE(previews.requests.empty());
    for (const auto& [id, pending] : previews.requests) EXPECT_TRUE(built.inView.count(id)) << id;
    // Photos the host has no preview for show their symbol: a clip's film, a photo's picture.
    EXPECT_TRUE(view.visible(QStringLiteral("remoteTileSymbol.3")));
    EXPECT_EQ(view.property(QStringLiteral("remoteTileSymbol.3"), "name").toString(), "film");
    EXPECT_EQ(view.property(QStringLiteral("remoteTileSymbol.4"), "name").toString(), "photo");
    EXPECT_FALSE(view.visible(QStringLiteral("remoteTileSymbol.0")));
    EXPECT_TRUE(view.visible(QStringLiteral("remoteTileImage.0")));

    // Scrolled to the end: the placeholders past the loaded photos register
    // nothing, and the tiles that left withdrew.
    auto* grid = view.item(QStringLiteral("mediaCollectionGrid"));
    const double end = grid->property("contentHeight").toDouble() - grid->height();
    grid->setProperty("contentY", end);
    ViewHarness::settle();
    ASSERT_TRUE(eventually([&] { return builtCells(view, 400).inView != built.inView; }));
    built = builtCells(view, 400);
    std::set<std::int64_t> loadedInView;
    for (const auto id : built.inView)
        if (id <= 150) loadedInView.insert(id);
    EXPECT_EQ(previews.visibleIDs(), loadedInView);
    EXPECT_TRUE(view.visible(QStringLiteral("remotePlaceholder.399")));
    EXPECT_FALSE(previews.withdrawn.empty());
    ASSERT_TRUE(eventually([&] { return view.root()->property("displayed").toInt() > 150; }));
    view.keep("remote-grid-end");
}

// However many items a host announces, the grid scrolls to its last row:
// placeholders there, the loaded tiles gone from the screen. (With billions
// of pixels of content Qt's grid lost its height and never left the top.)
// A remote library's grid from the keyboard, as the library's own: Tab
// brings the first tile in view the focus and its ring, the arrows move it,
// and Return is a plain click on it (which opens the viewer).
TEST(RemoteGridViewTests, TheKeyboardMovesThroughTheTilesAndReturnClicksOne) {
    FakeTilePreviews previews;
    RemoteGridModel cells;
    std::vector<PhotoDTO> photos;
    for (std::int64_t id = 1; id <= 30; ++id) photos.push_back(gridPhoto(id));
    cells.setVisibleCount(30);
    cells.setPhotos(photos);
    ViewHarness view;
    loadRemoteGrid(view, cells, previews, displayedCroppedGrid);
    ASSERT_TRUE(eventually([&] { return view.find(QStringLiteral("remoteTile.1")) != nullptr; }));
    QSignalSpy clicks(view.root(), SIGNAL(tileClicked(int, int)));
    view.key(Qt::Key_Tab);
    const auto focused = [&]() -> QString {
        const auto* item = view.window()->activeFocusItem();
        return item ? item->objectName() : QString();
    };
    EXPECT_EQ(focused(), QStringLiteral("remoteTile.0"));
    EXPECT_TRUE(view.visible(QStringLiteral("remoteFocusRing.0")));
    view.key(Qt::Key_Right);
    EXPECT_EQ(focused(), QStringLiteral("remoteTile.1"));
    EXPECT_FALSE(view.visible(QStringLiteral("remoteFocusRing.0")));
    EXPECT_TRUE(view.visible(QStringLiteral("remoteFocusRing.1")));
    view.key(Qt::Key_Return);
    ASSERT_EQ(clicks.size(), 1);
    EXPECT_EQ(clicks.first().at(0).toInt(), 1);
    EXPECT_EQ(clicks.first().at(1).toInt(), int(Qt::NoModifier));
}

TEST(RemoteGridViewTests, TheLargestCountScrollsToItsFarEnd) {
    FakeTilePreviews previews;
    RemoteGridModel cells;
    std::vector<PhotoDTO> photos;
    for (std::int64_t id = 1; id <= 60; ++id) {
        photos.push_back(gridPhoto(id));
        previews.arrive(id);
    }
    cells.setVisibleCount(std::int64_t(1) << 40);
    cells.setPhotos(photos);

    ViewHarness view;
    loadRemoteGrid(view, cells, previews, displayedCroppedGrid);
    ASSERT_TRUE(eventually([&] { return previews.visibleIDs().count(1) == 1; }));

    // As many whole rows as fit in 2^28 pixels at this tile size: millions
    // of cells, short of the model's own limit.
    const int rows = cells.rowCount();
    const int columns = view.root()->property("coordinator").value<QObject*>()->property("columns").toInt();
    EXPECT_GT(std::int64_t(rows), std::int64_t(5'000'000));
    EXPECT_LT(std::int64_t(rows), RemoteGridModel::largestCount);
    EXPECT_EQ(rows % columns, 0);
    const int last = rows - 1;

    auto* grid = view.item(QStringLiteral("mediaCollectionGrid"));
    const double end = grid->property("contentHeight").toDouble() - grid->height();
    EXPECT_LE(end, 268435456.0);
    grid->setProperty("contentY", end);
    ViewHarness::settle();
    ASSERT_TRUE(eventually([&] { return view.root()->property("displayed").toInt() > last - 100; }));
    ASSERT_TRUE(eventually([&] { return view.visible(QStringLiteral("remotePlaceholder.%1").arg(last)); }));
    EXPECT_TRUE(previews.visibleIDs().empty());
    EXPECT_EQ(cells.heldKeyCount(), 60u);
}

// A cropped preview fills its square edge to edge and nothing is drawn behind
// it; a fitted one, and a tile without a preview, keep the dark backdrop
// around the picture, never the grid's background.
TEST(RemoteGridViewTests, ACroppedPreviewCoversItsSquareAndAFittedOneKeepsTheBackdrop) {
    const QColor picture(200, 120, 40);
    const QColor backdrop(28, 28, 30);
    const auto near = [](QColor drawn, QColor expected) {
        return std::abs(drawn.red() - expected.red()) + std::abs(drawn.green() - expected.green()) +
                   std::abs(drawn.blue() - expected.blue()) <=
               9;
    };
    struct Case {
        bool fit;
        const char* shot;
    };
    for (const Case& test : {Case{false, "remote-grid-fill"}, Case{true, "remote-grid-fit"}}) {
        SCOPED_TRACE(test.shot);
        FakeTilePreviews previews;
        RemoteGridModel cells;
        std::vector<PhotoDTO> photos;
        for (std::int64_t id = 1; id <= 12; ++id) {
            photos.push_back(gridPhoto(id));
            // A landscape picture: fitted, it leaves bands above and below.
            if (id != 2) previews.arrive(id, picture);
        }
        previews.markMissing(2);
        cells.setVisibleCount(12);
        cells.setPhotos(photos);

        ViewHarness view;
        loadRemoteGrid(view, cells, previews,
                       QStringLiteral("settings: QtObject { property real browseTileSize: 130;"
                                      " property bool browseFitImages: %1 }")
                           .arg(test.fit ? "true" : "false"));
        ASSERT_TRUE(eventually([&] { return view.property("remoteTileImage.0", "status").toInt() == 1; }));
        ASSERT_TRUE(eventually([&] { return view.visible(QStringLiteral("remoteTileSymbol.1")); }));
        ViewHarness::settle();
        view.keep(test.shot);

        auto* image = view.item(QStringLiteral("remoteTileImage.0"));
        const double side = image->width();
        ASSERT_GT(side, 60.0);
        EXPECT_EQ(view.visible(QStringLiteral("remoteTileBackdrop.0")), test.fit);
        EXPECT_TRUE(view.visible(QStringLiteral("remoteTileBackdrop.1")));
        const QColor centre = view.pixel(view.scenePoint(QStringLiteral("remoteTileImage.0")));
        EXPECT_TRUE(near(centre, picture)) << centre.name().toStdString();
        // Above the middle of the fitted picture; inside the cropped one.
        for (const double y : {3.0, side - 4}) {
            const QColor edge = view.pixel(view.scenePoint(QStringLiteral("remoteTileImage.0"), QPointF(side / 2, y)));
            EXPECT_TRUE(near(edge, test.fit ? backdrop : picture)) << y << " " << edge.name().toStdString();
        }
        const QColor missing =
            view.pixel(view.scenePoint(QStringLiteral("remoteTileImage.1"), QPointF(side / 2, 3.0)));
        EXPECT_TRUE(near(missing, backdrop)) << missing.name().toStdString();
    }
}

}  // namespace
}  // namespace pax

#include "RemoteRig.h"

#include "RemoteBrowser/LoaderTilePreviews.h"
#include "RemoteClient/PreviewLoader.h"

namespace pax {
namespace {

TEST(LoaderTilePreviewsTests, TilesRegisterWithTheSessionsLoader) {
    testing::RemoteRig remote(LibrarySnapshotDTO{});
    HostSession& session = remote.connect();
    TilePreviewSource* previews = tilePreviewsOf(session);
    ASSERT_NE(previews, nullptr);
    EXPECT_EQ(tilePreviewsOf(session), previews);
    EXPECT_EQ(RemotePreviewProvider::sourceFor(previews->hostID()), previews);
    EXPECT_EQ(previews->hostID().toStdString(), session.previews().hostID());

    RemoteTilePreview tile;
    tile.setSource(previews);
    tile.setPhotoID(77);
    tile.setOnScreen(true);
    EXPECT_EQ(session.previews().visibleIDs(), std::set<std::int64_t>{77});
    EXPECT_TRUE(session.previews().pending().count(77));
    tile.setOnScreen(false);
    EXPECT_TRUE(session.previews().visibleIDs().empty());
    EXPECT_FALSE(previews->hasImage(77));
}

}  // namespace
}  // namespace pax
