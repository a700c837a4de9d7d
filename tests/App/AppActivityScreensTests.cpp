// The activity pill and panel of the real application while it rebuilds an
// archive's index, as the X server draws them and a screen reader reads them,
// beside what the index holds afterwards.

#include "support/EventLoopPinger.h"
#include "support/LibraryAppRun.h"

#include <QColor>
#include <QSettings>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace pax::testing;

// The theme's accent (the progress ring) and success (the check) colours.
const QColor accent(230, 57, 57);
const QColor success(52, 199, 89);

int pixelsNear(const QImage& image, const QRect& region, const QColor& colour, int tolerance = 40) {
    int count = 0;
    const QRect inside = region.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (std::abs(qRed(pixel) - colour.red()) <= tolerance &&
                std::abs(qGreen(pixel) - colour.green()) <= tolerance &&
                std::abs(qBlue(pixel) - colour.blue()) <= tolerance)
                ++count;
        }
    return count;
}

const AccessibleNode* startingWith(const AccessibleTree& tree, const std::string& role,
                                   const std::string& prefix) {
    for (const auto& node : tree.nodes)
        if (node.showing && node.role == role && node.name.rfind(prefix, 0) == 0 && !node.extents.isEmpty())
            return &node;
    return nullptr;
}

// Big is large enough that its rebuild runs for a while, on a loaded machine too.
// Its previews are not upgraded while the user is idle: on a loaded machine
// that pass outlasts the wait for the start-up run, and a rebuild asked for
// between the two meets the run that follows.
LibraryAppRun::Options activityLibrary() {
    LibraryAppRun::Options options;
    options.library.archives = {{"Trips", "Photos/Trips", 3}, {"Big", "Photos/Big", 1000, true, 1600, 1067}};
    options.keepPhotosWithoutCamera = true;
    options.moreHome = [](const std::filesystem::path& home) {
        QSettings settings(QString::fromStdString((home / ".config/Paxellon/Paxellon.ini").string()),
                           QSettings::IniFormat);
        settings.setValue(QStringLiteral("previewUpgradeEnabled"), false);
    };
    return options;
}

}  // namespace

// During a rebuild the pill draws its progress ring and reads the share
// done; once it ends, the pill draws the success check, and the panel it
// opens lists the finished run as the index counts it; closing the panel
// dismisses the finished runs and the pill goes. Faults caught: a pill read
// but not drawn, progress without its ring, a finished run without its check,
// a panel not drawn where it is read or counting other than the index, a run
// recorded twice or not at all, finished runs that outlive the panel.
TEST(AppActivityScreensTests, ThePillDrawsARebuildsProgressThenItsCheckAndItsPanelListsTheRun) {
    LibraryAppRun run(activityLibrary());
    const QRect window = run.geometry();
    const auto pillArea = [&](const AccessibleNode& pill) {
        return pill.extents.translated(-window.topLeft());
    };
    // The library is indexed once as it opens: the rebuild starts after that.
    run.waitFor([](const AccessibleTree& tree) {
        return tree.find("push button", "Activity") && tree.find("list item", "Big");
    });
    ASSERT_EQ(run.sql("SELECT count(*) FROM photo JOIN archive ON archive.id = photo.archiveId "
                      "WHERE archive.name = 'Big'"),
              std::vector<std::string>{"1000"});
    run.chooseFromRowMenu("Big", "Rebuild Index\u2026");
    const auto confirm =
        run.waitFor([](const AccessibleTree& tree) { return tree.find("push button", "Rebuild"); });
    clickAt(run.display(), confirm.find("push button", "Rebuild")->extents.center());

    // At 0% the ring holds no arc yet: wait for a share done.
    const auto under = [](const AccessibleTree& tree) {
        const auto* pill = startingWith(tree, "push button", "Indexing Big \u00B7 ");
        return pill && pill->name != "Indexing Big \u00B7 0%" ? pill : nullptr;
    };
    const auto running = run.waitFor([&](const AccessibleTree& tree) { return under(tree) != nullptr; });
    const QRect ring = pillArea(*under(running));
    const QImage progress = run.shotWhen(
        "pill-progress", [&](const QImage& image) { return pixelsNear(image, ring, accent) >= 6; });
    EXPECT_GE(pixelsNear(progress, ring, accent), 6) << "no progress ring drawn where the pill is read";
    EXPECT_LT(pixelsNear(progress, ring, success), 3);

    const auto done = run.waitFor([](const AccessibleTree& tree) {
        return startingWith(tree, "push button", "Activity") &&
               !startingWith(tree, "push button", "Indexing");
    });
    const auto* pill = startingWith(done, "push button", "Activity");
    const QRect check = pillArea(*pill);
    const QImage finished = run.shotWhen(
        "pill-done", [&](const QImage& image) { return pixelsNear(image, check, success) >= 20; });
    EXPECT_GE(pixelsNear(finished, check, success), 20) << "no check drawn where the finished pill is read";
    EXPECT_LT(pixelsNear(finished, check, accent), 3);

    clickAt(run.display(), pill->extents.center());
    const auto panel = run.waitFor([](const AccessibleTree& tree) {
        return tree.find("label", "FINISHED") && startingWith(tree, "list item", "Indexed Big");
    });
    QRect drawnAt;
    for (const auto& node : panel.nodes)
        if (node.showing && node.role == "dialog" && !node.extents.isEmpty())
            drawnAt = node.extents.translated(-window.topLeft());
    ASSERT_FALSE(drawnAt.isEmpty()) << panel.describe();
    EXPECT_FALSE(panel.mentions("Indexing Big")) << panel.describe();
    std::vector<std::string> records;
    for (const auto& name : panel.names("list item"))
        if (name.rfind("Indexed ", 0) == 0) records.push_back(name);
    // One record for each run as the index counts it, newest first, all kept
    // until the panel closes: the rebuild's, then the start-up run's of each
    // archive.
    const std::string big = "Indexed Big, 1,000 new \u00B7 1,000 total";
    EXPECT_EQ(records, (std::vector<std::string>{big, big, "Indexed Trips, 3 new \u00B7 3 total"}));
    const QImage open = run.shotWhen("panel", [&](const QImage& image) {
        return pixelsNear(image, drawnAt, success) > pixelsNear(finished, drawnAt, success) + 30;
    });
    // Each finished row draws its check; the panel covers what was there.
    EXPECT_GT(pixelsNear(open, drawnAt, success), pixelsNear(finished, drawnAt, success) + 30);
    EXPECT_GT(changedPixels(finished, open, drawnAt), drawnAt.width() * drawnAt.height() / 3)
        << "the panel is not drawn where it is read";
    EXPECT_GT(distinctColours(open, drawnAt), 12u);

    pressKeys(run.display(), run.window(), QStringLiteral("Escape"));
    run.waitFor([](const AccessibleTree& tree) {
        return !tree.find("label", "FINISHED") && !startingWith(tree, "push button", "Activity");
    });
    const QImage closed = run.shotWhen("closed", [&](const QImage& image) {
        return pixelsNear(image, check, success) < 3 && pixelsNear(image, drawnAt, success) < 3;
    });
    EXPECT_LT(pixelsNear(closed, check, success), 3) << "the check is still drawn after the panel closed";
    EXPECT_LT(pixelsNear(closed, drawnAt, success), 3) << "the panel is still drawn after it closed";
    EXPECT_EQ(run.stop(), 0) << run.app().output();
}

namespace {

// Big's photos are many and large enough that processing them again at
// start-up (their previews are missing) runs for a while under any load.
constexpr int bigPhotos = 6000;

LibraryAppRun::Options longRunLibrary() {
    LibraryAppRun::Options options;
    options.library.archives = {{"Big", "Photos/Big", bigPhotos, true, 1600, 1067}};
    options.keepPhotosWithoutCamera = true;
    return options;
}

bool isPercent(const std::string& text) {
    return text.size() >= 2 && text.back() == '%' &&
           std::all_of(text.begin(), text.end() - 1, [](char c) { return c >= '0' && c <= '9'; });
}

const AccessibleNode* percentLabel(const AccessibleTree& tree) {
    for (const auto& node : tree.nodes)
        if (node.showing && node.role == "label" && isPercent(node.name) && !node.extents.isEmpty())
            return &node;
    return nullptr;
}

// The progress view's ring: 168 points square about its percentage.
QRect ringAround(const AccessibleNode& percent, const QRect& window) {
    QRect ring(0, 0, 168, 168);
    ring.moveCenter(percent.extents.translated(-window.topLeft()).center());
    return ring;
}

// The last showing node of the role and name in the tree: the progress view
// comes after the window's toolbar, whose Back has the same name.
const AccessibleNode* lastOf(const AccessibleTree& tree, const std::string& role, const std::string& name) {
    const AccessibleNode* last = nullptr;
    for (const auto& node : tree.nodes)
        if (node.showing && node.role == role && node.name == name && !node.extents.isEmpty()) last = &node;
    return last;
}

QRect onWindow(const AccessibleNode& node, const QRect& window) {
    return node.extents.translated(-window.topLeft());
}

}  // namespace

// The full progress view of a run, opened from the activity panel's row, in
// the phases a user can hold on screen: running (the arc, its percentage and
// Pause), paused (the arc, and Resume on the accent), and failed once the
// archive's folder went away (the message and Back, no ring); Back closes it
// over the library again. Faults caught: a view read but not drawn, a ring
// without its arc, buttons drawn in the wrong style for the phase, a failed
// run that keeps its ring or does not say why, a grid under the view that
// still answers the pointer (its tooltips drawn over the view), Back that
// leaves the view up, rows lost with the failed run.
TEST(AppActivityScreensTests, TheProgressViewDrawsARunningPausedAndFailedRunAndBackClosesIt) {
    LibraryAppRun run(longRunLibrary());
    const QRect window = run.geometry();
    const auto working = run.waitFor(
        [](const AccessibleTree& tree) { return startingWith(tree, "push button", "Indexing Big"); });
    clickAt(run.display(), startingWith(working, "push button", "Indexing Big")->extents.center());
    const auto panel = run.waitFor(
        [](const AccessibleTree& tree) { return startingWith(tree, "list item", "Indexing Big, "); });
    // The row's tap opens the full view; a click on the view, left of the
    // panel, closes the panel over it.
    clickAt(run.display(), startingWith(panel, "list item", "Indexing Big, ")->extents.center());
    const auto opened = run.waitFor([](const AccessibleTree& tree) { return lastOf(tree, "label", "Big"); });
    const QRect title = lastOf(opened, "label", "Big")->extents;
    clickAt(run.display(), QPoint(title.left() + 10, title.center().y()));
    run.waitFor([](const AccessibleTree& tree) { return !tree.find("label", "ACTIVE"); });

    const auto running = run.waitFor([](const AccessibleTree& tree) {
        return tree.find("label", "Generating previews\u2026") && tree.find("push button", "Pause") &&
               percentLabel(tree);
    });
    EXPECT_NE(running.find("label", "Big"), nullptr) << running.describe();
    EXPECT_NE(running.find("push button", "Continue in Background"), nullptr);
    const QRect ring = ringAround(*percentLabel(running), window);
    const QRect pause = onWindow(*running.find("push button", "Pause"), window);
    const QImage runningShot = run.shotWhen(
        "progress-running", [&](const QImage& image) { return pixelsNear(image, ring, accent) >= 60; });
    EXPECT_GE(pixelsNear(runningShot, ring, accent), 60) << "no arc drawn where the percentage is read";
    EXPECT_GT(distinctColours(runningShot, pause), 4u) << "Pause is not drawn";
    EXPECT_LT(pixelsNear(runningShot, pause, accent), pause.width() * pause.height() / 10)
        << "Pause is drawn as the call to action";

    clickAt(run.display(), running.find("push button", "Pause")->extents.center());
    const auto paused = run.waitFor([](const AccessibleTree& tree) {
        return tree.find("label", "Paused") && tree.find("push button", "Resume") && percentLabel(tree);
    });
    EXPECT_EQ(paused.find("push button", "Pause"), nullptr) << paused.describe();
    EXPECT_NE(paused.find("push button", "Cancel"), nullptr);
    const QRect resume = onWindow(*paused.find("push button", "Resume"), window);
    const QImage pausedShot = run.shotWhen("progress-paused", [&](const QImage& image) {
        return pixelsNear(image, resume, accent) > resume.width() * resume.height() / 3;
    });
    EXPECT_GT(pixelsNear(pausedShot, resume, accent), resume.width() * resume.height() / 3)
        << "Resume is not drawn on the accent";
    EXPECT_GE(pixelsNear(pausedShot, ringAround(*percentLabel(paused), window), accent), 60)
        << "the paused run lost its arc";

    // The archive's folder goes away while the run waits; resumed, the run
    // cannot read its files and fails.
    std::filesystem::rename(run.home() / "Photos/Big", run.home() / "Photos/Gone");
    clickAt(run.display(), paused.find("push button", "Resume")->extents.center());
    const auto failed = run.waitFor([](const AccessibleTree& tree) {
        return tree.find("label", "Indexing failed") && lastOf(tree, "push button", "Back");
    });
    EXPECT_NE(failed.find("label",
                          "The drive disconnected during indexing. Reconnect it, then run Scan for New "
                          "Files to finish."),
              nullptr)
        << failed.describe();
    EXPECT_EQ(percentLabel(failed), nullptr);
    EXPECT_EQ(failed.find("push button", "Resume"), nullptr);
    const QRect back = onWindow(*lastOf(failed, "push button", "Back"), window);
    const QImage failedShot = run.shotWhen(
        "progress-failed", [&](const QImage& image) { return distinctColours(image, back) > 4; });
    EXPECT_GT(distinctColours(failedShot, back), 4u) << "Back is not drawn";
    EXPECT_LT(pixelsNear(failedShot, ring, accent), 10) << "the failed run still draws its ring";
    // The pointer rests on the view, over the grid's tiles: they stay unaware of it.
    // The tile's tooltip shows after its delay: the pointer's move is handled,
    // the delay passes, and the loop turns once more before the read.
    {
        EventLoopPinger pinger(run.display(), run.window());
        pinger.handledSoFar();
        std::this_thread::sleep_for(std::chrono::milliseconds(700) * 2);
        pinger.handledSoFar();
    }
    const auto rested = run.waitFor([](const AccessibleTree&) { return true; });
    for (const auto& node : rested.nodes)
        EXPECT_FALSE(node.showing && node.role == "tool tip" && node.name.rfind("IMG_", 0) == 0)
            << "a covered tile shows its tooltip: " << node.name;

    clickAt(run.display(), lastOf(failed, "push button", "Back")->extents.center());
    run.waitFor([](const AccessibleTree& tree) { return !tree.find("label", "Indexing failed"); });
    // The library window is drawn again where the view was.
    const QRect shown = ring.united(back);
    const QImage closedShot = run.shotWhen("progress-closed", [&](const QImage& image) {
        return changedPixels(failedShot, image, shown) > shown.width() * shown.height() / 3;
    });
    EXPECT_GT(changedPixels(failedShot, closedShot, shown), shown.width() * shown.height() / 3)
        << "the view is still drawn after Back";
    // The failed run kept every row it had.
    EXPECT_EQ(run.sql("SELECT count(*) FROM photo"), std::vector<std::string>{std::to_string(bigPhotos)});
    EXPECT_EQ(run.stop(), 0) << run.app().output();
}

// Files a run sets aside are told where a run's results show: with "Ignore
// images with no camera data" on (the default) the start-up run of an archive
// whose photos carry no camera data sets them aside, and its record in the
// activity panel and the archive's line in the sidebar say how many (the
// record also why). Faults caught: files set aside without a word, a count
// read before the run wrote its rows (none shown), a record without the
// reason, an archive line a screen reader never hears.
TEST(AppActivityScreensTests, FilesARunSetsAsideAreCountedInItsRecord) {
    LibraryAppRun::Options options;
    options.library.archives = {{"Trips", "Photos/Trips", 3}};
    LibraryAppRun run(options);
    // The pill reads Activity once the start-up run has ended.
    const auto done = run.waitFor([](const AccessibleTree& tree) {
        return startingWith(tree, "push button", "Activity") &&
               !startingWith(tree, "push button", "Indexing");
    });

    clickAt(run.display(), startingWith(done, "push button", "Activity")->extents.center());
    const auto panel = run.waitFor([](const AccessibleTree& tree) {
        return startingWith(tree, "list item", "Indexed Trips") != nullptr;
    });
    const std::string record = startingWith(panel, "list item", "Indexed Trips")->name;
    EXPECT_NE(record.find("3 skipped (no camera data)"), std::string::npos) << record;
    EXPECT_EQ(run.sql("SELECT count(*) FROM photo WHERE processingState = 6"), std::vector<std::string>{"3"});
    // The archive's line in the sidebar says it too, and a screen reader hears it with the archive's name.
    const auto sidebar = run.waitFor([](const AccessibleTree& tree) {
        const auto* archive = tree.find("list item", "Trips");
        return archive && archive->description.find("skipped") != std::string::npos;
    });
    EXPECT_NE(sidebar.find("list item", "Trips")->description.find("3 skipped"), std::string::npos)
        << sidebar.describe();
    EXPECT_EQ(run.stop(), 0) << run.app().output();
}
