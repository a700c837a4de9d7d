#include "PaxellonKit/RelayDialer.h"

#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace pax::RelayDialer {

namespace {

[[noreturn]] void unusable() {
    throw RelayError::unavailable(unusableAddress);
}

void requireClean(const std::string& value) {
    if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw RelayError(RelayError::Case::protocolViolation);
}

QUrl parsed(const std::string& origin) {
    QUrl url(QString::fromStdString(origin), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) unusable();
    return url;
}

}  // namespace

void requireUsable(const RelayRoute& route, const std::optional<std::string>& envelope) {
    if (!route.isUsable()) unusable();
    requireClean(route.hostID);
    if (route.admission) requireClean(*route.admission);
    if (envelope) requireClean(*envelope);
}

std::string nonceURL(const std::string& origin, const std::string& hostID, RelayAdmission::Route route) {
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

Target target(const std::string& origin, const std::string& path) {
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

std::string refusalReason(const std::string& body) {
    const QString text =
        QString::fromUtf8(body.data(), static_cast<qsizetype>(std::min<std::size_t>(body.size(), 200)))
            .trimmed();
    if (text.isEmpty()) return "the relay refused the connection";
    return text.toStdString();
}

websocket::Headers dialHeaders(const RelayRoute& route, RelayAdmission::Route role, const std::string& nonce,
                               const Credentials& credentials, const websocket::Headers& extra) {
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

websocket::Headers pairHeaders(const RelayRoute& route, const std::string& pass, const Bytes& hostKey,
                               const Bytes& passSecret) {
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

RelayError upgradeFailure(std::optional<int> upgradeRefusalStatus, const RelayError& error) {
    if (upgradeRefusalStatus && *upgradeRefusalStatus >= 400)
        return RelayError::refused(*upgradeRefusalStatus,
                                   *upgradeRefusalStatus == 426 ? updateRequiredMessage : "");
    if (error.which() == RelayError::Case::refused && error.status() == 426)
        return RelayError::refused(426, updateRequiredMessage);
    return error;
}

}  // namespace pax::RelayDialer
