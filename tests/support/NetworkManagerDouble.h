#pragma once

// A stand-in for NetworkManager (python-dbusmock with the template
// metered_network_manager.py) on a bus of the test's own: its primary
// connection metered or not, so an application whose system bus is that one
// (DBUS_SYSTEM_BUS_ADDRESS) reads its network so.

#include "support/DbusMockService.h"

#include <QString>

namespace pax::testing {

class NetworkManagerDouble {
public:
    // Starts the double on the bus at `busAddress` and waits until it holds
    // NetworkManager's name, the connection metered or not.
    NetworkManagerDouble(const QString& busAddress, bool metered);

private:
    DbusMockService service_;
};

}  // namespace pax::testing
