// New Collection and Rename on a library whose disk is full: the prompt stays
// open with the reason, and the next try once there is room goes through.
// The library lives on a small tmpfs the test fills.

#include "FullDiskLibrary.h"
#include "LibraryWindow/LibraryWindowModel.h"
#include "StoreTestSupport.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

namespace pax {
namespace {

using testing::eventually;
using testing::runToEnd;

struct PromptsOnAFullDisk : ::testing::Test {
    testing::LibraryVolume volume;
    testing::StoreHarness harness;
    LibraryStore& store = *harness.store;
    LibraryWindowModel window;

    void SetUp() override {
        runToEnd(store.open());
        testing::waitForUpkeepAfterOpen(store);
        ASSERT_NE(store.db(), nullptr);
        window.setStore(&store);
    }
    void fill() { volume.fillUnder(store); }
    QString full() const { return volume.fullDiskText(); }
};

// Faults caught: both prompts closed as if done and said nothing; the reason
// reached only the log.
TEST_F(PromptsOnAFullDisk, ARefusedCreateOrRenameKeepsItsPromptOpenWithTheReason) {
    const auto trips = runToEnd(store.createCollection(QStringLiteral("Trips")));
    ASSERT_TRUE(trips);
    fill();

    window.setNewCollectionPrompt(true);
    window.setNewCollectionText(QStringLiteral("Family"));
    window.createCollection();
    ASSERT_TRUE(eventually([&] { return !window.newCollectionFailure().isEmpty(); }));
    EXPECT_TRUE(window.newCollectionPrompt());
    EXPECT_EQ(window.newCollectionText(), QStringLiteral("Family")) << "the typed name is kept";
    EXPECT_EQ(window.newCollectionFailure(), QStringLiteral("Couldn't create the collection.\n") + full());

    window.requestRenameCollection(store.collections().front());
    window.setRenameCollectionText(QStringLiteral("Holidays"));
    window.renameCollection();
    ASSERT_TRUE(eventually([&] { return !window.renameCollectionFailure().isEmpty(); }));
    EXPECT_TRUE(window.renamePromptShown());
    EXPECT_EQ(window.renameCollectionFailure(), QStringLiteral("Couldn't rename the collection.\n") + full());
    ASSERT_EQ(store.collections().size(), 1u);
    EXPECT_EQ(store.collections().front().name, "Trips");

    // Room again: the same buttons go through and close their prompts.
    volume.release();
    window.renameCollection();
    ASSERT_TRUE(eventually([&] { return !window.renamePromptShown(); }));
    EXPECT_TRUE(window.renameCollectionFailure().isEmpty());
    EXPECT_EQ(store.collections().front().name, "Holidays");
    window.createCollection();
    ASSERT_TRUE(eventually([&] { return !window.newCollectionPrompt(); }));
    EXPECT_TRUE(window.newCollectionFailure().isEmpty());
    ASSERT_EQ(store.collections().size(), 2u);
    EXPECT_EQ(window.selection(), SidebarItem::collection(store.collections().back().id));
    EXPECT_TRUE(volume.databasesWhole());
}

}  // namespace
}  // namespace pax
