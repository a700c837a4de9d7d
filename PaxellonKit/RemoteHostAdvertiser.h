#pragma once

// Publishes the host's listener on the local network as a DNS-SD service.
// Publishing never blocks the listener: a missing daemon or a failed
// registration is reported on the kit's diagnostics sink and nothing else
// happens.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace pax {

class RemoteHostAdvertiser {
public:
    struct Service {
        std::string name;
        std::string type;
        std::uint16_t port = 0;
        std::map<std::string, std::string> txt;
        bool operator==(const Service&) const = default;
    };

    virtual ~RemoteHostAdvertiser() = default;
    // Replaces whatever was published before.
    virtual void publish(Service service) = 0;
    // Withdraws the service; nothing when none is published.
    virtual void withdraw() = 0;

    // The system's advertiser: Avahi's client library, driven on the network thread.
    static std::shared_ptr<RemoteHostAdvertiser> avahi();
};

}  // namespace pax
