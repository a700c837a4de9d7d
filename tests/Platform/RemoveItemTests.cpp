/*
 * Removes a file, a folder with contents and several absent paths, one of them empty, from a
 * scratch folder, and expects nothing left and no exception.
 */
#include "Platform/RemoveItem.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace pax::testing {
namespace {

namespace fs = std::filesystem;

TEST(RemoveItem, removesFilesAndFoldersAndIgnoresWhatIsMissing) {
    const fs::path root = makeScratchFolder("paxellon-remove-");
    std::ofstream(root / "file") << "x";
    fs::create_directories(root / "folder" / "inner");
    std::ofstream(root / "folder" / "inner" / "file") << "x";
    removeItemIfPresent(root / "file");
    removeItemIfPresent(root / "folder");
    removeItemIfPresent(root / "missing");
    removeItemIfPresent(root / "missing" / "deeper");
    removeItemIfPresent({});
    EXPECT_TRUE(fs::is_empty(root));
    // Deletes just an empty folder; with anything left inside it throws.
    fs::remove(root);
}

}  // namespace
}  // namespace pax::testing
