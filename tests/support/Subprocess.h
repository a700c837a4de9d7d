#pragma once

// Code a test runs in a fresh process of its own test binary (as another
// user, say): the binary runs the named entry instead of its tests when the
// environment variable PAXELLON_TEST_SUBPROCESS names it. Entries are not
// tests, so they are neither listed nor counted as skipped.

namespace pax::testing {

inline constexpr const char* subprocessVariable = "PAXELLON_TEST_SUBPROCESS";

class SubprocessEntry {
public:
    // Registers `body` under `name` (at namespace scope, as a static object).
    SubprocessEntry(const char* name, int (*body)());
};

// The entry's exit code when this process was started for one; -1 otherwise.
int runSubprocessEntryIfAsked();

}  // namespace pax::testing
