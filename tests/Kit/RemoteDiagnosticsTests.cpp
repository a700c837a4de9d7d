// The diagnostics outlet.

#include "PaxellonKit/Core/RemoteDiagnostics.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <set>

namespace pax {
namespace {

// Drives the static line outlet of RemoteDiagnostics: a sink is installed, emit hands over a
// callable that builds the text, and the sink receives the finished line. The sink belongs to no
// test object and would carry over into the next test, so each test declares a SinkReset, whose
// destructor installs an empty sink however the scope is left.
struct SinkReset {
    ~SinkReset() { RemoteDiagnostics::setSink({}); }
};

TEST(RemoteDiagnosticsTests, WithoutASinkTheLineIsNeverBuilt) {
    SinkReset reset;
    RemoteDiagnostics::setSink({});
    EXPECT_FALSE(RemoteDiagnostics::isEnabled());
    bool built = false;
    RemoteDiagnostics::emit([&] {
        built = true;
        return std::string("host: refused");
    });
    EXPECT_FALSE(built);
}

TEST(RemoteDiagnosticsTests, LinesFromTwoThreadsArriveWholeAndNoneAfterRemoval) {
    SinkReset reset;
    std::mutex mutex;
    // A multiset, because the two threads may deliver in either order, while a line delivered
    // twice would still show in the comparison.
    std::multiset<std::string> lines;
    RemoteDiagnostics::setSink([&](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.insert(line);
    });
    EXPECT_TRUE(RemoteDiagnostics::isEnabled());
    auto a = std::async(std::launch::async,
                        [] { RemoteDiagnostics::emit([] { return std::string("host: one"); }); });
    auto b = std::async(std::launch::async,
                        [] { RemoteDiagnostics::emit([] { return std::string("relay two"); }); });
    a.get();
    b.get();
    RemoteDiagnostics::setSink({});
    RemoteDiagnostics::emit([] { return std::string("dropped"); });
    EXPECT_EQ(lines, (std::multiset<std::string>{"host: one", "relay two"}));
}

TEST(RemoteDiagnosticsTests, ASinkThatEmitsItselfDoesNotDeadlock) {
    SinkReset reset;
    std::vector<std::string> lines;
    RemoteDiagnostics::setSink([&](const std::string& line) {
        lines.push_back(line);
        // The check for "outer" ends the recursion: the nested "inner" line re-enters this sink
        // but emits nothing more.
        if (line == "outer") RemoteDiagnostics::emit([] { return std::string("inner"); });
    });
    RemoteDiagnostics::emit([] { return std::string("outer"); });
    EXPECT_EQ(lines, (std::vector<std::string>{"outer", "inner"}));
}

}  // namespace
}  // namespace pax
