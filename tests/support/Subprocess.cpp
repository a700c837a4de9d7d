/*
 * Runs a named function in place of the tests: static objects fill a table by name, and the
 * environment variable picks the entry.
 */
#include "support/Subprocess.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace pax::testing {

namespace {
// Built on first use, so registration works whatever order static objects in different source
// files are initialised.
std::map<std::string, int (*)()>& entries() {
    static std::map<std::string, int (*)()> table;
    return table;
}
}  // namespace

SubprocessEntry::SubprocessEntry(const char* name, int (*body)()) {
    entries()[name] = body;
}

int runSubprocessEntryIfAsked() {
    const char* name = std::getenv(subprocessVariable);
    if (!name) return -1;
    const auto found = entries().find(name);
    if (found == entries().end()) {
        std::fprintf(stderr, "no subprocess entry named %s\n", name);
        return 125;
    }
    return found->second();
}

}  // namespace pax::testing
