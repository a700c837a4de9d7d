/*
 * Reads and writes one window's sidebar width under a key made of the window key and a fixed
 * suffix. Saves are compared with a cached last value, which is loaded on the first save and
 * dropped when the window key changes.
 */
#include "LibraryWindow/SidebarDividerWidth.h"

#include "LibraryWindow/LibraryWindowHelpers.h"
#include "Platform/UserDefaults.h"

#include <cmath>
#include <limits>

namespace pax {

SidebarDividerWidth::SidebarDividerWidth(QObject* parent) : QObject(parent) {}

void SidebarDividerWidth::setWindowKey(const QString& key) {
    if (windowKey_ == key) return;
    windowKey_ = key;
    saved_.reset();
    Q_EMIT windowKeyChanged();
}

std::string SidebarDividerWidth::storageKey() const {
    return windowKey_.toStdString() + "/" + key;
}

std::optional<double> SidebarDividerWidth::storedWidth() const {
    const UserDefaults defaults{suiteName};
    const auto text = defaults.stringValue(storageKey());
    if (!text) return std::nullopt;
    bool ok = false;
    const double value = QString::fromStdString(*text).trimmed().toDouble(&ok);
    return ok ? value : std::numeric_limits<double>::quiet_NaN();
}

double SidebarDividerWidth::restoredWidth() const {
    return restoredSidebarWidth(storedWidth());
}

double SidebarDividerWidth::minimumWidth() const {
    return sidebarMinimumWidth;
}

double SidebarDividerWidth::maximumWidth() const {
    return sidebarMaximumWidth;
}

bool SidebarDividerWidth::save(double measured) {
    // Not a number stands for nothing stored, so saved_ holds a value from here on and the store
    // is read just once per window key.
    if (!saved_) saved_ = storedWidth().value_or(std::numeric_limits<double>::quiet_NaN());
    if (!shouldSaveSidebarWidth(measured, *saved_)) return false;
    saved_ = measured;
    UserDefaults defaults{suiteName};
    defaults.setDouble(storageKey(), measured);
    return true;
}

}  // namespace pax
