// The activity pill and panel of the real application while it rebuilds an
// archive's index, as the X server draws them and a screen reader reads them,
// beside what the index holds afterwards.

#include "support/LibraryAppRun.h"

#include <QColor>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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

const AccessibleNode* startingWith(const AccessibleTree& tree, const std::string& role, const std::string& prefix) {
    for (const auto& node : tree.nodes)
        if (node.showing && node.role == role && node.name.rfind(prefix, 0) == 0 && !node.extents.isEmpty())
            return &node;
    return nullptr;
}

// Big is large enough that its rebuild runs for a while.
LibraryAppRun::Options activityLibrary() {
    LibraryAppRun::Options options;
    options.library.archives = {{"Trips", "Photos/Trips", 3}, {"Big", "Photos/Big", 1000}};
    options.keepPhotosWithoutCamera = true;
    return options;
}

}  // namespace

// During a rebuild the pill draws its progress ring and reads the share
// done; once it ends, the pill draws the success check, and the panel it
// opens lists the finished run as the index counts it; closing the panel
// dismisses the finished runs and the pill goes. Faults caught: a pill read
// but not drawn, progress without its ring, a finished run without its check,
// a panel not drawn where it is read or counting other than the index,
// finished runs that outlive the panel.
TEST(AppActivityScreensTests, ThePillDrawsARebuildsProgressThenItsCheckAndItsPanelListsTheRun) {
    LibraryAppRun run(activityLibrary());
    const QRect window = run.geometry();
    const auto pillArea = [&](const AccessibleNode& pill) { return pill.extents.translated(-window.topLeft()); };
    // The library is indexed once as it opens: the rebuild starts after that.
    run.waitFor([](const AccessibleTree& tree) {
        return tree.find("push button", "Activity") && tree.find("list item", "Big");
    });
    ASSERT_EQ(run.sql("SELECT count(*) FROM photo JOIN archive ON archive.id = photo.archiveId "
                      "WHERE archive.name = 'Big'"),
              std::vector<std::string>{"1000"});
    run.chooseFromRowMenu("Big", "Rebuild Index\u2026");
    const auto confirm = run.waitFor([](const AccessibleTree& tree) { return tree.find("push button", "Rebuild"); });
    clickAt(run.display(), confirm.find("push button", "Rebuild")->extents.center());

    const auto running =
        run.waitFor([](const AccessibleTree& tree) { return startingWith(tree, "push button", "Indexing Big \u00B7 "); });
    const QRect ring = pillArea(*startingWith(running, "push button", "Indexing Big \u00B7 "));
    const QImage progress = run.shot("pill-progress");
    EXPECT_GE(pixelsNear(progress, ring, accent), 6) << "no progress ring drawn where the pill is read";
    EXPECT_LT(pixelsNear(progress, ring, success), 3);

    const auto done = run.waitFor([](const AccessibleTree& tree) {
        return startingWith(tree, "push button", "Activity") && !startingWith(tree, "push button", "Indexing");
    });
    const auto* pill = startingWith(done, "push button", "Activity");
    const QRect check = pillArea(*pill);
    const QImage finished =
        run.shotWhen("pill-done", [&](const QImage& image) { return pixelsNear(image, check, success) >= 20; });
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
    // The run as the index counts it.
    EXPECT_EQ(startingWith(panel, "list item", "Indexed Big")->name, "Indexed Big, 1,000 new \u00B7 1,000 total");
    EXPECT_FALSE(panel.mentions("Indexing Big")) << panel.describe();
    const QImage open = run.shotWhen("panel", [&](const QImage& image) {
        return pixelsNear(image, drawnAt, success) > pixelsNear(finished, drawnAt, success) + 30;
    });
    // Each finished row draws its check; the panel covers what was there.
    EXPECT_GT(pixelsNear(open, drawnAt, success), pixelsNear(finished, drawnAt, success) + 30);
    int changed = 0;
    for (int y = drawnAt.top(); y <= drawnAt.bottom(); ++y)
        for (int x = drawnAt.left(); x <= drawnAt.right(); ++x)
            if (open.pixel(x, y) != finished.pixel(x, y)) ++changed;
    EXPECT_GT(changed, drawnAt.width() * drawnAt.height() / 3) << "the panel is not drawn where it is read";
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
