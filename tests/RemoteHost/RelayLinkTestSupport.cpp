/*
 * Sets up a relay link against a fake relay whose dials and controls are logged to files. Leases
 * and admissions are signed with the fake relay's seed, and the link is given the matching public
 * key, so it can check them. LinkRig ties these together: start() hands the link its credentials,
 * the link dials through the rig's callback, and incoming streams collect in `adopted`.
 */
#include "RelayLinkTestSupport.h"

#include "PaxellonKit/RelayMux.h"
#include "PaxellonKit/RelayStream.h"
#include "support/TestSupport.h"

#include <ctime>
#include <fstream>

namespace pax::testing {

namespace {

std::int64_t secondsNow() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

// A log not yet written gives an empty list, the same as one with no entries.
std::vector<std::string> linesOf(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

// The key is listed under "1", the same string leaseFor and admissionFor put in their second
// field.
RelayAdmission::KeyTable fakeRelayKeys() {
    return RelayAdmission::makeKeyTable(
        {{"1", RelayAdmission::base64URL(crypto::ed25519PublicKey(kittest::FakeRelay::relaySeed()))}});
}

TrustedPeer pairedDevice(const RemoteIdentity& device, std::string name) {
    return TrustedPeer{device.fingerprint(),        std::move(name),           "phone",
                       device.publicIdentity(),     remoteDate(1'700'000'000), std::nullopt,
                       TrustedPeer::defaultRights()};
}

LoggedRelay::LoggedRelay(const std::string& scriptMembers)
    : folder(makeScratchFolder("paxellon-relay-logs-")) {
    // `scriptMembers` holds bare JSON members without braces, such as "a":1, which are appended
    // after the two log paths. The comma is added only when there are some, to keep the JSON
    // valid.
    std::string script = R"({"controlLog":")" + (folder / "controls").string() + R"(","dialLog":")" +
                         (folder / "dials").string() + R"(")";
    if (!scriptMembers.empty()) script += "," + scriptMembers;
    script += "}";
    relay = std::make_unique<kittest::FakeRelay>(script);
}

LoggedRelay::~LoggedRelay() {
    // The relay goes first, so it no longer uses the folder when that is removed. The error code
    // keeps remove_all from throwing out of a destructor.
    relay.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

std::vector<std::string> LoggedRelay::controls() const {
    return linesOf(folder / "controls");
}

std::vector<std::string> LoggedRelay::dials() const {
    return linesOf(folder / "dials");
}

// Expiry counts from `now`, or from the clock if none is given: now 1000 and expiresIn 60 give
// 1060, and a negative expiresIn makes a lease that has already run out.
std::string leaseFor(const RemoteIdentity& host, const std::string& origin, std::int64_t expiresIn,
                     std::optional<std::int64_t> now) {
    RelayAdmission::HostLease lease{1,
                                    "1",
                                    RelayAdmission::hostID(host.signingPublicKey()),
                                    RelayAdmission::base64URL(host.signingPublicKey()),
                                    origin,
                                    now.value_or(secondsNow()) + expiresIn};
    return RelayAdmission::sign(lease, RelayAdmission::leasePrefix, kittest::FakeRelay::relaySeed());
}

std::string admissionFor(const RemoteIdentity& host, const std::string& origin, std::int64_t validity,
                         std::int64_t issuedAgo, std::optional<std::int64_t> now) {
    // Validity counts from the issue time, not from now: with now 1000, issuedAgo 100 and validity
    // 60, it is issued at 900 and expires at 960, already past.
    const std::int64_t issued = now.value_or(secondsNow()) - issuedAgo;
    RelayAdmission::HostAdmission admission{1,
                                            "1",
                                            RelayAdmission::hostID(host.signingPublicKey()),
                                            RelayAdmission::base64URL(host.signingPublicKey()),
                                            origin,
                                            issued,
                                            issued + validity};
    return RelayAdmission::sign(admission, RelayAdmission::admissionPrefix, kittest::FakeRelay::relaySeed());
}

LinkRig::LinkRig(const std::string& scriptMembers) : relay(scriptMembers) {
    // The callback captures the rig itself, so the rig must stay at one address while the link
    // lives.
    link = std::make_unique<RemoteRelayLink>(
        [this](RelayRoute route, RelayDialer::Credentials credentials, websocket::Headers headers) {
            // Counted before the override is asked, so the override sees 1 on the first dial.
            ++dials;
            if (connectOverride) return connectOverride(dials);
            return dialer.dial(std::move(route), RelayMux::Role::host, std::move(credentials),
                               std::move(headers));
        },
        fakeRelayKeys());
}

// Dials directly, without the link, so `dials` does not change.
QCoro::Task<std::shared_ptr<RelayMux>> LinkRig::dialRelay() {
    RelayRoute route{relay.origin(), RelayAdmission::hostID(host.signingPublicKey()), std::nullopt};
    RelayDialer::Credentials credentials{leaseFor(host, relay.origin()), host.signingPrivateKey()};
    websocket::Headers headers;
    headers.emplace_back(RelayMux::controlHeader, "2");
    co_return co_await dialer.dial(std::move(route), RelayMux::Role::host, std::move(credentials),
                                   std::move(headers));
}

QCoro::Task<> LinkRig::startTask(std::string lease, std::optional<std::string> admission) {
    // The device callback reads the member each time it is called, so a test can change `devices`
    // after starting.
    co_await link->start(
        host, std::move(lease), std::move(admission), [this] { return devices; },
        [this](std::shared_ptr<RelayStream> stream) -> QCoro::Task<> {
            adopted.push_back(std::move(stream));
            co_return;
        });
}

// The nested optional separates two cases: an empty outer value means a default, valid admission,
// while an outer value holding an empty inner one starts the link with no admission. A plain
// std::nullopt gives the default; pass std::optional<std::string>{} for none.
void LinkRig::start(std::optional<std::string> lease, std::optional<std::optional<std::string>> admission) {
    runToEnd(startTask(lease.value_or(leaseFor(host, relay.origin())),
                       admission.value_or(admissionFor(host, relay.origin()))));
}

}  // namespace pax::testing
