// Test entry point: a QCoreApplication (an offscreen QGuiApplication for GUI
// tests), the test-host switch, a temporary folder of this process's own, and
// a fresh data folder for every test case.

#include "Platform/TestHost.h"
#include "support/Subprocess.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#ifdef PAXELLON_TEST_GUI_APPLICATION
#include <QGuiApplication>
#endif
#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

class FreshDataFolder : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        folder_ = pax::testing::makeScratchFolder("paxellon-test-");
        pax::overrideTestDataDirectoryForTesting(folder_ / "data");
    }
    void OnTestEnd(const ::testing::TestInfo& info) override {
        std::error_code ignored;
        if (info.result()->Passed() || std::getenv("PAXELLON_KEEP_TEST_DATA") == nullptr)
            std::filesystem::remove_all(folder_, ignored);
        pax::overrideTestDataDirectoryForTesting({});
    }
    std::filesystem::path folder_;
};

// CTest runs test processes side by side, and code under test clears or
// counts its own kind of entries in the temporary folder (the store removes
// every earlier photos folder when it opens). A shared folder lets one test
// delete or count another's files, so each process gets a private one, set
// before any thread can read the environment and removed when it ends.
class PrivateTemporaryFolder {
public:
    PrivateTemporaryFolder() : folder_(pax::testing::makeScratchFolder("paxellon-process-")) {
        setenv("TMPDIR", folder_.c_str(), 1);
    }
    ~PrivateTemporaryFolder() {
        // A failed test's data folder lies inside: kept when asked for.
        if (keep_ && std::getenv("PAXELLON_KEEP_TEST_DATA")) return;
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    void keepIfAsked() { keep_ = true; }
    PrivateTemporaryFolder(const PrivateTemporaryFolder&) = delete;
    PrivateTemporaryFolder& operator=(const PrivateTemporaryFolder&) = delete;

private:
    std::filesystem::path folder_;
    bool keep_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    PrivateTemporaryFolder temporary;
    setenv("PAXELLON_TEST_HOST", "1", 1);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
#ifdef PAXELLON_TEST_GUI_APPLICATION
    QGuiApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
    if (const int code = pax::testing::runSubprocessEntryIfAsked(); code >= 0) return code;
#endif
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshDataFolder);
    const int status = RUN_ALL_TESTS();
    if (status != 0) temporary.keepIfAsked();
    return status;
}
