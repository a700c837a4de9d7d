// A device that checks nothing: pairs from an invite link and sends raw
// requests, exactly as given, on one session, printing each reply. For tests
// that play a careless or hostile peer against a host program.
//
// Usage: remote-request [--vault FOLDER [--relay]] [--invite LINK] (--op OP [--meta KEY=VALUE]...
//                       [--body FILE] [--out FILE | --save FILE])...
//   --vault  keeps this device's identity and the host it paired with in a
//            trust vault in FOLDER; without --invite, opens a session to that
//            host (its addresses) instead of pairing, and keeps the relay
//            route and credential the host's greeting gives
//   --relay  with --vault and no --invite: through the kept relay route alone
//   --invite pairs from the link (with --vault, requests may be left out)
//   --op     starts a request; the options after it belong to it
//   --meta   one meta entry, sent as it is
//   --body   the request body, the file's bytes as they are
//   --out    the reply body goes into this file as it streams (else it is printed)
//   --save   a whole (not streamed) reply body goes into this file (else it is printed)
//
// For each request, in order, prints "status N", then "meta KEY=VALUE" lines
// (or "reason TEXT" for a refusal), then "body N" and, without --out, the
// body's bytes and a line break. Exits 0 once every request was answered, 1
// when pairing or the session failed, 2 on a usage error.

#include "PaxellonKit/Core/PairingInvite.h"
#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/Core/RemoteIdentity.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/Core/SessionMessages.h"
#include "PaxellonKit/Core/TrustVault.h"
#include "PaxellonKit/RelayDialer.h"
#include "PaxellonKit/RelayStream.h"
#include "PaxellonKit/RemoteBody.h"
#include "PaxellonKit/RemoteConnection.h"
#include "Platform/Coroutines.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

using namespace pax;
using namespace std::chrono_literals;

namespace {

struct Asked {
    std::string op;
    RemoteConnection::Meta meta;
    Bytes body;
    std::optional<std::string> out;
    std::optional<std::string> save;
};

void print(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

ClientHello toolHello() {
    ClientHello hello;
    hello.name = "Request Tool";
    hello.deviceClass = "computer";
    hello.protocolMinor = RemoteProtocol::minorVersion;
    hello.features = RemoteProtocol::features();
    return hello;
}

struct Options {
    std::string link;
    std::optional<std::string> vault;
    bool relay = false;
    std::vector<Asked> requests;
};

// A session with the host the vault keeps, directly or through its relay.
QCoro::Task<std::shared_ptr<RemoteConnection>> openKept(TrustVault& vault, bool throughRelay) {
    const auto hosts = vault.hosts();
    if (hosts.empty()) throw std::runtime_error("the vault keeps no host");
    TrustedHost host = hosts.front();
    const RemoteIdentity identity = vault.identity();
    const ClientHello hello = toolHello();
    std::shared_ptr<RemoteConnection> connection;
    // Each awaited call takes named values, not temporaries built around it.
    if (throughRelay) {
        if (!host.relay || !host.relayCredential) throw std::runtime_error("the kept host has no relay route");
        const RelayDialer dialer;
        const RelayDialer::Credentials credentials{*host.relayCredential, identity.signingPrivateKey()};
        auto mux = co_await dialer.dial(*host.relay, RelayMux::Role::client, credentials);
        auto channel = co_await mux->openChannel();
        auto stream = std::make_shared<MuxOwnedStream>(std::move(channel), mux);
        connection = co_await RemoteConnection::openSession(stream, host, identity, hello, 10s);
    } else {
        connection = co_await RemoteConnection::connect(host, identity, hello, 10s);
    }
    // Where the greeting names a relay, a later run may go that way.
    const HostHello& greeting = connection->hostHello();
    if (greeting.relay && greeting.relayCredential) {
        host.relay = greeting.relay;
        host.relayCredential = greeting.relayCredential;
        vault.saveHost(host);
    }
    co_return connection;
}

QCoro::Task<int> run(Options options) {
    std::shared_ptr<RemoteConnection> connection;
    std::optional<TrustVault> vault;
    if (options.vault) vault.emplace(*options.vault);
    try {
        if (options.link.empty()) {
            connection = co_await openKept(*vault, options.relay);
        } else {
            const RemoteDate now(std::chrono::system_clock::now());
            const auto invite = PairingInvite::fromLink(options.link, now);
            const RemoteIdentity identity = vault ? vault->identity() : RemoteIdentity();
            auto paired = co_await RemoteConnection::pair(invite, identity, toolHello(), 10s, 10s, {}, [] {});
            connection = paired.connection;
            if (vault) {
                TrustedHost made;
                made.identity = RemotePublicIdentity{invite.signingKey, invite.agreementKey};
                made.id = RemoteIdentity::fingerprint(invite.signingKey);
                made.name = paired.result.hostName;
                made.endpoints = invite.endpoints;
                made.port = static_cast<std::uint16_t>(invite.port);
                made.pairedAt = now;
                made.peerID = paired.result.peerID;
                made.relay = invite.relay;
                vault->saveHost(made);
                print("paired " + made.id);
                std::fflush(stdout);
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s failed: %s\n", options.link.empty() ? "the session" : "pairing", error.what());
        co_return 1;
    }
    std::vector<Asked>& requests = options.requests;
    for (auto& asked : requests) {
        std::optional<RemoteConnection::Meta> meta;
        if (!asked.meta.empty()) meta = asked.meta;
        try {
            RemoteResponse response;
            if (asked.out) {
                auto sink = std::make_shared<FileBodySink>(*asked.out, 0);
                response = co_await connection->streamRequest(asked.op, meta, asked.body, sink, 30s);
            } else {
                response = co_await connection->request(asked.op, meta, asked.body, 30s);
            }
            print("status " + std::to_string(response.status));
            for (const auto& [key, value] : response.meta) print("meta " + key + "=" + value);
            print("body " + std::to_string(response.body.size()));
            if (asked.save)
                std::ofstream(*asked.save, std::ios::binary | std::ios::trunc)
                    .write(reinterpret_cast<const char*>(response.body.data()),
                           std::streamsize(response.body.size()));
            else if (!asked.out)
                print(std::string(response.body.begin(), response.body.end()));
        } catch (const RemoteError& error) {
            if (error.which() != RemoteError::Case::denied) {
                std::fprintf(stderr, "the session failed: %s\n", error.what());
                co_return 1;
            }
            print("status " + std::to_string(error.status()));
            print("reason " + error.text());
        } catch (const std::exception& error) {
            std::fprintf(stderr, "the session failed: %s\n", error.what());
            co_return 1;
        }
        std::fflush(stdout);
    }
    co_await connection->close();
    co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Options options;
    std::vector<Asked>& requests = options.requests;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--relay") {
            options.relay = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s needs a value\n", option.c_str());
            return 2;
        }
        const std::string value = argv[++i];
        if (option == "--invite") {
            options.link = value;
        } else if (option == "--vault") {
            options.vault = value;
        } else if (option == "--op") {
            requests.push_back(Asked{value, {}, {}, std::nullopt, std::nullopt});
        } else if (requests.empty()) {
            std::fprintf(stderr, "%s before any --op\n", option.c_str());
            return 2;
        } else if (option == "--meta") {
            const auto equals = value.find('=');
            if (equals == std::string::npos) {
                std::fprintf(stderr, "--meta takes KEY=VALUE\n");
                return 2;
            }
            requests.back().meta[value.substr(0, equals)] = value.substr(equals + 1);
        } else if (option == "--body") {
            std::ifstream in(value, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "cannot read %s\n", value.c_str());
                return 2;
            }
            requests.back().body.assign(std::istreambuf_iterator<char>(in), {});
        } else if (option == "--out") {
            requests.back().out = value;
        } else if (option == "--save") {
            requests.back().save = value;
        } else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    // Without a vault: an invite and requests. With one: pairing (requests
    // optional), or requests to the kept host, directly or by relay.
    const bool pairing = !options.link.empty();
    const bool usable = options.vault ? (pairing ? !options.relay : !requests.empty())
                                      : pairing && !requests.empty() && !options.relay;
    if (!usable) {
        std::fprintf(
            stderr,
            "usage: remote-request [--vault FOLDER [--relay]] [--invite LINK] (--op OP [--meta K=V]... "
            "[--body FILE] [--out FILE | --save FILE])...\n");
        return 2;
    }
    return pax::waitFor(run(std::move(options)));
}
