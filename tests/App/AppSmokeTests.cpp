// The built application as a user starts it: window up, library opened, and a
// clean end on each stop request the session or a terminal sends.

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
}

INSTANTIATE_TEST_SUITE_P(StopSignals, AppSmokeTests, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

}  // namespace
