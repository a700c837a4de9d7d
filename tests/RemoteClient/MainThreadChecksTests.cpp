// The client's session, its parts and the models over it live on the main
// thread: a call from another thread ends the process with the type's name
// before it can touch their state.

#include "RemoteClient/BrowseModel.h"
#include "RemoteClient/DownloadManager.h"
#include "RemoteClient/HostPreferences.h"
#include "RemoteClient/HostSession.h"
#include "RemoteClient/PreviewLoader.h"
#include "RemoteClient/RemoteFilterOptionsCache.h"
#include "RemoteClient/RemoteLibrariesModel.h"
#include "RemoteClient/RenderCache.h"
#include "RemoteClient/SearchModel.h"
#include "RemoteClient/SearchResultCache.h"

#include "Browse/LibraryScope.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace pax {
namespace {

// The join keeps the caller waiting until the call has ended, so lambdas may capture locals by
// reference.
void offTheMainThread(const std::function<void()>& call) {
    std::thread(call).join();
}

// An ID and a name are enough here, because no session in these tests gets as far as connecting.
std::shared_ptr<HostSession> makeSession() {
    HostSession::Setup setup;
    setup.host.id = "host";
    setup.host.name = "Studio";
    return HostSession::create(std::move(setup));
}

TEST(MainThreadChecksTests, ACallFromAnotherThreadEndsTheProcessNamingTheType) {
    // In this style the child process runs the test binary afresh up to the statement under test,
    // instead of going on from a fork of a process that may already have threads. It must be set
    // before the first EXPECT_DEATH.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* type;
        // Each call builds its object on the child's main thread and moves just the one method
        // call to another thread, so construction can't be what ends the process. The parent never
        // runs it.
        std::function<void()> call;
    };
    const Case cases[] = {
        {"HostSession",
         [] {
             const auto session = makeSession();
             offTheMainThread([&] { session->connect(); });
         }},
        {"PreviewLoader",
         [] {
             const auto session = makeSession();
             offTheMainThread([&] { session->previews().releaseMemory(); });
         }},
        {"BrowseModel",
         [] {
             BrowseModel browse(makeSession(), LibraryScope::all());
             offTheMainThread([&] { browse.loadPage(0); });
         }},
        {"SearchModel",
         [] {
             SearchModel search(makeSession());
             offTheMainThread([&] { search.setQuery("beach"); });
         }},
        {"DownloadManager",
         [] {
             DownloadManager downloads(DownloadManager::Setup{});
             offTheMainThread([&] { downloads.cancelRunning(); });
         }},
        {"RemoteLibrariesModel",
         [] {
             const QTemporaryDir folder;
             RemoteLibrariesModel::Options options;
             options.dataFolder = folder.path().toStdString();
             RemoteLibrariesModel libraries(std::move(options));
             offTheMainThread([&] { libraries.cancelPairing(); });
         }},
        {"HostPreferences",
         [] {
             HostPreferences preferences("host");
             offTheMainThread([&] { preferences.chooseRelevance(0.5); });
         }},
        {"RenderCache",
         [] {
             RenderCache renders;
             offTheMainThread([&] { renders.removeAll(); });
         }},
        {"SearchResultCache",
         [] {
             SearchResultCache results([] { return ContinuousClock::time_point(); });
             offTheMainThread([&] { results.removeAll(); });
         }},
        {"RemoteFilterOptionsCache",
         [] {
             RemoteFilterOptionsCache filterOptions;
             offTheMainThread([&] { filterOptions.invalidateAll(); });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // The child must fail and its error output must match this text. The type's name is part
        // of it: if BrowseModel lacked its own check and the call died inside HostSession, the
        // message would name HostSession and the case would fail.
        EXPECT_DEATH(c.call(), std::string(c.type) + " used off the main thread");
    }
}

}  // namespace
}  // namespace pax
