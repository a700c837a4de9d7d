// A user whose disk fills up, met from outside: the library's folder is a
// small volume of its own (a tmpfs the test fills to its last byte). What the
// user asks for is refused where they asked, in words that name the full
// disk, and nothing already in the library is lost.

#include "Previews/PreviewStore.h"
#include "support/Eventually.h"
#include "support/FullVolume.h"
#include "support/LibraryAppRun.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QSettings>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace pax::testing;

// Moves a folder written into the home onto a volume of its own, of `size`:
// 256 MB leaves it below the low-space threshold, 3 GB above it.
void ontoItsOwnVolume(const fs::path& folder, std::unique_ptr<FullVolume>& volume, const std::string& size) {
    const auto aside = folder.parent_path() / (folder.filename().string() + "-aside");
    fs::rename(folder, aside);
    volume = std::make_unique<FullVolume>(folder, size);
    fs::copy(aside, folder, fs::copy_options::recursive);
    fs::remove_all(aside);
}

// The library written into the home, moved onto a volume of its own.
std::function<void(const fs::path&)> libraryOnItsOwnVolume(std::unique_ptr<FullVolume>& volume,
                                                           const std::string& size = "256m") {
    return [&volume, size](const fs::path& home) {
        ontoItsOwnVolume(home / ".local/share/Drevan", volume, size);
    };
}

fs::path settingsFileIn(const fs::path& home) {
    return home / ".config/Paxellon/Paxellon.ini";
}

// Every database of the library, after the application ended.
void expectTheLibraryWhole(const fs::path& library) {
    for (const char* file : {"index.sqlite", "previews.sqlite"})
        EXPECT_TRUE(fs::exists(library / file)) << file;
    for (const auto& entry : fs::directory_iterator(library)) {
        if (entry.path().extension() != ".sqlite") continue;
        EXPECT_EQ(integrityOf(entry.path()), "ok") << entry.path();
    }
}

// Photos the library has not catalogued yet, IMG_2001.jpg …, large enough
// that indexing them lasts a while: a colour of their own and blocks of grey.
void writeNewPhotos(const fs::path& folder, int count, int width = 1200, int height = 800) {
    for (int i = 1; i <= count; ++i) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((i * 37) % 360, 140, 170));
        QRandomGenerator random(static_cast<quint32>(i) * 7919u);
        QPainter painter(&image);
        for (int block = 0; block < 12; ++block) {
            const int shade = random.bounded(256);
            painter.fillRect(random.bounded(width), random.bounded(height), 40 + random.bounded(width / 3),
                             40 + random.bounded(height / 3), QColor(shade, shade, shade));
        }
        painter.end();
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d.jpg", 2000 + i);
        if (!image.save(QString::fromStdString((folder / name).string()), "JPEG", 85))
            throw std::runtime_error("could not write " + (folder / name).string());
    }
}

// The library's photos of an archive in this processing state (4 complete).
std::int64_t photosOf(const LibraryAppRun& run, const std::string& archive, int state = 4) {
    const auto rows = run.sql(
        "SELECT count(*) FROM photo JOIN archive ON archive.id = photo.archiveId "
        "WHERE archive.name = '" +
        archive + "' AND photo.processingState = " + std::to_string(state));
    return rows.empty() ? -1 : std::stoll(rows.front());
}

// A count as the application writes it ("1,024").
std::int64_t countIn(std::string text) {
    std::erase(text, ',');
    return text.empty() ? -1 : std::stoll(text);
}

const AccessibleNode* startingWith(const AccessibleTree& tree, const std::string& role,
                                   const std::string& prefix) {
    for (const auto& node : tree.nodes)
        if (node.showing && node.role == role && node.name.starts_with(prefix) && !node.extents.isEmpty())
            return &node;
    return nullptr;
}

// The activity pill (whatever it reads now) clicked, and the panel it opens.
AccessibleTree openActivityPanel(const LibraryAppRun& run,
                                 const std::function<bool(const AccessibleTree&)>& shows) {
    const auto pill = [](const AccessibleTree& tree) {
        for (const char* title : {"Activity", "Indexing ", "Upgrading your previews", "Preparing search"})
            if (const auto* node = startingWith(tree, "push button", title)) return node;
        return static_cast<const AccessibleNode*>(nullptr);
    };
    const auto before = run.waitFor([&](const AccessibleTree& tree) { return pill(tree) != nullptr; });
    clickAt(run.display(), pill(before)->extents.center());
    return run.waitFor(shows);
}

// The indexing row of the activity panel ("Indexing Trips, 40 / 600 · …" or
// "Trips (paused), …"), and the files it says are done.
const AccessibleNode* indexingRow(const AccessibleTree& tree, const std::string& archive) {
    if (const auto* row = startingWith(tree, "list item", "Indexing " + archive + ", ")) return row;
    return startingWith(tree, "list item", archive + " (paused), ");
}
std::optional<std::int64_t> doneIn(const AccessibleNode& row) {
    std::smatch match;
    if (!std::regex_search(row.name, match, std::regex(", ([0-9,]+) / [0-9,]+"))) return std::nullopt;
    return countIn(match[1]);
}

// The photos the sidebar counts for an archive ("217 photos · 6 MB").
std::optional<std::int64_t> sidebarCount(const AccessibleTree& tree, const std::string& row) {
    const auto* item = tree.find("list item", row);
    std::smatch match;
    if (!item || !std::regex_search(item->description, match, std::regex("^([0-9,]+) photos? ")))
        return std::nullopt;
    return countIn(match[1]);
}

// The condition looked at once a second: each look starts a program, which
// would otherwise take the cores the application works with.
template <class Condition>
bool eachSecondUntil(Condition&& condition, std::chrono::milliseconds limit) {
    auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    return eventually(
        [&] {
            if (std::chrono::steady_clock::now() - last < std::chrono::seconds(1)) return false;
            last = std::chrono::steady_clock::now();
            return condition();
        },
        limit);
}

// The photo of this file name is one the library holds as indexed.
bool indexedInTheLibrary(const LibraryAppRun& run, const std::string& fileName) {
    return run.sql("SELECT processingState FROM photo WHERE fileName = '" + fileName + "'") ==
           std::vector<std::string>{"4"};
}

}  // namespace

// Fault caught: on a full disk New Collection closed its prompt as if done
// and said nothing; the failure reached only the log.
TEST(AppFullDiskTests, NewCollectionOnAFullDiskSaysSoInItsPromptAndTheLibraryStaysWhole) {
    std::unique_ptr<FullVolume> volume;
    LibraryAppRun run({.library = {.archives = {{"Trips", "Photos/Trips", 3}}, .collections = {"Family"}},
                       .moreHome = libraryOnItsOwnVolume(volume)});
    ASSERT_TRUE(volume);
    const auto display = run.display();
    const auto collections = [&] { return run.sql("SELECT name FROM collection ORDER BY sortOrder, id"); };
    ASSERT_EQ(collections(), std::vector<std::string>{"Family"});
    // The library's log folded into its file, so the next change needs new room.
    run.sql("PRAGMA wal_checkpoint(TRUNCATE)");
    volume->fill();

    const auto sidebar = run.sidebarShown("Family");
    const auto* add = sidebar.find("list item", "New Collection\u2026");
    ASSERT_NE(add, nullptr) << sidebar.describe();
    clickAt(display, add->extents.center());
    const auto prompt =
        run.waitFor([](const AccessibleTree& tree) { return tree.find("", "Name") != nullptr; });
    clickAt(display, prompt.find("", "Name")->extents.center());
    typeText(display, run.window(), QStringLiteral("Road Trip"));
    pressKeys(display, run.window(), QStringLiteral("Return"));

    const std::string told = "Couldn't create the collection.\nThe disk mounted at " +
                             volume->mountPoint().string() + " is full. Free up space on it and try again.";
    const auto refused =
        run.waitFor([&](const AccessibleTree& tree) { return tree.find("", told) != nullptr; });
    EXPECT_NE(refused.find("", "Name"), nullptr) << "the prompt closed:\n" << refused.describe();
    EXPECT_EQ(collections(), std::vector<std::string>{"Family"});

    // Room again: the same Create goes through, and the prompt closes.
    volume->release();
    pressKeys(display, run.window(), QStringLiteral("Return"));
    run.waitFor([](const AccessibleTree& tree) { return tree.find("list item", "Road Trip") != nullptr; });
    ASSERT_TRUE(eventually([&] { return collections().size() == 2; }));
    EXPECT_EQ(collections(), (std::vector<std::string>{"Family", "Road Trip"}));
    EXPECT_EQ(run.stop(), 0) << run.app().output();
    expectTheLibraryWhole(volume->mountPoint());
}

// Faults caught: on a full disk the viewer's collection toggle and its Remove
// from “Family” showed "Removed from Family" while nothing was written, and
// the grid's Remove from Collection said "Removed 0 from Family." and dropped
// the selection; the reason reached only the log.
TEST(AppFullDiskTests, CollectionTogglesAndRemovalsOnAFullDiskSayWhyWhereTheUserActed) {
    std::unique_ptr<FullVolume> volume;
    LibraryAppRun run({.library = {.archives = {{"Trips", "Photos/Trips", 3}}, .collections = {"Family"}},
                       .keepPhotosWithoutCamera = true,
                       .moreHome = libraryOnItsOwnVolume(volume)});
    ASSERT_TRUE(volume);
    const auto display = run.display();
    // The start-up scan has found the photos again.
    run.waitFor([](const AccessibleTree& tree) {
        const auto* trips = tree.find("list item", "Trips");
        return trips && trips->description.find("3 photos") != std::string::npos;
    });
    const auto members = [&] {
        return run.sql(
            "SELECT collection.name || ' ' || photo.fileName FROM collectionphoto JOIN collection ON "
            "collection.id = collectionphoto.collectionId JOIN photo ON photo.id = collectionphoto.photoId "
            "ORDER BY 1");
    };
    const std::vector<std::string> before{"Family IMG_1001.jpg"};
    ASSERT_EQ(members(), before);
    const auto collections = [&] { return run.sql("SELECT id || ' ' || name FROM collection ORDER BY id"); };
    const auto collectionsBefore = collections();
    run.sql("PRAGMA wal_checkpoint(TRUNCATE)");
    volume->fill();
    const std::string told = "The disk mounted at " + volume->mountPoint().string() +
                             " is full. Free up space on it and try again.";
    const auto tileOf = [](const AccessibleTree& tree, const std::string& name) -> const AccessibleNode* {
        for (const auto& node : tree.nodes)
            if (node.showing && node.role == "push button" && node.name.find(name) != std::string::npos &&
                !node.extents.isEmpty())
                return &node;
        return nullptr;
    };
    // Inside the notice (the window's dialog or the viewer's, both titled Paxellon), its buttons too.
    const auto inNotice = [](const AccessibleTree& tree, const std::string& role,
                             const std::string& name) -> const AccessibleNode* {
        const AccessibleNode* notice = nullptr;
        for (const auto& node : tree.nodes) {
            if (notice != nullptr && node.depth <= notice->depth) notice = nullptr;
            if (notice == nullptr && node.showing && (node.role == "alert" || node.role == "dialog") &&
                node.name == "Paxellon")
                notice = &node;
            else if (notice != nullptr && node.showing && node.role == role && node.name == name &&
                     !node.extents.isEmpty())
                return &node;
        }
        return nullptr;
    };
    const auto saysDone = [](const AccessibleTree& tree) {
        return tree.mentions("Removed from Family") || tree.mentions("Added to Family") ||
               tree.mentions("Removed 1 from") || tree.mentions("Removed 0 from");
    };
    // The viewer's notice read, the toast never shown; then OK.
    const auto viewerTellsTheDiskIsFull = [&](const std::string& shot) {
        const auto alert = run.waitFor([&](const AccessibleTree& tree) {
            return inNotice(tree, "label", told) != nullptr || saysDone(tree);
        });
        EXPECT_NE(inNotice(alert, "label", told), nullptr) << alert.describe();
        EXPECT_FALSE(saysDone(alert)) << alert.describe();
        run.shot(shot);
        const auto* ok = inNotice(alert, "push button", "OK");
        ASSERT_NE(ok, nullptr) << alert.describe();
        clickAt(display, ok->extents.center());
        run.waitFor([&](const AccessibleTree& tree) { return inNotice(tree, "label", told) == nullptr; });
    };

    // The viewer opened from Family on its photo.
    const auto sidebar = run.sidebarShown("Family");
    const QRect familyRow = sidebar.find("list item", "Family")->extents;
    clickAt(display, familyRow.center());
    auto tree =
        run.waitFor([&](const AccessibleTree& tree) { return tileOf(tree, "IMG_1001.jpg") != nullptr; });
    clickAt(display, tileOf(tree, "IMG_1001.jpg")->extents.center());
    tree = run.waitFor([](const AccessibleTree& tree) {
        const auto* collect = tree.find("push button", "Add to Collection");
        return collect && !collect->extents.isEmpty() && tree.find("push button", "Full Screen") != nullptr;
    });

    // Its collection picker: Family's row, marked, clicked to take the photo out.
    clickAt(display, tree.find("push button", "Add to Collection")->extents.center());
    QRect row;
    tree = run.waitFor([&](const AccessibleTree& tree) {
        for (const auto& node : tree.nodes)
            if (node.showing && node.name == "Family" && !node.extents.isEmpty() &&
                node.extents != familyRow && node.role != "label" && node.role != "heading")
                row = node.extents;
        return !row.isEmpty();
    });
    clickAt(display, row.center());
    viewerTellsTheDiskIsFull("viewer-toggle-full-disk");
    EXPECT_EQ(members(), before);

    // The picker stays open after the notice, its row still marked (as the
    // screenshot shows); a click beside it closes it.
    const auto pickerRowShown = [&](const AccessibleTree& tree) {
        for (const auto& node : tree.nodes)
            if (node.showing && node.name == "Family" && node.extents == row) return true;
        return false;
    };
    tree =
        run.waitFor([](const AccessibleTree& tree) { return tree.find("label", "IMG_1001.jpg") != nullptr; });
    if (pickerRowShown(tree)) {
        clickAt(display, tree.find("label", "IMG_1001.jpg")->extents.center());
        tree = run.waitFor([&](const AccessibleTree& tree) { return !pickerRowShown(tree); });
    }

    // The More menu's Remove from “Family”.
    ASSERT_NE(tree.find("push button", "Full Screen"), nullptr) << "the viewer closed:\n" << tree.describe();
    clickAt(display, tree.find("push button", "More")->extents.center());
    tree = run.waitFor([](const AccessibleTree& tree) {
        const auto* item = tree.find("menu item", "Remove from \u201cFamily\u201d");
        return item && !item->extents.isEmpty();
    });
    clickAt(display, tree.find("menu item", "Remove from \u201cFamily\u201d")->extents.center());
    viewerTellsTheDiskIsFull("viewer-remove-full-disk");
    EXPECT_EQ(members(), before);

    // Back in the grid: Select, the photo, Remove from Collection.
    pressKeys(display, run.window(), QStringLiteral("Escape"));
    tree = run.waitFor([](const AccessibleTree& tree) {
        const auto* select = tree.find("push button", "Select");
        return tree.find("push button", "Full Screen") == nullptr && select && !select->extents.isEmpty();
    });
    clickAt(display, tree.find("push button", "Select")->extents.center());
    const auto removeOffered = [](const AccessibleTree& tree) {
        const auto* remove = tree.find("push button", "Remove from Collection");
        return remove && remove->enabled && !remove->extents.isEmpty();
    };
    tree = run.waitFor(
        [](const AccessibleTree& tree) { return tree.find("push button", "Done selecting") != nullptr; });
    clickAt(display, tileOf(tree, "IMG_1001.jpg")->extents.center());
    tree = run.waitFor(removeOffered);
    clickAt(display, tree.find("push button", "Remove from Collection")->extents.center());
    tree = run.waitFor([&](const AccessibleTree& tree) {
        return inNotice(tree, "label", told) != nullptr || saysDone(tree);
    });
    EXPECT_NE(inNotice(tree, "label", told), nullptr) << tree.describe();
    EXPECT_FALSE(saysDone(tree)) << tree.describe();
    run.shot("grid-remove-full-disk");
    EXPECT_EQ(members(), before);
    ASSERT_NE(inNotice(tree, "push button", "OK"), nullptr) << tree.describe();
    clickAt(display, inNotice(tree, "push button", "OK")->extents.center());
    // The photo still in the grid, still selected for another try.
    tree = run.waitFor([&](const AccessibleTree& tree) { return inNotice(tree, "label", told) == nullptr; });
    EXPECT_NE(tileOf(tree, "IMG_1001.jpg"), nullptr) << tree.describe();
    EXPECT_TRUE(removeOffered(tree)) << "the selection went:\n" << tree.describe();
    EXPECT_EQ(collections(), collectionsBefore);

    // Room again: the same button goes through.
    volume->release();
    ASSERT_TRUE(removeOffered(tree)) << tree.describe();
    clickAt(display, tree.find("push button", "Remove from Collection")->extents.center());
    run.waitFor([](const AccessibleTree& tree) { return tree.mentions("Removed 1 from Family."); });
    ASSERT_TRUE(eventually([&] { return members().empty(); }));
    EXPECT_EQ(run.stop(), 0) << run.app().output();
    expectTheLibraryWhole(volume->mountPoint());
}

namespace {

// A statement's one number from the sqlite3 program, on any database file.
std::int64_t numberFrom(const fs::path& database, const std::string& statement) {
    const auto result =
        runTool(QStringLiteral("sqlite3"),
                {QStringLiteral("-cmd"), QStringLiteral(".timeout 10000"),
                 QString::fromStdString(database.string()), QString::fromStdString(statement)});
    if (result.exitCode != 0) throw std::runtime_error("sqlite3 failed: " + result.output);
    return std::stoll(result.output);
}

// The files of an archive the run is done with, saved as done (complete,
// failed or set aside).
std::int64_t savedOf(const LibraryAppRun& run, const std::string& archive) {
    return photosOf(run, archive, 4) + photosOf(run, archive, 5) + photosOf(run, archive, 6);
}

}  // namespace

// Fault caught: a setting changed on a full disk was gone at the next start,
// and nothing said so. It is told once, where the user looks, and the file
// on the disk stays as it was last saved; once there is room the next change
// is saved and holds after a restart.
TEST(AppFullDiskTests, ASettingChangedOnAFullDiskIsToldOnceAndTheSettingsFileStaysWhole) {
    std::unique_ptr<FullVolume> volume;
    LibraryAppRun run(
        {.library = {.archives = {{"Trips", "Photos/Trips", 3}}, .collections = {}, .withModel = false},
         .moreHome = [&volume](const fs::path& home) {
             ontoItsOwnVolume(settingsFileIn(home).parent_path(), volume, "4m");
         }});
    ASSERT_TRUE(volume);
    const auto display = run.display();
    const auto file = settingsFileIn(run.home());
    const auto saved = [&] {
        QSettings settings(QString::fromStdString(file.string()), QSettings::IniFormat);
        return std::make_tuple(settings.status() == QSettings::NoError,
                               settings.value("hasSeenTour").toBool(),
                               settings.value("browseTileSize", 0.0).toDouble(),
                               settings.value("browseFitImages", false).toBool());
    };
    ASSERT_EQ(saved(), std::make_tuple(true, true, 0.0, false));
    const std::string before = [&] {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    volume->fill();

    // The tile size: a click on the slider's track takes the handle there,
    // and letting go saves it.
    const auto slider = [](const AccessibleTree& tree) {
        return startingWith(tree, "slider", "Thumbnail size");
    };
    const auto toolbar = run.waitFor([&](const AccessibleTree& tree) { return slider(tree) != nullptr; });
    const QRect track = slider(toolbar)->extents;
    clickAt(display, QPoint(track.right() - 6, track.center().y()));
    const std::string told =
        "Your settings couldn\u2019t be saved. The disk mounted at " + volume->mountPoint().string() +
        " is full. Free up space on it and try again. Until they can be, the changes you "
        "make last only until you quit Paxellon.";
    const auto noticed = run.waitFor([&](const AccessibleTree& tree) { return tree.mentions(told); });
    run.shot("settings-refused");
    pressKeys(display, run.window(), QStringLiteral("Escape"));
    run.waitFor([&](const AccessibleTree& tree) { return !tree.mentions(told) && slider(tree); });

    // Another change on the full disk takes effect and is not told again.
    const auto fit = [](const AccessibleTree& tree) { return tree.find("", "Fit entire images"); };
    clickAt(display, run.waitFor([&](const AccessibleTree& tree) { return fit(tree) != nullptr; })
                         .find("", "Fit entire images")
                         ->extents.center());
    run.waitFor([&](const AccessibleTree& tree) { return fit(tree) && fit(tree)->checked; });
    const auto after = run.waitFor([&](const AccessibleTree& tree) { return fit(tree) != nullptr; });
    EXPECT_FALSE(after.mentions(told)) << "told twice:\n" << after.describe();
    {
        std::ifstream in(file);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before)
            << "the settings file changed on the full disk";
    }

    // Room again: the next change is saved, with the one the disk refused.
    volume->release();
    clickAt(display, QPoint(track.left() + 6, track.center().y()));
    ASSERT_TRUE(eventually([&] { return std::get<2>(saved()) != 0.0; })) << "the change was not saved";
    EXPECT_EQ(run.stop(), 0) << run.app().output();
    run.relaunch();
    const auto [readable, tour, tileSize, fitImages] = saved();
    EXPECT_TRUE(readable);
    EXPECT_TRUE(tour);
    EXPECT_GE(tileSize, 130.0);
    EXPECT_LT(tileSize, 160.0);
    EXPECT_TRUE(fitImages);
    run.sidebarShown();
    EXPECT_EQ(run.stop(), 0) << run.app().output();
    expectTheLibraryWhole(run.home() / ".local/share/Drevan");
}

// Below the low-space threshold a run of new files pauses, and the banner
// says why naming the volume that holds the library (a tmpfs has no label:
// its mount point). Faults caught: the banner named the "startup disk"; the
// grid of a paused run held back every reload, so it did not show what the
// run had saved (a first run's grid said "Nothing here yet") while the
// sidebar counted it.
TEST(AppFullDiskTests, BelowTheLowSpaceThresholdTheBannerNamesTheLibrarysDiskAndTheGridShowsWhatWasSaved) {
    // Enough that the run lasts a while, on a quick machine too.
    constexpr int newPhotos = 1600;
    std::unique_ptr<FullVolume> volume;
    LibraryAppRun run({
        .library = {.archives = {{"Trips", "Photos/Trips", 3}}, .collections = {}, .withModel = false},
        .keepPhotosWithoutCamera = true,
        .moreHome =
            [&volume, newPhotos](const fs::path& home) {
                libraryOnItsOwnVolume(volume)(home);
                writeNewPhotos(home / "Photos/Trips", newPhotos);
            },
    });
    ASSERT_TRUE(volume);
    // The library opens with a run over the archive's new files.
    run.selectRow("Trips");
    const std::string message = "Indexing paused so it won\u2019t fill the disk mounted at " +
                                volume->mountPoint().string() +
                                ". Free up space on it and indexing resumes on its own.";
    // The upgrade waits too, and its row says for what.
    const auto panel = openActivityPanel(run, [&](const AccessibleTree& tree) {
        return tree.mentions(message) && startingWith(tree, "list item", "Trips (paused), ") &&
               startingWith(tree, "list item",
                            "Upgrading your previews, Waiting for free disk space \u00B7 ");
    });
    EXPECT_NE(panel.find("alert", "Your computer is low on disk space"), nullptr) << panel.describe();
    run.shot("low-space-banner");
    const auto* row = indexingRow(panel, "Trips");
    ASSERT_NE(row, nullptr);
    const auto done = doneIn(*row);
    ASSERT_TRUE(done) << row->name;
    EXPECT_LE(*done, savedOf(run, "Trips")) << row->name;
    pressKeys(run.display(), run.window(), QStringLiteral("Escape"));

    // Paused, the grid shows first what the run saved (the files still to do
    // after them), and the sidebar counts what it saved.
    std::int64_t indexed = 0;
    const auto grid = run.waitFor([&](const AccessibleTree& tree) {
        indexed = photosOf(run, "Trips");
        return sidebarCount(tree, "Trips") == indexed && tree.tilesInReadingOrder().size() > 3;
    });
    EXPECT_FALSE(grid.mentions("Nothing here yet")) << grid.describe();
    const auto tiles = grid.tilesInReadingOrder();
    for (std::size_t i = 0; i < tiles.size() && static_cast<std::int64_t>(i) < indexed; ++i)
        EXPECT_TRUE(indexedInTheLibrary(run, tiles[i])) << tiles[i] << " is shown before what was saved";
    EXPECT_LT(indexed, 3 + newPhotos) << "the run was not paused";
    run.shot("low-space-grid");

    // Room again: the run goes on by itself, to every file.
    volume->resize("3g");
    ASSERT_TRUE(
        eachSecondUntil([&] { return photosOf(run, "Trips") == 3 + newPhotos; }, std::chrono::minutes(4)))
        << photosOf(run, "Trips") << " of " << 3 + newPhotos << " indexed\n"
        << run.app().output();
    run.waitFor([&](const AccessibleTree& tree) { return sidebarCount(tree, "Trips") == 3 + newPhotos; });
    EXPECT_EQ(run.stop(), 0) << run.app().output();
    EXPECT_EQ(run.sql("SELECT count(*), count(DISTINCT relativePath) FROM photo"),
              std::vector<std::string>{std::to_string(3 + newPhotos) + "|" + std::to_string(3 + newPhotos)});
    expectTheLibraryWhole(volume->mountPoint());
}

// A disk that fills to its last byte while a run indexes new files. Fault
// caught: the panel claimed 346 of 3,000 files done while none of them had
// been saved. What the panel says is done is never more than the library
// holds as done by then; the run waits on the full disk, says why, and once
// there is room again goes on by itself to every file.
TEST(AppFullDiskTests,
     ADiskThatFillsDuringIndexingIsNeverCountedAheadOfWhatWasSavedAndTheRunGoesOnOnceThereIsRoom) {
    // Enough that the run lasts a while, on a quick machine too.
    constexpr int newPhotos = 1000;
    std::unique_ptr<FullVolume> volume;
    LibraryAppRun run(
        {.library = {.archives = {{"Trips", "Photos/Trips", 3}}, .collections = {}, .withModel = false},
         .keepPhotosWithoutCamera = true,
         .moreHome = [&volume, newPhotos](const fs::path& home) {
             libraryOnItsOwnVolume(volume, "3g")(home);
             writeNewPhotos(home / "Photos/Trips", newPhotos);
         }});
    ASSERT_TRUE(volume);
    // The library opens with a run over the archive's new files.
    run.selectRow("Trips");
    std::vector<std::string> aheadOfTheLibrary;
    const auto readAgainstTheLibrary = [&](const AccessibleTree& tree) {
        const auto* row = indexingRow(tree, "Trips");
        if (!row) return;
        const auto done = doneIn(*row);
        // Read after the panel: the library only gains files meanwhile.
        const auto saved = savedOf(run, "Trips");
        if (done && *done > saved)
            aheadOfTheLibrary.push_back(row->name + " with " + std::to_string(saved) + " saved");
    };
    openActivityPanel(run, [&](const AccessibleTree& tree) { return indexingRow(tree, "Trips") != nullptr; });
    run.waitFor([&](const AccessibleTree& tree) {
        readAgainstTheLibrary(tree);
        return photosOf(run, "Trips") >= 40;
    });
    volume->shrinkToFull();

    const std::string message = "Indexing paused so it won\u2019t fill the disk mounted at " +
                                volume->mountPoint().string() +
                                ". Free up space on it and indexing resumes on its own.";
    const auto full = run.waitFor([&](const AccessibleTree& tree) {
        readAgainstTheLibrary(tree);
        return tree.mentions(message) && startingWith(tree, "list item", "Trips (paused), ");
    });
    run.shot("full-during-indexing");
    EXPECT_LT(photosOf(run, "Trips"), 3 + newPhotos) << "the run ended before the disk filled";
    EXPECT_EQ(photosOf(run, "Trips", 5), 0) << "files given up on the full disk";

    volume->release();
    volume->resize("3g");
    const bool all = eventually(
        [&] {
            readAgainstTheLibrary(run.waitFor([](const AccessibleTree&) { return true; }));
            return photosOf(run, "Trips") == 3 + newPhotos;
        },
        std::chrono::minutes(4));
    EXPECT_TRUE(all) << photosOf(run, "Trips") << " of " << 3 + newPhotos << " indexed";
    EXPECT_TRUE(aheadOfTheLibrary.empty()) << aheadOfTheLibrary.front();
    EXPECT_EQ(run.stop(), 0) << run.app().output();
    EXPECT_EQ(run.sql("SELECT count(*), count(DISTINCT relativePath) FROM photo"),
              std::vector<std::string>{std::to_string(3 + newPhotos) + "|" + std::to_string(3 + newPhotos)});
    expectTheLibraryWhole(volume->mountPoint());
}

namespace {

// Previews as an older version stored them, JPEG, for every photo of the
// library the fixture wrote: what the idle preview upgrade makes AVIF.
void storeJPEGPreviews(const fs::path& home) {
    const auto library = home / ".local/share/Drevan";
    const auto previews = pax::PreviewStore::open(library / "previews.sqlite");
    const auto rows =
        runTool(QStringLiteral("sqlite3"),
                {QString::fromStdString((library / "index.sqlite").string()),
                 QStringLiteral("SELECT photo.id, photo.archiveId, archive.lastResolvedPath || '/' || "
                                "photo.relativePath FROM photo JOIN archive ON archive.id = "
                                "photo.archiveId")});
    std::vector<pax::PreviewRecord> records;
    for (const auto& line :
         QString::fromStdString(rows.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const auto fields = line.split(QLatin1Char('|'));
        QImage original(fields.at(2));
        if (original.isNull()) throw std::runtime_error("no original at " + fields.at(2).toStdString());
        QBuffer bytes;
        bytes.open(QIODevice::WriteOnly);
        original.scaled(256, 256, Qt::KeepAspectRatio, Qt::SmoothTransformation).save(&bytes, "JPEG", 80);
        const auto& data = bytes.data();
        records.push_back(
            {fields.at(0).toLongLong(), fields.at(1).toLongLong(), pax::Blob(data.begin(), data.end())});
    }
    previews->savePreviews(records);
}

std::int64_t avifPreviewsIn(const fs::path& library) {
    return numberFrom(library / "previews.sqlite",
                      "SELECT count(*) FROM preview WHERE hex(substr(jpeg, 1, 2)) <> 'FFD8'");
}

// A library of `photos` whose stored previews are JPEG, as an older version
// left them, on a volume of its own of `size`.
LibraryAppRun::Options olderPreviewsOnTheirOwnVolume(int photos, std::unique_ptr<FullVolume>& volume,
                                                     const std::string& size) {
    return {.library = {.archives = {{"Trips", "Photos/Trips", photos, true, 800, 533}},
                        .collections = {},
                        .withModel = false},
            .moreHome = [&volume, size](const fs::path& home) {
                storeJPEGPreviews(home);
                libraryOnItsOwnVolume(volume, size)(home);
            }};
}

}  // namespace

// The idle preview upgrade writes to the library's volume. Fault caught: it
// went on writing to a disk with no room and no banner at all. On a disk below
// the low-space threshold it writes nothing: the activity panel's banner says
// why and names the disk, and the upgrade's row says what it waits for. Once
// there is room, the banner goes and the row no longer waits for space; no
// preview is lost.
TEST(AppFullDiskTests, ThePreviewUpgradeOnALowDiskWritesNothingAndSaysWhyWithTheBanner) {
    constexpr int photos = 24;
    std::unique_ptr<FullVolume> volume;
    LibraryAppRun run(olderPreviewsOnTheirOwnVolume(photos, volume, "256m"));
    ASSERT_TRUE(volume);
    const auto library = volume->mountPoint();

    const std::string message = "Preview upgrades paused so they won\u2019t fill the disk mounted at " +
                                library.string() + ". Free up space on it and they resume on their own.";
    const std::string waiting = "Upgrading your previews, Waiting for free disk space \u00B7 0 upgraded";
    const auto panel = openActivityPanel(run, [&](const AccessibleTree& tree) {
        return tree.mentions(message) && startingWith(tree, "list item", waiting);
    });
    EXPECT_NE(panel.find("alert", "Your computer is low on disk space"), nullptr) << panel.describe();
    run.shot("upgrade-on-a-low-disk");
    EXPECT_EQ(avifPreviewsIn(library), 0) << "the upgrade wrote on the low disk";

    // Room again: the banner goes, and the upgrade no longer waits for space.
    volume->resize("3g");
    const auto roomy = run.waitFor([&](const AccessibleTree& tree) {
        return !tree.mentions(message) && startingWith(tree, "list item", "Upgrading your previews, ") &&
               !startingWith(tree, "list item", "Upgrading your previews, Waiting for free disk space");
    });
    run.shot("upgrade-with-room");
    EXPECT_EQ(roomy.find("alert", "Your computer is low on disk space"), nullptr) << roomy.describe();
    EXPECT_EQ(run.stop(), 0) << run.app().output();
    EXPECT_EQ(numberFrom(library / "previews.sqlite", "SELECT count(*) FROM preview"), photos);
    expectTheLibraryWhole(library);
}

// The same library on a disk with room: once the user is idle, the upgrade
// makes every stored preview AVIF from its original, and its row counts them
// all rather than setting any aside as waiting for its original.
TEST(AppFullDiskTests, ThePreviewUpgradeOnARoomyDiskUpgradesEveryPreview) {
    constexpr int photos = 24;
    std::unique_ptr<FullVolume> volume;
    LibraryAppRun run(olderPreviewsOnTheirOwnVolume(photos, volume, "3g"));
    ASSERT_TRUE(volume);
    const auto library = volume->mountPoint();

    const std::string done = "Upgrading your previews, " + std::to_string(photos) + " upgraded \u00B7 " +
                             std::to_string(photos) + " checked";
    const auto panel = openActivityPanel(run, [&](const AccessibleTree& tree) {
        return startingWith(tree, "list item", "Upgrading your previews, ") &&
               (startingWith(tree, "list item", done) ||
                tree.mentions("waiting for available originals or supported formats"));
    });
    run.shot("upgrade-on-a-roomy-disk");
    EXPECT_NE(startingWith(panel, "list item", done), nullptr) << panel.describe();
    EXPECT_EQ(run.stop(), 0) << run.app().output();
    EXPECT_EQ(avifPreviewsIn(library), photos);
    EXPECT_EQ(numberFrom(library / "previews.sqlite", "SELECT count(*) FROM preview"), photos);
    expectTheLibraryWhole(library);
}
