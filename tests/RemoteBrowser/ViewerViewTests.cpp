// The remote viewer in the library view, over a client session with a host
// core on 127.0.0.1 that answers the stack and render requests: what it
// shows, the keys, and the render taking the spinner's place.

#include "../RemoteClient/FakeRenderSource.h"
#include "FakeTabSource.h"
#include "RemoteRig.h"

#include "RemoteBrowser/RemoteBrowserContext.h"
#include "RemoteBrowser/RemoteLibraryViewModel.h"
#include "RemoteBrowser/RemoteViewerModel.h"
#include "RemoteClient/HostSession.h"
#include "RemoteClient/RenderCache.h"
#include "support/ViewHarness.h"

#include <QQuickItem>

#include <gtest/gtest.h>

#include <atomic>

namespace pax {
namespace {

using testing::eventually;
using testing::FakeTabSource;
using testing::RemoteRig;
using testing::ViewHarness;

struct Installed {
    explicit Installed(RemoteTabSource& source) { RemoteBrowserContext::instance().install(&source); }
    ~Installed() { RemoteBrowserContext::instance().install(nullptr); }
};

void keep(ViewHarness& view, const char* name) {
    const QString folder = qEnvironmentVariable("PAXELLON_VIEW_SHOTS");
    if (!folder.isEmpty()) view.grab().save(folder + "/" + name + ".png");
}

PhotoDTO photo(std::int64_t id, std::optional<std::int64_t> stack = std::nullopt) {
    PhotoDTO made;
    made.id = id;
    made.archiveID = 1;
    made.fileName = "IMG_" + std::to_string(id) + ".JPG";
    made.folderPath = "Trips/2019";
    made.relativePath = "Trips/2019/" + made.fileName;
    made.fileSize = 4'200'000;
    made.cameraMake = "Canon";
    made.cameraModel = "EOS R5";
    made.aperture = 2.0;
    made.shutterSeconds = 0.004;
    made.iso = 100;
    made.focalLength = 23.5;
    made.pixelWidth = 4000;
    made.pixelHeight = 3000;
    made.stackID = stack;
    return made;
}

TEST(ViewerViewTests, TheViewerShowsThePhotoItsStackAndInformationAndClosesWithEscape) {
    LibrarySnapshotDTO snapshot;
    snapshot.archives = {testing::archiveDTO(1, "Card")};
    RemoteRig remote(snapshot, true);
    const std::vector<PhotoDTO> photos = {photo(1, 5), photo(2)};
    auto renders = std::make_shared<std::atomic<int>>(0);
    remote.rig.host.delegate->with([&](kittest::TestHostDelegate::State& state) {
        state.answers[std::string(RemoteOp::stacksFrames)] = [](const RemoteRequest&) {
            return RemoteReply::json(std::vector<PhotoDTO>{photo(1, 5), photo(11, 5), photo(12, 5)});
        };
        state.answers[std::string(RemoteOp::mediaRender)] = [renders](const RemoteRequest&) {
            ++*renders;
            return RemoteReply(200, std::nullopt, testing::encodedImage(640, 480, "JPEG", 0xff2e7d32));
        };
    });
    remote.connect();
    FakeTabSource source(1);
    source.sessions[QStringLiteral("host-1")] = remote.rig.session;
    source.fake().setSelected(QStringLiteral("host-1"));
    Installed installed(source);
    ViewHarness view;
    view.load(QStringLiteral("import Paxellon.RemoteBrowser\nRemoteLibraryView { tabId: \"host-1\" }"), 1280,
              800);
    auto* library = qobject_cast<RemoteLibraryViewModel*>(view.root()->property("model").value<QObject*>());
    ASSERT_NE(library, nullptr);
    ASSERT_TRUE(library->ready());

    int dismissals = 0;
    RemoteViewerContext context;
    context.sequence = std::make_shared<RemoteViewerSequence>(
        RemoteViewerSequence::Source{[photos] { return photos; }, [] { return std::int64_t(2); },
                                     [](std::int64_t) {}},
        0, photos[0]);
    context.onDismiss = [&] { ++dismissals; };
    library->present(context);
    ASSERT_TRUE(eventually([&] { return view.find("remoteViewer") != nullptr; }));
    auto* model =
        qobject_cast<RemoteViewerModel*>(view.find("remoteViewer")->property("model").value<QObject*>());
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(eventually([&] { return model->stackCount() == 3; }));
    ASSERT_TRUE(eventually([&] { return !model->renderSource().isEmpty(); }));
    ASSERT_TRUE(eventually([&] { return view.visible("remoteViewerRender"); }));
    ViewHarness::settle();
    keep(view, "remote-viewer");

    EXPECT_EQ(*renders, 1);
    EXPECT_EQ(view.text("viewerPosition"), "1 of 2");
    EXPECT_EQ(view.text("viewerTitle"), "IMG_1.JPG");
    EXPECT_EQ(view.text("viewerStackText"), "3 in stack");
    EXPECT_FALSE(view.enabled("viewerPrevious"));
    EXPECT_TRUE(view.enabled("viewerNext"));
    EXPECT_TRUE(view.visible("viewerAddToCollection"));
    EXPECT_TRUE(view.visible("remoteViewerStrip"));
    EXPECT_TRUE(view.visible("remoteViewerInfo"));
    EXPECT_EQ(view.item("remoteViewerInfo")->width(), 300);
    // The render is drawn: the middle of the content area is the render's green, not black.
    const QPoint middle = view.scenePoint("remoteViewerContentArea");
    const QColor drawn = view.pixel(middle);
    EXPECT_GT(drawn.green(), 100) << drawn.name().toStdString();
    EXPECT_LT(drawn.red(), 90) << drawn.name().toStdString();

    // The information lines as the host sent them.
    QStringList lines;
    for (const auto& section : model->infoSectionList()) {
        const auto map = section.toMap();
        lines << map.value("title").toString() << map.value("lines").toStringList();
    }
    EXPECT_TRUE(lines.contains("On Studio"));
    EXPECT_TRUE(lines.contains("Card"));
    EXPECT_TRUE(lines.contains("Canon EOS R5"));
    EXPECT_TRUE(lines.contains("1/250s"));
    EXPECT_TRUE(lines.contains("24 mm"));
    EXPECT_TRUE(lines.contains(QString::fromUtf8("4000 × 3000")));

    view.key(Qt::Key_I, Qt::ControlModifier);
    EXPECT_FALSE(view.visible("remoteViewerInfo"));
    view.key(Qt::Key_I, Qt::ControlModifier);
    EXPECT_TRUE(view.visible("remoteViewerInfo"));

    // Right pages on: the next photo has no stack.
    view.key(Qt::Key_Right);
    ASSERT_TRUE(eventually([&] { return view.text("viewerTitle") == "IMG_2.JPG"; }));
    EXPECT_EQ(view.text("viewerPosition"), "2 of 2");
    EXPECT_FALSE(view.visible("remoteViewerStrip"));
    ASSERT_TRUE(eventually([&] { return *renders == 2; }));
    keep(view, "remote-viewer-second");

    view.key(Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] { return !library->viewerOpen(); }));
    EXPECT_EQ(dismissals, 1);
    ASSERT_TRUE(eventually([&] { return view.find("remoteViewer") == nullptr; }));
}

}  // namespace
}  // namespace pax
