/*
 * Checks how a library scope turns into request fields and breadcrumbs, and how scopes compare and
 * hash. The same folder path is treated differently by each: the request trims its outer slashes,
 * the breadcrumbs split it into components, and equality takes it exactly as given.
 */
#include "Browse/LibraryScope.h"

#include <QSet>

#include <gtest/gtest.h>

#include <unordered_set>

namespace pax {
namespace {

using Fields = LibraryScope::RequestFields;

TEST(LibraryScopeTests, RequestFieldsTrimOnlyTheEndsOfAFolderPath) {
    struct Case {
        LibraryScope scope;
        Fields fields;
    };
    // An archive and a collection may share the number 4, so each must fill its own field and
    // leave the other unset.
    const std::vector<Case> cases = {
        {LibraryScope::all(), {}},
        {LibraryScope::archive(4, "Card"), {4, std::nullopt, std::nullopt}},
        {LibraryScope::collection(4, "Trips"), {std::nullopt, std::nullopt, 4}},
        {LibraryScope::folder(4, "Card", "/2019/Trip/"), {4, "2019/Trip", std::nullopt}},
        {LibraryScope::folder(4, "Card", "a//b"), {4, "a//b", std::nullopt}},
        // The archive's root: no folder path at all.
        {LibraryScope::folder(4, "Card", ""), {4, std::nullopt, std::nullopt}},
        {LibraryScope::folder(4, "Card", "/"), {4, std::nullopt, std::nullopt}},
        {LibraryScope::folder(4, "Card", "///"), {4, std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        const auto fields = c.scope.requestFields();
        EXPECT_EQ(fields.scope, c.fields.scope);
        EXPECT_EQ(fields.folderPath, c.fields.folderPath);
        EXPECT_EQ(fields.collectionID, c.fields.collectionID);
    }
}

TEST(LibraryScopeTests, BreadcrumbsRunFromTheArchiveDownToTheFolder) {
    const auto archive = LibraryScope::archive(4, "Card");
    const auto folder = [](std::string path) { return LibraryScope::folder(4, "Card", std::move(path)); };
    struct Case {
        LibraryScope scope;
        std::vector<LibraryScope> crumbs;
    };
    // Each crumb holds the whole path down to its level, without outer slashes: "/2019/Trip/"
    // gives the archive, "2019" and "2019/Trip". Scopes outside an archive have no trail.
    const std::vector<Case> cases = {
        {LibraryScope::all(), {}},
        {LibraryScope::collection(4, "Trips"), {}},
        {archive, {archive}},
        {folder("/2019/Trip/"), {archive, folder("2019"), folder("2019/Trip")}},
        // A doubled slash collapses here though the request keeps it.
        {folder("a//b"), {archive, folder("a"), folder("a/b")}},
        {folder(""), {archive}},
        {folder("/"), {archive}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.scope.breadcrumbs(), c.crumbs);
}

// The folders "" and "/" are unequal here although both give the same request fields and the same
// single crumb. Names count as well: archive 4 differs between "Card" and "Card 2".
TEST(LibraryScopeTests, ScopesAreEqualOnlyInTheSameCaseWithTheSameValues) {
    // Each scope differs from every other one in the list.
    const std::vector<LibraryScope> distinct = {
        LibraryScope::all(),
        LibraryScope::archive(4, "Card"),
        LibraryScope::archive(4, "Card 2"),
        LibraryScope::archive(5, "Card"),
        LibraryScope::collection(4, "Card"),
        LibraryScope::folder(4, "Card", ""),
        LibraryScope::folder(4, "Card", "/"),
        LibraryScope::folder(4, "Card", "2019"),
        LibraryScope::folder(4, "Card", "/2019/"),
        LibraryScope::folder(4, "Other", "2019"),
        LibraryScope::folder(5, "Card", "2019"),
    };
    std::unordered_set<LibraryScope> stdSet;
    QSet<LibraryScope> qtSet;
    for (std::size_t i = 0; i < distinct.size(); ++i) {
        // Runs over both orders of each pair and each scope against itself, so equality is also
        // checked to be symmetric and reflexive.
        for (std::size_t j = 0; j < distinct.size(); ++j)
            EXPECT_EQ(distinct[i] == distinct[j], i == j) << i << " " << j;
        stdSet.insert(distinct[i]);
        qtSet.insert(distinct[i]);
    }
    // A set would come out smaller if it took two of the scopes for the same one.
    EXPECT_EQ(stdSet.size(), distinct.size());
    EXPECT_EQ(qtSet.size(), qsizetype(distinct.size()));
    // Equal values made apart hash alike and are found.
    for (const auto& scope : distinct) {
        const LibraryScope copy = scope;
        // A hashed set searches by hash first, so equal scopes with different hashes could be
        // missed.
        EXPECT_EQ(copy.hash(), scope.hash());
        EXPECT_TRUE(stdSet.contains(copy));
        EXPECT_TRUE(qtSet.contains(copy));
    }
}

}  // namespace
}  // namespace pax
