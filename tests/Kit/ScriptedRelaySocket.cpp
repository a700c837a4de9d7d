/*
 * Stands in for the relay's web socket and for a frame sink, recording what is sent and handing
 * out what a test delivers. An incoming message goes straight to a waiting receive or else into a
 * queue. Failures set by a test stay in force for later calls. State is kept under a mutex, and
 * waiting calls are completed only after it is released, so code that resumes can call the same
 * object again.
 */
#include "ScriptedRelaySocket.h"

#include "PaxellonKit/Core/RelayError.h"

namespace pax::kittest {

void ScriptedRelaySocket::resume() {
    std::lock_guard lock(mutex_);
    resumed_ = true;
}

void ScriptedRelaySocket::close() {
    std::shared_ptr<Completion<RelayWebSocketMessage>> receiver;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        // An error set earlier by breakReceive() is kept, so later receives go on reporting that
        // one and not the close.
        if (!receiveFailure_) receiveFailure_ = std::make_exception_ptr(RelayError(RelayError::Case::closed));
        receiver = std::exchange(receiver_, nullptr);
    }
    if (receiver) receiver->setError(std::make_exception_ptr(RelayError(RelayError::Case::closed)));
}

QCoro::Task<> ScriptedRelaySocket::send(RelayWebSocketMessage message) {
    std::exception_ptr failure;
    {
        std::lock_guard lock(mutex_);
        failure = sendFailure_;
        // A message is recorded only if the send succeeds. Closing the socket plays no part here:
        // sends fail only after failSendsWith().
        if (!failure) sent_.push_back(std::move(message));
    }
    if (failure) std::rethrow_exception(failure);
    co_return;
}

// Queued messages come before a stored failure, so whatever was delivered before a close can still
// be read. There is room for one waiting call, so a test must not start a second receive while one
// is pending.
QCoro::Task<RelayWebSocketMessage> ScriptedRelaySocket::receive() {
    auto continuation = std::make_shared<Completion<RelayWebSocketMessage>>();
    {
        std::lock_guard lock(mutex_);
        if (!inbox_.empty()) {
            continuation->setValue(std::move(inbox_.front()));
            inbox_.pop_front();
        } else if (receiveFailure_) {
            continuation->setError(receiveFailure_);
        } else {
            receiver_ = continuation;
        }
    }
    co_return co_await continuation->take();
}

void ScriptedRelaySocket::deliver(RelayWebSocketMessage message) {
    std::shared_ptr<Completion<RelayWebSocketMessage>> receiver;
    {
        std::lock_guard lock(mutex_);
        receiver = std::exchange(receiver_, nullptr);
        // The message is moved here only when nobody waits. Otherwise it must stay whole for the
        // handover below.
        if (!receiver) inbox_.push_back(std::move(message));
    }
    if (receiver) receiver->setValue(std::move(message));
}

void ScriptedRelaySocket::breakReceive(std::exception_ptr error) {
    std::shared_ptr<Completion<RelayWebSocketMessage>> receiver;
    {
        std::lock_guard lock(mutex_);
        receiveFailure_ = error;
        // Taking the receiver out of its slot under the lock means a message delivered at the same
        // moment cannot complete the same call twice.
        receiver = std::exchange(receiver_, nullptr);
    }
    if (receiver) receiver->setError(error);
}

void ScriptedRelaySocket::failSendsWith(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    sendFailure_ = std::move(error);
}

std::vector<RelayWebSocketMessage> ScriptedRelaySocket::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::vector<std::string> ScriptedRelaySocket::sentTexts() const {
    std::vector<std::string> texts;
    // sent() takes the lock itself and returns a copy, so the loop runs unlocked and must not be
    // wrapped in a lock of its own.
    for (const auto& message : sent())
        if (message.kind == RelayWebSocketMessage::Kind::text) texts.emplace_back(message.textView());
    return texts;
}

std::vector<RelayFrame> ScriptedRelaySocket::sentFrames() const {
    std::vector<RelayFrame> frames;
    for (const auto& message : sent())
        if (message.kind == RelayWebSocketMessage::Kind::data)
            frames.push_back(RelayFrame::decode(message.payload));
    return frames;
}

bool ScriptedRelaySocket::resumed() const {
    std::lock_guard lock(mutex_);
    return resumed_;
}

bool ScriptedRelaySocket::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

QCoro::Task<> RecordingSink::send(RelayFrame frame) {
    std::exception_ptr failure;
    {
        std::lock_guard lock(mutex_);
        failure = failure_;
        if (!failure) frames_.push_back(std::move(frame));
    }
    if (failure) std::rethrow_exception(failure);
    co_return;
}

std::vector<RelayFrame> RecordingSink::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

std::vector<std::int64_t> RecordingSink::credits() const {
    std::vector<std::int64_t> credits;
    // Frames without a credit amount are skipped, so positions here do not match those in
    // frames().
    for (const auto& frame : frames())
        if (auto amount = frame.creditAmount()) credits.push_back(*amount);
    return credits;
}

std::vector<std::size_t> RecordingSink::dataSizes() const {
    std::vector<std::size_t> sizes;
    for (const auto& frame : frames())
        if (frame.kind() == RelayFrame::Kind::data) sizes.push_back(frame.body().size());
    return sizes;
}

void RecordingSink::failSendsWith(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
}

}  // namespace pax::kittest
