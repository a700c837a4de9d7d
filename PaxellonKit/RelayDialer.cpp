#include "PaxellonKit/RelayDialer.h"

#include "PaxellonKit/Core/RemoteDiagnostics.h"
#include "Platform/Completion.h"

#include "Platform/ThreadPools.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

#include <nlohmann/json.hpp>

namespace pax {

namespace {

[[noreturn]] void unusable() {
    throw RelayError::unavailable(RelayDialer::unusableAddress);
}

void requireClean(const std::string& value) {
    if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw RelayError(RelayError::Case::protocolViolation);
}

void onNetworkThread(std::function<void()> work) {
    QMetaObject::invokeMethod(&networkContext(), std::move(work), Qt::QueuedConnection);
}

// Longest answer body read from "/nonce".
constexpr qint64 longestNonceAnswer = 64 * 1024;

// Qt's errors of the connection itself (and of a proxy on the way): the
// request never reached anything that could answer.
bool isTransportFailure(QNetworkReply::NetworkError error) {
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

struct HTTPAnswer {
    int status = 0;
    std::string body;
};

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

RelayAdmission::Route routeOf(RelayMux::Role role) {
    return role == RelayMux::Role::host ? RelayAdmission::Route::host : RelayAdmission::Route::client;
}

std::string elapsedSince(std::chrono::steady_clock::time_point started) {
    return relayDurationText(std::chrono::steady_clock::now() - started);
}

QUrl parsed(const std::string& origin) {
    QUrl url(QString::fromStdString(origin), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) unusable();
    return url;
}

}  // namespace

void RelayDialer::requireUsable(const RelayRoute& route, const std::optional<std::string>& envelope) {
    if (!route.isUsable()) unusable();
    requireClean(route.hostID);
    if (route.admission) requireClean(*route.admission);
    if (envelope) requireClean(*envelope);
}

std::string RelayDialer::nonceURL(const std::string& origin, const std::string& hostID,
                                  RelayAdmission::Route route) {
    QUrl url = parsed(origin);
    url.setPath(QStringLiteral("/nonce"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("route"),
                       QString::fromUtf8(RelayAdmission::routeText(route).data(),
                                         static_cast<int>(RelayAdmission::routeText(route).size())));
    query.addQueryItem(QStringLiteral("hostID"), QString::fromStdString(hostID));
    url.setQuery(query);
    url.setFragment(QString());
    if (!url.isValid()) unusable();
    return url.toString(QUrl::FullyEncoded).toStdString();
}

RelayDialer::Target RelayDialer::target(const std::string& origin, const std::string& path) {
    QUrl url = parsed(origin);
    Target result;
    result.secure = url.scheme().toLower() != QStringLiteral("http");
    url.setScheme(result.secure ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setPath(QString::fromStdString(path));
    url.setQuery(QString());
    url.setFragment(QString());
    url.setUserInfo(QString());
    result.hostName = url.host(QUrl::FullyEncoded).toStdString();
    result.port = url.port(result.secure ? 443 : 80);
    result.host = url.authority(QUrl::FullyEncoded).toStdString();
    result.path = path;
    result.url = url.toString(QUrl::FullyEncoded).toStdString();
    return result;
}

std::string RelayDialer::refusalReason(const std::string& body) {
    const QString text =
        QString::fromUtf8(body.data(), static_cast<qsizetype>(std::min<std::size_t>(body.size(), 200)))
            .trimmed();
    if (text.isEmpty()) return "the relay refused the connection";
    return text.toStdString();
}

websocket::Headers RelayDialer::dialHeaders(const RelayRoute& route, RelayAdmission::Route role,
                                            const std::string& nonce, const Credentials& credentials,
                                            const websocket::Headers& extra) {
    requireUsable(route, credentials.envelope);
    requireClean(nonce);
    websocket::Headers headers{
        {"X-Host-ID", route.hostID},
        {"X-Nonce", nonce},
        {"X-Proof", RelayAdmission::proof(role, route.hostID, nonce, credentials.signingKey)},
        {role == RelayAdmission::Route::host ? "X-Lease" : "X-Credential", credentials.envelope},
    };
    if (role == RelayAdmission::Route::client && route.admission)
        headers.emplace_back("X-Admission", *route.admission);
    for (const auto& [name, value] : extra) {
        requireClean(name);
        requireClean(value);
        auto same =
            std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; });
        if (same != headers.end())
            same->second = value;
        else
            headers.emplace_back(name, value);
    }
    return headers;
}

websocket::Headers RelayDialer::pairHeaders(const RelayRoute& route, const std::string& pass,
                                            const Bytes& hostKey, const Bytes& passSecret) {
    requireUsable(route, pass);
    websocket::Headers headers{
        {"X-Host-ID", route.hostID},
        {"X-Host-Key", RelayAdmission::base64URL(hostKey)},
        {"X-Pass", pass},
    };
    if (route.admission) headers.emplace_back("X-Admission", *route.admission);
    headers.emplace_back("X-Pass-Secret", RelayAdmission::base64URL(passSecret));
    return headers;
}

RelayError RelayDialer::upgradeFailure(std::optional<int> upgradeRefusalStatus, const RelayError& error) {
    if (upgradeRefusalStatus && *upgradeRefusalStatus >= 400)
        return RelayError::refused(*upgradeRefusalStatus,
                                   *upgradeRefusalStatus == 426 ? updateRequiredMessage : "");
    if (error.which() == RelayError::Case::refused && error.status() == 426)
        return RelayError::refused(426, updateRequiredMessage);
    return error;
}

RelayTransportError::RelayTransportError(std::string systemText)
    : Error("Could not reach the relay.", std::move(systemText)) {}

RelayDialer::RelayDialer(SocketFactory socketFactory, std::chrono::milliseconds timeout,
                         QList<QSslCertificate> extraCertificates)
    : socketFactory_(std::move(socketFactory)),
      timeout_(timeout),
      extraCertificates_(std::move(extraCertificates)) {}

QCoro::Task<std::string> RelayDialer::fetchNonce(std::string origin, std::string hostID,
                                                 RelayAdmission::Route route) const {
    const std::string url = nonceURL(origin, hostID, route);
    auto answer = std::make_shared<Completion<HTTPAnswer>>();
    onNetworkThread([url, answer, timeout = timeout_, certificates = extraCertificates_] {
        auto* manager = new QNetworkAccessManager;
        QNetworkRequest request(QUrl(QString::fromStdString(url)));
        request.setTransferTimeout(
            static_cast<int>(std::max<std::chrono::milliseconds::rep>(timeout.count(), 1)));
        if (!certificates.isEmpty()) {
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            auto authorities = configuration.caCertificates();
            authorities.append(certificates);
            configuration.setCaCertificates(authorities);
            request.setSslConfiguration(configuration);
        }
        QNetworkReply* reply = manager->get(request);
        auto oversized = std::make_shared<bool>(false);
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                         [reply, oversized](qint64 received, qint64) {
                             if (received > longestNonceAnswer && !*oversized) {
                                 *oversized = true;
                                 reply->abort();
                             }
                         });
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, manager, answer, oversized] {
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (*oversized)
                answer->setError(std::make_exception_ptr(RelayError(RelayError::Case::protocolViolation)));
            else if (!status.isValid() && isTransportFailure(reply->error()))
                answer->setError(
                    std::make_exception_ptr(RelayTransportError(reply->errorString().toStdString())));
            else if (!status.isValid())
                answer->setError(
                    std::make_exception_ptr(RelayError::unavailable("no answer from the relay")));
            else
                answer->setValue(HTTPAnswer{status.toInt(), reply->read(longestNonceAnswer).toStdString()});
            reply->deleteLater();
            manager->deleteLater();
        });
    });
    const HTTPAnswer result = co_await answer->take();
    if (result.status != 200) throw RelayError::refused(result.status, refusalReason(result.body));
    const auto value = nlohmann::json::parse(result.body, nullptr, false);
    if (!value.is_object()) throw RelayError(RelayError::Case::protocolViolation);
    const auto nonce = value.find("nonce");
    if (nonce == value.end() || !nonce->is_string() || nonce->get_ref<const std::string&>().empty())
        throw RelayError(RelayError::Case::protocolViolation);
    co_return nonce->get<std::string>();
}

RelayUpgradeRequest RelayDialer::upgradeRequest(const Target& target, websocket::Headers headers) const {
    RelayUpgradeRequest request;
    request.secure = target.secure;
    request.hostName = target.hostName;
    request.port = target.port;
    request.host = target.host;
    request.path = target.path;
    request.headers = std::move(headers);
    request.timeout = timeout_;
    request.extraCertificates = extraCertificates_;
    return request;
}

QCoro::Task<std::shared_ptr<RelayMux>> RelayDialer::open(
    RelayUpgradeRequest request, RelayMux::Role role, std::string origin, std::string logName,
    std::chrono::steady_clock::time_point started) const {
    std::shared_ptr<RelayWebSocket> socket =
        socketFactory_ ? socketFactory_(std::move(request)) : SocketRelayWebSocket::open(std::move(request));
    auto mux = RelayMux::make(socket, role, std::move(origin), muxOptions);
    std::exception_ptr error;
    try {
        co_await mux->start();
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) {
        RemoteDiagnostics::emit([&] { return logName + ": admitted in " + elapsedSince(started); });
        co_return mux;
    }
    RemoteDiagnostics::emit([&] {
        return logName + ": upgrade failed in " + elapsedSince(started) + ": " + describe(error) + " " +
               socket->summary();
    });
    mux->shutdown(error);
    mux.reset();
    try {
        std::rethrow_exception(error);
    } catch (const RelayError& relayError) {
        throw upgradeFailure(socket->upgradeRefusalStatus(), relayError);
    } catch (...) {
        if (auto status = socket->upgradeRefusalStatus())
            throw upgradeFailure(status, RelayError(RelayError::Case::closed));
        throw;
    }
}

QCoro::Task<std::shared_ptr<RelayMux>> RelayDialer::dial(RelayRoute route, RelayMux::Role role,
                                                         Credentials credentials,
                                                         websocket::Headers extraHeaders) const {
    requireUsable(route, credentials.envelope);
    const auto started = std::chrono::steady_clock::now();
    const std::string logName = "relay " + std::string(RelayMux::roleText(role));
    std::string nonce;
    std::exception_ptr error;
    try {
        nonce = co_await fetchNonce(route.origin, route.hostID, routeOf(role));
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        RemoteDiagnostics::emit(
            [&] { return logName + ": nonce failed in " + elapsedSince(started) + ": " + describe(error); });
        std::rethrow_exception(error);
    }
    RemoteDiagnostics::emit([&] { return logName + ": nonce ok in " + elapsedSince(started); });
    auto headers = dialHeaders(route, routeOf(role), nonce, credentials, extraHeaders);
    const Target where = target(route.origin, role == RelayMux::Role::host ? "/host" : "/client");
    RelayUpgradeRequest request = upgradeRequest(where, std::move(headers));
    co_return co_await open(std::move(request), role, route.origin, logName, started);
}

QCoro::Task<std::shared_ptr<RelayMux>> RelayDialer::pair(RelayRoute route, std::string pass, Bytes hostKey,
                                                         Bytes passSecret) const {
    requireUsable(route, pass);
    const auto started = std::chrono::steady_clock::now();
    auto headers = pairHeaders(route, pass, hostKey, passSecret);
    const Target where = target(route.origin, "/pair");
    RelayUpgradeRequest request = upgradeRequest(where, std::move(headers));
    co_return co_await open(std::move(request), RelayMux::Role::client, route.origin, "relay pair", started);
}

}  // namespace pax
