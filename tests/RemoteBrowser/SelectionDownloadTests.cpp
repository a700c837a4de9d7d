// Downloading a remote selection into a folder: the folder chooser, the
// session's one batch, delivery under safe names that never replace a file,
// and the strip that follows the batch.

#include "../RemoteClient/DownloadRig.h"

#include "RemoteBrowser/RemoteBatchStrip.h"
#include "RemoteBrowser/RemoteSelection.h"
#include "RemoteBrowser/RemoteSelectionBar.h"
#include "RemoteBrowser/RemoteSelectionDownload.h"
#include "RemoteClient/BatchDownload.h"
#include "RemoteClient/HostSession.h"
#include "Store/PanelPresenter.h"

#include "Platform/ByteCount.h"

#include <gtest/gtest.h>

#include <fstream>

namespace pax {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::pattern;
using testing::photoOf;
using testing::readBytes;
using testing::runToEnd;
using Phase = BatchDownload::Phase::Case;
namespace fs = std::filesystem;

// Answers folder requests with the folder the test sets (none: cancelled) and keeps what was asked.
class FolderAnswer final : public PanelPresenter {
public:
    std::optional<std::string> folder;
    std::vector<FolderRequest> asked;
    // Notes the request before answering, so a cancelled one is counted too. The coroutine never
    // suspends, and its answer is whatever the folder field holds at that moment.
    QCoro::Task<std::optional<std::string>> chooseFolder(FolderRequest request) override {
        asked.push_back(request);
        std::optional<std::string> answer = folder;
        co_return answer;
    }
    QCoro::Task<std::optional<std::string>> chooseSaveTarget(SaveRequest) override { co_return std::nullopt; }
    QCoro::Task<std::vector<std::string>> chooseFilesToOpen(OpenFilesRequest) override { co_return {}; }
};

std::string contents(const fs::path& file) {
    const Bytes bytes = readBytes(file);
    return {bytes.begin(), bytes.end()};
}

// The stream is a temporary, so the file is flushed and closed by the end of the statement and the
// next line can read or move it.
void write(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// A session (never connected) whose downloads come from the test, on the session's hand clock.
struct DownloadSessionRig : testing::ManagerRig {
    testing::SessionRig session;
    fs::path folder = testing::makeScratchFolder("paxellon-chosen-");
    // Refers to what session.make() gives, so session has to be declared, and thereby built,
    // before it. The manager used in the constructor is inherited and exists earlier still.
    HostSession& host;

    DownloadSessionRig() : host(session.make()) { host.setDownloads(manager); }

    // Makes photos with ids from 1 to count and files their bytes under the same ids in originals.
    // Length and pattern both follow the id, 4,001 bytes for photo 1, and the listed size matches,
    // so a mixed-up or cut-off file shows in a comparison.
    std::vector<PhotoDTO> photos(int count) {
        std::vector<PhotoDTO> list;
        for (int i = 1; i <= count; ++i) {
            originals[i] = pattern(4'000 + std::size_t(i), std::uint8_t(i));
            list.push_back(photoOf(i, "IMG_" + std::to_string(i) + ".JPG", 4'000 + i));
        }
        return list;
    }
    // Moves the session's clock in poll-sized steps until `condition` holds.
    bool runUntil(const std::function<bool()>& condition) {
        // Each round gives the condition a short wait and then moves the clock by 100ms, so 400
        // rounds cover 40 seconds of session time. The check after the loop counts what the last
        // step brought about.
        for (int step = 0; step < 400; ++step) {
            if (eventually(condition, 10ms)) return true;
            session.advance(100ms, 100ms);
        }
        return condition();
    }
};

// The files go into the same folder one after another, so the cases depend on their order: a name
// taken by an earlier case is no longer free for a later one.
TEST(SelectionDownloadTests, HostileAndRepeatedNamesStayInsideTheFolderAndReplaceNothing) {
    const fs::path outside = testing::makeScratchFolder("paxellon-outside-");
    // The chosen folder lies beside a known file in its parent, so a name that climbs out with ../
    // would hit something that can be checked afterwards.
    const fs::path folder = outside / "chosen";
    fs::create_directories(folder);
    write(outside / "x.JPG", "not to be touched");
    write(folder / "IMG.JPG", "the user's own");
    struct Case {
        std::string hostName;
        std::int64_t id;
        std::string savedAs;
    };
    // What follows the last slash is kept. If that leaves nothing or just dots, as with photos/ or
    // .., the id becomes the name. A leading dot turns into an underscore. A taken name gets a
    // number before its extension, starting at 2: the third case is cut to x.JPG, which the first
    // already used, and ends as x 2.JPG.
    const std::vector<Case> cases = {
        {"../x.JPG", 1, "x.JPG"},
        {"/etc/passwd", 2, "passwd"},
        {"a/b/../../x.JPG", 3, "x 2.JPG"},
        {"..", 4, "4"},
        {"", 5, "5"},
        {"photos/", 6, "6"},
        {".profile", 7, "_profile"},
        {"IMG.JPG", 8, "IMG 2.JPG"},
        {"IMG.JPG", 9, "IMG 3.JPG"},
        {"<b>bold</b>.JPG", 10, "b>.JPG"},
    };
    const fs::path scratch = testing::makeScratchFolder("paxellon-arrived-");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hostName);
        const fs::path arrived = scratch / ("arrived-" + std::to_string(c.id));
        write(arrived, "original " + std::to_string(c.id));
        const auto failure = runToEnd(deliverIntoFolder(photoOf(c.id, c.hostName, 10), arrived, folder));
        EXPECT_EQ(failure, std::nullopt);
        EXPECT_EQ(contents(folder / c.savedAs), "original " + std::to_string(c.id));
        // Delivery takes the arrived file away instead of leaving a copy behind.
        EXPECT_FALSE(fs::exists(arrived));
    }
    EXPECT_EQ(contents(outside / "x.JPG"), "not to be touched");
    EXPECT_EQ(contents(folder / "IMG.JPG"), "the user's own");
    // Joining a folder with an absolute path drops the folder, so an uncut host name would lead
    // into /etc, where the numbering of taken names would give this file.
    EXPECT_FALSE(fs::exists("/etc/passwd 2"));
    std::size_t inFolder = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++inFolder;
    // The deliveries plus the user's own IMG.JPG: no temporary or stray file may be left beside
    // them.
    EXPECT_EQ(inFolder, cases.size() + 1);
    std::size_t outsideEntries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(outside)) ++outsideEntries;
    EXPECT_EQ(outsideEntries, 2u);  // "chosen" and the untouched x.JPG

    // A folder that has gone: the item fails with the reason.
    write(scratch / "late", "late");
    // The target folder was never created. The problem comes back as text with the file name and
    // the system's reason, not as an exception.
    const auto failure =
        runToEnd(deliverIntoFolder(photoOf(11, "late.JPG", 4), scratch / "late", outside / "gone"));
    EXPECT_EQ(failure, "Couldn't save late.JPG: No such file or directory.");
}

TEST(SelectionDownloadTests, DownloadingTheSelectionAsksForAFolderAndStartsTheSessionsBatch) {
    DownloadSessionRig rig;
    RemoteSelection selection;
    FolderAnswer presenter;
    std::vector<PhotoDTO> shown = rig.photos(4);
    std::vector<std::string> reports;
    RemoteSelectionBar::Inputs inputs;
    inputs.session = rig.session.session;
    inputs.selection = &selection;
    inputs.presenter = &presenter;
    inputs.visiblePhotos = [&] { return shown; };
    inputs.report = [&](const std::string& text) { reports.push_back(text); };
    // Works through plain pointers to the selection and the presenter, which are declared earlier
    // and so outlive it.
    RemoteSelectionBar bar(std::move(inputs));
    const std::string host = rig.host.hostName();

    // Selected in another order, one id no longer shown: the shown ones go, in display order.
    selection.handleTileClick(shown[3], 3, shown, {false, true});
    // The second flag adds to the selection instead of replacing it, and the count of 3 further
    // down relies on that.
    selection.handleTileClick(shown[1], 1, shown, {false, true});
    PhotoDTO gone = photoOf(77, "gone.JPG", 5);
    // The photo is clicked in a list of its own because shown doesn't contain it. It stays
    // selected, but the bar leaves it out of the download.
    std::vector<PhotoDTO> withGone{gone};
    selection.handleTileClick(gone, 0, withGone, {false, true});

    // Cancelled: nothing changes.
    runToEnd(bar.downloadSelection());
    ASSERT_EQ(presenter.asked.size(), 1u);
    EXPECT_EQ(presenter.asked[0].prompt, "Download Here");
    EXPECT_EQ(presenter.asked[0].message,
              QString::fromStdString("Choose where to save 2 originals from " + host));
    // Three stay selected although the question named 2: cancelling must not trim the selection to
    // what is shown.
    EXPECT_EQ(selection.count(), 3);
    EXPECT_FALSE(rig.host.batchDownload());

    presenter.folder = rig.folder.string();
    runToEnd(bar.downloadSelection());
    const auto batch = rig.host.batchDownload();
    ASSERT_TRUE(batch);
    // Selection mode ends once the batch has been started. The items are photo 2 and then photo 4,
    // although 4 was clicked first.
    EXPECT_FALSE(selection.isSelecting());
    EXPECT_EQ(batch->title(), "Downloading from " + host);
    ASSERT_EQ(batch->items().size(), 2u);
    EXPECT_EQ(batch->items()[0].photo.id, 2);
    EXPECT_EQ(batch->items()[1].photo.id, 4);
    // While it runs a new selection cannot be downloaded.
    selection.handleTileClick(shown[0], 0, shown, {false, true});
    // A running batch blocks the download while the bar's actions as a whole stay enabled.
    EXPECT_TRUE(bar.actionsEnabled());
    EXPECT_FALSE(bar.downloadEnabled());
    // Empties the selection, so the click after the batch selects a single photo and the question
    // names 1 original.
    selection.exitSelectionMode();

    // A second download while the first runs is refused and changes nothing.
    EXPECT_EQ(startBatchDownload({shown[0]}, rig.host, rig.folder),
              "A download from " + host + " is still running. Wait for it to finish, or cancel it first.");
    EXPECT_EQ(rig.host.batchDownload(), batch);

    ASSERT_TRUE(rig.runUntil([&] { return batch->phase().is(Phase::finished); }));
    EXPECT_EQ(readBytes(rig.folder / "IMG_2.JPG"), rig.originals[2]);
    EXPECT_EQ(readBytes(rig.folder / "IMG_4.JPG"), rig.originals[4]);

    // A finished batch is replaced by the next one.
    selection.handleTileClick(shown[0], 0, shown, {false, true});
    EXPECT_TRUE(bar.downloadEnabled());
    presenter.asked.clear();
    runToEnd(bar.downloadSelection());
    EXPECT_EQ(presenter.asked.at(0).message,
              QString::fromStdString("Choose where to save 1 original from " + host));
    ASSERT_TRUE(rig.host.batchDownload());
    EXPECT_NE(rig.host.batchDownload(), batch);
    // Neither the cancelled request nor the two successful ones are reported.
    EXPECT_TRUE(reports.empty());
}

TEST(SelectionDownloadTests, WithoutRoomTheSessionKeepsNoBatchAndTheSelectionStays) {
    DownloadSessionRig rig;
    // The two photos need 4,001 + 4,002 = 8,003 bytes, far more than this.
    rig.free = 1'000;
    const auto photos = rig.photos(2);
    const auto message = startBatchDownload(photos, rig.host, rig.folder);
    ASSERT_TRUE(message);
    // With position 0, rfind can match only at the very start, so this checks the opening words
    // and leaves the rest of the text open.
    EXPECT_EQ(message->rfind("There isn't room for ", 0), 0u) << *message;
    EXPECT_FALSE(rig.host.batchDownload());
}

// --- The strip

// A batch over the rig's manager whose delivery fails for the ids the test names.
std::shared_ptr<BatchDownload> batchOf(DownloadSessionRig& rig, const std::vector<PhotoDTO>& photos,
                                       std::set<std::int64_t> failing = {}) {
    // Copied out of the rig, so the delivery function that the batch keeps holds no reference to
    // it.
    const fs::path folder = rig.folder;
    BatchDownload::Deliver deliver = [folder, failing](PhotoDTO photo, fs::path file) {
        const bool fails = failing.contains(photo.id);
        // The coroutine is an inner lambda without captures, called at once. Its parameters are
        // stored in the coroutine's own frame, whereas captures would stay in the lambda object
        // and might be gone by the time it resumes after co_await.
        return [](PhotoDTO photo, fs::path file, fs::path folder,
                  bool fails) -> QCoro::Task<BatchDownload::Delivery> {
            if (fails)
                co_return BatchDownload::Delivery::failure("Couldn't save " + photo.fileName + ": nope.");
            const auto failure = co_await deliverIntoFolder(photo, file, folder);
            co_return failure ? BatchDownload::Delivery::failure(*failure)
                              : BatchDownload::Delivery::success();
        }(std::move(photo), std::move(file), folder, fails);
    };
    // The session doesn't get this batch; tests hand it to the strip with setBatch. The title is
    // fixed text, which is why the strips are given Studio as their host name.
    return std::make_shared<BatchDownload>(photos, "Downloading from Studio", false, rig.manager, deliver,
                                           rig.host.time());
}

TEST(RemoteBatchStripTests, HeadlinesDetailsAndButtonsOfFinishedBatches) {
    DownloadSessionRig rig;
    RemoteBatchStrip strip;
    strip.setHostName("Studio");
    EXPECT_FALSE(strip.shown());

    const auto one = batchOf(rig, {rig.photos(1)[0]});
    strip.setBatch(one);
    EXPECT_TRUE(strip.shown());
    EXPECT_EQ(strip.headlineText(), "Downloading from Studio");
    // A false result means there is no complaint about room. The tests also use this call to set a
    // batch going.
    EXPECT_FALSE(one->ensureRoom());
    EXPECT_TRUE(strip.active());
    EXPECT_FALSE(strip.retryShown());
    ASSERT_TRUE(rig.runUntil([&] { return one->phase().is(Phase::finished); }));
    EXPECT_FALSE(strip.active());
    EXPECT_EQ(strip.headlineText(), "Downloaded 1 original from Studio");
    EXPECT_EQ(strip.detailText(), formattedByteCount(4'001));
    EXPECT_FALSE(strip.retryShown());

    // Deliveries fail for photos 2 and 5, leaving 3 of 5 saved. The detail line gives the first
    // failure, not the last.
    const auto five = batchOf(rig, rig.photos(5), {2, 5});
    strip.setBatch(five);
    five->ensureRoom();
    ASSERT_TRUE(rig.runUntil([&] { return five->phase().is(Phase::finished); }));
    EXPECT_EQ(strip.headlineText(), "Downloaded 3 originals; 2 couldn't be");
    EXPECT_EQ(strip.detailText(), "Couldn't save IMG_2.JPG: nope.");
    EXPECT_TRUE(strip.retryShown());

    // With nothing saved, the headline keeps the mixed form and counts 0.
    const auto none = batchOf(rig, rig.photos(2), {1, 2});
    strip.setBatch(none);
    none->ensureRoom();
    ASSERT_TRUE(rig.runUntil([&] { return none->phase().is(Phase::finished); }));
    EXPECT_EQ(strip.headlineText(), "Downloaded 0 originals; 2 couldn't be");
}

TEST(RemoteBatchStripTests, ACancelledBatchCountsWhatWasSavedAndRetryCarriesOn) {
    DownloadSessionRig rig;
    RemoteBatchStrip strip;
    strip.setHostName("Studio");
    // Holds the download of photo 5 at a gate. Waiting for that gate to appear, rather than for a
    // time, stops the batch at a known point with four photos saved.
    rig.held = {5};
    const auto batch = batchOf(rig, rig.photos(10));
    strip.setBatch(batch);
    batch->ensureRoom();
    ASSERT_TRUE(rig.runUntil([&] { return rig.gates.contains(5); }));
    EXPECT_EQ(strip.detailText().toStdString(), batch->statusText());
    strip.cancel();
    EXPECT_EQ(strip.headlineText(), "Download cancelled");
    EXPECT_EQ(strip.detailText(), "4 of 10 saved. What arrived of the rest is kept, so Retry carries on.");
    EXPECT_FALSE(strip.active());
    EXPECT_TRUE(strip.retryShown());
    // Opens the gate the cancelled download stopped at. The hold is lifted as well, or Retry would
    // stop at photo 5 again, and the manager has to come to rest before Retry is pressed.
    rig.gates[5]->setValue(Done{});
    rig.held.clear();
    ASSERT_TRUE(eventually([&] { return !rig.manager->isRunning(); }));
    strip.retry();
    ASSERT_TRUE(rig.runUntil([&] { return batch->phase().is(Phase::finished); }));
    // The total includes the photos saved before the cancel: 4 + 6 = 10.
    EXPECT_EQ(strip.headlineText(), "Downloaded 10 originals from Studio")
        << strip.detailText().toStdString();
    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(readBytes(rig.folder / ("IMG_" + std::to_string(i) + ".JPG")), rig.originals[i]);
}

TEST(RemoteBatchStripTests, TheMeteredQuestionStaysUntilAnswered) {
    DownloadSessionRig rig;
    // Set before the batch starts, so that it stops at the question instead of downloading.
    rig.network->expensive = true;
    RemoteBatchStrip strip;
    // Following the session picks up a batch that starts later, where setBatch hands over one
    // particular batch.
    strip.follow(rig.session.session);
    ASSERT_FALSE(startBatchDownload(rig.photos(3), rig.host, rig.folder));
    EXPECT_TRUE(strip.shown());
    EXPECT_TRUE(strip.askingCellular());
    EXPECT_TRUE(strip.active());  // Cancel only
    // The three sizes add up to 12,006 bytes.
    EXPECT_EQ(strip.cellularMessage(), "3 items come to " + formattedByteCount(4'001 + 4'002 + 4'003) + ".");
    // Time alone moves nothing on.
    rig.session.advance(2s, 100ms);
    EXPECT_TRUE(strip.askingCellular());
    // No job may exist before the answer, since a queued one could already use metered data.
    EXPECT_TRUE(rig.manager->jobs().empty());

    strip.answerCellular(true);
    EXPECT_FALSE(strip.askingCellular());
    // Approval is kept per photo id and covers exactly the photos of this batch.
    EXPECT_EQ(rig.manager->approvedOnCellular(), (std::set<std::int64_t>{1, 2, 3}));
    ASSERT_TRUE(rig.runUntil([&] { return rig.host.batchDownload()->phase().is(Phase::finished); }));
    EXPECT_EQ(readBytes(rig.folder / "IMG_3.JPG"), rig.originals[3]);

    // Done drops the batch from the session, and the strip hides because it follows the session.
    strip.done();
    EXPECT_FALSE(rig.host.batchDownload());
    EXPECT_FALSE(strip.shown());
}

TEST(RemoteBatchStripTests, NotNowCancelsAtOnceAndARetryWithoutRoomIsReported) {
    DownloadSessionRig rig;
    rig.network->expensive = true;
    RemoteBatchStrip strip;
    std::vector<std::string> reports;
    strip.setReport([&](const std::string& text) { reports.push_back(text); });
    strip.follow(rig.session.session);
    ASSERT_FALSE(startBatchDownload(rig.photos(3), rig.host, rig.folder));
    ASSERT_TRUE(strip.askingCellular());
    // Declining counts as a cancel, so Retry is offered even though nothing was saved.
    strip.answerCellular(false);
    EXPECT_FALSE(strip.askingCellular());
    EXPECT_EQ(strip.headlineText(), "Download cancelled");
    EXPECT_EQ(strip.detailText(), "0 of 3 saved. What arrived of the rest is kept, so Retry carries on.");
    EXPECT_TRUE(strip.retryShown());

    // Less than the 12,006 bytes needed. Retry has to check the room again, not rely on the check
    // made at the start.
    rig.free = 1'000;
    strip.retry();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind("There isn't room for ", 0), 0u) << reports[0];
    // Back at the title and its progress line, with Done only.
    EXPECT_EQ(strip.headlineText(), QStringLiteral("Downloading from ") + rig.host.hostNameText());
    EXPECT_EQ(strip.detailText().toStdString(), rig.host.batchDownload()->statusText());
    EXPECT_FALSE(strip.retryShown());
    EXPECT_FALSE(strip.active());
}

}  // namespace
}  // namespace pax
