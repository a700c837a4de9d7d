/*
 * Runs the results header model against a test host, once with the search relevance and snapshot
 * features and once without. The features go into the host's greeting before the session connects.
 * The header then shows neither slider nor note until a search is set, and its slider writes
 * through to the session's preferences when the host supports relevance. Clearing the search hides
 * the slider again.
 */
#include "RemoteRig.h"

#include "RemoteBrowser/RemoteResultsHeader.h"
#include "RemoteClient/HostPreferences.h"
#include "RemoteClient/SearchModel.h"

#include "PaxellonKit/Core/RemoteProtocol.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pax {
namespace {

using testing::RemoteRig;
using State = kittest::TestHostDelegate::State;

TEST(ResultsHeaderModelTests, TheHeaderFollowsTheHostsFeaturesAndStoresTheChosenRelevance) {
    for (const bool current : {true, false}) {
        RemoteRig remote(LibrarySnapshotDTO{});
        remote.rig.host.delegate->with([current](State& state) {
            // Both features are inserted or erased explicitly, so the outcome doesn't depend on
            // what the greeting holds by default.
            for (const auto feature :
                 {RemoteProtocol::featureSearchRelevance, RemoteProtocol::featureSearchSnapshots})
                if (current)
                    state.greeting.features.insert(std::string(feature));
                else
                    state.greeting.features.erase(std::string(feature));
        });
        HostSession& session = remote.connect();
        RemoteResultsHeaderModel header(remote.rig.session);
        EXPECT_FALSE(header.sliderShown()) << current;
        EXPECT_FALSE(header.olderHostNoteShown()) << current;

        SearchModel search(remote.rig.session);
        QSignalSpy changed(&header, &RemoteResultsHeaderModel::changed);
        header.setSearch(&search);
        // Setting the search must announce once, not once per property that changes with it.
        EXPECT_EQ(changed.count(), 1) << current;
        EXPECT_TRUE(header.sliderShown()) << current;
        EXPECT_EQ(header.sliderEnabled(), current);
        EXPECT_EQ(header.olderHostNoteShown(), !current);
        EXPECT_EQ(header.countText(), current ? "0 results" : "0 returned matches");
        EXPECT_EQ(header.relevanceHelpText(), relevanceHelp(current, session.hostNameText()));

        // With an older host the slider is disabled, and a value set anyway must leave no stored
        // preference.
        header.setRelevance(0.8);
        if (current) {
            EXPECT_DOUBLE_EQ(session.preferences().chosenRelevance(), 0.8);
            EXPECT_DOUBLE_EQ(header.relevance(), 0.8);
            // Values the slider cannot mean never reach the stored preference.
            header.setRelevance(std::numeric_limits<double>::quiet_NaN());
            EXPECT_DOUBLE_EQ(session.preferences().chosenRelevance(), 0.8);
            // Values above the range are clamped rather than refused: 2.0 is stored as 0.95,
            // whereas NaN left the 0.8 in place.
            header.setRelevance(2.0);
            EXPECT_DOUBLE_EQ(session.preferences().chosenRelevance(), 0.95);
            EXPECT_DOUBLE_EQ(header.relevance(), 0.95);
        } else {
            EXPECT_FALSE(session.preferences().hasSearchRelevance());
        }

        // The search going away leaves the header without one.
        header.setSearch(nullptr);
        EXPECT_FALSE(header.sliderShown()) << current;
    }
}

}  // namespace
}  // namespace pax
