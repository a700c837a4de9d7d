// The library window of the real application over a real library, as outside
// programs meet it: a screen reader's names through AT-SPI, keys and pointer
// drags through the X server, screenshots, and the sqlite3 program reading
// what the window stored.

#include "support/EventLoopPinger.h"
#include "support/Eventually.h"
#include "support/FakeDesktopPortal.h"
#include "support/LibraryAppRun.h"

#include <QJsonObject>
#include <QSettings>
#include <QUrl>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace pax::testing;

using Names = std::vector<std::string>;

const std::string onlineSentence = "Online \u00B7 connected directly (wired)";
const std::string offlineSentence =
    "Not connected. Search still works from stored previews; reconnect for full resolution and indexing.";

// Trips holds the nested archive Beach; Old Drive is on a drive that is not plugged in.
LibraryFixture realLibrary() {
    LibraryFixture library;
    library.archives = {{"Trips", "Photos/Trips", 3},
                        {"Beach", "Photos/Trips/Beach", 2},
                        {"Studio", "Photos/Studio", 2},
                        {"Old Drive", "Old", 1, false}};
    library.collections = {"Family", "Favourites"};
    return library;
}

struct LibraryWindowRun : LibraryAppRun {
    explicit LibraryWindowRun(std::function<void(const fs::path&)> moreHome = {})
        : LibraryAppRun({.library = realLibrary(), .moreHome = std::move(moreHome)}) {}
};

// The stored sidebar width, as the settings file holds it.
std::optional<double> storedSidebarWidth(const fs::path& home) {
    const QSettings file(QString::fromStdString((home / ".config/Paxellon/WindowState.conf").string()),
                         QSettings::IniFormat);
    const auto value = file.value(QStringLiteral("main/library.sidebarDividerWidth"));
    if (!value.isValid()) return std::nullopt;
    return value.toDouble();
}

// The sidebar's rows as read aloud, top to bottom on the screen.
std::vector<std::string> rowsTopDown(const AccessibleTree& tree) {
    std::vector<const AccessibleNode*> rows;
    for (const auto& node : tree.nodes)
        if (node.showing && node.role == "list item") rows.push_back(&node);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto* a, const auto* b) { return a->extents.y() < b->extents.y(); });
    std::vector<std::string> names;
    for (const auto* row : rows) names.push_back(row->name);
    return names;
}

// The Expand or Collapse button inside a sidebar row.
const AccessibleNode* disclosureOf(const AccessibleTree& tree, const std::string& rowName) {
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
        if (tree.nodes[i].role != "list item" || tree.nodes[i].name != rowName) continue;
        for (std::size_t j = i + 1; j < tree.nodes.size() && tree.nodes[j].depth > tree.nodes[i].depth; ++j)
            if (tree.nodes[j].showing && (tree.nodes[j].name == "Expand" || tree.nodes[j].name == "Collapse"))
                return &tree.nodes[j];
    }
    return nullptr;
}

// Waits until the stored width is `expected`, give or take a pixel of the drag.
bool eventuallyStored(const fs::path& home, double expected) {
    return eventually([&] {
        const auto stored = storedSidebarWidth(home);
        return stored && std::abs(*stored - expected) <= 1.5;
    });
}

// The widest showing list item: the sidebar's rows span its width.
int sidebarRowWidth(const AccessibleTree& tree) {
    int widest = 0;
    for (const auto& node : tree.nodes)
        if (node.showing && node.role == "list item") widest = std::max(widest, node.extents.width());
    return widest;
}

}  // namespace

TEST(AppLibraryWindowPeersTests, AScreenReaderReadsTheToolbarTheSidebarAndTheDriveSentences) {
    LibraryWindowRun run;
    const auto tree = run.sidebarShown();

    EXPECT_NE(tree.find("push button", "Hide Sidebar"), nullptr) << tree.describe();
    EXPECT_NE(tree.find("push button", "Back"), nullptr) << tree.describe();
    EXPECT_NE(tree.find("push button", "Forward"), nullptr) << tree.describe();

    // Top-level archives in stored order, then the collections in theirs.
    const auto rows = rowsTopDown(tree);
    const auto at = [&](const std::string& name) { return std::find(rows.begin(), rows.end(), name); };
    ASSERT_NE(at("Trips"), rows.end()) << tree.describe();
    EXPECT_LT(at("Trips"), at("Studio")) << tree.describe();
    EXPECT_LT(at("Studio"), at("Old Drive")) << tree.describe();
    EXPECT_LT(at("Old Drive"), at("Family")) << tree.describe();
    EXPECT_LT(at("Family"), at("Favourites")) << tree.describe();
    // The nested archive shows once its parent is opened.
    EXPECT_EQ(at("Beach"), rows.end()) << tree.describe();
    const auto* expand = disclosureOf(tree, "Trips");
    ASSERT_NE(expand, nullptr) << tree.describe();
    clickAt(run.display(), expand->extents.center());
    const auto opened = run.waitFor([](const AccessibleTree& now) { return now.find("list item", "Beach"); });
    const auto openedRows = rowsTopDown(opened);
    const auto beach = std::find(openedRows.begin(), openedRows.end(), "Beach");
    ASSERT_NE(beach, openedRows.begin());
    EXPECT_EQ(*(beach - 1), "Trips") << opened.describe();

    // One sentence per archive row: the unplugged drive is not connected, the others are online.
    const auto sentences = [&](const std::string& sentence) {
        return std::count_if(opened.nodes.begin(), opened.nodes.end(), [&](const AccessibleNode& node) {
            return node.showing && node.name == sentence;
        });
    };
    EXPECT_EQ(sentences(offlineSentence), 1) << opened.describe();
    EXPECT_EQ(sentences(onlineSentence), 3) << opened.describe();

    // This home has no Shotwell library: no row offers one.
    EXPECT_EQ(opened.find("list item", "Shotwell Photo Library"), nullptr) << opened.describe();
    EXPECT_FALSE(opened.mentions("iCloud")) << opened.describe();

    EXPECT_EQ(run.stop(), 0) << run.app().output();
}

// The drive sentence a sidebar row reads, as a screen reader finds it among
// the row's children (its buttons and its counts line aside); empty when
// there is none.
std::string driveSentenceOf(const AccessibleTree& tree, const std::string& rowName) {
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
        if (tree.nodes[i].role != "list item" || tree.nodes[i].name != rowName) continue;
        for (std::size_t j = i + 1; j < tree.nodes.size() && tree.nodes[j].depth > tree.nodes[i].depth; ++j)
            if (tree.nodes[j].showing && tree.nodes[j].role != "push button" &&
                tree.nodes[j].role != "label" && !tree.nodes[j].name.empty())
                return tree.nodes[j].name;
    }
    return {};
}

// An archive's folder deleted while the application runs reads as not
// connected at the next check of the drives, never as a folder that does not
// answer and will be retried. Fault caught: the deleted folder taken for a
// time-out ("The folder is not responding. Paxellon will retry
// automatically.").
TEST(AppLibraryWindowPeersTests, AnArchiveWhoseFolderWasDeletedReadsAsNotConnected) {
    LibraryAppRun::Options options;
    options.library.archives = {{"Trips", "Photos/Trips", 2}, {"Studio", "Photos/Studio", 2}};
    options.library.withModel = false;
    LibraryAppRun run(std::move(options));
    run.waitFor([](const AccessibleTree& tree) { return driveSentenceOf(tree, "Studio") == onlineSentence; });
    fs::remove_all(run.home() / "Photos/Studio");
    // The drives are checked every few seconds, each answer kept for half a minute.
    const auto gone = run.waitFor([](const AccessibleTree& tree) {
        return driveSentenceOf(tree, "Studio") != onlineSentence && !driveSentenceOf(tree, "Studio").empty();
    });
    EXPECT_EQ(driveSentenceOf(gone, "Studio"), offlineSentence) << gone.describe();
    EXPECT_EQ(driveSentenceOf(gone, "Trips"), onlineSentence) << gone.describe();
    run.shot("deleted-folder");
    EXPECT_EQ(run.stop(), 0) << run.app().output();
}

TEST(AppLibraryWindowPeersTests, TheSidebarIsDrawnAndItsToggleKeyHidesAndBringsItBack) {
    LibraryWindowRun run;
    run.sidebarShown();
    const auto shown = captureWindow(run.display(), run.window(), run.home() / "sidebar.png");
    // The sidebar's strip (names, dots, icons) is drawn, not blank.
    const QRect sidebarStrip(8, 80, 200, 300);
    EXPECT_GT(distinctColours(shown, sidebarStrip), 12u);

    pressKeys(run.display(), run.window(), QStringLiteral("ctrl+alt+s"));
    const auto hidden = run.waitFor([](const AccessibleTree& tree) {
        return tree.find("list item", "Trips") == nullptr &&
               tree.find("push button", "Show Sidebar") != nullptr;
    });
    const auto without = captureWindow(run.display(), run.window(), run.home() / "no-sidebar.png");
    EXPECT_LT(distinctColours(without, sidebarStrip), distinctColours(shown, sidebarStrip))
        << hidden.describe();

    pressKeys(run.display(), run.window(), QStringLiteral("ctrl+alt+s"));
    run.waitFor([](const AccessibleTree& tree) {
        return tree.find("list item", "Trips") != nullptr &&
               tree.find("push button", "Hide Sidebar") != nullptr;
    });
    EXPECT_EQ(run.stop(), 0) << run.app().output();
}

// Back and Forward walk the places chosen in the sidebar by their keys, and a
// screen reader reads each button as unavailable while there is nowhere to go
// that way, and the place shown in the window's title. Faults caught: keys
// that do not walk the history, a dimmed button that still reads as one that
// works, a title only the eye can read.
TEST(AppLibraryWindowPeersTests, BackAndForwardWalkThePlacesChosenAndReadAsUnavailableWhenTheyCannot) {
    LibraryWindowRun run;
    const auto display = run.display();
    const auto selectedRow = [&](const std::string& name) {
        return [name](const AccessibleTree& tree) {
            const auto* row = tree.find("list item", name);
            return row && row->selected;
        };
    };
    const auto available = [](const AccessibleTree& tree, const std::string& button) {
        const auto* found = tree.find("push button", button);
        return found && found->enabled;
    };
    const auto buttonsRead = [&](bool back, bool forward) {
        return [=](const AccessibleTree& tree) {
            return tree.find("push button", "Back") && tree.find("push button", "Forward") &&
                   available(tree, "Back") == back && available(tree, "Forward") == forward;
        };
    };
    run.sidebarShown();
    run.waitFor(buttonsRead(false, false));

    run.selectRow("Studio");
    run.selectRow("Favourites");
    run.waitFor(buttonsRead(true, false));

    pressKeys(display, run.window(), QStringLiteral("ctrl+bracketleft"));
    const auto wentBack = run.waitFor(selectedRow("Studio"));
    EXPECT_FALSE(wentBack.find("list item", "Favourites")->selected) << wentBack.describe();
    run.waitFor([](const AccessibleTree& tree) { return tree.find("heading", "Studio") != nullptr; });
    run.waitFor([&](const AccessibleTree& tree) { return available(tree, "Forward"); });

    pressKeys(display, run.window(), QStringLiteral("ctrl+bracketright"));
    run.waitFor(selectedRow("Favourites"));
    run.waitFor(buttonsRead(true, false));
    EXPECT_EQ(run.stop(), 0) << run.app().output();
}

TEST(AppLibraryWindowPeersTests, DraggingTheDividerResizesTheSidebarWithinItsBoundsAndKeepsTheWidth) {
    LibraryWindowRun run;
    const auto display = run.display();
    const auto before = run.sidebarShown();
    const int rowWidth = sidebarRowWidth(before);
    const QRect window = run.geometry();
    const auto* trips = before.find("list item", "Trips");
    ASSERT_NE(trips, nullptr);
    // The divider is the sidebar's right edge: the default width is 260.
    const int y = trips->extents.center().y();
    const int divider = window.x() + 260;

    dragPointer(display, QPoint(divider, y), QPoint(divider + 120, y));
    const auto wider =
        run.waitFor([&](const AccessibleTree& tree) { return sidebarRowWidth(tree) >= rowWidth + 100; });
    EXPECT_LE(sidebarRowWidth(wider), rowWidth + 140) << wider.describe();
    ASSERT_TRUE(eventuallyStored(run.home(), 380.0)) << storedSidebarWidth(run.home()).value_or(-1);

    // Far to the right: the sidebar stops at its widest, 520.
    dragPointer(display, QPoint(divider + 120, y), QPoint(window.x() + 900, y));
    ASSERT_TRUE(eventuallyStored(run.home(), 520.0)) << storedSidebarWidth(run.home()).value_or(-1);
    run.waitFor([&](const AccessibleTree& tree) { return sidebarRowWidth(tree) == rowWidth + 260; });

    // And far to the left: at its narrowest, 224.
    dragPointer(display, QPoint(window.x() + 520, y), QPoint(window.x() + 40, y));
    ASSERT_TRUE(eventuallyStored(run.home(), 224.0)) << storedSidebarWidth(run.home()).value_or(-1);
    EXPECT_EQ(run.stop(), 0) << run.app().output();
}

TEST(AppLibraryWindowPeersTests, AnUnsoundStoredWidthIsMadeSoundBeforeTheSidebarUsesIt) {
    struct Case {
        const char* stored;
        int width;
    };
    // The first case measures the rows of a sidebar of known width.
    const Case cases[] = {{"300", 300}, {"abc", 260}, {"1e308", 520}, {"100", 224}, {"inf", 260}};
    int rowsOf300 = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        LibraryWindowRun run([&](const fs::path& home) {
            QSettings file(QString::fromStdString((home / ".config/Paxellon/WindowState.conf").string()),
                           QSettings::IniFormat);
            file.setValue(QStringLiteral("main/library.sidebarDividerWidth"), QString::fromLatin1(c.stored));
        });
        const int rows = sidebarRowWidth(run.sidebarShown());
        if (rowsOf300 == 0) rowsOf300 = rows;
        EXPECT_EQ(rows - rowsOf300, c.width - 300);
        EXPECT_EQ(run.stop(), 0) << run.app().output();
    }
}

// Drops that are not one photo, from another application's window: each is
// refused with the notice, and the window goes on answering.
TEST(AppLibraryWindowPeersTests, BadDropsFromAnotherApplicationBringTheNoticeAndTheWindowGoesOn) {
    LibraryWindowRun run([](const fs::path& home) {
        const auto drops = home / "drops";
        fs::create_directories(drops / "a folder.jpg");
        std::ofstream(drops / "notes.txt") << "not a photo\n";
        if (::mkfifo((drops / "pipe.jpg").c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        fs::copy_file(home / "Photos/Studio/IMG_1001.jpg", drops / "one.jpg");
        fs::copy_file(home / "Photos/Studio/IMG_1002.jpg", drops / "two.jpg");
        std::ofstream(drops / "vanished.jpg") << "soon gone";
    });
    run.sidebarShown();
    const auto drops = run.home() / "drops";
    const auto file = [&](const char* name) {
        return QUrl::fromLocalFile(QString::fromStdString((drops / name).string()))
            .toString(QUrl::FullyEncoded);
    };
    fs::remove(drops / "vanished.jpg");

    const std::string notice = "Drop one photo at a time to find similar images.";
    struct Case {
        const char* what;
        QStringList urls;
    };
    const Case cases[] = {
        {"two photos", {file("one.jpg"), file("two.jpg")}},
        {"a text file", {file("notes.txt")}},
        {"a FIFO", {file("pipe.jpg")}},
        {"a folder", {file("a folder.jpg")}},
        {"a web address", {QStringLiteral("https://example.com/photo.jpg")}},
        {"a vanished file", {file("vanished.jpg")}},
    };
    const QRect window = run.geometry();
    const QPoint target = window.topLeft() + QPoint(window.width() * 2 / 3, window.height() / 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DragSource source(run.display(), QPoint(1160, 920), c.urls);
        source.dragTo(target);
        run.waitFor([&](const AccessibleTree& tree) { return tree.mentions(notice); });
        // Escape dismisses it; the window reads as before.
        pressKeys(run.display(), run.window(), QStringLiteral("Escape"));
        run.waitFor([&](const AccessibleTree& tree) {
            return !tree.mentions(notice) && tree.find("list item", "Trips") != nullptr;
        });
    }

    // One photo is taken: the search by it starts and no notice comes. A
    // collection selected gives way to the whole library, where the search
    // runs; an archive selected stays.
    struct Accepted {
        const char* selected;
        const char* searchedIn;
    };
    const Accepted accepted[] = {{"Family", "All Photos"}, {"Studio", "Studio"}};
    for (const auto& a : accepted) {
        SCOPED_TRACE(std::string("one photo while ") + a.selected + " is selected");
        run.selectRow(a.selected);
        DragSource photo(run.display(), QPoint(1160, 920), {file("one.jpg")});
        photo.dragTo(target);
        const auto searching = run.waitFor([&](const AccessibleTree& tree) {
            const auto* scope = tree.find("list item", a.searchedIn);
            return tree.find("push button", "Clear photo search") && scope && scope->selected;
        });
        EXPECT_FALSE(searching.mentions(notice)) << searching.describe();
        clickAt(run.display(), searching.find("push button", "Clear photo search")->extents.center());
        run.waitFor(
            [](const AccessibleTree& tree) { return !tree.find("push button", "Clear photo search"); });
    }
    EXPECT_EQ(run.stop(), 0) << run.app().output();
}

// A refused drop while the viewer is open: one notice, presented over the
// viewer, and dismissing it leaves the viewer open; the window does not
// present it again once the viewer closes. Faults caught: a notice shown
// twice or lost, a dismissal that closes the viewer.
TEST(AppLibraryWindowPeersTests, ARefusedDropWhileTheViewerIsOpenIsNoticedOnceOverTheViewer) {
    LibraryWindowRun run([](const fs::path& home) {
        fs::create_directories(home / "drops");
        std::ofstream(home / "drops/notes.txt") << "not a photo\n";
    });
    const std::string notice = "Drop one photo at a time to find similar images.";
    const auto tile = [](const AccessibleTree& tree) -> const AccessibleNode* {
        for (const auto& node : tree.nodes)
            if (node.showing && node.role == "push button" && node.name.ends_with(".jpg") &&
                !node.extents.isEmpty())
                return &node;
        return nullptr;
    };
    const auto grid = run.waitFor([&](const AccessibleTree& tree) { return tile(tree) != nullptr; });
    const std::string photo = tile(grid)->name;
    clickAt(run.display(), tile(grid)->extents.center());
    // The viewer reads the photo's name beside its own buttons.
    const auto viewerShown = [photo](const AccessibleTree& tree) {
        return tree.find("push button", "Full Screen") != nullptr && tree.find("label", photo) != nullptr;
    };
    run.waitFor(viewerShown);

    const QRect window = run.geometry();
    DragSource source(run.display(), QPoint(1160, 920),
                      {QUrl::fromLocalFile(QString::fromStdString((run.home() / "drops/notes.txt").string()))
                           .toString(QUrl::FullyEncoded)});
    source.dragTo(window.topLeft() + QPoint(window.width() * 2 / 3, window.height() / 2));
    const auto noticed = run.waitFor([&](const AccessibleTree& tree) { return tree.mentions(notice); });
    EXPECT_TRUE(viewerShown(noticed)) << noticed.describe();
    const auto notices =
        std::count_if(noticed.nodes.begin(), noticed.nodes.end(),
                      [&](const AccessibleNode& node) { return node.showing && node.name == notice; });
    EXPECT_EQ(notices, 1) << noticed.describe();

    pressKeys(run.display(), run.window(), QStringLiteral("Escape"));
    const auto dismissed = run.waitFor([&](const AccessibleTree& tree) { return !tree.mentions(notice); });
    EXPECT_TRUE(viewerShown(dismissed)) << dismissed.describe();
    pressKeys(run.display(), run.window(), QStringLiteral("Escape"));
    const auto closed = run.waitFor([&](const AccessibleTree& tree) { return !viewerShown(tree); });
    EXPECT_FALSE(closed.mentions(notice)) << closed.describe();
    EXPECT_EQ(run.stop(), 0) << run.app().output();
}

// Rows dragged in the sidebar: the order the library stores, as sqlite3 reads
// it, and the order the screen reader reads. A nested archive keeps its place
// in the stored order when its parent moves.
TEST(AppLibraryWindowPeersTests, DraggedSidebarRowsAreStoredInTheirNewOrder) {
    LibraryWindowRun run;
    const auto display = run.display();
    const auto archiveOrder = [&] { return run.sql("SELECT name FROM archive ORDER BY sortOrder, id"); };
    const auto collectionOrder = [&] {
        return run.sql("SELECT name FROM collection ORDER BY sortOrder, id");
    };
    ASSERT_EQ(archiveOrder(), (Names{"Trips", "Beach", "Studio", "Old Drive"}));
    ASSERT_EQ(collectionOrder(), (Names{"Family", "Favourites"}));

    const auto dragRow = [&](const std::string& row, const std::string& onto) {
        const auto tree = run.sidebarShown();
        const auto* from = tree.find("list item", row);
        const auto* to = tree.find("list item", onto);
        ASSERT_TRUE(from && to) << tree.describe();
        dragPointer(display, from->extents.center(), to->extents.center());
    };
    const auto readsInOrder = [](const Names& wanted) {
        return [wanted](const AccessibleTree& tree) {
            const auto rows = rowsTopDown(tree);
            Names seen;
            for (const auto& name : rows)
                if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) seen.push_back(name);
            return seen == wanted;
        };
    };
    struct Case {
        const char* row;
        const char* onto;
        Names shown;   // the rows on screen, top-level archives or collections
        Names stored;  // the stored order
        bool archives;
        // A drag done first whose rows may not trade places; the case's own
        // drag, handled after it, shows it was handled.
        const char* refusedFrom = nullptr;
        const char* refusedOnto = nullptr;
    };
    const Case cases[] = {
        // Up: it takes the target's place.
        {"Studio",
         "Trips",
         {"Studio", "Trips", "Old Drive"},
         {"Studio", "Trips", "Beach", "Old Drive"},
         true},
        // Down, past the nested archive's row in the stored list: Beach stays where it was.
        {"Trips",
         "Old Drive",
         {"Studio", "Old Drive", "Trips"},
         {"Studio", "Beach", "Old Drive", "Trips"},
         true},
        // A collection dropped on an archive moves nothing.
        {"Favourites",
         "Family",
         {"Favourites", "Family"},
         {"Favourites", "Family"},
         false,
         "Family",
         "Studio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.row) + " onto " + c.onto);
        if (c.refusedFrom) dragRow(c.refusedFrom, c.refusedOnto);
        dragRow(c.row, c.onto);
        run.waitFor(readsInOrder(c.shown));
        const auto stored = [&] { return c.archives ? archiveOrder() : collectionOrder(); };
        EXPECT_TRUE(eventually([&] { return stored() == c.stored; }));
        EXPECT_EQ(stored(), c.stored);
    }
    EXPECT_EQ(archiveOrder(), (Names{"Studio", "Beach", "Old Drive", "Trips"}));
    EXPECT_EQ(run.stop(), 0) << run.app().output();
}

// Collections named through the window's prompts, typed as a user types:
// what the library stores is the trimmed name exactly as typed, and the row
// reads it as plain text.
TEST(AppLibraryWindowPeersTests, CollectionsNamedInThePromptsAreStoredTrimmedAndReadAsTyped) {
    LibraryWindowRun run;
    const auto display = run.display();
    const auto collections = [&] { return run.sql("SELECT name FROM collection ORDER BY sortOrder, id"); };
    const auto promptField = [&] {
        return run.waitFor([](const AccessibleTree& tree) { return tree.find("", "Name") != nullptr; });
    };
    // Types into the open prompt's name field, replacing what it holds, and ends with `endKey`.
    const auto typeIntoPrompt = [&](const QString& text, const char* endKey) {
        const auto tree = promptField();
        clickAt(display, tree.find("", "Name")->extents.center());
        pressKeys(display, run.window(), QStringLiteral("ctrl+a"));
        if (!text.isEmpty()) typeText(display, run.window(), text);
        pressKeys(display, run.window(), QString::fromLatin1(endKey));
        run.waitFor([](const AccessibleTree& now) { return now.find("", "Name") == nullptr; });
    };
    const auto openNewCollection = [&] {
        const auto tree = run.sidebarShown();
        const auto* add = tree.find("list item", "New Collection\u2026");
        ASSERT_NE(add, nullptr) << tree.describe();
        clickAt(display, add->extents.center());
    };
    const auto openRename = [&](const std::string& row) {
        const auto tree = run.sidebarShown();
        const auto* found = tree.find("list item", row);
        ASSERT_NE(found, nullptr) << tree.describe();
        clickAt(display, found->extents.center(), true);
        const auto menu = run.waitFor(
            [](const AccessibleTree& now) { return now.find("menu item", "Rename\u2026") != nullptr; });
        clickAt(display, menu.find("menu item", "Rename\u2026")->extents.center());
    };

    // Created: spaces around the name go, markup stays text.
    openNewCollection();
    typeIntoPrompt(QStringLiteral("  Road <b>Trip</b>  "), "Return");
    run.waitFor([](const AccessibleTree& tree) { return tree.find("list item", "Road <b>Trip</b>"); });
    ASSERT_TRUE(eventually([&] { return collections().size() == 3; }));
    EXPECT_EQ(collections(), (Names{"Family", "Favourites", "Road <b>Trip</b>"}));

    // A prompt left with Escape creates nothing.
    openNewCollection();
    typeIntoPrompt(QStringLiteral("Never"), "Escape");
    EXPECT_EQ(collections(), (Names{"Family", "Favourites", "Road <b>Trip</b>"}));

    // Renamed: a name that looks like a path is only a name.
    openRename("Family");
    typeIntoPrompt(QStringLiteral("../Family/2024 "), "Return");
    run.waitFor([](const AccessibleTree& tree) { return tree.find("list item", "../Family/2024"); });
    ASSERT_TRUE(eventually([&] {
        const auto names = collections();
        return !names.empty() && names.front() == "../Family/2024";
    }));
    EXPECT_EQ(collections(), (Names{"../Family/2024", "Favourites", "Road <b>Trip</b>"}));

    // A name of only spaces is not taken: Return leaves the prompt open, a
    // screen reader hears why, and Escape keeps the old name; the rename after it, once stored, shows it
    // was handled.
    openRename("Favourites");
    {
        const auto tree = promptField();
        clickAt(display, tree.find("", "Name")->extents.center());
        pressKeys(display, run.window(), QStringLiteral("ctrl+a"));
        typeText(display, run.window(), QStringLiteral("   "));
        pressKeys(display, run.window(), QStringLiteral("Return"));
        const auto still = run.waitFor([](const AccessibleTree& now) {
            const auto* rename = now.find("push button", "Rename");
            return rename != nullptr && !rename->enabled;
        });
        EXPECT_NE(still.find("", "Name"), nullptr) << "Return took a name of spaces";
        // The reader hears why Rename is not offered.
        EXPECT_EQ(still.find("push button", "Rename")->description, "Type a name first.") << still.describe();
        pressKeys(display, run.window(), QStringLiteral("Escape"));
        run.waitFor([](const AccessibleTree& now) { return now.find("", "Name") == nullptr; });
    }
    openRename("Road <b>Trip</b>");
    typeIntoPrompt(QStringLiteral("Road Trip"), "Return");
    ASSERT_TRUE(eventually([&] {
        const auto names = collections();
        return !names.empty() && names.back() == "Road Trip";
    }));
    EXPECT_EQ(collections(), (Names{"../Family/2024", "Favourites", "Road Trip"}));
    const auto after = run.sidebarShown();
    EXPECT_NE(after.find("list item", "Favourites"), nullptr) << after.describe();
    EXPECT_EQ(run.sql("SELECT COUNT(*) FROM collectionphoto"), Names{"2"}) << "memberships untouched";
    EXPECT_EQ(run.stop(), 0) << run.app().output();
}

// "Add Drive or Folder" through the real folder panel and naming sheet: the
// library stores the archive under the typed name (trimmed, markup kept as
// text) or the folder's own name, at the chosen path, after every archive
// before it, and the sidebar reads it there. Faults caught: a panel that never
// shows or never answers (the button then stays dead), a cancel that adds, a
// name or path stored otherwise than chosen, a new archive ordered first.
TEST(AppLibraryWindowPeersTests, AFolderChosenInThePanelBecomesANamedArchiveAfterTheOthers) {
    LibraryWindowRun run([](const fs::path& home) {
        fs::create_directories(home / "Pictures/Summer 2024");
        fs::create_directories(home / "Pictures/Winter");
    });
    const auto display = run.display();
    const auto archives = [&] {
        return run.sql("SELECT name, lastResolvedPath FROM archive ORDER BY sortOrder, id");
    };
    const auto before = archives();
    ASSERT_EQ(before.size(), 4u);
    const auto pressAdd = [&] {
        const auto tree = run.waitFor([](const AccessibleTree& now) {
            const auto* add = now.find("push button", "Add Drive or Folder");
            return add && add->enabled;
        });
        clickAt(display, tree.find("push button", "Add Drive or Folder")->extents.center());
    };

    // Cancelled: nothing is added, and the button answers again (below).
    pressAdd();
    const auto panel =
        run.waitFor([](const AccessibleTree& tree) { return tree.find("push button", "Cancel"); });
    EXPECT_TRUE(panel.mentions("Choose a drive or folder to index.")) << panel.describe();
    clickAt(display, panel.find("push button", "Cancel")->extents.center());
    run.waitFor([](const AccessibleTree& tree) { return tree.find("push button", "Cancel") == nullptr; });
    EXPECT_EQ(archives(), before);

    struct Case {
        const char* folder;
        QString typed;  // replaces the proposed name; empty leaves the field blank
        std::string stored;
    };
    const Case cases[] = {
        {"Summer 2024", QStringLiteral("  Sommer <b>2024</b>  "), "Sommer <b>2024</b>"},
        {"Winter", QString(), "Winter"},
    };
    auto expected = before;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const auto folder = run.home() / "Pictures" / c.folder;
        pressAdd();
        run.chooseFolder(folder, "Add");
        // The naming sheet proposes the folder's name.
        const auto sheet =
            run.waitFor([](const AccessibleTree& tree) { return tree.find("text", "Archive name"); });
        EXPECT_EQ(sheet.find("text", "Archive name")->text, c.folder) << sheet.describe();
        // Its title and the folder's path are read too.
        EXPECT_TRUE(sheet.find("label", "Name this archive")) << sheet.describe();
        EXPECT_TRUE(sheet.find("label", folder.string())) << sheet.describe();
        clickAt(display, sheet.find("text", "Archive name")->extents.center());
        pressKeys(display, run.window(), QStringLiteral("ctrl+a"));
        pressKeys(display, run.window(), QStringLiteral("BackSpace"));
        if (!c.typed.isEmpty()) typeText(display, run.window(), c.typed);
        pressKeys(display, run.window(), QStringLiteral("Return"));

        expected.push_back(c.stored + "|" + folder.string());
        EXPECT_TRUE(eventually([&] { return archives().size() == expected.size(); }));
        EXPECT_EQ(archives(), expected);
        // Read in the sidebar after the archives before it.
        const auto tree = run.sidebarShown(c.stored);
        const auto rows = rowsTopDown(tree);
        const auto at = [&](const std::string& name) { return std::find(rows.begin(), rows.end(), name); };
        EXPECT_LT(at("Old Drive"), at(c.stored)) << tree.describe();
    }
    EXPECT_EQ(run.stop(), 0) << run.app().output();
}

// Where the desktop offers its own file chooser (its portal on the session
// bus), "Add Drive or Folder" asks it for one folder, modal for the main window,
// with the panel's message and button, and the application draws no chooser of
// its own meanwhile; the folder chosen there is named and added. Quitting while
// the desktop's chooser is up ends cleanly. Faults caught: Qt's own dialog
// over the window where the desktop has one (the unreadable chooser), files
// asked for or no window named, a chosen folder lost, a crash at quit while a
// chooser is up.
TEST(AppLibraryWindowPeersTests, WhereTheDesktopOffersItsChooserTheFolderToAddIsChosenThere) {
    LibraryWindowRun run([](const fs::path& home) { fs::create_directories(home / "Pictures/Autumn"); });
    const auto display = run.display();
    const auto folder = run.home() / "Pictures/Autumn";
    FakeDesktopPortal::Options held;
    held.uris = {QUrl::fromLocalFile(QString::fromStdString(folder.string())).toString()};
    held.hold = true;
    FakeDesktopPortal portal(run.busAddress(), held);
    const auto pressAdd = [&] {
        const auto tree = run.waitFor([](const AccessibleTree& now) {
            const auto* add = now.find("push button", "Add Drive or Folder");
            return add && add->enabled;
        });
        clickAt(display, tree.find("push button", "Add Drive or Folder")->extents.center());
    };

    pressAdd();
    ASSERT_TRUE(portal.waitForCalls(1)) << run.app().output();
    const auto call = portal.calls().front();
    EXPECT_TRUE(
        call.value("title").toString().startsWith(QStringLiteral("Choose a drive or folder to index.")))
        << call.value("title").toString().toStdString();
    const auto options = call.value("options").toObject();
    EXPECT_EQ(options.value("accept_label").toString(), QStringLiteral("Add"));
    EXPECT_TRUE(options.value("directory").toBool());
    EXPECT_FALSE(options.value("multiple").toBool());
    EXPECT_TRUE(options.value("modal").toBool());
    const auto parent = call.value("parent").toString();
    ASSERT_TRUE(parent.startsWith(QStringLiteral("x11:"))) << parent.toStdString();
    EXPECT_EQ(parent.mid(4).toULongLong(nullptr, 16), run.window().toULongLong(nullptr, 0))
        << "not modal for the main window";
    // The desktop's chooser is up: the window shows nothing of its own.
    handledSoFar(run.display(), run.window());
    const auto meanwhile = run.sidebarShown();
    EXPECT_FALSE(meanwhile.mentions("Choose a drive or folder to index.")) << meanwhile.describe();
    EXPECT_TRUE(std::none_of(meanwhile.nodes.begin(), meanwhile.nodes.end(), [](const AccessibleNode& node) {
        return node.showing && node.role == "dialog";
    })) << meanwhile.describe();

    portal.answerHeld();
    const auto sheet =
        run.waitFor([](const AccessibleTree& tree) { return tree.find("text", "Archive name"); });
    EXPECT_EQ(sheet.find("text", "Archive name")->text, "Autumn") << sheet.describe();
    EXPECT_TRUE(sheet.find("label", folder.string())) << sheet.describe();
    pressKeys(display, run.window(), QStringLiteral("Return"));
    EXPECT_TRUE(eventually([&] {
        const auto names = run.sql("SELECT name, lastResolvedPath FROM archive WHERE name = 'Autumn'");
        return names == Names{"Autumn|" + folder.string()};
    })) << run.app().output();
    run.sidebarShown("Autumn");

    // Asked again, and the application quits while the chooser is up.
    pressAdd();
    ASSERT_TRUE(portal.waitForCalls(2)) << run.app().output();
    EXPECT_EQ(run.stop(), 0) << run.app().output();
}

TEST(AppLibraryWindowPeersTests, TheWindowOverALibraryEndsCleanlyOnEachStopRequest) {
    for (int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signalNumber);
        RunningApp::Options options;
        options.prepareHome = [](const fs::path& home) { prepareLibrary(home, realLibrary()); };
        RunningApp app(options);
        // The window's views go in no fixed order; none may outlive what it borrows.
        EXPECT_EQ(app.stop(signalNumber), 0) << app.output();
    }
}

// Opening a library whose photos have lost their previews processes them
// again. The fixture's photos carry no camera data, so under the default
// settings ("Ignore images with no camera data" on) that run sets them aside:
// every row stays, for the same file, only no longer shown. Faults caught: a
// run that deletes or rewrites the rows it sets aside (lost data), photos set
// aside with the setting off, or kept with it on.
TEST(AppLibraryWindowPeersTests, PhotosWithoutCameraDataAreSetAsideNotLostWhenTheLibraryIsProcessedAgain) {
    const std::string rows = "SELECT id, archiveId, relativePath, fileSize FROM photo ORDER BY id";
    const std::string states = "SELECT DISTINCT processingState FROM photo";
    const std::string stamps = "SELECT updatedAt FROM photo ORDER BY id";
    // The stored state every row ends in: skipped with the setting on, complete with it off.
    for (const auto& [keep, state] : {std::pair{false, "6"}, std::pair{true, "4"}}) {
        SCOPED_TRACE(keep ? "setting off" : "default settings");
        std::string written, stamped;
        LibraryAppRun::Options options;
        options.library.archives = {{"Trips", "Photos/Trips", 3}};
        options.keepPhotosWithoutCamera = keep;
        options.moreHome = [&](const fs::path& home) {
            written = runTool(QStringLiteral("sqlite3"),
                              {QString::fromStdString((home / ".local/share/Drevan/index.sqlite").string()),
                               QString::fromStdString(rows)})
                          .output;
            stamped = runTool(QStringLiteral("sqlite3"),
                              {QString::fromStdString((home / ".local/share/Drevan/index.sqlite").string()),
                               QString::fromStdString(stamps)})
                          .output;
        };
        LibraryAppRun run(options);
        ASSERT_EQ(std::count(written.begin(), written.end(), '\n'), 3) << written;
        // Until the start-up run has been through every row: the rows start
        // complete, so the final state alone would not tell.
        const auto processed = [&] {
            if (run.sql(states) != Names{state}) return false;
            std::string now;
            for (const auto& line : run.sql(stamps)) now += line + "\n";
            return now != stamped;
        };
        for (int tries = 0; tries < 300 && !processed(); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(run.sql(states), Names{state});
        std::string now;
        for (const auto& line : run.sql(rows)) now += line + "\n";
        EXPECT_EQ(now, written) << "rows lost or rewritten";
        EXPECT_EQ(run.stop(), 0) << run.app().output();
    }
}
