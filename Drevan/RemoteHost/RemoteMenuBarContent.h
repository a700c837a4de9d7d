#pragma once

// The lines of the sharing item's menu in the tray: this computer's name, how
// it is reached on the local network and over the internet, the connected
// devices and whether it is kept awake. Nothing is stored; the lines are made
// again from the host model and the settings on every change.

#include "PaxellonKit/Core/TrustRecords.h"
#include "PaxellonKit/RemoteHostDelegate.h"
#include "RemoteHost/RemoteHostModel.h"
#include "Shell/SharingMenuBarItem.h"
#include "Store/AppSettings.h"

#include <QList>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace pax::RemoteMenuBarContent {

struct Inputs {
    QString name;  // the stored name, else the computer's description
    RemoteHostStatus::Case status = RemoteHostStatus::Case::off;
    bool hasLocalAddress = false;
    bool relayEnabled = false;
    std::optional<std::string> relayProblem;
    bool relayUp = false;
    std::vector<QString> connectedDevices;
    bool keepingAwake = false;
    RemoteKeepAwakeMode keepAwake = RemoteKeepAwakeMode::onPower;
};

// One name per connected device: the paired device's name (the first for a
// repeated id), else the name the session carries; a device with several
// sessions once.
std::vector<QString> connectedDeviceNames(const std::vector<TrustedPeer>& pairedPeers,
                                          const std::vector<RemoteSessionInfo>& sessions);
QList<SharingMenuLine> lines(const Inputs& inputs);

}  // namespace pax::RemoteMenuBarContent
