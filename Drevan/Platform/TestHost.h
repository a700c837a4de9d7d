#pragma once

#include <filesystem>
#include <string>

// The test-host switch. A process whose environment has PAXELLON_TEST_HOST runs
// as a test host: it keeps its data in a per-run folder under the temporary
// folder and its settings in a separate suite, and shows no real window content.
namespace pax {

// Worked out once per process, on first use; thread-safe.
bool isRunningTests();

// Upper-case UUID text, made once per process.
const std::string& testRunIdentifier();

// <temporary folder>/Paxellon-XCTest-<testRunIdentifier>; not created here.
std::filesystem::path testDataDirectory();

// Name of the settings suite a test host uses instead of the standard one.
std::string testUserDefaultsSuiteName();

// Test harness only: points testDataDirectory() at another folder so each test
// case gets its own. Not for application code.
void overrideTestDataDirectoryForTesting(const std::filesystem::path& folder);

}  // namespace pax
