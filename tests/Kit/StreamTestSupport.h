#pragma once

// Byte streams for the channel and handshake tests: a connected pair in
// memory (which records what each side sent), and a listener on 127.0.0.1
// whose accepted sockets become RawConnections.

#include "PaxellonKit/ByteStream.h"
#include "Platform/Completion.h"

#include <QTcpServer>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace pax::kittest {

class MemoryStream final : public ByteStream {
public:
    struct Pipe;
    // Two ends: what one sends, the other receives.
    static std::pair<std::shared_ptr<MemoryStream>, std::shared_ptr<MemoryStream>> pair();

    std::string endpointDescription() const override { return "memory"; }
    QCoro::Task<bool> isClosed() override;
    QCoro::Task<> start(std::chrono::nanoseconds timeout) override;
    QCoro::Task<> send(Bytes bytes, CancellationToken token = {}) override;
    QCoro::Task<Bytes> receive(std::size_t count, CancellationToken token = {}) override;
    QCoro::Task<> cancel() override;

    // The byte count of every send call so far.
    std::vector<std::size_t> sentSizes() const;
    // All bytes sent so far.
    Bytes sentBytes() const;
    // Sends fail with this from now on (the write broke).
    void failSendsWith(std::exception_ptr error);
    // Receives fail with this from now on.
    void failReceivesWith(std::exception_ptr error);

    MemoryStream(std::shared_ptr<Pipe> incoming, std::shared_ptr<Pipe> outgoing);

private:
    std::shared_ptr<Pipe> incoming_;
    std::shared_ptr<Pipe> outgoing_;
    mutable std::mutex mutex_;
    bool closed_ = false;
    std::vector<std::size_t> sentSizes_;
    Bytes sent_;
    std::exception_ptr sendFailure_;
    std::exception_ptr receiveFailure_;
};

// A listener on 127.0.0.1 (main thread) handing out accepted sockets.
class LoopbackListener : public QTcpServer {
public:
    LoopbackListener();
    quint16 port() const { return serverPort(); }
    // The next accepted socket's descriptor.
    QCoro::Task<qintptr> nextAccepted();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    std::deque<qintptr> ready_;
    std::shared_ptr<Completion<qintptr>> waiting_;
};

}  // namespace pax::kittest
