#pragma once

// The sidebar's selection and the row ids of the archive tree, with the pure
// rules that tie them together: which rows contain a selection, which rows a
// reveal opens and which a collapse closes.

#include "Store/SidebarNodes.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pax {

struct SidebarItem {
    enum class Kind { all, archive, folder, collection };
    Kind kind = Kind::all;
    std::int64_t id = 0;  // archive or collection id
    std::string path;     // folder only, relative to the archive root

    static SidebarItem all() { return {}; }
    static SidebarItem archive(std::int64_t archiveID) { return {Kind::archive, archiveID, {}}; }
    static SidebarItem folder(std::int64_t archiveID, std::string folderPath) {
        return {Kind::folder, archiveID, std::move(folderPath)};
    }
    static SidebarItem collection(std::int64_t collectionID) { return {Kind::collection, collectionID, {}}; }

    bool hasArchive() const { return kind == Kind::archive || kind == Kind::folder; }
    // "a-<id>" or "f-<id>-<path>" (empty path components dropped); none for all
    // media and collections, which have no row in the tree.
    std::optional<QString> rowID() const;

    friend bool operator==(const SidebarItem&, const SidebarItem&) = default;
};

// Nested archive id → the id of the archive it lies in.
using ArchiveParentMap = std::map<std::int64_t, std::int64_t>;

ArchiveParentMap archiveParentIDs(const std::vector<ArchiveTreeNode>& tree);

// The row ids that contain the selection (never its own).
QSet<QString> selectionAncestorIDs(const std::optional<SidebarItem>& selection,
                                   const ArchiveParentMap& parents);

// The open rows after closing `node`: an archive closes its folders and every
// archive nested in it with theirs; a folder closes its subfolders.
QSet<QString> collapsedNodeIDs(const QSet<QString>& expanded, const SidebarNode::Kind& node,
                               const ArchiveParentMap& parents);

// The selection a row id stands for; none for an id that is not a row's.
std::optional<SidebarItem> sidebarItemForRowID(const QString& rowID);

}  // namespace pax
