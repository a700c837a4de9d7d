/*
 * Puts a RemoteDetailModel on a client session whose host answers from a HostScript that the test
 * can change. The DetailRig constructor installs the answers and creates the session; open() then
 * connects, waits for the library snapshot and attaches the detail to a scope. From there the
 * detail's requests reach the handlers set up by serve(), which take their replies from the script
 * and note some of what was asked. Tests go through read() to change or inspect the script,
 * because the handlers use the same data under its lock.
 */
#pragma once

// A remote library detail over a client session connected to a scripted host
// core on 127.0.0.1: browse pages per scope, filter choices that name the
// scope and the Photos choice they were asked for, text and image searches
// with ranked hits, and suggestions. The test's hooks record what the detail
// asked of the tab.

#include "RemoteRig.h"
#include "support/TestSupport.h"

#include "RemoteBrowser/RemoteDetailModel.h"
#include "RemoteClient/BrowseModel.h"
#include "RemoteClient/HostPreferences.h"
#include "RemoteClient/HostSession.h"
#include "RemoteClient/SearchModel.h"

#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/Core/SearchMessages.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <mutex>

namespace pax::testing {

using State = kittest::TestHostDelegate::State;

// What the scripted host holds and what it was asked.
struct HostScript {
    // Taken by the handlers that use the script and by DetailRig::read(), so a test can change an
    // answer while the session is running.
    std::mutex mutex;
    // Photos per scope: "all", "a<id>", "c<id>".
    std::map<std::string, std::int64_t> counts{{"all", 300}, {"a4", 250}, {"a5", 10}, {"c9", 30}, {"c10", 0}};
    // Any other value makes page requests fail with that status; the request is still recorded
    // first.
    int pageStatus = 200;
    std::vector<std::int64_t> hits;  // ranked ids of every text search
    std::vector<std::string> suggestions{"beach", "snow"};
    // Browse pages name each photo this, then its id and ".JPG", unless renamed.
    std::string fileNamePrefix = "IMG_";
    // Keyed by photo id. The value replaces the whole name, with no prefix or extension added.
    std::map<std::int64_t, std::string> renamed;
    std::vector<ScopeRequestDTO> optionRequests;
    std::vector<BrowseQueryDTO> pageRequests;
    int imageSearches = 0;
};

// Builds the keys used in HostScript::counts. A collection wins over an archive, so archive 4 with
// collection 9 gives "c9". There is no key for a folder.
inline std::string scopeKey(std::optional<std::int64_t> archive, std::optional<std::int64_t> collection) {
    if (collection) return "c" + std::to_string(*collection);
    if (archive) return "a" + std::to_string(*archive);
    return "all";
}

// The ids match the keys in HostScript::counts, and the count and page replies repeat revision 7,
// so these values change together.
inline LibrarySnapshotDTO librarySnapshot() {
    LibrarySnapshotDTO snapshot;
    snapshot.hostName = "Studio";
    snapshot.libraryRevision = 7;
    snapshot.collectionsRevision = 3;
    snapshot.searchIndexGeneration = 2;
    snapshot.canSearch = true;
    snapshot.archives = {archiveDTO(4, "Summer"), archiveDTO(5, "Winter")};
    snapshot.collections = {{9, "Trips", 30}, {10, "Empty", 0}};
    return snapshot;
}

struct DetailRig {
    // Declared before detail, so detail is destroyed while the rig still exists.
    SessionRig rig;
    std::shared_ptr<HostScript> script = std::make_shared<HostScript>();
    RemoteDetailModel detail;
    std::vector<LibraryScope> shown;
    std::vector<QString> reports;
    // Whether the sidebar follows a scope the detail asks to show.
    bool sidebarFollows = true;

    // The answers are in place before make() creates the session, so its first request already
    // finds them.
    explicit DetailRig(std::set<std::string> features = RemoteProtocol::features(),
                       LibrarySnapshotDTO snapshot = librarySnapshot(), bool canEdit = false) {
        // The script answers scored searches, not kept snapshots.
        features.erase(std::string(RemoteProtocol::featureSearchSnapshots));
        rig.host.delegate->with([&](State& state) {
            state.greeting.features = std::move(features);
            state.greeting.settings.includePhotosLibrary = true;
            if (canEdit)
                for (auto& peer : state.peers)
                    peer.rights.insert(std::string(TrustedPeer::collectionEditingRight));
            serve(state, snapshot);
        });
        // The host's saved view outlives a session: each test starts from the default.
        rig.make().preferences().setFilters(LibraryFiltersDTO::empty());
        // Relevance is the default order; while browsing, the detail shows it as newest capture
        // first.
        rig.session->preferences().setSort(PhotoSortDTO::relevance);
    }

    void serve(State& state, LibrarySnapshotDTO snapshot) {
        // The handlers keep a reference to the script and not to the rig, so the script lives as
        // long as the handlers that use it.
        auto s = script;
        state.answers[std::string(RemoteOp::librarySnapshot)] = [snapshot](const RemoteRequest&) {
            return RemoteReply::json(snapshot);
        };
        state.answers[std::string(RemoteOp::browseCount)] = [s](const RemoteRequest& request) {
            const auto query = RemoteProtocol::decodeBody<BrowseQueryDTO>(request.body);
            std::lock_guard lock(s->mutex);
            BrowseCountDTO counted;
            counted.libraryRevision = 7;
            // A key that is not in the map is added with zero, so an unknown scope counts as
            // empty.
            counted.count = s->counts[scopeKey(query.scope, query.collectionID)];
            return RemoteReply::json(counted);
        };
        state.answers[std::string(RemoteOp::browsePage)] = [s](const RemoteRequest& request) {
            const auto query = RemoteProtocol::decodeBody<BrowseQueryDTO>(request.body);
            std::lock_guard lock(s->mutex);
            s->pageRequests.push_back(query);
            if (s->pageStatus != 200) return RemoteReply::failure(s->pageStatus, "the disk is asleep");
            // Ids tell where a photo came from: the whole library starts at 1, archive 4 at 4001,
            // and a collection at 90001 whichever collection it is.
            const std::int64_t base = query.collectionID ? 90000 : query.scope.value_or(0) * 1000;
            const std::int64_t count = s->counts[scopeKey(query.scope, query.collectionID)];
            BrowsePageDTO page;
            page.libraryRevision = 7;
            // The last page is cut at the count. With 250 photos in archive 4, offset 200 and
            // limit 100 give ids 4201 to 4250; an offset past the count gives an empty page.
            for (std::int64_t i = query.offset; i < std::min(count, query.offset + query.limit); ++i) {
                PhotoDTO photo;
                photo.id = base + i + 1;
                photo.archiveID = query.scope.value_or(4);
                photo.fileName = s->fileNamePrefix + std::to_string(photo.id) + ".JPG";
                if (const auto name = s->renamed.find(photo.id); name != s->renamed.end())
                    photo.fileName = name->second;
                page.photos.push_back(photo);
            }
            return RemoteReply::json(page);
        };
        state.answers[std::string(RemoteOp::browseFilterOptions)] = [s](const RemoteRequest& request) {
            ScopeRequestDTO scope;
            fromJSON(nlohmann::json::parse(asStringView(request.body)), scope);
            std::lock_guard lock(s->mutex);
            s->optionRequests.push_back(scope);
            FilterOptionsDTO options;
            // Not in alphabetical order, so a test can tell whether the detail sorts what it gets.
            options.extensions = {"jpg", "dng"};
            options.cameras = {"camera-" + scopeKey(scope.scope, scope.collectionID)};
            // Keeps three requests apart: Photos included, Photos left out, and no choice sent at
            // all.
            options.lenses = {scope.includePhotosLibrary ? (*scope.includePhotosLibrary ? "with" : "without")
                                                         : "unasked"};
            return RemoteReply::json(options);
        };
        // Shared by text and image search; only image searches are counted. Scores fall by 0.01
        // per hit, so 4001 and 4002 get about 0.89 and 0.88 and keep the order of the list. The
        // query itself plays no part.
        const auto scored = [s](bool image) {
            std::lock_guard lock(s->mutex);
            if (image) ++s->imageSearches;
            std::vector<ScoredIDDTO> hits;
            float score = 0.9f;
            for (const auto id : s->hits) hits.push_back({id, score -= 0.01f});
            return RemoteReply(200, std::nullopt, ScoredIDDTO::encodeList(hits));
        };
        state.answers[std::string(RemoteOp::searchText)] = [scored](const RemoteRequest&) {
            return scored(false);
        };
        state.answers[std::string(RemoteOp::searchImage)] = [scored](const RemoteRequest&) {
            return scored(true);
        };
        state.answers[std::string(RemoteOp::photosByIDs)] = [](const RemoteRequest& request) {
            // Answers for whatever ids are asked, in that order, without looking at the script.
            // The "HIT_" names tell these records from browsed ones.
            const IDListDTO list = RemoteProtocol::decodeBody<IDListDTO>(request.body);
            std::vector<PhotoDTO> records;
            for (const auto id : list.ids) {
                PhotoDTO photo;
                photo.id = id;
                photo.archiveID = 4;
                photo.fileName = "HIT_" + std::to_string(id) + ".JPG";
                records.push_back(photo);
            }
            return RemoteReply(200, std::nullopt, RemoteProtocol::encodeBody(records));
        };
        state.answers[std::string(RemoteOp::searchSuggestions)] = [s](const RemoteRequest&) {
            std::lock_guard lock(s->mutex);
            return RemoteReply(200, std::nullopt, RemoteProtocol::encodeBody(s->suggestions));
        };
    }

    HostSession& session() { return *rig.session; }

    // Connects, waits for the snapshot and attaches the detail showing `scope`.
    void open(LibraryScope scope = LibraryScope::all()) {
        // A failed ASSERT leaves only open(), so the calling test goes on with a detail that was
        // not attached.
        session().connect();
        ASSERT_TRUE(rig.waitForState(ConnectionState::connected()));
        ASSERT_TRUE(eventually([&] { return session().snapshot().has_value(); }));
        attach(std::move(scope));
    }
    // Separate from open() for tests that must hold replies before the detail sends its first
    // request.
    void attach(LibraryScope scope) {
        RemoteDetailModel::Hooks hooks;
        hooks.showScope = [this](const LibraryScope& scope) {
            shown.push_back(scope);
            // As the library view does: the sidebar selects it and the detail follows.
            if (sidebarFollows) detail.setScope(scope);
        };
        hooks.report = [this](const QString& text) { reports.push_back(text); };
        detail.attach(rig.session, std::move(hooks), std::move(scope));
    }
    bool browseLoaded() {
        return eventually([&] { return detail.browse() && detail.browse()->hasLoadedFirstPage(); });
    }
    bool searchIdle() {
        // Also true before a search has begun, so first wait for a sign that the search ran, as
        // search() does with completedQuery().
        return eventually([&] {
            return detail.search() && !detail.search()->isSearching() && !detail.search()->isPreparingImage();
        });
    }
    // Holds the replies of these ops until release().
    void hold(std::set<std::string> ops) {
        // Replaces the set of held operations; it does not add to it.
        rig.host.delegate->with([&](State& state) { state.holdOps = std::move(ops); });
    }
    void release() {
        // Holding ends before the held replies go out. The other way round, a request arriving in
        // between would be held with nothing left to release it.
        hold({});
        rig.host.delegate->releaseHeld();
    }
    // Includes requests whose reply is still held.
    int handled(std::string_view op) { return rig.handledCount(std::string(op)); }
    // Runs f under the script's lock and returns its result by value, so the result can be used
    // after the lock is gone. The mutex is not recursive: f must not call read() again or wait for
    // a host reply.
    template <class F>
    auto read(F f) {
        std::lock_guard lock(script->mutex);
        return f(*script);
    }
    void search(const QString& text, std::vector<std::int64_t> hits) {
        // The host reads the hits when it answers, so they are set before the search is submitted.
        read([&](HostScript& s) {
            s.hits = std::move(hits);
            return 0;
        });
        detail.submitSearch(text);
        ASSERT_TRUE(
            eventually([&] { return detail.search()->completedQuery() == text.trimmed().toStdString(); }));
        ASSERT_TRUE(searchIdle());
    }
    // Reconnects and waits until the new connection is up.
    void reconnect() {
        // Taken before connect(), because the state may still say connected for the old
        // connection. Only a higher generation proves that a new one is up.
        const int before = session().connectedGeneration();
        session().connect();
        ASSERT_TRUE(eventually([&] {
            return session().connectedGeneration() > before &&
                   session().state().is(ConnectionState::Case::connected);
        }));
    }
};

}  // namespace pax::testing
