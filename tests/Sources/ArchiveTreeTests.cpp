/*
 * Checks plain data code without a window or a store: the archive tree built from a flat snapshot,
 * number formatting, the range of plausible capture dates, and the encoding of bookmarks. The tree
 * tests fill a LibrarySnapshotDTO with small helpers, build the tree and compare the ids level by
 * level. The other tests compare results directly at the edges of the accepted input.
 */
#include "Sources/ArchiveTree.h"
#include "Sources/Bookmark.h"
#include "Sources/PlausibleDate.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace pax;

namespace {

// Without a parent the archive belongs at the top level, and equal sortOrder values leave the name
// to decide.
ArchiveDTO archive(std::int64_t id, const std::string& name,
                   std::optional<std::int64_t> parent = std::nullopt, std::int64_t sortOrder = 0) {
    ArchiveDTO dto;
    dto.id = id;
    dto.name = name;
    dto.parentID = parent;
    dto.sortOrder = sortOrder;
    return dto;
}

// Lists one level only, in order; children have to be passed in separately.
std::vector<std::int64_t> ids(const std::vector<ArchiveNode>& nodes) {
    std::vector<std::int64_t> result;
    for (const auto& node : nodes) result.push_back(node.id());
    return result;
}

}  // namespace

TEST(ArchiveTreeTest, FlatSnapshotOrderedByBrowseRootsThenSortOrderThenName) {
    LibrarySnapshotDTO snapshot;
    snapshot.archives = {archive(1, "beta", {}, 0), archive(2, "Alpha", {}, 0), archive(3, "gamma", {}, 9),
                         archive(4, "delta", {}, -1), archive(5, "epsilon", {}, 5)};
    // The repeated 3 counts once. Archives 3 and 5 lead in this order, then 4 with sort order -1,
    // then 2 and 1, which share 0 and are ordered by name.
    snapshot.browseRoots = {3, 5, 3};
    const auto tree = ArchiveNode::buildTree(snapshot);
    EXPECT_EQ(ids(tree), (std::vector<std::int64_t>{3, 5, 4, 2, 1}));  // "Alpha" < "beta" in plain text order
    // A node without children has no list at all, not an empty one.
    for (const auto& node : tree) EXPECT_FALSE(node.children);
    snapshot.browseRoots.clear();
    EXPECT_EQ(ids(ArchiveNode::buildTree(snapshot)), (std::vector<std::int64_t>{4, 2, 1, 5, 3}));
}

TEST(ArchiveTreeTest, NestingOrphansSelfParentsAndCycles) {
    LibrarySnapshotDTO snapshot;
    // An archive whose parent is unknown (20) or itself (30) moves to the top level, while 40 and
    // 41 name each other and appear nowhere. Under archive 1, ids 12 and 11 share sort order 1, so
    // "a1" comes before "b1", and 10 follows with 2.
    snapshot.archives = {archive(1, "Parent"),      archive(10, "c2", 1, 2),    archive(11, "b1", 1, 1),
                         archive(12, "a1", 1, 1),   archive(20, "Orphan", 999), archive(30, "Self", 30),
                         archive(40, "Loop A", 41), archive(41, "Loop B", 40)};
    const auto tree = ArchiveNode::buildTree(snapshot);
    EXPECT_EQ(ids(tree), (std::vector<std::int64_t>{20, 1, 30}));
    const auto& parent = tree[1];
    ASSERT_TRUE(parent.children);
    EXPECT_EQ(ids(*parent.children), (std::vector<std::int64_t>{12, 11, 10}));
}

TEST(ArchiveTreeTest, DeepChainsStopAt33Levels) {
    LibrarySnapshotDTO snapshot;
    snapshot.archives.push_back(archive(0, "level 0"));
    for (int i = 1; i < 40; ++i) snapshot.archives.push_back(archive(i, "level " + std::to_string(i), i - 1));
    const auto tree = ArchiveNode::buildTree(snapshot);
    ASSERT_EQ(tree.size(), 1u);
    int levels = 1;
    const ArchiveNode* node = &tree[0];
    while (node->children) {
        node = &node->children->front();
        ++levels;
    }
    // Ids 0 to 32 remain, and 33 to 39 are cut off.
    EXPECT_EQ(levels, 33);
    EXPECT_EQ(node->id(), 32);
}

TEST(ArchiveTreeTest, EqualityAndHashFollowTheArchive) {
    // An absent list and an empty list make the nodes unequal, yet the hash is the same because it
    // does not tell them apart.
    ArchiveNode a{archive(1, "A"), std::nullopt};
    ArchiveNode b{archive(1, "A"), std::vector<ArchiveNode>{}};
    EXPECT_NE(a, b);
    EXPECT_EQ(std::hash<ArchiveNode>()(a), std::hash<ArchiveNode>()(b));
}

TEST(ArchiveTreeTest, FormattedCountGroupsDigitsInTheUsersLocale) {
    // The default locale belongs to the whole process, so it is kept here and restored at the end.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(formattedCount(1234567), "1,234,567");
    EXPECT_EQ(formattedCount(999), "999");
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(formattedCount(12345), "12.345");
    QLocale::setDefault(previous);
}

TEST(PlausibleDateTest, WindowEndsAreInclusive) {
    using namespace std::chrono;
    const Date reference = Date(seconds(1'700'000'000));
    const Date earliest = Date(seconds(-4'543'257'600LL));
    // The upper end is counted from the reference: 1'700'000'000 + 315'360'000 = 2'015'360'000
    // seconds. Each end is accepted, and one second beyond it is refused.
    const Date latest = reference + seconds(315'360'000LL);
    EXPECT_EQ(plausibleCaptureDate(earliest, reference), earliest);
    EXPECT_FALSE(plausibleCaptureDate(earliest - seconds(1), reference));
    EXPECT_EQ(plausibleCaptureDate(latest, reference), latest);
    EXPECT_FALSE(plausibleCaptureDate(latest + seconds(1), reference));
    EXPECT_FALSE(plausibleCaptureDate(std::nullopt, reference));
}

TEST(BookmarkDataTest, RoundTripKeepsEveryByteOfThePath) {
    Bookmark bookmark;
    // The bytes ff and fe are not valid UTF-8, and the quote and newline need escaping in JSON, so
    // the path would not survive as plain JSON text.
    bookmark.path = std::string("/media/disk/\xff\xfe odd \"name\"\n");
    bookmark.device = 2049;
    bookmark.inode = 1234567890123ULL;
    bookmark.birthTime = 1'700'000'000'123'456'789LL;
    bookmark.volumeUUID = "0f8fad5b-d9cb-469f";
    bookmark.volumeName = "Drive";
    bookmark.mountPoint = "/media/disk";
    const auto decoded = Bookmark::decode(bookmark.encode());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->path, bookmark.path);
    EXPECT_EQ(decoded->inode, bookmark.inode);
    EXPECT_EQ(decoded->birthTime, bookmark.birthTime);
    EXPECT_EQ(decoded->volumeUUID, bookmark.volumeUUID);
    EXPECT_TRUE(decoded->scoped);
    const std::string relative =
        R"({"kind":"paxellon-bookmark","version":1,"path":"cmVsYXRpdmU=","device":"1","inode":"2"})";
    EXPECT_FALSE(
        Bookmark::decode(Blob(relative.begin(), relative.end())));  // "relative" is not an absolute path
}
