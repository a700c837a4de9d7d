#pragma once

// The fake relay service (node on the `ws` package, installed with the kit's
// tests) as a child process on 127.0.0.1, and the tokens a host and a client
// dial it with, signed as the relay and the host would sign them. A program
// using it defines PAXELLON_NODE and PAXELLON_FAKE_RELAY_DIR.

#include "PaxellonKit/Core/Crypto.h"
#include "PaxellonKit/Core/RelayAdmission.h"
#include "PaxellonKit/Core/RemoteIdentity.h"

#include <QProcess>

#include <ctime>
#include <stdexcept>
#include <string>

namespace pax::bench {

// The relay service's signing key.
inline const SecretBytes& relaySeed() {
    static const SecretBytes seed(Bytes(32, 0x51));
    return seed;
}

class BenchRelay {
public:
    BenchRelay() {
        const std::string settings =
            "{\"relayKey\":\"" + RelayAdmission::base64URL(crypto::ed25519PublicKey(relaySeed())) + "\"}";
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(PAXELLON_NODE,
                       {PAXELLON_FAKE_RELAY_DIR "/relay.mjs", QString::fromStdString(settings)});
        std::string line;
        while (line.find('\n') == std::string::npos) {
            if (!process_.waitForReadyRead(30'000)) throw std::runtime_error("the fake relay did not start");
            line += process_.readAllStandardOutput().toStdString();
        }
        origin = "http://127.0.0.1:" + std::to_string(std::stoi(line.substr(line.find(' ') + 1)));
    }
    ~BenchRelay() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5'000)) process_.kill();
        process_.waitForFinished(5'000);
    }
    BenchRelay(const BenchRelay&) = delete;
    BenchRelay& operator=(const BenchRelay&) = delete;

    std::string origin;

private:
    QProcess process_;
};

// A host and a client with the tokens the relay asks of them, valid for an hour.
struct RelayParties {
    RemoteIdentity host, client;
    std::int64_t exp = static_cast<std::int64_t>(std::time(nullptr)) + 3600;

    std::string hostID() const { return RelayAdmission::hostID(host.signingPublicKey()); }
    std::string hostKey() const { return RelayAdmission::base64URL(host.signingPublicKey()); }
    std::string lease(const std::string& origin) const {
        return RelayAdmission::sign(RelayAdmission::HostLease{1, "1", hostID(), hostKey(), origin, exp},
                                    RelayAdmission::leasePrefix, relaySeed());
    }
    std::string admission(const std::string& origin) const {
        return RelayAdmission::sign(
            RelayAdmission::HostAdmission{1, "1", hostID(), hostKey(), origin, exp - 3600, exp},
            RelayAdmission::admissionPrefix, relaySeed());
    }
    std::string credential() const {
        return RelayAdmission::sign(
            RelayAdmission::ClientCredential{1, hostID(),
                                             RelayAdmission::base64URL(client.signingPublicKey()), exp},
            RelayAdmission::credentialPrefix, host.signingPrivateKey());
    }
};

}  // namespace pax::bench
