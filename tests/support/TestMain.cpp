// Test entry point: a QCoreApplication (an offscreen QGuiApplication for GUI
// tests), the test-host switch, and a fresh data folder for every test case.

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

}  // namespace

int main(int argc, char** argv) {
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
    return RUN_ALL_TESTS();
}
