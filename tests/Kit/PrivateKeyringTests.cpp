// The tests' private keyring owns what it starts: its Secret Service is the
// daemon it started, its bus starts nothing by itself, and nothing of it
// outlives the child it ran in (a daemon the bus started once held the test
// runner's output open after the test had passed).

#include "PrivateKeyring.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace pax;

TEST(PrivateKeyringTests, TheServiceIsTheDaemonItStartedAndEndsWithTheChild) {
    if (kittest::inPrivateKeyringProcess()) {
        // Before the daemon serves, asking for the service starts nothing.
        EXPECT_FALSE(kittest::busStartsService("org.freedesktop.secrets"));
        kittest::PrivateKeyring keyring;
        EXPECT_EQ(kittest::PrivateKeyring::serviceProcessId(), keyring.daemonProcessId());
        std::ofstream(std::getenv("PAXELLON_KEYRING_PID_FILE")) << keyring.daemonProcessId();
        return;
    }
    const fs::path scratch = pax::testing::makeScratchFolder("paxellon-keyring-");
    const fs::path pidFile = scratch / "daemon-pid";
    kittest::runOnPrivateKeyring("PrivateKeyringTests.TheServiceIsTheDaemonItStarted*", scratch,
                                 {{"PAXELLON_KEYRING_PID_FILE", pidFile.string()}});
    long long pid = 0;
    std::ifstream(pidFile) >> pid;
    ASSERT_GT(pid, 0) << "the child wrote no daemon";
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << "the keyring daemon outlived its child";
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

}  // namespace
