#pragma once

// The expandable tree of a remote library tab's sidebar: which rows are
// expanded (by tree key) and one folder list per archive or folder row that
// was asked for, loaded once, and loaded again after a reconnection when it
// failed or never finished. Owned by the tab's view. Main thread only.

#include "Browse/FolderListModel.h"
#include "Browse/LibraryScope.h"
#include "Browse/RemoteHostSession.h"

#include <QObject>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace pax {

// "a-<archive id>" for an archive, "f-<archive id>-<path as held>" for a
// folder; none for a collection or everything.
std::optional<std::string> sidebarTreeKey(const LibraryScope& scope);

// The keys of every row that must be open for the scope's row to show: its
// parent archives (at most 32), its archive and its parent folders; never its own.
std::set<std::string> sidebarRevealKeys(const LibraryScope& scope,
                                        const std::optional<LibrarySnapshotDTO>& snapshot);

// The scopes from the archive down to the scope itself.
std::vector<LibraryScope> scopeTrail(const LibraryScope& scope);

class RemoteSidebarTree final : public QObject {
    Q_OBJECT

public:
    explicit RemoteSidebarTree(std::shared_ptr<RemoteHostSession> session, QObject* parent = nullptr);

    const std::set<std::string>& expanded() const { return expanded_; }
    // Tells observers only when the set changes.
    void setExpanded(std::set<std::string> keys);
    const std::map<std::string, FolderListModel*>& lists() const { return lists_; }
    const std::shared_ptr<RemoteHostSession>& session() const { return session_; }

    // The scope's folder list, made on first need; a list neither loaded nor
    // loading starts its load. None for a collection or everything.
    FolderListModel* list(const LibraryScope& scope);
    bool isExpanded(const std::string& key) const { return expanded_.contains(key); }
    void setIsExpanded(const std::string& key, bool expanded);
    // Opens every row above the scope's; never closes one.
    void reveal(const LibraryScope& scope);
    // Loads again every list that failed or never finished loading.
    void reloadStale();

Q_SIGNALS:
    void expandedChanged();
    void listsChanged();

private:
    std::shared_ptr<RemoteHostSession> session_;
    std::set<std::string> expanded_;
    std::map<std::string, FolderListModel*> lists_;
};

}  // namespace pax
