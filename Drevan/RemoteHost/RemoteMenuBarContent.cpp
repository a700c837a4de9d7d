/*
 * Turns the host's sharing state into plain text for the tray menu. One function reduces the open
 * sessions to device names; the other lays out a fixed sequence of blocks, each closed by a
 * divider. The names reach lines() through its inputs, and both results depend on the arguments
 * alone, so a rebuild needs no earlier menu.
 */
#include "RemoteHost/RemoteMenuBarContent.h"

#include <map>
#include <set>

namespace pax::RemoteMenuBarContent {

std::vector<QString> connectedDeviceNames(const std::vector<TrustedPeer>& pairedPeers,
                                          const std::vector<RemoteSessionInfo>& sessions) {
    std::map<std::string, std::string> names;
    for (const auto& peer : pairedPeers) names.emplace(peer.id, peer.name);
    std::set<std::string> seen;
    std::vector<QString> result;
    for (const auto& session : sessions) {
        // The insert reports false for an id already seen, so sessions of A, B, A give two names,
        // in the order each device first appears.
        if (!seen.insert(session.peerID).second) continue;
        const auto found = names.find(session.peerID);
        result.push_back(QString::fromStdString(found != names.end() ? found->second : session.peerName));
    }
    return result;
}

QList<SharingMenuLine> lines(const Inputs& inputs) {
    using Case = RemoteHostStatus::Case;
    QList<SharingMenuLine> menu;
    const auto line = [&menu](QString text) { menu.push_back({std::move(text), false}); };
    const auto divider = [&menu] { menu.push_back({QString(), true}); };

    line(QStringLiteral("Sharing as “") + inputs.name + QStringLiteral("”"));
    // The address matters only while serving; a host in another state reads "not sharing" even
    // when it has one.
    if (inputs.status != Case::serving)
        line(QStringLiteral("Local network: not sharing"));
    else if (inputs.hasLocalAddress)
        line(QStringLiteral("Local network: reachable"));
    else
        line(QStringLiteral("Local network: no address right now"));
    // The order of the tests decides: a reported problem wins over a relay that is up, and a
    // disabled relay hides both.
    if (!inputs.relayEnabled)
        line(QStringLiteral("Internet: off"));
    else if (inputs.relayProblem)
        line(QStringLiteral("Internet: unavailable"));
    else if (!inputs.relayUp)
        line(QStringLiteral("Internet: connecting…"));
    else
        line(QStringLiteral("Internet: reachable"));
    divider();

    const auto count = inputs.connectedDevices.size();
    if (count == 0)
        line(QStringLiteral("No devices connected"));
    else if (count == 1)
        line(QStringLiteral("1 device connected"));
    else
        line(QString::number(count) + QStringLiteral(" devices connected"));
    for (const auto& name : inputs.connectedDevices) line(QStringLiteral("    ") + name);
    divider();

    if (inputs.keepingAwake) {
        line(QStringLiteral("Keeping this computer awake"));
    } else {
        // A mode without a case here would add no line and leave this block empty between two
        // dividers.
        switch (inputs.keepAwake) {
            case RemoteKeepAwakeMode::onPower:
                line(QStringLiteral("Computer may sleep (on battery)"));
                break;
            case RemoteKeepAwakeMode::always:
                line(QStringLiteral("Computer may sleep"));
                break;
            case RemoteKeepAwakeMode::never:
                line(QStringLiteral("Computer may sleep (keep-awake is off)"));
                break;
        }
    }
    divider();
    return menu;
}

}  // namespace pax::RemoteMenuBarContent
