/*
 * Steps the tour's model through its pages, slide texts and setup switches, then drives the QML
 * view bound to the same kind of model with clicks and Return keys. A TourFixture first stores
 * three switches as on in the standard UserDefaults, so those values do not carry over from an
 * earlier test. The model's changes land in the fixture's settings, and transcription changes pass
 * through a callback that the fixture records. Where saving matters, a second AppSettings is built
 * from the same defaults, because the first would also show a value that was set but not saved.
 */
#include "Platform/UserDefaults.h"
#include "Shell/TourModel.h"
#include "Store/AppSettings.h"
#include "support/ViewHarness.h"

#include <QQuickWindow>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <vector>

using namespace pax;
using pax::testing::ViewHarness;

namespace {

// Member order matters: settings and transcriptionCalls are built before model and destroyed after
// it, and the model's callback uses both. That callback holds this, so the fixture must stay in
// place while the model lives. The constructor body runs last, when model already exists.
struct TourFixture {
    TourFixture() {
        settings.setIndexVideo(true);
        settings.setTranscribeVideo(true);
        settings.setBurstStacking(true);
        settings.save();
    }
    AppSettings settings{UserDefaults::standard()};
    // What the library's own switch did, in order; it stores the setting as the store does.
    std::vector<bool> transcriptionCalls;
    TourModel model{settings, [this](bool on) {
                        transcriptionCalls.push_back(on);
                        settings.setTranscribeVideo(on);
                        settings.save();
                    }};
};

TEST(TourModelTests, PagesStepThroughSixSlidesToTheSetupPage) {
    TourFixture tour;
    auto& model = tour.model;
    QSignalSpy finished(&model, &TourModel::finish);
    EXPECT_EQ(model.pageCount(), 7);
    struct Step {
        const char* action;  // done before the expectations
        int page;
        const char* title;
        bool back;
        bool next;
        bool getStarted;
    };
    // The empty action checks the starting page. Return acts as Next on pages 0 to 5, and Next on
    // page 6 stays there, since 6 is the last index of 7 pages.
    const Step steps[] = {
        {"", 0, "Search with words", false, true, false},
        {"next", 1, "Search inside your video", true, true, false},
        {"return", 2, "Collect your selects", true, true, false},
        {"back", 1, "Search inside your video", true, true, false},
        {"next", 2, "Collect your selects", true, true, false},
        {"next", 3, "Duplicates and bursts, stacked", true, true, false},
        {"next", 4, "Straight to your editor", true, true, false},
        {"return", 5, "Light and private", true, true, false},
        {"next", 6, "Recommended setup", true, false, true},
        {"next", 6, "Recommended setup", true, false, true},  // nothing after the setup page
        {"back", 5, "Light and private", true, true, false},
        {"return", 6, "Recommended setup", true, false, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.action) + " to " + step.title);
        // As a std::string, == compares the text; with two const char pointers it would compare
        // addresses.
        const std::string action = step.action;
        if (action == "next") model.next();
        if (action == "back") model.back();
        if (action == "return") model.defaultAction();
        EXPECT_EQ(model.page(), step.page);
        EXPECT_EQ(model.title(), QString::fromUtf8(step.title));
        EXPECT_EQ(model.backShown(), step.back);
        EXPECT_EQ(model.nextShown(), step.next);
        EXPECT_EQ(model.getStartedShown(), step.getStarted);
        EXPECT_EQ(finished.count(), 0);
    }
    // The table ends on page 6, so this Return is the first action that may emit finish.
    model.defaultAction();
    EXPECT_EQ(finished.count(), 1) << "Return on the setup page finishes";
}

TEST(TourModelTests, SlideTextsNameThisPlatform) {
    const auto& slides = TourModel::slides();
    // Six slides and the setup page make the 7 pages. A shorter list must stop the test here,
    // before slides[5] is read.
    ASSERT_EQ(slides.size(), 6u);
    EXPECT_TRUE(slides[0].body.contains(QStringLiteral("\u201Cgolden hour on the coast\u201D")));
    EXPECT_TRUE(slides[4].body.contains(QStringLiteral("with Ctrl+R.")));
    EXPECT_TRUE(slides[5].body.startsWith(QStringLiteral("Everything runs on your computer,")));
    TourFixture tour;
    // Six steps from page 0 reach page 6, whose body comes from the model and not from slides().
    for (int i = 0; i < 6; ++i) tour.model.next();
    EXPECT_TRUE(tour.model.body().contains(QStringLiteral("don't want \u2014 you can")));
    EXPECT_TRUE(tour.model.icon().isEmpty());
}

TEST(TourModelTests, TheSetupSwitchesChangeTheSettingsAtOnce) {
    struct Case {
        const char* name;
        bool video, transcription, bursts;  // before
        const char* which;
        bool on;
        bool videoAfter, transcriptionAfter, burstsAfter;
        std::vector<bool> transcriptionCalls;
    };
    // Switching video off also switches transcription off, through one callback with false.
    // Switching video on again makes no callback, so transcription stays off until it is chosen
    // itself.
    const Case cases[] = {
        {"video off takes transcription with it",
         true,
         true,
         true,
         "video",
         false,
         false,
         false,
         true,
         {false}},
        {"video back on leaves transcription off", false, false, true, "video", true, true, false, true, {}},
        {"transcription on while video is off",
         false,
         false,
         true,
         "transcription",
         true,
         false,
         true,
         true,
         {true}},
        {"transcription off", true, true, true, "transcription", false, true, false, true, {false}},
        {"bursts off", true, true, true, "bursts", false, true, true, false, {}},
        {"bursts on again", true, true, false, "bursts", true, true, true, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TourFixture tour;
        // These values are set but not saved, so storage still holds the fixture's three trues.
        // With "bursts off", the stored value can only become false if the model's switch saves.
        tour.settings.setIndexVideo(c.video);
        tour.settings.setTranscribeVideo(c.transcription);
        tour.settings.setBurstStacking(c.bursts);
        // Created after the preparation, so it counts only what the switch itself causes.
        QSignalSpy switches(&tour.model, &TourModel::switchesChanged);
        const std::string which = c.which;
        if (which == "video") tour.model.setSearchInsideVideo(c.on);
        if (which == "transcription") tour.model.setTranscribeSpokenWords(c.on);
        if (which == "bursts") tour.model.setGroupBursts(c.on);
        EXPECT_EQ(tour.model.searchInsideVideo(), c.videoAfter);
        EXPECT_EQ(tour.model.transcribeSpokenWords(), c.transcriptionAfter);
        EXPECT_EQ(tour.model.groupBursts(), c.burstsAfter);
        EXPECT_EQ(tour.transcriptionCalls, c.transcriptionCalls);
        EXPECT_GT(switches.count(), 0) << "the page redraws";
        // Saved, not only set: a fresh read of the stored settings agrees.
        AppSettings stored(UserDefaults::standard());
        EXPECT_EQ(stored.indexVideo(), c.videoAfter);
        EXPECT_EQ(stored.burstStacking(), c.burstsAfter);
    }
}

TEST(TourModelTests, BurstsSaveEvenWhenTheValueStaysTheSame) {
    TourFixture tour;
    // The spy covers the direct set and the model's switch together; the two may emit only one
    // signal in total.
    QSignalSpy bursts(&tour.settings, &AppSettings::burstStackingChanged);
    // A value set but not saved is what a save of the same value writes out.
    tour.settings.setBurstStacking(false);
    tour.model.setGroupBursts(false);
    EXPECT_EQ(bursts.count(), 1);
    // The fixture stored true, so reading false here proves that the switch saved although its
    // value was already false.
    EXPECT_FALSE(AppSettings(UserDefaults::standard()).burstStacking());
}

TEST(TourViewTests, ButtonsAndReturnMoveThroughThePagesAndSkipKeepsTheSwitches) {
    TourFixture tour;
    QSignalSpy finished(&tour.model, &TourModel::finish);
    ViewHarness view;
    // The loaded QML refers to tour by name, so the name has to be set first.
    view.setContextObject(QStringLiteral("tour"), &tour.model);
    view.load(QStringLiteral("import Paxellon.Shell\nTourView { model: tour }"));
    EXPECT_EQ(view.window()->width(), 560);
    EXPECT_EQ(view.window()->height(), 480);
    EXPECT_FALSE(view.visible(QStringLiteral("tourBack")));
    EXPECT_EQ(view.text(QStringLiteral("tourTitle")), QStringLiteral("Search with words"));
    view.click(QStringLiteral("tourNext"));
    ViewHarness::settle();
    EXPECT_TRUE(view.visible(QStringLiteral("tourBack")));
    EXPECT_EQ(view.text(QStringLiteral("tourTitle")), QStringLiteral("Search inside your video"));
    // One click reached page 1, and five Returns lead to page 6. A sixth would emit finish.
    for (int i = 0; i < 5; ++i) view.key(Qt::Key_Return);
    ViewHarness::settle();
    EXPECT_TRUE(tour.model.setupPage());
    EXPECT_FALSE(view.visible(QStringLiteral("tourNext")));
    EXPECT_TRUE(view.visible(QStringLiteral("finishTour")));
    EXPECT_TRUE(view.property(QStringLiteral("searchInsideVideo"), "checked").toBool());

    // The switch was on, so one click turns it off, and transcription goes off with it.
    view.click(QStringLiteral("searchInsideVideo"));
    ViewHarness::settle();
    EXPECT_FALSE(tour.settings.indexVideo());
    EXPECT_FALSE(view.property(QStringLiteral("transcribeSpokenWords"), "checked").toBool())
        << "the second switch shows the change at once";
    EXPECT_EQ(finished.count(), 0);
    view.click(QStringLiteral("skipTour"));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(tour.settings.indexVideo()) << "Skip keeps what the switches set";
}

}  // namespace
