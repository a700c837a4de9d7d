#pragma once

// Setters of observed properties tell observers only about real changes.

#include <utility>

namespace pax {

// Stores `value` in `field`; false when they were already equal (nothing stored).
template <class T, class U>
bool assignIfChanged(T& field, U&& value) {
    if (field == value) return false;
    field = std::forward<U>(value);
    return true;
}

}  // namespace pax
