// The pane inside the library window over a real library: it sets itself up
// when the window is given its store after loading, its toolbar items sit in
// the window's toolbar, the popovers open from them and close, and the batch
// bar floats over the pane while selecting; the update badge follows the
// application's update checker, reached through the menu commands.

#include "Browse/BrowsePager.h"
#include "Browse/GridPreviewProviders.h"
#include "Detail/DetailToolbarModel.h"
#include "Detail/LibraryDetailPane.h"
#include "Embeddings/PhotoEmbedder.h"
#include "LibraryWindow/LibraryWindowModel.h"
#include "Shell/FakeRemoteLibraries.h"
#include "Shell/MenuCommands.h"
#include "Shell/RemoteLibraries.h"
#include "Shell/SoftwareUpdateController.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"
#include "StoreTestSupport.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"
#include "support/ViewHarness.h"

#include <QFile>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace pax {
namespace {

using testing::eventually;
using testing::makeArchive;
using testing::makePhoto;
using testing::runToEnd;
using testing::StoreHarness;
using testing::ViewHarness;

// Answers any picture it is given; a file that cannot be decoded never gets this far.
class AnyImageEmbedder final : public PhotoEmbedder {
public:
    std::vector<std::vector<float>> embedImages(const std::vector<PreviewImage>& images) override {
        return std::vector<std::vector<float>>(images.size(), std::vector<float>(512, 0.04f));
    }
    std::vector<float> embedImage(const PreviewImage&) override { return std::vector<float>(512, 0.04f); }
    std::vector<float> embedText(std::string_view) override { return std::vector<float>(512, 0.04f); }
};

bool isInside(const QQuickItem* item, const QQuickItem* ancestor) {
    for (const QQuickItem* at = item; at; at = at->parentItem())
        if (at == ancestor) return true;
    return false;
}

// An update checker whose feed refuses every connection: a check the user
// asks for ends at once in its error dialog.
SoftwareUpdateController::Options refusingFeed() {
    SoftwareUpdateController::Options options;
    options.feedUrl = QUrl(QStringLiteral("https://127.0.0.1:1/feed.xml"));
    options.checkOnStart = false;
    options.timeout = std::chrono::seconds(5);
    return options;
}

class PaneInWindowTest : public ::testing::Test {
protected:
    PaneInWindowTest() {
        MenuCommands::Actions actions;
        actions.updater = [this]() -> SoftwareUpdateController& { return updater; };
        commands = std::make_unique<MenuCommands>(remote, std::move(actions));
    }
    void SetUp() override {
        runToEnd(store().open());
        ASSERT_NE(store().db(), nullptr);
        auto& database = *store().db();
        const auto archive = *database.insertArchive(makeArchive("A")).id;
        std::vector<Photo> rows;
        for (int i = 0; i < 12; ++i) rows.push_back(makePhoto(archive, "p" + std::to_string(i) + ".jpg"));
        database.insertPhotos(rows);
        runToEnd(store().reloadArchives());
        store().settings().setBrowseMediaType(MediaFilter::all);
        installGridPreviewProviders(view.engine(), store());
        view.setContextObject(QStringLiteral("appCommands"), commands.get());
        view.load(QStringLiteral("import QtQuick\nimport Paxellon.LibraryWindow\nimport Paxellon.Detail\n"
                                 "import Paxellon.Viewer\n"
                                 "LibraryView { width: 1280; height: 760\n"
                                 "  viewerLayer: Component { LibraryViewerLayer {} }\n"
                                 "  detailPane: Component { LibraryDetailView { commands: appCommands } } }"),
                  1280, 760);
        window = qobject_cast<LibraryWindowModel*>(view.root()->property("model").value<QObject*>());
        ASSERT_NE(window, nullptr);
        pane = view.root()->findChild<LibraryDetailPane*>();
        ASSERT_NE(pane, nullptr);
    }
    void giveTheWindowItsStore() {
        window->setStore(&store());
        ASSERT_TRUE(eventually([&] {
            ViewHarness::settle();
            return view.find(QStringLiteral("gridTile.0")) != nullptr;
        }));
    }
    bool opened(const char* popup) const {
        return view.property(QString::fromLatin1(popup), "opened").toBool();
    }

    LibraryStore& store() { return *harness.store; }

    StoreHarness harness;
    SoftwareUpdateController updater{refusingFeed()};
    testing::FakeRemoteLibraries remote;
    std::unique_ptr<MenuCommands> commands;
    ViewHarness view;
    LibraryWindowModel* window = nullptr;
    LibraryDetailPane* pane = nullptr;
};

TEST_F(PaneInWindowTest, ThePaneSetsItselfUpWhenTheWindowGetsItsStoreLater) {
    EXPECT_EQ(pane->model(), nullptr);
    EXPECT_EQ(view.find(QStringLiteral("detailToolbar")), nullptr);
    giveTheWindowItsStore();
    ASSERT_NE(pane->model(), nullptr);
    EXPECT_EQ(pane->model()->browseTotal(), 12);
    EXPECT_EQ(pane->title(), pane->model()->scopeTitle());
    EXPECT_FALSE(pane->title().isEmpty());
}

TEST_F(PaneInWindowTest, TheToolbarItemsSitInTheWindowToolbar) {
    giveTheWindowItsStore();
    ASSERT_NE(view.find(QStringLiteral("detailToolbar")), nullptr);
    EXPECT_TRUE(isInside(view.item(QStringLiteral("detailToolbar")),
                         view.item(QStringLiteral("libraryToolbarTrailing"))));
    EXPECT_TRUE(isInside(view.item(QStringLiteral("libraryToolbarTrailing")),
                         view.item(QStringLiteral("libraryToolbar"))));
    for (const char* name :
         {"findSimilar", "selectToggle", "sortMenuButton", "filterButton", "groupingButton", "openSettings"})
        EXPECT_TRUE(view.visible(QString::fromLatin1(name))) << name;
    // Nothing of the navigation group is covered by the pane's items.
    const auto navigation = view.item(QStringLiteral("library.recentLocations"));
    const auto toolbarItems = view.item(QStringLiteral("detailToolbar"));
    const QRectF recent = navigation->mapRectToScene(QRectF(0, 0, navigation->width(), navigation->height()));
    const QRectF items =
        toolbarItems->mapRectToScene(QRectF(0, 0, toolbarItems->width(), toolbarItems->height()));
    EXPECT_LT(recent.right(), items.left());
    EXPECT_LE(items.right(), 1280);
}

TEST_F(PaneInWindowTest, TheUpdateBadgeShowsWhatTheApplicationsCheckerFoundAndChecksAgainWhenPressed) {
    // Known before the pane had its toolbar.
    updater.applyEvaluation({true, QStringLiteral("4.2")});
    giveTheWindowItsStore();
    EXPECT_EQ(pane->updater(), &updater);
    ASSERT_TRUE(view.visible(QStringLiteral("updateBadge")));
    EXPECT_EQ(view.text(QStringLiteral("updateBadgeText")), QStringLiteral("Update to 4.2"));

    struct Step {
        FeedEvaluation found;
        bool shown;
        const char* text;
    };
    for (const Step& step :
         {Step{{false, std::nullopt}, false, nullptr}, Step{{true, std::nullopt}, true, "Update ready"},
          Step{{true, QStringLiteral("5.0 (b9)")}, true, "Update to 5.0 (b9)"}}) {
        updater.applyEvaluation(step.found);
        ViewHarness::settle();
        EXPECT_EQ(view.visible(QStringLiteral("updateBadge")), step.shown) << step.found.newer;
        if (step.text) {
            EXPECT_EQ(view.text(QStringLiteral("updateBadgeText")), QString::fromLatin1(step.text));
        }
    }

    // Pressing the badge is the user's own check: it reports, here the refusal.
    QSignalSpy finished(&updater, &SoftwareUpdateController::checkFinished);
    view.click(QStringLiteral("updateBadge"));
    ASSERT_TRUE(eventually([&] { return finished.count() == 1; }));
    EXPECT_TRUE(updater.dialogShown());
    EXPECT_EQ(updater.dialogTitle(), QStringLiteral("Update Error"));
    EXPECT_FALSE(updater.lastError().isEmpty());
    EXPECT_TRUE(view.visible(QStringLiteral("updateBadge"))) << "a failed check keeps what was found";
}

// Each popover opens whole inside the window, though its button lies near
// the window's right edge (the filter's "Videos" was cut by it).
TEST_F(PaneInWindowTest, ThePopoversOpenFromTheToolbarAndClose) {
    giveTheWindowItsStore();
    struct Case {
        const char* button;
        const char* popup;
    };
    for (const Case c : {Case{"filterButton", "filterPopup"}, Case{"groupingButton", "groupingPopup"}}) {
        EXPECT_FALSE(opened(c.popup)) << c.popup;
        view.click(QString::fromLatin1(c.button));
        ASSERT_TRUE(eventually([&] { return opened(c.popup); })) << c.popup;
        // The popover's content (the popup shrinks to the window, its content
        // does not), and nothing in it spills out of it.
        auto* content = view.find(QString::fromLatin1(c.popup))->property("contentItem").value<QQuickItem*>();
        ASSERT_NE(content, nullptr) << c.popup;
        const QRectF box = content->mapRectToScene(QRectF(0, 0, content->width(), content->height()));
        EXPECT_GE(box.left(), 0) << c.popup;
        EXPECT_LE(box.right(), view.window()->width()) << c.popup << " runs past the window's edge";
        std::function<void(QQuickItem*)> inside = [&](QQuickItem* item) {
            for (auto* child : item->childItems()) {
                if (!child->isVisible() || child->width() <= 0) continue;
                const QRectF drawn = child->mapRectToScene(QRectF(0, 0, child->width(), child->height()));
                EXPECT_LE(drawn.right(), box.right() + 0.5)
                    << c.popup << ": " << child->metaObject()->className() << " "
                    << child->property("text").toString().toStdString() << " spills out of it";
                inside(child);
            }
        };
        inside(content);
        view.keep(QString::fromLatin1(c.popup));
        view.key(Qt::Key_Escape);
        ASSERT_TRUE(eventually([&] { return !opened(c.popup); })) << c.popup;
    }
    EXPECT_FALSE(pane->toolbar()->showingFilters());
    EXPECT_FALSE(pane->toolbar()->showingGrouping());
}

// The grid by keyboard into the viewer and back: Return opens the viewer on
// the current cell, and when it closes the cell of the photo it showed last
// has the keyboard again, with its ring. Fault caught: closing the viewer left
// nothing with the keyboard, so the arrows and Return did nothing.
TEST_F(PaneInWindowTest, ClosingTheViewerGivesTheKeyboardBackToTheCellItShowed) {
    giveTheWindowItsStore();
    const auto focusedName = [&]() -> QString {
        const auto* focused = view.window()->activeFocusItem();
        return focused ? focused->objectName() : QString();
    };
    view.item(QStringLiteral("mediaCollectionGrid"))->forceActiveFocus(Qt::TabFocusReason);
    ViewHarness::settle();
    ASSERT_EQ(focusedName(), QStringLiteral("gridTile.0"));
    view.key(Qt::Key_Right);
    ASSERT_EQ(focusedName(), QStringLiteral("gridTile.1"));
    view.key(Qt::Key_Return);
    ASSERT_TRUE(
        eventually([&] { return window->isViewerPresented() && view.find(QStringLiteral("mediaArea")); }));
    // The media area has it, or its canvas when the photo shows.
    ASSERT_TRUE(eventually([&] {
        const auto* focused = view.window()->activeFocusItem();
        const auto* media = view.item(QStringLiteral("mediaArea"));
        return focused && (focused == media || media->isAncestorOf(focused));
    })) << focusedName().toStdString();
    view.key(Qt::Key_Right);
    ASSERT_TRUE(eventually([&] {
        ViewHarness::settle();
        return view.text(QStringLiteral("fileName")) == QStringLiteral("p2.jpg") ||
               view.text(QStringLiteral("positionText")).startsWith(QStringLiteral("3 "));
    })) << view.text(QStringLiteral("fileName")).toStdString();
    view.key(Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] {
        ViewHarness::settle();
        return !window->isViewerPresented() && focusedName() == QStringLiteral("gridTile.2");
    })) << focusedName().toStdString();
    EXPECT_TRUE(view.visible(QStringLiteral("gridFocusRing.2")));
    view.keep(QStringLiteral("grid-focus-after-viewer"));
}

TEST_F(PaneInWindowTest, SelectingShowsTheBatchBarOverThePaneAndEscapeEndsIt) {
    giveTheWindowItsStore();
    ASSERT_NE(view.find(QStringLiteral("batchActionBar")), nullptr);
    EXPECT_FALSE(view.property(QStringLiteral("batchActionBar"), "shown").toBool());
    EXPECT_TRUE(isInside(view.item(QStringLiteral("batchActionBar")),
                         view.item(QStringLiteral("libraryDetailView"))));

    view.click(QStringLiteral("selectToggle"));
    EXPECT_TRUE(pane->model()->selectionArmed());
    EXPECT_TRUE(view.property(QStringLiteral("batchActionBar"), "shown").toBool());
    EXPECT_EQ(view.text(QStringLiteral("batchCount")), QStringLiteral("Click photos to select"));

    QTest::mouseClick(view.window(), Qt::LeftButton, Qt::NoModifier,
                      view.scenePoint(QStringLiteral("gridTile.1")));
    ViewHarness::settle();
    EXPECT_EQ(pane->model()->selectedCount(), 1);
    EXPECT_EQ(view.text(QStringLiteral("batchCount")), QStringLiteral("1 selected"));
    EXPECT_TRUE(view.enabled(QStringLiteral("batchAddToCollection")));

    view.key(Qt::Key_Escape);
    EXPECT_FALSE(pane->model()->selectionActive());
    EXPECT_FALSE(view.property(QStringLiteral("batchActionBar"), "shown").toBool());
}

TEST_F(PaneInWindowTest, ADroppedImageThatIsTruncatedOrGoneShowsTheSearchErrorInTheBanner) {
    store().setEmbedder(std::make_shared<AnyImageEmbedder>());
    giveTheWindowItsStore();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A JPEG cut after its first 200 bytes, and one deleted between the drop and the read.
    const QString whole = folder.filePath(QStringLiteral("whole.jpg"));
    QImage picture(320, 240, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(whole, "JPEG"));
    QFile source(whole);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray head = source.read(200);
    const QString truncated = folder.filePath(QStringLiteral("cut <b>short.jpg"));
    QFile cut(truncated);
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(head);
    cut.close();
    const QString gone = folder.filePath(QStringLiteral("gone.jpg"));

    const QString expected =
        QStringLiteral("Paxellon couldn't read that image. Choose a supported photo file.");
    const auto expectBanner = [&](const QString& path) {
        ASSERT_TRUE(eventually([&] {
            ViewHarness::settle();
            return pane->bannerTitle() == expected;
        })) << path.toStdString()
            << ": " << pane->bannerTitle().toStdString();
        EXPECT_EQ(pane->belowField(), QStringLiteral("banner"));
        EXPECT_FALSE(pane->search()->isSearching());
        EXPECT_TRUE(window->droppedSimilarityImage().isEmpty()) << "the drop is used once";
        pane->clearSearch();
        ViewHarness::settle();
    };
    ASSERT_TRUE(window->handleImageDrop({QUrl::fromLocalFile(truncated)}));
    expectBanner(truncated);
    // A file that is no longer there when the pane reads it.
    pane->model()->setDroppedSimilarityImage(QUrl::fromLocalFile(gone));
    expectBanner(gone);
    // A drop of a file already gone is refused at the window with a notice.
    window->handleImageDrop({QUrl::fromLocalFile(gone)});
    ASSERT_TRUE(eventually([&] { return store().noticeMessage().has_value(); }));
    EXPECT_EQ(store().noticeMessage().value_or(QString()),
              QStringLiteral("Drop one photo at a time to find similar images."));

    // The pane goes on working after both.
    EXPECT_EQ(pane->content(), QStringLiteral("browseGrid"));
    EXPECT_NE(view.find(QStringLiteral("gridTile.0")), nullptr);
}

}  // namespace
}  // namespace pax
