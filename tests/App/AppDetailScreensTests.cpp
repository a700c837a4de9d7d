// The detail pane of the real application as the X server draws it: an
// archive's grid, the empty states and a search, in screenshots checked where
// the screen reader places each part.

#include "support/Eventually.h"
#include "support/LibraryAppRun.h"

#include <QColor>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace pax::testing;

// The share of a region's pixels close to the colour.
double shareOf(const QImage& image, const QRect& region, const QColor& colour) {
    const QRect inside = region.intersected(image.rect());
    if (inside.isEmpty()) return 0;
    int close = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (closeTo(image.pixel(x, y), colour)) ++close;
    return double(close) / (inside.width() * inside.height());
}

// Trips holds three photos, Blank none; the collection Empty holds nothing.
LibraryAppRun::Options screensLibrary() {
    LibraryAppRun::Options options;
    options.library.archives = {{"Trips", "Photos/Trips", 3}, {"Blank", "Photos/Blank", 0}};
    options.library.collections = {"Family", "Empty"};
    options.keepPhotosWithoutCamera = true;
    options.moreHome = [](const std::filesystem::path& home) {
        const auto emptied = runTool(
            QStringLiteral("sqlite3"),
            {QString::fromStdString((home / ".local/share/Drevan/index.sqlite").string()),
             QStringLiteral("DELETE FROM collectionphoto WHERE collectionId = "
                            "(SELECT id FROM collection WHERE name = 'Empty')")});
        if (emptied.exitCode != 0) throw std::runtime_error(emptied.output);
    };
    return options;
}

// The grid's tile of a photo, by the file name it reads.
const AccessibleNode* tileOf(const AccessibleTree& tree, const std::string& name) {
    for (const auto& node : tree.nodes)
        if (node.showing && node.role == "push button" && node.name.find(name) != std::string::npos &&
            !node.extents.isEmpty())
            return &node;
    return nullptr;
}

std::string fileOf(int index) {
    return "IMG_" + std::to_string(1000 + index) + ".jpg";
}

// Each tile, where the screen reader places it, shows its own photo's colour.
bool eachTileShowsItsPhoto(const QImage& image, const AccessibleTree& tree, const QRect& window) {
    for (int index = 1; index <= 3; ++index) {
        const auto* tile = tileOf(tree, fileOf(index));
        if (!tile) return false;
        const QRect area = tile->extents.translated(-window.topLeft());
        if (shareOf(image, area, photoFill(index)) < 0.2) return false;
        for (int other = 1; other <= 3; ++other)
            if (other != index && shareOf(image, area, photoFill(other)) > 0.02) return false;
    }
    return true;
}

}  // namespace

// An archive's grid: a tile per photo, each drawn with that photo where it
// is read. Faults caught: tiles read but not drawn, placeholders that never
// turn into pictures, a tile showing another photo.
TEST(AppDetailScreensTests, AnArchivesGridDrawsEachPhotoInItsOwnTile) {
    LibraryAppRun run(screensLibrary());
    run.selectRow("Trips");
    const auto grid = run.waitFor([](const AccessibleTree& tree) {
        return tileOf(tree, fileOf(1)) && tileOf(tree, fileOf(2)) && tileOf(tree, fileOf(3));
    });
    const QRect window = run.geometry();
    const QImage shot =
        run.shotWhen("grid", [&](const QImage& image) { return eachTileShowsItsPhoto(image, grid, window); });
    for (int index = 1; index <= 3; ++index) {
        SCOPED_TRACE(fileOf(index));
        const QRect area = tileOf(grid, fileOf(index))->extents.translated(-window.topLeft());
        EXPECT_GE(shareOf(shot, area, photoFill(index)), 0.2);
    }
    EXPECT_TRUE(eachTileShowsItsPhoto(shot, grid, window)) << grid.describe();
    EXPECT_EQ(run.stop(), 0) << run.app().output();
}

// The empty states: the message read aloud is the one drawn, in the middle of
// the pane, and no photo is drawn. Faults caught: a message read but not
// drawn, the last place's photos left on screen, the wrong message.
TEST(AppDetailScreensTests, EmptyPlacesDrawTheirMessageAndNoPhotos) {
    LibraryAppRun run(screensLibrary());
    struct Case {
        const char* row;
        std::string message;
    };
    const Case cases[] = {
        {"Blank", "Nothing here yet. Index a drive to see your photos."},
        {"Empty", "This collection is empty. Add photos from the grid or the viewer."},
    };
    const QRect window = run.geometry();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        // From a grid of photos each time, so that leftovers would show.
        run.selectRow("Trips");
        run.waitFor([](const AccessibleTree& tree) { return tileOf(tree, fileOf(1)) != nullptr; });
        run.selectRow(c.row);
        const auto shown = run.waitFor([&](const AccessibleTree& tree) {
            const auto* message = tree.find("label", c.message);
            return message && !message->extents.isEmpty() && !tileOf(tree, fileOf(1));
        });
        const QRect message = shown.find("label", c.message)->extents.translated(-window.topLeft());
        const QImage shot = run.shotWhen(std::string("empty-") + c.row, [&](const QImage& image) {
            return distinctColours(image, message) > 8;
        });
        EXPECT_GT(distinctColours(shot, message), 8u) << "the message is not drawn where it is read";
        // The message sits in the pane, right of the sidebar.
        const auto* sidebarRow = shown.find("list item", "Trips");
        ASSERT_NE(sidebarRow, nullptr) << shown.describe();
        EXPECT_GT(message.left(), sidebarRow->extents.right() - window.left());
        const QRect pane(sidebarRow->extents.right() - window.left() + 2, message.top() - 200,
                         window.width(), 400);
        for (int index = 1; index <= 3; ++index) EXPECT_LT(shareOf(shot, pane, photoFill(index)), 0.01) << index;
    }
    EXPECT_EQ(run.stop(), 0) << run.app().output();
}

// A search typed into the field as a user types it: the query drawn in the
// field, and, since these photos are not searchable yet, the no-match message
// drawn where the grid was, with no photo left. Faults caught: typing that
// does not reach the field or is not drawn, a search that never ends, the
// grid's photos left under the message or not drawn again once it is cleared.
TEST(AppDetailScreensTests, ASearchDrawsTheQueryAndItsNoMatchMessageInPlaceOfTheGrid) {
    LibraryAppRun run(screensLibrary());
    run.selectRow("Trips");
    const std::string placeholder = "Describe the photo you\u2019re looking for\u2026";
    const auto grid = run.waitFor([&](const AccessibleTree& tree) {
        return tileOf(tree, fileOf(1)) && tree.find("text", placeholder);
    });
    const QRect window = run.geometry();
    const QRect field = grid.find("text", placeholder)->extents.translated(-window.topLeft());
    const QImage before = run.shot("before-search");

    clickAt(run.display(), grid.find("text", placeholder)->extents.center());
    typeText(run.display(), run.window(), QStringLiteral("white square"));
    pressKeys(run.display(), run.window(), QStringLiteral("Return"));
    const std::string noMatch = "No matches. Try different or simpler words.";
    const auto searched = run.waitFor([&](const AccessibleTree& tree) {
        return tree.find("label", noMatch) && tree.find("label", "0 results") &&
               tree.find("push button", "Clear") && !tileOf(tree, fileOf(1));
    });
    const QRect message = searched.find("label", noMatch)->extents.translated(-window.topLeft());
    const QImage shot = run.shotWhen("search", [&](const QImage& image) {
        return distinctColours(image, message) > 8 && shareOf(image, message, photoFill(1)) < 0.001;
    });
    // The query is drawn over the placeholder: the field's pixels changed.
    int changed = 0;
    for (int y = field.top(); y <= field.bottom(); ++y)
        for (int x = field.left(); x <= field.right(); ++x)
            if (before.pixel(x, y) != shot.pixel(x, y)) ++changed;
    EXPECT_GT(changed, 40) << "the typed query is not drawn in the field";
    EXPECT_GT(distinctColours(shot, message), 8u) << "the message is not drawn where it is read";
    for (int index = 1; index <= 3; ++index) EXPECT_LT(shareOf(shot, message, photoFill(index)), 0.001) << index;

    // Clear ends the search; the grid comes back and is drawn.
    clickAt(run.display(), searched.find("push button", "Clear")->extents.center());
    const auto back = run.waitFor([](const AccessibleTree& tree) {
        return tileOf(tree, fileOf(1)) && tileOf(tree, fileOf(2)) && tileOf(tree, fileOf(3));
    });
    const QImage again =
        run.shotWhen("after-search", [&](const QImage& image) { return eachTileShowsItsPhoto(image, back, window); });
    EXPECT_TRUE(eachTileShowsItsPhoto(again, back, window)) << back.describe();
    EXPECT_EQ(run.stop(), 0) << run.app().output();
}
