// The remote viewer's content area, frames strip and clip views: which
// picture and notes show for what the viewer knows, the clip status of each
// phase with its texts and the metered question, the strip's registration of
// the cells truly on screen, and the clip player on ffmpeg-made clips.

#include "../Playback/CenterHarness.h"

#include "PaxellonKit/RemoteBody.h"
#include "Platform/Completion.h"
#include "Playback/LoopbackMediaServer.h"
#include "RemoteBrowser/RemoteClipPlayback.h"
#include "RemoteBrowser/RemoteClipStatusModel.h"
#include "RemoteBrowser/RemoteFramesStripModel.h"
#include "RemoteBrowser/RemoteViewerContentModel.h"
#include "RemoteClient/PlayerFailureWatch.h"
#include "Shell/ApplicationTheme.h"
#include "Viewer/MediaVideoPlayer.h"
#include "support/Eventually.h"
#include "support/PlainTextChecks.h"
#include "support/TestSupport.h"
#include "support/ViewHarness.h"

#include <QImage>
#include <QMediaPlayer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QVideoFrame>
#include <QVideoSink>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>

namespace pax {
namespace {

using testing::CenterHarness;
using testing::eventually;
using testing::ViewHarness;
using Case = RemoteVideoPhase::Case;

// Initialised with the file's globals, ahead of the tests, so the variable is in place before Qt
// Multimedia chooses its backend. The last argument makes it replace a value set outside the
// process.
const bool ffmpegBackend = [] {
    setenv("QT_MEDIA_BACKEND", "ffmpeg", 1);
    return true;
}();

// The application's look: its one controls style over its dark palette (each
// test runs in a process of its own).
void themed(ViewHarness& view) {
    // Qt Quick Controls settles on its style when the first controls are loaded, so themed() has
    // to run before view.load().
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    applyApplicationTheme(view.engine());
}

// ---- Which picture -------------------------------------------------------

TEST(RemoteViewerContentTests, ThePictureIsTheFirstThatAppliesWithItsNotes) {
    // Just a value for the rows to carry through; nothing in this test opens it.
    const QUrl clip(QStringLiteral("http://127.0.0.1:4000/clip.mp4"));
    // Each expected value is a picture, a clip URL and four flags. Read against the row names, the
    // flags tell in turn that the playing clip's bytes are present, that the shown item's own
    // video is at hand, that the failure banner shows, and that the loading note shows.
    struct Row {
        const char* name;
        RemoteViewerContentInput input;
        RemoteViewerContentLayers expected;
    };
    // A photo item. The shown ID is fixed at 5, so the video rows match or miss by the photo ID
    // they pass: 5 is the shown item, 6 is another one.
    auto still = [](bool render, bool preview, bool missing, bool failed) {
        RemoteViewerContentInput input;
        input.shownID = 5;
        input.hasRender = render;
        input.hasPreview = preview;
        input.previewMissing = missing;
        input.renderFailed = failed;
        return input;
    };
    // Builds on still() with no render and no missing preview. The playing flag sets both the URL
    // and the bytes, so a row that wants a URL without bytes has to clear clipBytesPresent itself.
    auto video = [&](std::int64_t videoPhoto, bool playing, bool preview, bool failed) {
        RemoteViewerContentInput input = still(false, preview, false, failed);
        input.shownIsVideo = true;
        input.videoPhotoID = videoPhoto;
        if (playing) input.playingURL = clip;
        input.clipBytesPresent = playing;
        return input;
    };
    // The ranking comes out of the rows where several sources are present: a render beats a
    // preview, and a playing clip beats a preview whose render failed, without a banner. The
    // failure view needs both a missing preview and a failed render; either one alone leaves the
    // spinner, since the other picture may still come.
    const Row rows[] = {
        {"render and preview: the render",
         still(true, true, false, false),
         {"render", {}, false, false, false, false}},
        {"preview only: the preview, loading",
         still(false, true, false, false),
         {"preview", {}, false, false, false, true}},
        {"render failed over a preview: the banner",
         still(false, true, false, true),
         {"preview", {}, false, false, true, false}},
        {"preview missing and render failed: the failure view",
         still(false, false, true, true),
         {"failure", {}, false, false, false, false}},
        {"only the preview known missing: spinner",
         still(false, false, true, false),
         {"spinner", {}, false, false, false, false}},
        {"only the render failed: spinner",
         still(false, false, false, true),
         {"spinner", {}, false, false, false, false}},
        {"a playing clip of the shown video",
         video(5, true, true, true),
         {"clip", clip, true, true, false, false}},
        {"a stream whose bytes have not come yet",
         [&] {
             // Only the bytes are missing here: the clip is already the chosen picture and has its
             // URL, but its ready flag stays off.
             RemoteViewerContentInput input = video(5, true, true, false);
             input.clipBytesPresent = false;
             return input;
         }(),
         {"clip", clip, false, true, false, false}},
        {"the shown video not playing: preview under its status",
         video(5, false, true, false),
         {"preview", {}, false, true, false, false}},
        {"another photo's video plays: not shown",
         video(6, true, false, false),
         {"spinner", {}, false, false, false, false}},
    };
    for (const Row& row : rows) {
        // The rows share one expectation, so a failure needs the row's name to be traced.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(chooseViewerContent(row.input), row.expected);
    }
}

// A clip streamed from the host through the loopback server may be opened
// once its first bytes are in the cache, and then is. Fault caught: the
// cache's bytes never read (a remote clip that never starts, its content
// area black while the toolbar says it plays).
TEST(RemoteViewerContentTests, AStreamedClipIsReadyOnceItsFirstBytesArrive) {
    // The harness and the server are declared ahead of the video and the content model, so they
    // are still there when those two are destroyed.
    CenterHarness harness;
    LoopbackMediaServer server;
    const auto center = harness.makeCenter(&server);
    testing::ScriptedHost::Answer held;
    // A held answer keeps the host's bytes back until release(). That opens the gap this test
    // looks into, where the clip counts as playing and has no data yet.
    held.hold = true;
    harness.originalHost->script(held);
    RemoteVideo video(harness.photo(42), center);
    RemoteViewerContentModel content;
    // Has to equal the video's photo ID. With any other ID the clip would count as another item's
    // and would not be shown.
    content.setShownId(42);
    content.setShownIsVideo(true);
    content.setVideo(&video);
    video.start();
    ASSERT_TRUE(eventually([&] { return video.phase().which == Case::playing; }));
    // The picture and the URL are settled as soon as the phase is playing; only the readiness
    // waits for bytes.
    EXPECT_EQ(content.picture(), QStringLiteral("clip"));
    EXPECT_EQ(content.clipUrl().scheme(), QStringLiteral("http"));
    EXPECT_FALSE(content.clipReady()) << "opened before any byte came";
    harness.originalHost->release();
    EXPECT_TRUE(eventually([&] { return content.clipReady(); }));
    EXPECT_GT(video.downloadedBytes(), 0);
    video.stop();
}

// ---- Clip status ---------------------------------------------------------

TEST(RemoteClipStatusTests, EachPhaseShowsItsFormAndTexts) {
    struct Row {
        const char* name;
        RemoteVideoPhase phase;
        std::int64_t total;
        std::int64_t downloaded;
        RemoteClipStatusView expected;
    };
    // Neither value can be turned into a percentage, so the rows that use them expect the same
    // indeterminate form as a conversion that reports no progress.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    auto view = [](const char* form) {
        RemoteClipStatusView v;
        v.form = QString::fromUtf8(form);
        return v;
    };
    // Takes the view by value and returns the changed copy, so a row states only what differs from
    // the defaults of its form.
    auto with = [](RemoteClipStatusView v, auto change) {
        change(v);
        return v;
    };
    // Sizes are written in decimal units: 3,820,000 bytes read as 3.8 MB, 5,000 as 5 KB and 1,500
    // as 1.5 KB.
    const Row rows[] = {
        {"idle", RemoteVideoPhase::idle(), 0, 0, view("playButton")},
        {"asking", RemoteVideoPhase::askingCellular(3'820'000), 0, 0,
         with(view("playButton"),
              [](auto& v) {
                  // The asking phase keeps the play button's form and adds the question on top.
                  // The markup in the file name has to come through as it stands, neither removed
                  // nor escaped.
                  v.asking = true;
                  v.question = "Harbour <b>.mov needs 3.8 MB downloaded to play.";
              })},
        {"starting", RemoteVideoPhase::starting(), 0, 0, view("spinner")},
        {"downloading a third", RemoteVideoPhase::downloading(), 3'000'000, 1'000'000,
         with(view("downloading"),
              [](auto& v) {
                  // 1,000,000 of 3,000,000 bytes. A third has no exact double, which is why the
                  // fractions are compared with a tolerance.
                  v.fraction = 1.0 / 3;
                  v.text = "Downloading 1 MB of 3 MB; it plays when it's all here.";
              })},
        {"downloading, total unknown", RemoteVideoPhase::downloading(), 0, 5'000,
         with(view("downloading"),
              [](auto& v) { v.text = "Downloading 5 KB of 0 bytes; it plays when it's all here."; })},
        {"downloading past the total", RemoteVideoPhase::downloading(), 1'000, 1'500,
         with(view("downloading"),
              [](auto& v) {
                  // 1,500 of 1,000 bytes would be 1.5. The fraction is held at 1, and the text
                  // keeps the byte counts as they are.
                  v.fraction = 1;
                  v.text = "Downloading 1.5 KB of 1 KB; it plays when it's all here.";
              })},
        {"converting without progress", RemoteVideoPhase::converting(std::nullopt, std::nullopt), 0, 0,
         with(view("converting"),
              [](auto& v) {
                  // Without a progress value the bar is indeterminate and the text ends without a
                  // percentage.
                  v.indeterminate = true;
                  v.text = "Converting on the other computer\u2026";
              })},
        {"converting at 0.456 with a note",
         RemoteVideoPhase::converting(0.456, QStringLiteral("Queued behind 2")), 0, 0,
         with(view("converting"),
              [](auto& v) {
                  v.fraction = 0.456;
                  // 0.456 is 45.6 percent, rounded to 46 in the text alone; the fraction goes to
                  // the bar unrounded.
                  v.text = "Converting on the other computer\u2026 46%";
                  v.note = "Queued behind 2";
              })},
        {"converting at 0.995 rounds up", RemoteVideoPhase::converting(0.995, std::nullopt), 0, 0,
         with(view("converting"),
              [](auto& v) {
                  // 0.995 is 99.5 percent, so the text can already say 100% while the bar is still
                  // a little short of full.
                  v.fraction = 0.995;
                  v.text = "Converting on the other computer\u2026 100%";
              })},
        {"converting with NaN", RemoteVideoPhase::converting(nan, std::nullopt), 0, 0,
         with(view("converting"),
              [](auto& v) {
                  v.indeterminate = true;
                  v.text = "Converting on the other computer\u2026";
              })},
        {"converting with infinity", RemoteVideoPhase::converting(inf, std::nullopt), 0, 0,
         with(view("converting"),
              [](auto& v) {
                  v.indeterminate = true;
                  v.text = "Converting on the other computer\u2026";
              })},
        {"playing while arriving", RemoteVideoPhase::playing(QUrl("http://127.0.0.1:1/a")), 4'000, 1'000,
         with(view("playingBar"), [](auto& v) { v.fraction = 0.25; })},
        {"playing, all here", RemoteVideoPhase::playing(QUrl("http://127.0.0.1:1/a")), 4'000, 4'000,
         view("none")},
        {"playing, total unknown", RemoteVideoPhase::playing(QUrl("http://127.0.0.1:1/a")), 0, 1'000,
         view("none")},
        {"failed", RemoteVideoPhase::failed(QStringLiteral("The host went away.")), 0, 0,
         with(view("failed"),
              [](auto& v) {
                  v.text = "The host went away.";
                  v.symbol = "exclamationmark.triangle";
              })},
        {"unsupported", RemoteVideoPhase::unsupported(QStringLiteral("This clip can't play here.")), 0, 0,
         with(view("unsupported"),
              [](auto& v) {
                  v.text = "This clip can't play here.";
                  v.symbol = "film.stack";
              })},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RemoteClipStatusView got =
            describeClipStatus(row.phase, row.total, row.downloaded, QStringLiteral("Harbour <b>.mov"));
        // Compared field by field, so a failure names the field that differs.
        EXPECT_EQ(got.form, row.expected.form);
        EXPECT_NEAR(got.fraction, row.expected.fraction, 1e-9);
        EXPECT_EQ(got.indeterminate, row.expected.indeterminate);
        EXPECT_EQ(got.text.toStdString(), row.expected.text.toStdString());
        EXPECT_EQ(got.note, row.expected.note);
        EXPECT_EQ(got.symbol, row.expected.symbol);
        EXPECT_EQ(got.asking, row.expected.asking);
        EXPECT_EQ(got.question.toStdString(), row.expected.question.toStdString());
    }
}

// A video's photo record with a nominal size of 300,000 bytes. A test that streams a real file has
// to put that file's length in its place.
PhotoDTO clipPhoto(std::int64_t id, const char* name) {
    PhotoDTO photo;
    photo.id = id;
    photo.fileName = name;
    photo.fileExtension = "mov";
    photo.fileSize = 300'000;
    photo.videoTimeSeconds = 12;
    return photo;
}

// Every phase on screen: what shows and what does not.
TEST(RemoteClipStatusTests, TheLayerShowsEachPhasesControls) {
    CenterHarness harness;
    auto center = harness.makeCenter();
    // Declared before the view, so the view and its bindings are gone before the video they refer
    // to.
    RemoteVideo video(clipPhoto(7, "Harbour.mov"), center);
    ViewHarness view;
    themed(view);
    // The QML below refers to remoteClip by name, so the object has to be set before load().
    view.setContextObject("remoteClip", &video);
    view.load(
        QStringLiteral("import QtQuick\nimport Paxellon.RemoteBrowser\n"
                       "Rectangle { width: 640; height: 400; color: \"black\"\n"
                       "  RemoteClipStatus { anchors.fill: parent; video: remoteClip } }"));
    struct Row {
        const char* name;
        RemoteVideoPhase phase;
        std::vector<const char*> shown;
        // Null for a phase whose text is not checked.
        const char* text;
    };
    // Each row is checked against this whole list, so a control left over from the phase before
    // fails just as one that does not appear.
    const std::vector<const char*> all = {
        "clipPlayButton", "clipSpinner",    "clipPanel",  "clipProgress", "clipConvertingSpinner",
        "clipTryAgain",   "clipPlayingBar", "clipSymbol", "clipNote"};
    // Only the failed phase offers to try again; an unsupported clip has its symbol and text but
    // no button. The playing row expects none of the controls: no bytes have come and the total is
    // unknown, which leaves no arrival to show.
    const Row rows[] = {
        {"idle", RemoteVideoPhase::idle(), {"clipPlayButton"}, nullptr},
        {"starting", RemoteVideoPhase::starting(), {"clipSpinner"}, nullptr},
        {"downloading",
         RemoteVideoPhase::downloading(),
         {"clipPanel", "clipProgress"},
         "Downloading 0 bytes of 0 bytes; it plays when it's all here."},
        {"converting",
         RemoteVideoPhase::converting(std::nullopt, QStringLiteral("Waiting for the host")),
         {"clipPanel", "clipConvertingSpinner", "clipNote"},
         "Converting on the other computer\u2026"},
        {"converting-progress",
         RemoteVideoPhase::converting(0.456, std::nullopt),
         {"clipPanel", "clipProgress"},
         "Converting on the other computer\u2026 46%"},
        {"failed",
         RemoteVideoPhase::failed(QStringLiteral("The clip could not be fetched.")),
         {"clipPanel", "clipTryAgain", "clipSymbol"},
         "The clip could not be fetched."},
        {"unsupported",
         RemoteVideoPhase::unsupported(QStringLiteral("This kind of clip can't play here.")),
         {"clipPanel", "clipSymbol"},
         "This kind of clip can't play here."},
        {"playing", RemoteVideoPhase::playing(QUrl("http://127.0.0.1:1/a")), {}, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The phase is set by hand with no transfer behind it, which is why the downloading row
        // reads 0 bytes of 0 bytes.
        video.setPhase(row.phase);
        ViewHarness::settle();
        view.keep((std::string("clip-status-") + row.name).c_str());
        for (const char* name : all) {
            // Compares the characters, not the pointers: two equal string literals need not share
            // one address.
            const bool expected = std::find_if(row.shown.begin(), row.shown.end(), [&](const char* s) {
                                      return std::string(s) == name;
                                  }) != row.shown.end();
            EXPECT_EQ(view.visible(name), expected) << name;
        }
        if (row.text) {
            EXPECT_EQ(view.text("clipText").toStdString(), row.text);
        }
    }
    video.setPhase(RemoteVideoPhase::downloading());
    ViewHarness::settle();
    // Polled, as the layout may reach its final width only after settle() has returned.
    EXPECT_TRUE(eventually([&] { return view.item("clipProgress")->width() == 220; }))
        << view.item("clipProgress")->width();
    EXPECT_EQ(view.item("clipPlayButton")->width(), 66);
    video.setPhase(RemoteVideoPhase::idle());
    ViewHarness::settle();
    auto* status = view.find("remoteClipStatus")->property("statusModel").value<QObject*>();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->property("playHelp").toString(), "Play Harbour.mov");
}

TEST(RemoteClipStatusTests, TheMeteredQuestionPlaysDeclinesOrStaysAfterADismissal) {
    CenterHarness harness;
    auto center = harness.makeCenter();
    RemoteVideo video(clipPhoto(7, "Harbour.mov"), center);
    // The question stands before the view exists, so the dialog has to open for a state it finds
    // and not just for a change it sees. 250,000,000 bytes become the 250 MB of the message.
    video.setPhase(RemoteVideoPhase::askingCellular(250'000'000));
    ViewHarness view;
    themed(view);
    view.setContextObject("remoteClip", &video);
    view.load(
        QStringLiteral("import QtQuick\nimport Paxellon.RemoteBrowser\n"
                       "Rectangle { width: 640; height: 400; color: \"black\"\n"
                       "  RemoteClipStatus { anchors.fill: parent; video: remoteClip } }"));
    auto dialogShown = [&] { return view.property("meteredDialog", "visible").toBool(); };
    ASSERT_TRUE(eventually([&] { return dialogShown() && view.visible("meteredDialog.primary"); }));
    view.keep("clip-status-metered");
    EXPECT_EQ(view.property("meteredDialog", "title").toString(), "Play over a metered connection?");
    EXPECT_EQ(view.text("meteredDialog.message"), "Harbour.mov needs 250 MB downloaded to play.");
    EXPECT_TRUE(view.visible("clipPlayButton"));

    // Escape dismisses the dialog; the question still stands and the play
    // button asks it again.
    view.key(Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] { return !dialogShown(); }));
    EXPECT_EQ(video.phase().which, Case::askingCellular);
    view.click("clipPlayButton");
    ASSERT_TRUE(eventually([&] { return dialogShown(); }));

    // Cancel answers the question where Escape only puts it aside: the phase returns to idle and
    // nothing is approved.
    view.click("meteredDialog.cancel");
    ASSERT_TRUE(eventually([&] { return !dialogShown(); }));
    EXPECT_EQ(video.phase().which, Case::idle);
    EXPECT_TRUE(view.visible("clipPlayButton"));
    EXPECT_FALSE(center->approvedOnCellular().contains(7));

    // Declining ended the first question, so it has to be raised again before the other button can
    // be tried.
    video.setPhase(RemoteVideoPhase::askingCellular(250'000'000));
    ASSERT_TRUE(eventually([&] { return view.visible("meteredDialog.primary"); }));
    view.click("meteredDialog.primary");
    // The approval is kept in the center under the photo's ID, 7, and not in the dialog or the
    // view.
    EXPECT_TRUE(center->approvedOnCellular().contains(7));
    // Only the question is ruled out. Once approved the video runs on by itself, so the phase it
    // has reached by now is not fixed.
    EXPECT_NE(video.phase().which, Case::askingCellular) << "the video started";
    ASSERT_TRUE(eventually([&] { return !dialogShown(); }));
    video.stop();
}

// The buttons act only while the question stands: a late click changes nothing.
TEST(RemoteClipStatusTests, TheQuestionsButtonsActOnlyWhileItStands) {
    CenterHarness harness;
    auto center = harness.makeCenter();
    RemoteVideo video(clipPhoto(7, "Harbour.mov"), center);
    RemoteClipStatusModel model;
    model.setVideo(&video);
    // The phase has moved on while a dialog could still be open. From here approving must not
    // record the photo, and declining must not turn the failure into idle.
    video.setPhase(RemoteVideoPhase::failed(QStringLiteral("Gone.")));
    model.approveMetered();
    EXPECT_FALSE(center->approvedOnCellular().contains(7));
    model.declineMetered();
    EXPECT_EQ(video.phase().which, Case::failed);
    EXPECT_EQ(model.form(), "failed");
}

// ---- Content area --------------------------------------------------------

QUrl solidImage(const std::filesystem::path& folder, const char* name, QColor colour, int width, int height) {
    // RGB32 has no transparency and PNG, which the callers' file names select, loses nothing, so a
    // pixel read from the view can be compared exactly with the colour given here.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    const QString file = QString::fromStdString((folder / name).string());
    image.save(file);
    return QUrl::fromLocalFile(file);
}

TEST(RemoteViewerContentTests, TheAreaShowsThePictureFittedWithItsBannerAndNote) {
    const auto folder = testing::makeScratchFolder("paxellon-content-");
    // The two colours differ, so the centre pixel tells which picture is shown. Both pictures are
    // twice as wide as high: each is fitted to 600 × 300 and leaves bands of 50 above and below,
    // and the sample at y = 20 lies in the upper one.
    const QUrl render = solidImage(folder, "render.png", QColor(20, 160, 60), 400, 200);
    const QUrl preview = solidImage(folder, "preview.png", QColor(40, 80, 200), 200, 100);
    ViewHarness view;
    themed(view);
    view.load(
        QStringLiteral("import QtQuick\nimport Paxellon.RemoteBrowser\n"
                       "RemoteViewerContent { width: 600; height: 400; hostName: \"Studio\"; shownId: 5\n"
                       "  property int retries: 0; onRetryRender: retries++ }"));
    QObject* root = view.root();
    // Nothing yet: the spinner.
    EXPECT_TRUE(view.visible("contentSpinner"));
    view.keep("content-spinner");

    // The steps from here on change one and the same item, so each also checks that what the state
    // before it showed has gone.
    root->setProperty("previewSource", preview);
    ViewHarness::settle();
    EXPECT_FALSE(view.visible("contentSpinner"));
    EXPECT_TRUE(view.visible("loadingNote"));
    EXPECT_EQ(view.text("loadingNote"), "Loading full resolution\u2026");
    // Fitted and centred: 600 × 300 of blue, black above and below.
    EXPECT_EQ(view.pixel(QPoint(300, 200)), QColor(40, 80, 200));
    EXPECT_EQ(view.pixel(QPoint(300, 20)), QColor(Qt::black));
    view.keep("content-preview-loading");

    // The preview source stays set, so the change of colour shows that the render takes precedence
    // over it.
    root->setProperty("renderSource", render);
    ViewHarness::settle();
    EXPECT_EQ(view.pixel(QPoint(300, 200)), QColor(20, 160, 60));
    EXPECT_FALSE(view.visible("loadingNote"));
    EXPECT_FALSE(view.visible("renderFailedBanner"));

    // The render failed: the preview stays, with the banner; Retry asks.
    root->setProperty("renderSource", QUrl());
    root->setProperty("renderFailed", true);
    ViewHarness::settle();
    EXPECT_EQ(view.pixel(QPoint(300, 200)), QColor(40, 80, 200));
    EXPECT_TRUE(view.visible("renderFailedBanner"));
    EXPECT_FALSE(view.visible("loadingNote"));
    EXPECT_EQ(view.text("renderFailedText"), "Couldn't get the full image from Studio.");
    // Counted among the accessibility nodes: exactly one static text may carry the sentence, so a
    // screen reader neither misses it nor reads it twice.
    EXPECT_EQ(testing::readableCount(testing::readableNodes(view.window()), QAccessible::StaticText,
                                     "Couldn't get the full image from Studio."),
              1)
        << "the failure is read out";
    view.keep("content-render-failed");
    view.click("renderRetry");
    EXPECT_EQ(root->property("retries").toInt(), 1);

    // No preview on the host either: the failure view.
    root->setProperty("previewSource", QUrl());
    root->setProperty("previewMissing", true);
    ViewHarness::settle();
    EXPECT_TRUE(view.visible("failureView"));
    EXPECT_EQ(view.text("failureTitle"), "Can't load this photo");
    EXPECT_EQ(view.text("failureDetail"), "Studio couldn't send a preview of it.");
    EXPECT_FALSE(view.visible("renderFailedBanner"));
    view.keep("content-failure");

    // A video item never shows the banner or the note.
    root->setProperty("previewSource", preview);
    // The render still counts as failed and a preview is back, the pair that gave the photo its
    // banner above, so the video flag is what keeps it away. Clearing the failure next leaves a
    // preview without a render, the pair that gave the loading note.
    root->setProperty("shownIsVideo", true);
    ViewHarness::settle();
    EXPECT_FALSE(view.visible("renderFailedBanner"));
    root->setProperty("renderFailed", false);
    ViewHarness::settle();
    EXPECT_FALSE(view.visible("loadingNote"));
    std::filesystem::remove_all(folder);
}

// ---- Frames strip --------------------------------------------------------

struct StripRecorder {
    // The window as last reported; each call replaces the whole set.
    std::set<std::int64_t> visible;
    std::vector<std::int64_t> requests;
    // Runs parallel to requests: entry i tells whether request i was marked as pending.
    std::vector<bool> pending;
    // The IDs that have a preview, as the hasPreview hook answers. Changing the set notifies
    // nobody; a test has to call previewsChanged() as well.
    std::set<std::int64_t> held;

    // The hooks hold this recorder's address, so it has to outlive the model that gets them and
    // stay where it is.
    RemoteFramesStripModel::Hooks hooks() {
        RemoteFramesStripModel::Hooks hooks;
        hooks.setVisibleIDs = [this](const std::set<std::int64_t>& ids) { visible = ids; };
        hooks.request = [this](std::int64_t id, bool isPending) {
            requests.push_back(id);
            pending.push_back(isPending);
        };
        hooks.hasPreview = [this](std::int64_t id) { return held.contains(id); };
        return hooks;
    }
    int requestsOf(std::int64_t id) const {
        return static_cast<int>(std::count(requests.begin(), requests.end(), id));
    }
};

TEST(RemoteFramesStripTests, CellsOnScreenAreRegisteredAndAskedAgainAfterAnEviction) {
    const auto folder = testing::makeScratchFolder("paxellon-strip-");
    const QUrl picture = solidImage(folder, "frame.png", QColor(200, 140, 40), 64, 64);
    StripRecorder recorder;
    // Frame 100 alone starts with a preview, so the other cells on screen show the bare tile
    // colour.
    recorder.held = {100};
    ViewHarness view;
    themed(view);
    view.load(
        QStringLiteral("import QtQuick\nimport Paxellon.RemoteBrowser\n"
                       "RemoteFramesStrip { width: 400; height: 80; property var chosen: null\n"
                       "  property url picture; previewUrl: function(id, revision) { return picture }\n"
                       "  onFrameChosen: id => chosen = id }"));
    auto* model = view.root()->property("model").value<RemoteFramesStripModel*>();
    ASSERT_NE(model, nullptr);
    // The hooks go in before the frames, so the requests of the first cells built are recorded
    // too.
    model->setHooks(recorder.hooks());
    std::vector<PhotoDTO> frames;
    for (int i = 0; i < 30; ++i) {
        PhotoDTO frame;
        frame.id = 100 + i;
        // Frame 101 becomes the only video; 75.4 seconds are shown as 1:15.
        if (i == 1) frame.videoTimeSeconds = 75.4;
        frame.isPending = i == 2;
        frames.push_back(frame);
    }
    // Every frame gets the same picture URL, so what a cell shows depends on whether its preview
    // is held and not on the URL.
    view.root()->setProperty("picture", picture);
    model->setFrames(frames);
    model->setShownId(103);
    ViewHarness::settle();
    view.keep("frames-strip");

    // 8 + 6 × 70 ... cells 0 to 5 cross the 400-point viewport; cell 6
    // (x = 428) is built ahead but not on screen.
    // The list builds cells ahead of the viewport as it idles.
    ASSERT_TRUE(eventually([&] { return view.find("frameCell:106") != nullptr; })) << "built ahead";
    ViewHarness::settle();
    // Cells are 64 wide with a gap of 6, so cell n starts at 8 + 70n. Cell 5 starts at 358 and is
    // cut by the right edge at 400, which still counts as on screen.
    EXPECT_EQ(recorder.visible, (std::set<std::int64_t>{100, 101, 102, 103, 104, 105}));
    EXPECT_EQ(model->windowIDs(), recorder.visible);
    EXPECT_EQ(recorder.requestsOf(106), 0);
    EXPECT_EQ(recorder.requestsOf(102), 1);
    // The position of the request for 102, used to pick the matching entry from pending.
    const auto pendingAt =
        std::find(recorder.requests.begin(), recorder.requests.end(), 102) - recorder.requests.begin();
    EXPECT_TRUE(recorder.pending[static_cast<std::size_t>(pendingAt)]);

    // The shown frame alone has the 2-point accent border.
    auto* shownBorder = view.item("frameBorder:103");
    auto* otherBorder = view.item("frameBorder:104");
    // The border is a grouped property: it is read as an object first, and its width and colour
    // are then read from that object.
    EXPECT_EQ(shownBorder->property("border").value<QObject*>()->property("width").toInt(), 2);
    EXPECT_EQ(otherBorder->property("border").value<QObject*>()->property("width").toInt(), 1);
    EXPECT_EQ(shownBorder->property("border").value<QObject*>()->property("color").value<QColor>(),
              QColor(230, 57, 57));
    // Time badge on the video frame only.
    EXPECT_TRUE(view.visible("frameTime:101"));
    EXPECT_EQ(view.text("frameTime:101"), "1:15");
    EXPECT_FALSE(view.visible("frameTime:100"));
    EXPECT_EQ(view.item("frameCell:100")->width(), 64);
    // The held preview fills its cell; a cell without one shows the tile colour.
    EXPECT_EQ(view.pixel(view.scenePoint("frameCell:100")), QColor(200, 140, 40));
    EXPECT_EQ(view.pixel(view.scenePoint("frameCell:102")), QColor(28, 28, 30));

    // Scrolled: cells that left the viewport leave the window; new ones are asked for.
    auto* list = view.item("framesList");
    // Ten cells and the left margin further, the viewport spans 708 to 1108. Cell 100 ends at 72
    // and is out of it; cell 111 starts at 8 + 770 = 778 and is in it.
    list->setProperty("contentX", 8 + 70 * 10);
    ViewHarness::settle();
    EXPECT_FALSE(recorder.visible.contains(100));
    EXPECT_TRUE(recorder.visible.contains(111));
    EXPECT_EQ(recorder.requestsOf(111), 1);
    // Back: cell 100 is on screen again and asked for again.
    list->setProperty("contentX", -8);
    ViewHarness::settle();
    EXPECT_TRUE(recorder.visible.contains(100));
    // Frame 100 has held its preview all along and is still asked for at each appearance, once at
    // the start and once now.
    EXPECT_EQ(recorder.requestsOf(100), 2);

    // An eviction of a cell on screen asks again; of one off screen does not.
    recorder.held = {100, 120};
    // Tells the model that 120 has a preview, so the later call reports the loss of one it had
    // been told about.
    model->previewsChanged({120});
    // Emptied before the call, since previewsChanged() passes IDs alone and the model has to ask
    // hasPreview whether each one came or went.
    recorder.held = {};
    // Scrolling has already asked for 100, so the eviction is measured as one more than the count
    // so far.
    const int before100 = recorder.requestsOf(100);
    model->previewsChanged({100, 120});
    EXPECT_EQ(recorder.requestsOf(100), before100 + 1);
    EXPECT_EQ(recorder.requestsOf(120), 0);

    view.click("frameCell:104");
    EXPECT_EQ(view.root()->property("chosen").toLongLong(), 104);
    std::filesystem::remove_all(folder);
}

// ---- Clip player ---------------------------------------------------------

class RemoteClipPlayerTest : public ::testing::Test {
protected:
    // The clips are made once for the whole suite, as encoding is slow. The tests share the folder
    // and add their own files under other names.
    static void SetUpTestSuite() {
        folder = new std::filesystem::path(testing::makeScratchFolder("paxellon-clipplayer-"));
        // Two seconds of a moving pattern: its frames differ from the black before it.
        const std::string command =
            "ffmpeg -y -loglevel error -f lavfi -i testsrc=s=320x240:r=25:d=3 "
            "-c:v libx264 -pix_fmt yuv420p -movflags +faststart " +
            (*folder / "clip.mp4").string();
        // The result is not 0 when ffmpeg is absent or fails. Throwing stops the suite here, where
        // otherwise each test would fail later on a missing file.
        if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg could not make the clip");
        // The fixed seed yields the same bytes on every run, so how the player takes them does not
        // vary by chance.
        std::mt19937 random(3);
        std::string noise(200'000, '\0');
        for (char& byte : noise) byte = static_cast<char>(random());
        std::ofstream(*folder / "noise.mp4", std::ios::binary) << noise;
    }
    static void TearDownTestSuite() {
        std::filesystem::remove_all(*folder);
        delete folder;
    }
    static QUrl url(const char* name) {
        return QUrl::fromLocalFile(QString::fromStdString((*folder / name).string()));
    }
    // Set in SetUpTestSuite and deleted in TearDownTestSuite, so url() may be called only from
    // within the suite's tests.
    static inline std::filesystem::path* folder = nullptr;
};

TEST_F(RemoteClipPlayerTest, AClipPlaysOnShowingAndItsFramesReachTheView) {
    ViewHarness view;
    themed(view);
    view.load(
        QStringLiteral("import QtQuick\nimport Paxellon.RemoteBrowser\n"
                       "Rectangle { width: 480; height: 320; color: \"black\"\n"
                       "  property alias clipUrl: player.url; property int failures: 0\n"
                       "  RemoteClipPlayer { id: player; anchors.fill: parent; onFailure: failures++ } }"));
    auto* playback = view.find("remoteClipPlayer")->property("playback").value<RemoteClipPlayback*>();
    ASSERT_NE(playback, nullptr);
    // Without a URL there is nothing to play, and no player is made.
    EXPECT_EQ(playback->player(), nullptr);
    view.root()->setProperty("clipUrl", url("clip.mp4"));
    // Checked with no wait: setting the URL on a visible item makes the player within the same
    // call.
    ASSERT_NE(playback->player(), nullptr);
    int frames = 0;
    QObject::connect(playback->player(), &MediaVideoPlayer::frameShown, [&] { frames += 1; });
    // Five frames and not one, so a clip that shows its first picture and then stalls fails.
    ASSERT_TRUE(eventually([&] { return frames >= 5; })) << playback->player()->errorText().toStdString();
    // The frames reach the view's video sink, and they are pictures, not the
    // black the view showed before.
    auto* sink = view.item("videoOutput")->property("videoSink").value<QVideoSink*>();
    ASSERT_NE(sink, nullptr);
    ASSERT_TRUE(eventually([&] { return sink->videoFrame().isValid(); }));
    const QImage shown = sink->videoFrame().toImage();
    ASSERT_FALSE(shown.isNull());
    // A point on the vertical centre line, a quarter of the way down. Its three channels have to
    // add up to more than 60 out of 765 to count as a picture.
    const QColor centre = shown.pixelColor(shown.width() / 2, shown.height() / 4);
    EXPECT_GT(centre.red() + centre.green() + centre.blue(), 60) << "a picture, not black";
    view.keep("clip-playing");
    EXPECT_TRUE(playback->player()->isPlaying());
    EXPECT_NE(playback->watch(), nullptr);

    // Hidden: paused, the watch ended, the player kept.
    MediaVideoPlayer* player = playback->player();
    view.find("remoteClipPlayer")->setProperty("visible", false);
    ViewHarness::settle();
    EXPECT_EQ(playback->watch(), nullptr);
    EXPECT_EQ(playback->player(), player);
    // Polled, as the player may report the pause only after the hiding has been handled.
    EXPECT_TRUE(eventually([&] { return !player->isPlaying(); }));
    // Shown again: a new player under a new watch.
    view.find("remoteClipPlayer")->setProperty("visible", true);
    ViewHarness::settle();
    EXPECT_NE(playback->watch(), nullptr);
    EXPECT_NE(playback->player(), player);
    // Pausing for the hiding and changing players must not be taken for a failure of the clip.
    EXPECT_EQ(view.root()->property("failures").toInt(), 0);
}

// The remote viewer plays through the viewer's player view: the still it
// showed stays until the clip has a frame on screen, and the player's time
// moves on with the clip. Faults caught: a black area while the clip opens,
// a time that stays at 0:00 while the clip plays.
TEST_F(RemoteClipPlayerTest, TheStillStaysUntilTheFirstFrameAndTheTimeMovesOn) {
    CenterHarness harness;
    auto center = harness.makeCenter();
    RemoteVideo video(clipPhoto(7, "Harbour.mov"), center);
    // Plain red, so the centre pixel tells whether the still is what the view shows. Its 4:3 shape
    // matches the 480 × 360 area, which it fills without bands.
    QImage red(320, 240, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString still = QString::fromStdString((*folder / "still.png").string());
    ASSERT_TRUE(red.save(still));
    ViewHarness view;
    themed(view);
    view.setContextObject("remoteClip", &video);
    view.load(
        QStringLiteral("import QtQuick\nimport Paxellon.RemoteBrowser\n"
                       "RemoteViewerContent { width: 480; height: 360; hostName: \"Studio\"; shownId: 7;"
                       " shownIsVideo: true; video: remoteClip; previewSource: \"%1\" }")
            .arg(QUrl::fromLocalFile(still).toString()));
    // Unless the still is on screen to begin with, its staying there later would prove nothing.
    ASSERT_EQ(view.pixel(QPoint(240, 180)), QColor(Qt::red));

    // The player starts at once; its frames come through the event loop.
    video.setPhase(RemoteVideoPhase::playing(url("clip.mp4")));
    auto* playback = view.find("remoteClipPlayer")->property("playback").value<RemoteClipPlayback*>();
    ASSERT_NE(playback, nullptr);
    ASSERT_NE(playback->player(), nullptr);
    ASSERT_FALSE(playback->player()->hasPicture());
    EXPECT_TRUE(view.visible("contentImage")) << "the still went before the first frame";

    ASSERT_TRUE(eventually([&] { return playback->player()->hasPicture(); }));
    EXPECT_FALSE(view.visible("contentImage"));
    EXPECT_NE(view.pixel(QPoint(240, 180)), QColor(Qt::red));
    // The label reads 0:01 for about a second of play, and the poll has that long to see it. By
    // then at least one second has played, which the position's own value confirms below.
    ASSERT_TRUE(eventually([&] { return view.text("playerTime") == QStringLiteral("0:01"); }))
        << view.text("playerTime").toStdString();
    EXPECT_GE(view.property("playerPosition", "value").toDouble(), 1.0);
    view.keep("remote-clip-time");
    video.stop();
}

// Where the top-level box of a type starts in an MP4 file; none when absent.
std::optional<std::int64_t> boxOffset(const Bytes& file, std::string_view type) {
    // An MP4 box begins with a 4-byte big-endian length, which counts its own header, and a 4-byte
    // type. Adding the length leads to the next box at the same level, so the walk does not look
    // inside boxes.
    std::int64_t at = 0;
    const auto size = static_cast<std::int64_t>(file.size());
    // Fewer than 8 bytes cannot hold another header.
    while (at + 8 <= size) {
        std::uint64_t length = 0;
        // The bytes 00 00 00 20 give 32, so the next box starts 32 bytes further on.
        for (int i = 0; i < 4; ++i) length = (length << 8) | file[static_cast<std::size_t>(at + i)];
        const std::string_view name(reinterpret_cast<const char*>(file.data() + at + 4), 4);
        if (name == type) return at;
        // A length of 1 says that the real length follows the type as a 64-bit number, as a box
        // too large for 32 bits needs.
        if (length == 1 && at + 16 <= size) {
            length = 0;
            for (int i = 8; i < 16; ++i) length = (length << 8) | file[static_cast<std::size_t>(at + i)];
        }
        // A box cannot be shorter than its header, and adding 0 would keep the walk in place for
        // ever. In the format 0 means that the box runs to the end of the file, so no other box
        // could follow it anyway.
        if (length < 8) return std::nullopt;
        at += static_cast<std::int64_t>(length);
    }
    return std::nullopt;
}

// Serves the clip's bytes; a request that reaches into [heldFrom, end) waits
// until the gate opens. Records where each held request starts.
QCoro::Task<std::optional<RemoteLibraryClient::OriginalInfo>> gatedFetch(
    VideoTransfer::Fetch serve, std::shared_ptr<Completion<Done>> gate,
    std::shared_ptr<std::vector<std::int64_t>> held, std::int64_t heldFrom, std::int64_t start,
    std::optional<std::int64_t> length, std::shared_ptr<RemoteBodySink> sink) {
    // A request without a length counts as reaching the end. With heldFrom at 1000, a start of 900
    // and a length of 100 passes, as it ends just before the held part; a length of 101 waits.
    if (!length || start + *length > heldFrom) {
        // Recorded before the wait, which is how the test learns that a request has got as far as
        // the gate.
        held->push_back(start);
        // This suspends the coroutine and does not block the thread, so the event loop goes on.
        // The arguments were taken by value and live in the coroutine's frame through the wait.
        co_await gate->wait();
    }
    co_return co_await serve(start, length, std::move(sink));
}

// A camera clip of about 30 MB (noise that no encoder shrinks, so its size
// barely moves between runs) keeps its index at its end, so the player
// reads the end of the stream while it opens, and those bytes come from the
// host only once the transfer asks for them. While the host holds them the
// window goes on painting (the still stays); once they come, the clip plays
// and the whole file arrives. Fault caught: the window frozen for good while
// the player opened the stream on it, as the host's bytes needed that thread.
TEST_F(RemoteClipPlayerTest, AClipWithItsIndexAtTheEndOpensWhileTheWindowGoesOn) {
    const std::filesystem::path file = *folder / "camera.mov";
    // At -qp 0 the encoder loses nothing, so the random brightness keeps the file large. The
    // faststart flag is not given, so ffmpeg writes the moov box after the media data.
    const std::string command =
        "ffmpeg -y -loglevel error -f lavfi -i "
        "\"nullsrc=s=640x360:r=25:d=4,geq=lum='random(1)*255':cb=128:cr=128\" "
        "-c:v libx264 -preset ultrafast -qp 0 -pix_fmt yuv420p " +
        file.string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    const Bytes clip = testing::readFile(file);
    const std::optional<std::int64_t> index = boxOffset(clip, "moov");
    // The checks below are on the test's own material: with the index anywhere but near the end,
    // the player could open the stream from bytes that are not held.
    const auto length = static_cast<std::int64_t>(clip.size());
    ASSERT_TRUE(index.has_value());
    ASSERT_GT(length, 25'000'000);
    ASSERT_GT(*index, length - 100'000) << "the index lies at the end";

    LoopbackMediaServer server;
    CenterHarness harness(length);
    auto gate = Completion<Done>::make();
    auto held = std::make_shared<std::vector<std::int64_t>>();
    // Everything from the moov box to the end of the file is behind the gate. The gate and the
    // list are shared, so the test opens and reads the same objects that the running fetches use.
    harness.originalFetch = [serve = std::make_shared<testing::ScriptedHost>(clip)->fetch(), gate, held,
                             from = *index](std::int64_t start, std::optional<std::int64_t> count,
                                            std::shared_ptr<RemoteBodySink> sink) {
        return gatedFetch(serve, gate, held, from, start, count, std::move(sink));
    };
    auto center = harness.makeCenter(&server);
    PhotoDTO photo = clipPhoto(7, "Camera.mov");
    // Takes the place of clipPhoto()'s nominal size, so the size the video is told agrees with the
    // bytes served.
    photo.fileSize = length;
    RemoteVideo video(photo, center);
    QImage red(320, 240, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString still = QString::fromStdString((*folder / "camera-still.png").string());
    ASSERT_TRUE(red.save(still));
    ViewHarness view;
    themed(view);
    view.setContextObject("remoteClip", &video);
    view.load(
        QStringLiteral("import QtQuick\nimport Paxellon.RemoteBrowser\n"
                       "RemoteViewerContent { width: 480; height: 360; hostName: \"Studio\"; shownId: 7;"
                       " shownIsVideo: true; video: remoteClip; previewSource: \"%1\" }")
            .arg(QUrl::fromLocalFile(still).toString()));

    video.start();
    ASSERT_TRUE(eventually([&] { return video.phase().which == Case::playing; }));
    // An http URL shows that the clip is streamed through the loopback server while it is still
    // arriving.
    EXPECT_EQ(video.phase().url.scheme(), QStringLiteral("http"));
    auto* playback = view.find("remoteClipPlayer")->property("playback").value<RemoteClipPlayback*>();
    ASSERT_NE(playback, nullptr);
    ASSERT_TRUE(eventually([&] { return playback->player() != nullptr; }));
    // The index is asked for and held: the player cannot have opened the stream.
    ASSERT_TRUE(eventually([&] { return !held->empty(); }));
    EXPECT_FALSE(playback->player()->hasPicture());
    EXPECT_EQ(playback->player()->duration(), 0);
    EXPECT_EQ(view.pixel(QPoint(240, 180)), QColor(Qt::red)) << "the window paints while the clip opens";

    // Lets the held bytes go, and with them the index that the player needs for a duration and a
    // first frame.
    gate->setValue(Done{});
    ASSERT_TRUE(eventually([&] { return playback->player()->hasPicture(); }))
        << playback->player()->errorText().toStdString();
    // The clip is made 4 seconds long, so a duration above 2.5 shows that the index has been read.
    EXPECT_GT(playback->player()->duration(), 2.5);
    EXPECT_FALSE(view.visible("contentImage"));
    ASSERT_TRUE(eventually([&] { return video.downloadedBytes() == length; }));
    video.stop();
}

// A stream is opened only once its first bytes are here.
TEST_F(RemoteClipPlayerTest, AStartWaitsUntilTheClipMayBeOpened) {
    // Used here without a view: the inputs are set by hand, with the URL and the showing in place
    // before the permission to open.
    RemoteClipPlayback playback;
    playback.setCanOpen(false);
    playback.setUrl(url("clip.mp4"));
    playback.setShown(true);
    EXPECT_EQ(playback.player(), nullptr);
    // The last condition to be met, so this call is what starts the player and its watch.
    playback.setCanOpen(true);
    ASSERT_NE(playback.player(), nullptr);
    EXPECT_NE(playback.watch(), nullptr);
    // Hidden before the bytes came: nothing starts when they come.
    RemoteClipPlayback hidden;
    hidden.setCanOpen(false);
    hidden.setUrl(url("clip.mp4"));
    hidden.setShown(true);
    hidden.setShown(false);
    hidden.setCanOpen(true);
    EXPECT_EQ(hidden.player(), nullptr);
}

TEST_F(RemoteClipPlayerTest, AnUndecodableClipFailsOnceAndANewURLReplacesTheWatch) {
    ViewHarness view;
    themed(view);
    view.load(
        QStringLiteral("import QtQuick\nimport Paxellon.RemoteBrowser\n"
                       "Rectangle { width: 320; height: 240; color: \"black\"\n"
                       "  property alias clipUrl: player.url; property int failures: 0\n"
                       "  RemoteClipPlayer { id: player; anchors.fill: parent; onFailure: failures++ } }"));
    auto* playback = view.find("remoteClipPlayer")->property("playback").value<RemoteClipPlayback*>();
    ASSERT_NE(playback, nullptr);
    view.root()->setProperty("clipUrl", url("noise.mp4"));
    ASSERT_TRUE(eventually([&] { return view.root()->property("failures").toInt() >= 1; }));
    // The condition never holds, so this just lets events run for 500 ms, in which a second report
    // of the same failure would show up.
    eventually([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(view.root()->property("failures").toInt(), 1);

    // A new URL: the old watch stops, a new one watches the new player.
    PlayerFailureWatch* old = playback->watch();
    // A QPointer turns null when its object is deleted, so the end of the old watch can be checked
    // without touching freed memory.
    QPointer<PlayerFailureWatch> oldWatch(old);
    // The replacement has to be complete when this returns: the checks follow with no turn of the
    // event loop, so a deletion left for later would fail them.
    view.root()->setProperty("clipUrl", url("clip.mp4"));
    EXPECT_TRUE(oldWatch.isNull()) << "the old watch was stopped and dropped";
    ASSERT_NE(playback->watch(), nullptr);
    // The failure of the noise file belonged to the old watch and must not carry over to the new
    // one.
    EXPECT_FALSE(playback->watch()->reported());
    int frames = 0;
    QObject::connect(playback->player(), &MediaVideoPlayer::frameShown, [&] { frames += 1; });
    ASSERT_TRUE(eventually([&] { return frames >= 3; }));
    // Still the one failure of the noise file: neither dropping its player nor playing the good
    // clip may add another.
    EXPECT_EQ(view.root()->property("failures").toInt(), 1);
}

}  // namespace
}  // namespace pax
