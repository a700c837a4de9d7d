/*
 * Presents the host model to the tray through the SharingStatus interface. Nothing is cached: each
 * getter reads the model and its library's settings at the moment of the call, and their separate
 * change signals are folded into the one changed signal that tells a listener to read again.
 * Pausing goes the other way, as a coroutine started on the model. The model is held by reference,
 * so it has to outlive this object.
 */
#include "RemoteHost/RemoteSharingStatus.h"

#include "Platform/MainThread.h"
#include "RemoteHost/RemoteHostModel.h"
#include "RemoteHost/RemoteMenuBarContent.h"
#include "Shell/MacDescription.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"

namespace pax {

RemoteSharingStatus::RemoteSharingStatus(RemoteHostModel& model, QObject* parent)
    : SharingStatus(parent), model_(model) {
    for (auto signal : {&RemoteHostModel::statusChanged, &RemoteHostModel::sessionsChanged,
                        &RemoteHostModel::pairedPeersChanged, &RemoteHostModel::isKeepingAwakeChanged,
                        &RemoteHostModel::relayStatusChanged, &RemoteHostModel::relayProblemChanged,
                        &RemoteHostModel::localAddressesChanged})
        connect(&model_, signal, this, &SharingStatus::changed);
    // The stored name, the relay switch and the keep-awake choice live in the settings, not in the
    // model, and menuLines reads all three; without these connections an edit of one would leave
    // the menu stale.
    auto& settings = model_.library().settings();
    for (auto signal : {&AppSettings::remoteHostNameChanged, &AppSettings::remoteRelayEnabledChanged,
                        &AppSettings::remoteKeepAwakeChanged})
        connect(&settings, signal, this, &SharingStatus::changed);
}

bool RemoteSharingStatus::isServing() const {
    return model_.status().which == RemoteHostStatus::Case::serving;
}

std::optional<QString> RemoteSharingStatus::relayProblem() const {
    const auto problem = model_.relayProblem();
    if (!problem) return std::nullopt;
    return QString::fromStdString(*problem);
}

bool RemoteSharingStatus::relayUp() const {
    return model_.relayUp();
}

QList<SharingMenuLine> RemoteSharingStatus::menuLines() const {
    const auto& settings = model_.library().settings();
    RemoteMenuBarContent::Inputs inputs;
    if (const auto& stored = settings.remoteHostName())
        inputs.name = *stored;
    else
        inputs.name = description_ ? description_() : QString::fromStdString(macDeviceDescription());
    inputs.status = model_.status().which;
    // Addresses count only while serving, so addresses the model still lists in another state are
    // not taken for reachability.
    inputs.hasLocalAddress =
        inputs.status == RemoteHostStatus::Case::serving && !model_.localAddresses().empty();
    inputs.relayEnabled = settings.remoteRelayEnabled();
    inputs.relayProblem = model_.relayProblem();
    inputs.relayUp = model_.relayUp();
    inputs.connectedDevices =
        RemoteMenuBarContent::connectedDeviceNames(model_.pairedPeers(), model_.sessions());
    inputs.keepingAwake = model_.isKeepingAwake();
    inputs.keepAwake = settings.remoteKeepAwake();
    return RemoteMenuBarContent::lines(inputs);
}

// Returns before sharing is off; the new state reaches the tray later through statusChanged.
void RemoteSharingStatus::pauseSharing() {
    assertMainThread("RemoteSharingStatus");
    tasks_.start([this]() -> ScopedTask<> { co_await model_.setSharingEnabled(false); });
}

}  // namespace pax
