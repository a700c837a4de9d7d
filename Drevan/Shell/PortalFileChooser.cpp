#include "Shell/PortalFileChooser.h"

#include "Platform/Logging.h"

#include <QCoro/QCoroFuture>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QFuture>
#include <QGuiApplication>
#include <QPromise>
#include <QRandomGenerator>
#include <QUrl>
#include <QVariantMap>
#include <QWindow>

#include <memory>
#include <utility>

namespace pax {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString chooserInterface = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
// Folders can be asked for from this version of the interface on.
constexpr uint directoryVersion = 3;

using Response = std::pair<uint, QVariantMap>;
// The portal's failure code, also taken when the portal leaves the bus.
constexpr uint responseFailed = 2;

// One request's answer: the portal's Response signal on the request's path,
// or a failure when the portal leaves the bus first. Listening starts before
// the request is made, so an answer sent at once is not missed.
class PortalRequest final : public QObject {
    Q_OBJECT
public:
    PortalRequest(QDBusConnection bus, QString path)
        : bus_(std::move(bus)),
          path_(std::move(path)),
          watcher_(portalService, bus_, QDBusServiceWatcher::WatchForUnregistration) {
        promise_.start();
        listen();
        connect(&watcher_, &QDBusServiceWatcher::serviceUnregistered, this,
                [this] { finish(responseFailed, {}); });
    }
    ~PortalRequest() override {
        unlisten();
        finish(responseFailed, {});
    }
    QFuture<Response> future() { return promise_.future(); }
    // A portal may name the request otherwise than asked: its answer comes there.
    void follow(const QString& path) {
        if (path == path_) return;
        unlisten();
        path_ = path;
        listen();
    }

public Q_SLOTS:
    void response(uint code, const QVariantMap& results) { finish(code, results); }

private:
    void listen() {
        bus_.connect(portalService, path_, requestInterface, QStringLiteral("Response"), this,
                     SLOT(response(uint, QVariantMap)));
    }
    void unlisten() {
        bus_.disconnect(portalService, path_, requestInterface, QStringLiteral("Response"), this,
                        SLOT(response(uint, QVariantMap)));
    }
    void finish(uint code, const QVariantMap& results) {
        if (done_) return;
        done_ = true;
        promise_.addResult(Response{code, results});
        promise_.finish();
    }

    QDBusConnection bus_;
    QString path_;
    QDBusServiceWatcher watcher_;
    QPromise<Response> promise_;
    bool done_ = false;
};

// The path the portal gives a request of this connection with this token.
QString requestPath(const QDBusConnection& bus, const QString& token) {
    QString sender = bus.baseService();
    if (sender.startsWith(QLatin1Char(':'))) sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

// How the portal finds the window to be modal for: only X11 windows can be named plainly.
QString parentIdentifier(QWindow* window) {
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb")) return {};
    return QStringLiteral("x11:") + QString::number(window->winId(), 16);
}

// The finished call's reply; the call's own timeout ends a silent one with an
// error. The answer is handed over through a future, so the caller resumes
// after the watcher's signal has returned, never inside it.
QCoro::Task<QDBusMessage> answerTo(const QDBusConnection& bus, const QDBusMessage& call,
                                   std::chrono::milliseconds timeout) {
    auto promise = std::make_shared<QPromise<QDBusMessage>>();
    promise->start();
    QFuture<QDBusMessage> future = promise->future();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, static_cast<int>(timeout.count())));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [promise, watcher] {
        promise->addResult(watcher->reply());
        promise->finish();
        watcher->deleteLater();
    });
    co_return co_await future;
}

}  // namespace

QDBusConnection PortalFileChooser::sessionBusIfAny() {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return QDBusConnection(QString());
    return QDBusConnection::sessionBus();
}

PortalFileChooser::PortalFileChooser(QDBusConnection bus, std::chrono::milliseconds callTimeout)
    : bus_(std::move(bus)), callTimeout_(callTimeout) {}

QCoro::Task<PortalFileChooser::Answer> PortalFileChooser::open(Request request) const {
    using Outcome = Answer::Outcome;
    if (!bus_.isConnected()) co_return Answer{};
    const QDBusConnection bus = bus_;
    const auto timeout = callTimeout_;

    auto version = QDBusMessage::createMethodCall(
        portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    version << chooserInterface << QStringLiteral("version");
    const QDBusMessage versionReply = co_await answerTo(bus, version, timeout);
    if (versionReply.type() != QDBusMessage::ReplyMessage || versionReply.arguments().isEmpty()) {
        qCInfo(lcShell).noquote() << "no desktop file chooser:" << versionReply.errorMessage();
        co_return Answer{};
    }
    const uint given = versionReply.arguments().first().value<QDBusVariant>().variant().toUInt();
    if (request.directory && given < directoryVersion) {
        qCInfo(lcShell) << "the desktop file chooser cannot choose folders (version" << given << ")";
        co_return Answer{};
    }

    const QString token = QStringLiteral("paxellon%1").arg(QRandomGenerator::global()->generate());
    PortalRequest answer(bus, requestPath(bus, token));
    QVariantMap options{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("modal"), true},
                        {QStringLiteral("multiple"), false},
                        {QStringLiteral("directory"), request.directory}};
    if (!request.acceptLabel.isEmpty()) options.insert(QStringLiteral("accept_label"), request.acceptLabel);
    auto call = QDBusMessage::createMethodCall(portalService, portalPath, chooserInterface,
                                               QStringLiteral("OpenFile"));
    call << parentIdentifier(request.parent) << request.title << options;
    const QDBusMessage opened = co_await answerTo(bus, call, timeout);
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().isEmpty()) {
        qCWarning(lcShell).noquote() << "the desktop file chooser did not open:" << opened.errorMessage();
        co_return Answer{};
    }
    answer.follow(opened.arguments().first().value<QDBusObjectPath>().path());

    const auto [code, results] = co_await answer.future();
    // 0: chosen, 1: cancelled by the person, anything else: the chooser failed.
    if (code == 1) co_return Answer{Outcome::cancelled, {}};
    if (code != 0) {
        qCWarning(lcShell) << "the desktop file chooser failed with" << code;
        co_return Answer{};
    }
    Answer chosen{Outcome::chosen, {}};
    for (const QString& uri : results.value(QStringLiteral("uris")).toStringList()) {
        const QUrl url(uri);
        if (url.isLocalFile()) chosen.paths << url.toLocalFile();
    }
    if (chosen.paths.isEmpty()) chosen.outcome = Outcome::cancelled;
    co_return chosen;
}

}  // namespace pax

#include "PortalFileChooser.moc"
