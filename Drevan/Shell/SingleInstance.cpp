/*
 * Decides at start-up whether this process becomes the running one for its data folder or hands
 * over to one that already runs. claim takes a file lock, tries the hand-over, and only when
 * nobody answers replaces the socket and listens. From then on answer serves later starts through
 * the event loop: a start sends one request line, gets one reply line, and activationRequested is
 * emitted. Both sides must agree on those two lines, so a change to either breaks the hand-over
 * between differing builds.
 */
#include "Shell/SingleInstance.h"

#include "Platform/Logging.h"
#include "Platform/UniqueFd.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>

#include <QDeadlineTimer>

#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pax {

namespace {

constexpr QByteArrayView showRequest = "show\n";
constexpr QByteArrayView shownReply = "shown\n";

QString socketPathFor(const std::filesystem::path& dataFolder) {
    std::error_code error;
    // Resolves links and relative parts, so that two spellings of one folder give the same key;
    // unlike canonical, it also accepts a folder that does not exist yet.
    auto folder = std::filesystem::weakly_canonical(dataFolder, error);
    if (error) folder = dataFolder;
    // Twenty hex digits keep the name at a fixed length however deep the folder lies; Unix socket
    // paths have a small size limit.
    const auto key =
        QCryptographicHash::hash(QByteArray::fromStdString(folder.string()), QCryptographicHash::Sha256)
            .toHex()
            .left(20);
    const auto runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && std::filesystem::is_directory(runtime.toStdString(), error))
        return runtime + QStringLiteral("/paxellon-") + QString::fromLatin1(key) + QStringLiteral(".socket");
    return QString::fromStdString((dataFolder / "paxellon-instance.socket").string());
}

void ignoreSignal(int) {}

// Held while this process checks for a running one and starts listening. The
// wait for it ends after `limit`: a timer aimed at this thread interrupts the
// blocking flock (no polling), and held() tells which way it ended.
class SetupLock {
public:
    SetupLock(const QString& socketPath, std::chrono::milliseconds limit) {
        const auto path = (socketPath + QStringLiteral(".lock")).toStdString();
        // A flock belongs to the open file, so a child process that inherited the descriptor could
        // keep the lock alive; O_CLOEXEC prevents that for programs started later.
        fd_.reset(::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600));
        // Without a lock file there is nothing to wait for; listening decides.
        if (!fd_) {
            held_ = true;
            return;
        }
        if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            return;
        }
        held_ = waitBounded(limit);
    }
    bool held() const { return held_; }

private:
    bool waitBounded(std::chrono::milliseconds limit) {
        const int signalNumber = SIGRTMIN;
        struct sigaction quiet {};
        quiet.sa_handler = ignoreSignal;
        sigemptyset(&quiet.sa_mask);
        quiet.sa_flags = 0;  // no SA_RESTART: the signal ends the flock with EINTR
        struct sigaction previous {};
        ::sigaction(signalNumber, &quiet, &previous);
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = signalNumber;
        // The signal has to reach the thread that blocks in flock; sent to the process as a whole,
        // it could be delivered to another thread and leave the wait running.
        event._sigev_un._tid = static_cast<pid_t>(::syscall(SYS_gettid));
        timer_t timer{};
        bool held = false;
        if (::timer_create(CLOCK_MONOTONIC, &event, &timer) == 0) {
            itimerspec due{};
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
            due.it_value.tv_sec = seconds.count();
            due.it_value.tv_nsec =
                std::chrono::duration_cast<std::chrono::nanoseconds>(limit - seconds).count();
            ::timer_settime(timer, 0, &due, nullptr);
            for (;;) {
                if (::flock(fd_.get(), LOCK_EX) == 0) {
                    held = true;
                    break;
                }
                if (errno != EINTR) break;
                itimerspec left{};
                ::timer_gettime(timer, &left);
                // EINTR alone does not mean the time is up, since any handled signal can cause it.
                // The timer fires once and reads zero afterwards; with time left, the loop waits
                // again.
                if (left.it_value.tv_sec == 0 && left.it_value.tv_nsec == 0) break;  // the limit passed
            }
            ::timer_delete(timer);
        }
        ::sigaction(signalNumber, &previous, nullptr);
        // Also false when the timer could not be made: without a bound the wait is not begun.
        return held;
    }

    UniqueFd fd_;
    bool held_ = false;
};

}  // namespace

SingleInstance::SingleInstance(const std::filesystem::path& dataFolder, QObject* parent)
    : QObject(parent), socketPath_(socketPathFor(dataFolder)) {}

// Defined here because the header only declares QLocalServer, and unique_ptr needs the full type
// to delete it.
SingleInstance::~SingleInstance() = default;

SingleInstance::Outcome SingleInstance::claim(std::chrono::milliseconds limit) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(socketPath_.toStdString()).parent_path(),
                                        error);
    // Lives until claim returns, so the lock covers the hand-over, the removal of an old socket
    // and the start of listening. Released earlier, a second start could remove the socket this
    // one has just made.
    SetupLock lock(socketPath_, limit);
    if (!lock.held()) {
        qCWarning(lcShell).noquote() << "another start for this library held its lock for" << limit.count()
                                     << "ms";
        return Outcome::lockBusy;
    }
    if (handOver(limit)) return Outcome::handedOver;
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

bool SingleInstance::handOver(std::chrono::milliseconds limit) {
    // One limit for the whole exchange, not one per step.
    const QDeadlineTimer deadline(limit);
    // Never negative, because Qt's waitFor functions take -1 as no limit.
    const auto left = [&deadline] { return static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0)); };
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(left())) return false;
    socket.write(showRequest.data(), showRequest.size());
    if (!socket.waitForBytesWritten(left())) return false;
    QByteArray reply;
    while (!reply.endsWith('\n') && reply.size() < 64) {
        // A time-out or a closed connection ends the loop with a partial reply, which then fails
        // the comparison.
        if (!socket.bytesAvailable() && !socket.waitForReadyRead(left())) break;
        reply += socket.readAll();
    }
    // A process that listens but does not answer as ours does is not ours.
    return reply == shownReply;
}

void SingleInstance::answer() {
    // One signal may stand for several waiting connections, so the queue is emptied each time.
    while (auto* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                // The request may arrive in pieces, so a short incomplete line just waits for
                // more; beyond 64 bytes without a line end it cannot be the request.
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
