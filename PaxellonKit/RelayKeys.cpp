#include "PaxellonKit/RelayKeys.h"

#include "Platform/UserDefaults.h"

#ifndef PAXELLON_RELAY_LEASE_SERVICE
#define PAXELLON_RELAY_LEASE_SERVICE ""
#endif

namespace pax::RelayAdmission {

const KeyTable& relayKeys() {
    static const KeyTable table = [] {
        std::vector<std::pair<std::string, std::string>> pairs;
        if (auto text = UserDefaults::standard().stringValue(relayKeySetting)) pairs.emplace_back("1", *text);
        return makeKeyTable(pairs);
    }();
    return table;
}

std::string relayLeaseServiceAddress() {
    if (auto text = UserDefaults::standard().stringValue(leaseServiceSetting)) return *text;
    return PAXELLON_RELAY_LEASE_SERVICE;
}

}  // namespace pax::RelayAdmission
