#pragma once

// The fake relay service (tests/Kit/fake-relay/relay.mjs, node on the `ws`
// package) as a child process on 127.0.0.1, and the parties and tokens the
// relay tests dial with.

#include "PaxellonKit/Core/Crypto.h"
#include "PaxellonKit/Core/RelayRoute.h"
#include "PaxellonKit/Core/RemoteIdentity.h"
#include "PaxellonKit/RelayDialer.h"

#include <QList>
#include <QSslCertificate>

#include <memory>
#include <optional>
#include <string>

class QProcess;

namespace pax::kittest {

// A self-signed certificate for 127.0.0.1 in a private folder.
struct TestCertificate {
    std::string folder;
    std::string certificateFile;
    std::string keyFile;
    QList<QSslCertificate> certificates() const;
    static TestCertificate make();
    ~TestCertificate();
};

class FakeRelay {
public:
    // `scriptJSON`: the misbehaviours the relay plays (see relay.mjs).
    explicit FakeRelay(const std::string& scriptJSON = "{}", const TestCertificate* tls = nullptr);
    ~FakeRelay();
    FakeRelay(const FakeRelay&) = delete;
    FakeRelay& operator=(const FakeRelay&) = delete;

    std::string origin() const { return origin_; }
    int port() const { return port_; }

    // The relay service's signing key under id "1".
    static const SecretBytes& relaySeed();

private:
    std::unique_ptr<QProcess> process_;
    std::string origin_;
    int port_ = 0;
};

// A host and a client with the tokens the relay asks of them.
struct RelayParties {
    RemoteIdentity host;
    RemoteIdentity client;
    std::string hostID() const;
    std::string lease(const std::string& origin) const;
    std::string admission(const std::string& origin) const;
    std::string credential() const;
    RelayRoute route(const std::string& origin, bool withAdmission = true) const;
    RelayDialer::Credentials hostCredentials(const std::string& origin) const;
    RelayDialer::Credentials clientCredentials() const;
};

}  // namespace pax::kittest
