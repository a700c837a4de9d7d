/*
 * Converts between sidebar items and the string IDs of their rows, and works out which rows to
 * expand or collapse. Archives are written as a-3 and folders as f-3-a/b, where 3 is the archive
 * id. The parent map built from the archive tree lets the expand and collapse functions follow
 * nesting without the tree itself.
 */
#include "LibraryWindow/SidebarItem.h"

#include <QStringList>

#include <functional>
#include <set>

namespace pax {

namespace {

QStringList pathComponents(const std::string& path) {
    // Skipping empty parts makes "/a//b/" and "a/b" yield the same row ID.
    return QString::fromStdString(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

QString folderRowID(std::int64_t archiveID, const QStringList& components) {
    return QStringLiteral("f-%1-").arg(archiveID) + components.join(QLatin1Char('/'));
}

}  // namespace

std::optional<QString> SidebarItem::rowID() const {
    switch (kind) {
        case Kind::archive:
            return QStringLiteral("a-%1").arg(id);
        case Kind::folder:
            return folderRowID(id, pathComponents(path));
        case Kind::all:
        case Kind::collection:
            break;
    }
    return std::nullopt;
}

ArchiveParentMap archiveParentIDs(const std::vector<ArchiveTreeNode>& tree) {
    ArchiveParentMap parents;
    const std::function<void(const ArchiveTreeNode&, std::optional<std::int64_t>)> walk =
        [&](const ArchiveTreeNode& node, std::optional<std::int64_t> parent) {
            // An archive without an id ends the walk here, so its children get no entry either.
            if (!node.archive.id) return;
            if (parent) parents[*node.archive.id] = *parent;
            for (const auto& child : node.children) walk(child, *node.archive.id);
        };
    for (const auto& node : tree) walk(node, std::nullopt);
    return parents;
}

QSet<QString> selectionAncestorIDs(const std::optional<SidebarItem>& selection,
                                   const ArchiveParentMap& parents) {
    QSet<QString> ids;
    if (!selection || !selection->hasArchive()) return ids;
    const std::int64_t archiveID = selection->id;
    if (selection->kind == SidebarItem::Kind::folder) {
        ids.insert(QStringLiteral("a-%1").arg(archiveID));
        const QStringList components = pathComponents(selection->path);
        // Stops short of the folder itself: a/b/c in archive 3 adds f-3-a and f-3-a/b, next to a-3
        // from above.
        for (qsizetype k = 1; k < components.size(); ++k)
            ids.insert(folderRowID(archiveID, components.mid(0, k)));
    }
    std::set<std::int64_t> seen{archiveID};
    for (auto found = parents.find(archiveID); found != parents.end(); found = parents.find(found->second)) {
        if (!seen.insert(found->second).second) break;  // a cycle
        ids.insert(QStringLiteral("a-%1").arg(found->second));
    }
    return ids;
}

QSet<QString> collapsedNodeIDs(const QSet<QString>& expanded, const SidebarNode::Kind& node,
                               const ArchiveParentMap& parents) {
    QSet<QString> result = expanded;
    if (node.kind == SidebarNode::Kind::Case::folder) {
        const QString own = folderRowID(node.archiveID, pathComponents(node.path));
        // The trailing slash keeps siblings apart: closing f-3-a/b removes f-3-a/b/c but not
        // f-3-a/bc.
        const QString inside = own + QLatin1Char('/');
        for (auto it = result.begin(); it != result.end();)
            it = (*it == own || it->startsWith(inside)) ? result.erase(it) : std::next(it);
        return result;
    }
    // The archive and every archive nested in it, at any depth.
    std::set<std::int64_t> closed{node.archiveID};
    // Passes repeat until one adds nothing, because a child may be visited before its parent has
    // been marked closed. The set only grows, so a cycle in the map can't keep this running.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [child, parent] : parents)
            if (closed.contains(parent) && closed.insert(child).second) grew = true;
    }
    for (auto it = result.begin(); it != result.end();) {
        const QStringList parts = it->split(QLatin1Char('-'), Qt::SkipEmptyParts);
        bool ok = false;
        // The second part is the archive id for both kinds of row, so closing an archive drops its
        // folder rows too.
        const qint64 id = parts.size() >= 2 ? parts[1].toLongLong(&ok) : 0;
        it = (ok && closed.contains(id)) ? result.erase(it) : std::next(it);
    }
    return result;
}

std::optional<SidebarItem> sidebarItemForRowID(const QString& rowID) {
    bool ok = false;
    if (rowID.startsWith(QLatin1String("a-"))) {
        const qint64 id = rowID.mid(2).toLongLong(&ok);
        if (ok) return SidebarItem::archive(id);
        return std::nullopt;
    }
    if (rowID.startsWith(QLatin1String("f-"))) {
        // Only the first dash after the id separates, so f-3-a-b gives archive 3 and path a-b.
        const auto dash = rowID.indexOf(QLatin1Char('-'), 2);
        if (dash < 0) return std::nullopt;
        const qint64 id = rowID.mid(2, dash - 2).toLongLong(&ok);
        if (ok) return SidebarItem::folder(id, rowID.mid(dash + 1).toStdString());
    }
    return std::nullopt;
}

}  // namespace pax
