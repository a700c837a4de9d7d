#include "Platform/UserDefaults.h"
#include "Shell/SharingMenuBarItem.h"
#include "Store/AppSettings.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using pax::SharingMenuBarItem;

namespace {

class FakeSharing final : public pax::SharingStatus {
public:
    bool isServing() const override { return serving; }
    std::optional<QString> relayProblem() const override { return problem; }
    bool relayUp() const override { return up; }
    void set(bool isServing, std::optional<QString> relayProblem = {}, bool relayUp = false) {
        serving = isServing;
        problem = std::move(relayProblem);
        up = relayUp;
        Q_EMIT changed();
    }
    bool serving = false;
    std::optional<QString> problem;
    bool up = false;
};

}  // namespace

TEST(SharingMenuBarItemTests, PresentOnlyWhileServingWithTheSettingOnAndNeverInATestHost) {
    struct Case {
        bool serving;
        bool setting;
        bool testHost;
        bool present;
    };
    for (const auto& c : std::vector<Case>{{true, true, false, true},
                                           {false, true, false, false},
                                           {true, false, false, false},
                                           {true, true, true, false}}) {
        pax::AppSettings settings(pax::UserDefaults::standard());
        settings.setRemoteShowMenuBarItem(c.setting);
        FakeSharing sharing;
        sharing.serving = c.serving;
        SharingMenuBarItem item(settings, sharing, c.testHost);
        EXPECT_EQ(item.present(), c.present) << c.serving << c.setting << c.testHost;
    }
}

TEST(SharingMenuBarItemTests, AppearsWhenServingStartsAndLeavesWhenTheSettingGoesOff) {
    pax::AppSettings settings(pax::UserDefaults::standard());
    FakeSharing sharing;
    SharingMenuBarItem item(settings, sharing, false);
    QSignalSpy presence(&item, &SharingMenuBarItem::presentChanged);
    EXPECT_FALSE(item.present());
    sharing.set(true);
    EXPECT_TRUE(item.present());
    settings.setRemoteShowMenuBarItem(false);
    EXPECT_FALSE(item.present());
    EXPECT_EQ(presence.count(), 2);
}

TEST(SharingMenuBarItemTests, RemovingTheItemWhileServingTurnsTheSettingOffForTheNextRun) {
    auto defaults = pax::UserDefaults::standard();
    {
        pax::AppSettings settings(defaults);
        FakeSharing sharing;
        SharingMenuBarItem item(settings, sharing, false);
        // Not serving: nothing changes.
        item.setPresent(false);
        EXPECT_TRUE(settings.remoteShowMenuBarItem());
        sharing.set(true);
        item.setPresent(true);
        EXPECT_TRUE(settings.remoteShowMenuBarItem());
        item.setPresent(false);
        EXPECT_FALSE(settings.remoteShowMenuBarItem());
        EXPECT_FALSE(item.present());
    }
    pax::AppSettings reloaded(defaults);
    EXPECT_FALSE(reloaded.remoteShowMenuBarItem());
}

TEST(SharingMenuBarItemTests, TheMarkAsksForAttentionOnlyWhileAnEnabledRelayIsNotWorking) {
    struct Case {
        bool enabled;
        std::optional<QString> problem;
        bool up;
        const char* mark;
    };
    for (const auto& c :
         std::vector<Case>{{false, QStringLiteral("lease expired"), false, "MenuBarMark"},
                           {false, std::nullopt, false, "MenuBarMark"},
                           {true, std::nullopt, false, "MenuBarMarkAttention"},
                           {true, QStringLiteral("lease expired"), true, "MenuBarMarkAttention"},
                           {true, std::nullopt, true, "MenuBarMark"}})
        EXPECT_EQ(SharingMenuBarItem::markName(c.enabled, c.problem, c.up), QString::fromLatin1(c.mark));

    pax::AppSettings settings(pax::UserDefaults::standard());
    FakeSharing sharing;
    SharingMenuBarItem item(settings, sharing, false);
    sharing.set(true, std::nullopt, true);
    EXPECT_EQ(item.iconName(), QStringLiteral("MenuBarMark"));
    settings.setRemoteRelayEnabled(true);
    EXPECT_EQ(item.iconName(), QStringLiteral("MenuBarMark"));
    sharing.set(true, std::nullopt, false);
    EXPECT_EQ(item.iconName(), QStringLiteral("MenuBarMarkAttention"));
}
