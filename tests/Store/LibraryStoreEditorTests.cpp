/*
 * Originals are handed to outside programs, and small shell scripts stand in for those programs.
 * The scripts write down the arguments they receive, so the tests can see exactly what was
 * launched and how often. Other tests cover finding the original behind a photo, sidecar files
 * beside it, and the notices shown when nothing can be opened. The scripts are found because their
 * folder is put at the front of PATH for the length of a test.
 */
#include "StoreTestSupport.h"

#include "Platform/Clocks.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/EditorHandOff.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fstream>

using namespace pax;
using pax::testing::makeArchive;
using pax::testing::makePhoto;
using pax::testing::runToEnd;
using pax::testing::StoreHarness;

namespace {

// A program that appends each argument it gets, NUL-terminated, to a record file.
std::filesystem::path recorder(const std::filesystem::path& folder, const std::string& name,
                               const std::filesystem::path& record, int exitCode = 0) {
    // NUL ends each argument because it cannot occur inside one, while spaces and newlines can.
    // The script appends, so a second launch adds to the record instead of replacing it. The exit
    // code lets a test play a failing program.
    const auto script = folder / name;
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\" >> '" << record.string()
                          << "'; done\nexit " << exitCode << "\n";
    ::chmod(script.c_str(), 0755);
    return script;
}

// A record that does not exist yet gives an empty list, which makes this usable for polling.
std::vector<std::string> recorded(const std::filesystem::path& record) {
    std::ifstream in(record, std::ios::binary);
    std::vector<std::string> arguments;
    std::string argument;
    while (std::getline(in, argument, '\0')) arguments.push_back(argument);
    return arguments;
}

// Polls up to 200 times with 25 ms between, about five seconds, and the event loop can run
// meanwhile. A timeout is not reported here; the check after the call has to catch it.
void waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 200 && !done(); ++i) runToEnd(sleepFor(std::chrono::milliseconds(25)));
}

class EditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        runToEnd(store().open());
        ASSERT_NE(store().db(), nullptr);
        root = pax::testing::makeScratchFolder("paxellon-editor");
        tools = pax::testing::makeScratchFolder("paxellon-tools");
        auto archive = makeArchive("Drive");
        archive.lastResolvedPath = root.string();
        archive.rootBookmark = SecurityScopedBookmarkStore::makeBookmark(root.string());
        archive = store().db()->insertArchive(archive);
        archiveID = *archive.id;
        // The archive went straight into the database, so the store must reload before it can
        // resolve the folder.
        runToEnd(store().reloadArchives());
        path = qgetenv("PATH");
        qputenv("PATH", QByteArray::fromStdString(tools.string()) + ":" + path);
    }
    void TearDown() override { qputenv("PATH", path); }
    LibraryStore& store() { return *harness.store; }
    StoreHarness harness;
    std::filesystem::path root, tools;
    std::int64_t archiveID = 0;
    QByteArray path;
};

}  // namespace

TEST_F(EditorTest, HostileNamesReachTheEditorAsOneAbsolutePathEachAndNothingElseRuns) {
    const auto record = tools / "record";
    const auto editor = recorder(tools, "fake-editor", record);
    // The lookup uses the program name and is not misled by the flag behind it.
    EXPECT_TRUE(EditorHandOff::isApplicationInstalled("fake-editor --flag"));
    EXPECT_EQ(EditorHandOff::applicationNameForBundleID("fake-editor"),
              std::optional<QString>("fake-editor"));
    EXPECT_FALSE(EditorHandOff::isApplicationInstalled("no-such-editor-here"));
    EXPECT_FALSE(EditorHandOff::isApplicationInstalled("./fake-editor"));

    // These names would be split, expanded or taken for options if they passed through a shell or
    // went out without their folder.
    const std::vector<std::string> names = {"with space.jpg",     "quote\"s'.jpg", "semi;colon.jpg",
                                            "$(touch pwned).jpg", "-rf.jpg",       "new\nline.jpg"};
    for (const auto& name : names) {
        std::ofstream(root / name) << "x";
        // A record left from the previous name already holds two arguments and would end the wait
        // at once.
        std::filesystem::remove(record);
        store().openInEditor(QString::fromStdString(editor.string() + " --flag"), makePhoto(archiveID, name));
        // openInEditor returns without waiting for the program, so the test polls until the flag
        // and the path have both arrived.
        waitFor([&] { return recorded(record).size() >= 2; });
        EXPECT_EQ(recorded(record), (std::vector<std::string>{"--flag", (root / name).string()})) << name;
    }
    // Had a shell expanded the $(touch ...) name, a file "pwned" would stand in its working
    // folder.
    EXPECT_FALSE(std::filesystem::exists(tools / "pwned"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "pwned"));
}

TEST_F(EditorTest, ANotInstalledEditorDoesNothingAndAMissingArchiveShowsTheAccessText) {
    store().openInEditor("no-such-editor-here", makePhoto(archiveID, "a.jpg"));
    EXPECT_FALSE(store().noticeMessage());
    bool called = false;
    // No archive has this id, so there is no folder to resolve: the callback is not run and a
    // notice is shown instead.
    auto photo = makePhoto(archiveID + 5, "a.jpg");
    runToEnd(store().withOriginalFileAccess(photo, [&](const std::string&) { called = true; }));
    EXPECT_FALSE(called);
    EXPECT_EQ(store().noticeMessage(),
              OptionalText("Couldn't access this original. Check the archive's status; use "
                           "Restore Access if permission is needed."));
}

// The frame's own path carries "#3", but the callback receives the source path below the archive
// folder. No clip.mov is created here, so the path is handed over without the file having to
// exist.
TEST_F(EditorTest, AVideoFrameOpensItsSourceVideo) {
    auto frame = makePhoto(archiveID, "clip.mov#3");
    frame.sourceRelativePath = "clip.mov";
    std::string seen;
    runToEnd(store().withOriginalFileAccess(frame, [&](const std::string& file) { seen = file; }));
    EXPECT_EQ(seen, (root / "clip.mov").string());
}

TEST_F(EditorTest, SidecarsBesideTheOriginal) {
    struct Case {
        const char* sidecar;
        bool found;
    };
    // The sidecar shares the stem of the original, with the extension in lower or upper case.
    // Appending .xmp to the full file name does not count.
    for (const auto& c :
         {Case{"IMG_1.xmp", true}, Case{"IMG_1.XMP", true}, Case{"IMG_1.CR2.xmp", false}, Case{"", false}}) {
        SCOPED_TRACE(c.sidecar);
        // The folder is emptied for each case; a sidecar left from an earlier one would make a
        // later case find it.
        for (const auto& entry : std::filesystem::directory_iterator(root))
            std::filesystem::remove(entry.path());
        std::ofstream(root / "IMG_1.CR2") << "raw";
        if (*c.sidecar) std::ofstream(root / c.sidecar) << "<x/>";
        EXPECT_EQ(runToEnd(store().hasXMPSidecar(makePhoto(archiveID, "IMG_1.CR2"))), c.found);
    }
}

TEST_F(EditorTest, RAWStillsGoToTheDefaultApplicationOnceEachWithTheSkipsCounted) {
    const auto record = tools / "opened";
    // Bearing this name in the first PATH folder, the script is started in place of the system's
    // opener.
    recorder(tools, "xdg-open", record);
    for (const char* name : {"a.jpg", "b.jpg", "c.CR2"}) std::ofstream(root / name) << "x";
    // The name ends like a RAW file, but the time marks it as a video frame, so it counts as
    // skipped.
    auto frame = makePhoto(archiveID, "d.cr2#1");
    frame.videoTimeSeconds = 1.0;
    auto raw = makePhoto(archiveID, "c.CR2");
    // Five photos go in. The RAW one is listed twice and counts as 2 sent, though its file is
    // opened once; two JPEGs and the frame make 3 skipped.
    runToEnd(store().openInCameraRaw(
        {makePhoto(archiveID, "a.jpg"), makePhoto(archiveID, "b.jpg"), raw, raw, frame}));
    EXPECT_EQ(recorded(record), std::vector<std::string>{(root / "c.CR2").string()})
        << "the same original once";
    EXPECT_EQ(store().noticeMessage(),
              OptionalText("Sent 2 RAW photos to Camera Raw. Skipped 3 non-RAW item(s)."));
    EXPECT_FALSE(store().busyMessage());
    EXPECT_FALSE(store().isOpeningCameraRaw());

    // Cleared so that the next check cannot be met by the notice from the call before.
    store().setNoticeMessage(std::nullopt);
    runToEnd(store().openInCameraRaw({makePhoto(archiveID, "a.jpg")}));
    EXPECT_EQ(store().noticeMessage(),
              OptionalText("Select RAW photos to open in Camera Raw. JPEGs and other "
                           "rendered formats use your external editor."));
    // c.CR2 is still on disk and readable. Being listed as offline is enough to keep it from being
    // opened.
    store().setOfflineArchiveIDs({archiveID});
    runToEnd(store().openInCameraRaw({raw}));
    EXPECT_EQ(store().noticeMessage(),
              OptionalText("Couldn't access the selected RAW originals. Reconnect their "
                           "drives or check that the files can be read."));
}

TEST_F(EditorTest, AFailingDefaultApplicationIsReported) {
    // The file exists and the program starts, so exit code 4 is the failure that has to reach the
    // notice.
    recorder(tools, "xdg-open", tools / "opened", 4);
    std::ofstream(root / "c.nef") << "x";
    runToEnd(store().openInCameraRaw({makePhoto(archiveID, "c.nef")}));
    ASSERT_TRUE(store().noticeMessage());
    EXPECT_TRUE(store().noticeMessage()->startsWith("Couldn't open Camera Raw: "))
        << store().noticeMessage()->toStdString();
}
