/*
 * Drives the settings page in a Qt Quick window with synthetic clicks, keys and mouse moves, then
 * checks the model, the in-memory settings, the fake library's records and the saved defaults.
 * Input travels from a control through the window model into the settings or the library. A second
 * UserDefaults opened on the same suite tells a value that was saved from one that was merely set.
 * Effects arrive through the event loop and a redraw, so tests settle the scene between an action
 * and its checks.
 */
#include "FakeSettingsLibrary.h"
#include "Shell/SettingsWindowModel.h"
#include "Store/AppSettings.h"
#include "support/ViewHarness.h"

#include <QLocale>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using pax::SettingsWindowModel;
using pax::testing::FakeSettingsLibrary;
using pax::testing::ViewHarness;

namespace {

// The counter goes up before use, so fixtures get settings-view-1, settings-view-2 and so on, and
// nothing saved by one is found by the next in the same process.
pax::UserDefaults freshDefaults() {
    static int next = 0;
    return pax::UserDefaults("settings-view-" + std::to_string(++next));
}

struct Settings {
    // The callback runs once the settings, library and model exist but before the scene is loaded,
    // so what it sets is the controls' starting state and not a change made while they are shown.
    explicit Settings(std::function<void(Settings&)> before = {})
        : settings(freshDefaults()), library(settings), model(settings, library, nullptr) {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        if (before) before(*this);
        view.setContextObject(QStringLiteral("settingsModel"), &model);
        view.load(
            QStringLiteral("import QtQuick\nimport Paxellon.Shell\nSettingsView { model: settingsModel }"));
        settle();
    }
    // Drawing a frame can lay items out and queue further events, which a single pass would leave
    // for later; the repeated rounds let these follow-ups run before a test reads the scene.
    void settle() {
        for (int round = 0; round < 3; ++round) {
            ViewHarness::settle();
            view.grab();
        }
    }
    void show(const char* category) {
        view.click(QStringLiteral("category-") + QString::fromLatin1(category));
        settle();
    }
    // Opens the suite anew by name, so it reports what was saved. Setters such as
    // setIndexVideoField change the value in settings without the key turning up here.
    pax::UserDefaults stored() { return pax::UserDefaults(settings.defaults().suiteName()); }

    // The order matters: the library is built from settings and the model from both, and the view
    // comes last so that it is destroyed first, while the model its scene uses still exists.
    pax::AppSettings settings;
    FakeSettingsLibrary library;
    SettingsWindowModel model;
    ViewHarness view;
};

}  // namespace

TEST(SettingsViewTests, OpensOnIndexingAndKeepsItsSizeOnEveryPage) {
    Settings s;
    EXPECT_TRUE(s.view.visible(QStringLiteral("indexingPane")));
    for (const char* category : {"browsing", "remote", "storage", "agents", "advanced", "indexing"}) {
        s.show(category);
        EXPECT_EQ(s.model.currentCategory(), QString::fromLatin1(category));
        EXPECT_EQ(s.view.window()->width(), 720);
        EXPECT_EQ(s.view.window()->height(), 580);
    }
    s.show("storage");
    EXPECT_NE(s.view.find(QStringLiteral("storagePane")), nullptr);
    EXPECT_EQ(s.view.find(QStringLiteral("indexingPane")), nullptr);
}

// A control receiving its starting value must not be taken for a change by the user. A handler
// that ran on load would save its key, so keys missing from the store show that none did.
TEST(SettingsViewTests, ShowingThePagesRunsNoChangeHandler) {
    Settings s([](Settings& s) {
        // Set without saving, since a stored indexVideo key would fail the check below. Video
        // being on also brings up the frame cap.
        s.settings.setIndexVideoField(true);
        s.settings.setBurstStacking(true);
    });
    for (const char* category : {"browsing", "storage", "advanced", "indexing"}) s.show(category);
    for (const char* key : {"indexVideo", "videoFrameCap", "browseSort", "stackingLeniency", "previewQuality",
                            "showDuplicates", "autoResumeOnOpen"})
        EXPECT_FALSE(s.stored().contains(key)) << key;
    EXPECT_TRUE(s.library.transcribeCalls.empty());
    EXPECT_FALSE(s.model.offerVideoRescan());
}

TEST(SettingsViewTests, AStorageRequestSwitchesTheOpenWindow) {
    Settings s;
    s.show("advanced");
    s.library.setRequestedSettingsTab(QStringLiteral("storage"));
    s.settle();
    EXPECT_NE(s.view.find(QStringLiteral("storagePane")), nullptr);
    // A followed request is taken from the library. One that names no page stays there, as the
    // capitalised Storage does next, because raw values are matched with their case.
    EXPECT_EQ(s.library.tab, std::nullopt);
    s.library.setRequestedSettingsTab(QStringLiteral("Storage"));
    s.settle();
    EXPECT_NE(s.view.find(QStringLiteral("storagePane")), nullptr);
    EXPECT_EQ(s.library.tab, QStringLiteral("Storage"));
}

TEST(SettingsViewTests, ClearAllDataAsksFirstAndCancelChangesNothing) {
    Settings s;
    s.show("advanced");
    s.view.click(QStringLiteral("clearAllData"));
    s.settle();
    ASSERT_TRUE(s.view.visible(QStringLiteral("resetConfirm")));
    EXPECT_EQ(s.view.text(QStringLiteral("resetConfirmTitle")), QStringLiteral("Clear all Paxellon data?"));
    EXPECT_EQ(s.library.clears, 0);
    s.view.click(QStringLiteral("cancelClear"));
    s.settle();
    EXPECT_FALSE(s.model.showResetConfirm());
    EXPECT_EQ(s.library.clears, 0);

    s.view.click(QStringLiteral("clearAllData"));
    s.settle();
    s.view.click(QStringLiteral("clearEverything"));
    s.settle();
    EXPECT_EQ(s.library.clears, 1);
    EXPECT_FALSE(s.model.showResetConfirm());
}

TEST(SettingsViewTests, SwitchingVideoOnOffersTheRescanAndNotNowOnlyCloses) {
    Settings s([](Settings& s) { s.library.archivesToRescan = true; });
    EXPECT_FALSE(s.view.visible(QStringLiteral("frameCap")));
    s.view.click(QStringLiteral("indexVideo"));
    s.settle();
    EXPECT_TRUE(s.settings.indexVideo());
    EXPECT_TRUE(s.view.visible(QStringLiteral("frameCap")));
    ASSERT_TRUE(s.view.visible(QStringLiteral("videoRescanOffer")));
    s.view.click(QStringLiteral("notNow"));
    s.settle();
    EXPECT_FALSE(s.model.offerVideoRescan());
    EXPECT_EQ(s.library.rescans, 0);

    // Video is still on after the offer was declined, so the first click turns it off and the
    // second turns it on, which raises the offer again.
    s.view.click(QStringLiteral("indexVideo"));
    s.settle();
    s.view.click(QStringLiteral("indexVideo"));
    s.settle();
    ASSERT_TRUE(s.view.visible(QStringLiteral("videoRescanOffer")));
    s.view.click(QStringLiteral("scanDrives"));
    s.settle();
    EXPECT_EQ(s.library.rescans, 1);
    EXPECT_FALSE(s.model.offerVideoRescan());
}

TEST(SettingsViewTests, TheFrameStepperMovesByFourAndSavesEachStep) {
    Settings s([](Settings& s) { s.settings.setIndexVideoField(true); });
    auto* box = s.view.item(QStringLiteral("frameCapBox"));
    ASSERT_TRUE(box->isVisible());
    box->forceActiveFocus();
    s.view.key(Qt::Key_Up);
    s.settle();
    EXPECT_EQ(s.settings.videoFrameCap(), 64);
    EXPECT_EQ(s.stored().integerValue("videoFrameCap"), 64);
    EXPECT_TRUE(s.view.text(QStringLiteral("framesText")).contains(QStringLiteral("(capped at 64)")));
    // Changed in the settings and not through the box, to the top of the range. Had the box kept
    // its old 64, the next Up would give 68; from 120 it has nowhere to go.
    s.settings.setVideoFrameCap(120);
    s.settle();
    s.view.key(Qt::Key_Up);
    s.settle();
    EXPECT_EQ(s.settings.videoFrameCap(), 120);
}

TEST(SettingsViewTests, UncheckingAFormatDropsItFromTheCount) {
    Settings s;
    // Video is off at first, so the 46 are the RAW and other image formats alone.
    EXPECT_EQ(s.view.text(QStringLiteral("enabledFormats")), QStringLiteral("46 formats enabled"));
    // Below the fold: the keyboard reaches it without scrolling.
    s.view.item(QStringLiteral("format-jpg"))->forceActiveFocus();
    s.view.key(Qt::Key_Space);
    s.settle();
    EXPECT_EQ(s.view.text(QStringLiteral("enabledFormats")), QStringLiteral("45 formats enabled"));
    EXPECT_EQ(s.settings.indexedExtensions().count("jpg"), 0U);
    EXPECT_FALSE(s.view.property(QStringLiteral("format-jpg"), "checked").toBool());
    s.view.key(Qt::Key_Space);
    s.settle();
    EXPECT_EQ(s.view.text(QStringLiteral("enabledFormats")), QStringLiteral("46 formats enabled"));
}

TEST(SettingsViewTests, ADragOfTheSliderSavesOnceWhenItEnds) {
    Settings s([](Settings& s) { s.settings.setStackingLeniency(0.5); });
    s.show("browsing");
    auto* slider = s.view.item(QStringLiteral("leniency"));
    const QPoint start = s.view.scenePoint(QStringLiteral("leniency"));
    // The last pixel inside the slider; at x equal to the width the point would lie outside it.
    const QPoint end =
        s.view.scenePoint(QStringLiteral("leniency"), QPointF(slider->width() - 1, slider->height() / 2));
    s.view.press(start);
    for (int step = 1; step <= 4; ++step) {
        // Multiplying before dividing makes the fourth move land on end exactly, with no rounding
        // left over from the quarter steps.
        QTest::mouseMove(s.view.window(), start + (end - start) * step / 4);
        s.settle();
    }
    EXPECT_GT(s.settings.stackingLeniency(), 0.9);
    EXPECT_FALSE(s.stored().contains("stackingLeniency"));
    s.view.release(end);
    s.settle();
    EXPECT_DOUBLE_EQ(s.stored().doubleValue("stackingLeniency"), s.settings.stackingLeniency());
}

TEST(SettingsViewTests, TheBarTakesTheWarningColourAtNineTenths) {
    // Nine tenths of the 50 GB default limit is 45,000,000,000 bytes. One byte less also reads as
    // 45 GB, so the colour has to come from the exact count and not from the rounded text.
    for (const auto& [bytes, warning] : {std::pair<std::int64_t, bool>{45'000'000'000, true},
                                         std::pair<std::int64_t, bool>{44'999'999'999, false}}) {
        Settings s([bytes = bytes](Settings& s) { s.library.dataBytes = bytes; });
        s.show("storage");
        EXPECT_EQ(s.view.property(QStringLiteral("storageBar"), "tint").value<QColor>(),
                  warning ? QColor(255, 204, 0) : QColor(230, 57, 57));
        EXPECT_EQ(s.view.text(QStringLiteral("storageUsage")), QStringLiteral("45 GB"));
    }
}

TEST(SettingsViewTests, TheUpdatesSectionShowsVersionAndTheButtonStaysOffWithoutChecks) {
    Settings s;
    s.show("advanced");
    EXPECT_TRUE(s.view.text(QStringLiteral("versionText")).contains(QStringLiteral(" (build ")));
    // The fixture gives the model a null updater, so there is nothing to check with, yet the
    // version is still shown.
    EXPECT_FALSE(s.view.enabled(QStringLiteral("checkForUpdates")));
}

namespace {

// The focus ring the control draws, visible or not; null when it has none.
QQuickItem* focusRingOf(QQuickItem* control) {
    // Searches depth first over the visual children, hidden ones included, so callers must test
    // isVisible() themselves. The control itself is passed over, and the prefix match accepts any
    // name that continues after focusRing.
    std::vector<QQuickItem*> pending{control};
    while (!pending.empty()) {
        QQuickItem* next = pending.back();
        pending.pop_back();
        if (next != control && next->objectName().startsWith(QStringLiteral("focusRing"))) return next;
        for (QQuickItem* child : next->childItems()) pending.push_back(child);
    }
    return nullptr;
}

// QML gives its types generated class names, such as DrevanSwitch_QMLTYPE_7, so the start of the
// name is compared. Walking up the superclasses also finds types derived from it. A longer name
// with the same beginning matches too.
bool inherits(const QObject* object, const char* qmlType) {
    for (const QMetaObject* type = object->metaObject(); type; type = type->superClass())
        if (QString::fromLatin1(type->className()).startsWith(QLatin1String(qmlType))) return true;
    return false;
}

}  // namespace

// The categories take the keyboard first, with the focus ring on the page's
// row; the arrows change the page, held at the ends; Escape asks for the
// window to close, unless a confirmation is up, which it closes instead.
// Faults caught: the categories were rows Tab never reached, and Escape did
// nothing.
TEST(SettingsViewTests, TheCategoriesTakeTheKeyboardTheArrowsChangeThePageAndEscapeClosesTheWindow) {
    Settings s;
    QSignalSpy closing(s.view.root(), SIGNAL(closeRequested()));
    s.view.key(Qt::Key_Tab);
    const auto focused = [&] { return s.view.window()->activeFocusItem(); };
    ASSERT_NE(focused(), nullptr);
    EXPECT_EQ(focused()->objectName(), QStringLiteral("category-indexing"));
    ASSERT_NE(focusRingOf(focused()), nullptr);
    EXPECT_TRUE(focusRingOf(focused())->isVisible());
    struct Case {
        Qt::Key key;
        const char* page;
    };
    for (const Case c : {Case{Qt::Key_Up, "indexing"}, Case{Qt::Key_Down, "browsing"},
                         Case{Qt::Key_Down, "remote"}, Case{Qt::Key_Up, "browsing"}}) {
        s.view.key(c.key);
        s.settle();
        EXPECT_EQ(s.model.currentCategory(), QString::fromLatin1(c.page));
        EXPECT_EQ(focused()->objectName(), QStringLiteral("category-") + QString::fromLatin1(c.page));
    }
    s.view.keep("settings-category-focus");
    EXPECT_EQ(closing.count(), 0);

    s.model.setShowResetConfirm(true);
    s.settle();
    s.view.key(Qt::Key_Escape);
    s.settle();
    EXPECT_FALSE(s.model.showResetConfirm());
    EXPECT_EQ(closing.count(), 0) << "Escape closed the window under its confirmation";
    // Focus may have gone to the confirmation, so it is put back on the categories; with nothing
    // open above them, this Escape asks to close.
    s.view.item(QStringLiteral("settingsCategories"))->forceActiveFocus(Qt::TabFocusReason);
    s.view.key(Qt::Key_Escape);
    EXPECT_EQ(closing.count(), 1);
}

// Every switch Tab reaches on a page wears the focus ring, as the stepper and
// the check boxes show theirs. Fault caught: the switches drew none.
TEST(SettingsViewTests, ASwitchReachedByTabWearsTheFocusRing) {
    Settings s;
    s.show("browsing");
    s.view.item(QStringLiteral("settingsCategories"))->forceActiveFocus(Qt::TabFocusReason);
    int switches = 0;
    // Thirty is a bound on the presses, not the number of controls; stops that are not switches
    // are skipped.
    for (int press = 0; press < 30; ++press) {
        s.view.key(Qt::Key_Tab);
        s.settle();
        QQuickItem* control = s.view.window()->activeFocusItem();
        if (!control || !inherits(control, "DrevanSwitch")) continue;
        ++switches;
        QQuickItem* ring = focusRingOf(control);
        ASSERT_NE(ring, nullptr) << control->objectName().toStdString();
        EXPECT_TRUE(ring->isVisible()) << control->property("text").toString().toStdString();
        if (switches == 1) s.view.keep("settings-switch-focus");
    }
    // Without this the test would pass when Tab reached no switch at all.
    EXPECT_GE(switches, 2) << "Tab reached fewer switches than the page has";
}
