/*
 * Loads a Lightbox from inline QML into an 800 × 600 view, drives it with keys and clicks, and
 * checks the dismiss count, pixels and card geometry. The QML root counts its own dismiss signals
 * in a property, which the tests read back through the view. Each case builds a fresh view, so
 * counts start at zero, and loads it before sending input.
 */
#include "support/ViewHarness.h"

#include <QQuickItem>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace pax {
namespace {

using testing::ViewHarness;

// A 300 × 200 card in an 800 × 600 window; `fill` gives content without a size.
void load(ViewHarness& view, bool handlesEscape, bool fullscreen, bool fill = false) {
    const QString content = fill ? QStringLiteral("Rectangle { objectName: \"content\"; color: \"white\" }")
                                 : QStringLiteral(
                                       "Rectangle { objectName: \"content\"; color: \"white\"; "
                                       "implicitWidth: 300; implicitHeight: 200 }");
    // The three-argument arg() fills %1, %2 and %3 in one pass, so the inserted content is not
    // itself searched for placeholders.
    view.load(QStringLiteral("import Paxellon.Viewer\nimport QtQuick\n"
                             "Lightbox { width: 800; height: 600; handlesEscape: %1; isFullscreen: %2\n"
                             "  property int dismissals: 0; onDismiss: dismissals += 1\n"
                             "  content: Component { %3 } }")
                  .arg(handlesEscape ? "true" : "false", fullscreen ? "true" : "false", content));
    ViewHarness::settle();
}

int dismissals(const ViewHarness& view) {
    return view.root()->property("dismissals").toInt();
}

TEST(LightboxTests, EscapeDismissesOnlyWhenHandledAndOncePerPress) {
    for (const bool handles : {false, true}) {
        ViewHarness view;
        load(view, handles, false);
        // Key presses go to the item with active focus, so the lightbox must hold it first.
        view.item("lightbox")->forceActiveFocus();
        view.key(Qt::Key_Escape);
        view.key(Qt::Key_Escape);
        EXPECT_EQ(dismissals(view), handles ? 2 : 0) << handles;
    }
}

TEST(LightboxTests, TheBackdropDismissesAndTheCardDoesNot) {
    ViewHarness view;
    load(view, false, false);
    view.click("content");
    EXPECT_EQ(dismissals(view), 0);
    // Left of and above the card, which spans x 250 to 550 and y 200 to 400.
    view.clickAt({20, 20});
    EXPECT_EQ(dismissals(view), 1);
    // The handler only counts, so the content is still drawn after a dismissal.
    EXPECT_EQ(view.pixel({400, 300}), QColor(Qt::white));
    // The backdrop: black at 62 % over the window's clear colour.
    EXPECT_LT(view.pixel({20, 20}).lightness(), 120);
}

TEST(LightboxTests, FullScreenIsEdgeToEdgeWithoutBorderOrPadding) {
    struct Case {
        bool fullscreen;
        bool fill;
        QRectF card;
        double border;
    };
    // Sized content is centred: (800 - 300) / 2 = 250 and (600 - 200) / 2 = 200. Unsized content
    // fills the window less 24 on each side: 800 - 48 = 752.
    for (const Case c : {Case{false, false, {250, 200, 300, 200}, 1},
                         Case{false, true, {24, 24, 752, 552}, 1}, Case{true, true, {0, 0, 800, 600}, 0}}) {
        ViewHarness view;
        load(view, false, c.fullscreen, c.fill);
        auto* card = view.item("lightboxCard");
        EXPECT_EQ(QRectF(card->x(), card->y(), card->width(), card->height()), c.card)
            << c.fullscreen << c.fill;
        // Equal widths even with a border of 1: the border takes no room from the content.
        EXPECT_EQ(view.item("content")->width(), c.card.width());
        EXPECT_EQ(view.visible("lightboxBorder"), c.border > 0);
        EXPECT_EQ(view.find("lightboxBorder")->property("radius").toDouble(), c.fullscreen ? 0 : 14);
    }
}

}  // namespace
}  // namespace pax
