#pragma once

// A RelayWebSocket in memory for the multiplexer and stream tests: the test
// plays the relay by delivering messages and reads what was sent.

#include "PaxellonKit/RelayStream.h"
#include "PaxellonKit/RelayWebSocket.h"
#include "Platform/Completion.h"

#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

namespace pax::kittest {

class ScriptedRelaySocket final : public RelayWebSocket {
public:
    void resume() override;
    void close() override;
    QCoro::Task<> send(RelayWebSocketMessage message) override;
    QCoro::Task<RelayWebSocketMessage> receive() override;
    std::string summary() const override { return "upgrade=101 close=0"; }

    // As the relay: one message, or the end of the connection.
    void deliver(RelayWebSocketMessage message);
    void deliverText(const std::string& text) { deliver(RelayWebSocketMessage::text(text)); }
    void deliverFrame(const RelayFrame& frame) { deliver(RelayWebSocketMessage::data(frame.encoded())); }
    void breakReceive(std::exception_ptr error);
    // Sends fail with this from now on (null: they succeed again).
    void failSendsWith(std::exception_ptr error);

    std::vector<RelayWebSocketMessage> sent() const;
    std::vector<std::string> sentTexts() const;
    std::vector<RelayFrame> sentFrames() const;
    bool resumed() const;
    bool closed() const;

private:
    mutable std::mutex mutex_;
    bool resumed_ = false;
    bool closed_ = false;
    std::deque<RelayWebSocketMessage> inbox_;
    std::exception_ptr receiveFailure_;
    std::exception_ptr sendFailure_;
    std::shared_ptr<Completion<RelayWebSocketMessage>> receiver_;
    std::vector<RelayWebSocketMessage> sent_;
};

// A channel sink that records frames (the multiplexer's part in stream tests).
class RecordingSink final : public RelayChannelSink {
public:
    QCoro::Task<> send(RelayFrame frame) override;
    std::vector<RelayFrame> frames() const;
    std::vector<std::int64_t> credits() const;
    std::vector<std::size_t> dataSizes() const;
    void failSendsWith(std::exception_ptr error);

private:
    mutable std::mutex mutex_;
    std::vector<RelayFrame> frames_;
    std::exception_ptr failure_;
};

}  // namespace pax::kittest
