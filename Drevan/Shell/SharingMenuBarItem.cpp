#include "Shell/SharingMenuBarItem.h"

#include "Store/AppSettings.h"

namespace pax {

SharingMenuBarItem::SharingMenuBarItem(AppSettings& settings, SharingStatus& sharing, bool testHost,
                                       QObject* parent)
    : QObject(parent), settings_(settings), sharing_(sharing), testHost_(testHost) {
    connect(&sharing_, &SharingStatus::changed, this, &SharingMenuBarItem::recompute);
    connect(&settings_, &AppSettings::remoteShowMenuBarItemChanged, this, &SharingMenuBarItem::recompute);
    connect(&settings_, &AppSettings::remoteRelayEnabledChanged, this, &SharingMenuBarItem::recompute);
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
    return relayEnabled && (relayProblem || !relayUp) ? QStringLiteral("MenuBarMarkAttention")
                                                      : QStringLiteral("MenuBarMark");
}

void SharingMenuBarItem::setPresent(bool value) {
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
