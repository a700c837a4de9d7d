/*
 * Keeps this computer reachable through a relay over one multiplexed connection. start checks the
 * lease and admission, dials, sends the list of paired devices and then lets channelLoop pass
 * incoming channels to the adopt callback. Lease renewals, later lists, pairing passes and
 * approvals travel as control exchanges on that same connection. The link's state belongs to the
 * main thread but can change during any co_await, so code that resumes compares the generation or
 * the multiplexer with the one it began with. A connection lost while up is redialled through
 * start with the stored arguments.
 */
#include "RemoteHost/RemoteRelayLink.h"

#include "PaxellonKit/Core/RelayError.h"
#include "PaxellonKit/RelayMux.h"
#include "PaxellonKit/RelayStream.h"
#include "Platform/AssignIfChanged.h"
#include "Platform/Completion.h"
#include "Platform/Coroutines.h"
#include "Platform/MainThread.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pax {

namespace {

double secondsOf(RemoteDate date) {
    return date.time_since_epoch().count();
}

// Rounds down, so 1000.9 becomes 1000, as the `iat` and `exp` claims are whole seconds.
std::int64_t wholeSeconds(RemoteDate date) {
    return static_cast<std::int64_t>(std::floor(secondsOf(date)));
}

std::exception_ptr closedError() {
    return std::make_exception_ptr(RelayError(RelayError::Case::closed));
}

// Two digits a byte, high half first: the bytes 0x0a 0xff give "0aff".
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

// The keys are those of the list that was sent, so an acknowledgement is never credited to a
// device added while the reply was on its way.
struct RemoteRelayLink::ListExchange {
    RelayControlReply reply;
    std::set<Bytes> keys;
};

// The built-in dialer is made only when no `connect` is given. The closure holds a bare pointer to
// it, so `dialer_` has to stay in place as long as `connect_` may be called.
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
    // Nothing of the link runs again, whatever the shutdown below resumes.
    tasks_.cancel();
    std::shared_ptr<RelayMux> taken;
    // The multiplexer is taken out of the link first and shut down last, so whatever the shutdown
    // wakes finds `mux_` already empty.
    teardown(taken);
    if (taken) taken->shutdown(closedError());
}

void RemoteRelayLink::setStatus(Status status) {
    if (!assignIfChanged(status_, std::move(status))) return;
    Q_EMIT statusChanged();
}

// Rethrows the error to learn its type. Anything that is not a RelayError, and any case without a
// text of its own, falls through to the general sentence at the end.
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
            // The reason is shown as it stands; start uses this case to carry its own sentences,
            // such as `freshAdmissionText`, through failStart.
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

// Clears what belongs to one connection and hands the multiplexer to the caller, who shuts it down
// once the state is consistent. The paired-device provider, `adopt_`, the admission, the pending
// pass and `lastSeq_` are kept.
void RemoteRelayLink::teardown(std::shared_ptr<RelayMux>& taken) {
    pump_.cancel();
    pump_ = {};
    listSender_.cancel();
    listSender_ = {};
    // The highest possible revision covers every waiter, so none is left hanging on a connection
    // that is gone.
    settleWaiters(std::numeric_limits<std::int64_t>::max(), false);
    // Both counters restart together; a leftover acknowledgement would make a new change look
    // already sent.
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
    assertMainThread("RemoteRelayLink");
    std::shared_ptr<RelayMux> taken;
    teardown(taken);
    if (taken) taken->shutdown(closedError());
    co_return;
}

// Returns the text to show when the admission does not fit the lease, or nothing when it does.
// Signature, host, key, origin, expiry and issue time must all hold, and a single text stands for
// every failure.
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

// Replaces any current connection. Problems are reported through the status rather than thrown,
// and each later step runs only while this call is still the latest start.
ScopedTask<> RemoteRelayLink::start(RemoteIdentity identity, std::string leaseEnvelope,
                                    std::optional<std::string> admissionEnvelope, PairedDevices devices,
                                    Adopt adopt) {
    assertMainThread("RemoteRelayLink");
    // Taken before the teardown, so an older start that is still waiting sees that it has been
    // replaced.
    const std::int64_t number = ++generation_;
    {
        std::shared_ptr<RelayMux> taken;
        teardown(taken);
        if (taken) taken->shutdown(closedError());
    }
    // The teardown emits statusChanged and the shutdown can resume waiting code; if either led to
    // another start, that one goes on and this one ends.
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
    // A valid lease for another computer's key is turned down here, as this identity's private key
    // could not stand for it.
    if (RelayAdmission::hostID(identity.signingPublicKey()) != lease.hostID) {
        setStatus(Status::failed(otherHostText));
        co_return;
    }
    // Stored before dialling because exchangeList and redial read them from the link, not from
    // this call.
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
    if (error) {
        failStart(number, error);
        co_return;
    }
    // A newer start took over during the dial, so this connection is closed without touching the
    // newer one's state.
    if (generation_ != number) {
        mux->shutdown(closedError());
        co_return;
    }
    mux_ = mux;
    controlVersion_ = mux->controlVersion();

    // The relay works with admissions on this connection, so going on without one is treated as a
    // failure.
    if (mux->admissionVersion() && !admissionEnvelope_) {
        failStart(number, std::make_exception_ptr(RelayError::unavailable(freshAdmissionText)));
        co_return;
    }
    // Checks both marks: the generation catches a new start, the multiplexer a teardown that left
    // the generation alone.
    const auto stale = [&] { return generation_ != number || mux_ != mux; };
    if (controlVersion_) {
        // The whole current list is the first exchange of every connection.
        std::exception_ptr listError;
        // Read before the exchange, so a change made during it is not taken as acknowledged. If
        // `wanted` is 0 and two changes arrive meanwhile, 0 is acknowledged, 2 is wanted, and the
        // sender started below covers both with one list.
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
                // An answer other than an acknowledgement fails the start, since the relay would
                // otherwise run with a list it did not accept.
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
            failStart(number, listError);
            co_return;
        }
    }
    // A pass registered while the link was down is delivered here, before the status turns to up.
    // It needs a control version above 1, where the device list needs only 1.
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
    // The status text is the host ID from here on; route(), clientCredential() and
    // approvePairing() read it from there.
    setStatus(Status::up(lease.hostID));
    if (controlVersion_ && *controlVersion_ >= 1 && listAcked_ < listWanted_ && !listSender_.isRunning())
        startListSender();
    // Started last, so channels are adopted only once the list has been settled and the link is
    // up.
    pump_ = tasks_.start([this, mux, adopt = adopt_] { return channelLoop(mux, adopt); });
}

void RemoteRelayLink::failStart(std::int64_t number, std::exception_ptr error) {
    if (generation_ != number) return;
    if (mux_) mux_->shutdown(error);
    // Shutting down can resume code that starts the link anew; the fields below would then belong
    // to that newer start.
    if (generation_ != number) return;
    mux_.reset();
    controlVersion_.reset();
    setStatus(Status::failed(failureText(error)));
    // Without an origin route() offers nothing, while the lease and identity stay for a redial.
    leaseOrigin_.reset();
}

ScopedTask<> RemoteRelayLink::channelLoop(std::shared_ptr<RelayMux> mux, Adopt adopt) {
    // The approval callback holds the multiplexer weakly, so a channel that lives on does not keep
    // its connection alive through it.
    std::weak_ptr<RelayMux> weakMux = mux;
    // A channel asks for its pairing approval from the multiplexer's thread and
    // may outlive the link: it reaches the link on the main thread, and only
    // while the link's scope stands.
    const CancellationToken linkGone = tasks_.token();
    for (;;) {
        std::shared_ptr<RelayStream> channel;
        try {
            channel = co_await mux->nextChannel();
        } catch (...) {
        }
        // An error and an empty channel both mean that the multiplexer has ended.
        if (!channel) break;
        if (mux->supportsPairingApproval())
            channel->setApproval([this, linkGone, weakMux](Bytes id, Bytes key) {
                return approveOnMainThread(this, linkGone, std::move(id), std::move(key), weakMux);
            });
        // The next channel is fetched only after `adopt` has finished with this one.
        if (adopt) co_await adopt(channel);
    }
    muxEnded(mux);
}

void RemoteRelayLink::muxEnded(const std::shared_ptr<RelayMux>& mux) {
    // A multiplexer that is no longer the current one was replaced or torn down on purpose, so its
    // end is no drop.
    if (mux_ != mux || status_.which != Status::Case::up) return;
    setStatus(Status::failed(droppedText));
    // The status is read again because a statusChanged handler may already have restarted the
    // link. The redial runs as a task of its own: start cancels `pump_`, which is the very task
    // running here.
    if (status_ == Status::failed(droppedText))
        tasks_.start([this, generation = generation_] { return redialLater(generation); });
}

ScopedTask<> RemoteRelayLink::redialLater(std::int64_t generation) {
    co_await clock.sleep(redialAfterDrop, tasks_.token());
    // After the pause only the same, still dropped link is redialled; a start or another status in
    // between makes this attempt void.
    if (generation_ != generation || status_ != Status::failed(droppedText)) co_return;
    co_await redial();
}

ScopedTask<> RemoteRelayLink::redial() {
    if (!identity_ || !leaseEnvelope_ || !adopt_) co_return;
    PairedDevices devices = pairedDevices_ ? pairedDevices_ : [] { return std::vector<TrustedPeer>(); };
    // The parameters are taken by value, so they are copied before start's teardown clears the
    // fields they come from.
    co_await start(*identity_, *leaseEnvelope_, admissionEnvelope_, std::move(devices), adopt_);
}

// Swaps the lease on the open connection without dropping a channel. False means that the stored
// lease and admission are unchanged, whether the checks, the exchange or the relay's answer
// failed.
ScopedTask<bool> RemoteRelayLink::renewLease(std::string leaseEnvelope,
                                             std::optional<std::string> admissionEnvelope) {
    assertMainThread("RemoteRelayLink");
    if (status_.which != Status::Case::up || !controlVersion_ || *controlVersion_ < 1 || !mux_ ||
        !identity_ || !lease_)
        co_return false;
    const std::shared_ptr<RelayMux> mux = mux_;
    // Without a new admission the stored one goes on, and it has to pass the checks again.
    const std::optional<std::string> admission = admissionEnvelope ? admissionEnvelope : admissionEnvelope_;
    if (mux->admissionVersion() && !admission) co_return false;
    if (admission && checkAdmission(*admission, *lease_)) co_return false;
    const auto read = RelayAdmission::readHostLease(leaseEnvelope, issuerKeys_);
    // Host and origin must stay the same, because the connection was dialled with them; only a new
    // start can change them.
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
    // The new values are stored only after the acknowledgement, and only if the connection that
    // gave it is still current.
    if (!reply.isAck() || mux_ != mux) co_return false;
    lease_ = read->payload;
    leaseEnvelope_ = leaseEnvelope;
    admissionEnvelope_ = admission;
    co_return true;
}

// True when no admission is in use. Otherwise it must match the lease and have at least
// `admissionOfferSeconds` left, so that a device is not handed one about to run out.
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

// Nothing is offered unless the link is up with an unexpired lease and a usable admission.
std::optional<RelayRoute> RemoteRelayLink::route() const {
    if (status_.which != Status::Case::up || !leaseOrigin_ || !lease_) return std::nullopt;
    const RemoteDate at = now();
    if (!(static_cast<double>(lease_->exp) > secondsOf(at)) || !admissionUsable(at)) return std::nullopt;
    return RelayRoute{*leaseOrigin_, status_.text, admissionEnvelope_};
}

// ---- the control channel

ScopedTask<RemoteRelayLink::ListExchange> RemoteRelayLink::exchangeList(std::shared_ptr<RelayMux> mux) {
    const std::vector<TrustedPeer> devices = pairedDevices_ ? pairedDevices_() : std::vector<TrustedPeer>{};
    const auto nowMilliseconds = static_cast<std::int64_t>(std::floor(secondsOf(now()) * 1000));
    // Sequence numbers rise even when the clock steps back: after 5000, a clock at 4000 gives 5001
    // and one at 9000 gives 9000.
    lastSeq_ = std::max(lastSeq_ + 1, nowMilliseconds);
    std::vector<Bytes> keys;
    for (const auto& device : devices) keys.push_back(device.identity.signingKey);
    if (!identity_ || !lease_) throw RelayError(RelayError::Case::closed);
    const auto token =
        RelayAdmission::makeDeviceList(lease_->hostID, lastSeq_, keys, identity_->signingPrivateKey());
    // No token means that the list could not be made, which is reported as too large to send.
    if (!token) throw RelayError(RelayError::Case::frameTooLarge);
    RelayMux::ControlFields fields{{"list", *token}};
    const auto timeout = listTimeout;
    ListExchange exchange;
    exchange.keys = std::set<Bytes>(keys.begin(), keys.end());
    exchange.reply = co_await mux->control("devices", std::move(fields), timeout);
    co_return exchange;
}

void RemoteRelayLink::devicesChanged() {
    assertMainThread("RemoteRelayLink");
    // Counted even while the link is not up; start compares the counters once it is and sends what
    // is outstanding.
    ++listWanted_;
    // Asked whether it runs, not whether it was let go: a sender whose whole
    // exchange was answered before start() returned has ended, yet its handle
    // was stored after it let go of the old one, and no list was sent again
    // (a removed device still passed the relay).
    if (status_.which == Status::Case::up && controlVersion_ && *controlVersion_ >= 1 &&
        !listSender_.isRunning())
        startListSender();
}

void RemoteRelayLink::startListSender() {
    listSender_ = tasks_.start([this] { return sendPendingLists(); });
}

// Sends the whole current list until the acknowledged revision has caught up with the wanted one,
// so several quick changes can share one exchange.
ScopedTask<> RemoteRelayLink::sendPendingLists() {
    for (;;) {
        if (!mux_ || !identity_ || !lease_ || listAcked_ >= listWanted_) {
            // Drops its own handle before ending, so a later devicesChanged finds no running
            // sender.
            listSender_ = {};
            co_return;
        }
        const std::int64_t wanted = listWanted_;
        const std::shared_ptr<RelayMux> mux = mux_;
        std::optional<ListExchange> exchange;
        try {
            exchange = co_await exchangeList(mux);
        } catch (...) {
        }
        // A restart or stop has taken over.
        if (mux_ != mux) co_return;
        if (exchange && exchange->reply.isAck()) {
            // Only the revision read before the exchange is acknowledged; a change made during it
            // brings the loop round again.
            listAcked_ = std::max(listAcked_, wanted);
            acknowledgedKeys_ = std::move(exchange->keys);
            settleWaiters(listAcked_, true);
            continue;
        }
        // The handle is let go first because redial leads to a teardown that cancels
        // `listSender_`, and that would be this coroutine.
        listSender_ = {};
        settleWaiters(listWanted_, false);
        co_await redial();
        co_return;
    }
}

// Gives `result` to every waiter whose revision is at most `through`: with 3, a waiter for
// revision 2 is settled and one for 5 stays.
void RemoteRelayLink::settleWaiters(std::int64_t through, bool result) {
    std::vector<Waiter> settled;
    std::vector<Waiter> kept;
    for (auto& waiter : listWaiters_)
        (waiter.revision <= through ? settled : kept).push_back(std::move(waiter));
    // The kept list is stored before any result is set, since setting one may resume code that
    // adds or removes waiters.
    listWaiters_ = std::move(kept);
    for (auto& waiter : settled) waiter.result->setValue(result);
}

// Waits until the relay has acknowledged the changes made so far, and gives false on a failed
// exchange or after `within`. It is also true when the link is not up or has no list, so callers
// check the status themselves.
ScopedTask<bool> RemoteRelayLink::devicesSettled(std::chrono::milliseconds within) {
    assertMainThread("RemoteRelayLink");
    if (status_.which != Status::Case::up || !controlVersion_ || *controlVersion_ < 1 ||
        listAcked_ >= listWanted_)
        co_return true;
    const std::uint64_t id = nextWaiter_++;
    auto result = Completion<bool>::make();
    listWaiters_.push_back(Waiter{id, listWanted_, result});
    TaskChild timer = tasks_.start([this, id, within](CancellationToken token) -> ScopedTask<> {
        co_await clock.sleep(within, token);
        const auto found = std::find_if(listWaiters_.begin(), listWaiters_.end(),
                                        [id](const Waiter& w) { return w.id == id; });
        // No entry means that settleWaiters got there first; removing the entry before setting the
        // result keeps a waiter from being settled twice.
        if (found == listWaiters_.end()) co_return;
        auto waiting = found->result;
        listWaiters_.erase(found);
        waiting->setValue(false);
    });
    const bool settled = co_await result->take(tasks_.token());
    timer.cancel();
    co_return settled;
}

ScopedTask<bool> RemoteRelayLink::registerPairingPass(std::string pass, RemoteDate expires) {
    assertMainThread("RemoteRelayLink");
    // Stored before the status is looked at, so a link that is down sends the pass on its next
    // start. False therefore means only that the relay has not acknowledged it now.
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

ScopedTask<> RemoteRelayLink::revokePairingPass(std::optional<std::string> pass) {
    assertMainThread("RemoteRelayLink");
    if (!pendingPass_) co_return;
    // A call naming an older pass leaves a newer one in place; a call without a pass withdraws
    // whichever is pending.
    if (pass && *pass != pendingPass_->envelope) co_return;
    pendingPass_.reset();
    if (status_.which != Status::Case::up || !controlVersion_ || *controlVersion_ <= 1 || !mux_) co_return;
    const std::shared_ptr<RelayMux> mux = mux_;
    try {
        // The same "pairing" message as for registering, with the pass left empty.
        RelayMux::ControlFields fields{{"pass", std::nullopt}};
        co_await mux->control("pairing", std::move(fields), controlTimeout);
    } catch (...) {
    }
}

QCoro::Task<> RemoteRelayLink::approveOnMainThread(RemoteRelayLink* link, CancellationToken linkGone,
                                                   Bytes channel, Bytes deviceKey,
                                                   std::weak_ptr<RelayMux> mux) {
    co_await resumeOnMainThread();
    // Checked on the main thread before `link` is first used, because the pointer may outlive the
    // link.
    if (linkGone.isCancelled()) co_return;
    co_await link->approvePairing(std::move(channel), std::move(deviceKey), std::move(mux));
}

ScopedTask<> RemoteRelayLink::approvePairing(Bytes channel, Bytes deviceKey,
                                             std::weak_ptr<RelayMux> weakMux) {
    const std::shared_ptr<RelayMux> mux = weakMux.lock();
    if (!mux || mux_ != mux) co_return;
    // A device paired a moment ago may still be on its way to the relay, so the list has to settle
    // before its key is looked up.
    const bool settled = co_await devicesSettled(listTimeout);
    // Everything is checked again after the wait, and only a key in a list the relay acknowledged
    // gets a credential.
    if (!settled || mux_ != mux || !acknowledgedKeys_.count(deviceKey) || !identity_ ||
        status_.which != Status::Case::up)
        co_return;
    RelayAdmission::ClientCredential credential{1, status_.text, RelayAdmission::base64URL(deviceKey),
                                                wholeSeconds(now()) + listedCredentialSeconds};
    std::string token;
    try {
        token = RelayAdmission::sign(credential, RelayAdmission::credentialPrefix,
                                     identity_->signingPrivateKey());
    } catch (...) {
        co_return;
    }
    try {
        // The channel ID goes out as hex text so that the relay can tell which channel the
        // credential is for.
        RelayMux::ControlFields fields{{"channel", lowerHex(channel)}, {"credential", token}};
        co_await mux->control("pairingApproved", std::move(fields), controlTimeout);
    } catch (...) {
    }
}

// Makes the token a paired device shows to the relay, or nothing when the link could not serve it
// now. It does no waiting, so a device missing from the acknowledged list gets nothing until a
// later call.
std::optional<std::string> RemoteRelayLink::clientCredential(const TrustedPeer& device,
                                                             const RemoteIdentity& identity,
                                                             RemoteDate at) const {
    if (status_.which != Status::Case::up || !lease_ || !(static_cast<double>(lease_->exp) > secondsOf(at)) ||
        !admissionUsable(at))
        return std::nullopt;
    const bool listed = controlVersion_ && *controlVersion_ >= 1;
    if (listed && !acknowledgedKeys_.count(device.identity.signingKey)) return std::nullopt;
    const std::int64_t nowSeconds = wholeSeconds(at);
    // Without a device list the credential must not outlast the lease: at 1000 with an allowance
    // of 600, a lease ending at 1300 gives 1300, one ending at 2000 gives 1600.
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
