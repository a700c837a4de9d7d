/*
 * Decides whether the process is a test host and builds its data folder and settings suite name
 * from one per-run identifier. That answer and the identifier are fixed at first use, while the
 * folder can be redirected later under a mutex.
 */
#include "Platform/TestHost.h"

#include "Platform/Uuid.h"

#include <cstdlib>
#include <mutex>

#include <QDir>

namespace pax {

namespace {
std::mutex overrideMutex;
std::filesystem::path overrideFolder;
}  // namespace

bool isRunningTests() {
    static const bool value = std::getenv("PAXELLON_TEST_HOST") != nullptr;
    return value;
}

const std::string& testRunIdentifier() {
    static const std::string identifier = makeUuidString();
    return identifier;
}

std::filesystem::path testDataDirectory() {
    {
        std::lock_guard lock(overrideMutex);
        // An empty path means no override, so setting one brings back the per-run folder.
        if (!overrideFolder.empty()) return overrideFolder;
    }
    static const std::filesystem::path folder =
        std::filesystem::path(QDir::tempPath().toStdString()) / ("Paxellon-XCTest-" + testRunIdentifier());
    return folder;
}

std::string testUserDefaultsSuiteName() { return "com.orvick.drevan.xctest." + testRunIdentifier(); }

void overrideTestDataDirectoryForTesting(const std::filesystem::path& folder) {
    std::lock_guard lock(overrideMutex);
    overrideFolder = folder;
}

}  // namespace pax
