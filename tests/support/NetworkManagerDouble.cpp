/*
 * Runs a mock NetworkManager from a Python template in the test support folder and passes it the
 * metered state as a JSON parameter when it starts.
 */
#include "support/NetworkManagerDouble.h"

namespace pax::testing {

namespace {
const QString kNetworkManager = QStringLiteral("org.freedesktop.NetworkManager");
}  // namespace

// NetworkManager's NMMetered is 1 for yes, 2 for no.
NetworkManagerDouble::NetworkManagerDouble(const QString& busAddress, bool metered)
    : service_(busAddress, kNetworkManager,
               {QStringLiteral(PAXELLON_TEST_SUPPORT_DIR "/metered_network_manager.py"),
                QStringLiteral("--parameters"),
                metered ? QStringLiteral("{\"Metered\": 1}") : QStringLiteral("{\"Metered\": 2}")}) {}

}  // namespace pax::testing
