/*
 * Checks which library filters a HostSession applies, when it reports a Photos library among the
 * host's archives, and when it asks the host for filter choices. Tests that shape the rig's host
 * do so through its delegate before connecting, because the greeting and the answers have to be in
 * place by then. The user's side comes in through the session's preferences. Filter choices are
 * cached, so requests reaching the host are counted to tell a stored answer from a new one.
 */
#include "SessionRig.h"

#include "RemoteClient/HostPreferences.h"
#include "RemoteClient/RemoteFilterOptionsCache.h"
#include "RemoteClient/SessionTypes.h"

#include "Browse/LibraryScope.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"

#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace pax {
namespace {

using testing::eventually;
using testing::runToEnd;
using testing::SessionRig;
using State = kittest::TestHostDelegate::State;

// Runs the test in another zone and puts the old one back.
class ZoneScope {
public:
    // Both members are read before the body overwrites TZ. had_ is kept beside old_ because
    // qgetenv gives an empty array both for an unset variable and for an empty one, and the
    // destructor has to restore the right case.
    explicit ZoneScope(const char* zone) : had_(qEnvironmentVariableIsSet("TZ")), old_(qgetenv("TZ")) {
        qputenv("TZ", zone);
    }
    ~ZoneScope() {
        if (had_)
            qputenv("TZ", old_);
        else
            qunsetenv("TZ");
    }

private:
    bool had_;
    QByteArray old_;
};

// Has to run before the session connects, so that the hello it receives already lacks the feature.
void removeFeature(SessionRig& rig, const std::string& feature) {
    rig.host.delegate->with([&](State& state) { state.greeting.features.erase(feature); });
}

TEST(SessionFiltersTests, EffectiveFiltersWidenTheSavedDatesToWholeLocalDaysForHostsThatFilter) {
    ZoneScope zone("Europe/Berlin");
    SessionRig rig;
    HostSession& session = rig.make();
    LibraryFiltersDTO saved;
    saved.cameras = std::set<std::string>{"X100"};
    // The saved times are the wrong way round within one day, 18:00 as the start and 10:00 as the
    // end. Taken as they stand they would match nothing; widened to whole days they cover 5 March.
    saved.capturedAfter = remoteDate(1772730000.0);   // 5 March 2026, 18:00 in Berlin
    saved.capturedBefore = remoteDate(1772701200.0);  // 5 March 2026, 10:00 in Berlin
    saved.mediaType = MediaFilterDTO::videos;
    session.preferences().setFilters(saved);
    // Without a hello nothing is sent.
    EXPECT_EQ(session.effectiveFilters(), LibraryFiltersDTO::empty());

    session.connect();
    ASSERT_TRUE(rig.waitForState(ConnectionState::connected()));
    const auto effective = session.effectiveFilters();
    EXPECT_EQ(effective.cameras, saved.cameras);
    EXPECT_EQ(effective.mediaType, MediaFilterDTO::videos);
    ASSERT_TRUE(effective.capturedAfter && effective.capturedBefore);
    // 1772730000 minus 18 hours of 3600 seconds is 1772665200, the local midnight that starts the
    // day. A day of 86400 seconds later is 1772751600, which the end has to stay just below.
    EXPECT_EQ(remoteSeconds(*effective.capturedAfter), 1772665200.0);  // 5 March 00:00
    // The last double before 6 March 00:00.
    EXPECT_EQ(remoteSeconds(*effective.capturedBefore), std::nextafter(1772751600.0, 0.0));
    EXPECT_EQ(session.preferences().filters(), saved);
}

TEST(SessionFiltersTests, AHostWithoutLibraryFiltersGetsNoneWhateverTheUserChose) {
    SessionRig rig;
    removeFeature(rig, "libraryFilters");
    HostSession& session = rig.make();
    LibraryFiltersDTO saved;
    saved.extensions = std::set<std::string>{"dng"};
    saved.lenses = std::set<std::string>{"35mm"};
    saved.capturedAfter = remoteDate(1772730000.0);
    saved.mediaType = MediaFilterDTO::photos;
    session.preferences().setFilters(saved);
    session.connect();
    ASSERT_TRUE(rig.waitForState(ConnectionState::connected()));
    // effectiveFilters is empty without a hello too, so the hello has to be there before the empty
    // result can be put down to the missing feature.
    ASSERT_TRUE(session.hostHello());
    EXPECT_EQ(session.effectiveFilters(), LibraryFiltersDTO::empty());
}

TEST(SessionFiltersTests, APhotosLibraryArchiveIsKnownOnlyFromASnapshot) {
    SessionRig rig;
    rig.host.delegate->with([](State& state) {
        LibrarySnapshotDTO snapshot;
        snapshot.libraryRevision = 7;
        ArchiveDTO card;
        card.id = 1;
        card.name = "Card";
        ArchiveDTO photos;
        photos.id = 2;
        photos.name = "Photos";
        photos.kind = ArchiveKindDTO::photosLibrary;
        snapshot.archives = {card, photos};
        // The snapshot is captured by value because the local one is gone when the host answers
        // later.
        state.answers[std::string(RemoteOp::librarySnapshot)] = [snapshot](const RemoteRequest&) {
            return RemoteReply::json(snapshot);
        };
    });
    HostSession& session = rig.make();
    EXPECT_FALSE(session.hasPhotosLibraryArchive());
    session.connect();
    ASSERT_TRUE(eventually([&] { return session.snapshot().has_value(); }));
    EXPECT_TRUE(session.hasPhotosLibraryArchive());
}

struct AskedScopes {
    std::vector<ScopeRequestDTO> requests;
};

// Shared ownership of asked lets the stored handler go on writing to the list after this function
// returns, while the test reads it. includeSetting goes into the greeting, so the call belongs
// before connect.
void answerFilterOptions(SessionRig& rig, std::shared_ptr<AskedScopes> asked, bool includeSetting) {
    rig.host.delegate->with([&](State& state) {
        state.greeting.settings.includePhotosLibrary = includeSetting;
        state.answers[std::string(RemoteOp::browseFilterOptions)] = [asked](const RemoteRequest& request) {
            ScopeRequestDTO scope;
            fromJSON(nlohmann::json::parse(asStringView(request.body)), scope);
            asked->requests.push_back(scope);
            FilterOptionsDTO options;
            options.extensions = {"dng", "jpg"};
            options.cameras = {"X100"};
            return RemoteReply::json(options);
        };
    });
}

TEST(SessionFiltersTests, FilterChoicesAskTheHostOnceWithTheScopesFieldsAndThePhotosChoice) {
    SessionRig rig;
    auto asked = std::make_shared<AskedScopes>();
    answerFilterOptions(rig, asked, false);
    HostSession& session = rig.make();
    // Not connected: the host's name in the failure, nothing cached.
    try {
        runToEnd(session.filterOptions(LibraryScope::all()));
        ADD_FAILURE() << "no failure";
    } catch (const SessionError& error) {
        EXPECT_EQ(error.which(), SessionError::Case::notConnected);
    }
    EXPECT_EQ(session.filterOptionsCache().answerCount(), 0u);

    session.connect();
    ASSERT_TRUE(rig.waitForState(ConnectionState::connected()));
    const auto folder = LibraryScope::folder(4, "Card", "/2019/Trip/");
    // Two popovers at once share one request.
    auto first = session.filterOptions(folder);
    // Made before the first call is run to its end, so this one has to join the request already
    // under way.
    auto second = session.filterOptions(folder);
    const auto a = runToEnd(std::move(first));
    const auto b = runToEnd(std::move(second));
    EXPECT_EQ(a.extensions, (std::vector<std::string>{"dng", "jpg"}));
    EXPECT_EQ(a, b);
    runToEnd(session.filterOptions(folder));
    ASSERT_EQ(asked->requests.size(), 1u);
    EXPECT_EQ(asked->requests[0].scope, 4);
    EXPECT_EQ(asked->requests[0].folderPath, "2019/Trip");
    EXPECT_EQ(asked->requests[0].collectionID, std::nullopt);
    // The host's own setting decides while the user chose nothing.
    EXPECT_EQ(asked->requests[0].includePhotosLibrary, false);

    // A choice of the user wins, and makes another key.
    LibraryFiltersDTO chosen;
    chosen.includePhotosLibrary = true;
    session.preferences().setFilters(chosen);
    runToEnd(session.filterOptions(LibraryScope::collection(9, "Trips")));
    ASSERT_EQ(asked->requests.size(), 2u);
    // A collection scope fills collectionID and leaves scope empty, the reverse of the folder
    // above.
    EXPECT_EQ(asked->requests[1].scope, std::nullopt);
    EXPECT_EQ(asked->requests[1].collectionID, 9);
    EXPECT_EQ(asked->requests[1].includePhotosLibrary, true);

    // A library change forgets the answers: the next call asks again.
    LibraryChange change;
    change.library = true;
    session.libraryDidChange(change);
    // Scope and choice are the same as in the call before, so without the library change the cache
    // would answer and the count would stay at two.
    runToEnd(session.filterOptions(LibraryScope::collection(9, "Trips")));
    EXPECT_EQ(asked->requests.size(), 3u);
}

}  // namespace
}  // namespace pax
