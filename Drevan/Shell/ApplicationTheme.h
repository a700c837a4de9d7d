#pragma once

// The application's palette, made from DrevanTheme, so that everything Qt
// draws itself (the menu bar and menus, dialogs, popovers, check boxes, text
// fields, scroll bars, tooltips) is drawn in the application's dark theme
// rather than the desktop's default colours. The views' one Quick Controls
// style (Basic) draws from this palette.

#include <QColor>
#include <QPalette>

class QQmlEngine;

namespace pax {

// The theme colours the palette is made of, as DrevanTheme gives them.
struct ThemeColours {
    QColor background, surface, surfaceRaised, accent, textPrimary, textSecondary, textTertiary, border;
};

// DrevanTheme's colours, read from the engine's Paxellon.Shell module.
ThemeColours themeColours(QQmlEngine& engine);

QPalette applicationPalette(const ThemeColours& theme);

// Sets the palette on the application; call before the first window is made.
void applyApplicationTheme(QQmlEngine& engine);

}  // namespace pax
