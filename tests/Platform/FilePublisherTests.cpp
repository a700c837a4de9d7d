/*
 * Drives FilePublisher against real scratch folders and judges it by what is left on disk: the
 * returned path, the bytes under each name and the full folder listing, which also shows stray
 * partials. Content reaches the publisher as bytes, as a copy from a descriptor, as a moved file,
 * or through a partial object that is filled and then published. The fsync defined here stands in
 * front of the C library's and counts flushes before passing them on. Its counters belong to the
 * whole process and are never reset, so the batch test compares differences.
 */
#include "Platform/Cancellation.h"
#include "Platform/FilePublisher.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>

// Counts what the disk is asked to flush, folders apart from files.
namespace {
// Atomic because fsync may be called from any thread. Readers must take a value before and after,
// since every test in this process adds to the same counters.
std::atomic<int> folderSyncs{0};
std::atomic<int> fileSyncs{0};
}  // namespace

// A definition in the test program is found before the C library's when the dynamic linker
// resolves fsync, so the publisher's flushes pass through here without a hook in its own code.
extern "C" int fsync(int fd) {
    // RTLD_NEXT looks past this definition to the next one; calling fsync by name here would
    // recurse without end. The static keeps the lookup to one time.
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    struct stat status {};
    // The count goes up before the flush is made, so it counts requests, including those that
    // fail. A descriptor that fstat rejects is not counted but still goes on to the real call,
    // which reports the error.
    if (::fstat(fd, &status) == 0) ++(S_ISDIR(status.st_mode) ? folderSyncs : fileSyncs);
    return real(fd);
}

namespace pax::testing {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not an error. Comparing with non-empty text
// therefore also proves that the file exists.
std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The span borrows the string's memory. A literal passed here becomes a temporary that lives to
// the end of the full expression, so the span can be used within that call but must not be stored.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A set makes the result independent of directory order. Hidden names are included, so a forgotten
// partial makes an exact comparison fail.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// expected[0] is the name already taken; expected[1] and expected[2] are the names the first and
// second publication must get, in that order.
struct TakenNameCase {
    PublishOptions::FreeName style;
    std::vector<std::string> expected;
};

TEST(FilePublisher, takenNamesGetTheNextFreeNameInEitherStyleAndNothingIsReplaced) {
    const std::vector<TakenNameCase> cases{
        {PublishOptions::FreeName::dashNumber, {"IMG.JPG", "IMG-2.JPG", "IMG-3.JPG"}},
        {PublishOptions::FreeName::spaceNumber, {"IMG.JPG", "IMG 2.JPG", "IMG 3.JPG"}},
    };
    for (const auto& testCase : cases) {
        const fs::path folder = makeScratchFolder("paxellon-publish-");
        // The unnamed stream is destroyed at the end of the statement, which writes and closes the
        // file before the publisher looks at the folder.
        std::ofstream(folder / "IMG.JPG") << "existing";
        FilePublisher publisher(folder);
        PublishOptions options;
        options.freeName = testCase.style;
        EXPECT_EQ(publisher.publishBytes(bytesOf("one"), "IMG.JPG", options), folder / testCase.expected[1]);
        EXPECT_EQ(publisher.publishBytes(bytesOf("two"), "IMG.JPG", options), folder / testCase.expected[2]);
        EXPECT_EQ(contents(folder / "IMG.JPG"), "existing");
        EXPECT_EQ(contents(folder / testCase.expected[1]), "one");
        EXPECT_EQ(contents(folder / testCase.expected[2]), "two");
        // The exact listing shows that neither publication left a partial next to the three files.
        EXPECT_EQ(namesIn(folder), std::set<std::string>(testCase.expected.begin(), testCase.expected.end()));
        fs::remove_all(folder);
    }
}

// No options are passed, so this also pins the default: a taken name gets a dash and a number,
// starting at 2.
TEST(FilePublisher, aNameWithoutExtensionIsNumberedAtItsEnd) {
    const fs::path folder = makeScratchFolder("paxellon-publish-");
    std::ofstream(folder / "README") << "x";
    EXPECT_EQ(FilePublisher(folder).publishBytes(bytesOf("y"), "README"), folder / "README-2");
    fs::remove_all(folder);
}

// Both names are 255 bytes long, the limit for one component on common Linux file systems, so the
// number has to take its room from the stem. In the first case 251 letters shrink to 249, and
// "-2.jpg" brings the name back to 255. In the second, 249 bytes would split a two-byte character,
// so the cut falls back to 248 and the name has 254.
TEST(FilePublisher, aTakenNameThatFillsAComponentIsCutOnACharacterToTakeItsNumber) {
    std::string accents;
    for (int i = 0; i < 125; ++i) accents += "\xC3\xA9";  // é
    const std::vector<std::pair<std::string, std::string>> cases{
        {std::string(251, 'n') + ".jpg", std::string(249, 'n') + "-2.jpg"},
        {accents + "a.jpg", accents.substr(0, 248) + "-2.jpg"},
    };
    for (const auto& [name, second] : cases) {
        SCOPED_TRACE(name);
        ASSERT_EQ(name.size(), 255u);
        const fs::path folder = makeScratchFolder("paxellon-publish-");
        std::ofstream(folder / name) << "existing";
        FilePublisher publisher(folder);
        EXPECT_EQ(publisher.publishBytes(bytesOf("one"), name), folder / second);
        std::ofstream(folder / "moved") << "two";
        // The move has to find a third name under the same limit. Its exact spelling is left open
        // here; its length and content are checked.
        const fs::path third = publisher.publishMove(folder / "moved", name);
        EXPECT_LE(third.filename().string().size(), 255u);
        EXPECT_EQ(contents(folder / name), "existing");
        EXPECT_EQ(contents(folder / second), "one");
        EXPECT_EQ(contents(third), "two");
        fs::remove_all(folder);
    }
}

// A link occupies its name even when its target is missing. A check that follows links would call
// dangling.JPG free, and creating the file through it would make nothing-yet in the other folder.
// Both names must therefore count as taken and get a number.
TEST(FilePublisher, aLinkAtTheNameIsNeitherFollowedNorReplaced) {
    const fs::path folder = makeScratchFolder("paxellon-publish-");
    const fs::path elsewhere = makeScratchFolder("paxellon-publish-elsewhere-");
    std::ofstream(elsewhere / "victim") << "keep";
    fs::create_symlink(elsewhere / "victim", folder / "IMG.JPG");
    fs::create_symlink(elsewhere / "nothing-yet", folder / "dangling.JPG");
    FilePublisher publisher(folder);
    EXPECT_EQ(publisher.publishBytes(bytesOf("new"), "IMG.JPG"), folder / "IMG-2.JPG");
    EXPECT_EQ(publisher.publishBytes(bytesOf("new"), "dangling.JPG"), folder / "dangling-2.JPG");
    EXPECT_EQ(contents(elsewhere / "victim"), "keep");
    EXPECT_FALSE(fs::exists(elsewhere / "nothing-yet"));
    fs::remove_all(folder);
    fs::remove_all(elsewhere);
}

TEST(FilePublisher, replacingAndRefusingModes) {
    const fs::path folder = makeScratchFolder("paxellon-publish-");
    std::ofstream(folder / "a.txt") << "old";
    FilePublisher publisher(folder);
    PublishOptions replace;
    replace.existing = PublishOptions::Existing::replace;
    EXPECT_EQ(publisher.publishBytes(bytesOf("new"), "a.txt", replace), folder / "a.txt");
    EXPECT_EQ(contents(folder / "a.txt"), "new");

    PublishOptions refuse;
    refuse.existing = PublishOptions::Existing::refuse;
    try {
        publisher.publishBytes(bytesOf("other"), "a.txt", refuse);
        // Reached when nothing was thrown. It records the failure without leaving the test, so the
        // checks and the cleanup below still run.
        ADD_FAILURE() << "a taken name was not refused";
    } catch (const PublishError& error) {
        EXPECT_EQ(error.errorCode(), EEXIST);
    }
    EXPECT_EQ(contents(folder / "a.txt"), "new");
    // The refused publication must also take its partial away, or the listing would hold a second
    // name.
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"a.txt"});
    fs::remove_all(folder);
}

// A name must be a single path component. The last one is built with an explicit length because
// the constructor from a C string would stop at the NUL and give "nul", which is a valid name.
TEST(FilePublisher, namesThatAreNotOneComponentAreRefused) {
    const fs::path folder = makeScratchFolder("paxellon-publish-");
    FilePublisher publisher(folder);
    for (const std::string& name :
         std::vector<std::string>{"", ".", "..", "../up.txt", "a/b.txt", std::string("nul\0l", 5)})
        EXPECT_THROW(publisher.publishBytes(bytesOf("x"), name), PublishError) << name;
    EXPECT_TRUE(fs::is_empty(folder));
    // "../up.txt" would land beside the scratch folder, where the emptiness check above cannot see
    // it.
    EXPECT_FALSE(fs::exists(folder.parent_path() / "up.txt"));
    fs::remove_all(folder);
}

TEST(FilePublisher, theFileIsUnderAHiddenPartialNameUntilPublishedAndGoneWhenGivenUp) {
    const fs::path folder = makeScratchFolder("paxellon-publish-");
    FilePublisher publisher(folder);
    {
        auto partial = publisher.begin("IMG.JPG");
        partial.write(bytesOf("half"));
        const auto names = namesIn(folder);
        // An assertion, since the lines below dereference the first name and must not run on an
        // empty set.
        ASSERT_EQ(names.size(), 1u);
        EXPECT_TRUE(FilePublisher::isPartialName(*names.begin())) << *names.begin();
        EXPECT_EQ(names.begin()->front(), '.');
        EXPECT_EQ(partial.partialPath(), folder / *names.begin());
    }  // dropped without publishing
    EXPECT_TRUE(fs::is_empty(folder));

    // discard() has to remove the file at once: the object is still alive when the folder is
    // checked.
    auto explicitlyDiscarded = publisher.begin("IMG.JPG");
    explicitlyDiscarded.discard();
    EXPECT_TRUE(fs::is_empty(folder));
    fs::remove_all(folder);
}

TEST(FilePublisher, aFailedOrCancelledCopyLeavesNothing) {
    const fs::path folder = makeScratchFolder("paxellon-publish-");
    const fs::path source = folder / "source.bin";
    std::ofstream(source) << std::string(1 << 20, 's');
    // The target is a folder of its own, so being empty afterwards means that neither a partial
    // nor a finished file remains.
    const fs::path target = makeScratchFolder("paxellon-publish-target-");
    FilePublisher publisher(target);

    // A folder can be opened for reading, but reading bytes from it fails. That gives a valid
    // descriptor whose copy fails at its first read.
    const int unreadable = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(unreadable, 0);
    EXPECT_THROW(publisher.publishCopy(unreadable, "copy.bin"), PublishError);
    ::close(unreadable);
    EXPECT_TRUE(fs::is_empty(target));

    CancellationSource cancel;
    // Cancelled before the copy begins, so the outcome does not depend on timing. The error must
    // be CancelledError and not PublishError, which lets callers tell giving up from failing.
    cancel.cancel();
    const CancellationToken token = cancel.token();
    const int readable = ::open(source.c_str(), O_RDONLY);
    EXPECT_THROW(publisher.publishCopy(readable, "copy.bin", {}, &token), CancelledError);
    ::close(readable);
    EXPECT_TRUE(fs::is_empty(target));
    fs::remove_all(folder);
    fs::remove_all(target);
}

TEST(FilePublisher, aCopyIsWholeUnderItsName) {
    const fs::path folder = makeScratchFolder("paxellon-publish-");
    // 25,178,169 bytes: large enough to need many reads, and an odd number, so copying in
    // even-sized blocks ends with a short one.
    std::string original(3 * (8 << 20) + 12345, '\0');
    // Neighbouring bytes differ, so a stretch left as zeros or shifted by one byte would show in
    // the comparison.
    for (std::size_t i = 0; i < original.size(); ++i) original[i] = char((i * 7919) >> 3);
    std::ofstream(folder / "source.bin", std::ios::binary) << original;
    const fs::path target = makeScratchFolder("paxellon-publish-target-");
    const int source = ::open((folder / "source.bin").c_str(), O_RDONLY);
    std::vector<std::int64_t> reported;
    // The publisher is a temporary that is gone after this statement. The partial must be able to
    // copy and publish without it.
    auto partial = FilePublisher(target).begin("copy.bin");
    // The callback receives the total copied so far, not the size of the last step, which is why
    // the last report must equal the file's size.
    partial.copyFrom(source, nullptr, [&](std::int64_t done) { reported.push_back(done); });
    ::close(source);
    EXPECT_EQ(partial.publish(), target / "copy.bin");
    EXPECT_EQ(contents(target / "copy.bin"), original);
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back(), std::int64_t(original.size()));
    fs::remove_all(folder);
    fs::remove_all(target);
}

TEST(FilePublisher, theSweepRemovesDeadPartialsButNotLiveOnesOrOtherFiles) {
    const fs::path folder = makeScratchFolder("paxellon-publish-");
    FilePublisher first(folder);
    auto live = first.begin("live.JPG");
    live.write(bytesOf("being written"));
    const auto liveName = live.partialPath().filename().string();

    // What a killed writer leaves: partial names nobody holds locked.
    const std::vector<std::string> dead{".paxellon-0123456789abcdef0123456789abcdef.partial",
                                        ".paxellon-0123456789abcdef0123456789abcdef.partial.mp4",
                                        ".paxellon-export-5F1E0C9A-1B2C-4D3E-8F90-A1B2C3D4E5F6.partial"};
    for (const auto& name : dead) std::ofstream(folder / name) << "half";
    // Each name misses one part of the pattern: the first has the prefix without the .partial
    // ending, the second the ending without the prefix, and the third runs on after "partial".
    const std::vector<std::string> others{".paxellon-notes.txt", "holiday.partial", ".paxellon-x.partialy"};
    for (const auto& name : others) std::ofstream(folder / name) << "mine";
    // A folder stays even though its name matches that of a partial.
    fs::create_directory(folder / ".paxellon-folder.partial");

    FilePublisher second(folder);  // sweeps
    std::set<std::string> expected(others.begin(), others.end());
    expected.insert(liveName);
    expected.insert(".paxellon-folder.partial");
    EXPECT_EQ(namesIn(folder), expected);

    // The sweep by the second publisher must leave the first one's partial fit to be published,
    // not just present.
    EXPECT_EQ(live.publish(), folder / "live.JPG");
    EXPECT_EQ(contents(folder / "live.JPG"), "being written");

    FilePublisher own(folder, FilePublisher::Sweep::none);
    std::ofstream(folder / dead.front()) << "half";
    EXPECT_TRUE(fs::exists(folder / dead.front()));
    fs::remove_all(folder);
}

// A flock lock belongs to the opened file, not to the process, so a second open within this same
// process still meets it. That lets the test play the other writer without starting one.
TEST(FilePublisher, aPartialStaysWhileAnotherWriterHoldsItsLock) {
    const fs::path folder = makeScratchFolder("paxellon-publish-");
    const fs::path name = folder / ".paxellon-ffffffffffffffffffffffffffffffff.partial";
    std::ofstream(name) << "x";
    const int held = ::open(name.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    FilePublisher sweeping(folder);
    EXPECT_TRUE(fs::exists(name));
    ::close(held);
    // Closing the one descriptor that held the lock released it, so the sweep of this new
    // publisher may take the file.
    FilePublisher again(folder);
    EXPECT_FALSE(fs::exists(name));
    fs::remove_all(folder);
}

TEST(FilePublisher, aToolCanFillThePartialByPathUnderTheFinalExtension) {
    const fs::path folder = makeScratchFolder("paxellon-publish-");
    PublishOptions options;
    options.partialKeepsExtension = true;
    auto partial = FilePublisher(folder, FilePublisher::Sweep::none).begin("clip.mp4", options);
    EXPECT_EQ(partial.partialPath().extension(), ".mp4");
    // Truncating empties the existing file and keeps it in place, as a tool given the path would.
    // publish() must then take what the path holds, although nothing went through write().
    std::ofstream(partial.partialPath(), std::ios::binary | std::ios::trunc) << "made by a tool";
    EXPECT_EQ(partial.publish(), folder / "clip.mp4");
    EXPECT_EQ(contents(folder / "clip.mp4"), "made by a tool");
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"clip.mp4"});
    fs::remove_all(folder);
}

// Follows one download: resuming at 10 without a partial fails with ENOENT, starting at 0 creates
// movie.mov.part, and discard() keeps that file, unlike the partials from begin().
TEST(FilePublisher, aResumablePartialSurvivesAFailureAndReplacesOnPublish) {
    const fs::path folder = makeScratchFolder("paxellon-publish-");
    FilePublisher publisher(folder, FilePublisher::Sweep::none);
    try {
        publisher.resumable("movie.mov", 10);
        ADD_FAILURE() << "resumed without a partial";
    } catch (const PublishError& error) {
        EXPECT_EQ(error.errorCode(), ENOENT);
    }
    {
        auto first = publisher.resumable("movie.mov", 0);
        first.write(bytesOf("0123456789abc"));
        first.discard();
    }
    EXPECT_EQ(contents(folder / "movie.mov.part"), "0123456789abc");

    // With begin() and default options this taken name would lead to a numbered one. A resumable
    // partial replaces the file instead.
    std::ofstream(folder / "movie.mov") << "older download";
    // The partial holds 13 bytes. Resuming at 10 drops "abc", so the next write continues right
    // after the 9 and gives 0123456789ABC.
    auto resumed = publisher.resumable("movie.mov", 10);
    EXPECT_EQ(resumed.size(), 10);
    resumed.write(bytesOf("ABC"));
    EXPECT_EQ(resumed.publish(), folder / "movie.mov");
    EXPECT_EQ(contents(folder / "movie.mov"), "0123456789ABC");
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"movie.mov"});
    fs::remove_all(folder);
}

// Batch mode: every file is flushed before its name, the folder once for the
// batch; a publisher that goes away flushes what it left unflushed.
TEST(FilePublisher, aBatchFlushesEachFileAndTheFolderOnce) {
    const auto folder = makeScratchFolder("paxellon-publish-");
    // The counts expected for three publications.
    struct Case {
        bool batch;
        int fileSyncs;
        int folderSyncs;
    };
    for (const Case c : {Case{false, 3, 3}, Case{true, 3, 1}}) {
        // The bare names are the process-wide counters, read here as a starting point; the ones
        // reached through c are the expected differences.
        const int files = fileSyncs, folders = folderSyncs;
        FilePublisher publisher(folder, FilePublisher::Sweep::none);
        if (c.batch) publisher.deferFolderSync();
        for (int i = 0; i < 3; ++i) publisher.publishBytes(bytesOf("x"), "f.txt");
        // Without batch mode each publication has already flushed the folder, so this call must
        // add nothing to the three. In batch mode it makes the single flush for all three names.
        publisher.syncFolder();
        publisher.syncFolder();  // nothing new since
        EXPECT_EQ(fileSyncs - files, c.fileSyncs) << c.batch;
        EXPECT_EQ(folderSyncs - folders, c.folderSyncs) << c.batch;
    }
    const int folders = folderSyncs;
    {
        FilePublisher publisher(folder, FilePublisher::Sweep::none);
        publisher.deferFolderSync();
        auto partial = publisher.begin("g.txt");
        partial.write(bytesOf("y"));
        partial.publish();
        // The name is in place but its folder is not flushed yet. The partial is declared after
        // the publisher and so goes first; the flush counted below comes with the end of this
        // block.
        EXPECT_EQ(folderSyncs, folders);
    }
    EXPECT_EQ(folderSyncs, folders + 1);
    EXPECT_EQ(contents(folder / "g.txt"), "y");
}

// Both errors come from the constructor, so a caller learns of a missing folder, or of a file in
// its place, before it has produced any content.
TEST(FilePublisher, aFolderThatCannotBeOpenedIsAnError) {
    const fs::path folder = makeScratchFolder("paxellon-publish-");
    std::ofstream(folder / "file") << "x";
    EXPECT_THROW(FilePublisher(folder / "missing"), PublishError);
    EXPECT_THROW(FilePublisher(folder / "file"), PublishError);
    fs::remove_all(folder);
}

TEST(FilePublisher, aMovedFileTakesAFreeNameUpToTheLastNumberAndNeverReplaces) {
    const fs::path source = makeScratchFolder("paxellon-move-source-");
    const fs::path folder = makeScratchFolder("paxellon-move-target-");
    std::ofstream(folder / "IMG.JPG") << "the user's";
    std::ofstream(folder / "IMG 2.JPG") << "the user's too";
    PublishOptions options;
    options.freeName = PublishOptions::FreeName::spaceNumber;
    // The limit is inclusive: with IMG and IMG 2 taken, IMG 3 may still be used and IMG 4 may not.
    options.lastFreeNumber = 3;
    FilePublisher publisher(folder);
    std::ofstream(source / "4711.jpg") << "first";
    // The new name, with the case of its extension, comes from the second argument and not from
    // the source file.
    EXPECT_EQ(publisher.publishMove(source / "4711.jpg", "IMG.JPG", options), folder / "IMG 3.JPG");
    EXPECT_FALSE(fs::exists(source / "4711.jpg"));
    EXPECT_EQ(contents(folder / "IMG 3.JPG"), "first");
    // Every allowed name taken: refused, the source stays where it was.
    std::ofstream(source / "4712.jpg") << "second";
    try {
        publisher.publishMove(source / "4712.jpg", "IMG.JPG", options);
        ADD_FAILURE() << "a fourth name was taken";
    } catch (const PublishError& error) {
        EXPECT_EQ(error.errorCode(), EEXIST);
    }
    EXPECT_EQ(contents(source / "4712.jpg"), "second");
    EXPECT_EQ(contents(folder / "IMG.JPG"), "the user's");
    EXPECT_EQ(contents(folder / "IMG 2.JPG"), "the user's too");
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"IMG.JPG", "IMG 2.JPG", "IMG 3.JPG"}));
    // A move checks its name just as publishing bytes does.
    EXPECT_THROW(publisher.publishMove(source / "4712.jpg", "../IMG.JPG", options), PublishError);
    fs::remove_all(source);
    fs::remove_all(folder);
}

}  // namespace
}  // namespace pax::testing
