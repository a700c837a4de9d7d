#include "PaxellonKit/RelayKeys.h"

#include "Platform/UserDefaults.h"

namespace pax::RelayAdmission {

const KeyTable& relayKeys() {
    static const KeyTable table = [] {
        std::vector<std::pair<std::string, std::string>> pairs;
        if (auto text = UserDefaults::standard().stringValue(relayKeySetting)) pairs.emplace_back("1", *text);
        return makeKeyTable(pairs);
    }();
    return table;
}

}  // namespace pax::RelayAdmission
