#include "Shell/PortalFileChooser.h"

#include "Platform/Logging.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QPromise>
#include <QRandomGenerator>
#include <QUrl>
#include <QVariantMap>

#include <utility>

namespace pax {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString chooserInterface = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
// Folders can be asked for from this version of the interface on.
constexpr uint directoryVersion = 3;

// The path the portal gives a request of this connection with this token.
QString requestPath(const QDBusConnection& bus, const QString& token) {
    QString sender = bus.baseService();
    if (sender.startsWith(QLatin1Char(':'))) sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

// One open(): the portal's version, then OpenFile, then the Response signal on
// the request's path. Every reply and signal is taken with this object as
// context, so once it is deleted nothing of the portal's reaches it; its
// future is always given an answer, at the latest when it is deleted.
class ChooserRequest final : public QObject {
    Q_OBJECT

public:
    using Answer = PortalFileChooser::Answer;
    using Outcome = Answer::Outcome;

    ChooserRequest(QDBusConnection bus, std::chrono::milliseconds timeout, PortalFileChooser::Request request,
                   QObject* parent)
        : QObject(parent), bus_(std::move(bus)), timeout_(timeout), request_(std::move(request)) {
        promise_.start();
    }

    ~ChooserRequest() override {
        // Deleted while the desktop's chooser is up (the application quits):
        // the chooser is closed rather than left without anyone to answer.
        if (!done_ && !listening_.isEmpty()) closeOnPortal(listening_);
        unlisten();
        finish(Answer{});
    }

    QFuture<Answer> future() { return promise_.future(); }

    void start() {
        auto version = QDBusMessage::createMethodCall(portalService, portalPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
        version << chooserInterface << QStringLiteral("version");
        call(version, &ChooserRequest::versionAnswered);
    }

public Q_SLOTS:
    void response(uint code, const QVariantMap& results) {
        if (done_) return;
        // 0: chosen, 1: cancelled by the person, anything else: the chooser failed.
        if (code == 1) return end(Answer{Outcome::cancelled, {}});
        if (code != 0) {
            qCWarning(lcShell) << "the desktop file chooser failed with" << code;
            return end(Answer{});
        }
        Answer chosen{Outcome::chosen, {}};
        for (const QString& uri : results.value(QStringLiteral("uris")).toStringList()) {
            const QUrl url(uri);
            if (url.isLocalFile()) chosen.paths << url.toLocalFile();
        }
        if (chosen.paths.isEmpty()) chosen.outcome = Outcome::cancelled;
        end(std::move(chosen));
    }

private:
    using Step = void (ChooserRequest::*)(const QDBusMessage&);

    // The reply comes back on the event loop; the call's own timeout ends a
    // silent one with an error reply.
    void call(const QDBusMessage& message, Step then) {
        auto* watcher =
            new QDBusPendingCallWatcher(bus_.asyncCall(message, static_cast<int>(timeout_.count())), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, then] {
            const QDBusMessage reply = watcher->reply();
            watcher->deleteLater();
            if (!done_) (this->*then)(reply);
        });
    }

    void versionAnswered(const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            qCInfo(lcShell).noquote() << "no desktop file chooser:" << reply.errorMessage();
            return end(Answer{});
        }
        const uint given = reply.arguments().first().value<QDBusVariant>().variant().toUInt();
        if (request_.directory && given < directoryVersion) {
            qCInfo(lcShell) << "the desktop file chooser cannot choose folders (version" << given << ")";
            return end(Answer{});
        }
        const QString token = QStringLiteral("paxellon%1").arg(QRandomGenerator::global()->generate());
        // Listening starts before the request is made, so an answer sent at
        // once is not missed; the portal leaving the bus ends the wait.
        listen(requestPath(bus_, token));
        auto* watcher =
            new QDBusServiceWatcher(portalService, bus_, QDBusServiceWatcher::WatchForUnregistration, this);
        connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
            qCWarning(lcShell) << "the desktop file chooser left the bus before answering";
            end(Answer{});
        });
        QVariantMap options{{QStringLiteral("handle_token"), token},
                            {QStringLiteral("modal"), true},
                            {QStringLiteral("multiple"), false},
                            {QStringLiteral("directory"), request_.directory}};
        if (!request_.acceptLabel.isEmpty())
            options.insert(QStringLiteral("accept_label"), request_.acceptLabel);
        auto open = QDBusMessage::createMethodCall(portalService, portalPath, chooserInterface,
                                                   QStringLiteral("OpenFile"));
        open << request_.parentWindow << request_.title << options;
        call(open, &ChooserRequest::opened);
    }

    void opened(const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            qCWarning(lcShell).noquote() << "the desktop file chooser did not open:" << reply.errorMessage();
            // A portal that answers late may still show its chooser: it is
            // told to close, so two choosers never stand side by side.
            closeOnPortal(listening_);
            return end(Answer{});
        }
        // A portal may name the request otherwise than asked: its answer comes there.
        const QString handle = reply.arguments().first().value<QDBusObjectPath>().path();
        if (!handle.isEmpty() && handle != listening_) listen(handle);
    }

    void listen(const QString& path) {
        unlisten();
        if (bus_.connect(portalService, path, requestInterface, QStringLiteral("Response"), this,
                         SLOT(response(uint, QVariantMap))))
            listening_ = path;
    }

    void unlisten() {
        if (listening_.isEmpty()) return;
        bus_.disconnect(portalService, listening_, requestInterface, QStringLiteral("Response"), this,
                        SLOT(response(uint, QVariantMap)));
        listening_.clear();
    }

    void closeOnPortal(const QString& path) {
        if (path.isEmpty()) return;
        auto close =
            QDBusMessage::createMethodCall(portalService, path, requestInterface, QStringLiteral("Close"));
        close.setAutoStartService(false);
        bus_.send(close);
    }

    void finish(Answer answer) {
        if (done_) return;
        done_ = true;
        promise_.addResult(std::move(answer));
        promise_.finish();
    }

    // Answers, stops listening and goes once the current event is done.
    void end(Answer answer) {
        unlisten();
        finish(std::move(answer));
        deleteLater();
    }

    QDBusConnection bus_;
    std::chrono::milliseconds timeout_;
    PortalFileChooser::Request request_;
    QPromise<Answer> promise_;
    // The request path whose Response is taken; empty while none is.
    QString listening_;
    bool done_ = false;
};

}  // namespace

QDBusConnection PortalFileChooser::sessionBusIfAny() {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return QDBusConnection(QString());
    return QDBusConnection::sessionBus();
}

PortalFileChooser::PortalFileChooser(QDBusConnection bus, std::chrono::milliseconds callTimeout,
                                     QObject* parent)
    : QObject(parent), bus_(std::move(bus)), callTimeout_(callTimeout) {}

// The requests still waiting are children: they end, as unavailable, here.
PortalFileChooser::~PortalFileChooser() = default;

QFuture<PortalFileChooser::Answer> PortalFileChooser::open(const Request& request) {
    if (!bus_.isConnected()) {
        QPromise<Answer> none;
        none.start();
        none.addResult(Answer{});
        none.finish();
        return none.future();
    }
    auto* asked = new ChooserRequest(bus_, callTimeout_, request, this);
    QFuture<Answer> answer = asked->future();
    asked->start();
    return answer;
}

}  // namespace pax

#include "PortalFileChooser.moc"
