#pragma once

// Change notifications the pane's controls share.

#include <QObject>

#include <functional>

namespace pax {

class BrowsePager;

// Calls `notify` on the receiver's thread whenever whether the pane is
// searching may have moved (the pane makes its search model on first load).
void watchSearching(QObject* receiver, BrowsePager& pane, std::function<void()> notify);

}  // namespace pax
