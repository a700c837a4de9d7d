#pragma once

namespace pax {

// Makes Qt Quick items tell assistive technology when they are disabled, so a
// screen reader reads a dimmed control (Back with nowhere to go) as
// unavailable. Call once, before the first QML scene loads.
void installAccessibleDisabledStates();

}  // namespace pax
