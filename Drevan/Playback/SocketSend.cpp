#include "Playback/SocketSend.h"

#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>

#include <cerrno>
#include <ctime>

namespace pax {

ssize_t sendFileWithoutSignal(int socket, int file, off_t* offset, std::size_t count) {
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);

    // A SIGPIPE already pending belongs to someone else: leave it be.
    sigset_t pending;
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;

    // Blocked on this thread only, so the kernel queues the signal to this
    // thread, where it is taken back below before unblocking.
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    const ssize_t sent = ::sendfile(socket, file, offset, count);
    const int error = errno;
    // Not only on EPIPE: a call that sent part of its span before the peer
    // hung up returns the part and has raised the signal all the same.
    sigpending(&pending);
    if (!alreadyPending && sigismember(&pending, SIGPIPE) == 1) {
        const timespec now{};
        while (sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return sent;
}

}  // namespace pax
