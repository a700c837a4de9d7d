#include "Database/DataFolder.h"
#include "Platform/UserDefaults.h"
#include "Shell/RootModel.h"
#include "Store/AppSettings.h"
#include "Store/CrashSentinels.h"
#include "Store/LibraryStore.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fstream>

using pax::RootModel;

namespace {

struct Root {
    explicit Root(bool withSentinels = false)
        : settings(pax::UserDefaults::standard()),
          store(settings, {}, pax::LibraryStore::Options{true}),
          sentinels(pax::UserDefaults::standard()),
          model(store, withSentinels ? &sentinels : nullptr) {}
    pax::AppSettings settings;
    pax::LibraryStore store;
    pax::CrashSentinels sentinels;
    RootModel model;
};

RootModel::Phase startAndWait(RootModel& model) {
    QSignalSpy spy(&model, &RootModel::started);
    model.start();
    EXPECT_TRUE(spy.wait(20000));
    return model.phase();
}

}  // namespace

TEST(RootModelTests, OpensTheLibraryAndShowsTheEmptyLibrary) {
    Root root;
    EXPECT_EQ(root.model.phase(), RootModel::Phase::Opening);
    EXPECT_EQ(startAndWait(root.model), RootModel::Phase::Empty);
    EXPECT_NE(root.store.db(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(pax::applicationDataDirectory() / "index.sqlite"));
}

TEST(RootModelTests, ShowsTheTwoLineFailureWhenTheIndexIsNotADatabase) {
    const auto file = pax::applicationDataDirectory() / "index.sqlite";
    std::ofstream(file) << std::string(8192, 'x');
    Root root;
    EXPECT_EQ(startAndWait(root.model), RootModel::Phase::Failed);
    const auto lines = root.model.failureMessage().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("Couldn't open the local index."));
    EXPECT_FALSE(lines[1].isEmpty());
    EXPECT_EQ(root.store.db(), nullptr);
}

TEST(RootModelTests, ACrashDuringTranscriptionSuspendsItForThisRun) {
    struct Case {
        bool sessionActive;
        bool transcribing;
        bool suspended;
    };
    for (const auto& c : std::vector<Case>{{true, true, true}, {true, false, false}, {false, true, false}}) {
        auto defaults = pax::UserDefaults::standard();
        defaults.setBool(pax::CrashSentinels::sessionKey, c.sessionActive);
        defaults.setBool(pax::CrashSentinels::transcriptionKey, c.transcribing);
        Root root(/*withSentinels=*/true);
        startAndWait(root.model);
        EXPECT_EQ(root.store.transcriptionSuspendedThisSession(), c.suspended);
        // This run is marked active and not transcribing until it quits cleanly.
        EXPECT_TRUE(defaults.boolValue(pax::CrashSentinels::sessionKey));
        EXPECT_FALSE(defaults.boolValue(pax::CrashSentinels::transcriptionKey, true));
        root.sentinels.markCleanExit();
        EXPECT_FALSE(defaults.boolValue(pax::CrashSentinels::sessionKey, true));
    }
}
