/*
 * Reads the theme's colours out of QML and turns them into the palette Qt uses for its own
 * drawing. applyApplicationTheme runs the whole path: themeColours evaluates a small QML object in
 * the given engine, applicationPalette maps the colours to palette roles, and the result is set on
 * the application. If the theme cannot be read, the application keeps the palette it had.
 */
#include "Shell/ApplicationTheme.h"

#include "Platform/Logging.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>

#include <memory>

namespace pax {

// The theme is known only to QML, so a throwaway object copies its colours into plain properties
// that C++ can read by name. On failure the returned colours are all default-constructed, hence
// invalid, which is what callers test for.
ThemeColours themeColours(QQmlEngine& engine) {
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nimport Paxellon.Shell\nQtObject {\n"
        "  readonly property color background: DrevanTheme.background\n"
        "  readonly property color surface: DrevanTheme.surface\n"
        "  readonly property color surfaceRaised: DrevanTheme.surfaceRaised\n"
        "  readonly property color accent: DrevanTheme.accent\n"
        "  readonly property color textPrimary: DrevanTheme.textPrimary\n"
        "  readonly property color textSecondary: DrevanTheme.textSecondary\n"
        "  readonly property color textTertiary: DrevanTheme.textTertiary\n"
        "  readonly property color border: DrevanTheme.border\n}",
        QUrl());
    // create() gives null when the QML does not compile, for instance when the import is not
    // found; otherwise the caller owns the object.
    std::unique_ptr<QObject> theme(component.create());
    ThemeColours colours;
    if (!theme) {
        qCWarning(lcShell).noquote() << "cannot read the theme:" << component.errorString();
        return colours;
    }
    // The names must match the properties in the QML text above: an unknown name gives an invalid
    // colour, not an error.
    const auto colour = [&](const char* name) { return theme->property(name).value<QColor>(); };
    colours.background = colour("background");
    colours.surface = colour("surface");
    colours.surfaceRaised = colour("surfaceRaised");
    colours.accent = colour("accent");
    colours.textPrimary = colour("textPrimary");
    colours.textSecondary = colour("textSecondary");
    colours.textTertiary = colour("textTertiary");
    colours.border = colour("border");
    return colours;
}

QPalette applicationPalette(const ThemeColours& theme) {
    // Shades between the raised surface and the secondary text, for what a
    // style lights up while pressed or under the pointer.
    const QColor light = theme.surfaceRaised.lighter(150);
    // lighter() scales the HSV value by a percentage: a raised surface of value 40 gives 50 here,
    // 60 for light and 76 for mid. A pure black surface would stay black in all three.
    const QColor midlight = theme.surfaceRaised.lighter(125);
    const QColor mid = theme.surfaceRaised.lighter(190);
    QPalette palette;
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        // Only the text on windows, fields and buttons dims when disabled; the other roles are the
        // same in all three groups.
        const QColor text = disabled ? theme.textTertiary : theme.textPrimary;
        palette.setColor(group, QPalette::Window, theme.surface);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, theme.background);
        palette.setColor(group, QPalette::AlternateBase, theme.surfaceRaised);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::PlaceholderText, theme.textSecondary);
        palette.setColor(group, QPalette::Button, theme.surfaceRaised);
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::BrightText, theme.textPrimary);
        palette.setColor(group, QPalette::ToolTipBase, theme.surfaceRaised);
        palette.setColor(group, QPalette::ToolTipText, theme.textPrimary);
        palette.setColor(group, QPalette::Highlight, theme.accent);
        palette.setColor(group, QPalette::HighlightedText, theme.textPrimary);
        palette.setColor(group, QPalette::Link, theme.accent);
        palette.setColor(group, QPalette::LinkVisited, theme.accent);
        palette.setColor(group, QPalette::Light, light);
        palette.setColor(group, QPalette::Midlight, midlight);
        palette.setColor(group, QPalette::Mid, mid);
        // Frames of menus, popovers and tooltips.
        palette.setColor(group, QPalette::Dark, theme.border);
        palette.setColor(group, QPalette::Shadow, QColor(0, 0, 0));
    }
    return palette;
}

void applyApplicationTheme(QQmlEngine& engine) {
    const ThemeColours theme = themeColours(engine);
    // The background stands for the whole theme here: it is invalid when themeColours failed.
    if (!theme.background.isValid()) return;
    QGuiApplication::setPalette(applicationPalette(theme));
}

}  // namespace pax
