/*
 * Connects two stream ends in memory through a crossed pair of pipes, and queues sockets accepted
 * on loopback until someone awaits them. A send appends to its outgoing pipe and wakes it; a
 * receive parks one read on its incoming pipe, which completes once enough bytes are there or the
 * pipe has ended. A stream's own mutex guards its closed flag, records and planned failures, a
 * pipe's mutex what both ends share, and the two are taken in turn, never nested.
 */
#include "StreamTestSupport.h"

#include "PaxellonKit/RawConnection.h"

#include "Platform/Cancellation.h"

#include <QHostAddress>

namespace pax::kittest {

struct MemoryStream::Pipe {
    std::mutex mutex;
    Bytes buffer;
    bool ended = false;  // the writer closed
    struct Read {
        std::size_t count;
        std::shared_ptr<Completion<Bytes>> continuation;
    };
    std::optional<Read> read;

    // Under `mutex`: completes the pending read when it can.
    std::shared_ptr<Completion<Bytes>> takeCompleted(Bytes* data, bool* failedClosed) {
        if (!read) return nullptr;
        // Bytes come before the end: with 10 buffered, a read of 4 succeeds even on an ended pipe
        // and leaves 6, while a read of 8 after that fails as closed.
        if (buffer.size() >= read->count) {
            *data = Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(read->count));
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(read->count));
        } else if (ended) {
            *failedClosed = true;
        } else {
            return nullptr;
        }
        auto continuation = std::move(read->continuation);
        read.reset();
        return continuation;
    }
    void wake() {
        Bytes data;
        bool failedClosed = false;
        std::shared_ptr<Completion<Bytes>> done;
        {
            std::lock_guard lock(mutex);
            done = takeCompleted(&data, &failedClosed);
        }
        // From here on the mutex is free, so a receiver resumed by its result can lock the pipe
        // again for its next read.
        if (!done) return;
        if (failedClosed)
            done->setError(std::make_exception_ptr(
                RawConnection::ConnectionError(RawConnection::ConnectionError::Code::closed)));
        else
            done->setValue(std::move(data));
    }
};

MemoryStream::MemoryStream(std::shared_ptr<Pipe> incoming, std::shared_ptr<Pipe> outgoing)
    : incoming_(std::move(incoming)), outgoing_(std::move(outgoing)) {}

std::pair<std::shared_ptr<MemoryStream>, std::shared_ptr<MemoryStream>> MemoryStream::pair() {
    auto aToB = std::make_shared<Pipe>(), bToA = std::make_shared<Pipe>();
    // Crossed over: the pipe one end reads from is the pipe the other writes to.
    return {std::make_shared<MemoryStream>(bToA, aToB), std::make_shared<MemoryStream>(aToB, bToA)};
}

QCoro::Task<bool> MemoryStream::isClosed() {
    std::lock_guard lock(mutex_);
    co_return closed_;
}

QCoro::Task<> MemoryStream::start(std::chrono::nanoseconds) {
    co_return;
}

QCoro::Task<> MemoryStream::send(Bytes bytes, CancellationToken token) {
    token.throwIfCancelled();
    {
        std::lock_guard lock(mutex_);
        // A closed stream reports closed even when a planned failure is set; neither case records
        // the bytes.
        if (closed_) throw RawConnection::ConnectionError(RawConnection::ConnectionError::Code::closed);
        if (sendFailure_) std::rethrow_exception(sendFailure_);
        sentSizes_.push_back(bytes.size());
        sent_.insert(sent_.end(), bytes.begin(), bytes.end());
    }
    {
        std::lock_guard lock(outgoing_->mutex);
        if (outgoing_->ended)
            throw RawConnection::ConnectionError(RawConnection::ConnectionError::Code::closed);
        outgoing_->buffer.insert(outgoing_->buffer.end(), bytes.begin(), bytes.end());
    }
    outgoing_->wake();
    co_return;
}

QCoro::Task<Bytes> MemoryStream::receive(std::size_t count, CancellationToken token) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) throw RawConnection::ConnectionError(RawConnection::ConnectionError::Code::closed);
        if (receiveFailure_) std::rethrow_exception(receiveFailure_);
    }
    // Nothing to wait for, so an empty read leaves the pipe's single read slot alone.
    if (count == 0) co_return Bytes{};
    auto continuation = std::make_shared<Completion<Bytes>>();
    {
        std::lock_guard lock(incoming_->mutex);
        incoming_->read = Pipe::Read{count, continuation};
    }
    incoming_->wake();
    auto pipe = incoming_;
    auto registration = token.onCancel([pipe, continuation] {
        {
            std::lock_guard lock(pipe->mutex);
            // Clears the slot only if it still holds this read. Bytes that arrive later then stay
            // buffered for the next receive instead of going to a cancelled one.
            if (pipe->read && pipe->read->continuation == continuation) pipe->read.reset();
        }
        continuation->setError(std::make_exception_ptr(CancelledError()));
    });
    co_return co_await continuation->take();
}

QCoro::Task<> MemoryStream::cancel() {
    {
        std::lock_guard lock(mutex_);
        if (closed_) co_return;
        closed_ = true;
    }
    // Ending both directions fails a read pending at either end and makes the peer's later sends
    // throw closed, though the peer's own isClosed stays false.
    for (const auto& pipe : {incoming_, outgoing_}) {
        {
            std::lock_guard lock(pipe->mutex);
            pipe->ended = true;
        }
        pipe->wake();
    }
}

std::vector<std::size_t> MemoryStream::sentSizes() const {
    std::lock_guard lock(mutex_);
    return sentSizes_;
}

Bytes MemoryStream::sentBytes() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

void MemoryStream::failSendsWith(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    sendFailure_ = std::move(error);
}

void MemoryStream::failReceivesWith(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    receiveFailure_ = std::move(error);
}

LoopbackListener::LoopbackListener() {
    // Port 0 lets the system pick a free port, which port() then reports.
    listen(QHostAddress::LocalHost, 0);
}

QCoro::Task<qintptr> LoopbackListener::nextAccepted() {
    if (!ready_.empty()) {
        const qintptr descriptor = ready_.front();
        ready_.pop_front();
        co_return descriptor;
    }
    waiting_ = std::make_shared<Completion<qintptr>>();
    // The coroutine keeps its own reference, since incomingConnection empties the member before it
    // delivers.
    auto waiting = waiting_;
    co_return co_await waiting->take();
}

void LoopbackListener::incomingConnection(qintptr descriptor) {
    if (waiting_) {
        // Emptied before the value is set, so a resumed caller that asks for another socket can
        // store a new waiter.
        auto waiting = std::move(waiting_);
        waiting_.reset();
        waiting->setValue(descriptor);
    } else {
        ready_.push_back(descriptor);
    }
}

}  // namespace pax::kittest
