/*
 * Asks a relay service for a signed lease with one POST and turns the answer into a grant only
 * when every check passes. requestGrant derives the public key, stops early without a usable
 * address or keys, posts from the network context and receives status and body through a shared
 * Completion. grantFromReply then judges them without any network access, so its result depends on
 * its arguments alone. Whatever the service answers short of a valid grant ends as a
 * RemoteRelayLeaseFailure. Requests share only the configuration and the task scope.
 */
#include "RemoteHost/RemoteRelayLease.h"

#include "Platform/Completion.h"
#include "Platform/ThreadPools.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace pax {

namespace {

// Longest answer body read; a lease and an admission fit many times over.
constexpr qint64 longestAnswer = 64 * 1024;

// Without a status nothing answered over HTTP, and the body stays empty.
struct LeaseAnswer {
    std::optional<int> status;
    std::string body;
};

// Keeps the fraction of a second, so expiry is compared more finely than the whole seconds of
// `exp`.
double secondsOf(RemoteDate date) {
    return date.time_since_epoch().count();
}

}  // namespace

// `status` carries meaning for `refused` only; the other factories pass 0.
RemoteRelayLeaseFailure::RemoteRelayLeaseFailure(Case which, int status, std::string text)
    : Error(std::move(text)), case_(which), status_(status) {}

RemoteRelayLeaseFailure RemoteRelayLeaseFailure::refused(int status) {
    return {Case::refused, status,
            "Paxellon could not issue a relay lease right now (" + std::to_string(status) + ")."};
}

RemoteRelayLeaseFailure RemoteRelayLeaseFailure::offline() {
    return {Case::offline, 0,
            "Paxellon could not be reached to set up remote access over the internet. Your library is "
            "unaffected, and this computer is still reachable on this network."};
}

RemoteRelayLeaseFailure RemoteRelayLeaseFailure::malformed() {
    return {Case::malformed, 0, "Paxellon sent a relay lease this version cannot read."};
}

RemoteRelayLeaseFailure RemoteRelayLeaseFailure::unconfigured() {
    return {Case::unconfigured, 0,
            "Reaching this computer from anywhere needs a relay service, and none is set. Enter its address "
            "and key under Relay Service."};
}

// An empty `now` falls back to the system clock; a caller's clock decides every expiry check
// instead.
RemoteRelayLease::RemoteRelayLease(std::string baseAddress, RelayAdmission::KeyTable keys,
                                   std::chrono::milliseconds timeout, std::function<RemoteDate()> now)
    : baseAddress_(std::move(baseAddress)),
      keys_(std::move(keys)),
      timeout_(timeout),
      now_(now ? std::move(now) : [] { return RemoteDate(std::chrono::system_clock::now()); }) {}

bool RemoteRelayLease::isUsableAddress(const std::string& baseAddress) {
    const QUrl url(QString::fromStdString(baseAddress), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() ||
        url.hasFragment())
        return false;
    if (url.scheme() == QLatin1String("https")) return true;
    // Plain http would hand the lease to anyone on the way: this computer only.
    const QString host = url.host();
    return url.scheme() == QLatin1String("http") &&
           (host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") ||
            host == QLatin1String("::1"));
}

std::string RemoteRelayLease::requestBody(const Bytes& publicKey) {
    nlohmann::json body{{"hostKey", RelayAdmission::base64URL(publicKey)},
                        {"hostID", RelayAdmission::hostID(publicKey)}};
    // nlohmann's default object sorts its keys, so "hostID" is written before "hostKey" whatever
    // the order above.
    return body.dump();
}

RemoteRelayLease::Grant RemoteRelayLease::grantFromReply(std::optional<int> status, const std::string& body,
                                                         const Bytes& publicKey,
                                                         const RelayAdmission::KeyTable& keys,
                                                         RemoteDate now) {
    if (!status) throw Failure::offline();
    // Only 200 counts as success; a 204 or a redirect ends here with its own status.
    if (*status != 200) throw Failure::refused(*status);
    // With exceptions off, broken JSON gives a discarded value, which is not an object. A body cut
    // off at the length limit therefore ends as `malformed` as well.
    const auto reply = nlohmann::json::parse(body, nullptr, false);
    if (!reply.is_object()) throw Failure::malformed();
    const auto leaseText = reply.find("lease");
    if (leaseText == reply.end() || !leaseText->is_string()) throw Failure::malformed();
    std::optional<std::string> admissionText;
    // A null admission counts as none, while one of another type spoils the reply.
    if (const auto found = reply.find("admission"); found != reply.end() && !found->is_null()) {
        if (!found->is_string()) throw Failure::malformed();
        admissionText = found->get<std::string>();
    }
    const std::string envelope = leaseText->get<std::string>();
    const double nowSeconds = secondsOf(now);

    // In this order: verified by a known key, for this computer, with an
    // origin, not yet expired.
    const auto lease = RelayAdmission::readHostLease(envelope, keys);
    // A lease can be readable without its signature having been checked, so a value alone is not
    // enough.
    if (!lease || !lease->signatureChecked) throw Failure::malformed();
    if (lease->payload.hostID != RelayAdmission::hostID(publicKey)) throw Failure::malformed();
    if (lease->payload.origin.empty()) throw Failure::malformed();
    // The comparison is strict: with `exp` 1000, a clock at 999.5 passes and one at 1000.0 fails.
    if (!(static_cast<double>(lease->payload.exp) > nowSeconds)) throw Failure::malformed();

    if (admissionText) {
        // A bad admission spoils the whole reply.
        const auto admission = RelayAdmission::readHostAdmission(*admissionText, keys);
        if (!admission || !admission->signatureChecked) throw Failure::malformed();
        const auto& a = admission->payload;
        // The admission must name the same host, key and origin as the lease, or the two could not
        // be used together.
        if (a.hostID != lease->payload.hostID || a.hostKey != lease->payload.hostKey ||
            a.origin != lease->payload.origin)
            throw Failure::malformed();
        if (!(static_cast<double>(a.exp) > nowSeconds)) throw Failure::malformed();
        const auto wholeNow = static_cast<std::int64_t>(std::floor(nowSeconds));
        // At 1000.9 the whole second is 1000, so with a skew of 60 an `iat` of 1060 passes and
        // 1061 fails.
        if (wholeNow + issueSkewSeconds < a.iat) throw Failure::malformed();
    }
    return Grant{envelope, remoteDate(lease->payload.exp), admissionText};
}

ScopedTask<RemoteRelayLease::Grant> RemoteRelayLease::requestGrant(SecretBytes signingKey) const {
    const Bytes publicKey = crypto::ed25519PublicKey(signingKey);
    // Nothing goes out to an address that is missing or not safe to send to,
    // nor without a key to check the answer by.
    if (baseAddress_.empty() || keys_.empty()) throw Failure::unconfigured();
    if (!isUsableAddress(baseAddress_)) throw Failure::offline();
    std::string base = baseAddress_;
    while (!base.empty() && base.back() == '/') base.pop_back();
    const std::string url = base + path;
    const std::string body = requestBody(publicKey);
    // Shared between this coroutine and the network callback, as either may finish first.
    auto answer = std::make_shared<Completion<LeaseAnswer>>();
    // The callback captures copies and not `this`, because it may run after the lease object is
    // gone.
    QMetaObject::invokeMethod(
        &networkContext(),
        [url, body, answer, timeout = timeout_] {
            // Created inside the callback so that it belongs to the thread of the network context.
            auto* manager = new QNetworkAccessManager;
            QNetworkRequest request(QUrl(QString::fromStdString(url)));
            request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
            // Qt takes a transfer timeout of 0 as none at all, hence at least 1 ms.
            request.setTransferTimeout(
                static_cast<int>(std::max<std::chrono::milliseconds::rep>(timeout.count(), 1)));
            // A redirect is not followed, so the request goes to the checked address only; its 3xx
            // status comes back as `refused`.
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                 QNetworkRequest::ManualRedirectPolicy);
            QNetworkReply* reply = manager->post(request, QByteArray::fromStdString(body));
            QObject::connect(reply, &QNetworkReply::finished, reply, [reply, manager, answer] {
                // The status of any HTTP answer counts before Qt's error for it.
                const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                LeaseAnswer result;
                if (status.isValid()) {
                    result.status = status.toInt();
                    result.body = reply->read(longestAnswer).toStdString();
                }
                answer->setValue(std::move(result));
                reply->deleteLater();
                manager->deleteLater();
            });
        },
        Qt::QueuedConnection);
    // Cancelling the scope ends this wait but not the POST, whose reply and manager still delete
    // themselves when it finishes.
    const LeaseAnswer result = co_await answer->take(tasks_.token());
    // The clock is read after the answer has arrived, so time spent waiting counts against the
    // expiry.
    co_return grantFromReply(result.status, result.body, publicKey, keys_, now_());
}

}  // namespace pax
