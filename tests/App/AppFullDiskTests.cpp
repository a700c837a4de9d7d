// A user whose disk fills up, met from outside: the library's folder is a
// small volume of its own (a tmpfs the test fills to its last byte). What the
// user asks for is refused where they asked, in words that name the full
// disk, and nothing already in the library is lost.

#include "support/Eventually.h"
#include "support/FullVolume.h"
#include "support/LibraryAppRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace pax::testing;

// Moves the library written into the home onto a volume of its own.
std::function<void(const fs::path&)> libraryOnItsOwnVolume(std::unique_ptr<FullVolume>& volume) {
    return [&volume](const fs::path& home) {
        const auto library = home / ".local/share/Drevan";
        const auto aside = home / "library-aside";
        fs::rename(library, aside);
        volume = std::make_unique<FullVolume>(library, "256m");
        fs::copy(aside, library, fs::copy_options::recursive);
        fs::remove_all(aside);
    };
}

}  // namespace

// Fault caught: on a full disk New Collection closed its prompt as if done
// and said nothing; the failure reached only the log.
TEST(AppFullDiskTests, NewCollectionOnAFullDiskSaysSoInItsPromptAndTheLibraryStaysWhole) {
    std::unique_ptr<FullVolume> volume;
    LibraryAppRun run({.library = {.archives = {{"Trips", "Photos/Trips", 3}}, .collections = {"Family"}},
                       .moreHome = libraryOnItsOwnVolume(volume)});
    ASSERT_TRUE(volume);
    const auto display = run.display();
    const auto collections = [&] { return run.sql("SELECT name FROM collection ORDER BY sortOrder, id"); };
    ASSERT_EQ(collections(), std::vector<std::string>{"Family"});
    // The library's log folded into its file, so the next change needs new room.
    run.sql("PRAGMA wal_checkpoint(TRUNCATE)");
    volume->fill();

    const auto sidebar = run.sidebarShown("Family");
    const auto* add = sidebar.find("list item", "New Collection\u2026");
    ASSERT_NE(add, nullptr) << sidebar.describe();
    clickAt(display, add->extents.center());
    const auto prompt =
        run.waitFor([](const AccessibleTree& tree) { return tree.find("", "Name") != nullptr; });
    clickAt(display, prompt.find("", "Name")->extents.center());
    typeText(display, run.window(), QStringLiteral("Road Trip"));
    pressKeys(display, run.window(), QStringLiteral("Return"));

    const std::string told = "Couldn't create the collection.\nThe disk mounted at " +
                             volume->mountPoint().string() + " is full. Free up space on it and try again.";
    const auto refused =
        run.waitFor([&](const AccessibleTree& tree) { return tree.find("", told) != nullptr; });
    EXPECT_NE(refused.find("", "Name"), nullptr) << "the prompt closed:\n" << refused.describe();
    EXPECT_EQ(collections(), std::vector<std::string>{"Family"});

    // Room again: the same Create goes through, and the prompt closes.
    volume->release();
    pressKeys(display, run.window(), QStringLiteral("Return"));
    run.waitFor([](const AccessibleTree& tree) { return tree.find("list item", "Road Trip") != nullptr; });
    ASSERT_TRUE(eventually([&] { return collections().size() == 2; }));
    EXPECT_EQ(collections(), (std::vector<std::string>{"Family", "Road Trip"}));
    EXPECT_EQ(run.stop(), 0) << run.app().output();
    for (const char* file : {"index.sqlite", "previews.sqlite"})
        EXPECT_EQ(integrityOf(volume->mountPoint() / file), "ok") << file;
}
