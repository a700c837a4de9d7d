/*
 * Turns two settings into a key table and a lease service address; the service counts as
 * configured only when neither is empty.
 */
#include "PaxellonKit/RelayKeys.h"

#ifndef PAXELLON_RELAY_LEASE_SERVICE
#define PAXELLON_RELAY_LEASE_SERVICE ""
#endif

namespace pax::RelayAdmission {

KeyTable relayKeys(const UserDefaults& defaults) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (auto text = defaults.stringValue(relayKeySetting)) pairs.emplace_back("1", *text);
    return makeKeyTable(pairs);
}

std::string relayLeaseServiceAddress(const UserDefaults& defaults) {
    // An empty setting falls through to the compiled-in address, as an unset one does.
    if (auto text = defaults.stringValue(leaseServiceSetting); text && !text->empty()) return *text;
    return PAXELLON_RELAY_LEASE_SERVICE;
}

bool relayServiceConfigured(const UserDefaults& defaults) {
    return !relayLeaseServiceAddress(defaults).empty() && !relayKeys(defaults).empty();
}

}  // namespace pax::RelayAdmission
