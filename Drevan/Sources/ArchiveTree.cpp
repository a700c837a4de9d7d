/*
 * Turns the flat archive list of a library snapshot into nested nodes, and formats counts for
 * display. Building first splits the archives into roots and per-parent child lists that hold
 * pointers into the snapshot, then sorts the roots and copies each subtree out recursively, so the
 * snapshot must stay unchanged only during the call.
 */
#include "Sources/ArchiveTree.h"

#include <QLocale>

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>

namespace pax {

namespace {

// Roots have depth 0, so nodes at depth 32 are still made but come back as leaves even if they
// have children; this bounds the recursion.
constexpr int kDeepestLevel = 32;

// Composed and decomposed forms of an accented letter compare equal after this. The order is by
// UTF-8 bytes, so "Z" sorts before "a".
std::string normalisedName(const std::string& name) {
    return QString::fromStdString(name).normalized(QString::NormalizationForm_C).toStdString();
}

void sortSiblings(std::vector<const ArchiveDTO*>& archives) {
    std::stable_sort(archives.begin(), archives.end(), [](const ArchiveDTO* a, const ArchiveDTO* b) {
        if (a->sortOrder != b->sortOrder) return a->sortOrder < b->sortOrder;
        return normalisedName(a->name) < normalisedName(b->name);
    });
}

ArchiveNode makeNode(const ArchiveDTO& archive, int depth,
                     std::unordered_map<std::int64_t, std::vector<const ArchiveDTO*>>& childrenOf) {
    ArchiveNode node{archive, std::nullopt};
    if (depth >= kDeepestLevel) return node;
    auto it = childrenOf.find(archive.id);
    if (it == childrenOf.end() || it->second.empty()) return node;
    auto children = it->second;
    sortSiblings(children);
    std::vector<ArchiveNode> made;
    made.reserve(children.size());
    for (const ArchiveDTO* child : children) made.push_back(makeNode(*child, depth + 1, childrenOf));
    node.children = std::move(made);
    return node;
}

}  // namespace

std::vector<ArchiveNode> ArchiveNode::buildTree(const LibrarySnapshotDTO& snapshot) {
    std::unordered_map<std::int64_t, const ArchiveDTO*> byId;
    for (const auto& archive : snapshot.archives) byId.emplace(archive.id, &archive);

    std::vector<const ArchiveDTO*> roots;
    std::unordered_map<std::int64_t, std::vector<const ArchiveDTO*>> childrenOf;
    for (const auto& archive : snapshot.archives) {
        // An archive whose parent is absent from the snapshot, or is itself, becomes a root;
        // otherwise it would vanish from the tree.
        if (!archive.parentID || !byId.count(*archive.parentID) || *archive.parentID == archive.id)
            roots.push_back(&archive);
        else
            childrenOf[*archive.parentID].push_back(&archive);
    }

    std::unordered_map<std::int64_t, std::size_t> position;
    for (std::size_t i = 0; i < snapshot.browseRoots.size(); ++i)
        position.emplace(snapshot.browseRoots[i], i);
    // Listed roots come first: with browse roots 7, 3, archive 7 gets 0, 3 gets 1, and the others
    // share this maximum and fall through to sort order and name.
    const std::size_t unlisted = std::numeric_limits<std::size_t>::max();
    auto positionOf = [&](const ArchiveDTO* archive) {
        auto it = position.find(archive->id);
        return it == position.end() ? unlisted : it->second;
    };
    std::stable_sort(roots.begin(), roots.end(), [&](const ArchiveDTO* a, const ArchiveDTO* b) {
        const auto pa = positionOf(a), pb = positionOf(b);
        if (pa != pb) return pa < pb;
        if (a->sortOrder != b->sortOrder) return a->sortOrder < b->sortOrder;
        return normalisedName(a->name) < normalisedName(b->name);
    });

    std::vector<ArchiveNode> tree;
    tree.reserve(roots.size());
    for (const ArchiveDTO* root : roots) tree.push_back(makeNode(*root, 0, childrenOf));
    return tree;
}

QString formattedCount(std::int64_t count) {
    // A fresh locale each time follows changes of the user's setting.
    return QLocale().toString(static_cast<qlonglong>(count));
}

}  // namespace pax
