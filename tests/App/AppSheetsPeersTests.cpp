// The library window's sheets in the real application, opened from the
// sidebar's menu as a user opens them: what a screen reader reads in them,
// what the X server shows of them, and the library database after them.

#include "support/Eventually.h"
#include "support/LibraryAppRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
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

// How many pixels of the region are within a few levels of the colour.
int pixelsNear(const QImage& image, const QRect& region, QColor colour) {
    int near = 0;
    const QRect inside = region.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) <= 12 &&
                std::abs(pixel.green() - colour.green()) <= 12 &&
                std::abs(pixel.blue() - colour.blue()) <= 12)
                ++near;
        }
    return near;
}

// The sha256sum program's digest of each file, by file name.
std::map<std::string, std::string> digests(const std::vector<fs::path>& files) {
    QStringList arguments;
    for (const auto& file : files) arguments << QString::fromStdString(file.string());
    const auto result = runTool(QStringLiteral("sha256sum"), arguments);
    if (result.exitCode != 0) throw std::runtime_error("sha256sum failed: " + result.output);
    std::map<std::string, std::string> byName;
    std::istringstream lines(result.output);
    for (std::string digest, path; lines >> digest >> std::ws && std::getline(lines, path);)
        byName[fs::path(path).filename().string()] = digest;
    return byName;
}

// What a sidebar row draws at its trailing end, where its count stands, left
// of its actions button; a null image when the row is not read.
QImage trailingEnd(const QImage& shot, const AccessibleTree& tree, const QRect& window,
                   const std::string& row) {
    const auto* node = tree.find("list item", row);
    if (!node || node->extents.isEmpty()) return {};
    const QRect extents = node->extents.translated(-window.topLeft());
    return shot.copy(QRect(extents.right() - 100, extents.top() + 4, 68, extents.height() - 8));
}

std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    if (fs::exists(folder))
        for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

// A collection whose originals lie on two connected drives and one that is
// not plugged in, exported into a folder chosen in the real folder panel:
// the export window is drawn where a screen reader finds it and reads each
// drive's state; a drive exported copies its originals byte for byte into
// the collection's folder, and the next drive's never replace them. Faults
// caught: a window not drawn or read, a wrong order or state, a copy that
// differs from its original, a file replaced, Return not closing.
TEST(AppSheetsPeersTests, ACollectionExportedDriveByDriveIntoTheChosenFolderCopiesTheOriginalsWhole) {
    LibraryAppRun::Options options;
    options.library.archives = {
        {"Trips", "Photos/Trips", 3}, {"Studio", "Photos/Studio", 2}, {"Old Drive", "Old", 1, false}};
    options.library.collections = {"Picks"};
    options.keepPhotosWithoutCamera = true;
    options.moreHome = [](const fs::path& home) {
        fs::create_directories(home / "Exports");
        const auto added = runTool(
            QStringLiteral("sqlite3"),
            {QString::fromStdString((home / ".local/share/Drevan/index.sqlite").string()),
             QStringLiteral("INSERT OR IGNORE INTO collectionphoto (collectionId, photoId, addedAt) "
                            "SELECT collection.id, photo.id, photo.createdAt FROM collection, photo")});
        if (added.exitCode != 0) throw std::runtime_error("sqlite3 failed: " + added.output);
    };
    LibraryAppRun run(options);
    const auto display = run.display();
    const QRect window = run.geometry();
    const auto destination = run.home() / "Exports/Picks";
    const QImage before = run.shot("export-before");

    run.chooseFromRowMenu("Picks", "Export Originals\u2026");
    run.chooseFolder(run.home() / "Exports", "Export Here");
    const auto sheet = run.waitFor([](const AccessibleTree& tree) {
        return tree.find("push button", "Export Trips") && tree.find("push button", "Done");
    });
    EXPECT_NE(sheet.find("label", "Export \u201cPicks\u201d Originals"), nullptr) << sheet.describe();
    EXPECT_NE(sheet.find("label", "0 of 3 drives exported \u00b7 into \u201cPicks\u201d"), nullptr)
        << sheet.describe();
    // Connected drives first, by name; the unplugged one last, waiting for its drive.
    const auto* studio = sheet.find("label", "Studio");
    const auto* trips = sheet.find("label", "Trips");
    const auto* old = sheet.find("label", "Old Drive");
    ASSERT_TRUE(studio && trips && old) << sheet.describe();
    EXPECT_LT(studio->extents.y(), trips->extents.y());
    EXPECT_LT(trips->extents.y(), old->extents.y());
    EXPECT_NE(sheet.find("label", "1 originals \u00b7 not connected"), nullptr) << sheet.describe();
    EXPECT_NE(sheet.find("label", "Connect to export"), nullptr) << sheet.describe();
    EXPECT_FALSE(sheet.find("push button", "Show in File Manager")->enabled) << "nothing to show yet";

    // Drawn where it is read: Done in the accent red, and the sheet's own
    // pixels (the grid's empty tiles behind it share its surface colour, so
    // not all of them change).
    const QRect covered = sheetArea(sheet, window);
    ASSERT_FALSE(covered.isEmpty()) << sheet.describe();
    const QImage shown = run.shot("export-shown");
    EXPECT_GT(changedPixels(before, shown, covered), covered.width() * covered.height() / 5)
        << "the sheet is not drawn where it is read";
    const QRect done = sheet.find("push button", "Done")->extents.translated(-window.topLeft());
    EXPECT_GT(pixelsNear(shown, done, QColor(230, 57, 57)), done.width() * done.height() / 2);
    // Where the done drive's check will be drawn, beside its count.
    const auto checkArea = [&](const AccessibleNode& count) {
        return QRect(count.extents.x() - 22, count.extents.y() - 4, 22, count.extents.height() + 8)
            .translated(-window.topLeft());
    };

    clickAt(display, sheet.find("push button", "Export Trips")->extents.center());
    const auto exported = run.waitFor([](const AccessibleTree& tree) {
        return tree.find("label", "3 copied") && tree.mentions("1 of 3 drives exported");
    });
    EXPECT_TRUE(exported.find("push button", "Show in File Manager")->enabled) << exported.describe();
    const auto copied = filesIn(destination);
    ASSERT_EQ(copied.size(), 3u);
    const auto originals = digests(filesIn(run.home() / "Photos/Trips"));
    EXPECT_EQ(digests(copied), originals);
    const QImage checked = run.shotWhen("export-done", [&](const QImage& image) {
        return pixelsNear(image, checkArea(*exported.find("label", "3 copied")), QColor(52, 199, 89)) > 0;
    });
    EXPECT_GT(pixelsNear(checked, checkArea(*exported.find("label", "3 copied")), QColor(52, 199, 89)), 20)
        << "no check beside the done drive";
    EXPECT_EQ(pixelsNear(shown, checkArea(*exported.find("label", "3 copied")), QColor(52, 199, 89)), 0);

    // The second drive's originals, named alike, go in beside the first's.
    clickAt(display, exported.find("push button", "Export Studio")->extents.center());
    run.waitFor([](const AccessibleTree& tree) {
        return tree.find("label", "2 copied") && tree.mentions("2 of 3 drives exported");
    });
    const auto all = digests(filesIn(destination));
    EXPECT_EQ(all.size(), 5u);
    for (const auto& [name, digest] : originals) EXPECT_EQ(all.at(name), digest) << name;
    for (const auto& [name, digest] : digests(filesIn(run.home() / "Photos/Studio"))) {
        const auto stem = fs::path(name).stem().string();
        EXPECT_EQ(all.at(stem + "-2.jpg"), digest) << name;
    }

    // Return is Done: the window closes.
    pressKeys(display, run.window(), QStringLiteral("Return"));
    run.waitFor([](const AccessibleTree& tree) {
        return tree.find("push button", "Done") == nullptr && tree.find("list item", "Picks") != nullptr;
    });
    EXPECT_EQ(run.stop(), 0) << run.app().output();
}

// "Get Info" on an archive opens its storage sheet: drawn over the window
// where a screen reader finds its dialog and buttons, its title, figures and
// note read aloud, closed by Return. Faults caught: a sheet that is not drawn
// on a real display, texts a screen reader cannot read, a photo count that is
// not the library's, one that Return does not close.
TEST(AppSheetsPeersTests, TheStorageSheetFromTheSidebarMenuIsDrawnAndReturnClosesIt) {
    LibraryAppRun run(sheetsLibrary());
    const QRect window = run.geometry();
    // Taken once the grid's photos are drawn (their fills are the window's
    // only colour), so the dark sheet has something to cover; over a grid
    // still loading, a black pane, it would change too few pixels to tell.
    const auto gridDrawn = [](const QImage& image) {
        int colourful = 0, sampled = 0;
        for (int y = 0; y < image.height(); y += 4)
            for (int x = 0; x < image.width(); x += 4, ++sampled) {
                const QColor colour(image.pixel(x, y));
                if (colour.hsvSaturation() > 80 && colour.value() > 60) ++colourful;
            }
        return colourful * 20 > sampled;
    };
    const QImage before = run.shotWhen("storage-before", gridDrawn);
    ASSERT_TRUE(gridDrawn(before)) << "the grid's photos were never drawn";
    run.chooseFromRowMenu("Trips", "Get Info");
    const auto sheet = run.waitFor([](const AccessibleTree& tree) {
        return tree.find("push button", "Done") && tree.find("push button", "Clear Previews");
    });
    const QRect covered = sheetArea(sheet, window);
    ASSERT_FALSE(covered.isEmpty()) << sheet.describe();
    // The accessible tree may hear of the sheet a frame before it is drawn.
    const auto drawn = [&](const QImage& image) {
        return changedPixels(before, image, covered) > covered.width() * covered.height() / 3;
    };
    const QImage shown = run.shotWhen("storage-shown", drawn);
    EXPECT_GT(changedPixels(before, shown, covered), covered.width() * covered.height() / 3)
        << "the sheet is not drawn where it is read";
    EXPECT_GT(distinctColours(shown, covered), 8u);

    // The figures as they are read, once computed.
    const auto read =
        run.waitFor([](const AccessibleTree& tree) { return !labelAfter(tree, "Photos").empty(); });
    EXPECT_NE(read.find("label", "Trips"), nullptr) << read.describe();
    EXPECT_EQ(labelAfter(read, "Photos"),
              run.sql("SELECT count(*) FROM photo JOIN archive ON archive.id = photo.archiveId "
                      "WHERE archive.name = 'Trips'")
                  .at(0))
        << read.describe();
    EXPECT_EQ(labelAfter(read, "Videos"), "0") << read.describe();
    EXPECT_NE(read.find("label",
                        "Clearing previews frees space and keeps search working. Thumbnails "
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

// A folder skipped in the exclusions sheet and saved: its photos leave the
// library and the collection that held one of them, whose count in the
// sidebar then reads as an empty collection's does; the sheet opened again in
// the same run starts from what was saved (the folder reads as skipped, the
// button is a plain Save, no warning of removals). Faults caught: a
// collection count kept from before the exclusion, a reopened sheet that
// weighs the saved folder as newly skipped and offers "Save & Remove".
TEST(AppSheetsPeersTests, AnExclusionSavedFromTheSheetEmptiesItsCollectionAndIsWhereTheSheetStartsAgain) {
    LibraryAppRun::Options options;
    options.library.archives = {{"Trips", "Photos/Trips", 3}};
    options.library.collections = {"Picks", "Empty"};
    options.keepPhotosWithoutCamera = true;
    // The collections' photo lives in a subfolder of the archive, "Old"; "Empty" lets it go.
    options.moreHome = [](const fs::path& home) {
        fs::create_directories(home / "Photos/Trips/Old");
        fs::rename(home / "Photos/Trips/IMG_1001.jpg", home / "Photos/Trips/Old/IMG_1001.jpg");
        const auto moved =
            runTool(QStringLiteral("sqlite3"),
                    {QString::fromStdString((home / ".local/share/Drevan/index.sqlite").string()),
                     QStringLiteral("UPDATE photo SET relativePath = 'Old/IMG_1001.jpg', folderPath = 'Old' "
                                    "WHERE relativePath = 'IMG_1001.jpg'; DELETE FROM collectionphoto WHERE "
                                    "collectionId = (SELECT id FROM collection WHERE name = 'Empty')")});
        if (moved.exitCode != 0) throw std::runtime_error("sqlite3 failed: " + moved.output);
    };
    LibraryAppRun run(options);
    const QRect window = run.geometry();
    const auto rows = run.waitFor([](const AccessibleTree& tree) {
        return tree.find("list item", "Picks") && tree.find("list item", "Empty");
    });
    const QImage before = run.shot("exclusion-counts-before");
    const QImage picks = trailingEnd(before, rows, window, "Picks");
    ASSERT_FALSE(picks.isNull()) << rows.describe();
    // 1 against 0: the two ends differ while the collection holds its photo.
    ASSERT_GT(changedPixels(picks, trailingEnd(before, rows, window, "Empty"), picks.rect()), 0);

    run.chooseFromRowMenu("Trips", "Excluded Folders\u2026");
    const auto sheet = run.waitFor([](const AccessibleTree& tree) {
        return tree.find("push button", "Skip this folder") && tree.find("push button", "Save");
    });
    clickAt(run.display(), sheet.find("push button", "Skip this folder")->extents.center());
    const auto skipped = run.waitFor(
        [](const AccessibleTree& tree) { return tree.find("push button", "Save & Remove") != nullptr; });
    EXPECT_TRUE(skipped.mentions("Newly skipped folders will have their indexed photos removed."))
        << skipped.describe();
    clickAt(run.display(), skipped.find("push button", "Save & Remove")->extents.center());
    run.waitFor([](const AccessibleTree& tree) { return tree.find("push button", "Cancel") == nullptr; });
    EXPECT_TRUE(eventually([&] {
        return run.sql("SELECT count(*) FROM photo") == std::vector<std::string>{"2"};
    })) << run.sql("SELECT count(*) FROM photo").front();
    EXPECT_EQ(run.sql("SELECT excludedPaths FROM archive"), std::vector<std::string>{"[\"Old\"]"});
    EXPECT_EQ(run.sql("SELECT count(*) FROM collectionphoto"), std::vector<std::string>{"0"});
    const auto after = run.waitFor([](const AccessibleTree& tree) {
        return tree.find("list item", "Picks") && tree.find("list item", "Empty");
    });
    const QImage emptied = run.shotWhen("exclusion-counts-after", [&](const QImage& shot) {
        const QImage end = trailingEnd(shot, after, window, "Picks");
        return !end.isNull() &&
               changedPixels(end, trailingEnd(shot, after, window, "Empty"), end.rect()) == 0;
    });
    const QImage picksAfter = trailingEnd(emptied, after, window, "Picks");
    EXPECT_EQ(changedPixels(picksAfter, trailingEnd(emptied, after, window, "Empty"), picksAfter.rect()), 0)
        << "the emptied collection's count does not read as the empty one's";

    run.chooseFromRowMenu("Trips", "Excluded Folders\u2026");
    const auto again = run.waitFor([](const AccessibleTree& tree) {
        return tree.find("push button", "Include this folder") && tree.find("push button", "Cancel");
    });
    EXPECT_NE(again.find("push button", "Save"), nullptr) << again.describe();
    EXPECT_EQ(again.find("push button", "Save & Remove"), nullptr) << again.describe();
    EXPECT_FALSE(again.mentions("Newly skipped folders")) << again.describe();
    run.shot("exclusions-reopened");
    clickAt(run.display(), again.find("push button", "Cancel")->extents.center());
    run.waitFor([](const AccessibleTree& tree) { return tree.find("push button", "Cancel") == nullptr; });
    EXPECT_EQ(run.sql("SELECT excludedPaths FROM archive"), std::vector<std::string>{"[\"Old\"]"});
    EXPECT_EQ(run.stop(), 0) << run.app().output();
}
