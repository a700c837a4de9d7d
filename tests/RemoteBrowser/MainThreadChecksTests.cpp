// The remote browser's models live on the main thread: a call from another
// thread ends the process with the model's name before it can touch their
// state.

#include "RemoteBrowser/RemoteDetailModel.h"
#include "RemoteBrowser/RemoteLibraryViewModel.h"
#include "RemoteBrowser/RemoteSelection.h"
#include "RemoteBrowser/RemoteSidebarModel.h"
#include "RemoteBrowser/RemoteViewerModel.h"
#include "RemoteBrowser/RemoteViewerSequence.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

namespace pax {
namespace {

// Joining keeps the caller's model, captured by reference, alive until the call has ended, and
// lets no thread outlive the test.
void offTheMainThread(const std::function<void()>& call) {
    std::thread(call).join();
}

TEST(MainThreadChecksTests, AModelCalledFromAnotherThreadEndsTheProcessNamingIt) {
    // In this style the death test's child process runs the test binary afresh instead of going on
    // from a plain fork, which matters in a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        // Both the trace label and the start of the expected message, so it must match the name
        // the model prints.
        const char* type;
        std::function<void()> call;
    };
    // Each model is built inside its own lambda, on the child's main thread; just the one call
    // after it comes from another thread.
    const Case cases[] = {
        {"RemoteDetailModel",
         [] {
             RemoteDetailModel detail;
             offTheMainThread([&] { detail.setScope(LibraryScope::collection(9, "Trips")); });
         }},
        {"RemoteLibraryViewModel",
         [] {
             RemoteLibraryViewModel view;
             offTheMainThread([&] { view.report(QStringLiteral("Saved.")); });
         }},
        {"RemoteViewerModel",
         [] {
             RemoteViewerModel viewer;
             offTheMainThread([&] { viewer.close(); });
         }},
        {"RemoteSidebarModel",
         [] {
             RemoteSidebarModel sidebar({});
             offTheMainThread([&] { sidebar.activate(0); });
         }},
        {"RemoteSelection",
         [] {
             RemoteSelection selection;
             offTheMainThread([&] { selection.exitSelectionMode(); });
         }},
        {"RemoteViewerSequence",
         [] {
             // The sequence is given an empty list, yet index 3 does not matter: the thread check
             // has to end the process first.
             RemoteViewerSequence sequence({}, 0, PhotoDTO{});
             offTheMainThread([&] { sequence.setIndex(3); });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_DEATH(c.call(), std::string(c.type) + " used off the main thread");
    }
}

}  // namespace
}  // namespace pax
