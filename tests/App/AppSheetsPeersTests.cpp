// The library window's sheets in the real application, opened from the
// sidebar's menu as a user opens them: what a screen reader reads in them,
// what the X server shows of them, and the library database after them.

#include "support/AppLibrary.h"
#include "support/Eventually.h"
#include "support/OutsidePeers.h"
#include "support/RunningApp.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace pax::testing;

struct SheetsRun {
    AccessibilityBus bus;
    std::unique_ptr<RunningApp> app;
    QString window;
    int shots = 0;

    SheetsRun() {
        RunningApp::Options options;
        options.environment = bus.applicationEnvironment();
        options.prepareHome = [](const fs::path& home) {
            LibraryFixture library;
            library.archives = {{"Trips", "Photos/Trips", 3}, {"Studio", "Photos/Studio", 2}};
            prepareLibrary(home, library);
            // The photos carry no camera: kept when the library is scanned again.
            QSettings(QString::fromStdString((home / ".config/Paxellon/Paxellon.ini").string()),
                      QSettings::IniFormat)
                .setValue(QStringLiteral("ignoreNonCameraImages"), false);
        };
        app = std::make_unique<RunningApp>(options);
        const auto windows = app->windowIds(QStringLiteral("Paxellon"));
        if (windows.size() != 1) throw std::runtime_error("expected one main window:\n" + app->output());
        window = windows.front();
    }

    const QString& display() const { return app->display(); }
    AccessibleTree waitFor(const std::function<bool(const AccessibleTree&)>& condition) {
        return bus.waitForTree(display(), condition);
    }
    QImage shot() {
        return captureWindow(display(), window, app->home() / ("sheet-" + std::to_string(++shots) + ".png"));
    }
    // The sidebar row's menu item, chosen with the pointer.
    void chooseFromRowMenu(const std::string& row, const std::string& item) {
        const auto sidebar =
            waitFor([&](const AccessibleTree& tree) { return tree.find("list item", row) != nullptr; });
        const QPoint at = sidebar.find("list item", row)->extents.center();
        runTool(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                 QStringLiteral("click"), QStringLiteral("3")},
                display());
        const auto menu = waitFor([&](const AccessibleTree& tree) {
            const auto* entry = tree.find("menu item", item);
            return entry && !entry->extents.isEmpty();
        });
        clickAt(display(), menu.find("menu item", item)->extents.center());
    }
    std::string sql(const std::string& statement) const {
        auto output =
            runTool(QStringLiteral("sqlite3"),
                    {QString::fromStdString((app->expectedLibraryFolder() / "index.sqlite").string()),
                     QString::fromStdString(statement)})
                .output;
        while (!output.empty() && output.back() == '\n') output.pop_back();
        return output;
    }
};

// Where the sheet lies on the window, from its dialog's extents.
QRect sheetArea(const AccessibleTree& tree, const QRect& window) {
    for (const auto& node : tree.nodes)
        if (node.showing && node.role == "dialog" && !node.extents.isEmpty())
            return node.extents.translated(-window.topLeft());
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
// where a screen reader finds its dialog and buttons, closed by Return.
// Faults caught: a sheet that is not drawn on a real display, one that
// Return does not close.
TEST(AppSheetsPeersTests, TheStorageSheetFromTheSidebarMenuIsDrawnAndReturnClosesIt) {
    SheetsRun run;
    const QRect window = windowGeometry(run.display(), run.window);
    const QImage before = run.shot();
    run.chooseFromRowMenu("Trips", "Get Info");
    const auto sheet = run.waitFor([](const AccessibleTree& tree) {
        return tree.find("push button", "Done") && tree.find("push button", "Clear Previews");
    });
    const QRect covered = sheetArea(sheet, window);
    ASSERT_FALSE(covered.isEmpty()) << sheet.describe();
    const QImage shown = run.shot();
    EXPECT_GT(changedPixels(before, shown, covered), covered.width() * covered.height() / 3)
        << "the sheet is not drawn where it is read";
    EXPECT_GT(distinctColours(shown, covered), 8u);

    pressKeys(run.display(), run.window, QStringLiteral("Return"));
    run.waitFor([](const AccessibleTree& tree) {
        return tree.find("push button", "Done") == nullptr && tree.find("list item", "Trips") != nullptr;
    });
    EXPECT_EQ(run.app->stop(SIGTERM), 0) << run.app->output();
}

// "Excluded Folders…" opens the exclusions sheet over the archive's root;
// Cancel saves nothing: the rows stay as they were. Faults caught: a sheet
// not drawn, a cancel that writes, the sheet staying open.
TEST(AppSheetsPeersTests, TheExclusionsSheetFromTheSidebarMenuIsDrawnAndCancelChangesNothing) {
    SheetsRun run;
    const std::string rows = "SELECT count(*) FROM photo";
    const std::string before = run.sql(rows);
    ASSERT_EQ(before, "5");
    const std::string excluded = "SELECT excludedPaths FROM archive WHERE name = 'Studio'";
    const std::string excludedBefore = run.sql(excluded);
    const QRect window = windowGeometry(run.display(), run.window);
    const QImage empty = run.shot();
    run.chooseFromRowMenu("Studio", "Excluded Folders\u2026");
    const auto sheet = run.waitFor([](const AccessibleTree& tree) {
        return tree.find("push button", "Cancel") && tree.find("push button", "Save") &&
               tree.find("label", "No subfolders here \u2014 nothing to exclude.");
    });
    EXPECT_FALSE(sheet.mentions("Opening this drive")) << sheet.describe();
    const QRect covered = sheetArea(sheet, window);
    ASSERT_FALSE(covered.isEmpty()) << sheet.describe();
    const QImage shown = run.shot();
    EXPECT_GT(changedPixels(empty, shown, covered), covered.width() * covered.height() / 3)
        << "the sheet is not drawn where it is read";

    clickAt(run.display(), sheet.find("push button", "Cancel")->extents.center());
    run.waitFor([](const AccessibleTree& tree) { return tree.find("push button", "Save") == nullptr; });
    EXPECT_EQ(run.sql(rows), before);
    EXPECT_EQ(run.sql(excluded), excludedBefore);
    EXPECT_EQ(run.app->stop(SIGTERM), 0) << run.app->output();
}
