#include "RemoteHost/RemoteRelayLink.h"

#include "PaxellonKit/Core/RelayError.h"
#include "PaxellonKit/OnceContinuation.h"
#include "PaxellonKit/RelayMux.h"
#include "PaxellonKit/RelayStream.h"
#include "Platform/AssignIfChanged.h"
#include "Platform/Coroutines.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pax {

namespace {

double secondsOf(RemoteDate date) {
    return date.time_since_epoch().count();
}

std::int64_t wholeSeconds(RemoteDate date) {
    return static_cast<std::int64_t>(std::floor(secondsOf(date)));
}

std::exception_ptr closedError() {
    return std::make_exception_ptr(RelayError(RelayError::Case::closed));
}

std::string lowerHex(const Bytes& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const auto byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

}  // namespace

std::string RemoteRelayStatus::kindText() const {
    switch (which) {
        case Case::off:
            return "off";
        case Case::connecting:
            return "connecting";
        case Case::up:
            return "up";
        case Case::failed:
            return "failed";
    }
    return "off";
}

struct RemoteRelayLink::ListExchange {
    RelayControlReply reply;
    std::set<Bytes> keys;
};

RemoteRelayLink::RemoteRelayLink(Connect connect, RelayAdmission::KeyTable issuerKeys, QObject* parent)
    : QObject(parent), connect_(std::move(connect)), issuerKeys_(std::move(issuerKeys)) {
    if (!connect_) {
        dialer_ = std::make_unique<RelayDialer>();
        connect_ = [dialer = dialer_.get()](RelayRoute route, RelayDialer::Credentials credentials,
                                            websocket::Headers headers) {
            return dialer->dial(std::move(route), RelayMux::Role::host, std::move(credentials),
                                std::move(headers));
        };
    }
}

RemoteRelayLink::~RemoteRelayLink() {
    std::shared_ptr<RelayMux> taken;
    teardown(taken);
    if (taken) taken->shutdown(closedError());
}

void RemoteRelayLink::setStatus(Status status) {
    if (!assignIfChanged(status_, std::move(status))) return;
    Q_EMIT statusChanged();
}

std::string RemoteRelayLink::failureText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const RelayError& failure) {
        switch (failure.which()) {
            case RelayError::Case::refused: {
                const auto status = failure.status();
                if (status == 401 || status == 403) {
                    // The dialer has no reason for a refused upgrade: the status stands in.
                    const std::string reason =
                        failure.reason().empty() ? std::to_string(status) : failure.reason();
                    return "The relay would not accept this computer's lease (" + reason + ").";
                }
                if (status == 429)
                    return "The relay is already carrying the maximum number of devices for this computer.";
                return "The relay refused this computer (" + std::to_string(status) + ").";
            }
            case RelayError::Case::unavailable:
                return failure.reason();
            case RelayError::Case::timeout:
                return "The relay did not answer.";
            default:
                break;
        }
    } catch (...) {
    }
    return "Could not reach the relay.";
}

void RemoteRelayLink::teardown(std::shared_ptr<RelayMux>& taken) {
    if (pump_) {
        pump_->cancel();
        pump_.reset();
    }
    if (listSender_) {
        listSender_->cancel();
        listSender_.reset();
    }
    settleWaiters(std::numeric_limits<std::int64_t>::max(), false);
    listWanted_ = 0;
    listAcked_ = 0;
    controlVersion_.reset();
    acknowledgedKeys_.clear();
    taken = std::exchange(mux_, nullptr);
    lease_.reset();
    leaseEnvelope_.reset();
    leaseOrigin_.reset();
    identity_.reset();
    setStatus(Status::off());
}

QCoro::Task<> RemoteRelayLink::stop() {
    std::shared_ptr<RelayMux> taken;
    teardown(taken);
    if (taken) taken->shutdown(closedError());
    co_return;
}

std::optional<std::string> RemoteRelayLink::checkAdmission(const std::string& admission,
                                                           const RelayAdmission::HostLease& lease) const {
    const auto read = RelayAdmission::readHostAdmission(admission, issuerKeys_);
    const double nowSeconds = secondsOf(now());
    if (!read || !read->signatureChecked || read->payload.hostID != lease.hostID ||
        read->payload.hostKey != lease.hostKey || read->payload.origin != lease.origin ||
        !(static_cast<double>(read->payload.exp) > nowSeconds) ||
        read->payload.iat > wholeSeconds(now()) + issueSkewSeconds)
        return std::string(admissionText);
    return std::nullopt;
}

QCoro::Task<> RemoteRelayLink::start(RemoteIdentity identity, std::string leaseEnvelope,
                                     std::optional<std::string> admissionEnvelope, PairedDevices devices,
                                     Adopt adopt) {
    QPointer<RemoteRelayLink> self(this);
    const std::int64_t number = ++generation_;
    {
        std::shared_ptr<RelayMux> taken;
        teardown(taken);
        if (taken) taken->shutdown(closedError());
    }
    if (generation_ != number) co_return;
    adopt_ = std::move(adopt);
    admissionEnvelope_ = std::move(admissionEnvelope);
    pairedDevices_ = std::move(devices);

    // The lease and admission are checked before anything is dialled.
    const auto read = RelayAdmission::readHostLease(leaseEnvelope, issuerKeys_);
    if (!read) {
        setStatus(Status::failed(unreadableLeaseText));
        co_return;
    }
    if (!read->signatureChecked) {
        setStatus(Status::failed(unverifiedLeaseText));
        co_return;
    }
    const RelayAdmission::HostLease lease = read->payload;
    if (!(static_cast<double>(lease.exp) > secondsOf(now()))) {
        setStatus(Status::failed(expiredLeaseText));
        co_return;
    }
    if (admissionEnvelope_)
        if (auto problem = checkAdmission(*admissionEnvelope_, lease)) {
            setStatus(Status::failed(*problem));
            co_return;
        }
    if (RelayAdmission::hostID(identity.signingPublicKey()) != lease.hostID) {
        setStatus(Status::failed(otherHostText));
        co_return;
    }
    lease_ = lease;
    leaseEnvelope_ = leaseEnvelope;
    leaseOrigin_ = lease.origin;
    identity_ = identity;
    setStatus(Status::connecting());

    RelayRoute route{lease.origin, lease.hostID, std::nullopt};
    RelayDialer::Credentials credentials{leaseEnvelope, identity.signingPrivateKey()};
    websocket::Headers headers{{RelayMux::controlHeader, std::to_string(RelayMux::supportedControlVersion)}};
    std::shared_ptr<RelayMux> mux;
    std::exception_ptr error;
    try {
        mux = co_await connect_(std::move(route), std::move(credentials), std::move(headers));
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) {
        if (mux) mux->shutdown(closedError());
        co_return;
    }
    if (error) {
        co_await failStart(number, error);
        co_return;
    }
    if (generation_ != number) {
        mux->shutdown(closedError());
        co_return;
    }
    mux_ = mux;
    controlVersion_ = mux->controlVersion();

    if (mux->admissionVersion() && !admissionEnvelope_) {
        co_await failStart(number, std::make_exception_ptr(RelayError::unavailable(freshAdmissionText)));
        co_return;
    }
    const auto stale = [&] { return !self || generation_ != number || mux_ != mux; };
    if (controlVersion_) {
        // The whole current list is the first exchange of every connection.
        std::exception_ptr listError;
        const std::int64_t wanted = listWanted_;
        try {
            ListExchange exchange = co_await exchangeList(mux);
            if (stale()) {
                mux->shutdown(closedError());
                co_return;
            }
            if (exchange.reply.isAck()) {
                listAcked_ = wanted;
                acknowledgedKeys_ = std::move(exchange.keys);
            } else {
                listError = std::make_exception_ptr(RelayError::unavailable(listRefusedText));
            }
        } catch (...) {
            listError = std::current_exception();
        }
        if (stale()) {
            mux->shutdown(closedError());
            co_return;
        }
        if (listError) {
            co_await failStart(number, listError);
            co_return;
        }
    }
    if (pendingPass_ && secondsOf(pendingPass_->expires) > secondsOf(now()) && controlVersion_ &&
        *controlVersion_ > 1) {
        // The answer does not matter here: the invite's owner asks again if need be.
        try {
            RelayMux::ControlFields fields{{"pass", pendingPass_->envelope}};
            co_await mux->control("pairing", std::move(fields), controlTimeout);
        } catch (...) {
        }
    }
    if (stale()) {
        mux->shutdown(closedError());
        co_return;
    }
    setStatus(Status::up(lease.hostID));
    if (controlVersion_ && *controlVersion_ >= 1 && listAcked_ < listWanted_ && !listSender_)
        startListSender();
    pump_.emplace();
    channelLoop(self, mux, adopt_, pump_->token());
}

QCoro::Task<> RemoteRelayLink::failStart(std::int64_t number, std::exception_ptr error) {
    if (generation_ != number) co_return;
    if (mux_) mux_->shutdown(error);
    if (generation_ != number) co_return;
    mux_.reset();
    controlVersion_.reset();
    setStatus(Status::failed(failureText(error)));
    leaseOrigin_.reset();
}

QCoro::Task<> RemoteRelayLink::channelLoop(QPointer<RemoteRelayLink> link, std::shared_ptr<RelayMux> mux,
                                           Adopt adopt, CancellationToken token) {
    std::weak_ptr<RelayMux> weakMux = mux;
    for (;;) {
        std::shared_ptr<RelayStream> channel;
        try {
            channel = co_await mux->nextChannel();
        } catch (...) {
        }
        if (!channel) break;
        if (token.isCancelled() || !link) {
            co_await channel->cancel();
            continue;
        }
        if (mux->supportsPairingApproval())
            channel->setApproval([link, weakMux](Bytes id, Bytes key) {
                return approvePairing(link, std::move(id), std::move(key), weakMux);
            });
        if (adopt) co_await adopt(channel);
    }
    if (link && !token.isCancelled()) link->muxEnded(mux);
}

void RemoteRelayLink::muxEnded(const std::shared_ptr<RelayMux>& mux) {
    if (mux_ != mux || status_.which != Status::Case::up) return;
    setStatus(Status::failed(droppedText));
    if (status_ == Status::failed(droppedText)) redialLater(QPointer<RemoteRelayLink>(this), generation_);
}

QCoro::Task<> RemoteRelayLink::redialLater(QPointer<RemoteRelayLink> link, std::int64_t generation) {
    if (!link) co_return;
    ContinuousTime clock = link->clock;
    const auto pause = link->redialAfterDrop;
    try {
        co_await clock.sleep(pause, CancellationToken());
    } catch (...) {
    }
    if (!link || link->generation_ != generation || link->status_ != Status::failed(droppedText)) co_return;
    co_await link->redial();
}

QCoro::Task<> RemoteRelayLink::redial() {
    if (!identity_ || !leaseEnvelope_ || !adopt_) co_return;
    PairedDevices devices = pairedDevices_ ? pairedDevices_ : [] { return std::vector<TrustedPeer>(); };
    co_await start(*identity_, *leaseEnvelope_, admissionEnvelope_, std::move(devices), adopt_);
}

QCoro::Task<bool> RemoteRelayLink::renewLease(std::string leaseEnvelope,
                                              std::optional<std::string> admissionEnvelope) {
    QPointer<RemoteRelayLink> self(this);
    if (status_.which != Status::Case::up || !controlVersion_ || *controlVersion_ < 1 || !mux_ ||
        !identity_ || !lease_)
        co_return false;
    const std::shared_ptr<RelayMux> mux = mux_;
    const std::optional<std::string> admission = admissionEnvelope ? admissionEnvelope : admissionEnvelope_;
    if (mux->admissionVersion() && !admission) co_return false;
    if (admission && checkAdmission(*admission, *lease_)) co_return false;
    const auto read = RelayAdmission::readHostLease(leaseEnvelope, issuerKeys_);
    if (!read || !read->signatureChecked || read->payload.hostID != lease_->hostID ||
        read->payload.hostID != RelayAdmission::hostID(identity_->signingPublicKey()) ||
        read->payload.origin != lease_->origin ||
        !(static_cast<double>(read->payload.exp) > secondsOf(now())))
        co_return false;
    RelayControlReply reply;
    try {
        RelayMux::ControlFields fields{{"lease", leaseEnvelope}};
        reply = co_await mux->control("lease", std::move(fields), controlTimeout);
    } catch (...) {
        co_return false;
    }
    if (!self || !reply.isAck() || mux_ != mux) co_return false;
    lease_ = read->payload;
    leaseEnvelope_ = leaseEnvelope;
    admissionEnvelope_ = admission;
    co_return true;
}

bool RemoteRelayLink::admissionUsable(RemoteDate at) const {
    if (!admissionEnvelope_) return true;
    if (!lease_) return false;
    const auto read = RelayAdmission::readHostAdmission(*admissionEnvelope_, issuerKeys_);
    if (!read || !read->signatureChecked) return false;
    const auto& admission = read->payload;
    const double atSeconds = secondsOf(at);
    return admission.hostID == lease_->hostID && admission.hostKey == lease_->hostKey &&
           admission.origin == lease_->origin &&
           static_cast<double>(admission.iat) <= atSeconds + issueSkewSeconds &&
           static_cast<double>(admission.exp) >= atSeconds + admissionOfferSeconds;
}

std::optional<RelayRoute> RemoteRelayLink::route() const {
    if (status_.which != Status::Case::up || !leaseOrigin_ || !lease_) return std::nullopt;
    const RemoteDate at = now();
    if (!(static_cast<double>(lease_->exp) > secondsOf(at)) || !admissionUsable(at)) return std::nullopt;
    return RelayRoute{*leaseOrigin_, status_.text, admissionEnvelope_};
}

// ---- the control channel

QCoro::Task<RemoteRelayLink::ListExchange> RemoteRelayLink::exchangeList(std::shared_ptr<RelayMux> mux) {
    const std::vector<TrustedPeer> devices = pairedDevices_ ? pairedDevices_() : std::vector<TrustedPeer>{};
    const auto nowMilliseconds = static_cast<std::int64_t>(std::floor(secondsOf(now()) * 1000));
    lastSeq_ = std::max(lastSeq_ + 1, nowMilliseconds);
    std::vector<Bytes> keys;
    for (const auto& device : devices) keys.push_back(device.identity.signingKey);
    if (!identity_ || !lease_) throw RelayError(RelayError::Case::closed);
    const auto token =
        RelayAdmission::makeDeviceList(lease_->hostID, lastSeq_, keys, identity_->signingPrivateKey());
    if (!token) throw RelayError(RelayError::Case::frameTooLarge);
    RelayMux::ControlFields fields{{"list", *token}};
    const auto timeout = listTimeout;
    ListExchange exchange;
    exchange.keys = std::set<Bytes>(keys.begin(), keys.end());
    exchange.reply = co_await mux->control("devices", std::move(fields), timeout);
    co_return exchange;
}

void RemoteRelayLink::devicesChanged() {
    ++listWanted_;
    if (status_.which == Status::Case::up && controlVersion_ && *controlVersion_ >= 1 && !listSender_)
        startListSender();
}

void RemoteRelayLink::startListSender() {
    listSender_.emplace();
    sendPendingLists(QPointer<RemoteRelayLink>(this), listSender_->token());
}

QCoro::Task<> RemoteRelayLink::sendPendingLists(QPointer<RemoteRelayLink> link, CancellationToken token) {
    for (;;) {
        if (!link || token.isCancelled()) co_return;
        if (!link->mux_ || !link->identity_ || !link->lease_ || link->listAcked_ >= link->listWanted_) {
            link->listSender_.reset();
            co_return;
        }
        const std::int64_t wanted = link->listWanted_;
        const std::shared_ptr<RelayMux> mux = link->mux_;
        std::optional<ListExchange> exchange;
        try {
            exchange = co_await link->exchangeList(mux);
        } catch (...) {
        }
        // A restart or stop has taken over.
        if (!link || token.isCancelled() || link->mux_ != mux) co_return;
        if (exchange && exchange->reply.isAck()) {
            link->listAcked_ = std::max(link->listAcked_, wanted);
            link->acknowledgedKeys_ = std::move(exchange->keys);
            link->settleWaiters(link->listAcked_, true);
            continue;
        }
        link->listSender_.reset();
        link->settleWaiters(link->listWanted_, false);
        co_await link->redial();
        co_return;
    }
}

void RemoteRelayLink::settleWaiters(std::int64_t through, bool result) {
    std::vector<Waiter> settled;
    std::vector<Waiter> kept;
    for (auto& waiter : listWaiters_)
        (waiter.revision <= through ? settled : kept).push_back(std::move(waiter));
    listWaiters_ = std::move(kept);
    for (auto& waiter : settled) waiter.result->resume(result);
}

QCoro::Task<bool> RemoteRelayLink::devicesSettled(std::chrono::milliseconds within) {
    if (status_.which != Status::Case::up || !controlVersion_ || *controlVersion_ < 1 ||
        listAcked_ >= listWanted_)
        co_return true;
    const std::uint64_t id = nextWaiter_++;
    auto result = std::make_shared<OnceContinuation<bool>>();
    listWaiters_.push_back(Waiter{id, listWanted_, result});
    CancellationSource timer;
    [](QPointer<RemoteRelayLink> link, std::uint64_t id, std::chrono::milliseconds within,
       ContinuousTime clock, CancellationToken token) -> QCoro::Task<> {
        try {
            co_await clock.sleep(within, token);
        } catch (...) {
            co_return;
        }
        if (!link || token.isCancelled()) co_return;
        auto& waiters = link->listWaiters_;
        const auto found =
            std::find_if(waiters.begin(), waiters.end(), [id](const Waiter& w) { return w.id == id; });
        if (found == waiters.end()) co_return;
        auto waiting = found->result;
        waiters.erase(found);
        waiting->resume(false);
    }(QPointer<RemoteRelayLink>(this), id, within, clock, timer.token());
    const bool settled = co_await result->value();
    timer.cancel();
    co_return settled;
}

QCoro::Task<bool> RemoteRelayLink::registerPairingPass(std::string pass, RemoteDate expires) {
    QPointer<RemoteRelayLink> self(this);
    pendingPass_ = PendingPass{pass, expires};
    if (status_.which != Status::Case::up || !controlVersion_ || *controlVersion_ <= 1 || !mux_)
        co_return false;
    const std::shared_ptr<RelayMux> mux = mux_;
    try {
        RelayMux::ControlFields fields{{"pass", pass}};
        const RelayControlReply reply = co_await mux->control("pairing", std::move(fields), controlTimeout);
        co_return reply.isAck();
    } catch (...) {
    }
    co_return false;
}

QCoro::Task<> RemoteRelayLink::revokePairingPass(std::optional<std::string> pass) {
    if (!pendingPass_) co_return;
    if (pass && *pass != pendingPass_->envelope) co_return;
    pendingPass_.reset();
    if (status_.which != Status::Case::up || !controlVersion_ || *controlVersion_ <= 1 || !mux_) co_return;
    const std::shared_ptr<RelayMux> mux = mux_;
    try {
        RelayMux::ControlFields fields{{"pass", std::nullopt}};
        co_await mux->control("pairing", std::move(fields), controlTimeout);
    } catch (...) {
    }
}

QCoro::Task<> RemoteRelayLink::approvePairing(QPointer<RemoteRelayLink> link, Bytes channel, Bytes deviceKey,
                                              std::weak_ptr<RelayMux> weakMux) {
    co_await resumeOnMainThread();
    const std::shared_ptr<RelayMux> mux = weakMux.lock();
    if (!link || !mux || link->mux_ != mux) co_return;
    const auto within = link->listTimeout;
    const bool settled = co_await link->devicesSettled(within);
    if (!settled || !link || link->mux_ != mux || !link->acknowledgedKeys_.count(deviceKey) ||
        !link->identity_ || link->status_.which != Status::Case::up)
        co_return;
    RelayAdmission::ClientCredential credential{1, link->status_.text, RelayAdmission::base64URL(deviceKey),
                                                wholeSeconds(link->now()) + listedCredentialSeconds};
    std::string token;
    try {
        token = RelayAdmission::sign(credential, RelayAdmission::credentialPrefix,
                                     link->identity_->signingPrivateKey());
    } catch (...) {
        co_return;
    }
    const auto timeout = link->controlTimeout;
    try {
        RelayMux::ControlFields fields{{"channel", lowerHex(channel)}, {"credential", token}};
        co_await mux->control("pairingApproved", std::move(fields), timeout);
    } catch (...) {
    }
}

std::optional<std::string> RemoteRelayLink::clientCredential(const TrustedPeer& device,
                                                             const RemoteIdentity& identity,
                                                             RemoteDate at) const {
    if (status_.which != Status::Case::up || !lease_ || !(static_cast<double>(lease_->exp) > secondsOf(at)) ||
        !admissionUsable(at))
        return std::nullopt;
    const bool listed = controlVersion_ && *controlVersion_ >= 1;
    if (listed && !acknowledgedKeys_.count(device.identity.signingKey)) return std::nullopt;
    const std::int64_t nowSeconds = wholeSeconds(at);
    const std::int64_t exp = listed ? nowSeconds + listedCredentialSeconds
                                    : std::min(lease_->exp, nowSeconds + unlistedCredentialSeconds);
    RelayAdmission::ClientCredential credential{1, status_.text,
                                                RelayAdmission::base64URL(device.identity.signingKey), exp};
    try {
        return RelayAdmission::sign(credential, RelayAdmission::credentialPrefix,
                                    identity.signingPrivateKey());
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace pax
