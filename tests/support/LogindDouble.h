#pragma once

// A stand-in for logind (python-dbusmock's template) on a bus of the test's
// own, so sleep inhibitors are taken from it and never from the machine's.
// Point a program's system bus at it with DBUS_SYSTEM_BUS_ADDRESS.

#include "support/DbusMockService.h"

#include <QString>

#include <vector>

namespace pax::testing {

class LogindDouble {
public:
    struct Inhibitor {
        QString what, who, why, mode;
    };

    // Starts the double on the bus at `busAddress` and waits until it holds logind's name.
    explicit LogindDouble(const QString& busAddress);

    // The inhibitors it holds now, as `loginctl` would list them.
    std::vector<Inhibitor> inhibitors() const;

private:
    DbusMockService service_;
};

}  // namespace pax::testing
