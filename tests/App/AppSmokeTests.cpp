// The built application as a user starts it: window up, library opened, and a
// clean end, its databases closed, on each stop request the session or a
// terminal sends.

#include "support/RunningApp.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

using pax::testing::RunningApp;

namespace {

class AppSmokeTests : public ::testing::TestWithParam<int> {};

TEST_P(AppSmokeTests, StartsShowsItsOpenedLibraryAndQuitsCleanlyOnRequest) {
    RunningApp app;
    EXPECT_TRUE(app.windowShown());
    EXPECT_EQ(app.libraryFolder(), app.expectedLibraryFolder());
    EXPECT_TRUE(std::filesystem::is_regular_file(app.expectedLibraryFolder() / "index.sqlite"));
    EXPECT_EQ(app.stop(GetParam()), 0) << app.output();
    // Both databases were closed, the last connection of each removing its
    // write-ahead files.
    for (const char* name :
         {"index.sqlite-wal", "index.sqlite-shm", "previews.sqlite-wal", "previews.sqlite-shm"})
        EXPECT_FALSE(std::filesystem::exists(app.expectedLibraryFolder() / name)) << name;
    EXPECT_TRUE(std::filesystem::is_regular_file(app.expectedLibraryFolder() / "previews.sqlite"));
}

INSTANTIATE_TEST_SUITE_P(StopSignals, AppSmokeTests, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

}  // namespace
