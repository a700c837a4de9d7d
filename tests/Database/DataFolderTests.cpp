/*
 * Checks where a test run keeps its data and what happens when that place cannot be made. The
 * override set through overrideTestDataDirectoryForTesting decides what applicationDataDirectory
 * returns; an empty one selects the folder shared by the whole process. The library file and the
 * playback proxy folder are both derived from that result, so a failure to make the data folder
 * also stops AppDatabase::open.
 */
#include "Database/DataFolder.h"

#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Platform/Error.h"
#include "Platform/TestHost.h"
#include "support/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

using namespace pax;

TEST(DataFolder, TestHostUsesOnePerRunFolderInTheTemporaryFolder) {
    // Step out of the harness's per-case folder to the process-wide one.
    pax::overrideTestDataDirectoryForTesting({});
    const auto folder = applicationDataDirectory();
    // Removes the process-wide folder however the test ends. It is declared before the database,
    // so it is destroyed after it, when the test has let go of its library.
    struct Cleanup {
        std::filesystem::path folder;
        ~Cleanup() {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    } cleanup{folder};

    EXPECT_TRUE(isRunningTests());
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(folder.parent_path(), std::filesystem::path(QDir::tempPath().toStdString()));
    EXPECT_TRUE(std::regex_match(folder.filename().string(),
                                 std::regex("Paxellon-XCTest-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                            "[0-9A-F]{12}")))
        << folder;
    EXPECT_EQ(folder.filename().string(), "Paxellon-XCTest-" + testRunIdentifier());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(applicationDataDirectory(), folder);
    EXPECT_EQ(testDataDirectory(), folder);

    // The library of a test host lives there too.
    const auto database = AppDatabase::open();
    EXPECT_EQ(database->dbWriter().path(), folder / "index.sqlite");
}

TEST(DataFolder, PlaybackProxyFolderIsMadeInsideTheDataFolder) {
    const auto proxies = videoPlaybackProxiesDirectory();
    EXPECT_EQ(proxies, applicationDataDirectory() / "VideoPlaybackProxies");
    EXPECT_TRUE(std::filesystem::is_directory(proxies));
    // Asking again when the folder already exists gives the same path and no error.
    EXPECT_EQ(videoPlaybackProxiesDirectory(), proxies);
}

TEST(DataFolder, FolderThatCannotBeCreatedFailsWithAFileSystemErrorAndNoFile) {
    const auto scratch = pax::testing::makeScratchFolder("paxellon-folder-");
    const auto blocker = scratch / "occupied";
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // folder is requested beneath it.
    std::ofstream(blocker) << "a file where the folder should go";
    pax::overrideTestDataDirectoryForTesting(blocker / "data");

    try {
        applicationDataDirectory();
        ADD_FAILURE() << "a data folder under a file was made";
    } catch (const FileSystemError& error) {
        // What the user reads names the folder and why it could not be made.
        EXPECT_EQ(error.userMessage(), "Couldn't create the data folder \u201C" +
                                           (blocker / "data").string() + "\u201D: Not a directory.");
    }
    EXPECT_THROW(AppDatabase::open(), FileSystemError);
    // The failed attempts must not replace or delete the file that was in the way.
    EXPECT_TRUE(std::filesystem::is_regular_file(blocker));
    std::filesystem::remove_all(scratch);
}
