// Archives nested by their root folders, and the sidebar's nodes with each
// archive's folders and counts.

#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace pax {
namespace {

using testing::makeArchive;
using testing::StoreHarness;

// Builds an archive in memory with a hand-picked id, so trees can be tested without inserting
// rows. A path of nullopt stands for an archive with no known root.
Archive at(std::int64_t id, const std::string& name, std::optional<std::string> path,
           std::optional<std::string> uuid = std::nullopt, ArchiveKind kind = ArchiveKind::fileSystem) {
    Archive archive = makeArchive(name, kind);
    archive.id = id;
    archive.lastResolvedPath = std::move(path);
    archive.volumeUUID = std::move(uuid);
    return archive;
}

// "name(child child)" for every node, top level joined by spaces.
std::string shape(const std::vector<ArchiveTreeNode>& nodes) {
    // Each level starts with its own empty text, so a space goes only between siblings. A root b
    // holding a, which holds c, reads b(a(c)).
    std::string text;
    for (const auto& node : nodes) {
        if (!text.empty()) text += ' ';
        text += node.archive.name;
        if (!node.children.empty()) text += "(" + shape(node.children) + ")";
    }
    return text;
}

TEST(ArchiveTreeTest, ArchivesNestUnderTheLongestRootThatHoldsThem) {
    // The order within archives matters, because several cases check that list order survives at
    // the top level or between equal names.
    struct Case {
        const char* name;
        std::vector<Archive> archives;
        const char* expected;
    };
    // Roots are compared by whole path components after folding: /Vol/AB is not inside /Vol/A,
    // /Vol/A/ equals /Vol/A, and /Vol/A/./X/../X/Y becomes /Vol/A/X/Y. Volume ids block nesting
    // only when both are known and differ.
    const Case cases[] = {
        {"three deep, listed out of order",
         {at(1, "c", "/Vol/A/X/Y"), at(2, "b", "/Vol/A"), at(3, "a", "/Vol/A/X")},
         "b(a(c))"},
        {"equal roots stay apart", {at(1, "b", "/Vol/A"), at(2, "a", "/Vol/A/")}, "b a"},
        {"a longer name is no folder", {at(1, "AB", "/Vol/AB"), at(2, "A", "/Vol/A")}, "AB A"},
        {"dot segments are folded",
         {at(1, "inner", "/Vol/A/./X/../X/Y"), at(2, "outer", "/Vol/A/X")},
         "outer(inner)"},
        {"other volumes never nest",
         {at(1, "outer", "/Vol/A", "uuid-1"), at(2, "inner", "/Vol/A/X", "uuid-2")},
         "outer inner"},
        {"an unknown volume may nest",
         {at(1, "outer", "/Vol/A", "uuid-1"), at(2, "inner", "/Vol/A/X")},
         "outer(inner)"},
        {"no path: top level and never a parent",
         {at(1, "lost", std::nullopt), at(2, "child", "/Vol/A/X"), at(3, "root", "/Vol/A")},
         "lost root(child)"},
        {"the top level keeps list order",
         {at(1, "beta", "/1"), at(2, "Zeta", "/2"), at(3, "alpha", "/3")},
         "beta Zeta alpha"},
        {"nested archives by code-point name, capitals first",
         {at(9, "root", "/R"), at(1, "beta", "/R/1"), at(2, "Zeta", "/R/2"), at(3, "alpha", "/R/3")},
         "root(Zeta alpha beta)"},
        {"equal nested names keep list order",
         {at(9, "root", "/R"), at(7, "same", "/R/7"), at(3, "same", "/R/3")},
         "root(same same)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tree = LibraryStore::buildArchiveTree(c.archives);
        EXPECT_EQ(shape(tree), c.expected);
    }
    // The table sees only names and can't tell the two equal ones apart. Here the id shows that 7,
    // listed first, stays ahead of 3, so ties are not settled by id.
    const auto sameNames =
        LibraryStore::buildArchiveTree({at(9, "root", "/R"), at(7, "same", "/R/7"), at(3, "same", "/R/3")});
    EXPECT_EQ(sameNames[0].children[0].identity(), 7);
}

TEST(ArchiveTreeTest, TheSidebarLeavesOutThePhotosLibraryAndNestsFoldersWithTheirCounts) {
    StoreHarness harness(store::Services{}, false);
    auto& store = *harness.store;
    // Trips lies inside Camera's root and so nests under it, while Photos has no path and stays at
    // the top of the tree.
    store.setArchives({at(7, "Camera", "/Vol/A"), at(8, "Trips", "/Vol/A/Trips"),
                       at(9, "Photos", std::nullopt, std::nullopt, ArchiveKind::photosLibrary)});
    // The outer key is the archive id and the inner one the folder's path relative to that
    // archive's root.
    store.setFolderCountsByArchive({{7, {{"2023", 5}, {"2023/Trip", 3}, {"2022", 1}}}});
    // The archive tree still holds the photos library; only the sidebar nodes built from it leave
    // it out.
    ASSERT_EQ(shape(store.archiveTree()), "Camera(Trips) Photos");

    const auto& nodes = store.sidebarNodes();
    ASSERT_EQ(nodes.size(), 1u);
    const auto& camera = nodes[0];
    EXPECT_EQ(camera.id, QStringLiteral("a-7"));
    EXPECT_EQ(camera.kind, SidebarNode::Kind::archiveNode(7));
    EXPECT_EQ(camera.systemImage, QStringLiteral("externaldrive.fill"));
    EXPECT_FALSE(camera.count);
    // The nested archive first, then the folders in path order.
    ASSERT_EQ(camera.children.size(), 3u);
    EXPECT_EQ(camera.children[0].id, QStringLiteral("a-8"));
    EXPECT_TRUE(camera.children[0].children.empty());
    const auto& y2022 = camera.children[1];
    const auto& y2023 = camera.children[2];
    // A folder's id joins the archive id and the full relative path, which keeps folders of the
    // same name in different archives apart. The title is just the last path component, so
    // 2023/Trip is shown as Trip.
    EXPECT_EQ(y2022.id, QStringLiteral("f-7-2022"));
    EXPECT_EQ(y2023.id, QStringLiteral("f-7-2023"));
    EXPECT_EQ(y2023.kind, SidebarNode::Kind::folderNode(7, "2023"));
    EXPECT_EQ(y2023.systemImage, QStringLiteral("folder"));
    // The count is shown as it was given: 5 for 2023, without adding the 3 of its subfolder.
    EXPECT_EQ(y2023.count, 5);
    ASSERT_EQ(y2023.children.size(), 1u);
    EXPECT_EQ(y2023.children[0].id, QStringLiteral("f-7-2023/Trip"));
    EXPECT_EQ(y2023.children[0].title, QStringLiteral("Trip"));
    EXPECT_EQ(y2023.children[0].count, 3);

    // New counts and a new archive list rebuild the caches.
    store.setFolderCountsByArchive({{8, {{"Rome", 2}}}});
    // The new map replaces the old one whole, so Camera loses its year folders and keeps only
    // Trips, which now holds Rome. The nodes are fetched again because the earlier references were
    // taken before the rebuild.
    ASSERT_EQ(store.sidebarNodes()[0].children.size(), 1u);
    EXPECT_EQ(store.sidebarNodes()[0].children[0].children[0].id, QStringLiteral("f-8-Rome"));
    // With Camera gone, Trips becomes a root. Its folder counts are not set again, so Rome showing
    // up proves that they outlive a change of the archive list.
    store.setArchives({at(8, "Trips", "/Vol/A/Trips")});
    EXPECT_EQ(shape(store.archiveTree()), "Trips");
    ASSERT_EQ(store.sidebarNodes().size(), 1u);
    EXPECT_EQ(store.sidebarNodes()[0].children[0].title, QStringLiteral("Rome"));
}

TEST(ArchiveTreeTest, WholeLibraryReadsAreLimitedToTheRootArchivesWhenArchivesNest) {
    StoreHarness harness(store::Services{}, false);
    auto& store = *harness.store;
    // Inner lies within Outer's root, so only 1 and 3 are roots.
    store.setArchives({at(1, "Outer", "/Vol/A"), at(2, "Inner", "/Vol/A/X"), at(3, "Other", "/Vol/B")});
    // In the tree's order: the archives' own.
    EXPECT_EQ(store.rootArchiveIDs(), (IDList{1, 3}));
    EXPECT_FALSE(store.hasPhotosLibraryArchive());
    // Inner now sits on a path of its own, so nothing nests and all three ids come back, in list
    // order rather than sorted by id.
    store.setArchives({at(3, "Other", "/Vol/B"), at(1, "Outer", "/Vol/A"), at(2, "Inner", "/Vol/C")});
    EXPECT_EQ(store.rootArchiveIDs(), (IDList{3, 1, 2}));
}

}  // namespace
}  // namespace pax
