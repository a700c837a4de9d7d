#pragma once

// What the shell uses of the client model of remote libraries: the open tabs,
// which one is selected, and closing one. The remote client implements it;
// main.cpp hands the application a factory for it.

#include "Shell/TabSelection.h"

#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace pax {

class RemoteLibraries : public QObject {
    Q_OBJECT

public:
    struct Tab {
        QString id;        // the host id
        QString hostName;  // what the host's session calls it now
    };

    using QObject::QObject;

    // Absent: This Computer.
    virtual TabSelection selected() const = 0;
    // Tells observers only when the value changes.
    virtual void setSelected(const TabSelection& selection) = 0;
    // Open tabs in strip order.
    virtual std::vector<Tab> tabs() const = 0;
    // Shuts the tab's session down and removes it; a selected tab hands the
    // selection to the last remaining tab. Unknown ids do nothing.
    virtual void closeTab(const QString& id) = 0;

    std::optional<Tab> tabForHost(const QString& id) const;
    // Closes the tab as the strip and the Close Tab command do: a selected
    // tab hands the selection to its right neighbour, else its left one
    // (This Computer after the only remote tab); another tab's closing leaves
    // the selection alone.
    void closeTabSelectingNeighbour(const QString& id);
    // This Computer first, then every open tab; never empty.
    TabSelectionOrder tabSelectionOrder() const;

Q_SIGNALS:
    void selectedChanged();
    // A tab opened or closed, or a host name changed.
    void tabsChanged();
};

}  // namespace pax
