// The archive tree (archives nested by their root folders), the sidebar's
// nodes, and the archives that make up the whole library.

#include "Store/AppSettings.h"
#include "Store/LibraryArchives.h"

#include <QDir>

#include <algorithm>
#include <functional>
#include <map>

namespace pax {

namespace {

// A root folder with dot segments resolved and no trailing slash.
std::string rootPath(const Archive& archive) {
    // An empty result stands for a place not known yet. buildArchiveTree puts such an archive at
    // the top level and doesn't nest others in it. Otherwise /mnt/a/../b/ becomes /mnt/b, which
    // lets roots be compared as plain text.
    if (!archive.lastResolvedPath || archive.lastResolvedPath->empty()) return {};
    return QDir::cleanPath(QString::fromStdString(*archive.lastResolvedPath)).toStdString();
}

bool sameArchive(const Archive& a, const Archive& b) {
    return a.id == b.id;  // two archives without an id count as the same
}

// Code-point order of UTF-8 texts is their byte order.
void sortByName(std::vector<std::size_t>& indices, const ArchiveList& archives) {
    // The sort is stable, so archives with equal names keep their order from the archive list.
    std::stable_sort(indices.begin(), indices.end(),
                     [&](std::size_t a, std::size_t b) { return archives[a].name < archives[b].name; });
}

// Copies the archive at this index and builds its children the same way. The recursion ends
// because a child's root is longer than its parent's, so no archive can come back below itself.
ArchiveTreeNode treeNode(std::size_t index, const ArchiveList& archives,
                         const std::map<std::size_t, std::vector<std::size_t>>& children) {
    ArchiveTreeNode node{archives[index], {}};
    const auto found = children.find(index);
    if (found != children.end())
        for (const auto child : found->second) node.children.push_back(treeNode(child, archives, children));
    return node;
}

// Turns 2020/trip/raw into 2020/trip. A path without a slash gives an empty text, which
// folderNodes takes as top level.
std::string parentPath(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Builds the folder tree in two steps: the flat paths are grouped by parent, then nodes are made
// from the top down. A folder is reached only through its parent, so it shows up only if each
// folder above it has an entry in counts as well.
std::vector<SidebarNode> folderNodes(std::int64_t archiveID,
                                     const std::map<std::string, std::int64_t>& counts) {
    std::map<std::string, std::vector<std::string>> listed;  // parent → paths, in path order
    std::vector<std::string> top;
    for (const auto& [path, count] : counts) {
        const auto parent = parentPath(path);
        if (parent.empty())
            top.push_back(path);
        else
            listed[parent].push_back(path);
    }
    // A std::function is used because the lambda calls itself by name. It refers to the locals
    // here and mustn't outlive this call.
    const std::function<SidebarNode(const std::string&)> node = [&](const std::string& path) {
        SidebarNode made;
        // The archive's id is part of the node id, so the same folder name in two archives gives
        // two ids, such as f-7-2020 and f-8-2020.
        made.id = QStringLiteral("f-%1-").arg(archiveID) + QString::fromStdString(path);
        made.kind = SidebarNode::Kind::folderNode(archiveID, path);
        const auto slash = path.rfind('/');
        made.title = QString::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1));
        made.systemImage = QStringLiteral("folder");
        // The lookup can't throw, because each path in top and listed came from a key of counts.
        made.count = counts.at(path);
        const auto found = listed.find(path);
        if (found != listed.end())
            for (const auto& child : found->second) made.children.push_back(node(child));
        return made;
    };
    std::vector<SidebarNode> nodes;
    for (const auto& path : top) nodes.push_back(node(path));
    return nodes;
}

// Nested archives come before the archive's own folders. An archive without an entry in counts
// still gets its node, only without folders.
SidebarNode archiveNode(const ArchiveTreeNode& tree, const FolderCounts& counts) {
    const std::int64_t id = tree.identity();
    SidebarNode node;
    node.id = QStringLiteral("a-%1").arg(id);
    node.kind = SidebarNode::Kind::archiveNode(id);
    node.title = QString::fromStdString(tree.archive.name);
    node.systemImage = QStringLiteral("externaldrive.fill");
    for (const auto& child : tree.children) node.children.push_back(archiveNode(child, counts));
    const auto found = counts.find(id);
    if (found != counts.end())
        for (auto& folder : folderNodes(id, found->second)) node.children.push_back(std::move(folder));
    return node;
}

}  // namespace

// Compares each archive with all the others and nests it in the one whose root is the longest
// folder above its own. With roots /mnt/p, /mnt/p/2020 and /mnt/p/2020/raw, the last has two
// candidates of 6 and 11 characters and goes under the second.
std::vector<ArchiveTreeNode> LibraryArchives::buildArchiveTree(const ArchiveList& archives) {
    std::vector<std::string> roots;
    roots.reserve(archives.size());
    for (const auto& archive : archives) roots.push_back(rootPath(archive));

    std::map<std::size_t, std::vector<std::size_t>> children;
    std::vector<std::size_t> top;
    for (std::size_t a = 0; a < archives.size(); ++a) {
        std::optional<std::size_t> parent;
        for (std::size_t b = 0; b < archives.size() && !roots[a].empty(); ++b) {
            if (sameArchive(archives[a], archives[b]) || roots[b].empty()) continue;
            const auto& uuidA = archives[a].volumeUUID;
            const auto& uuidB = archives[b].volumeUUID;
            // Different volumes don't nest even when the paths do, as with a drive mounted inside
            // another archive's folder. If either UUID is unknown, the paths alone decide.
            if (uuidA && uuidB && *uuidA != *uuidB) continue;
            // The added slash keeps /mnt/photos2 from counting as a folder inside /mnt/photos. It
            // also keeps two archives with the same root side by side.
            const std::string prefix = roots[b] + "/";
            if (roots[a].compare(0, prefix.size(), prefix) != 0) continue;
            // Only a strictly longer root replaces the candidate, so of two possible parents with
            // the same root the earlier one in the list wins.
            if (!parent || roots[b].size() > roots[*parent].size()) parent = b;
        }
        if (parent && archives[*parent].id)
            children[*parent].push_back(a);
        else
            top.push_back(a);
    }
    // The top level keeps the user's order (the sidebar drags it); nested
    // archives go by name.
    for (auto& [parent, list] : children) sortByName(list, archives);
    std::vector<ArchiveTreeNode> nodes;
    for (const auto index : top) nodes.push_back(treeNode(index, archives, children));
    return nodes;
}

// Built on first use and kept. A change to the archives has to empty links_.cachedArchiveTree, or
// the old tree is returned again. The reference is good only while that cached object lives, so
// don't hold it across an await.
const std::vector<ArchiveTreeNode>& LibraryArchives::archiveTree() {
    assertMainThread();
    if (!links_.cachedArchiveTree)
        links_.cachedArchiveTree =
            std::make_shared<const std::vector<ArchiveTreeNode>>(buildArchiveTree(links_.archives.get()));
    return *links_.cachedArchiveTree;
}

// Kept like the tree it is built from, but it also depends on the folder counts, so a change to
// either has to empty this cache.
const std::vector<SidebarNode>& LibraryArchives::sidebarNodes() {
    assertMainThread();
    if (!links_.cachedSidebarNodes) {
        std::vector<SidebarNode> nodes;
        for (const auto& tree : archiveTree()) {
            if (tree.archive.kind == ArchiveKind::photosLibrary) continue;
            nodes.push_back(archiveNode(tree, links_.folderCountsByArchive.get()));
        }
        links_.cachedSidebarNodes = std::make_shared<const std::vector<SidebarNode>>(std::move(nodes));
    }
    return *links_.cachedSidebarNodes;
}

bool LibraryArchives::hasPhotosLibraryArchive() const {
    assertMainThread();
    return std::any_of(links_.archives->begin(), links_.archives->end(),
                       [](const Archive& archive) { return archive.kind == ArchiveKind::photosLibrary; });
}

// Gives the top level in tree order. Archives nested in another are left out, as is a top-level
// one without an id.
IDList LibraryArchives::rootArchiveIDs() {
    assertMainThread();
    IDList ids;
    for (const auto& node : archiveTree())
        if (node.archive.id) ids.push_back(*node.archive.id);
    return ids;
}

IDList LibraryArchives::browseRootArchiveIDs() {
    assertMainThread();
    IDList roots = rootArchiveIDs();
    // The roots need filtering only when the setting hides the photos library and there is such an
    // archive.
    if (context_.settings->includePhotosLibrary() || !hasPhotosLibraryArchive()) return roots;
    IDSet photos;
    for (const auto& archive : links_.archives.get())
        if (archive.kind == ArchiveKind::photosLibrary && archive.id) photos.insert(*archive.id);
    std::erase_if(roots, [&](std::int64_t id) { return photos.contains(id); });
    return roots;
}

// No value means that no list of archives is needed, either because one archive is already chosen
// or because the roots are all there is. With archives 1, 2 and 3, where 3 is nested in 1, the
// roots {1, 2} differ from the whole set and are returned.
std::optional<IDList> LibraryArchives::browseArchiveRestriction(OptionalID archiveID) {
    assertMainThread();
    if (archiveID) return std::nullopt;
    IDList roots = browseRootArchiveIDs();
    IDSet all;
    for (const auto& archive : links_.archives.get())
        if (archive.id) all.insert(*archive.id);
    // Compared as sets, because the roots follow the tree's order and an order alone is no
    // restriction.
    if (IDSet(roots.begin(), roots.end()) == all) return std::nullopt;
    return roots;
}

}  // namespace pax
