/*
 * Works out from the sharing status and the settings whether the tray item shows and which mark it
 * wears, and builds the mark's image and the tray menu. Signals from both sources lead to
 * recompute, which alone writes the two cached values and announces a value only when it differs.
 * A removal by the user takes the same way round: setPresent changes the setting and leaves the
 * cached value to recompute. The static helpers touch none of this state.
 */
#include "Shell/SharingMenuBarItem.h"

#include "Store/AppSettings.h"

#include <QMenu>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace pax {

SharingMenuBarItem::SharingMenuBarItem(AppSettings& settings, SharingStatus& sharing, bool testHost,
                                       QObject* parent)
    : QObject(parent), settings_(settings), sharing_(sharing), testHost_(testHost) {
    connect(&sharing_, &SharingStatus::changed, this, &SharingMenuBarItem::recompute);
    connect(&settings_, &AppSettings::remoteShowMenuBarItemChanged, this, &SharingMenuBarItem::recompute);
    connect(&settings_, &AppSettings::remoteRelayEnabledChanged, this, &SharingMenuBarItem::recompute);
    // Fills the cached values at once, so that iconName has a mark before the first signal
    // arrives.
    recompute();
}

SharingMenuBarItem::~SharingMenuBarItem() = default;

bool SharingMenuBarItem::present() const {
    return present_;
}

QString SharingMenuBarItem::iconName() const {
    return iconName_;
}

QString SharingMenuBarItem::markName(bool relayEnabled, const std::optional<QString>& relayProblem,
                                     bool relayUp) {
    // The optional's presence counts, not its text. With the relay on, no problem reported and the
    // link still down, the mark asks for attention; with the relay off it stays plain whatever the
    // other two say.
    return relayEnabled && (relayProblem || !relayUp) ? QStringLiteral("MenuBarMarkAttention")
                                                      : QStringLiteral("MenuBarMark");
}

QImage SharingMenuBarItem::markImage(const QString& path, qreal devicePixelRatio) {
    constexpr qreal side = 18;
    const auto pixels = [devicePixelRatio](qreal logical) {
        return static_cast<int>(std::lround(logical * devicePixelRatio));
    };
    QSvgRenderer renderer(path);
    if (!renderer.isValid()) {
        QImage empty(pixels(side), pixels(side), QImage::Format_ARGB32_Premultiplied);
        empty.fill(Qt::transparent);
        empty.setDevicePixelRatio(devicePixelRatio);
        return empty;
    }
    const QSizeF natural = renderer.defaultSize();
    if (natural.width() <= 0 || natural.height() <= 0) {
        QImage unscaled(natural.toSize(), QImage::Format_ARGB32_Premultiplied);
        unscaled.setDevicePixelRatio(devicePixelRatio);
        return unscaled;
    }
    // A 36 × 24 symbol gets the scale 0.5 and a logical size of 18 × 12; at a ratio of 2 its image
    // then has 36 × 24 pixels.
    const qreal scale = side / std::max(natural.width(), natural.height());
    const QSizeF logical = natural * scale;
    QImage image(pixels(logical.width()), pixels(logical.height()), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(image.size())));
    painter.end();
    // Set after painting: with the ratio already on the image, the painter would take the target
    // rectangle as logical pixels and draw too large.
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

QIcon SharingMenuBarItem::markIcon(const QString& path, qreal devicePixelRatio) {
    QIcon icon(QPixmap::fromImage(markImage(path, devicePixelRatio)));
    icon.setIsMask(true);
    return icon;
}

QString SharingMenuBarItem::menuText(const QString& text) {
    QString literal = text;
    literal.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return literal;
}

void SharingMenuBarItem::fillMenu(QMenu& menu, const QList<SharingMenuLine>& lines,
                                  std::function<void()> pauseSharing, std::function<void()> openSettings) {
    // Deletes the earlier actions that the menu owns, and with them their connections to older
    // callbacks.
    menu.clear();
    for (const auto& line : lines) {
        if (line.divider) {
            menu.addSeparator();
            continue;
        }
        menu.addAction(menuText(line.text))->setEnabled(false);
    }
    QObject::connect(menu.addAction(QStringLiteral("Pause Sharing")), &QAction::triggered, &menu,
                     [pauseSharing = std::move(pauseSharing)] {
                         if (pauseSharing) pauseSharing();
                     });
    QObject::connect(menu.addAction(QStringLiteral("Open Remote Access Settings…")), &QAction::triggered,
                     &menu, [openSettings = std::move(openSettings)] {
                         if (openSettings) openSettings();
                     });
}

void SharingMenuBarItem::setPresent(bool value) {
    // When serving ends the item goes by itself; a removal reported then must not switch off the
    // user's setting.
    if (value || !sharing_.isServing()) return;
    settings_.setRemoteShowMenuBarItem(false);
    settings_.save();
}

void SharingMenuBarItem::recompute() {
    const bool present = !testHost_ && sharing_.isServing() && settings_.remoteShowMenuBarItem();
    const auto icon = markName(settings_.remoteRelayEnabled(), sharing_.relayProblem(), sharing_.relayUp());
    if (present != present_) {
        present_ = present;
        Q_EMIT presentChanged();
    }
    if (icon != iconName_) {
        iconName_ = icon;
        Q_EMIT iconNameChanged();
    }
}

}  // namespace pax
