/*
 * Drives the sharing menu bar item with a scripted sharing status and real application settings,
 * and checks when it is present, which mark it shows and what its setting keeps. Whatever a test
 * changes through the settings or through the fake's set() is read back from the item at once,
 * without waiting for events. The static helpers for mark names, mark images and menu texts are
 * checked without the item. Their images come from small SVG files written to a scratch folder and
 * from the application's resources.
 */
#include "Platform/UserDefaults.h"
#include "Shell/SharingMenuBarItem.h"
#include "Store/AppSettings.h"

#include "support/TestSupport.h"

#include <QSignalSpy>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

using pax::SharingMenuBarItem;

namespace {

// The fields are open so that a test can prepare a state before the item exists, without a signal.
// A change that a living item has to notice goes through set().
class FakeSharing final : public pax::SharingStatus {
public:
    bool isServing() const override { return serving; }
    std::optional<QString> relayProblem() const override { return problem; }
    bool relayUp() const override { return up; }
    // Writes the three fields before it emits changed(), so a directly connected slot reads the
    // new state as a whole. Arguments left out reset their field: set(true) means serving, with no
    // relay problem and the relay down.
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
    // The first row meets all three conditions; each later row breaks exactly one of them, so a
    // failure names the condition that was ignored.
    for (const auto& c : std::vector<Case>{{true, true, false, true},
                                           {false, true, false, false},
                                           {true, false, false, false},
                                           {true, true, true, false}}) {
        pax::AppSettings settings(pax::UserDefaults::standard());
        settings.setRemoteShowMenuBarItem(c.setting);
        FakeSharing sharing;
        // Set before the item is built and without changed(), so the item has to be right from its
        // first reading.
        sharing.serving = c.serving;
        SharingMenuBarItem item(settings, sharing, c.testHost);
        EXPECT_EQ(item.present(), c.present) << c.serving << c.setting << c.testHost;
    }
}

TEST(SharingMenuBarItemTests, AppearsWhenServingStartsAndLeavesWhenTheSettingGoesOff) {
    // The test never turns the setting on; it depends on the setting reading as on from the start.
    pax::AppSettings settings(pax::UserDefaults::standard());
    FakeSharing sharing;
    SharingMenuBarItem item(settings, sharing, false);
    QSignalSpy presence(&item, &SharingMenuBarItem::presentChanged);
    EXPECT_FALSE(item.present());
    sharing.set(true);
    EXPECT_TRUE(item.present());
    settings.setRemoteShowMenuBarItem(false);
    EXPECT_FALSE(item.present());
    // One signal for appearing and one for leaving. A signal without a real change would raise the
    // count.
    EXPECT_EQ(presence.count(), 2);
}

TEST(SharingMenuBarItemTests, RemovingTheItemWhileServingTurnsTheSettingOffForTheNextRun) {
    // Both AppSettings below are built from these defaults, so the second one plays the next run
    // and has to find what the first one stored.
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
    // With the relay disabled even a problem text leaves the plain mark. With it enabled, the
    // plain mark needs both a running relay and no problem: the fourth row is up and still asks
    // for attention.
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
    // The relay is up before it is enabled, so enabling it keeps the plain mark. Taking it down
    // afterwards, with no problem text, is enough to change the icon.
    sharing.set(true, std::nullopt, true);
    EXPECT_EQ(item.iconName(), QStringLiteral("MenuBarMark"));
    settings.setRemoteRelayEnabled(true);
    EXPECT_EQ(item.iconName(), QStringLiteral("MenuBarMark"));
    sharing.set(true, std::nullopt, false);
    EXPECT_EQ(item.iconName(), QStringLiteral("MenuBarMarkAttention"));
}

namespace {

// The size text goes into the tag as it is, so a caller can add a viewBox too. The temporary
// stream closes at the end of its statement, which leaves the file complete before its path is
// returned.
std::string writeSvg(const std::filesystem::path& folder, const char* name, const char* size) {
    const auto path = folder / name;
    std::ofstream(path) << "<svg xmlns=\"http://www.w3.org/2000/svg\" " << size
                        << "><rect width=\"100%\" height=\"100%\" fill=\"#000\"/></svg>";
    return path.string();
}

}  // namespace

TEST(SharingMenuBarItemTests, MarkImageHasItsLongerSideAtEighteenPixels) {
    const auto folder = pax::testing::makeScratchFolder("paxellon-mark-");
    struct Case {
        const char* name;
        const char* size;
        QSize expected;
    };
    // The longer side becomes 18 and the other keeps the proportion: 44 × 22 gives 22 · 18 / 44 =
    // 9, and 12 × 36 gives 12 · 18 / 36 = 6. The 6 × 6 case shows that small symbols are enlarged.
    for (const auto& c : std::vector<Case>{{"square.svg", "width=\"22\" height=\"22\"", QSize(18, 18)},
                                           {"wide.svg", "width=\"44\" height=\"22\"", QSize(18, 9)},
                                           {"tall.svg", "width=\"12\" height=\"36\"", QSize(6, 18)},
                                           {"small.svg", "width=\"6\" height=\"6\"", QSize(18, 18)}}) {
        const auto path = QString::fromStdString(writeSvg(folder, c.name, c.size));
        EXPECT_EQ(SharingMenuBarItem::markImage(path).size(), c.expected) << c.name;
        EXPECT_EQ(SharingMenuBarItem::markImage(path, 2).size(), c.expected * 2) << c.name << " at 2×";
    }
    const auto square = SharingMenuBarItem::markImage(
        QString::fromStdString(writeSvg(folder, "ink.svg", "width=\"22\" height=\"22\"")));
    EXPECT_EQ(qAlpha(square.pixel(9, 9)), 255) << "the symbol is drawn";

    // A file that does not exist still gives an image of full size, transparent at its centre, so
    // callers get the usual dimensions.
    const auto missing =
        SharingMenuBarItem::markImage(QString::fromStdString((folder / "none.svg").string()));
    EXPECT_EQ(missing.size(), QSize(18, 18));
    EXPECT_EQ(qAlpha(missing.pixel(9, 9)), 0) << "empty";

    const auto flat = SharingMenuBarItem::markImage(QString::fromStdString(
        writeSvg(folder, "flat.svg", "width=\"0\" height=\"10\" viewBox=\"0 0 0 10\"")));
    EXPECT_EQ(flat.width(), 0) << "a zero side is not scaled";

    // The application's own marks are there and become masks the tray tints.
    for (const char* name : {":/icons/MenuBarMark.svg", ":/icons/MenuBarMarkAttention.svg"}) {
        EXPECT_EQ(SharingMenuBarItem::markImage(QString::fromLatin1(name)).size(), QSize(18, 18)) << name;
        EXPECT_TRUE(SharingMenuBarItem::markIcon(QString::fromLatin1(name)).isMask()) << name;
    }
}

TEST(SharingMenuBarItemTests, MenuTextsShowAmpersandsLiterally) {
    // Qt menus take a single ampersand as the mark of a shortcut letter and show a doubled one as
    // a plain character. Every ampersand is doubled on its own, so two become four; markup passes
    // through unchanged.
    EXPECT_EQ(SharingMenuBarItem::menuText(QStringLiteral("    Ben & Ana's iPad")),
              QStringLiteral("    Ben && Ana's iPad"));
    EXPECT_EQ(SharingMenuBarItem::menuText(QStringLiteral("&&")), QStringLiteral("&&&&"));
    EXPECT_EQ(SharingMenuBarItem::menuText(QStringLiteral("<b>x</b>")), QStringLiteral("<b>x</b>"));
}
