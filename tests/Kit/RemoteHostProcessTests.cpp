// The host core in another process (the host test program): a client pairs
// from its printed invite link, connects, is served in gate order and gets
// events, and sees the host killed mid-request; what ss reports it listens on.

#include "HostCoreTestSupport.h"
#include "HostProcess.h"
#include "KitTestSupport.h"

#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/RemoteBody.h"

#include "Platform/TaskGroup.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>

namespace pax {
namespace {

using namespace std::chrono_literals;
using kittest::HostProcess;
using kittest::laptopHello;
using kittest::remoteError;
using kittest::TestHostDelegate;
using pax::testing::runToEnd;

TrustedHost trustedHostFrom(const PairingInvite& invite, const PairingResult& result,
                            std::vector<std::string> endpoints) {
    TrustedHost host;
    host.id = RemoteIdentity::fingerprint(invite.signingKey);
    host.name = result.hostName;
    host.identity = RemotePublicIdentity{invite.signingKey, invite.agreementKey};
    host.endpoints = std::move(endpoints);
    host.port = static_cast<std::uint16_t>(invite.port);
    host.pairedAt = remoteDate(1'700'000'000);
    host.peerID = result.peerID;
    return host;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

TEST(RemoteHostProcessTests, AClientPairsWithAHostInAnotherProcessAndSeesItKilledMidRequest) {
    HostProcess host;
    const TestHostDelegate::State library = TestHostDelegate().with([](auto& state) { return state; });
    const RemoteIdentity device;
    auto body = [&]() -> QCoro::Task<> {
        const PairingInvite invite =
            PairingInvite::fromLink(host.inviteLink(), RemoteDate(std::chrono::system_clock::now()));
        int awaiting = 0;
        RemoteConnection::Paired paired = co_await RemoteConnection::pair(
            invite, device, laptopHello(), 5s, 5s, {}, [&awaiting] { ++awaiting; });
        EXPECT_EQ(awaiting, 1);
        EXPECT_EQ(paired.result.hostName, "Test Host");
        EXPECT_EQ(paired.result.peerID, device.fingerprint());

        // The first endpoint answers nothing; connect goes on to the next,
        // which takes the host's port.
        const TrustedHost trusted = trustedHostFrom(invite, paired.result, {"127.0.0.1:1", "127.0.0.1"});
        auto connection = co_await RemoteConnection::connect(trusted, device, laptopHello(), 5s);
        host.send("wait-sessions 2");
        co_await host.until("sessions 2");

        // A read held on the host; the others wait in the client's gate.
        // Requests are sent only once the host holds replies.
        host.send("hold");
        co_await host.until("holding");
        TaskGroup group;
        // Every entry made before the calls, which may finish on other threads.
        std::map<std::string, RemoteResponse> responses{
            {"count", {}}, {"background", {}}, {"page", {}}, {"viewer", {}}};
        auto run = [&](std::string label, std::string op, std::optional<RemoteConnection::Meta> meta,
                       RemoteRequestScheduling scheduling) {
            group.start([&, label, op, meta, scheduling]() -> QCoro::Task<> {
                responses.at(label) = co_await connection->request(op, meta, {}, 10s, scheduling);
            });
        };
        run("count", std::string(RemoteOp::browseCount), std::nullopt, RemoteRequestScheduling::normal());
        host.send("wait-held 1");
        co_await host.until("held 1");
        run("background", std::string(RemoteOp::mediaPreview), RemoteConnection::Meta{{"photoID", "p1"}},
            RemoteRequestScheduling::background());
        run("page", std::string(RemoteOp::browsePage), std::nullopt, RemoteRequestScheduling::normal());
        run("viewer", std::string(RemoteOp::mediaPreview), RemoteConnection::Meta{{"photoID", "p2"}},
            RemoteRequestScheduling::viewer());
        host.send("release");
        co_await group.wait();
        host.send("report-handled");
        const std::string handled = co_await host.until("handled ");
        const std::vector<std::string> expected{"browse.count", "media.preview p2", "browse.page",
                                                "media.preview p1"};
        EXPECT_EQ(split(handled.substr(8), '|'), expected);
        EXPECT_EQ(responses["count"].meta["count"], "2");
        EXPECT_EQ(responses["viewer"].body, library.previews.at("p2"));
        EXPECT_EQ(responses["background"].body, library.previews.at("p1"));
        // Several chunks, whole.
        EXPECT_EQ(responses["page"].body, library.page);

        auto sink = std::make_shared<DataBodySink>();
        const RemoteResponse streamed = co_await connection->streamRequest(
            std::string(RemoteOp::mediaOriginal), std::nullopt, {}, sink, 10s);
        EXPECT_EQ(streamed.status, 200);
        EXPECT_EQ(sink->data(), library.original);

        host.send("announce 9 4 2 collections");
        const std::optional<HostEventDTO> event = co_await connection->events().next();
        EXPECT_TRUE(event.has_value());
        if (event) {
            EXPECT_EQ(event->libraryRevision, 9);
            EXPECT_EQ(event->collectionsRevision, 4);
            EXPECT_EQ(event->reason, HostEventDTO::Reason::collections);
        }

        // The host dies while it holds one request and another waits behind it.
        // Requests are sent only once the host holds replies.
        host.send("hold");
        co_await host.until("holding");
        std::vector<std::optional<RemoteError>> failures(2);
        for (int i = 0; i < 2; ++i) {
            group.start([&, i]() -> QCoro::Task<> {
                try {
                    co_await connection->request(std::string(RemoteOp::browseCount), std::nullopt, {}, 30s);
                } catch (...) {
                    failures[i] = remoteError(std::current_exception());
                }
            });
        }
        host.send("wait-held 1");
        co_await host.until("held 1");
        host.kill();
        co_await group.wait();
        for (const auto& failure : failures) {
            EXPECT_TRUE(failure.has_value());
            if (failure) {
                EXPECT_EQ(failure->which(), RemoteError::Case::disconnected);
            }
        }
        EXPECT_FALSE((co_await connection->events().next()).has_value());
        // The pairing's session still holds the event it was sent; then its stream ends too.
        const std::optional<HostEventDTO> held = co_await paired.connection->events().next();
        EXPECT_TRUE(held.has_value());
        if (held) {
            EXPECT_EQ(held->collectionsRevision, 4);
        }
        EXPECT_FALSE((co_await paired.connection->events().next()).has_value());
        co_await paired.connection->close();
    };
    runToEnd(body());
}

// The local addresses that `ss -ltn` lists with this port.
std::set<std::string> listeningAddresses(std::uint16_t port) {
    FILE* pipe = ::popen("ss -ltnH", "r");
    if (!pipe) throw std::runtime_error("cannot run ss");
    std::string output;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    if (::pclose(pipe) != 0) throw std::runtime_error("ss failed");
    std::set<std::string> addresses;
    for (const std::string& line : split(output, '\n')) {
        std::istringstream columns(line);
        std::string state, received, sent, local;
        columns >> state >> received >> sent >> local;
        const auto colon = local.rfind(':');
        if (colon == std::string::npos) continue;
        if (local.substr(colon + 1) == std::to_string(port)) addresses.insert(local.substr(0, colon));
    }
    return addresses;
}

TEST(RemoteHostProcessTests, ALoopbackOnlyHostListensOn127001Alone) {
    {
        HostProcess host;
        EXPECT_EQ(listeningAddresses(host.port()), std::set<std::string>{"127.0.0.1"});
    }
    // The same program listening everywhere shows up elsewhere too.
    HostProcess everywhere({"--everywhere"});
    const auto addresses = listeningAddresses(everywhere.port());
    EXPECT_FALSE(addresses.empty());
    EXPECT_FALSE(addresses.count("127.0.0.1"));
}

}  // namespace
}  // namespace pax
