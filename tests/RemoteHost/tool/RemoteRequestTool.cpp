// A device that checks nothing: pairs from an invite link and sends raw
// requests, exactly as given, on one session, printing each reply. For tests
// that play a careless or hostile peer against a host program.
//
// Usage: remote-request --invite LINK (--op OP [--meta KEY=VALUE]... [--body FILE] [--out FILE])...
//   --op     starts a request; the options after it belong to it
//   --meta   one meta entry, sent as it is
//   --body   the request body, the file's bytes as they are
//   --out    the reply body goes into this file as it streams (else it is printed)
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
};

void print(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

QCoro::Task<int> run(std::string link, std::vector<Asked> requests) {
    std::shared_ptr<RemoteConnection> connection;
    try {
        const auto invite = PairingInvite::fromLink(link, RemoteDate(std::chrono::system_clock::now()));
        ClientHello hello;
        hello.name = "Request Tool";
        hello.deviceClass = "computer";
        hello.protocolMinor = RemoteProtocol::minorVersion;
        hello.features = RemoteProtocol::features();
        const RemoteIdentity identity;
        auto paired = co_await RemoteConnection::pair(invite, identity, hello, 10s, 10s, {}, [] {});
        connection = paired.connection;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pairing failed: %s\n", error.what());
        co_return 1;
    }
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
            if (!asked.out) print(std::string(response.body.begin(), response.body.end()));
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
    std::string link;
    std::vector<Asked> requests;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s needs a value\n", option.c_str());
            return 2;
        }
        const std::string value = argv[++i];
        if (option == "--invite") {
            link = value;
        } else if (option == "--op") {
            requests.push_back(Asked{value, {}, {}, std::nullopt});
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
        } else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    if (link.empty() || requests.empty()) {
        std::fprintf(
            stderr,
            "usage: remote-request --invite LINK (--op OP [--meta K=V]... [--body FILE] [--out FILE])...\n");
        return 2;
    }
    return pax::waitFor(run(std::move(link), std::move(requests)));
}
