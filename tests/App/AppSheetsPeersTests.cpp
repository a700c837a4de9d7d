// The library window's sheets in the real application, opened from the
// sidebar's menu as a user opens them: what a screen reader reads in them,
// what the X server shows of them, and the library database after them.

#include "support/LibraryAppRun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace pax::testing;

LibraryAppRun::Options sheetsLibrary() {
    LibraryAppRun::Options options;
    options.library.archives = {{"Trips", "Photos/Trips", 3}, {"Studio", "Photos/Studio", 2}};
    options.keepPhotosWithoutCamera = true;
    return options;
}

// Where the sheet lies on the window, from its dialog's extents.
QRect sheetArea(const AccessibleTree& tree, const QRect& window) {
    for (const auto& node : tree.nodes)
        if (node.showing && node.role == "dialog" && !node.extents.isEmpty())
            return node.extents.translated(-window.topLeft());
    return {};
}

// The name of the first showing label after the one named `name`, in the
// order a screen reader walks the tree; empty when there is none.
std::string labelAfter(const AccessibleTree& tree, const std::string& name) {
    bool seen = false;
    for (const auto& node : tree.nodes) {
        if (!node.showing || node.role != "label") continue;
        if (seen) return node.name;
        seen = node.name == name;
    }
    return {};
}

// The pixels of the region that differ between two screenshots.
int changedPixels(const QImage& before, const QImage& after, const QRect& region) {
    int changed = 0;
    const QRect inside = region.intersected(before.rect()).intersected(after.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (before.pixel(x, y) != after.pixel(x, y)) ++changed;
    return changed;
}

}  // namespace

// "Get Info" on an archive opens its storage sheet: drawn over the window
// where a screen reader finds its dialog and buttons, its title, figures and
// note read aloud, closed by Return. Faults caught: a sheet that is not drawn
// on a real display, texts a screen reader cannot read, a photo count that is
// not the library's, one that Return does not close.
TEST(AppSheetsPeersTests, TheStorageSheetFromTheSidebarMenuIsDrawnAndReturnClosesIt) {
    LibraryAppRun run(sheetsLibrary());
    const QRect window = run.geometry();
    const QImage before = run.shot("storage-before");
    run.chooseFromRowMenu("Trips", "Get Info");
    const auto sheet = run.waitFor([](const AccessibleTree& tree) {
        return tree.find("push button", "Done") && tree.find("push button", "Clear Previews");
    });
    const QRect covered = sheetArea(sheet, window);
    ASSERT_FALSE(covered.isEmpty()) << sheet.describe();
    const QImage shown = run.shot("storage-shown");
    EXPECT_GT(changedPixels(before, shown, covered), covered.width() * covered.height() / 3)
        << "the sheet is not drawn where it is read";
    EXPECT_GT(distinctColours(shown, covered), 8u);

    // The figures as they are read, once computed.
    const auto read = run.waitFor([](const AccessibleTree& tree) { return !labelAfter(tree, "Photos").empty(); });
    EXPECT_NE(read.find("label", "Trips"), nullptr) << read.describe();
    EXPECT_EQ(labelAfter(read, "Photos"),
              run.sql("SELECT count(*) FROM photo JOIN archive ON archive.id = photo.archiveId "
                      "WHERE archive.name = 'Trips'").at(0))
        << read.describe();
    EXPECT_EQ(labelAfter(read, "Videos"), "0") << read.describe();
    EXPECT_NE(read.find("label", "Clearing previews frees space and keeps search working. Thumbnails "
                                 "return after a Rebuild Index."),
              nullptr)
        << read.describe();

    pressKeys(run.display(), run.window(), QStringLiteral("Return"));
    run.waitFor([](const AccessibleTree& tree) {
        return tree.find("push button", "Done") == nullptr && tree.find("list item", "Trips") != nullptr;
    });
    EXPECT_EQ(run.stop(), 0) << run.app().output();
}

// "Excluded Folders…" opens the exclusions sheet over the archive's root;
// Cancel saves nothing: the rows stay as they were. Faults caught: a sheet
// not drawn, a cancel that writes, the sheet staying open.
TEST(AppSheetsPeersTests, TheExclusionsSheetFromTheSidebarMenuIsDrawnAndCancelChangesNothing) {
    LibraryAppRun run(sheetsLibrary());
    const std::string rows = "SELECT count(*) FROM photo";
    const auto before = run.sql(rows);
    ASSERT_EQ(before, std::vector<std::string>{"5"});
    const std::string excluded = "SELECT excludedPaths FROM archive WHERE name = 'Studio'";
    const auto excludedBefore = run.sql(excluded);
    const QRect window = run.geometry();
    const QImage empty = run.shot("exclusions-before");
    run.chooseFromRowMenu("Studio", "Excluded Folders\u2026");
    const auto sheet = run.waitFor([](const AccessibleTree& tree) {
        return tree.find("push button", "Cancel") && tree.find("push button", "Save") &&
               tree.find("label", "No subfolders here \u2014 nothing to exclude.");
    });
    EXPECT_FALSE(sheet.mentions("Opening this drive")) << sheet.describe();
    const QRect covered = sheetArea(sheet, window);
    ASSERT_FALSE(covered.isEmpty()) << sheet.describe();
    const QImage shown = run.shot("exclusions-shown");
    EXPECT_GT(changedPixels(empty, shown, covered), covered.width() * covered.height() / 3)
        << "the sheet is not drawn where it is read";

    clickAt(run.display(), sheet.find("push button", "Cancel")->extents.center());
    run.waitFor([](const AccessibleTree& tree) { return tree.find("push button", "Save") == nullptr; });
    EXPECT_EQ(run.sql(rows), before);
    EXPECT_EQ(run.sql(excluded), excludedBefore);
    EXPECT_EQ(run.stop(), 0) << run.app().output();
}
