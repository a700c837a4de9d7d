// The relay link against the fake relay service: lease checks before any dial,
// the connect steps and their failure texts, the device list, passes,
// renewals, credentials, a dropped connection, and starts and stops that
// overtake each other.

#include "RelayLinkTestSupport.h"

#include "PaxellonKit/Core/RelayError.h"
#include "PaxellonKit/RelayMux.h"
#include "PaxellonKit/RelayStream.h"
#include "Platform/Completion.h"
#include "support/Eventually.h"
#include "support/HandClock.h"
#include "support/HandledSoFar.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QTcpServer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <functional>

namespace pax {
namespace {

using namespace std::chrono_literals;
using pax::testing::admissionFor;
using pax::testing::eventually;
using pax::testing::leaseFor;
using pax::testing::LinkRig;
using pax::testing::pairedDevice;
using pax::testing::runToEnd;
using Case = RemoteRelayStatus::Case;

std::size_t countOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

std::int64_t secondsNow() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

// The tokens are made at one second and checked by a link whose clock stands
// at that second, so the table's limits (an admission issued 60 s ahead passes,
// 61 s does not) are checked exactly.
TEST(RemoteRelayLinkTests, ALeaseOrAdmissionThatFailsItsChecksIsNeverDialled) {
    LinkRig rig;
    const std::string origin = rig.relay.origin();
    const RemoteIdentity stranger;
    const std::int64_t now = secondsNow();
    rig.link->now = [at = remoteDate(double(now) + 0.5)] { return at; };
    const auto lease = [&](const RemoteIdentity& host, std::int64_t expiresIn = 86'400) {
        return leaseFor(host, origin, expiresIn, now);
    };
    const auto admission = [&](const std::string& at, std::int64_t issuedAgo = 0) {
        return std::optional(admissionFor(rig.host, at, 2'678'400, issuedAgo, now));
    };
    struct Row {
        const char* name;
        std::string lease;
        std::optional<std::string> admission;
        const char* text;
    };
    const std::vector<Row> rows{
        {"unreadable", "not a token", std::nullopt, RemoteRelayLink::unreadableLeaseText},
        {"signed by the host, not the relay",
         RelayAdmission::sign(*RelayAdmission::peekPayload<RelayAdmission::HostLease>(lease(rig.host)),
                              RelayAdmission::leasePrefix, rig.host.signingPrivateKey()),
         std::nullopt, RemoteRelayLink::unreadableLeaseText},
        {"expired", lease(rig.host, -1), std::nullopt, RemoteRelayLink::expiredLeaseText},
        {"admission for another origin", lease(rig.host), admission("https://x.example"),
         RemoteRelayLink::admissionText},
        {"admission issued 61 s ahead", lease(rig.host), admission(origin, -61),
         RemoteRelayLink::admissionText},
        {"another computer's lease", lease(stranger), std::nullopt, RemoteRelayLink::otherHostText},
    };
    for (const auto& row : rows) {
        rig.start(row.lease, row.admission);
        EXPECT_EQ(rig.link->status(), RemoteRelayStatus::failed(row.text)) << row.name;
        EXPECT_FALSE(rig.link->route()) << row.name;
    }
    // An admission issued exactly 60 s ahead passes.
    rig.start(lease(rig.host), admission(origin, -60));
    EXPECT_EQ(rig.link->status().which, Case::up) << rig.link->status().text;
    EXPECT_EQ(rig.dials, 1);
    // With no relay key known, a lease reads but cannot be verified.
    rig.link->setIssuerKeys({});
    rig.start();
    EXPECT_EQ(rig.link->status(), RemoteRelayStatus::failed(RemoteRelayLink::unverifiedLeaseText));
    EXPECT_EQ(rig.dials, 1);
}

TEST(RemoteRelayLinkTests, FailuresOfTheDialReadAsTheOwnersTexts) {
    struct Row {
        RelayError error;
        const char* text;
    };
    const std::vector<Row> rows{
        {RelayError::refused(403, "lease revoked"),
         "The relay would not accept this computer's lease (lease revoked)."},
        {RelayError::refused(401, ""), "The relay would not accept this computer's lease (401)."},
        {RelayError::refused(429, ""),
         "The relay is already carrying the maximum number of devices for this computer."},
        {RelayError::refused(500, "oops"), "The relay refused this computer (500)."},
        {RelayError::unavailable("its own words"), "its own words"},
        {RelayError(RelayError::Case::timeout), "The relay did not answer."},
        {RelayError(RelayError::Case::frameTooLarge), "Could not reach the relay."},
    };
    for (const auto& row : rows)
        EXPECT_EQ(RemoteRelayLink::failureText(std::make_exception_ptr(row.error)), row.text) << row.text;
    EXPECT_EQ(RemoteRelayLink::failureText(std::make_exception_ptr(std::runtime_error("x"))),
              "Could not reach the relay.");
}

// Nothing listens where the lease says the relay is: the owner reads that
// the relay could not be reached, not the words of an answer there never was.
TEST(RemoteRelayLinkTests, ARelayNothingAnswersAtCouldNotBeReached) {
    LinkRig rig;
    QTcpServer vacated;
    ASSERT_TRUE(vacated.listen(QHostAddress::LocalHost, 0));
    const std::string origin = "http://127.0.0.1:" + std::to_string(vacated.serverPort());
    vacated.close();
    rig.start(leaseFor(rig.host, origin), admissionFor(rig.host, origin));
    EXPECT_EQ(rig.link->status(), RemoteRelayStatus::failed("Could not reach the relay."));
    EXPECT_EQ(rig.dials, 1);
    EXPECT_FALSE(rig.link->route());
}

TEST(RemoteRelayLinkTests, ConnectStepsThatFailLeaveTheLinkFailedWithoutARoute) {
    struct Row {
        std::string script;
        bool admission;
        const char* text;
    };
    const std::vector<Row> rows{
        {R"("upgradeStatus":403)", true, "The relay would not accept this computer's lease (403)."},
        {R"("upgradeStatus":500)", true, "The relay refused this computer (500)."},
        {R"("upgradeStatus":429)", true,
         "The relay is already carrying the maximum number of devices for this computer."},
        {"", false, RemoteRelayLink::freshAdmissionText},
        {R"("controlReplies":{"devices":"nack"})", true, RemoteRelayLink::listRefusedText},
        {R"("controlReplies":{"devices":"none"})", true, "The relay did not answer."},
    };
    for (const auto& row : rows) {
        LinkRig rig(row.script);
        rig.link->listTimeout = 300ms;
        if (row.admission)
            rig.start();
        else
            rig.start(std::nullopt, std::optional<std::string>());
        EXPECT_EQ(rig.link->status(), RemoteRelayStatus::failed(row.text)) << row.script;
        EXPECT_FALSE(rig.link->route());
        EXPECT_FALSE(rig.link->currentMux());
        EXPECT_EQ(rig.dials, 1);
        // The lease stays for a later start.
        EXPECT_TRUE(rig.link->leaseEnvelope());
    }
}

TEST(RemoteRelayLinkTests, AStartedLinkPublishesTheDevicesAndHandsEveryChannelToTheHost) {
    LinkRig rig;
    const RemoteIdentity phone, tablet;
    rig.devices = {pairedDevice(phone, "Phone"), pairedDevice(phone, "Phone again")};
    rig.start();
    ASSERT_EQ(rig.link->status(), RemoteRelayStatus::up(RelayAdmission::hostID(rig.host.signingPublicKey())));
    EXPECT_EQ(rig.link->controlVersion(), 2);
    // The relay checked the signed list: one device, its key given twice.
    EXPECT_EQ(rig.relay.controls(), std::vector<std::string>{"devices valid 1"});
    const auto route = rig.link->route();
    ASSERT_TRUE(route);
    EXPECT_EQ(route->origin, rig.relay.origin());
    EXPECT_EQ(route->admission, rig.link->admissionEnvelope());

    // A credential only for a device the relay acknowledged; a month long.
    const std::int64_t nowSeconds = secondsNow();
    const auto now = remoteDate(double(nowSeconds));
    EXPECT_FALSE(rig.link->clientCredential(pairedDevice(tablet, "Tablet"), rig.host, now));
    const auto credential = rig.link->clientCredential(pairedDevice(phone, "Phone"), rig.host, now);
    ASSERT_TRUE(credential);
    const auto payload = RelayAdmission::verify<RelayAdmission::ClientCredential>(
        *credential, RelayAdmission::credentialPrefix, rig.host.signingPublicKey());
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->exp, nowSeconds + 2'592'000);

    // The phone reaches the host through the relay with that credential.
    RelayDialer client;
    auto mux =
        runToEnd(client.dial(*route, RelayMux::Role::client, {*credential, phone.signingPrivateKey()}));
    auto channel = runToEnd(mux->openChannel());
    ASSERT_TRUE(eventually([&] { return rig.adopted.size() == 1; }));
    mux->shutdown();
    // The tablet, not on the list, is turned away by the relay.
    RelayAdmission::ClientCredential forged{
        1, route->hostID, RelayAdmission::base64URL(tablet.signingPublicKey()), secondsNow() + 3600};
    const std::string tabletCredential =
        RelayAdmission::sign(forged, RelayAdmission::credentialPrefix, rig.host.signingPrivateKey());
    try {
        runToEnd(client.dial(*route, RelayMux::Role::client, {tabletCredential, tablet.signingPrivateKey()}));
        ADD_FAILURE() << "an unlisted device got through";
    } catch (const RelayError& error) {
        EXPECT_EQ(error.status(), 403);
    }

    // Three changes while a list is on its way: one more exchange covers the
    // last two, and a waiter is released by it.
    rig.devices.push_back(pairedDevice(tablet, "Tablet"));
    rig.link->devicesChanged();
    rig.link->devicesChanged();
    rig.link->devicesChanged();
    EXPECT_TRUE(runToEnd(rig.link->devicesSettled(5s)));
    EXPECT_EQ(rig.link->listAcked(), 3);
    EXPECT_EQ(countOf(rig.relay.controls(), "devices valid 2"), 2u);
    EXPECT_TRUE(rig.link->clientCredential(pairedDevice(tablet, "Tablet"), rig.host, now));
}

TEST(RemoteRelayLinkTests, AWaiterWhoseTimeRunsOutGetsFalseOnceAndLeaves) {
    LinkRig rig(R"("controlReplies":{"devices":"late"},"lateMs":600)");
    rig.link->listTimeout = 2s;
    rig.start();
    ASSERT_EQ(rig.link->status().which, Case::up) << rig.link->status().text;
    // Not up, or without control: true at once.
    LinkRig idle;
    EXPECT_TRUE(runToEnd(idle.link->devicesSettled(1h)));

    rig.link->devicesChanged();
    EXPECT_FALSE(runToEnd(rig.link->devicesSettled(100ms)));
    EXPECT_EQ(rig.link->waiterCount(), 0u);
    // The late acknowledgement settles the revision; a new waiter is answered at once.
    ASSERT_TRUE(eventually([&] { return rig.link->listAcked() == 1; }));
    EXPECT_TRUE(runToEnd(rig.link->devicesSettled(100ms)));
}

TEST(RemoteRelayLinkTests, ARelayWithoutControlGetsNoListAndDevicesShortCredentials) {
    LinkRig rig(R"("control":0)");
    const RemoteIdentity phone;
    rig.devices = {pairedDevice(phone, "Phone")};
    const std::string lease = leaseFor(rig.host, rig.relay.origin(), 3 * 86'400);
    rig.start(lease);
    ASSERT_EQ(rig.link->status().which, Case::up) << rig.link->status().text;
    EXPECT_FALSE(rig.link->controlVersion());
    EXPECT_TRUE(rig.relay.controls().empty());
    EXPECT_TRUE(runToEnd(rig.link->devicesSettled(1h)));
    const auto credential = rig.link->clientCredential(pairedDevice(phone, "Phone"), rig.host,
                                                       RemoteDate(std::chrono::system_clock::now()));
    ASSERT_TRUE(credential);
    const auto payload = RelayAdmission::peekPayload<RelayAdmission::ClientCredential>(*credential);
    // Never past the lease (three days), though a week would be allowed.
    EXPECT_EQ(payload->exp, RelayAdmission::peekPayload<RelayAdmission::HostLease>(lease)->exp);
    // Nothing to renew over, nor a pass to register.
    EXPECT_FALSE(runToEnd(rig.link->renewLease(leaseFor(rig.host, rig.relay.origin()), std::nullopt)));
    EXPECT_FALSE(
        runToEnd(rig.link->registerPairingPass("pass", RemoteDate(std::chrono::system_clock::now()) + 600s)));
    EXPECT_TRUE(rig.relay.controls().empty());
}

TEST(RemoteRelayLinkTests, AnAdmissionWithLessThanAMonthLeftKeepsTheLinkButOffersNoRoute) {
    LinkRig rig;
    rig.start(std::nullopt, admissionFor(rig.host, rig.relay.origin(), 29 * 86'400));
    EXPECT_EQ(rig.link->status().which, Case::up) << rig.link->status().text;
    EXPECT_FALSE(rig.link->route());
    EXPECT_FALSE(rig.link->clientCredential(pairedDevice(RemoteIdentity(), "Phone"), rig.host,
                                            RemoteDate(std::chrono::system_clock::now())));
}

TEST(RemoteRelayLinkTests, ALeaseIsRenewedOnlyOverTheLiveConnectionAndForTheSameRelay) {
    LinkRig rig;
    const std::string origin = rig.relay.origin();
    EXPECT_FALSE(runToEnd(rig.link->renewLease(leaseFor(rig.host, origin), std::nullopt)));
    rig.start();
    const std::string renewed = leaseFor(rig.host, origin, 2 * 86'400);
    EXPECT_TRUE(runToEnd(rig.link->renewLease(renewed, std::nullopt)));
    EXPECT_EQ(rig.link->leaseEnvelope(), renewed);
    EXPECT_FALSE(runToEnd(rig.link->renewLease(leaseFor(rig.host, "https://other.example"), std::nullopt)));
    EXPECT_FALSE(runToEnd(rig.link->renewLease(leaseFor(RemoteIdentity(), origin), std::nullopt)));
    EXPECT_EQ(rig.relay.controls(), (std::vector<std::string>{"devices valid 0", "lease valid"}));
    EXPECT_EQ(rig.link->leaseEnvelope(), renewed);

    LinkRig refusing(R"("controlReplies":{"lease":"nack"})");
    refusing.start();
    const auto kept = refusing.link->leaseEnvelope();
    EXPECT_FALSE(runToEnd(refusing.link->renewLease(
        leaseFor(refusing.host, refusing.relay.origin(), 2 * 86'400), std::nullopt)));
    EXPECT_EQ(refusing.link->leaseEnvelope(), kept);
    EXPECT_EQ(refusing.link->status().which, Case::up);
}

TEST(RemoteRelayLinkTests, APairingPassWaitsForTheConnectionAndIsWithdrawnOnlyAsGiven) {
    LinkRig rig;
    const auto pass =
        RelayAdmission::makePairingPass(RelayAdmission::hostID(rig.host.signingPublicKey()), Bytes(32, 9),
                                        secondsNow() + 600, rig.host.signingPrivateKey());
    const RemoteDate expires = RemoteDate(std::chrono::system_clock::now()) + 600s;
    EXPECT_FALSE(runToEnd(rig.link->registerPairingPass(pass, expires)));
    rig.start();
    EXPECT_EQ(rig.relay.controls(),
              (std::vector<std::string>{"devices valid 0", "pairing valid registered"}));
    runToEnd(rig.link->revokePairingPass(std::string("another pass")));
    EXPECT_TRUE(rig.link->hasPendingPass());
    runToEnd(rig.link->revokePairingPass(std::nullopt));
    EXPECT_FALSE(rig.link->hasPendingPass());
    EXPECT_EQ(rig.relay.controls().back(), "pairing valid revoked");
    EXPECT_EQ(rig.relay.controls().size(), 3u);
    // Live: the relay's answer is the registration's.
    EXPECT_TRUE(runToEnd(rig.link->registerPairingPass(pass, expires)));
    EXPECT_FALSE(runToEnd(rig.link->registerPairingPass("forged", expires)));
}

// A connect held until the test releases it with a connection (or none).
struct HeldDial {
    std::shared_ptr<Completion<std::shared_ptr<RelayMux>>> gate =
        std::make_shared<Completion<std::shared_ptr<RelayMux>>>();
    static QCoro::Task<std::shared_ptr<RelayMux>> wait(
        std::shared_ptr<Completion<std::shared_ptr<RelayMux>>> gate) {
        auto mux = co_await gate->take();
        if (!mux) throw RelayError(RelayError::Case::timeout);
        co_return mux;
    }
};

TEST(RemoteRelayLinkTests, AStopOrANewerStartOvertakesADialInFlight) {
    LinkRig rig;
    HeldDial first, second;
    rig.connectOverride = [&](int n) { return HeldDial::wait((n == 1 ? first : second).gate); };
    auto started =
        rig.startTask(leaseFor(rig.host, rig.relay.origin()), admissionFor(rig.host, rig.relay.origin()));
    EXPECT_EQ(rig.link->status().which, Case::connecting);
    rig.link->advanceGeneration();
    runToEnd(rig.link->stop());
    EXPECT_EQ(rig.link->status().which, Case::off);
    const auto late = runToEnd(rig.dialRelay());
    first.gate->setValue(late);
    runToEnd(std::move(started));
    EXPECT_TRUE(late->isStopped());
    EXPECT_EQ(rig.link->status().which, Case::off);

    // Two starts: only the later one takes effect.
    HeldDial third, fourth;
    rig.dials = 0;
    rig.connectOverride = [&](int n) { return HeldDial::wait((n == 1 ? third : fourth).gate); };
    auto older =
        rig.startTask(leaseFor(rig.host, rig.relay.origin()), admissionFor(rig.host, rig.relay.origin()));
    auto newer =
        rig.startTask(leaseFor(rig.host, rig.relay.origin()), admissionFor(rig.host, rig.relay.origin()));
    const auto stale = runToEnd(rig.dialRelay());
    third.gate->setValue(stale);
    runToEnd(std::move(older));
    EXPECT_TRUE(stale->isStopped());
    EXPECT_EQ(rig.link->status().which, Case::connecting);
    const auto current = runToEnd(rig.dialRelay());
    fourth.gate->setValue(current);
    runToEnd(std::move(newer));
    EXPECT_EQ(rig.link->status().which, Case::up) << rig.link->status().text;
    EXPECT_EQ(rig.link->currentMux(), current);
}

TEST(RemoteRelayLinkTests, ADroppedConnectionIsRedialledOnceAfterAPause) {
    LinkRig rig(R"("dropHostAfterMs":300)");
    rig.link->redialAfterDrop = 200ms;
    std::vector<std::string> seen;
    QObject::connect(rig.link.get(), &RemoteRelayLink::statusChanged,
                     [&] { seen.push_back(rig.link->status().kindText() + " " + rig.link->status().text); });
    // The redial finds the relay refusing.
    rig.connectOverride = [&](int n) -> QCoro::Task<std::shared_ptr<RelayMux>> {
        if (n == 1) return rig.dialRelay();
        return [](int) -> QCoro::Task<std::shared_ptr<RelayMux>> {
            throw RelayError::refused(500, "");
            co_return std::shared_ptr<RelayMux>();
        }(n);
    };
    rig.start();
    ASSERT_TRUE(eventually([&] {
        return rig.link->status() == RemoteRelayStatus::failed("The relay refused this computer (500).");
    }));
    EXPECT_EQ(rig.dials, 2);
    const std::string hostID = RelayAdmission::hostID(rig.host.signingPublicKey());
    const std::vector<std::string> expected{
        "connecting ", "up " + hostID, "failed The connection to the relay dropped.",
        "off ",        "connecting ",  "failed The relay refused this computer (500)."};
    EXPECT_EQ(seen, expected);

    // A stop during the pause prevents the redial. The pause runs on a clock
    // the test moves: the redial is seen waiting, and its moment passes after
    // the stop with nothing dialled.
    LinkRig stopped(R"("dropHostAfterMs":200)");
    pax::testing::HandClock clock;
    stopped.link->clock = clock.time();
    stopped.link->redialAfterDrop = 300ms;
    stopped.start();
    ASSERT_TRUE(eventually(
        [&] { return stopped.link->status() == RemoteRelayStatus::failed(RemoteRelayLink::droppedText); }));
    ASSERT_TRUE(eventually([&] { return clock.sleeperCount() == 1; }));
    EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::milliseconds>{300ms});
    stopped.link->advanceGeneration();
    runToEnd(stopped.link->stop());
    clock.advance(300ms);
    // The pause's end is handled on the main thread, where a redial would dial at once.
    ASSERT_TRUE(pax::testing::handledSoFar());
    EXPECT_EQ(clock.sleeperCount(), 0u);
    ASSERT_EQ(stopped.dials, 1);
    EXPECT_EQ(stopped.link->status().which, Case::off);
    runToEnd(stopped.link->idle());
}

// The relay's own crypto takes our list and refuses one whose payload was changed.
TEST(RemoteRelayLinkTests, TheRelayRefusesATamperedDeviceList) {
    LinkRig rig;
    const auto mux = runToEnd(rig.dialRelay());
    const std::string hostID = RelayAdmission::hostID(rig.host.signingPublicKey());
    const auto list = *RelayAdmission::makeDeviceList(hostID, 5, {RemoteIdentity().signingPublicKey()},
                                                      rig.host.signingPrivateKey());
    auto payload = *RelayAdmission::peekPayload<RelayAdmission::DeviceList>(list);
    payload.devices.push_back(RelayAdmission::deviceToken(RemoteIdentity().signingPublicKey()));
    nlohmann::json json;
    toJSON(json, payload);
    const std::string tampered =
        RelayAdmission::base64URL(toBytes(json.dump())) + list.substr(list.find('.'));
    auto send = [&](std::string token) {
        RelayMux::ControlFields fields{{"list", std::move(token)}};
        return runToEnd(mux->control("devices", std::move(fields), 5s)).isAck();
    };
    EXPECT_FALSE(send(tampered));
    EXPECT_TRUE(send(list));
    EXPECT_EQ(rig.relay.controls(), (std::vector<std::string>{"devices invalid", "devices valid 1"}));
    mux->shutdown();
}

}  // namespace
}  // namespace pax
