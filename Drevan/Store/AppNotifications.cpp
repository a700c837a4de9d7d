#include "Store/AppNotifications.h"

namespace pax {

AppNotifications& AppNotifications::instance() {
    static AppNotifications* notifications = new AppNotifications;  // lives as long as the process
    return *notifications;
}

}  // namespace pax
