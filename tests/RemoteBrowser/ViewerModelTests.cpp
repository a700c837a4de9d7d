// The remote viewer's model on fakes: a render source the test answers, a
// stack request the test answers, a video centre over a scratch cache, a
// clock moved by hand, a collection writer and a save panel that answer as
// scripted.

#include "../Playback/CenterHarness.h"
#include "../Playback/PlaybackTestSupport.h"
#include "../RemoteClient/FakeRenderSource.h"

#include "Playback/RemoteVideo.h"
#include "RemoteBrowser/RemoteCollectionEdits.h"
#include "RemoteBrowser/RemoteFramesStripModel.h"
#include "RemoteBrowser/RemoteViewerModel.h"
#include "RemoteClient/RenderCache.h"
#include "Sheets/CollectionPickerModel.h"
#include "Store/PanelPresenter.h"
#include "support/Eventually.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <map>

namespace pax {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// Ten passes rather than one, because a coroutine resumed in one pass may post the event that
// resumes the next. Tests call it before checking that something did not happen, where
// eventually() would have no condition to wait for.
void turn() {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

// A photo with only a name and an id. With the default stack of none the model sends no stack
// request at all, so tests of other things need not answer one.
PhotoDTO still(std::int64_t id, std::optional<std::int64_t> stack = std::nullopt) {
    PhotoDTO photo;
    photo.id = id;
    photo.fileName = "IMG_" + std::to_string(id) + ".JPG";
    photo.relativePath = photo.fileName;
    photo.stackID = stack;
    return photo;
}

// Starts as a still and then takes on the fields of a video. A videoTimeSeconds of 0 is a present
// value, which differs from the unset optional that still() leaves.
PhotoDTO clip(std::int64_t id, std::optional<std::int64_t> stack = std::nullopt) {
    PhotoDTO photo = still(id, stack);
    photo.fileName = "clip" + std::to_string(id) + ".mov";
    photo.fileExtension = "mov";
    photo.videoTimeSeconds = 0;
    photo.durationSeconds = 12;
    photo.fileSize = 300'000;
    return photo;
}

// Writes each addition, removal and creation down as text and answers from the shared log. The
// model asks makeWriter for its writers and owns them, so the record lives in a shared Log that
// outlasts any one writer and that the test can change between calls.
class ScriptedWriter final : public RemoteCollectionWriter {
public:
    struct Log {
        std::vector<std::string> calls;
        // What addPhotos() reports as newly added; 0 stands for a photo that was in the collection
        // already and leads to the "Already in" toast.
        std::int64_t added = 1;
        bool fail = false;
        // When set, an addition waits for it before it answers.
        std::shared_ptr<Completion<Done>> gate;
    };
    explicit ScriptedWriter(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    // The call is recorded before the refusal is thrown, so a refused creation still shows in the
    // log. Inside a coroutine the throw does not reach the caller here; it comes out where the
    // task is awaited.
    QCoro::Task<std::int64_t> createCollection(std::string name) override {
        log_->calls.push_back("create " + name);
        if (log_->fail) throw CollectionEditError::notPermitted("Studio");
        co_return 50;
    }
    // These three finish at once and leave nothing in calls.
    QCoro::Task<> renameCollection(std::int64_t, std::string) override { co_return; }
    QCoro::Task<> deleteCollection(std::int64_t) override { co_return; }
    QCoro::Task<> reorderCollections(std::vector<std::int64_t>) override { co_return; }
    // Only the first id is written down. The ids must not be empty: at(0) would throw, and the
    // awaiting side would see that as a failed edit. The record comes before the gate, so a test
    // can see that an addition has started while its answer is still held back.
    QCoro::Task<std::int64_t> addPhotos(std::vector<std::int64_t> ids, std::int64_t collectionID) override {
        log_->calls.push_back("add " + std::to_string(ids.at(0)) + " to " + std::to_string(collectionID));
        // The local copy of the pointer keeps the completion alive across the wait, even if the
        // log's gate is replaced. The fail flag is read after the wait, so a test may still decide
        // the outcome while the addition hangs.
        if (const auto gate = log_->gate) co_await gate->wait();
        if (log_->fail) throw CollectionEditError::notPermitted("Studio");
        co_return log_->added;
    }
    // Unlike an addition, a removal does not wait for the gate.
    QCoro::Task<std::int64_t> removePhotos(std::vector<std::int64_t> ids,
                                           std::int64_t collectionID) override {
        log_->calls.push_back("remove " + std::to_string(ids.at(0)) + " from " +
                              std::to_string(collectionID));
        if (log_->fail) throw CollectionEditError::notPermitted("Studio");
        co_return 1;
    }

private:
    std::shared_ptr<Log> log_;
};

// Answers without opening a window. Choosing a folder gives none and choosing files gives an empty
// list; only the save panel can be scripted.
class ScriptedPanels final : public PanelPresenter {
public:
    std::optional<std::string> answer;
    std::vector<QString> proposed;
    QCoro::Task<std::optional<std::string>> chooseFolder(FolderRequest) override { co_return std::nullopt; }
    // An unset answer plays the user cancelling the panel. The proposed name is recorded either
    // way.
    QCoro::Task<std::optional<std::string>> chooseSaveTarget(SaveRequest request) override {
        proposed.push_back(request.proposedName);
        // A copy is handed out and the member stays set, so one assignment serves several saves in
        // a row.
        std::optional<std::string> given = answer;
        co_return given;
    }
    QCoro::Task<std::vector<std::string>> chooseFilesToOpen(OpenFilesRequest) override { co_return {}; }
};

// Everything a viewer model needs, with the test in the place of the host. A test fills the
// fields, calls open(), then moves the clock and answers the recorded requests by hand. The
// service callbacks hold a pointer to the rig, so it must stay where it was built while the model
// lives.
struct ViewerRig {
    testing::CenterHarness videos;
    std::shared_ptr<VideoCenter> center = videos.makeCenter();
    // A reference to the harness's own clock, so that one advance() moves the time for everything
    // built on it.
    testing::HandClock& clock = videos.clock;
    std::shared_ptr<testing::FakeRenderSource> renderSource = std::make_shared<testing::FakeRenderSource>();
    RenderCache renders;
    std::vector<PhotoDTO> photos;
    // Zero means not set: open() then takes the number of photos. A test sets it to make the list
    // claim more or fewer rows than it has.
    std::int64_t total = 0;
    bool loading = false;

    // One request the model has made and the completion that ends it. Tests address requests by
    // their order, so an older one can be answered after a newer one.
    struct StackRequest {
        std::int64_t photoID;
        std::shared_ptr<Completion<std::vector<PhotoDTO>>> answer;
    };
    std::vector<StackRequest> stackRequests;
    // Every report of visible ids, whole sets and not differences. The shown photo's window and
    // the strip's window both land here, so the owner in each pair tells them apart.
    std::vector<std::pair<QUuid, std::set<std::int64_t>>> visible;
    // The photo id and whether it was asked for as pending on the host.
    std::vector<std::pair<std::int64_t, bool>> previewRequests;
    std::vector<QUuid> removedWindows;
    // What the loader holds: previews in memory, and those the host has none of.
    std::set<std::int64_t> heldPreviews;
    std::set<std::int64_t> missingPreviews;
    // The callbacks read this and the flags below when they are called. Tests that change the
    // state after open() also call connectionStateChanged(), and for canEdit
    // accessMayHaveChanged(), to have the model look again.
    ConnectionState state = ConnectionState::connected();
    bool canEdit = false;
    bool canSearchImages = true;
    std::optional<LibrarySnapshotDTO> snapshot;
    std::map<std::int64_t, DownloadManager::Job> jobs;
    std::shared_ptr<ScriptedWriter::Log> writes = std::make_shared<ScriptedWriter::Log>();
    ScriptedPanels panels;
    std::vector<std::pair<std::int64_t, std::string>> saves;
    // Null until a save has got past the metered question, then a fresh completion for each save.
    // A string ends the save with a problem to show, nullopt ends it with nothing to report.
    std::shared_ptr<Completion<std::optional<std::string>>> saveAnswer;
    // The save asks about a metered download of this many bytes first.
    std::optional<std::int64_t> meteredBytes;
    std::vector<bool> meteredAnswers;
    // Closing is only counted. The model stays alive, so a test can look at what it cleared.
    int closes = 0;
    std::vector<std::int64_t> shownInLocation;
    std::vector<std::int64_t> similar;
    // Declared last so that it is destroyed first. On its way out the model still calls back into
    // the rig, for example to give up its preview windows, and the members above must exist for
    // that.
    std::unique_ptr<RemoteViewerModel> model;

    ViewerRig() { renders.setSource(renderSource); }

    // Builds callbacks that read the rig's fields at the time of each call instead of copying
    // them, which lets a test change an answer while the model is open.
    RemoteViewerModel::Services services() {
        RemoteViewerModel::Services s;
        s.renders = &renders;
        s.time = clock.time();
        // After the wait this coroutine uses only its local answer and nothing captured. That
        // matters because captures live in the lambda object and not in the coroutine's frame, and
        // a test may answer after the model and its services are gone.
        s.stackFrames = [this](std::int64_t id) -> QCoro::Task<std::vector<PhotoDTO>> {
            auto answer = std::make_shared<Completion<std::vector<PhotoDTO>>>();
            stackRequests.push_back({id, answer});
            co_return co_await answer->wait();
        };
        s.setVisiblePreviews = [this](const QUuid& owner, const std::set<std::int64_t>& ids) {
            visible.emplace_back(owner, ids);
        };
        s.requestPreview = [this](std::int64_t id, bool pending) {
            previewRequests.emplace_back(id, pending);
        };
        s.removePreviewWindow = [this](const QUuid& owner) { removedWindows.push_back(owner); };
        s.hasPreview = [this](std::int64_t id) { return heldPreviews.contains(id); };
        s.previewMissing = [this](std::int64_t id) { return missingPreviews.contains(id); };
        s.previewURL = [](std::int64_t id, int revision) {
            return QUrl(QStringLiteral("image://test/%1/%2").arg(id).arg(revision));
        };
        s.makeVideo = [this](const PhotoDTO& photo) { return std::make_unique<RemoteVideo>(photo, center); };
        s.connectionState = [this] { return state; };
        s.canEditCollections = [this] { return canEdit; };
        s.hostName = [] { return QStringLiteral("Studio"); };
        s.canSearchImages = [this] { return canSearchImages; };
        s.snapshot = [this] { return snapshot; };
        s.downloadJob = [this](std::int64_t id) -> std::optional<DownloadManager::Job> {
            const auto found = jobs.find(id);
            return found == jobs.end() ? std::nullopt : std::optional(found->second);
        };
        s.makeWriter = [this] { return std::make_unique<ScriptedWriter>(writes); };
        // Plays a download that ends when the test says so. The photo and path are taken by value
        // because the coroutine outlives the call that starts it. The attempt is recorded before
        // the metered question, so saves counts refused saves too.
        s.saveOriginal = [this](PhotoDTO photo, std::filesystem::path path, AskMeteredSave ask,
                                CancellationToken token) -> QCoro::Task<std::optional<std::string>> {
            saves.emplace_back(photo.id, path.string());
            if (meteredBytes) {
                // As the downloads do on a metered network: a no ends the save quietly.
                const bool allow = co_await ask(photo, *meteredBytes, token);
                meteredAnswers.push_back(allow);
                if (!allow) co_return std::nullopt;
            }
            // Made only once the question is settled, so a non-null saveAnswer tells a test that
            // the save has reached its wait.
            saveAnswer = std::make_shared<Completion<std::optional<std::string>>>();
            co_return co_await saveAnswer->wait(token);
        };
        return s;
    }

    // Starts the model on photos[index], so photos must be filled first and reach that far, else
    // at() throws. Settings the model reads while starting, such as jobs, canEdit or snapshot,
    // belong before this call.
    void open(std::int64_t index, std::optional<CollectionPickerRow> collection = std::nullopt,
              bool withFindSimilar = true) {
        if (total == 0) total = std::int64_t(photos.size());
        RemoteViewerSequence::Source source{
            [this](std::int64_t row) { return RemoteViewerSequence::rowOf(photos, row); },
            [this] { return total; }, [](std::int64_t) {}};
        RemoteViewerContext context;
        context.sequence =
            std::make_shared<RemoteViewerSequence>(source, index, photos.at(index), clock.time());
        // Set before the model starts, so that its first position text and paging buttons already
        // see the loading state.
        if (loading) context.sequence->setIsLoading(true);
        context.collection = std::move(collection);
        // Left empty otherwise, which is how a viewer without image search from its surroundings
        // is made.
        if (withFindSimilar)
            context.onFindSimilar = [this](const PhotoDTO& photo) { similar.push_back(photo.id); };
        model = std::make_unique<RemoteViewerModel>();
        model->setPanelPresenter(&panels);
        // The first callback receives a photo to show in its location, the second is the request
        // to close the viewer.
        model->start(
            services(), std::move(context),
            [this](const PhotoDTO& photo) { shownInLocation.push_back(photo.id); }, [this] { ++closes; });
    }
    // Pages by one and returns once the new photo has settled. There must be a photo on that side
    // and paging must be enabled, or the wait for the index runs out and the test fails. The hand
    // clock is not moved, so the render pause for the new photo is still ahead afterwards.
    void step(bool forward) {
        const auto before = model->context().sequence->index();
        forward ? model->next() : model->previous();
        EXPECT_TRUE(eventually([&] { return model->context().sequence->index() != before; }));
        // The index can change before the work that follows from it is done; these passes let the
        // model take up the new photo.
        turn();
    }
    // Counts requests made, whether or not they were answered.
    std::size_t rendersOf(std::int64_t id) const { return renderSource->count(id); }
};

// A wait of 180 ms lies between showing a still and asking for its render. Info is open from the
// start, and with no stack the overlay keeps its small margin.
TEST(ViewerModelTests, OpensOnTheShownPhotoAndAsksForItsRenderOnlyAfterThePause) {
    ViewerRig rig;
    rig.photos = {still(1), still(2)};
    rig.photos[0].isPending = true;
    rig.open(0);
    EXPECT_TRUE(rig.model->showInfo());
    EXPECT_TRUE(rig.stackRequests.empty());
    EXPECT_FALSE(rig.model->stripShown());
    EXPECT_EQ(rig.model->overlayBottomMargin(), 20);
    // The preview of the shown photo is the window's only visible id, asked pending on the host.
    ASSERT_FALSE(rig.visible.empty());
    EXPECT_EQ(rig.visible.back(), std::make_pair(rig.model->previewOwner(), std::set<std::int64_t>{1}));
    EXPECT_EQ(rig.previewRequests.back(), std::make_pair(std::int64_t(1), true));

    // Checks both sides of the limit: at 179 ms nothing has been asked, and the one millisecond
    // that follows makes 180 and releases the request.
    rig.clock.advance(179ms);
    turn();
    EXPECT_EQ(rig.rendersOf(1), 0u);
    EXPECT_TRUE(rig.model->renderSource().isEmpty());
    rig.clock.advance(1ms);
    ASSERT_TRUE(eventually([&] { return rig.rendersOf(1) == 1u; }));
    EXPECT_EQ(rig.renderSource->requests[0].maxPixel, 2048);
    rig.renderSource->answer(0, testing::encodedImage(64, 48));
    ASSERT_TRUE(eventually([&] { return !rig.model->renderSource().isEmpty(); }));
    // The address of a finished render carries the cache's key.
    EXPECT_TRUE(rig.model->renderSource().toString().contains(rig.renders.key()));
    EXPECT_FALSE(rig.model->renderFailed());
}

// Each photo must start the pause anew. Photos 1 to 4 are shown for 100 ms each, 400 ms in all,
// which would be enough for requests if the time ran on across pages.
TEST(ViewerModelTests, FastPagingAsksOnlyForTheStillThatStaysShownForThePause) {
    ViewerRig rig;
    for (std::int64_t id = 1; id <= 5; ++id) rig.photos.push_back(still(id));
    rig.open(0);
    for (int i = 0; i < 4; ++i) {
        rig.clock.advance(100ms);
        rig.step(true);
    }
    // Counted from the last step, so this is the full pause for photo 5 alone.
    rig.clock.advance(180ms);
    ASSERT_TRUE(eventually([&] { return rig.rendersOf(5) == 1u; }));
    // Gives a request for a photo passed on the way the chance to turn up before the total is
    // checked.
    turn();
    EXPECT_EQ(rig.renderSource->requests.size(), 1u);
    EXPECT_EQ(rig.model->shownPhotoId(), 5);
}

// An answer without an image sets renderFailed and leaves the source empty. The failure does not
// stick: a retry that succeeds ends with a source and no failure.
TEST(ViewerModelTests, AFailedRenderIsReportedAndRetryAsksAgain) {
    ViewerRig rig;
    rig.photos = {still(1)};
    rig.open(0);
    rig.clock.advance(180ms);
    ASSERT_TRUE(eventually([&] { return rig.rendersOf(1) == 1u; }));
    rig.renderSource->answer(0, std::nullopt);
    ASSERT_TRUE(eventually([&] { return rig.model->renderFailed(); }));

    // The flag goes down within the call, before any answer. The clock is not moved before the
    // second request is expected, so a retry does not sit through the render pause again.
    rig.model->retryRender();
    EXPECT_FALSE(rig.model->renderFailed());
    ASSERT_TRUE(eventually([&] { return rig.rendersOf(1) == 2u; }));
    rig.renderSource->answer(1, testing::encodedImage(8, 8));
    ASSERT_TRUE(eventually([&] { return !rig.model->renderSource().isEmpty(); }));
    EXPECT_FALSE(rig.model->renderFailed());
}

// The strip needs more than one member: a stack of one is counted but shows neither strip nor
// text.
TEST(ViewerModelTests, TheStackFollowsTheCurrentPhoto) {
    struct Case {
        const char* name;
        PhotoDTO photo;
        std::optional<int> members;  // none: no request is sent
        bool stripShown;
        QString stackText;
    };
    // The wording goes by the current photo and not by the members: both five-member cases get the
    // same stills as their answer, yet a clip reads "5 frames" and a still "5 in stack".
    const std::vector<Case> cases = {
        {"outside a stack", still(1), std::nullopt, false, ""},
        {"a single member", still(1, 9), 1, false, ""},
        {"five members", still(1, 9), 5, true, "5 in stack"},
        {"a video's five frames", clip(1, 9), 5, true, "5 frames"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewerRig rig;
        rig.photos = {c.photo};
        rig.open(0);
        // No turn of the event loop comes before this check, so the request has to go out while
        // the viewer opens.
        ASSERT_EQ(rig.stackRequests.size(), c.members ? 1u : 0u);
        if (c.members) {
            EXPECT_EQ(rig.stackRequests[0].photoID, 1);
            std::vector<PhotoDTO> members;
            // Ids from 100 on, so none of them is the current photo's; the model takes the list as
            // the host gives it.
            for (int i = 0; i < *c.members; ++i) members.push_back(still(100 + i, 9));
            rig.stackRequests[0].answer->setValue(members);
            ASSERT_TRUE(eventually([&] { return rig.model->stackCount() == *c.members; }));
        }
        EXPECT_EQ(rig.model->stripShown(), c.stripShown);
        EXPECT_EQ(rig.model->stackText(), c.stackText);
        // The controls over the picture move up to make room for the strip, from 20 to 96.
        EXPECT_EQ(rig.model->overlayBottomMargin(), c.stripShown ? 96 : 20);
    }
}

// Two requests are open at once here and the older is answered first. An answer counts only while
// its photo is still the current one.
TEST(ViewerModelTests, ALateStackAnswerForAPhotoPagedPastIsDropped) {
    ViewerRig rig;
    rig.photos = {still(1, 7), still(2, 8)};
    rig.open(0);
    ASSERT_EQ(rig.stackRequests.size(), 1u);
    rig.step(true);
    ASSERT_EQ(rig.stackRequests.size(), 2u);
    // Three members against the two of the right answer, so a mix-up would show in the count.
    rig.stackRequests[0].answer->setValue({still(10, 7), still(11, 7), still(12, 7)});
    turn();
    EXPECT_TRUE(rig.model->stackFrames().empty());
    rig.stackRequests[1].answer->setValue({still(20, 8), still(21, 8)});
    ASSERT_TRUE(eventually([&] { return rig.model->stackCount() == 2; }));
    EXPECT_EQ(rig.model->stackFrames()[0].id, 20);
    // A failed request leaves the strip hidden.
    rig.step(false);
    // Paging back to photo 1 asks again rather than reusing an earlier answer, which makes this
    // the third request. The error leaves the wait as an exception that the model has to take in.
    rig.stackRequests[2].answer->setError(std::make_exception_ptr(std::runtime_error("gone")));
    ASSERT_TRUE(eventually([&] { return rig.model->stackFrames().empty(); }));
}

// A picked member overlays the current photo without moving the sequence. Title, preview window
// and render all follow the member, while the stack still belongs to photo 1.
TEST(ViewerModelTests, APickedMemberIsShownUntilThePhotoChanges) {
    ViewerRig rig;
    rig.photos = {still(1, 7), still(2)};
    rig.open(0);
    rig.stackRequests[0].answer->setValue({still(10, 7), still(11, 7), still(12, 7)});
    ASSERT_TRUE(eventually([&] { return rig.model->stackCount() == 3; }));

    rig.model->pickFrame(11);
    EXPECT_EQ(rig.model->shownPhotoId(), 11);
    EXPECT_EQ(rig.model->title(), "IMG_11.JPG");
    // Only the photo task runs again: the stack stays, and the member's render is asked for.
    EXPECT_EQ(rig.stackRequests.size(), 1u);
    EXPECT_EQ(rig.model->stackCount(), 3);
    EXPECT_EQ(rig.visible.back().second, std::set<std::int64_t>{11});
    // The member gets the same pause as a photo reached by paging.
    rig.clock.advance(180ms);
    ASSERT_TRUE(eventually([&] { return rig.rendersOf(11) == 1u; }));
    const QVariantList cells = rig.model->stackFrameList();
    EXPECT_TRUE(cells[1].toMap().value("isShown").toBool());
    EXPECT_FALSE(cells[0].toMap().value("isShown").toBool());

    // Photo 2 has no stack, so both the picked frame and the members of the old stack must go.
    rig.step(true);
    EXPECT_FALSE(rig.model->frame());
    EXPECT_EQ(rig.model->shownPhotoId(), 2);
    EXPECT_TRUE(rig.model->stackFrames().empty());
}

// A clip gets a video object at once, but it stays idle until it is started.
TEST(ViewerModelTests, AVideoItemGetsAnIdleVideoAndNoRender) {
    ViewerRig rig;
    rig.photos = {clip(1), still(2)};
    rig.open(0);
    ASSERT_NE(rig.model->video(), nullptr);
    EXPECT_EQ(rig.model->video()->photo().id, 1);
    EXPECT_EQ(rig.model->video()->phase().which, RemoteVideoPhase::Case::idle);
    EXPECT_EQ(rig.model->videoButtonTitle(), "Play");
    // Far beyond the 180 ms after which a still would have asked for its render.
    rig.clock.advance(1s);
    turn();
    EXPECT_EQ(rig.renderSource->requests.size(), 0u);

    rig.model->toggleVideo();
    EXPECT_NE(rig.model->video()->phase().which, RemoteVideoPhase::Case::idle);
    // A QPointer turns null when its object is destroyed, so it can show below that the model
    // really let the video go.
    QPointer<RemoteVideo> old = rig.model->video();
    RemoteVideoPhase::Case last = old->phase().which;
    // The phase is noted from the signal because the object may not be there to ask after the
    // step.
    QObject::connect(old, &RemoteVideo::phaseChanged, [&] { last = old->phase().which; });
    rig.step(true);
    // Paging away stops the video and lets it go; the still gets no video.
    EXPECT_EQ(last, RemoteVideoPhase::Case::idle);
    EXPECT_EQ(rig.model->video(), nullptr);
    // processEvents() does not carry out deleteLater() requests, so they are delivered by hand
    // before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(old);
}

// Fills the viewer with a stack, a toast and an open popover, then shows that only the denial for
// removed access clears them. Being offline or refused for another reason leaves all of it as it
// is, since the viewer can go on showing what it has.
TEST(ViewerModelTests, TheRemovalOfThisComputerClearsTheViewerAndClosesIt) {
    ViewerRig rig;
    rig.canEdit = true;
    rig.photos = {still(1, 7)};
    rig.open(0);
    rig.stackRequests[0].answer->setValue({still(10, 7), still(11, 7)});
    ASSERT_TRUE(eventually([&] { return rig.model->stripShown(); }));
    rig.model->openCollect();
    rig.model->addToCollection(3, "Trips");
    ASSERT_TRUE(eventually([&] { return rig.model->toastShown(); }));
    // The addition closed the popover, so it is opened again to give the removal something to
    // close.
    rig.model->openCollect();

    // Other refusals change nothing here.
    rig.state = ConnectionState::denied(DenialReason::other("busy"));
    rig.model->connectionStateChanged();
    rig.state = ConnectionState::offline();
    rig.model->connectionStateChanged();
    EXPECT_EQ(rig.closes, 0);
    EXPECT_TRUE(rig.model->showCollect());

    rig.state = ConnectionState::denied(DenialReason::accessRemoved());
    // The clock stands still here, so the toast goes because the viewer is cleared and not because
    // its time ran out.
    rig.model->connectionStateChanged();
    EXPECT_EQ(rig.closes, 1);
    EXPECT_FALSE(rig.model->showInfo());
    EXPECT_FALSE(rig.model->showCollect());
    EXPECT_TRUE(rig.model->stackFrames().empty());
    EXPECT_FALSE(rig.model->toastShown());
    EXPECT_FALSE(rig.model->problemShown());
}

// Permission can be lost while the popover is open. The model has to close it, hide the controls
// and refuse the actions themselves, as a call may still come from a control that was just on
// screen.
TEST(ViewerModelTests, WithdrawnEditingClosesThePopoverAndHidesTheControls) {
    ViewerRig rig;
    rig.canEdit = true;
    rig.photos = {still(1)};
    rig.open(0, CollectionPickerRow{3, "Trips", 4, std::nullopt});
    EXPECT_TRUE(rig.model->moreShown());
    EXPECT_EQ(rig.model->removeTitle(), "Remove from “Trips”");
    rig.model->openCollect();
    ASSERT_TRUE(rig.model->showCollect());
    rig.canEdit = false;
    rig.model->accessMayHaveChanged();
    EXPECT_FALSE(rig.model->showCollect());
    EXPECT_FALSE(rig.model->canEditCollections());
    EXPECT_FALSE(rig.model->moreShown());
    // An action started afterwards does nothing.
    rig.model->removeFromCollection();
    rig.model->addToCollection(3, "Trips");
    turn();
    // The writer records a call before doing anything else, so an empty list means that no edit
    // got as far as the writer.
    EXPECT_TRUE(rig.writes->calls.empty());
}

// The index counts from 0 and the text from 1, so index 2 of 9 reads "3 of 9".
TEST(ViewerModelTests, PositionAndPagingFollowTheSequence) {
    struct Case {
        const char* name;
        std::int64_t index;
        std::int64_t total;
        bool loading;
        QString position;
        bool previous, next;
    };
    // While a page loads both directions are off, even in the middle of the list. The total shown
    // is never below the position: index 3 with a total of 2 reads "4 of 4", since the photo on
    // screen is itself the fourth.
    const std::vector<Case> cases = {
        {"first", 0, 4, false, "1 of 4", false, true},
        {"middle", 1, 4, false, "2 of 4", true, true},
        {"last of the whole list", 3, 4, false, "4 of 4", true, false},
        {"loading a page", 2, 9, true, "3 of 9", false, false},
        {"total below the position", 3, 2, false, "4 of 4", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewerRig rig;
        for (std::int64_t id = 1; id <= 4; ++id) rig.photos.push_back(still(id));
        rig.total = c.total;
        rig.loading = c.loading;
        rig.open(c.index);
        EXPECT_EQ(rig.model->positionText(), c.position);
        EXPECT_EQ(rig.model->previousEnabled(), c.previous);
        EXPECT_EQ(rig.model->nextEnabled(), c.next);
    }
}

// Whether progress shows depends on the stage alone; the fraction is worked out for hidden stages
// as well.
TEST(ViewerModelTests, DownloadProgressShowsForActiveStagesOnly) {
    using Case = DownloadManager::Stage::Case;
    struct Row {
        Case stage;
        std::int64_t received, total;
        bool shown;
        double fraction;
    };
    // 250 of 1000 bytes is 0.25. More bytes than announced, 1200 of 1000, is held at 1.0, and a
    // total of 0 gives 0 instead of a division by zero.
    const Row rows[] = {
        {Case::queued, 0, 0, true, 0},
        {Case::running, 250, 1000, true, 0.25},
        {Case::readyToSave, 1200, 1000, true, 1.0},
        {Case::saving, 5, 0, true, 0},
        {Case::failed, 10, 100, false, 0.1},
        {Case::saved, 100, 100, false, 1.0},
        {Case::cancelled, 1, 100, false, 0.01},
    };
    for (const Row& row : rows) {
        ViewerRig rig;
        rig.photos = {still(1)};
        DownloadManager::Job job;
        job.id = 1;
        job.stage = DownloadManager::Stage::of(row.stage);
        job.receivedBytes = row.received;
        job.totalBytes = row.total;
        rig.jobs[1] = job;
        rig.open(0);
        EXPECT_EQ(rig.model->downloadShown(), row.shown) << int(row.stage);
        EXPECT_DOUBLE_EQ(rig.model->downloadFraction(), row.fraction) << int(row.stage);
    }
    // Without a job for the photo there is nothing to show.
    ViewerRig none;
    none.photos = {still(1)};
    none.open(0);
    EXPECT_FALSE(none.model->downloadShown());
}

// Both the host's image search and the callback are needed; either one missing hides the action.
TEST(ViewerModelTests, FindSimilarNeedsImageSearchAndACallbackAndThenCloses) {
    for (const auto& [canSearch, callback, shown] :
         {std::tuple{true, true, true}, std::tuple{false, true, false}, std::tuple{true, false, false}}) {
        ViewerRig rig;
        rig.canSearchImages = canSearch;
        rig.photos = {still(1)};
        rig.open(0, std::nullopt, callback);
        EXPECT_EQ(rig.model->findSimilarShown(), shown);
        // Called in the hidden cases as well: the action must check its own conditions and then
        // neither report a photo nor close the viewer.
        rig.model->findSimilar();
        EXPECT_EQ(rig.similar, shown ? std::vector<std::int64_t>{1} : std::vector<std::int64_t>{});
        EXPECT_EQ(rig.closes, shown ? 1 : 0);
    }
    ViewerRig rig;
    rig.photos = {still(1)};
    rig.open(0);
    // Showing the location reports the photo but, unlike Find Similar, leaves it to others to
    // close the viewer.
    rig.model->showInLocation();
    EXPECT_EQ(rig.shownInLocation, std::vector<std::int64_t>{1});
    EXPECT_EQ(rig.closes, 0);
}

// The photo's file name comes from the host and may hold directories. Only its last component goes
// to the panel as a proposal; the path the user picks is then used as given.
TEST(ViewerModelTests, SaveACopyProposesAOneComponentNameAndReportsTheOutcome) {
    ViewerRig rig;
    rig.photos = {still(1)};
    rig.photos[0].fileName = "../../.config/autostart/evil.desktop";
    rig.open(0);

    // Cancelled: nothing starts.
    rig.model->saveCopy();
    turn();
    ASSERT_EQ(rig.panels.proposed.size(), 1u);
    EXPECT_EQ(rig.panels.proposed[0], "evil.desktop");
    EXPECT_FALSE(rig.model->saving());
    EXPECT_TRUE(rig.saves.empty());

    rig.panels.answer = "/home/me/Pictures/evil.desktop";
    rig.model->saveCopy();
    ASSERT_TRUE(eventually([&] { return rig.model->saving(); }));
    EXPECT_EQ(rig.model->saveTitle(), "Saving…");
    ASSERT_EQ(rig.saves.size(), 1u);
    EXPECT_EQ(rig.saves[0].second, "/home/me/Pictures/evil.desktop");
    // A returned text is shown word for word as the problem.
    rig.saveAnswer->setValue(std::string("evil.desktop didn't arrive."));
    ASSERT_TRUE(eventually([&] { return !rig.model->saving(); }));
    EXPECT_EQ(rig.model->problemText(), "evil.desktop didn't arrive.");
    EXPECT_EQ(rig.model->saveTitle(), "Save a Copy…");

    // A new save clears the problem; success shows none.
    rig.model->saveCopy();
    ASSERT_TRUE(eventually([&] { return rig.model->saving(); }));
    EXPECT_FALSE(rig.model->problemShown());
    // No text means the copy was written, so saving ends and the viewer stays quiet.
    rig.saveAnswer->setValue(std::nullopt);
    ASSERT_TRUE(eventually([&] { return !rig.model->saving(); }));
    EXPECT_FALSE(rig.model->problemShown());
}

// On a metered network the save asks in the viewer: the question shows
// while it stands, a yes goes on to the save, a no ends it with nothing to
// report; a viewer that goes while it asks ends the save and its work.
TEST(ViewerModelTests, TheSavesMeteredQuestionIsAskedInTheViewer) {
    for (const bool allow : {true, false}) {
        SCOPED_TRACE(allow ? "yes" : "no");
        ViewerRig rig;
        rig.photos = {still(1)};
        rig.meteredBytes = 12'000'000;
        rig.panels.answer = "/home/me/IMG_1.JPG";
        rig.open(0);
        rig.model->saveCopy();
        ASSERT_TRUE(eventually([&] { return rig.model->meteredQuestionShown(); }));
        // Sizes are in decimal units: 12'000'000 bytes read as 12 MB.
        EXPECT_EQ(rig.model->meteredQuestionText(), "IMG_1.JPG needs 12 MB downloaded to save.");
        EXPECT_TRUE(rig.model->saving());
        // The question disappears within the call, before the waiting save has run on with the
        // answer.
        rig.model->answerMetered(allow);
        EXPECT_FALSE(rig.model->meteredQuestionShown());
        ASSERT_TRUE(eventually([&] { return rig.meteredAnswers.size() == 1; }));
        EXPECT_EQ(rig.meteredAnswers[0], allow);
        // Only a yes reaches the second wait. After a no, saveAnswer stays null and the save ends
        // by itself.
        if (allow) {
            ASSERT_TRUE(eventually([&] { return rig.saveAnswer != nullptr; }));
            rig.saveAnswer->setValue(std::nullopt);
        }
        ASSERT_TRUE(eventually([&] { return !rig.model->saving(); }));
        EXPECT_FALSE(rig.model->problemShown());
        EXPECT_FALSE(rig.model->meteredQuestionShown());
    }

    // The second half leaves the question unanswered and takes the viewer away instead.
    ViewerRig rig;
    rig.photos = {still(1)};
    rig.meteredBytes = 12'000'000;
    rig.panels.answer = "/home/me/IMG_1.JPG";
    rig.open(0);
    rig.model->saveCopy();
    ASSERT_TRUE(eventually([&] { return rig.model->meteredQuestionShown(); }));
    bool idle = false;
    // The scope and the flag are parameters and not captures: the lambda is a temporary that is
    // gone after this statement, while its coroutine goes on and keeps the references in its
    // frame. It must start before the reset, because the scope is reached through the model.
    auto waitIdle = [](TaskScope& scope, bool& idle) -> QCoro::Task<> {
        co_await scope.idle();
        idle = true;
    }(rig.model->taskScope(), idle);
    rig.model.reset();
    EXPECT_TRUE(eventually([&] { return idle; })) << "the question keeps a gone viewer's save";
    // Nothing was recorded, so the question ended without handing the save a yes or a no.
    EXPECT_TRUE(rig.meteredAnswers.empty());
}

// Each action runs in a viewer opened from collection 3, "Trips", the one that a removal applies
// to. The toast names the collection and depends on what the writer reports; a refusal gives a
// problem text and no toast.
TEST(ViewerModelTests, CollectionActionsConfirmOrReport) {
    struct Case {
        const char* name;
        std::function<void(RemoteViewerModel&)> act;
        std::int64_t added;
        bool fail;
        std::string call;
        QString toast;
    };
    const std::vector<Case> cases = {
        {"added", [](RemoteViewerModel& m) { m.addToCollection(3, "Trips"); }, 1, false, "add 1 to 3",
         "Added to Trips"},
        {"already in", [](RemoteViewerModel& m) { m.addToCollection(3, "Trips"); }, 0, false, "add 1 to 3",
         "Already in Trips"},
        {"created", [](RemoteViewerModel& m) { m.createCollection("Best"); }, 1, false, "create Best",
         "Added to Best"},
        {"removed", [](RemoteViewerModel& m) { m.removeFromCollection(); }, 1, false, "remove 1 from 3",
         "Removed from Trips"},
        {"refused", [](RemoteViewerModel& m) { m.addToCollection(3, "Trips"); }, 1, true, "add 1 to 3", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewerRig rig;
        rig.canEdit = true;
        rig.writes->added = c.added;
        rig.writes->fail = c.fail;
        rig.photos = {still(1)};
        rig.open(0, CollectionPickerRow{3, "Trips", 4, std::nullopt});
        rig.model->openCollect();
        c.act(*rig.model);
        // A pick or a create closes the popover; the More menu's removal leaves it.
        EXPECT_EQ(rig.model->showCollect(), std::string(c.name) == "removed");
        // Waits for either outcome, so that a wrong one fails at the checks below with its text
        // and not as a timeout here.
        ASSERT_TRUE(eventually([&] { return rig.model->toastShown() || rig.model->problemShown(); }));
        ASSERT_FALSE(rig.writes->calls.empty());
        EXPECT_EQ(rig.writes->calls[0], c.call);
        if (c.fail) {
            EXPECT_FALSE(rig.model->toastShown());
            // The refusal names the host, which tells the user whose permission is missing.
            EXPECT_TRUE(rig.model->problemText().contains("Studio"))
                << rig.model->problemText().toStdString();
            rig.model->clearProblem();
            EXPECT_FALSE(rig.model->problemShown());
        } else {
            EXPECT_EQ(rig.model->collectToastText(), c.toast);
        }
    }
}

// The typed name is kept with its spaces while the user edits, and trimmed only when the
// collection is created: "  Best  " is sent as "Best".
TEST(ViewerModelTests, APopoverOverNoSnapshotListsNothingAndTheNameIsKept) {
    ViewerRig rig;
    rig.canEdit = true;
    rig.photos = {still(1)};
    rig.open(0);
    rig.model->openCollect();
    EXPECT_EQ(rig.model->picker()->count(), 0);
    rig.model->picker()->setNewName("  Best  ");
    EXPECT_EQ(rig.model->newCollectionName(), "  Best  ");
    rig.model->picker()->create();
    ASSERT_TRUE(eventually([&] { return rig.model->toastShown(); }));
    EXPECT_EQ(rig.writes->calls[0], "create Best");
    EXPECT_EQ(rig.model->collectToastText(), "Added to Best");

    rig.snapshot = LibrarySnapshotDTO{};
    rig.snapshot->collections.resize(1);
    rig.snapshot->collections[0].id = 3;
    rig.snapshot->collections[0].name = "Trips";
    // Opening the popover again fills the list from the snapshot that has arrived since.
    rig.model->openCollect();
    ASSERT_EQ(rig.model->picker()->count(), 1);
    EXPECT_EQ(rig.model->picker()->rows()[0].name, "Trips");
}

// Each toast lasts 1400 ms. The first starts at 0 and would end at 1400; the second starts at 500
// and ends at 1900.
TEST(ViewerModelTests, ANewerConfirmationReplacesTheOlderAndGoesAfterItsOwnTime) {
    ViewerRig rig;
    rig.canEdit = true;
    rig.photos = {still(1)};
    rig.open(0);
    rig.model->addToCollection(3, "Trips");
    ASSERT_TRUE(eventually([&] { return rig.model->collectToastText() == "Added to Trips"; }));
    rig.clock.advance(500ms);
    rig.model->addToCollection(4, "Best");
    ASSERT_TRUE(eventually([&] { return rig.model->collectToastText() == "Added to Best"; }));
    // The first one's time is up, but the text it would clear is not its own.
    rig.clock.advance(900ms);
    // The time is now 1400, when the first toast's timer fires. It must leave the text of the
    // second one alone.
    turn();
    EXPECT_EQ(rig.model->collectToastText(), "Added to Best");
    // Reaches 1899, one millisecond before the end of the second toast; the next step completes
    // its 1400 ms.
    rig.clock.advance(499ms);
    turn();
    EXPECT_TRUE(rig.model->toastShown());
    rig.clock.advance(1ms);
    ASSERT_TRUE(eventually([&] { return !rig.model->toastShown(); }));
}

// The viewer's work is its own: while the render pause, a stack request, a
// save and a collection edit wait, idle() does not end. A viewer that goes
// meanwhile runs none of it once the waits are released (no render is asked
// for, the edit's confirmation never starts the toast's time), and idle()
// ends then; one that stays carries each on and is idle once they ended.
TEST(ViewerModelTests, WorkWaitingWhenTheViewerGoesRunsNoneOfItAndIdleEndsWithIt) {
    for (const bool goes : {false, true}) {
        SCOPED_TRACE(goes ? "the viewer goes" : "the viewer stays");
        ViewerRig rig;
        rig.canEdit = true;
        // Holds the addition after it has been recorded, so that the edit is one of the four
        // pieces of work left waiting.
        rig.writes->gate = Completion<Done>::make();
        rig.photos = {still(1, 7), still(2)};
        rig.panels.answer = "/saved/IMG_1.JPG";
        rig.open(0);
        ASSERT_EQ(rig.stackRequests.size(), 1u);
        rig.model->saveCopy();
        rig.model->addToCollection(3, "Trips");
        // Waits until the save and the addition have both reached their waits, so that taking the
        // viewer away catches them in the middle.
        ASSERT_TRUE(eventually([&] { return rig.saveAnswer && rig.writes->calls.size() == 1; }));

        bool idle = false;
        auto waitIdle = [](TaskScope& scope, bool& idle) -> QCoro::Task<> {
            co_await scope.idle();
            idle = true;
        }(rig.model->taskScope(), idle);
        turn();
        EXPECT_FALSE(idle);
        // The render pause already counts among these sleeps. A confirmed edit would add one more
        // for its toast, so the number shows whether the code after the gate ran.
        const std::size_t sleepsBefore = rig.clock.sleeps().size();

        if (goes) rig.model.reset();
        // All four waits are released in both runs, so the only difference is whether the viewer
        // is still there.
        rig.clock.advance(RemoteViewerModel::renderPause);
        rig.stackRequests[0].answer->setValue({still(1, 7), still(5, 7)});
        rig.saveAnswer->setValue(std::nullopt);
        rig.writes->gate->setValue(Done{});
        if (goes) {
            ASSERT_TRUE(eventually([&] { return idle; }));
            EXPECT_TRUE(rig.renderSource->requests.empty()) << "a gone viewer asked for a render";
            EXPECT_EQ(rig.clock.sleeps().size(), sleepsBefore) << "a gone viewer confirmed the edit";
            continue;
        }
        ASSERT_TRUE(
            eventually([&] { return rig.renderSource->requests.size() == 1 && rig.model->toastShown(); }));
        // The one added sleep is the toast's time.
        EXPECT_EQ(rig.clock.sleeps().size(), sleepsBefore + 1);
        EXPECT_EQ(rig.model->stackCount(), 2);
        EXPECT_FALSE(rig.model->saving());
        turn();
        EXPECT_FALSE(idle) << "the render and the toast's time are the viewer's work too";
        // An answer without an image also ends the render's work; with the toast's time passed as
        // well nothing is left, and idle() can end.
        rig.renderSource->answer(0, std::nullopt);
        rig.clock.advance(RemoteViewerModel::toastShownFor);
        ASSERT_TRUE(eventually([&] { return idle; }));
        EXPECT_FALSE(rig.model->toastShown());
        EXPECT_TRUE(rig.model->renderFailed());
    }
}

// Destroying the model must stop a running video and withdraw both of its preview windows, or the
// loader would go on treating their ids as visible.
TEST(ViewerModelTests, GoingAwayStopsTheVideoAndGivesBothWindowsBack) {
    ViewerRig rig;
    rig.photos = {clip(1, 4)};
    rig.open(0);
    rig.stackRequests.at(0).answer->setValue({clip(1, 4), clip(100, 4)});
    ASSERT_TRUE(eventually([&] { return rig.model->stackCount() == 2; }));
    rig.model->toggleVideo();
    QPointer<RemoteVideo> video = rig.model->video();
    ASSERT_TRUE(video);
    ASSERT_NE(video->phase().which, RemoteVideoPhase::Case::idle);
    // Both ids are copied now, as they cannot be asked for once the model is gone.
    const QUuid preview = rig.model->previewOwner();
    const QUuid strip = rig.model->stripOwner();
    // The window belongs to the cells on screen: it holds 100 while that cell shows and becomes an
    // empty set, not a removed window, when the cell goes.
    rig.model->framesStrip()->cellAppeared(qint64(100));
    EXPECT_EQ(rig.visible.back(), std::make_pair(strip, std::set<std::int64_t>{100}));
    rig.model->framesStrip()->cellDisappeared(qint64(100));
    EXPECT_EQ(rig.visible.back(), std::make_pair(strip, std::set<std::int64_t>{}));

    // The video is still the model's; watch its phase as the model goes.
    RemoteVideoPhase::Case last = video->phase().which;
    QObject::connect(video, &RemoteVideo::phaseChanged, [&] { last = video->phase().which; });
    rig.model.reset();
    EXPECT_EQ(last, RemoteVideoPhase::Case::idle);
    // The shown photo's window is given back first, then the strip's.
    EXPECT_EQ(rig.removedWindows, (std::vector<QUuid>{preview, strip}));
}

// The strip takes its members from the stack answer and its marked cell from the shown photo, and
// keeps its own set of ids for the cells on screen.
TEST(ViewerModelTests, TheStripFollowsTheStackAndTheShownFrameAndAsksAgainAfterAnEviction) {
    ViewerRig rig;
    rig.photos = {still(1, 7), still(2)};
    rig.open(0);
    RemoteFramesStripModel* strip = rig.model->framesStrip();
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->count(), 0);
    PhotoDTO pendingMember = still(11, 7);
    pendingMember.isPending = true;
    rig.heldPreviews = {10};
    rig.stackRequests.at(0).answer->setValue({still(10, 7), pendingMember, still(12, 7)});
    ASSERT_TRUE(eventually([&] { return strip->count() == 3; }));
    // The shown photo is 1, which is not among the members, so no cell is marked yet.
    EXPECT_EQ(strip->shownId(), 1);
    EXPECT_TRUE(strip->data(strip->index(0), RemoteFramesStripModel::HasPreviewRole).toBool());
    EXPECT_FALSE(strip->data(strip->index(1), RemoteFramesStripModel::HasPreviewRole).toBool());

    // Cells on screen go into the strip's own window, apart from the shown photo's.
    rig.previewRequests.clear();
    strip->cellAppeared(qint64(10));
    strip->cellAppeared(qint64(11));
    EXPECT_EQ(rig.visible.back(), std::make_pair(rig.model->stripOwner(), std::set<std::int64_t>{10, 11}));
    // A preview is asked for as each cell appears, and the flag is the member's own: 11 is still
    // pending on the host, 10 is not. That 10 is held already does not prevent the request.
    EXPECT_EQ(rig.previewRequests, (std::vector<std::pair<std::int64_t, bool>>{{10, false}, {11, true}}));
    // The loader drops 10 while it shows: asked for again.
    rig.heldPreviews.clear();
    rig.model->previewsChanged({10});
    EXPECT_EQ(rig.previewRequests.back(), std::make_pair(std::int64_t(10), false));

    // A chosen cell becomes the shown photo, and the strip marks it.
    strip->choose(qint64(12));
    EXPECT_EQ(rig.model->shownPhotoId(), 12);
    EXPECT_EQ(strip->shownId(), 12);
    EXPECT_TRUE(strip->data(strip->index(2), RemoteFramesStripModel::ShownRole).toBool());
    EXPECT_FALSE(strip->data(strip->index(0), RemoteFramesStripModel::ShownRole).toBool());
    // An id outside the stack changes nothing.
    strip->choose(qint64(99));
    EXPECT_EQ(rig.model->shownPhotoId(), 12);

    // Paging on leaves no stack: the strip empties.
    rig.step(true);
    // Although the strip is empty, its shown id still moves on to the current photo.
    EXPECT_EQ(strip->count(), 0);
    EXPECT_EQ(strip->shownId(), 2);
}

// An empty preview can mean two things that the viewer keeps apart: the image has not arrived yet,
// or the host has none.
TEST(ViewerModelTests, ThePreviewFollowsTheLoaderForTheShownPhotoOnly) {
    ViewerRig rig;
    rig.photos = {still(1), still(2)};
    rig.open(0);
    int changes = 0;
    QObject::connect(rig.model.get(), &RemoteViewerModel::previewChanged, [&] { ++changes; });
    EXPECT_TRUE(rig.model->previewSource().isEmpty());
    EXPECT_FALSE(rig.model->previewMissing());

    rig.heldPreviews = {1, 2};
    // The loader reports the ids that changed; the model passes this on only when the shown photo
    // is among them.
    rig.model->previewsChanged({1});
    EXPECT_EQ(changes, 1);
    const QUrl first = rig.model->previewSource();
    // The first change takes the revision to 1, the last part of the address.
    EXPECT_EQ(first, QUrl("image://test/1/1"));
    // Another photo's preview changes nothing shown.
    rig.model->previewsChanged({2});
    EXPECT_EQ(changes, 1);
    // A replaced image gets a new address, so the view reads it again.
    rig.model->previewsChanged({1});
    EXPECT_NE(rig.model->previewSource(), first);

    // The host has none of the next photo's.
    rig.heldPreviews.clear();
    rig.missingPreviews = {2};
    // Paging on has to read the loader's state for the new photo, with no report of a change to
    // prompt it.
    rig.step(true);
    EXPECT_TRUE(rig.model->previewSource().isEmpty());
    EXPECT_TRUE(rig.model->previewMissing());
}

}  // namespace
}  // namespace pax
