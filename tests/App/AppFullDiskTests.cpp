// A user whose disk fills up, met from outside: the library's folder is a
// small volume of its own (a tmpfs the test fills to its last byte). What the
// user asks for is refused where they asked, in words that name the full
// disk, and nothing already in the library is lost.

#include "support/Eventually.h"
#include "support/FullVolume.h"
#include "support/LibraryAppRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace pax::testing;

// Moves the library written into the home onto a volume of its own.
std::function<void(const fs::path&)> libraryOnItsOwnVolume(std::unique_ptr<FullVolume>& volume) {
    return [&volume](const fs::path& home) {
        const auto library = home / ".local/share/Drevan";
        const auto aside = home / "library-aside";
        fs::rename(library, aside);
        volume = std::make_unique<FullVolume>(library, "256m");
        fs::copy(aside, library, fs::copy_options::recursive);
        fs::remove_all(aside);
    };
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
    for (const char* file : {"index.sqlite", "previews.sqlite"})
        EXPECT_EQ(integrityOf(volume->mountPoint() / file), "ok") << file;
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
    int databases = 0;
    for (const auto& entry : fs::directory_iterator(volume->mountPoint())) {
        if (entry.path().extension() != ".sqlite") continue;
        ++databases;
        EXPECT_EQ(integrityOf(entry.path()), "ok") << entry.path();
    }
    EXPECT_GE(databases, 2);
}
