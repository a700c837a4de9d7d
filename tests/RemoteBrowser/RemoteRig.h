/*
 * Scripts a test host's answers so that a connecting session gets the snapshot and folder lists a
 * test supplies. RemoteRig's constructor registers one answer for the library and one for folder
 * browsing. Folder requests look in a shared map when they arrive, so folderList() works before or
 * after connect(), while a changed snapshot needs another serve(). connect() makes the session and
 * waits until it has read the snapshot.
 */
#pragma once

// A client session against a host core on 127.0.0.1 that serves a library
// snapshot and folder lists the test writes, for the remote browser's models.

#include "../RemoteClient/SessionRig.h"
#include "support/Eventually.h"

#include "PaxellonKit/Core/FolderMessages.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/RemoteHostDelegate.h"

#include <map>
#include <memory>
#include <string>

namespace pax::testing {

inline ArchiveDTO archiveDTO(std::int64_t id, std::string name,
                             std::optional<std::int64_t> parent = std::nullopt) {
    ArchiveDTO archive;
    archive.id = id;
    archive.name = std::move(name);
    archive.parentID = parent;
    archive.totalPhotos = 1200;
    // The ID doubles as the sort order, so archives made here are ordered by ID unless a test
    // changes it.
    archive.sortOrder = id;
    return archive;
}

struct RemoteRig {
    SessionRig rig;
    // Folder lists by "<archive id>:<path>" ("" for the archive's top).
    std::shared_ptr<std::map<std::string, FolderListDTO>> folders =
        std::make_shared<std::map<std::string, FolderListDTO>>();

    explicit RemoteRig(LibrarySnapshotDTO snapshot, bool canEdit = false) {
        // Editing is granted to the peers the delegate already holds, before any session connects.
        rig.host.delegate->with([&](kittest::TestHostDelegate::State& state) {
            if (canEdit)
                for (auto& peer : state.peers)
                    peer.rights.insert(std::string(TrustedPeer::collectionEditingRight));
        });
        serve(std::move(snapshot));
        // The handler keeps its own shared pointer to the map, so it does not refer to this rig
        // and still sees lists added later.
        auto lists = folders;
        rig.host.delegate->with([lists](kittest::TestHostDelegate::State& state) {
            state.answers[std::string(RemoteOp::browseFolders)] = [lists](const RemoteRequest& request) {
                const auto asked = RemoteProtocol::decodeBody<FolderRequestDTO>(request.body);
                // An absent path becomes the empty string, as in folderList(): the top of archive
                // 7 is "7:", and its folder a/b is "7:a/b".
                const auto key = std::to_string(asked.archiveID) + ":" + asked.normalizedPath().value_or("");
                const auto found = lists->find(key);
                if (found == lists->end()) return RemoteReply::failure(404, "no such folder");
                return RemoteReply::json(found->second);
            };
        });
    }

    // Replaces the earlier answer whole. The handler owns a copy, so later edits to the caller's
    // snapshot are not served.
    void serve(LibrarySnapshotDTO snapshot) {
        if (snapshot.hostName.empty()) snapshot.hostName = "Studio";
        rig.host.delegate->with([snapshot](kittest::TestHostDelegate::State& state) {
            state.answers[std::string(RemoteOp::librarySnapshot)] = [snapshot](const RemoteRequest&) {
                return RemoteReply::json(snapshot);
            };
        });
    }

    void folderList(std::int64_t archiveID, const std::string& path, std::vector<FolderDTO> list,
                    bool truncated = false) {
        FolderListDTO reply;
        reply.archiveID = archiveID;
        // For the archive's top the reply leaves folderPath unset, though its map key still ends
        // in an empty path.
        if (!path.empty()) reply.folderPath = path;
        reply.folders = std::move(list);
        reply.isTruncated = truncated;
        (*folders)[std::to_string(archiveID) + ":" + path] = std::move(reply);
    }

    int requests(std::string_view op) { return rig.handledCount(std::string(op)); }

    // Connects and waits for the snapshot.
    HostSession& connect() {
        HostSession& session = rig.make();
        session.connect();
        // Throws on a timeout, so no test goes on with a session that lacks its snapshot.
        if (!eventually([&] { return session.snapshot().has_value(); }))
            throw std::runtime_error("the session never read the host's library");
        return session;
    }
};

inline FolderDTO folderDTO(std::string path, std::int64_t count = 3, bool hasSubfolders = false) {
    FolderDTO folder;
    // The name has to be taken before path is moved from on the next line.
    folder.name = FolderTree::folderName(path);
    folder.path = std::move(path);
    folder.itemCount = count;
    folder.hasSubfolders = hasSubfolders;
    return folder;
}

}  // namespace pax::testing
