#pragma once

// A client session of a BenchHost's device to it, on a network path that
// never changes: what the client-side benchmarks connect through.

#include "BenchHost.h"

#include "Platform/NetworkPathSource.h"
#include "RemoteClient/HostSession.h"

#include <memory>

namespace pax::bench {

// Made, not connected.
inline std::shared_ptr<HostSession> benchSession(const BenchHost& paired) {
    HostSession::Setup setup;
    setup.host = paired.trustedHost();
    setup.identity = paired.device;
    setup.network = std::make_shared<ManualNetworkPath>();
    return HostSession::create(std::move(setup));
}

}  // namespace pax::bench
