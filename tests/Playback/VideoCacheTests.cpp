/*
 * Drives VideoCache through its asynchronous calls, running each to its end with runToEnd, and
 * checks the media files and JSON sidecars left on disk. Opening an entry pins it, updateRanges
 * records which bytes are present, and release drops one pin, after which removal or eviction may
 * take the file. The fixture replaces the free-space probe and both clocks, so eviction and
 * refresh times are under the test's control. A second cache on the same root stands for a
 * restart. The last test runs this binary again under strace to check the order of flushes and
 * renames.
 */
#include "Playback/VideoCache.h"

#include "PlaybackTestSupport.h"
#include "support/Subprocess.h"
#include "support/TestSupport.h"

#include "PaxellonKit/Core/PhotoMessages.h"
#include "PaxellonKit/Core/RemoteJSON.h"

#include <QProcess>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>

namespace pax {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::runToEnd;
using Key = VideoCache::Key;
using Variant = VideoCache::Variant;

constexpr const char* host = "0123456789abcdef";
constexpr const char* otherHost = "fedcba9876543210";

// Stands in for the free-space reading and counts how often it is asked. Both values sit behind
// shared pointers, so a test can change or read them after the cache has taken its own copy of the
// callback. An empty optional, the initial state, means that no reading is available.
struct Probe {
    std::shared_ptr<std::optional<std::int64_t>> free = std::make_shared<std::optional<std::int64_t>>();
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

    VideoCache::Pressure pressure(std::int64_t reserve = VideoCache::standardReserve) const {
        VideoCache::Pressure result;
        result.reserve = reserve;
        // Captures copies of the pointers rather than this, so the callback does not depend on the
        // Probe staying alive.
        result.probe = [free = free, calls = calls](const VideoCacheLocation&) {
            ++*calls;
            return *free;
        };
        return result;
    }
};

// Two separate times are injected: clock governs how long a free-space reading is kept, while wall
// supplies the date written as lastUsed. Wall time moves only through tick, so entries used
// without a tick in between share the same date.
class VideoCacheTest : public ::testing::Test {
protected:
    fs::path root = testing::makeScratchFolder("paxellon-videos-") / "Videos";
    Probe probe;
    testing::HandClock clock;
    std::shared_ptr<std::chrono::system_clock::time_point> wall =
        std::make_shared<std::chrono::system_clock::time_point>(std::chrono::system_clock::now());

    std::shared_ptr<VideoCache> makeCache(std::int64_t limit = VideoCache::standardLimit,
                                          std::int64_t reserve = VideoCache::standardReserve) {
        return std::make_shared<VideoCache>(VideoCacheLocation{root}, limit, probe.pressure(reserve),
                                            clock.time(), [wall = wall] { return *wall; });
    }
    static Key key(std::int64_t photo, Variant variant = Variant::original, std::string owner = host) {
        return Key{std::move(owner), photo, variant};
    }
    // Each call adds a pin that needs its own release. The default revision is "1000", so a plain
    // reopen with the same length and extension matches the existing entry.
    static VideoCache::Opened open(VideoCache& cache, const Key& k, std::int64_t length,
                                   std::string extension = "mov",
                                   std::optional<std::string> revision = std::string("1000"),
                                   bool sequential = false) {
        return runToEnd(
            cache.open(k, "clip." + extension, extension, length, sequential, std::move(revision)));
    }
    // The sidecar's name is the whole media name plus ".json", as in "482-original.mov.json". A
    // missing or damaged file makes the parse throw, which fails the test.
    static nlohmann::json sidecar(const fs::path& media) {
        std::ifstream in(media.string() + ".json");
        return nlohmann::json::parse(in);
    }
    void tick() { *wall += 1s; }
};

TEST_F(VideoCacheTest, OpeningMakesASparseFileOfFullLengthWithItsSidecar) {
    auto cache = makeCache();
    const auto opened = open(*cache, key(482), 8'388'608);
    EXPECT_EQ(opened.file, root / host / "482-original.mov");
    EXPECT_EQ(fs::file_size(opened.file), 8'388'608u);
    struct stat status {};
    ASSERT_EQ(::stat(opened.file.c_str(), &status), 0);
    // st_blocks counts units of 512 bytes, so this measures allocated space, whereas file_size
    // above reports the full 8,388,608.
    EXPECT_LT(status.st_blocks * 512, 1'000'000) << "the file is sparse until filled";

    runToEnd(cache->updateRanges(ByteRanges({{0, 4'194'304}}), key(482)));
    const auto json = sidecar(opened.file);
    EXPECT_EQ(json["photoID"], 482);
    EXPECT_EQ(json["variant"], "original");
    EXPECT_EQ(json["fileName"], "clip.mov");
    EXPECT_EQ(json["fileExtension"], "mov");
    EXPECT_EQ(json["totalLength"], 8'388'608);
    EXPECT_EQ(json["ranges"].dump(), R"({"ranges":[[0,4194304]]})");
    EXPECT_EQ(json["sequentialOnly"], false);
    EXPECT_EQ(json["revision"], "1000");
    // lastUsed counts seconds from the start of 2001, so 978,307,200 is taken off the time since
    // 1970. The wall time has not moved since the entry was opened.
    const double since2001 = std::chrono::duration<double>(wall->time_since_epoch()).count() - 978'307'200.0;
    EXPECT_NEAR(json["lastUsed"].get<double>(), since2001, 0.001);
}

TEST_F(VideoCacheTest, AnEntryWithoutLengthIsCompleteAndAnEmptyExtensionHasNoDot) {
    auto cache = makeCache();
    // No updateRanges follows: with a length of 0 there is nothing left to fetch, so the entry
    // counts as complete at once.
    const auto empty = open(*cache, key(7), 0, "", std::nullopt);
    EXPECT_EQ(empty.file, root / host / "7-original");
    EXPECT_TRUE(fs::exists(root / host / "7-original.json"));
    EXPECT_FALSE(sidecar(empty.file).contains("revision"));
    // A negative length is treated as 0, which is why photo 8 also appears among the complete
    // originals.
    const auto negative = open(*cache, key(8), -5);
    EXPECT_EQ(fs::file_size(negative.file), 0u);
    EXPECT_EQ(runToEnd(cache->completeFile(key(7))), empty.file);
    EXPECT_EQ(runToEnd(cache->completeOriginalIDs(host)), (std::set<std::int64_t>{7, 8}));
    // This entry is complete as well, but completeOriginalIDs reports only the original variant,
    // so 9 stays out of the set.
    const auto copy = open(*cache, key(9, Variant::playback), 0, "mp4");
    EXPECT_EQ(runToEnd(cache->completeOriginalIDs(host)), (std::set<std::int64_t>{7, 8}));
}

// Faults caught: a stale file reused for another revision, length or
// extension, or after its media file vanished; ranges lost on a plain reopen;
// the sequential flag dropped by a later opener.
TEST_F(VideoCacheTest, ReopeningKeepsOnlyAnEntryThatStillMatches) {
    struct Case {
        const char* name;
        std::int64_t length;
        const char* extension;
        std::optional<std::string> revision;
        bool removeMedia;
        bool kept;
    };
    const Case cases[] = {
        {"same values", 1000, "mov", "1000", false, true},
        {"other length", 1001, "mov", "1000", false, false},
        {"other extension", 1000, "mp4", "1000", false, false},
        {"other revision", 1000, "mov", "2000", false, false},
        {"no revision", 1000, "mov", std::nullopt, false, false},
        {"media gone", 1000, "mov", "1000", true, false},
    };
    for (const Case& c : cases) {
        auto cache = makeCache();
        // Opened as sequential, while the second opening below passes false. A kept entry must
        // still say true, and a replaced one takes the new value.
        const auto first = open(*cache, key(1), 1000, "mov", "1000", true);
        runToEnd(cache->updateRanges(ByteRanges({{0, 10}}), key(1)));
        if (c.removeMedia) fs::remove(first.file);
        const auto second = open(*cache, key(1), c.length, c.extension, c.revision, false);
        EXPECT_EQ(second.record.ranges.totalBytes(), c.kept ? 10 : 0) << c.name;
        EXPECT_EQ(second.record.sequentialOnly, c.kept) << c.name;
        // The extension is part of the file name. A replacement with "mov" lands on the same path,
        // so the file exists again; with "mp4" the path changes and the old file has to be gone.
        EXPECT_EQ(fs::exists(first.file), c.kept || std::string(c.extension) == "mov") << c.name;
        EXPECT_EQ(fs::file_size(second.file), static_cast<std::uintmax_t>(c.length)) << c.name;
        // Clears the disk so the next case does not load this one's entry.
        fs::remove_all(root);
    }
}

TEST_F(VideoCacheTest, PinsCountAndARemovalWaitsForTheLastRelease) {
    auto cache = makeCache();
    const auto opened = open(*cache, key(1), 100);
    // A second pin on the same entry, so two releases are needed before the removal can happen.
    open(*cache, key(1), 100);
    // Only marks the entry for removal, because it is still pinned twice.
    runToEnd(cache->remove(key(1)));
    runToEnd(cache->release(key(1)));
    EXPECT_TRUE(fs::exists(opened.file)) << "still pinned once";
    runToEnd(cache->release(key(1)));
    EXPECT_FALSE(fs::exists(opened.file));
    EXPECT_FALSE(fs::exists(opened.file.string() + ".json"));
    EXPECT_FALSE(runToEnd(cache->record(key(1))).has_value());

    const auto again = open(*cache, key(2), 100);
    runToEnd(cache->remove(key(2)));
    open(*cache, key(2), 100);  // cancels the removal
    // Two openings, two releases. With the removal cancelled by the second opening, even the last
    // release leaves the file in place.
    runToEnd(cache->release(key(2)));
    runToEnd(cache->release(key(2)));
    EXPECT_TRUE(fs::exists(again.file));
}

TEST_F(VideoCacheTest, ForgettingAHostDefersWhatIsPinnedAndThenRemovesItsFolder) {
    auto cache = makeCache();
    const auto held = open(*cache, key(1), 100);
    const auto idle = open(*cache, key(2), 100);
    runToEnd(cache->release(key(2)));
    // Same photo number under another host, to show that forgetting goes by host and not by photo.
    const auto other = open(*cache, key(1, Variant::original, otherHost), 100);
    runToEnd(cache->forgetHost(host));
    EXPECT_FALSE(fs::exists(idle.file));
    EXPECT_TRUE(fs::exists(held.file));
    // The last pin carries out the deferred removal, and with no entry left the host's folder goes
    // too.
    runToEnd(cache->release(key(1)));
    EXPECT_FALSE(fs::exists(root / host));
    EXPECT_TRUE(fs::exists(other.file));

    runToEnd(cache->forgetHost(otherHost));
    EXPECT_TRUE(fs::exists(other.file)) << "pinned";
}

TEST_F(VideoCacheTest, ASaverGetsACopyWhilePinnedAndTheFileItselfOtherwise) {
    auto cache = makeCache();
    const Bytes bytes = testing::clipBytes(5000);
    const auto opened = open(*cache, key(3), 5000);
    EXPECT_FALSE(runToEnd(cache->takeCompleteFile(key(3))).has_value()) << "incomplete";
    // The bytes go straight into the media file first; updateRanges then declares them present,
    // which makes the entry complete at 5000 of 5000.
    testing::writeFile(opened.file, bytes);
    runToEnd(cache->updateRanges(ByteRanges({{0, 5000}}), key(3)));

    // The entry is pinned by the opening above, so its file cannot be given away. Each call makes
    // a copy under a fresh name, and two savers never share one.
    const auto first = runToEnd(cache->takeCompleteFile(key(3)));
    const auto second = runToEnd(cache->takeCompleteFile(key(3)));
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(std::regex_match(
        first->filename().string(),
        std::regex("saving-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.mov")));
    EXPECT_EQ(testing::readFile(*first), bytes);
    EXPECT_TRUE(runToEnd(cache->record(key(3))).has_value());

    // With the pin gone, the next call hands over the cached file itself instead of a copy. The
    // cache forgets the entry and deletes the sidecar, but the media file stays on disk for the
    // caller who now owns it.
    runToEnd(cache->release(key(3)));
    const auto handed = runToEnd(cache->takeCompleteFile(key(3)));
    EXPECT_EQ(handed, opened.file);
    EXPECT_FALSE(runToEnd(cache->record(key(3))).has_value());
    EXPECT_FALSE(fs::exists(opened.file.string() + ".json"));
    EXPECT_TRUE(fs::exists(opened.file));
}

// With 1,000,000 bytes free and a reserve of 2,000,000,000 the budget is 0:
// the unpinned entries go oldest first until nothing is covered; an entry
// without covered bytes after the last evicted one stays. Faults caught:
// newest evicted first, pinned entries evicted, eviction past the budget.
TEST_F(VideoCacheTest, EvictionTakesTheLeastRecentlyUsedUntilTheBudgetHolds) {
    *probe.free = 1'000'000;
    auto cache = makeCache();
    const auto a = open(*cache, key(1), 300'000'000);
    runToEnd(cache->updateRanges(ByteRanges({{0, 1000}}), key(1)));
    // Moves the wall time on so that the entries get distinct dates; without it, least recently
    // used would have no clear meaning here.
    tick();
    const auto pinned = open(*cache, key(2), 300'000'000);
    tick();
    const auto b = open(*cache, key(3), 300'000'000);
    runToEnd(cache->updateRanges(ByteRanges({{0, 2000}}), key(3)));
    tick();
    const auto empty = open(*cache, key(4), 300'000'000);
    // These 3000 bytes belong to the entry that stays pinned to the end, so the covered total
    // never falls to the budget of 0.
    runToEnd(cache->updateRanges(ByteRanges({{0, 3000}}), key(2)));
    // Everything pinned: nothing goes however far over.
    EXPECT_TRUE(fs::exists(a.file) && fs::exists(b.file));

    runToEnd(cache->release(key(1)));
    runToEnd(cache->release(key(3)));
    // This entry covers no bytes, yet it goes too: the pinned 3000 still exceed 0, so eviction
    // carries on through whatever is unpinned.
    runToEnd(cache->release(key(4)));
    EXPECT_FALSE(fs::exists(a.file));
    EXPECT_FALSE(fs::exists(b.file));
    EXPECT_TRUE(fs::exists(pinned.file));
    EXPECT_FALSE(fs::exists(empty.file)) << "the pinned entry alone passes the budget of 0";
}

TEST_F(VideoCacheTest, WithoutAFreeSpaceReadingTheLimitIsTheBudgetAndTheProbeWaitsItsTurn) {
    // With no reading available, 5,000 is the whole budget. Two entries of 2,000 covered bytes
    // fit; the third brings the total to 6,000, and dropping one returns it to 4,000. The file
    // lengths of 4,000 would not fit even twice, so covered bytes are what counts.
    auto cache = makeCache(5'000);
    open(*cache, key(1), 4'000);
    open(*cache, key(2), 4'000);
    runToEnd(cache->updateRanges(ByteRanges({{0, 2'000}}), key(1)));
    runToEnd(cache->updateRanges(ByteRanges({{0, 2'000}}), key(2)));
    runToEnd(cache->release(key(1)));
    // The only step of wall time between the uses of photos 1 and 2, which makes photo 1 the
    // older.
    tick();
    runToEnd(cache->release(key(2)));
    // Taken before the third entry, so the checks below count only probes made from here on.
    const int callsBefore = probe.calls->load();
    tick();
    open(*cache, key(3), 4'000);
    runToEnd(cache->updateRanges(ByteRanges({{0, 2'000}}), key(3)));
    EXPECT_FALSE(runToEnd(cache->record(key(1))).has_value()) << "used least recently";
    EXPECT_TRUE(runToEnd(cache->record(key(2))).has_value()) << "the rest fit the limit";
    EXPECT_EQ(probe.calls->load(), callsBefore) << "a reading of none is kept for the refresh time";
    // Moves the injected clock by exactly the refresh time, after which the next update asks the
    // probe once more. Ticking the wall time above had no such effect.
    clock.advance(VideoCache::standardRefresh);
    runToEnd(cache->updateRanges(ByteRanges({{0, 2'001}}), key(3)));
    EXPECT_EQ(probe.calls->load(), callsBefore + 1);
}

// What a restart finds: sidecars whose media file is gone, media files
// without a sidecar, damaged sidecars (not JSON, unknown variant, no ranges,
// an extension that leaves the folder), left-over copies and partial sidecars
// of a killed run go; other hidden files,
// folders that are not a host's and a linked host folder's target stay.
TEST_F(VideoCacheTest, LoadingAfterARestartKeepsOnlyValidEntries) {
    {
        auto cache = makeCache();
        open(*cache, key(1), 100);
        const auto gone = open(*cache, key(2), 100);
        runToEnd(cache->updateRanges(ByteRanges({{0, 100}}), key(1)));
        // Leaves a sidecar without its media file. The enclosing block then destroys the first
        // cache, so the next one knows only what is on disk.
        fs::remove(gone.file);
    }
    const fs::path folder = root / host;
    testing::writeFile(folder / "9-original.mov", testing::clipBytes(10));
    testing::writeFile(folder / "saving-0000.mov", testing::clipBytes(10));
    testing::writeFile(folder / ".hidden", testing::clipBytes(10));
    testing::writeFile(folder / ".paxellon-0123456789ABCDEF0123456789ABCDEF.partial", testing::clipBytes(10));
    const auto writeText = [](const fs::path& file, const std::string& text) { std::ofstream(file) << text; };
    // Valid as it stands, so each variant below differs from it in a single point. The patterns
    // include the quotation marks, which limits each replacement to a whole JSON string.
    const std::string valid =
        R"({"photoID":5,"variant":"original","fileName":"a","fileExtension":"mov","totalLength":10,)"
        R"("ranges":{"ranges":[]},"lastUsed":1.5,"sequentialOnly":false})";
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"5-original.mov", ""},
             {"5-original.mov.json", "not json"},
             {"6-original.mov", ""},
             {"6-original.mov.json", std::regex_replace(valid, std::regex("\"original\""), "\"other\"")},
             {"7-original.mov", ""},
             {"7-original.mov.json",
              std::regex_replace(valid, std::regex(R"("ranges":\{"ranges":\[\]\},)"), "")},
             {"8-original.mov.json", std::regex_replace(valid, std::regex("\"mov\""), "\"mov/../../x\"")}}) {
        writeText(folder / name, text);
    }
    // The linked folder holds a media file without a sidecar, which would be deleted if loading
    // followed the link.
    const fs::path outside = testing::makeScratchFolder("paxellon-outside-");
    testing::writeFile(outside / "1-original.mov", testing::clipBytes(10));
    fs::create_directory_symlink(outside, root / otherHost);
    fs::create_directories(root / "not-a-host");
    testing::writeFile(root / "not-a-host" / "file", testing::clipBytes(10));

    auto cache = makeCache();
    EXPECT_EQ(runToEnd(cache->completeOriginalIDs(host)), (std::set<std::int64_t>{1}));
    // Compares the folder's whole contents, so a leftover that should have gone fails the test
    // just as a missing file does.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"1-original.mov", "1-original.mov.json", ".hidden"}));
    EXPECT_TRUE(fs::exists(outside / "1-original.mov"));
    EXPECT_TRUE(fs::exists(root / "not-a-host" / "file"));

    runToEnd(cache->forgetHost(otherHost));
    EXPECT_TRUE(fs::exists(outside / "1-original.mov")) << "a linked host folder's target is untouched";
}

TEST_F(VideoCacheTest, AHostileHostOrExtensionIsRefusedAndCreatesNothing) {
    auto cache = makeCache();
    const fs::path parent = root.parent_path();
    // Extensions containing a path, consisting of dots, in capitals or 20 characters long are
    // refused, as are hosts that are not 16 lowercase hex digits. The last host has 16 characters
    // but ends in a slash, so a check of length alone would let it pass.
    for (const auto& [owner, extension] :
         std::vector<std::pair<std::string, std::string>>{{host, "mov/../../../x"},
                                                          {host, ".."},
                                                          {host, "MOV"},
                                                          {host, "averyveryverylongext"},
                                                          {"../escape", "mov"},
                                                          {"0123456789ABCDEF", "mov"},
                                                          {"", "mov"},
                                                          {"0123456789abcde/", "mov"}}) {
        EXPECT_THROW(
            runToEnd(cache->open(Key{owner, 1, Variant::original}, "x", extension, 10, false, std::nullopt)),
            VideoCache::InvalidEntry)
            << owner << " " << extension;
    }
    // Walks the scratch folder above the root, so a folder made through "../escape" would be found
    // as well.
    for (const auto& entry : fs::recursive_directory_iterator(parent)) {
        EXPECT_EQ(entry.path(), root) << "nothing is made but the cache's own folder";
        EXPECT_TRUE(!entry.is_directory() || fs::is_empty(entry.path())) << entry.path();
    }
}

TEST_F(VideoCacheTest, ALinkedHostFolderIsNeverWrittenThrough) {
    const fs::path outside = testing::makeScratchFolder("paxellon-outside-");
    fs::create_directories(root);
    // The link exists before the cache does, so opening finds the host's name already taken by it.
    // The opening has to fail, and nothing may appear in the link's target.
    fs::create_directory_symlink(outside, root / host);
    auto cache = makeCache();
    EXPECT_THROW(open(*cache, key(1), 10), FileSystemError);
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST(VideoCacheRevisionTest, MillisecondsSince1970RoundedHalfAwayFromZero) {
    PhotoDTO photo;
    EXPECT_FALSE(VideoCache::revision(photo).has_value());
    photo.fileModifiedAt = remoteDate(0.25);
    EXPECT_EQ(VideoCache::revision(photo), "250");
    // This is 1,700,000,000,000.5 milliseconds. Rounding half to even would give ...000, so the
    // expected ...001 rules that out.
    photo.fileModifiedAt = remoteDate(1'700'000'000.0005);
    EXPECT_EQ(VideoCache::revision(photo), "1700000000001");
    // This is -1.5 milliseconds. Rounding half up would give -1; away from zero gives -2.
    photo.fileModifiedAt = remoteDate(-0.0015);
    EXPECT_EQ(VideoCache::revision(photo), "-2");
}

// A sidecar that says bytes are present is written only after those bytes
// reached the disk, and the sidecar itself is flushed before it takes its
// name: after a power cut an entry never counts as complete over bytes that
// never arrived. Checked from outside, on the system calls.
const testing::SubprocessEntry growRanges("VideoCacheGrowRanges", [] {
    // Set by the test below, which starts this binary again with the entry's name in its
    // environment.
    const fs::path root = std::getenv("PAXELLON_VIDEO_ROOT");
    auto cache = std::make_shared<VideoCache>(VideoCacheLocation{root}, VideoCache::standardLimit,
                                              VideoCache::Pressure::standard());
    const auto opened = runToEnd(cache->open(Key{host, 1, Variant::original}, "a", "mp4", 65536, false, {}));
    // Opened separately from the cache, so the bytes arrive without its knowledge until
    // updateRanges below declares them. That call is then responsible for flushing them before it
    // writes the sidecar.
    const int fd = ::open(opened.file.c_str(), O_WRONLY);
    const Bytes bytes = testing::clipBytes(65536);
    if (::pwrite(fd, bytes.data(), bytes.size(), 0) != 65536) return 2;
    ::close(fd);
    runToEnd(cache->updateRanges(ByteRanges({{0, 65536}}), Key{host, 1, Variant::original}));
    return 0;
});

TEST_F(VideoCacheTest, GrownRangesReachTheSidecarOnlyAfterTheirBytesAreOnDisk) {
    // Kept beside the root rather than in it, so the log is not among the files the cache looks
    // after.
    const fs::path log = root.parent_path() / "calls.log";
    QProcess traced;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(testing::subprocessVariable, "VideoCacheGrowRanges");
    environment.insert("PAXELLON_VIDEO_ROOT", QString::fromStdString(root.string()));
    traced.setProcessEnvironment(environment);
    // -f follows the child's threads, and -y prints the path behind each file descriptor, which
    // the patterns below need in order to tell the media file from the sidecar. The program traced
    // is this same binary, found through /proc/self/exe.
    traced.start("strace", {"-f", "-y", "-qq", "-e", "trace=fdatasync,fsync,renameat,renameat2,rename", "-o",
                            QString::fromStdString(log.string()),
                            QString::fromStdString(fs::read_symlink("/proc/self/exe").string())});
    ASSERT_TRUE(traced.waitForFinished(60'000));
    ASSERT_EQ(traced.exitCode(), 0) << traced.readAllStandardError().toStdString();

    std::ifstream in(log);
    std::vector<std::string> calls;
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    // Returns the index of the first matching call at or after from, or calls.size() if there is
    // none, so a comparison with calls.size() tests whether the call was found.
    const auto find = [&](std::size_t from, const std::regex& pattern) {
        for (std::size_t index = from; index < calls.size(); ++index)
            if (std::regex_search(calls[index], pattern)) return index;
        return calls.size();
    };
    const std::regex sidecarRename(R"(rename.*"1-original\.mp4\.json")");
    // Opening the entry already writes a sidecar, before any bytes exist. The search for the flush
    // starts after it, so that rename cannot be mistaken for the one that records the grown
    // ranges.
    const std::size_t firstSidecar = find(0, sidecarRename);
    ASSERT_LT(firstSidecar, calls.size()) << "the opening's sidecar";
    const std::size_t flush =
        find(firstSidecar + 1, std::regex(R"(fdatasync\(\d+</[^>]*1-original\.mp4>\) = 0)"));
    ASSERT_LT(flush, calls.size()) << "the media file is flushed after the bytes are written";
    const std::size_t partialFlush = find(flush + 1, std::regex(R"(fsync\(\d+</[^>]*\.partial>\) = 0)"));
    // Searched from the flush onwards, so a sidecar renamed before the media file was flushed is
    // not found here and the assertion below fails.
    const std::size_t grownSidecar = find(flush + 1, sidecarRename);
    ASSERT_LT(grownSidecar, calls.size());
    // If no partial file was flushed, partialFlush equals calls.size() and is larger than
    // grownSidecar, so a missing flush fails here as well as a late one.
    EXPECT_LT(partialFlush, grownSidecar) << "the sidecar is flushed before its rename";
}

}  // namespace
}  // namespace pax
