/*
 * Renders the shell's theme in small QML scenes and compares colours, sizes and clicks with fixed
 * values. buttonScene() puts one button of a given style on the window background and counts its
 * clicks on the root item. ViewHarness loads the scene, sends the mouse events and hands back
 * pixels. The expected colour of a translucent layer is worked out by over(), and near() allows
 * for rounding in the renderer.
 */
#include "support/ViewHarness.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QQuickItem>

#include <gtest/gtest.h>

#include <cmath>

// Links in the statically built QML module; without it the import of Paxellon.Shell in the scenes
// would not be resolved.
Q_IMPORT_QML_PLUGIN(Paxellon_ShellPlugin)

using pax::testing::ViewHarness;

namespace {

QColor rgb(int r, int g, int b) {
    return QColor(r, g, b);
}

// `top` at `alpha` over an opaque `under`, as the renderer composes it.
QColor over(QColor top, double alpha, QColor under) {
    // Mixes one channel and rounds to the nearest value. The accent at 0.82 over the background
    // gives red 230 · 0.82 + 10 · 0.18 = 190.4, so 190, and green 57 · 0.82 + 1.8 = 48.54, so 49.
    auto mix = [alpha](int a, int b) { return int(std::lround(a * alpha + b * (1 - alpha))); };
    return QColor(mix(top.red(), under.red()), mix(top.green(), under.green()),
                  mix(top.blue(), under.blue()));
}

::testing::AssertionResult near(QColor actual, QColor expected, int tolerance = 1) {
    // Each channel has to lie within the tolerance by itself. Alpha is not compared.
    if (std::abs(actual.red() - expected.red()) <= tolerance &&
        std::abs(actual.green() - expected.green()) <= tolerance &&
        std::abs(actual.blue() - expected.blue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "pixel " << actual.name().toStdString() << ", expected " << expected.name().toStdString();
}

const QColor background = rgb(10, 10, 10);
const QColor accent = rgb(230, 57, 57);

// One button of a style on the window background, counting its clicks.
QString buttonScene(const QString& type, const QString& extra = {},
                    const QString& label = QStringLiteral("Add & Index")) {
    // The label lands inside a QML string in single quotes, so it must not contain an apostrophe.
    // Extra properties are placed in the button's own body, which is how a test disables it.
    return QStringLiteral(
               "import QtQuick\nimport Paxellon.Shell\n"
               "Rectangle { color: DrevanTheme.background; width: 240; height: 80\n"
               "  property int clicks: 0\n  objectName: 'scene'\n"
               "  %1 { objectName: 'button'; x: 20; y: 20; text: '%3'; %2\n"
               "    onClicked: parent.clicks += 1 } }")
        .arg(type, extra, label);
}

}  // namespace

TEST(ThemeTests, PaletteColoursAreExact) {
    const std::pair<const char*, QColor> palette[] = {
        {"background", rgb(10, 10, 10)},      {"surface", rgb(28, 28, 30)},
        {"surfaceRaised", rgb(36, 36, 38)},   {"accent", rgb(230, 57, 57)},
        {"textPrimary", rgb(245, 245, 247)},  {"textSecondary", rgb(161, 161, 166)},
        {"textTertiary", rgb(110, 110, 115)}, {"border", rgb(44, 44, 46)},
        {"success", rgb(52, 199, 89)},        {"warning", rgb(255, 204, 0)},
    };
    QString rects;
    for (const auto& [name, colour] : palette)
        rects += QStringLiteral("Rectangle { width: 8; height: 8; color: DrevanTheme.%1 }\n")
                     .arg(QLatin1String(name));
    ViewHarness view;
    view.load(QStringLiteral("import QtQuick\nimport Paxellon.Shell\nRow {\n%1}").arg(rects));
    const auto frame = view.grab();
    // The squares are 8 pixels wide, so samples at 4, 12, 20 and so on hit their centres. There is
    // no blending at these points, which is why the colours are compared exactly.
    int x = 4;
    for (const auto& [name, colour] : palette) {
        EXPECT_EQ(frame.pixelColor(x, 4), colour) << name;
        x += 8;
    }
}

TEST(ThemeTests, FilledStylesAtRestAndPressed) {
    struct Case {
        const char* type;
        QColor rest;
        QColor pressed;
    };
    // The pressed primary button lets the background through, the secondary one takes an opaque
    // raised colour, and the destructive one gets a faint tint: red 230 · 0.12 + 10 · 0.88 = 36.4,
    // so 36.
    const Case cases[] = {
        {"DrevanPrimaryButtonStyle", accent, over(accent, 0.82, background)},
        {"DrevanSecondaryButtonStyle", background, rgb(36, 36, 38)},
        {"DrevanDestructiveButtonStyle", background, over(accent, 0.12, background)},
    };
    for (const auto& c : cases) {
        ViewHarness view;
        view.load(buttonScene(QLatin1String(c.type)));
        auto* button = view.item(QStringLiteral("button"));
        // Inside the padding, clear of the label and the corner.
        const QPoint inside = view.scenePoint(QStringLiteral("button"), QPointF(8, button->height() / 2));
        EXPECT_TRUE(near(view.pixel(inside), c.rest)) << c.type << " at rest";
        // Press and release are sent separately so that the pressed colour can be sampled in
        // between. Together they make the one click counted below.
        view.press(inside);
        EXPECT_TRUE(near(view.pixel(inside), c.pressed)) << c.type << " pressed";
        view.release(inside);
        EXPECT_TRUE(near(view.pixel(inside), c.rest)) << c.type << " released";
        // A transparent interior takes the click all the same.
        EXPECT_EQ(view.property(QStringLiteral("scene"), "clicks").toInt(), 1) << c.type;
        // Padding 20 × 8 around a 15 px medium label.
        EXPECT_EQ(button->property("leftPadding").toReal(), 20) << c.type;
        EXPECT_EQ(button->property("topPadding").toReal(), 8) << c.type;
        EXPECT_EQ(button->property("font").value<QFont>().pixelSize(), 15) << c.type;
    }
}

TEST(ThemeTests, SecondaryOutlineIsDrawnInsideTheEdge) {
    ViewHarness view;
    view.load(buttonScene(QStringLiteral("DrevanSecondaryButtonStyle")));
    auto* button = view.item(QStringLiteral("button"));
    // The leftmost column of the button has to carry the border colour, and the pixel just outside
    // it the plain background. An outline centred on the edge would spill into that outer pixel.
    const QPoint edge = view.scenePoint(QStringLiteral("button"), QPointF(0, button->height() / 2));
    EXPECT_TRUE(near(view.pixel(edge), rgb(44, 44, 46), 3));
    EXPECT_TRUE(near(view.pixel(edge - QPoint(1, 0)), background));
}

TEST(ThemeTests, LinkTakesClicksBetweenWordsAndDimsWhilePressed) {
    ViewHarness view;
    view.load(
        buttonScene(QStringLiteral("DrevanLinkButtonStyle"), {}, QStringLiteral("Open          another")));
    auto* button = view.item(QStringLiteral("button"));
    // The long run of spaces in the label leaves a gap wide enough to hit. A click there shows
    // that the whole area of the link takes the mouse, not just its letters.
    const QPoint gap = view.scenePoint(QStringLiteral("button"));
    EXPECT_TRUE(near(view.pixel(gap), background));  // really between the words
    view.clickAt(gap);
    EXPECT_EQ(view.property(QStringLiteral("scene"), "clicks").toInt(), 1);
    EXPECT_EQ(button->property("leftPadding").toReal(), 0);

    // The dimming is read from the label item itself, since it is applied as opacity and leaves
    // the colour property unchanged.
    const auto* label = button->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->property("color").value<QColor>(), accent);
    view.press(gap);
    EXPECT_DOUBLE_EQ(label->opacity(), 0.6);
    view.release(gap);
    EXPECT_DOUBLE_EQ(label->opacity(), 1.0);
}

TEST(ThemeTests, DisabledLooksLikeEnabled) {
    for (const char* type : {"DrevanPrimaryButtonStyle", "DrevanSecondaryButtonStyle",
                             "DrevanDestructiveButtonStyle", "DrevanLinkButtonStyle"}) {
        // Two views load the same scene except for the enabled flag. Whole frames are compared, so
        // a dimmed label, border or fill would show up.
        ViewHarness enabled;
        enabled.load(buttonScene(QLatin1String(type)));
        ViewHarness disabled;
        disabled.load(buttonScene(QLatin1String(type), QStringLiteral("enabled: false")));
        EXPECT_EQ(enabled.grab(), disabled.grab()) << type;
        // Looking the same must not mean acting the same: the click has to go uncounted.
        disabled.click(QStringLiteral("button"));
        EXPECT_EQ(disabled.property(QStringLiteral("scene"), "clicks").toInt(), 0) << type;
    }
}

TEST(ThemeTests, LabelTextIsPlain) {
    ViewHarness view;
    // With QML's automatic text format these tags would be read as markup and the name shown in
    // bold.
    view.load(buttonScene(QStringLiteral("DrevanPrimaryButtonStyle"), {}, QStringLiteral("<b>Studio</b>")));
    const auto* label = view.item(QStringLiteral("button"))->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->property("textFormat").toInt(), 0 /* Text.PlainText */);
    EXPECT_EQ(label->property("text").toString(), QStringLiteral("<b>Studio</b>"));
}

TEST(ThemeTests, IconsDrawOurSymbolInItsColour) {
    ViewHarness view;
    // The second icon's name leads to no symbol. It is white on black, so that anything it drew
    // would be seen in the pixel scan below.
    view.load(QStringLiteral(
        "import QtQuick\nimport Paxellon.Shell\nRectangle { color: 'black'; width: 48; height: 24\n"
        " Icon { objectName: 'plus'; name: 'plus'; color: DrevanTheme.warning; size: 24 }\n"
        " Icon { objectName: 'missing'; x: 24; name: '../nothing'; color: 'white'; size: 24 } }"));
    EXPECT_TRUE(view.property(QStringLiteral("plus"), "valid").toBool());
    EXPECT_FALSE(view.property(QStringLiteral("missing"), "valid").toBool());
    const auto frame = view.grab();
    EXPECT_TRUE(near(frame.pixelColor(12, 12), rgb(255, 204, 0)));  // the cross's centre
    EXPECT_TRUE(near(frame.pixelColor(3, 3), rgb(0, 0, 0)));        // outside the stroke
    // Scans the right half, which belongs to the missing icon. ASSERT stops at the first wrong
    // pixel instead of reporting hundreds.
    for (int x = 24; x < 48; ++x)
        for (int y = 0; y < 24; ++y) ASSERT_EQ(frame.pixelColor(x, y), QColor(Qt::black)) << x << "," << y;
}
