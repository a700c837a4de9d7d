#include "Shell/SingleInstance.h"

#include "Platform/Logging.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace pax {

namespace {

constexpr QByteArrayView showRequest = "show\n";
constexpr QByteArrayView shownReply = "shown\n";
constexpr int handOverTimeoutMs = 5000;

QString socketPathFor(const std::filesystem::path& dataFolder) {
    std::error_code error;
    auto folder = std::filesystem::weakly_canonical(dataFolder, error);
    if (error) folder = dataFolder;
    const auto key =
        QCryptographicHash::hash(QByteArray::fromStdString(folder.string()), QCryptographicHash::Sha256)
            .toHex()
            .left(20);
    const auto runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && std::filesystem::is_directory(runtime.toStdString(), error))
        return runtime + QStringLiteral("/paxellon-") + QString::fromLatin1(key) + QStringLiteral(".socket");
    return QString::fromStdString((dataFolder / "paxellon-instance.socket").string());
}

// Held while this process checks for a running one and starts listening.
class SetupLock {
public:
    explicit SetupLock(const QString& socketPath) {
        const auto path = (socketPath + QStringLiteral(".lock")).toStdString();
        fd_ = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) != 0)
            if (errno != EINTR) break;
    }
    ~SetupLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    SetupLock(const SetupLock&) = delete;
    SetupLock& operator=(const SetupLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace

SingleInstance::SingleInstance(const std::filesystem::path& dataFolder, QObject* parent)
    : QObject(parent), socketPath_(socketPathFor(dataFolder)) {}

SingleInstance::~SingleInstance() = default;

SingleInstance::Outcome SingleInstance::claim() {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(socketPath_.toStdString()).parent_path(),
                                        error);
    SetupLock lock(socketPath_);
    if (handOver()) return Outcome::handedOver;
    // Nobody answers: what is there is left from a run that ended abruptly.
    QLocalServer::removeServer(socketPath_);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath_)) {
        qCWarning(lcShell).noquote() << "cannot listen for later starts:" << server_->errorString();
        server_.reset();
        return Outcome::unguarded;
    }
    connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::answer);
    return Outcome::listening;
}

bool SingleInstance::handOver() {
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(handOverTimeoutMs)) return false;
    socket.write(showRequest.data(), showRequest.size());
    if (!socket.waitForBytesWritten(handOverTimeoutMs)) return false;
    QByteArray reply;
    while (!reply.endsWith('\n') && reply.size() < 64) {
        if (!socket.bytesAvailable() && !socket.waitForReadyRead(handOverTimeoutMs)) break;
        reply += socket.readAll();
    }
    // A process that listens but does not answer as ours does is not ours.
    return reply == shownReply;
}

void SingleInstance::answer() {
    while (auto* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > 64) socket->abort();
                return;
            }
            const auto line = socket->readLine(64);
            if (line == showRequest) {
                socket->write(shownReply.data(), shownReply.size());
                socket->flush();
                Q_EMIT activationRequested();
            }
            socket->disconnectFromServer();
        });
    }
}

}  // namespace pax
