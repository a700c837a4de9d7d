/*
 * Gives a benchmark two ends of one TCP connection: the listener takes a port the system picks, a
 * client dials it, and the accepted descriptor becomes the host end.
 */
#pragma once

// Two RawConnections joined over TCP on 127.0.0.1, for the kit's benchmarks.

#include "PaxellonKit/RawConnection.h"

#include "Platform/Coroutines.h"

#include <QHostAddress>
#include <QTcpServer>

#include <chrono>
#include <memory>
#include <utility>

namespace pax::kitbench {

class Listener : public QTcpServer {
public:
    Listener() { listen(QHostAddress::LocalHost, 0); }
    qintptr take() {
        while (accepted_ < 0) waitForNewConnection(10'000);
        // Resetting to -1 makes the next call wait for a new connection instead of handing out the
        // same descriptor twice.
        return std::exchange(accepted_, -1);
    }

protected:
    void incomingConnection(qintptr descriptor) override { accepted_ = descriptor; }

private:
    qintptr accepted_ = -1;
};

struct Loopback {
    std::shared_ptr<RawConnection> client, host;
};

inline Loopback connect(Listener& listener) {
    using namespace std::chrono_literals;
    auto client = std::make_shared<RawConnection>("127.0.0.1", listener.serverPort());
    QCoro::Task<> starting = client->start(10s);
    // take() blocks until the client's connection arrives, so the client's start must already be
    // under way.
    auto host = std::make_shared<RawConnection>(listener.take());
    pax::waitFor(std::move(starting));
    pax::waitFor(host->start(10s));
    return {client, host};
}

}  // namespace pax::kitbench
