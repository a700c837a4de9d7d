/*
 * Derives string keys and ancestor scopes from a library scope, and uses them to track which rows
 * are open and which folder lists exist. The free functions work from their arguments alone; the
 * class applies them to its own state. Toggling and revealing both hand a complete new set to
 * setExpanded, the one place that stores it and signals. Lists are made lazily under the same
 * keys, parented to the tree, and stay in the map once made.
 */
#include "RemoteBrowser/RemoteSidebarTree.h"

#include "Platform/MainThread.h"

#include <algorithm>

namespace pax {

// The prefix keeps archives and folders apart: archive 7 gives "a-7", and its folder "2024/May"
// gives "f-7-2024/May". The path is not normalised, so "May" and "May/" are different keys.
std::optional<std::string> sidebarTreeKey(const LibraryScope& scope) {
    if (const auto* archive = scope.asArchive()) return "a-" + std::to_string(archive->id);
    if (const auto* folder = scope.asFolder())
        return "f-" + std::to_string(folder->archiveID) + "-" + folder->path;
    return std::nullopt;
}

// Every return holds at least one scope, which lets sidebarRevealKeys drop the last one without a
// check.
std::vector<LibraryScope> scopeTrail(const LibraryScope& scope) {
    if (scope.asArchive()) return {scope};
    const auto* folder = scope.asFolder();
    if (!folder) return {scope};
    std::vector<LibraryScope> trail{LibraryScope::archive(folder->archiveID, folder->archiveName)};
    std::string prefix;
    std::size_t start = 0;
    // Empty segments add no step. "2024//May" yields the archive, then "2024", then "2024/May".
    // With a trailing slash, start reaches size(), the segment is empty and the loop breaks.
    while (start <= folder->path.size()) {
        const auto slash = folder->path.find('/', start);
        const auto end = slash == std::string::npos ? folder->path.size() : slash;
        if (end > start) {
            if (!prefix.empty()) prefix += '/';
            prefix += folder->path.substr(start, end - start);
            trail.push_back(LibraryScope::folder(folder->archiveID, folder->archiveName, prefix));
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return trail;
}

std::set<std::string> sidebarRevealKeys(const LibraryScope& scope,
                                        const std::optional<LibrarySnapshotDTO>& snapshot) {
    std::set<std::string> keys;
    std::optional<std::int64_t> archiveID;
    if (const auto* archive = scope.asArchive()) archiveID = archive->id;
    if (const auto* folder = scope.asFolder()) archiveID = folder->archiveID;
    if (!archiveID) return keys;
    if (snapshot) {
        const auto find = [&](std::int64_t id) -> const ArchiveDTO* {
            const auto found = std::find_if(snapshot->archives.begin(), snapshot->archives.end(),
                                            [id](const ArchiveDTO& archive) { return archive.id == id; });
            return found == snapshot->archives.end() ? nullptr : &*found;
        };
        // Only parent ids are inserted in this walk, so an archive scope's own key stays out. A
        // parent that the snapshot lacks still gets its key, and then the walk ends.
        const ArchiveDTO* current = find(*archiveID);
        // A parent chain that loops ends at the bound like a long one.
        for (int parents = 0; current && current->parentID && parents < 32; ++parents) {
            keys.insert("a-" + std::to_string(*current->parentID));
            current = find(*current->parentID);
        }
    }
    auto trail = scopeTrail(scope);
    trail.pop_back();
    for (const auto& step : trail)
        if (auto key = sidebarTreeKey(step)) keys.insert(std::move(*key));
    return keys;
}

RemoteSidebarTree::RemoteSidebarTree(std::shared_ptr<RemoteHostSession> session, QObject* parent)
    : QObject(parent), session_(std::move(session)) {}

void RemoteSidebarTree::setExpanded(std::set<std::string> keys) {
    assertMainThread("RemoteSidebarTree");
    if (keys == expanded_) return;
    expanded_ = std::move(keys);
    Q_EMIT expandedChanged();
}

FolderListModel* RemoteSidebarTree::list(const LibraryScope& scope) {
    const auto key = sidebarTreeKey(scope);
    if (!key) return nullptr;
    auto found = lists_.find(*key);
    if (found == lists_.end()) {
        // Inserting into a std::map leaves its iterators valid, so found survives a listsChanged
        // handler that asks for another list.
        found = lists_.emplace(*key, new FolderListModel(session_, scope, this)).first;
        Q_EMIT listsChanged();
    }
    FolderListModel* list = found->second;
    if (!list->hasLoaded() && !list->isLoading()) list->reload();
    return list;
}

void RemoteSidebarTree::setIsExpanded(const std::string& key, bool expanded) {
    assertMainThread("RemoteSidebarTree");
    // Edits a copy, because setExpanded compares with the stored set; a change made in place would
    // look like no change and emit nothing.
    auto keys = expanded_;
    if (expanded)
        keys.insert(key);
    else
        keys.erase(key);
    setExpanded(std::move(keys));
}

void RemoteSidebarTree::reveal(const LibraryScope& scope) {
    auto keys = expanded_;
    for (auto& key : sidebarRevealKeys(scope, session_->snapshot())) keys.insert(std::move(key));
    setExpanded(std::move(keys));
}

void RemoteSidebarTree::reloadStale() {
    // Unlike list(), this does not consult isLoading(), so a first load still under way is asked
    // for again too.
    for (const auto& [key, list] : lists_)
        if (list->lastError() || !list->hasLoaded()) list->reload();
}

}  // namespace pax
