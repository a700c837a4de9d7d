/*
 * Runs the transcription coordinator against a real SQLite index in a scratch folder and checks
 * what each video's outcome leaves behind. Most tests insert videos whose file names select a
 * scripted answer, run the coordinator while a reader collects its progress values, then compare
 * the last value with the database rows. The reader and the run share one event loop, and the
 * progress stream must finish for a test to end. The last test swaps in the real recogniser and
 * media files made with command-line tools.
 */
#include "Database/AppDatabase.h"
#include "Database/Archive.h"
#include "Database/DatabasePool.h"
#include "Database/Photo.h"
#include "Database/SearchTypes.h"
#include "Database/Sqlite.h"
#include "Platform/Clocks.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Video/TranscriptionCoordinator.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>

using namespace pax;
using namespace pax::testing;

namespace {

// A transcriber whose answer depends on the file's name.
class ScriptedTranscriber : public Transcriber {
public:
    // Guards calls, running and mostRunning while transcriptions overlap. Tests read these fields
    // without the lock, which is fine only once the run has ended.
    std::mutex mutex;
    std::vector<std::string> calls;
    int running = 0;
    int mostRunning = 0;
    std::atomic<bool> slowEnded{false};
    std::chrono::milliseconds work{20};

    // The start of the file's stem picks the outcome: slow, auth, silent, fail or quiet, and any
    // other name yields two spoken words. The name is noted before the first suspension, so calls
    // shows the order in which files were started.
    QCoro::Task<TranscriptResult> transcribe(std::filesystem::path url, CancellationToken token) override {
        const std::string name = url.stem().string();
        {
            std::lock_guard lock(mutex);
            calls.push_back(name);
            mostRunning = std::max(mostRunning, ++running);
        }
        // Lowers the running count on every way out, whether by result or by exception. It takes
        // the same non-recursive mutex, so the lock above must have left its block before this can
        // be destroyed.
        struct Leave {
            ScriptedTranscriber* self;
            ~Leave() {
                std::lock_guard lock(self->mutex);
                --self->running;
            }
        } leave{this};
        if (name.rfind("slow", 0) == 0) {
            try {
                co_await sleepFor(std::chrono::seconds(60), token);
            } catch (const CancelledError&) {
            }
            // This wait gets no token, so cancellation can't shorten it. It stands for work that
            // needs time to wind down.
            co_await sleepFor(std::chrono::milliseconds(50));  // still busy after noticing
            slowEnded = true;
            throw CancelledError();
        }
        if (name.rfind("auth", 0) == 0) {
            // Answers before anything else of its batch can end.
            co_await sleepFor(std::chrono::milliseconds(1));
            throw TranscriptionError(TranscriptionError::Code::notAuthorized);
        }
        // Waits without the token too, so an ordinary file runs its full time even if the
        // coordinator is cancelled meanwhile.
        co_await sleepFor(work);
        if (name.rfind("silent", 0) == 0) throw TranscriptionError(TranscriptionError::Code::noAudioTrack);
        if (name.rfind("fail", 0) == 0) throw TranscriptionError(TranscriptionError::Code::exportFailed);
        // An empty transcript is a success, not an error, so it must lead to a stamp without a
        // transcript row or a charged failure.
        if (name.rfind("quiet", 0) == 0) co_return TranscriptResult{"", {}, "en-US"};
        co_return TranscriptResult{"hello world", {{"hello", 1.0, 1.4}, {"world", 1.5, 2.0}}, "en-US"};
    }
};

class TranscriptionRun : public ::testing::Test {
protected:
    // Must stay above db: members are initialised in order of declaration, and the index is opened
    // inside this folder.
    std::filesystem::path folder = makeScratchFolder("paxellon-transcription-");
    std::shared_ptr<AppDatabase> db = AppDatabase::open(folder / "index.sqlite");
    std::shared_ptr<ScriptedTranscriber> transcriber = std::make_shared<ScriptedTranscriber>();
    std::vector<TranscriptionProgress> seen;

    void TearDown() override { std::filesystem::remove_all(folder); }

    // Creates the archive's folder before making the bookmark from its path, then returns the id
    // of the inserted row.
    std::int64_t addArchive(const std::string& name) {
        std::filesystem::create_directories(folder / name);
        Archive archive;
        archive.name = name;
        archive.rootBookmark = SecurityScopedBookmarkStore::makeBookmark((folder / name).string());
        return *db->insertArchive(archive).id;
    }
    // Inserts a finished video row only; no file is written, which is enough for the scripted
    // transcriber. Earlier failures are set by SQL after the insert. Without a duration the
    // metadata stays unset, and the file's time limit then rests on the minimum alone.
    std::int64_t addVideo(std::int64_t archiveId, const std::string& relativePath, int failures = 0,
                          bool withDuration = true) {
        Photo p;
        p.archiveId = archiveId;
        p.relativePath = relativePath;
        p.fileName = std::filesystem::path(relativePath).filename().string();
        p.fileExtension = "mp4";
        p.fileModifiedAt = pax::now();
        p.videoTimeSeconds = 1;
        if (withDuration) p.metadataJSON = R"({"durationSeconds":3,"isVideo":true})";
        p.processingState = ProcessingState::complete;
        p.createdAt = p.updatedAt = pax::now();
        std::int64_t id = db->insertPhotos({p}).at(0);
        if (failures > 0)
            db->dbWriter().write([&](Connection& c) {
                c.execute("UPDATE photo SET transcriptionFailureCount = ? WHERE id = ?", failures, id);
            });
        return id;
    }
    // Falls back to -1 when the query yields no value, so a missing row can't pass for a video
    // with no failures.
    std::int64_t failureCount(std::int64_t id) {
        return db->dbWriter().read([&](Connection& c) {
            return c.fetchOne<std::int64_t>("SELECT transcriptionFailureCount FROM photo WHERE id = ?", id)
                .value_or(-1);
        });
    }
    // The SQL expression gives 1 or 0, and a missing row counts as not stamped.
    bool stamped(std::int64_t id) {
        return db->dbWriter().read([&](Connection& c) {
            return c.fetchOne<std::int64_t>("SELECT transcribedAt IS NOT NULL FROM photo WHERE id = ?", id)
                       .value_or(0) == 1;
        });
    }
    std::int64_t transcriptRows(std::int64_t id) {
        return db->dbWriter().read([&](Connection& c) {
            return c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM videotranscript WHERE photoId = ?", id)
                .value_or(0);
        });
    }

    // Runs the coordinator to its end while reading its stream like the store does.
    TranscriptionProgress runToCompletion(TranscriptionCoordinator& coordinator) {
        // An empty optional marks the end of the stream and ends the loop. The lambda captures by
        // reference, so it has to outlive its coroutine; it does, because runToEnd returns before
        // the locals go.
        auto reading = [&]() -> QCoro::Task<> {
            while (auto value = co_await coordinator.progressStream().nextAsync()) seen.push_back(*value);
        };
        auto both = [&]() -> QCoro::Task<> {
            // A QCoro task starts running when called, so the reader is already waiting for its
            // first value before run() begins. Awaiting it after the run collects what is still
            // queued up to the end of the stream.
            auto reader = reading();
            co_await coordinator.run();
            co_await reader;
        };
        runToEnd(both());
        EXPECT_TRUE(coordinator.progressStream().isFinished());
        // Needs at least one published value, which even a run with nothing to do delivers.
        return seen.back();
    }
};

}  // namespace

TEST_F(TranscriptionRun, NothingWaitingEndsAtOnce) {
    TranscriptionCoordinator coordinator(db, transcriber);
    TranscriptionProgress last = runToCompletion(coordinator);
    EXPECT_EQ(last.phase, TranscriptionProgress::Phase::completed);
    EXPECT_EQ(last.total, 0);
    // The single value is the completed one: no transcribing phase is announced when the total is
    // 0.
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(TranscriptionRun, OutcomesAreSavedStampedOrCharged) {
    const auto archive = addArchive("drive");
    const auto speech = addVideo(archive, "trip/speech.mp4");
    const auto silent = addVideo(archive, "silent.mp4");
    const auto quiet = addVideo(archive, "quiet.mp4");
    // Starts with two failures, so this run's failure is the third and the video is given up,
    // while the fresh one goes from 0 to 1 and remains waiting.
    const auto spent = addVideo(archive, "fail-spent.mp4", 2);
    const auto fresh = addVideo(archive, "fail-fresh.mp4");
    TranscriptionCoordinator coordinator(db, transcriber);
    TranscriptionProgress last = runToCompletion(coordinator);
    EXPECT_EQ(last.phase, TranscriptionProgress::Phase::completed);
    EXPECT_EQ(last.total, 5);
    // Done and deferred add up to the total, 4 + 1 = 5. The given-up video counts in both done and
    // skipped, so skipped must not be added on top.
    EXPECT_EQ(last.done, 4);  // speech, silent, quiet, and the one given up
    EXPECT_EQ(last.skipped, 1);
    EXPECT_EQ(last.deferred, 1);
    EXPECT_EQ(last.active, 0);
    EXPECT_GT(last.perSecond, 0);

    EXPECT_EQ(transcriptRows(speech), 1);
    EXPECT_EQ(db->transcriptWords(speech),
              (std::vector<TranscriptWord>{{"hello", 1.0, 1.4}, {"world", 1.5, 2.0}}));
    // No audio track and no recognised speech end alike: the video is settled, so it isn't offered
    // again, yet nothing is stored to search.
    for (auto id : {silent, quiet}) {
        EXPECT_TRUE(stamped(id));
        EXPECT_EQ(transcriptRows(id), 0);
        EXPECT_EQ(failureCount(id), 0);
    }
    EXPECT_EQ(failureCount(spent), 3);
    EXPECT_EQ(failureCount(fresh), 1);
    EXPECT_EQ(db->countVideosNeedingTranscript(), 1);  // only the fresh failure waits
    // Every file start and outcome was published; counts only grow; the rate
    // stays 0 until a file has finished.
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].done, seen[i - 1].done);
    // Deferred failures don't count as done, so a value may already show a deferral and still have
    // to report a rate of 0.
    for (const auto& p : seen)
        if (p.done == 0) {
            EXPECT_EQ(p.perSecond, 0) << p.deferred;
        }
    EXPECT_EQ(seen.front().phase, TranscriptionProgress::Phase::transcribing);
    EXPECT_EQ(seen.front().total, 5);
}

TEST_F(TranscriptionRun, TwoFilesAtATimeAndFailedOnesLeftOutOfThePass) {
    const auto archive = addArchive("drive");
    std::vector<std::int64_t> ids;
    ids.push_back(addVideo(archive, "fail-1.mp4"));
    ids.push_back(addVideo(archive, "fail-2.mp4"));
    for (int i = 0; i < 8; ++i) ids.push_back(addVideo(archive, "v" + std::to_string(i) + ".mp4"));
    TranscriptionCoordinator coordinator(db, transcriber);
    TranscriptionProgress last = runToCompletion(coordinator);
    // Equality checks both sides: never more than two at once, and two really did overlap.
    EXPECT_EQ(transcriber->mostRunning, 2);
    EXPECT_EQ(transcriber->calls.size(), 10u);  // the failures are not retried in this pass
    // Ten calls with ten different names mean that each file was started exactly once.
    EXPECT_EQ(std::set<std::string>(transcriber->calls.begin(), transcriber->calls.end()).size(), 10u);
    EXPECT_EQ(last.done, 8);
    EXPECT_EQ(last.deferred, 2);
    for (const auto& p : seen) EXPECT_LE(p.active, 2);
}

// The limit passes after 100 ms, the transcriber notices and stays busy for 50 ms more, and only
// then throws. Finding slowEnded set once the run is over proves that the coordinator waited for
// it. The cancellation is charged as one failure, like any other failed attempt.
TEST_F(TranscriptionRun, ATimeOutLandsAfterTheCancelledWorkReturned) {
    const auto archive = addArchive("drive");
    // Leaves out the duration because a known length can raise the limit above the 100 ms set
    // below.
    const auto slow = addVideo(archive, "slow.mp4", 0, false);
    TranscriptionCoordinator coordinator(db, transcriber);
    coordinator.setMinimumFileTimeout(std::chrono::milliseconds(100));
    TranscriptionProgress last = runToCompletion(coordinator);
    EXPECT_TRUE(transcriber->slowEnded.load());
    EXPECT_EQ(last.deferred, 1);
    EXPECT_EQ(failureCount(slow), 1);
}

TEST_F(TranscriptionRun, FileTimeLimitGrowsWithTheVideo) {
    using S = std::chrono::duration<double>;
    EXPECT_EQ(TranscriptionCoordinator::fileTimeout(S(300), std::nullopt), S(300));
    EXPECT_EQ(TranscriptionCoordinator::fileTimeout(S(300), 60.0), S(300));
    // The limit is the larger of the minimum and twice the length: 1800 s gives 3600 s, while 60 s
    // gives 120 s and stays at the 300 s minimum. An unknown or NaN length also falls back to the
    // minimum.
    EXPECT_EQ(TranscriptionCoordinator::fileTimeout(S(300), 1800.0), S(3600));
    EXPECT_EQ(TranscriptionCoordinator::fileTimeout(S(300), std::nan("")), S(300));
}

TEST_F(TranscriptionRun, MissingAuthorisationStopsTheRunAfterFilesInFlight) {
    const auto archive = addArchive("drive");
    const auto auth = addVideo(archive, "auth.mp4");
    addVideo(archive, "speech.mp4");
    addVideo(archive, "later.mp4");
    // Keeps speech.mp4 busy for 100 ms while auth.mp4 fails after about 1 ms, so the refusal
    // arrives with one file still in flight.
    transcriber->work = std::chrono::milliseconds(100);
    TranscriptionCoordinator coordinator(db, transcriber);
    TranscriptionProgress last = runToCompletion(coordinator);
    EXPECT_EQ(last.phase, TranscriptionProgress::Phase::failed);
    EXPECT_EQ(
        last.failureMessage,
        "Speech recognition isn't authorized. Enable it in your desktop's Settings > Privacy > Speech "
        "Recognition, then try again.");
    // The file in flight finishes and is counted, but later.mp4 is never started even though a
    // place has come free.
    EXPECT_EQ(transcriber->calls, (std::vector<std::string>{"auth", "speech"}));
    EXPECT_EQ(last.done, 1);
    EXPECT_EQ(last.deferred, 1);
    // A missing permission says nothing about the video, so it is neither charged nor stamped and
    // stays eligible for another run.
    EXPECT_EQ(failureCount(auth), 0);
    EXPECT_FALSE(stamped(auth));
}

TEST_F(TranscriptionRun, CancelLetsRunningFilesFinishAndStartsNothing) {
    const auto archive = addArchive("drive");
    for (int i = 0; i < 5; ++i) addVideo(archive, "v" + std::to_string(i) + ".mp4");
    transcriber->work = std::chrono::milliseconds(200);
    TranscriptionCoordinator coordinator(db, transcriber);
    auto reading = [&]() -> QCoro::Task<> {
        while (auto value = co_await coordinator.progressStream().nextAsync()) {
            seen.push_back(*value);
            // Cancels from inside the reader as soon as two files are running. The 200 ms of work
            // leaves time for this before either file ends and frees a place for a third.
            if (value->active == 2) coordinator.cancel();
        }
    };
    auto both = [&]() -> QCoro::Task<> {
        auto reader = reading();
        co_await coordinator.run();
        co_await reader;
    };
    runToEnd(both());
    EXPECT_EQ(transcriber->calls.size(), 2u);
    // A cancelled run still ends as completed, not failed. The total keeps all five videos, so
    // done stays below it.
    EXPECT_EQ(seen.back().phase, TranscriptionProgress::Phase::completed);
    EXPECT_EQ(seen.back().done, 2);
    EXPECT_EQ(seen.back().total, 5);
}

TEST_F(TranscriptionRun, AnUnreachableArchiveIsPassedOver) {
    const auto gone = addArchive("gone");
    const auto here = addArchive("here");
    addVideo(gone, "a.mp4");
    addVideo(here, "b.mp4");
    TranscriptionCoordinator coordinator(db, transcriber);
    const std::string goneRoot = (folder / "gone").string();
    // Only the root of the first archive is reported as unreachable; its folder does exist on
    // disk. Its video still counts in the total of 2 but never gets to the transcriber.
    coordinator.setReachabilityCheck([goneRoot](const std::string& root) { return root != goneRoot; });
    TranscriptionProgress last = runToCompletion(coordinator);
    EXPECT_EQ(last.total, 2);
    EXPECT_EQ(last.done, 1);
    EXPECT_EQ(transcriber->calls, std::vector<std::string>{"b"});
}

// Needs ffmpeg and espeak-ng on the PATH as well as a working recogniser. One clip has speech, one
// has no audio track and one is no video at all.
TEST_F(TranscriptionRun, RealSpeechBecomesSearchableSilenceIsStampedAndACorruptFileIsGivenUp) {
    const auto archive = addArchive("drive");
    const auto root = folder / "drive";
    auto ffmpeg = [](QStringList arguments) { return QProcess::execute("ffmpeg", arguments); };
    const auto speechWav = folder / "speech.wav";
    // QProcess::execute gives a negative value when the program can't start or crashes, so
    // comparing with 0 also catches a missing tool.
    ASSERT_EQ(QProcess::execute("espeak-ng", {"-v", "en-us+f2", "-s", "130", "-w",
                                              QString::fromStdString(speechWav.string()),
                                              "I would like to go to the store today"}),
              0);
    // Input 0 is one second of silence, input 1 the speech and input 2 a plain red picture. The
    // filter joins the silence and the speech into one track, and -shortest ends the clip with the
    // shorter stream, at about 4 s at most.
    ASSERT_EQ(ffmpeg({"-v",
                      "error",
                      "-y",
                      "-f",
                      "lavfi",
                      "-t",
                      "1",
                      "-i",
                      "anullsrc=r=22050:cl=mono",
                      "-i",
                      QString::fromStdString(speechWav.string()),
                      "-f",
                      "lavfi",
                      "-t",
                      "4",
                      "-i",
                      "color=c=red:s=64x48:r=5",
                      "-filter_complex",
                      "[0:a][1:a]concat=n=2:v=0:a=1[a]",
                      "-map",
                      "[a]",
                      "-map",
                      "2:v",
                      "-shortest",
                      "-c:a",
                      "aac",
                      "-pix_fmt",
                      "yuv420p",
                      QString::fromStdString((root / "talk.mp4").string())}),
              0);
    // Only a picture source goes in, so the clip has no audio track.
    ASSERT_EQ(ffmpeg({"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=d=1:s=64x48", "-pix_fmt", "yuv420p",
                      QString::fromStdString((root / "silent.mp4").string())}),
              0);
    std::ofstream(root / "corrupt.mp4") << std::string(5000, 'q');
    const auto talk = addVideo(archive, "talk.mp4");
    const auto silent = addVideo(archive, "silent.mp4");
    const auto corrupt = addVideo(archive, "corrupt.mp4");
    // Counts the transcriber's leftover entries in the temporary folder. QDir::tempPath is asked
    // on each call, so the count follows the TMPDIR set below.
    auto scratch = [] {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(QDir::tempPath().toStdString()))
            if (entry.path().filename().string().rfind("paxellon-transcribe-", 0) == 0) ++n;
        return n;
    };
    // Has to exist before scratch() runs, as directory_iterator throws on a missing folder.
    std::filesystem::create_directories(folder / "tmp");
    // The value is copied into a string at once, because setenv may invalidate the pointer that
    // getenv returned.
    const char* oldTemp = std::getenv("TMPDIR");
    const std::string previousTemp = oldTemp ? oldTemp : "";
    setenv("TMPDIR", (folder / "tmp").c_str(), 1);  // this test's own, not shared with tests beside it
    const int before = scratch();
    EXPECT_EQ(before, 0);
    auto real = std::make_shared<PocketsphinxTranscriber>();
    // Each pass takes a new coordinator, since the stream of the last one has finished. The
    // corrupt file's count goes 1, 2, 3: the first two passes defer it, the third gives it up and
    // reports it as skipped.
    for (int run = 1; run <= 3; ++run) {
        TranscriptionCoordinator coordinator(db, real);
        seen.clear();
        TranscriptionProgress last = runToCompletion(coordinator);
        EXPECT_EQ(failureCount(corrupt), run);
        EXPECT_EQ(last.skipped, run == 3 ? 1 : 0);
        EXPECT_EQ(last.deferred, run == 3 ? 0 : 1);
    }
    EXPECT_EQ(db->countVideosNeedingTranscript(), 0);
    EXPECT_TRUE(stamped(talk));
    EXPECT_EQ(transcriptRows(talk), 1);
    EXPECT_TRUE(stamped(silent));
    EXPECT_EQ(transcriptRows(silent), 0);
    // The inner quotes belong to the query and make the word a quoted search term. Finding just
    // the talking clip shows that its recognised text reached the search index.
    auto found = db->dbWriter().read([](Connection& c) {
        return AppDatabase::searchTranscripts(c, {}, "\"like\"", std::nullopt, std::nullopt, std::nullopt,
                                              10);
    });
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, talk);
    // Neither the successes nor the three failed attempts may leave temporary files behind.
    EXPECT_EQ(scratch(), before);
    if (previousTemp.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", previousTemp.c_str(), 1);
}
