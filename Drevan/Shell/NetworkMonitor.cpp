/*
 * Publishes the network path as properties and as the streams handed out by updates(). The first
 * subscription starts the route table reader, and the end of the last one stops it. Snapshots
 * arrive on the reader's thread and are posted to this object's thread, where applyPath() updates
 * the properties and pushes to the subscribers' channels. That posting is what lets the members go
 * without a lock.
 */
#include "Shell/NetworkMonitor.h"

#include "Platform/Coroutines.h"
#include "Platform/NetworkPathMonitor.h"

#include <QNetworkInformation>

#include <utility>

namespace pax {

// ---- the monitor ----

NetworkMonitor::NetworkMonitor(QObject* parent) : NetworkMonitor(Options{}, parent) {}

NetworkMonitor::NetworkMonitor(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {}

NetworkMonitor::~NetworkMonitor() {
    // Joins the reading thread, so no report is posted for a gone monitor.
    monitor_.reset();
    // Ends the streams still open, so their readers do not wait for values that can no longer
    // come.
    for (auto& [id, channel] : continuations_) channel->finish();
}

NetworkPathUpdates NetworkMonitor::updates() {
    const QUuid id = QUuid::createUuid();
    auto channel = std::make_shared<detail::NetworkPathChannel>();
    continuations_[id] = channel;
    startMonitoring();
    QPointer<NetworkMonitor> guard(this);
    // May run after the monitor is gone, hence the guard. The removal is queued rather than done
    // at once, so continuations_ does not change in the middle of the caller's work.
    return NetworkPathUpdates(channel, [guard, id] {
        if (!guard) return;
        QMetaObject::invokeMethod(
            guard.data(), [guard, id] { guard->endSubscription(id); }, Qt::QueuedConnection);
    });
}

void NetworkMonitor::endSubscription(const QUuid& id) {
    continuations_.erase(id);
    // As removals are queued, a new subscription made before this one runs keeps the map non-empty
    // and the reader going.
    if (!continuations_.empty()) return;
    monitor_.reset();
    monitoring_ = false;
}

void NetworkMonitor::startMonitoring() {
    if (monitoring_) return;
    monitoring_ = true;
    if (options_.askMetered && !meteredSource_) {
        if (!QNetworkInformation::instance())
            QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Metered);
        if (auto* information = QNetworkInformation::instance();
            information && information->supports(QNetworkInformation::Feature::Metered)) {
            // Stays set when monitoring stops, so a later start does not connect the signal a
            // second time.
            meteredSource_ = information;
            // Repeats the last path with the new flag; its state and kinds are unchanged, so only
            // isExpensive can change and no channel is pushed.
            connect(information, &QNetworkInformation::isMeteredChanged, this,
                    [this] { applyPath(isSatisfied_, meteredNow(), interfaceName_, interfaces_); });
        }
    }
    if (!options_.watchRouteTable) return;
    monitor_ = std::make_unique<NetworkPathMonitor>(
        [this](const NetworkPathSnapshot& path) {
            // On the reading thread; the monitor joins it before it goes away.
            QMetaObject::invokeMethod(
                this, [this, path] { applySnapshot(path); }, Qt::QueuedConnection);
        },
        options_.sysClassNet);
    monitor_->start();
}

bool NetworkMonitor::meteredNow() const {
    auto* information = qobject_cast<QNetworkInformation*>(meteredSource_.data());
    // Without a backend the path counts as not metered.
    return information && information->isMetered();
}

void NetworkMonitor::applySnapshot(const NetworkPathSnapshot& path) {
    applyPath(path.isSatisfied, meteredNow(), labelOf(path), kindsOf(path));
}

std::optional<QString> NetworkMonitor::labelOf(const NetworkPathSnapshot& path) {
    // The order decides when a path has several kinds: Wi-Fi together with a wire is labelled
    // "Wi-Fi". A path with only other or loopback gets no label.
    if (path.kinds.contains(NetworkInterfaceKind::wifi)) return QStringLiteral("Wi-Fi");
    if (path.kinds.contains(NetworkInterfaceKind::cellular)) return QStringLiteral("Cellular");
    if (path.kinds.contains(NetworkInterfaceKind::wired)) return QStringLiteral("Wired");
    return std::nullopt;
}

std::set<QString> NetworkMonitor::kindsOf(const NetworkPathSnapshot& path) {
    std::set<QString> kinds;
    for (const auto kind : path.kinds) {
        switch (kind) {
            case NetworkInterfaceKind::wifi:
                kinds.insert(QStringLiteral("wifi"));
                break;
            case NetworkInterfaceKind::wired:
                kinds.insert(QStringLiteral("wired"));
                break;
            case NetworkInterfaceKind::cellular:
                kinds.insert(QStringLiteral("cellular"));
                break;
            case NetworkInterfaceKind::other:
                kinds.insert(QStringLiteral("other"));
                break;
            case NetworkInterfaceKind::loopback:
                kinds.insert(QStringLiteral("loopback"));
                break;
        }
    }
    return kinds;
}

void NetworkMonitor::applyPath(bool satisfied, bool expensive, const std::optional<QString>& label,
                               const std::set<QString>& kinds) {
    // A new label or metered flag alone is not news to subscribers.
    const bool changed = satisfied != isSatisfied_ || kinds != interfaces_;
    // These assignments overwrite the values compared above, so changed has to be worked out
    // before them.
    if (isSatisfied_ != satisfied) {
        isSatisfied_ = satisfied;
        Q_EMIT isSatisfiedChanged();
    }
    if (isExpensive_ != expensive) {
        isExpensive_ = expensive;
        Q_EMIT isExpensiveChanged();
    }
    if (interfaceName_ != label) {
        interfaceName_ = label;
        Q_EMIT interfaceNameChanged();
    }
    interfaces_ = kinds;
    // No kinds at all counts as reaching the local network, which matches the initial value.
    // Cellular alone gives false, cellular with Wi-Fi gives true.
    const bool reaches = kinds.empty() || kinds.contains(QStringLiteral("wifi")) ||
                         kinds.contains(QStringLiteral("wired")) || kinds.contains(QStringLiteral("other"));
    if (reachesLocalNetwork_ != reaches) {
        reachesLocalNetwork_ = reaches;
        Q_EMIT reachesLocalNetworkChanged();
    }
    if (!changed) return;
    // A copy: a woken reader may end its subscription meanwhile.
    const auto channels = continuations_;
    // A move from wired to Wi-Fi pushes true again, so a repeated value tells subscribers that the
    // kinds changed.
    for (const auto& [id, channel] : channels) channel->push(satisfied);
}

}  // namespace pax
