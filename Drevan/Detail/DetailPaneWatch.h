#pragma once

// Change notifications the pane's controls share.

#include <QObject>

#include <functional>

namespace pax {

class LibraryDetailModel;

// Calls `notify` on the receiver's thread whenever whether the pane is
// searching may have moved (the pane makes its search model on first load).
void watchSearching(QObject* receiver, LibraryDetailModel& pane, std::function<void()> notify);

}  // namespace pax
