/*
 * Connects a session to a scripted host and gives tests the helpers to run a search model against
 * it. The constructor sets the host's features, relevance setting and answers before the session
 * connects, then waits for the connection and the first library snapshot. Host handlers and test
 * share one script: a handler records the request and builds its reply from the script's fields
 * under the lock, and the test reads the records through read(). A typical test fills the script,
 * makes a model, calls search() and then waits on idle().
 */
#pragma once

// A search model's session connected to a host core on 127.0.0.1 whose
// search, snapshot, suggestion and photo answers the test scripts, and which
// records what it was asked.

#include "SessionRig.h"

#include "RemoteClient/SearchModel.h"

#include "support/Eventually.h"
#include "support/TestSupport.h"

#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace pax::searchtest {

using testing::eventually;
using testing::runToEnd;
using testing::SessionRig;
using State = kittest::TestHostDelegate::State;

// Ids count up from firstID in the order of the scores, so {0.9, 0.2} becomes id 1 at 0.9 and id 2
// at 0.2.
inline std::vector<ScoredIDDTO> scored(std::vector<float> scores, std::int64_t firstID = 1) {
    std::vector<ScoredIDDTO> hits;
    for (const float score : scores) hits.push_back({firstID++, score});
    return hits;
}

// Equal scores make the relevance cut keep every hit: at 0.6 the floor is 0.54, below 0.9. A count
// of zero or less gives an empty list.
inline std::vector<ScoredIDDTO> evenHits(std::int64_t count, std::int64_t firstID = 1) {
    std::vector<ScoredIDDTO> hits;
    for (std::int64_t i = 0; i < count; ++i) hits.push_back({firstID + i, 0.9f});
    return hits;
}

// What the scripted host answers and what it was asked; shared with the host core's thread.
struct SearchScript {
    // Handlers hold this while they record a request and build the reply. It is not recursive, so
    // nothing called under it may lock it again.
    std::mutex mutex;
    std::vector<ScoredIDDTO> hits;
    std::optional<std::string> anchor;
    std::optional<std::string> depthCap;
    std::vector<SearchRequestDTO> textRequests;
    std::vector<ImageSearchRequestDTO> imageRequests;
    std::vector<std::vector<std::int64_t>> photoRequests;
    std::set<std::int64_t> missing;        // ids the host does not return
    std::map<std::int64_t, int> repeated;  // ids the host returns twice
    std::vector<std::int64_t> unasked;     // ids the host returns without being asked
    // Suggestions.
    std::vector<SuggestionsRequestDTO> suggestionRequests;
    std::vector<std::string> suggestions;
    int suggestionStatus = 200;
    // Snapshots.
    std::vector<SearchSnapshotOpenDTO> opens;
    std::vector<SearchSnapshotRefineDTO> refines;
    std::vector<SearchSnapshotPageRequestDTO> pageRequests;
    std::int64_t snapshotTotal = 0;
    // Goes up with each open and refine, and the new number becomes part of the view's id.
    int views = 0;
    double expiresAt = 4'000'000'000;
    // A status other than 200 makes its handler answer with a failure, but only after the request
    // was recorded, so failed requests are counted too.
    int refineStatus = 200;
    int pageStatus = 200;
    int photosStatus = 200;
    bool pagesOfAnotherView = false;  // snapshot pages name a view nobody asked for
};

struct SearchRig {
    SessionRig rig;
    HostSession* session = nullptr;
    std::shared_ptr<SearchScript> script = std::make_shared<SearchScript>();

    // `features`: the host's hello features; `relevance`: its relevance setting.
    explicit SearchRig(std::set<std::string> features = RemoteProtocol::features(), double relevance = 0.6,
                       bool connect = true) {
        // Features and answers have to be in place before connect(), because the session learns
        // the features from the host's greeting.
        rig.answerSnapshots();
        rig.host.delegate->with([&](State& state) {
            state.greeting.features = features;
            state.greeting.settings.searchRelevance = relevance;
            serve(state);
        });
        session = &rig.make();
        if (!connect) return;
        session->connect();
        // A constructor cannot use the fatal ASSERT macros, so a wait that fails is recorded here
        // and the test goes on.
        EXPECT_TRUE(rig.waitForState(ConnectionState::connected()));
        EXPECT_TRUE(eventually([&] { return session->snapshot().has_value(); }));
    }

    static std::set<std::string> without(std::initializer_list<std::string_view> removed) {
        std::set<std::string> features = RemoteProtocol::features();
        for (const auto feature : removed) features.erase(std::string(feature));
        return features;
    }

    void serve(State& state) {
        // The handlers capture the shared script and not the rig, so the script lives as long as
        // any handler does.
        auto s = script;
        // Takes no lock itself: the handlers call it with the mutex already held.
        const auto scoredReply = [s] {
            RemoteReply::Meta meta;
            if (s->anchor) meta["relevanceAnchor"] = *s->anchor;
            if (s->depthCap) meta["depthCap"] = *s->depthCap;
            return RemoteReply(200, meta, ScoredIDDTO::encodeList(s->hits));
        };
        state.answers[std::string(RemoteOp::searchText)] = [s, scoredReply](const RemoteRequest& request) {
            std::lock_guard lock(s->mutex);
            s->textRequests.push_back(RemoteProtocol::decodeBody<SearchRequestDTO>(request.body));
            return scoredReply();
        };
        state.answers[std::string(RemoteOp::searchImage)] = [s, scoredReply](const RemoteRequest& request) {
            std::lock_guard lock(s->mutex);
            s->imageRequests.push_back(RemoteProtocol::decodeBody<ImageSearchRequestDTO>(request.body));
            return scoredReply();
        };
        state.answers[std::string(RemoteOp::photosByIDs)] = [s](const RemoteRequest& request) {
            std::lock_guard lock(s->mutex);
            const IDListDTO list = RemoteProtocol::decodeBody<IDListDTO>(request.body);
            s->photoRequests.push_back(list.ids);
            if (s->photosStatus != 200) return RemoteReply::failure(s->photosStatus, "gone");
            std::vector<PhotoDTO> records;
            // Answered in reverse order: the model puts rows in the asked order.
            for (auto id = list.ids.rbegin(); id != list.ids.rend(); ++id) {
                if (s->missing.count(*id)) continue;
                PhotoDTO photo;
                photo.id = *id;
                photo.archiveID = 1;
                photo.fileName = "IMG_" + std::to_string(*id) + ".JPG";
                records.push_back(photo);
                if (s->repeated.count(*id)) {
                    // The changed name lets a test see which of the two copies the model kept.
                    photo.fileName = "second copy";
                    records.push_back(photo);
                }
            }
            for (const std::int64_t id : s->unasked) {
                PhotoDTO photo;
                photo.id = id;
                photo.archiveID = 1;
                photo.fileName = "unasked";
                records.push_back(photo);
            }
            return RemoteReply(200, std::nullopt, RemoteProtocol::encodeBody(records));
        };
        const auto snapshotReply = [s](std::int64_t offset, std::int64_t view) {
            SearchSnapshotInfoDTO info;
            info.snapshot = "7f000000-0000-4000-8000-000000000001";
            const std::string number = std::to_string(view);
            // The number is padded to 12 digits behind a prefix of 24 characters, so view 7 ends
            // in 000000000007 and the page handler can read it back from position 24.
            info.view = "7f000000-0000-4000-8000-" + std::string(12 - number.size(), '0') + number;
            info.total = s->snapshotTotal;
            info.offset = offset;
            // With a total of 450, offset 0 gives ids 1 to 200 and a next offset of 200; offset
            // 400 gives ids 401 to 450 and no next offset, which marks the last page.
            const std::int64_t end = std::min<std::int64_t>(offset + 200, s->snapshotTotal);
            if (end < s->snapshotTotal) info.nextOffset = end;
            info.expiresAt = s->expiresAt;
            RemoteReply::Meta meta;
            const Bytes encoded = RemoteProtocol::encodeBody(info);
            meta[std::string(SearchSnapshotInfoDTO::metaKey)] = std::string(encoded.begin(), encoded.end());
            return RemoteReply(200, meta, ScoredIDDTO::encodeList(evenHits(end - offset, offset + 1)));
        };
        state.answers[std::string(RemoteOp::searchSnapshotOpen)] =
            [s, snapshotReply](const RemoteRequest& request) {
                std::lock_guard lock(s->mutex);
                s->opens.push_back(RemoteProtocol::decodeBody<SearchSnapshotOpenDTO>(request.body));
                return snapshotReply(0, ++s->views);
            };
        state.answers[std::string(RemoteOp::searchSnapshotRefine)] =
            [s, snapshotReply](const RemoteRequest& request) {
                std::lock_guard lock(s->mutex);
                s->refines.push_back(RemoteProtocol::decodeBody<SearchSnapshotRefineDTO>(request.body));
                if (s->refineStatus != 200) return RemoteReply::failure(s->refineStatus, "gone");
                return snapshotReply(0, ++s->views);
            };
        state.answers[std::string(RemoteOp::searchSnapshotPage)] =
            [s, snapshotReply](const RemoteRequest& request) {
                std::lock_guard lock(s->mutex);
                const auto asked = RemoteProtocol::decodeBody<SearchSnapshotPageRequestDTO>(request.body);
                s->pageRequests.push_back(asked);
                if (s->pageStatus != 200) return RemoteReply::failure(s->pageStatus, "gone");
                const std::int64_t view = std::stoll(asked.view.substr(24));
                // A page normally keeps the view it was asked for. With the flag set, view 3 is
                // answered as view 103.
                return snapshotReply(asked.offset, s->pagesOfAnotherView ? view + 100 : view);
            };
        state.answers[std::string(RemoteOp::searchSuggestions)] = [s](const RemoteRequest& request) {
            std::lock_guard lock(s->mutex);
            s->suggestionRequests.push_back(RemoteProtocol::decodeBody<SuggestionsRequestDTO>(request.body));
            if (s->suggestionStatus != 200) return RemoteReply::failure(s->suggestionStatus, "busy");
            return RemoteReply(200, std::nullopt, RemoteProtocol::encodeBody(s->suggestions));
        };
    }

    // The plain auto return type copies the result, so what the test gets no longer depends on the
    // lock. The function passed in must not call read() again.
    template <class F>
    auto read(F&& f) {
        std::lock_guard lock(script->mutex);
        return f(*script);
    }
    // Each call makes another model on the same session, so a test can run several against one
    // host.
    std::unique_ptr<SearchModel> model(bool preservesScope = false, SearchModel::ImageEncoder encoder = {}) {
        return std::make_unique<SearchModel>(rig.session, preservesScope, std::move(encoder));
    }
    void search(SearchModel& model, const std::string& text) {
        model.setQuery(text);
        runToEnd(model.submit());
        // submit() may end with row requests still to come; the pause lets them start, so that
        // idle() afterwards waits for them.
        SessionRig::settle(6);
    }
    // Also true before any work has begun, so a test that starts work without search() should
    // first wait for something that work changes. False means the wait ran out.
    bool idle(SearchModel& model) {
        return eventually([&] { return !model.isSearching() && model.hydrating().empty(); });
    }
};

// Sends searches through the plain text and image requests, while the host still lists relevance.
inline std::set<std::string> noSnapshots() {
    return SearchRig::without({RemoteProtocol::featureSearchSnapshots});
}

}  // namespace pax::searchtest
