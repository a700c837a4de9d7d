// The remote viewer in the library view, over a client session with a host
// core on 127.0.0.1 that answers the stack, preview, render and original
// requests: what it shows, the keys, the preview and then the render on each
// step, a render the host botched, and Save a Copy.

#include "../RemoteClient/DownloadRig.h"
#include "../RemoteClient/FakeRenderSource.h"
#include "RemoteRig.h"
#include "RemoteViewSupport.h"

#include "RemoteBrowser/RemoteBrowserContext.h"
#include "RemoteBrowser/RemoteFramesStripModel.h"
#include "RemoteBrowser/RemoteLibraryViewModel.h"
#include "RemoteBrowser/RemotePreviewProvider.h"
#include "RemoteBrowser/RemoteViewerModel.h"
#include "RemoteClient/DownloadManager.h"
#include "RemoteClient/HostSession.h"
#include "RemoteClient/PreviewLoader.h"
#include "RemoteClient/RenderCache.h"
#include "Shell/ApplicationTheme.h"
#include "Store/PanelPresenter.h"
#include "support/PlainTextChecks.h"
#include "support/TestSupport.h"
#include "support/ViewHarness.h"

#include "PaxellonKit/Core/SearchMessages.h"
#include "PaxellonKit/RemoteBody.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>

namespace pax {
namespace {

using namespace std::chrono_literals;
using kittest::TestHostDelegate;
using testing::eventually;
using testing::LibraryTabView;
using testing::readableCount;
using testing::readableNodes;
using testing::RemoteRig;
using testing::ViewHarness;

// Some values reach the information panel reworded: 0.004 s reads as 1/250s and 23.5 mm is rounded
// to 24 mm. Without a `stack` argument stackID stays empty, and the viewer then shows no strip.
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
        // The answer is the same three frames whatever photo is asked about. Photo 2 carries no
        // stack id, so the strip has to vanish there by the photo's own data, not by what the host
        // replies.
        state.answers[std::string(RemoteOp::stacksFrames)] = [](const RemoteRequest&) {
            return RemoteReply::json(std::vector<PhotoDTO>{photo(1, 5), photo(11, 5), photo(12, 5)});
        };
        state.answers[std::string(RemoteOp::mediaRender)] = [renders](const RemoteRequest&) {
            ++*renders;
            return RemoteReply(200, std::nullopt, testing::encodedImage(640, 480, "JPEG", 0xff2e7d32));
        };
    });
    remote.connect();
    LibraryTabView tab(remote.rig.session, 1280, 800);
    ViewHarness& view = tab.view;
    auto* library = tab.model();
    ASSERT_NE(library, nullptr);
    ASSERT_TRUE(library->ready());

    int dismissals = 0;
    RemoteViewerContext context;
    // The source has two rows, both loaded, so no step waits for a page and the last callback has
    // nothing to do. The row lambda holds a copy of `photos`, and the shared pointer keeps the
    // sequence alive for whoever holds the context.
    context.sequence = std::make_shared<RemoteViewerSequence>(
        RemoteViewerSequence::Source{
            [photos](std::int64_t row) { return RemoteViewerSequence::rowOf(photos, row); },
            [] { return std::int64_t(2); }, [](std::int64_t) {}},
        0, photos[0]);
    context.onDismiss = [&] { ++dismissals; };
    library->present(context);
    ASSERT_TRUE(eventually([&] { return view.find("remoteViewer") != nullptr; }));
    auto* model =
        qobject_cast<RemoteViewerModel*>(view.find("remoteViewer")->property("model").value<QObject*>());
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(eventually([&] { return model->stackCount() == 3; }));
    ASSERT_TRUE(eventually([&] { return !model->renderSource().isEmpty(); }));
    ASSERT_TRUE(eventually([&] { return view.visible("contentImage"); }));
    // The render is loaded (its provider loads on a thread of its own).
    ASSERT_TRUE(eventually([&] {
        return view.property("contentImage", "source").toUrl() == model->renderSource() &&
               view.property("contentImage", "status").toInt() == 1;  // Image.Ready
    }));
    view.keep("remote-viewer");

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
    // The colour is compared by range because JPEG is lossy: 0xff2e7d32 has red 46 and green 125,
    // which clears both limits, while a black area fails on green.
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

    // The strip's cells are in the loader's windows while on screen; a click shows that member.
    ASSERT_TRUE(eventually([&] { return view.find("frameCell:12") != nullptr; }));
    ASSERT_TRUE(eventually([&] {
        return remote.rig.session->previews().visibleIDs() == std::set<std::int64_t>{1, 11, 12};
    }));
    // Showing a stack member changes the title and asks for that member's render, but the place in
    // the list stays at row 0. The Right key below therefore goes to row 1, photo 2, and not to
    // member 12.
    view.click("frameCell:11");
    EXPECT_EQ(view.text("viewerTitle"), "IMG_11.JPG");
    EXPECT_EQ(model->framesStrip()->shownId(), 11);
    ASSERT_TRUE(eventually([&] { return *renders == 2; }));

    // Right pages on: the next photo has no stack.
    view.key(Qt::Key_Right);
    ASSERT_TRUE(eventually([&] { return view.text("viewerTitle") == "IMG_2.JPG"; }));
    EXPECT_EQ(view.text("viewerPosition"), "2 of 2");
    EXPECT_FALSE(view.visible("remoteViewerStrip"));
    ASSERT_TRUE(eventually([&] { return *renders == 3; }));
    view.keep("remote-viewer-second");

    // The view model reports the close, and the dismiss callback has run once by then; the
    // viewer's item may take longer to go, hence the second wait.
    view.key(Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] { return !library->viewerOpen(); }));
    EXPECT_EQ(dismissals, 1);
    ASSERT_TRUE(eventually([&] { return view.find("remoteViewer") == nullptr; }));
}

// A stack of thousands: its count is told, the strip builds cells as they
// scroll into view, and only the cells on screen are in the loader's window.
TEST(ViewerViewTests, AStackOfThousandsIsCountedAndOnlyItsCellsOnScreenAreAskedFor) {
    constexpr std::int64_t members = 5000;
    LibrarySnapshotDTO snapshot;
    snapshot.archives = {testing::archiveDTO(1, "Card")};
    RemoteRig remote(snapshot);
    remote.rig.host.delegate->with([&](kittest::TestHostDelegate::State& state) {
        state.answers[std::string(RemoteOp::stacksFrames)] = [](const RemoteRequest&) {
            std::vector<PhotoDTO> stack;
            stack.reserve(members);
            for (std::int64_t id = 1; id <= members; ++id) stack.push_back(photo(id, 5));
            return RemoteReply::json(stack);
        };
    });
    remote.connect();
    LibraryTabView tab(remote.rig.session, 1280, 800);
    ViewHarness& view = tab.view;
    auto* library = tab.model();
    ASSERT_NE(library, nullptr);
    const std::vector<PhotoDTO> photos = {photo(1, 5)};
    RemoteViewerContext context;
    context.sequence = std::make_shared<RemoteViewerSequence>(
        RemoteViewerSequence::Source{
            [photos](std::int64_t row) { return RemoteViewerSequence::rowOf(photos, row); },
            [] { return std::int64_t(1); }, [](std::int64_t) {}},
        0, photos[0]);
    library->present(context);
    ASSERT_TRUE(eventually([&] { return view.find("remoteViewer") != nullptr; }));
    auto* model =
        qobject_cast<RemoteViewerModel*>(view.find("remoteViewer")->property("model").value<QObject*>());
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(eventually([&] { return model->stackCount() == members; }));
    ASSERT_TRUE(eventually([&] { return view.find("frameCell:2") != nullptr; }));
    ViewHarness::settle();
    EXPECT_EQ(view.text("viewerStackText"), "5000 in stack");
    // Only a cell that was built has an item to find, so a null here shows that the strip makes
    // cells on demand. The limit of 60 below is loose about how many fit on screen, yet far under
    // 5000.
    EXPECT_EQ(view.find("frameCell:4000"), nullptr) << "a cell far off screen was built";
    std::set<std::int64_t> visible;
    ASSERT_TRUE(
        eventually([&] { return (visible = remote.rig.session->previews().visibleIDs()).contains(2); }));
    EXPECT_TRUE(visible.contains(1));
    EXPECT_LT(visible.size(), 60u);
    EXPECT_FALSE(visible.contains(4000));

    // Scrolled to the far end: the cells there are built and asked for, the first ones no more.
    QObject* list = view.find("framesList");
    ASSERT_NE(list, nullptr);
    // positionViewAtEnd is a method of the QML ListView, reached by name because the list is held
    // here as a plain QObject.
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    ViewHarness::settle();
    ASSERT_TRUE(eventually([&] { return view.find("frameCell:5000") != nullptr; }));
    // Both halves are needed: the last member must have come in and the early one must have left.
    // A loader that only added ids would pass the first half alone.
    ASSERT_TRUE(eventually([&] {
        visible = remote.rig.session->previews().visibleIDs();
        return visible.contains(members) && !visible.contains(2);
    }));
    EXPECT_LT(visible.size(), 60u);
    view.click("frameCell:5000");
    EXPECT_EQ(model->framesStrip()->shownId(), members);
    EXPECT_EQ(view.text("viewerTitle"), "IMG_5000.JPG");
}

// ---- The wired viewer over the kit's test host ---------------------------

constexpr QRgb previewBlue = 0xff1e50c8;
constexpr QRgb renderGreen = 0xff2e7d32;

// Preview blue is red 30, green 80, blue 200, and passes. Render green is 46, 125, 50 and fails on
// blue, as does black, so a blank area is never taken for a preview. The gaps leave room for JPEG
// loss.
bool looksLikePreview(const QColor& colour) {
    return colour.blue() > 150 && colour.green() < 120 && colour.red() < 80;
}
// Render green passes with green 125, red 46 and blue 50. Preview blue fails twice, on green 80
// and on blue 200. The limits on blue, above 150 there and below 90 here, keep any colour from
// passing both.
bool looksLikeRender(const QColor& colour) {
    return colour.green() > 100 && colour.red() < 90 && colour.blue() < 90;
}

// A reply body of `total` bytes made piece by piece as the host sends it,
// so the test's own host never holds it.
class FloodBody final : public RemoteBodyProducer {
public:
    explicit FloodBody(std::int64_t total)
        : left_(std::make_shared<std::atomic<std::int64_t>>(total)), total_(total) {}
    std::int64_t byteCount() const override { return total_; }
    QCoro::Task<std::optional<Bytes>> nextChunk() override {
        // The last piece is whatever remains: a body of two and a half chunks goes out as two full
        // pieces and one half, and the next call finds zero left and ends the body with nullopt.
        // Each call makes one chunk at most, however large the total.
        const std::int64_t piece = std::min<std::int64_t>(*left_, std::int64_t(RemoteProtocol::chunkSize));
        if (piece <= 0) co_return std::nullopt;
        *left_ -= piece;
        co_return Bytes(std::size_t(piece), std::uint8_t(0xd8));
    }
    QCoro::Task<> close() override { co_return; }

private:
    std::shared_ptr<std::atomic<std::int64_t>> left_;
    std::int64_t total_;
};

// A reply body that sends the first half of `whole`, then waits for `gate`
// before the rest, as a transfer under way.
class HalfwayBody final : public RemoteBodyProducer {
public:
    HalfwayBody(Bytes whole, std::shared_ptr<Completion<Done>> gate)
        : whole_(std::move(whole)), gate_(std::move(gate)) {}
    std::int64_t byteCount() const override { return std::int64_t(whole_.size()); }
    QCoro::Task<std::optional<Bytes>> nextChunk() override {
        // The first half ends exactly at `half`, since a piece is cut there even when the chunk
        // size would reach further. Otherwise at_ could jump past it and the gate would not be
        // waited for. With 301,000 bytes the wait comes after 150,500; an empty body waits too,
        // then ends.
        const std::size_t half = whole_.size() / 2;
        if (at_ == half) co_await gate_->wait();
        if (at_ >= whole_.size()) co_return std::nullopt;
        const std::size_t limit = at_ < half ? half : whole_.size();
        const std::size_t end = std::min(limit, at_ + RemoteProtocol::chunkSize);
        Bytes piece(whole_.begin() + std::ptrdiff_t(at_), whole_.begin() + std::ptrdiff_t(end));
        at_ = end;
        co_return piece;
    }
    QCoro::Task<> close() override { co_return; }

private:
    Bytes whole_;
    std::shared_ptr<Completion<Done>> gate_;
    std::size_t at_ = 0;
};

// The most the process has held in memory since the last reset, in bytes.
std::int64_t peakResidentBytes() {
    // The kernel gives the value in kB, hence the factor 1024. The label is six characters long,
    // and stoll skips the blanks after it and stops before the unit.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6)) * 1024;
    return -1;
}
// The same parse as for the peak, but of VmRSS, what the process holds at the moment. It is the
// baseline that a later peak is measured against.
std::int64_t residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6)) * 1024;
    return -1;
}
// Starts a new peak at what the process holds now.
void resetPeakResident() {
    // Writing 5 to clear_refs makes Linux set the peak back to the current resident size. The
    // stream is a temporary, so it is flushed and closed at the end of this statement, before the
    // caller goes on.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Stands in for the file panels: a save is answered at once with `target`, with no dialog, and the
// name the viewer suggested is kept in `proposed`. The target has to be set before the save is
// started. The other two choosers answer with nothing chosen.
class ChosenTarget final : public PanelPresenter {
public:
    std::filesystem::path target;
    std::vector<QString> proposed;
    QCoro::Task<std::optional<std::string>> chooseFolder(FolderRequest) override { co_return std::nullopt; }
    QCoro::Task<std::optional<std::string>> chooseSaveTarget(SaveRequest request) override {
        proposed.push_back(request.proposedName);
        std::optional<std::string> answer = target.string();
        co_return answer;
    }
    QCoro::Task<std::vector<std::string>> chooseFilesToOpen(OpenFilesRequest) override { co_return {}; }
};

// The remote library view over a connected session whose host sends a blue
// preview and, unless the test gives other bytes, a green 800 × 600 render
// of every photo, and streams each photo's original from its offset. The
// viewer opens on the first photo.
struct WiredViewer {
    // Members are destroyed from the last to the first, so their order matters: the view goes
    // before the installed tab source, that before the source it was made from, and the rig with
    // its session last.
    RemoteRig remote;
    std::vector<PhotoDTO> photos;
    // These maps are shared with the host's answers, which look them up on each request. A test
    // can thus change what the host sends after the viewer has been built, as the retry after a
    // botched render does.
    std::shared_ptr<std::map<std::int64_t, Bytes>> renderBytes =
        std::make_shared<std::map<std::int64_t, Bytes>>();
    // Photos whose render is a body of this many bytes, made as it is sent.
    std::shared_ptr<std::map<std::int64_t, std::int64_t>> renderFloods =
        std::make_shared<std::map<std::int64_t, std::int64_t>>();
    std::shared_ptr<std::map<std::int64_t, Bytes>> originals =
        std::make_shared<std::map<std::int64_t, Bytes>>();
    std::filesystem::path transfers = testing::makeScratchFolder("paxellon-viewer-transfers-");
    testing::FakeTabSource source{1};
    std::optional<testing::InstalledTabSource> installed;
    ViewHarness view;
    ChosenTarget panels;
    RemoteLibraryViewModel* library = nullptr;
    RemoteViewerModel* model = nullptr;

    static LibrarySnapshotDTO library1() {
        LibrarySnapshotDTO snapshot;
        snapshot.archives = {testing::archiveDTO(1, "Card")};
        return snapshot;
    }

    explicit WiredViewer(int count, bool holdRenders = false) : remote(library1()) {
        // Each original has its own length and pattern: photo 1 has 301,000 bytes, photo 2 has
        // 302,000. A copy of the wrong photo or one cut short can't compare equal, and fileSize
        // tells the true length.
        for (int id = 1; id <= count; ++id) {
            photos.push_back(photo(id));
            (*originals)[id] = testing::pattern(300'000 + std::size_t(id) * 1000, std::uint8_t(id));
            photos.back().fileSize = std::int64_t((*originals)[id].size());
        }
        remote.rig.host.delegate->with([&](TestHostDelegate::State& state) {
            // One request may ask for several previews. The body is an entry for each id asked
            // for, laid end to end in the order of the request, and an empty list gives an empty
            // body.
            state.answers[std::string(RemoteOp::mediaPreviewBatch)] = [](const RemoteRequest& request) {
                const auto list = RemoteProtocol::decodeBody<IDListDTO>(request.body);
                Bytes body;
                for (const std::int64_t id : list.ids) {
                    const Bytes entry = PreviewBatchCodec::appendEntry(
                        id, testing::encodedImage(160, 120, "JPEG", previewBlue));
                    body.insert(body.end(), entry.begin(), entry.end());
                }
                return RemoteReply(200, std::nullopt, body);
            };
            // A flood comes before fixed bytes, and both before the default green image. An entry
            // with empty bytes still counts as found, which is how a test sends a render of no
            // bytes at all.
            state.answers[std::string(RemoteOp::mediaRender)] = [bytes = renderBytes, floods = renderFloods](
                                                                    const RemoteRequest& request) {
                const std::int64_t id = request.integer(RemoteOp::metaPhotoID).value_or(0);
                if (const auto flood = floods->find(id); flood != floods->end())
                    return RemoteReply(std::make_shared<FloodBody>(flood->second), std::nullopt);
                const auto found = bytes->find(id);
                if (found != bytes->end()) return RemoteReply(200, std::nullopt, found->second);
                return RemoteReply(200, std::nullopt, testing::encodedImage(800, 600, "JPEG", renderGreen));
            };
            // The host sends from the offset to the end, but totalLength is the length of the
            // whole: from offset 100,000 of photo 1 go 201,000 bytes with totalLength 301,000. A
            // missing photo id becomes 0, for which at() throws.
            state.answers[std::string(RemoteOp::mediaOriginal)] =
                [all = originals](const RemoteRequest& request) {
                    const Bytes& whole = all->at(request.integer(RemoteOp::metaPhotoID).value_or(0));
                    const std::int64_t offset = request.integer(RemoteOp::metaOffset).value_or(0);
                    Bytes tail(whole.begin() + offset, whole.end());
                    auto producer = std::make_shared<DataBodyProducer>(
                        std::move(tail), std::int64_t(RemoteProtocol::chunkSize));
                    return RemoteReply(producer,
                                       RemoteReply::Meta{{"totalLength", std::to_string(whole.size())}});
                };
            // Held renders wait at the host until releaseHeld(). Later requests are held again, so
            // each step of a test needs a release of its own.
            if (holdRenders) state.holdOps.insert(std::string(RemoteOp::mediaRender));
        });
    }
    ~WiredViewer() { std::filesystem::remove_all(transfers); }

    // Call it after the test has set what the host should answer, since the first photo's render
    // is asked for as soon as the viewer opens. The ASSERT macros need a void function and on
    // failure return from open() alone, so the test itself goes on after it.
    void open() {
        HostSession& session = remote.connect();
        DownloadManager::Setup setup;
        setup.hostID = remote.rig.trusted.id;
        setup.location.root = transfers;
        setup.network = remote.rig.network;
        HostSession::DownloadHooks hooks = session.downloadHooks();
        setup.fetch = std::move(hooks.fetch);
        setup.onIdle = std::move(hooks.onIdle);
        session.setDownloads(std::make_shared<DownloadManager>(std::move(setup)));
        // The key has to match the tabId in the QML below, which is how the view is tied to this
        // session.
        source.sessions[QStringLiteral("host-1")] = remote.rig.session;
        source.fake().setSelected(QStringLiteral("host-1"));
        installed.emplace(source);
        // Qt Quick Controls picks its style when its first control is loaded, so the variable must
        // be set before view.load(). The theme and the image provider go into the engine before it
        // too, so that they are there when the view's first bindings and image URLs are evaluated.
        qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
        applyApplicationTheme(view.engine());
        installRemotePreviewProvider(view.engine());
        view.load(QStringLiteral("import Paxellon.RemoteBrowser\nRemoteLibraryView { tabId: \"host-1\" }"),
                  1280, 800);
        library = qobject_cast<RemoteLibraryViewModel*>(view.root()->property("model").value<QObject*>());
        ASSERT_NE(library, nullptr);
        ASSERT_TRUE(library->ready());
        RemoteViewerContext context;
        const auto list = photos;
        context.sequence = std::make_shared<RemoteViewerSequence>(
            RemoteViewerSequence::Source{
                [list](std::int64_t row) { return RemoteViewerSequence::rowOf(list, row); },
                [list] { return std::int64_t(list.size()); }, [](std::int64_t) {}},
            0, photos[0]);
        library->present(context);
        ASSERT_TRUE(eventually([&] { return view.find("remoteViewer") != nullptr; }));
        model =
            qobject_cast<RemoteViewerModel*>(view.find("remoteViewer")->property("model").value<QObject*>());
        ASSERT_NE(model, nullptr);
        model->setPanelPresenter(&panels);
        // The layer fades in; clicks land once it is there.
        ASSERT_TRUE(
            eventually([&] { return view.property("remoteViewerLayer", "opacity").toDouble() == 1.0; }));
    }

    // What the content area shows: "render", "preview", "failure" or "spinner".
    QString picture() const {
        QObject* content = view.find("remoteViewerContent");
        if (!content) return {};
        return content->property("model").value<QObject*>()->property("picture").toString();
    }
    QColor middle() { return view.pixel(view.scenePoint("remoteViewerContentArea")); }
    // The content area draws the picture the model chose: its image has that
    // source and has loaded it (the providers load on a thread of their own,
    // so the choice comes before the picture).
    bool drawsChosenPicture() const {
        // False while the model shows a failure or spinner, and while the image still holds the
        // picture before: the source must already be the chosen one and its load finished.
        // Checking the status alone would accept a preview that is still Ready just after the
        // choice moved to the render.
        QObject* content = view.find("remoteViewerContent");
        QObject* image = view.find("contentImage");
        if (!content || !image) return false;
        const QString chosen = picture();
        if (chosen != "render" && chosen != "preview") return false;
        const QUrl source = content->property(chosen == "render" ? "renderSource" : "previewSource").toUrl();
        return !source.isEmpty() && image->property("source").toUrl() == source &&
               image->property("status").toInt() == imageReady;
    }
    static constexpr int imageReady = 1;  // Image.Ready
    // Render requests the host saw ("media.render <photo id>").
    int renderRequests() {
        // The space after the operation name keeps operations that merely begin with the same text
        // out of the count.
        return remote.rig.host.delegate->with([](TestHostDelegate::State& state) {
            return int(std::count_if(state.handled.begin(), state.handled.end(), [](const std::string& seen) {
                return seen.starts_with(std::string(RemoteOp::mediaRender) + " ");
            }));
        });
    }
    int heldRenders() {
        return remote.rig.host.delegate->with([](TestHostDelegate::State& state) { return state.held; });
    }
    // Saves a copy through the toolbar, moving the session's clock (its
    // connections keep time on it) until the save ends.
    bool saveCopyTo(const std::filesystem::path& target) {
        panels.target = target;
        view.click("viewerSave");
        // The start has to be seen first: the loop below ends when saving() is false, which it
        // also is before the save begins.
        if (!eventually([&] { return model->saving(); })) return false;
        for (int step = 0; step < 300 && model->saving(); ++step) {
            // Gives up to 10 ms of real time for work under way, then the clock moves on for the
            // timers kept on it. The result is not needed, as the loop looks at saving() again;
            // after 300 rounds the call returns false instead of hanging.
            eventually([&] { return !model->saving(); }, 10ms);
            remote.rig.advance(150ms, 150ms);
        }
        return !model->saving();
    }
};

TEST(ViewerViewTests, AReaderHearsOneCloseButtonAndThePositionAsItPages) {
    WiredViewer wired(3);
    wired.open();
    auto& view = wired.view;
    ASSERT_TRUE(eventually([&] { return wired.picture() == "render"; }));
    ViewHarness::settle();
    view.keep("remote-viewer-toolbar");
    // The nodes are a snapshot taken after the view has settled, so they are read anew after the
    // step below. A count of exactly one also fails when a button and its label both announce
    // Close.
    auto nodes = readableNodes(view.window());
    EXPECT_EQ(readableCount(nodes, QAccessible::Button, "Close"), 1);
    EXPECT_EQ(readableCount(nodes, QAccessible::StaticText, "1 of 3"), 1);

    // The name follows the text as the viewer pages.
    view.key(Qt::Key_Right);
    ASSERT_TRUE(eventually([&] { return view.text("viewerPosition") == "2 of 3"; }));
    ViewHarness::settle();
    nodes = readableNodes(view.window());
    EXPECT_EQ(readableCount(nodes, QAccessible::StaticText, "2 of 3"), 1);
    EXPECT_EQ(readableCount(nodes, QAccessible::StaticText, "1 of 3"), 0);
}

TEST(ViewerViewTests, EachStepShowsThePreviewFirstAndThenTheRender) {
    WiredViewer wired(2, true);
    wired.open();
    auto& view = wired.view;
    // The render is held at the host: the preview shows with the loading note.
    ASSERT_TRUE(eventually([&] { return wired.picture() == "preview"; })) << wired.picture().toStdString();
    ASSERT_TRUE(eventually([&] { return wired.heldRenders() == 1; }));
    ASSERT_TRUE(eventually([&] { return wired.drawsChosenPicture(); }));
    EXPECT_TRUE(view.visible("loadingNote"));
    EXPECT_FALSE(view.visible("renderFailedBanner"));
    EXPECT_TRUE(looksLikePreview(wired.middle())) << wired.middle().name().toStdString();
    view.keep("remote-viewer-preview");

    wired.remote.rig.host.delegate->releaseHeld();
    ASSERT_TRUE(eventually([&] { return wired.picture() == "render"; }));
    ASSERT_TRUE(eventually([&] { return wired.drawsChosenPicture(); }));
    EXPECT_FALSE(view.visible("loadingNote"));
    EXPECT_TRUE(looksLikeRender(wired.middle())) << wired.middle().name().toStdString();

    view.key(Qt::Key_Right);
    ASSERT_TRUE(eventually([&] { return view.text("viewerTitle") == "IMG_2.JPG"; }));
    ASSERT_TRUE(eventually([&] { return wired.picture() == "preview"; })) << wired.picture().toStdString();
    ASSERT_TRUE(eventually([&] { return wired.heldRenders() == 1; }));
    ASSERT_TRUE(eventually([&] { return wired.drawsChosenPicture(); }));
    EXPECT_TRUE(looksLikePreview(wired.middle())) << wired.middle().name().toStdString();
    wired.remote.rig.host.delegate->releaseHeld();
    ASSERT_TRUE(eventually([&] { return wired.picture() == "render"; }));
    ASSERT_TRUE(eventually([&] { return wired.drawsChosenPicture(); }));
    EXPECT_TRUE(looksLikeRender(wired.middle())) << wired.middle().name().toStdString();
    view.keep("remote-viewer-render");
    EXPECT_EQ(wired.renderRequests(), 2);

    // Back to the first: its render is still in the cache and shows at once.
    view.key(Qt::Key_Left);
    ASSERT_TRUE(eventually([&] { return view.text("viewerTitle") == "IMG_1.JPG"; }));
    ASSERT_TRUE(eventually([&] { return wired.picture() == "render"; }));
    // The count must still be 2 after going back; a third request would mean that the cached
    // render was not used.
    EXPECT_EQ(wired.renderRequests(), 2);
}

TEST(ViewerViewTests, ARenderTheHostBotchedLeavesThePreviewWithTheBanner) {
    // A fixed seed and mt19937, whose sequence the C++ standard lays down, give the same noise on
    // each run.
    std::mt19937 random(7);
    Bytes noise(6000);
    for (auto& byte : noise) byte = std::uint8_t(random());
    const Bytes whole = testing::encodedImage(800, 600, "JPEG", renderGreen);
    constexpr std::int64_t mebibyte = 1024 * 1024;
    struct Case {
        const char* name;
        Bytes bytes;
        // A body of this many bytes instead, made as the host sends it.
        std::int64_t flood = 0;
    };
    // Each case is bad in its own way: no image format, an image that stops halfway, a small file
    // whose header gives 5000 × 8 pixels, no bytes, and a body far larger than a render. Cases
    // without a third value have a flood of 0 and send `bytes`.
    const std::vector<Case> cases = {
        {"random bytes", noise},
        {"a JPEG cut in half", Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2))},
        {"a header past the largest side", testing::encodedImage(5000, 8, "JPEG", renderGreen)},
        {"nothing", Bytes()},
        {"a body of 400 MiB", Bytes(), 400 * mebibyte},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WiredViewer wired(1, true);
        if (c.flood > 0)
            (*wired.renderFloods)[1] = c.flood;
        else
            (*wired.renderBytes)[1] = c.bytes;
        wired.open();
        // The memory the view itself takes is in before the answer goes out.
        ASSERT_TRUE(eventually([&] { return wired.heldRenders() == 1; }));
        // Read before the reset, so that the peak starts from about the same amount and the
        // difference is what the answer cost. The bound is 96 MiB against a body of 400 MiB:
        // buffering it whole would go over by far.
        const std::int64_t before = residentBytes();
        resetPeakResident();
        wired.remote.rig.host.delegate->releaseHeld();
        ASSERT_TRUE(eventually([&] { return wired.model->renderFailed(); }, 60s));
        // What the host sent is never held whole: at most a render's worth
        // of bytes and the decode, not the body.
        EXPECT_LT(peakResidentBytes() - before, 96 * mebibyte);
        ASSERT_TRUE(eventually([&] { return wired.picture() == "preview"; }))
            << wired.picture().toStdString();
        ASSERT_TRUE(eventually([&] { return wired.drawsChosenPicture(); }));
        auto& view = wired.view;
        EXPECT_TRUE(view.visible("renderFailedBanner"));
        EXPECT_EQ(view.text("renderFailedText"), "Couldn't get the full image from Studio.");
        EXPECT_FALSE(view.visible("loadingNote"));
        EXPECT_TRUE(looksLikePreview(wired.middle())) << wired.middle().name().toStdString();
        // Ends only the case of no bytes; the flood has empty `bytes` as well, but goes on to the
        // retry by its size.
        if (c.bytes.empty() && c.flood == 0) continue;
        view.keep("remote-viewer-render-failed");

        // Retry asks the host again; a good render then takes the preview's place.
        (*wired.renderBytes).erase(1);
        (*wired.renderFloods).erase(1);
        // With both entries erased the next answer is the default green render. They go before the
        // click, as the maps are looked up when the request is answered. The retry is held like
        // the first request, so it has to be released too.
        view.click("renderRetry");
        ASSERT_TRUE(eventually([&] { return wired.heldRenders() == 1; }));
        wired.remote.rig.host.delegate->releaseHeld();
        ASSERT_TRUE(eventually([&] { return wired.picture() == "render"; }));
        ViewHarness::settle();
        EXPECT_FALSE(view.visible("renderFailedBanner"));
        EXPECT_EQ(wired.renderRequests(), 2);
    }
}

// On a metered network Save a Copy asks in the viewer before it downloads;
// allowed, the download's bar fills in the theme's accent over its track.
TEST(ViewerViewTests, OnAMeteredNetworkSaveACopyAsksInTheViewerAndItsBarStandsOutFromItsTrack) {
    WiredViewer wired(1);
    // The rig's network object is the one open() passes to the download manager, so it is marked
    // before that.
    wired.remote.rig.network->expensive = true;
    auto gate = Completion<Done>::make();
    auto asked = std::make_shared<std::atomic<int>>(0);
    wired.remote.rig.host.delegate->with([&](TestHostDelegate::State& state) {
        // Replaces the fixture's answer with one that stops halfway until the gate opens. `asked`
        // counts the requests, which shows both that nothing is fetched before the user agrees and
        // that the whole copy comes from one request.
        state.answers[std::string(RemoteOp::mediaOriginal)] = [whole = wired.originals->at(1), gate,
                                                               asked](const RemoteRequest&) {
            ++*asked;
            return RemoteReply(std::make_shared<HalfwayBody>(whole, gate),
                               RemoteReply::Meta{{"totalLength", std::to_string(whole.size())}});
        };
    });
    wired.open();
    auto& view = wired.view;
    const std::filesystem::path folder = testing::makeScratchFolder("paxellon-saved-");
    wired.panels.target = folder / "copy.JPG";
    view.click("viewerSave");
    ASSERT_TRUE(eventually([&] { return view.visible("saveMeteredDialog.primary"); }));
    EXPECT_EQ(view.text("saveMeteredDialog.title"), "Download over a metered connection?");
    // 301,000 bytes are told in units of 1000, hence 301 KB.
    EXPECT_EQ(view.text("saveMeteredDialog.message"), "IMG_1.JPG needs 301 KB downloaded to save.");
    EXPECT_EQ(asked->load(), 0);
    view.keep("remote-viewer-save-metered");

    view.click("saveMeteredDialog.primary");
    // 150,500 of 301,000 bytes make 0.5; the limit of 0.45 leaves some slack, but can't be reached
    // without nearly all of the first half.
    ASSERT_TRUE(eventually([&] { return wired.model->downloadFraction() >= 0.45; }))
        << "half the original never arrived";
    EXPECT_FALSE(view.visible("saveMeteredDialog.primary"));
    // The fill grows to its share.
    ASSERT_TRUE(
        eventually([&] { return view.item("barFill")->width() >= 0.45 * view.item("barTrack")->width(); }));
    ViewHarness::settle();
    // The bar's track is its bottom three pixels; half of it is filled.
    const QColor fill = view.pixel(view.scenePoint("viewerDownloadProgress", QPointF(20, 3.5)));
    // The two samples must lie on either side of the fill's end, which the closed gate keeps in
    // place while the pixels are read.
    const QColor track = view.pixel(view.scenePoint("viewerDownloadProgress", QPointF(100, 3.5)));
    const ThemeColours theme = themeColours(view.engine());
    EXPECT_EQ(fill.name().toStdString(), theme.accent.name().toStdString()) << "the fill is not the accent";
    EXPECT_EQ(track.name().toStdString(), theme.border.name().toStdString())
        << "the track is not the theme's";
    // Without a difference between the two colours the checks above could pass with a fill nobody
    // can see.
    EXPECT_NE(theme.accent.name().toStdString(), theme.border.name().toStdString());
    view.keep("remote-viewer-save-progress");

    gate->setValue(Done{});
    ASSERT_TRUE(eventually([&] { return !wired.model->saving(); }));
    EXPECT_FALSE(wired.model->problemShown()) << wired.model->problemText().toStdString();
    EXPECT_EQ(testing::readBytes(folder / "copy.JPG"), wired.originals->at(1));
    EXPECT_EQ(asked->load(), 1);
    std::filesystem::remove_all(folder);
}

// The save panel does not ask before a name already taken: the copy takes
// the next free name and the user's file stays as it was.
TEST(ViewerViewTests, SaveACopyKeepsAFileAlreadyThereAndTakesTheNextFreeName) {
    WiredViewer wired(2);
    wired.open();
    const std::filesystem::path folder = testing::makeScratchFolder("paxellon-saved-");
    // A fresh name, then a name holding an older file.
    ASSERT_TRUE(wired.saveCopyTo(folder / "copy.JPG"));
    EXPECT_FALSE(wired.model->problemShown()) << wired.model->problemText().toStdString();
    EXPECT_EQ(testing::readBytes(folder / "copy.JPG"), wired.originals->at(1));
    EXPECT_EQ(wired.panels.proposed.back(), "IMG_1.JPG");

    wired.view.key(Qt::Key_Right);
    // The save is meant for the second photo, so the step has to be finished before the click.
    ASSERT_TRUE(eventually([&] { return wired.model->shownPhotoId() == 2; }));
    const std::string older = "an older copy the user keeps";
    // The temporary stream closes at the end of the statement, so the older file is complete on
    // disk before the save looks for a free name.
    std::ofstream(folder / "IMG_2.JPG", std::ios::binary) << older;
    ASSERT_TRUE(wired.saveCopyTo(folder / "IMG_2.JPG"));
    EXPECT_FALSE(wired.model->problemShown()) << wired.model->problemText().toStdString();
    const Bytes kept = testing::readBytes(folder / "IMG_2.JPG");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), older);
    EXPECT_EQ(testing::readBytes(folder / "IMG_2 2.JPG"), wired.originals->at(2));
    EXPECT_EQ(wired.panels.proposed.back(), "IMG_2.JPG");
    // No partial left behind.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted by byte value: a space comes before
    // a dot, and capitals before small letters.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"IMG_2 2.JPG", "IMG_2.JPG", "copy.JPG"}));
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace pax
