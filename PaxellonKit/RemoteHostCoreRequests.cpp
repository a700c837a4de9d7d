// A registered session's request loop: one request at a time, each checked,
// re-authorised and handed to the delegate; the reply goes back whole. While
// the delegate works on a request the session is still read: the device's
// cancel frame for it, or the session's close, cancels that request's work.

#include "PaxellonKit/ByteStream.h"
#include "PaxellonKit/Core/RemoteDiagnostics.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/RemoteBody.h"
#include "PaxellonKit/RemoteHostCore.h"
#include "PaxellonKit/RemoteHostCoreSupport.h"
#include "PaxellonKit/SecureChannel.h"

#include "Platform/Completion.h"
#include "Platform/ThreadPools.h"
#include "Platform/Timeout.h"

#include <charconv>
#include <limits>

namespace pax {

std::optional<std::int64_t> RemoteRequest::integer(std::string_view key) const {
    const auto found = meta.find(std::string(key));
    if (found == meta.end()) return std::nullopt;
    std::string_view text = found->second;
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    // Read as the magnitude so that the smallest integer still fits.
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr auto largest = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > largest + 1) return std::nullopt;
        return magnitude == largest + 1 ? std::numeric_limits<std::int64_t>::min() : -std::int64_t(magnitude);
    }
    if (magnitude > largest) return std::nullopt;
    return std::int64_t(magnitude);
}

std::size_t RemoteReply::bodySize() const {
    if (parts.empty()) return body.size();
    std::size_t size = 0;
    for (const auto part : parts) size += part.size();
    return size;
}

Bytes RemoteReply::joinedBody() const {
    if (parts.empty()) return body;
    Bytes joined;
    joined.reserve(bodySize());
    for (const auto part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

QCoro::Task<> RemoteHostCore::requireAuthorized(TrustedPeer peer) {
    const HostAuthorizationDecision decision = co_await delegate_->authorize(peer);
    if (!decision.isAllowed) throw RemoteError::denied(decision.status, decision.reason);
}

namespace {

// A receive that keeps its channel: the loop may end before it does.
QCoro::Task<Frame> receiveHolding(std::shared_ptr<SecureChannel> channel, CancellationToken token) {
    co_return co_await channel->receive(std::move(token));
}

}  // namespace

// The session's frames as they come, one receive at a time. A receive begun
// while a request was handled is kept for the next pass, which takes its
// frame (or its failure) as though it had read it then.
struct RemoteHostCore::Inbound {
    std::shared_ptr<SecureChannel> channel;
    CancellationToken session;
    std::shared_ptr<Completion<Frame>> next;

    std::shared_ptr<Completion<Frame>> pending() {
        if (!next) next = Completion<Frame>::of(receiveHolding(channel, session));
        return next;
    }
};

QCoro::Task<> RemoteHostCore::watchWhileHandling(std::string id, std::uint32_t requestID,
                                                 std::shared_ptr<Inbound> inbound,
                                                 std::shared_ptr<CancellationSource> request,
                                                 CancellationToken stop) {
    auto cancelRequest = [&](const char* why) {
        if (request->isCancelled()) return;
        request->cancel();
        RemoteDiagnostics::emit([&] {
            return "host: conn " + hostcore::shortID(id, 6) + " request " + std::to_string(requestID) +
                   " cancelled: " + why;
        });
    };
    while (!stop.isCancelled()) {
        const std::shared_ptr<Completion<Frame>> next = inbound->pending();
        std::optional<Frame> frame;
        try {
            frame = co_await next->wait(stop);
        } catch (...) {
        }
        co_await onCore();
        if (!frame) {
            // Stopped: the receive stays for the next pass. Else the session
            // is closing, and what the request would still do is wasted.
            if (!stop.isCancelled()) cancelRequest("the session closed");
            co_return;
        }
        if (const auto activity = lastActivity_.find(id); activity != lastActivity_.end())
            activity->second = now();
        // Any other frame waits for the next pass: a request sent after this
        // one is answered once this one is.
        if (frame->header.kind != FrameKind::cancel) co_return;
        inbound->next = nullptr;
        if (frame->header.id == requestID) cancelRequest("the device cancelled it");
    }
}

QCoro::Task<> RemoteHostCore::requestLoop(std::string id, TrustedPeer peer,
                                          std::shared_ptr<SecureChannel> channel, std::string generation,
                                          CancellationToken token) {
    auto inbound = std::make_shared<Inbound>(Inbound{channel, token, nullptr});
    const auto sendTimeout = configuration_.sendTimeout;
    for (;;) {
        const auto session = sessions_.find(id);
        if (generation_ != generation || session == sessions_.end()) co_return;
        const std::set<std::string> features = session->second.features;

        const std::shared_ptr<Completion<Frame>> next = inbound->pending();
        auto receive = [next](CancellationToken limit) -> QCoro::Task<Frame> {
            co_return co_await next->wait(limit);
        };
        const Frame frame = co_await withTimeout<ContinuousClock>(configuration_.idleTimeout, receive, token);
        co_await onCore();
        inbound->next = nullptr;
        lastActivity_[id] = now();
        if (frame.header.kind == FrameKind::cancel) continue;
        if (frame.header.kind != FrameKind::request || !frame.header.op)
            throw RemoteError(RemoteError::Case::protocolViolation);
        const std::string op = *frame.header.op;
        const std::uint32_t requestID = frame.header.id;

        // Trust is read again for every request: a device removed since the
        // handshake is refused, and rights changed since then hold.
        std::optional<RemoteError> removed;
        try {
            peer = co_await currentPeer(peer);
        } catch (const RemoteError& error) {
            removed = error;
        }
        co_await onCore();
        if (removed) {
            co_await channel->sendError(requestID, removed->status(), removed->text(), sendTimeout);
            throw *removed;
        }

        if (op == RemoteOp::sessionPing && eventStates_.count(id)) {
            const HostAuthorizationDecision decision = co_await delegate_->authorize(peer);
            co_await onCore();
            if (!decision.isAllowed) {
                co_await channel->sendError(requestID, decision.status, decision.reason, sendTimeout);
                co_await onCore();
                throw RemoteError::denied(decision.status, decision.reason);
            }
            const Frame pong = hostcore::replyFrame(FrameKind::response, requestID, 200, std::nullopt, {});
            co_await channel->send(pong, configuration_.sendTimeout);
            co_await onCore();
            ++pingsAnswered_[peer.id];
            continue;
        }

        const bool isEdit = RemoteOp::collectionEdits().count(op) > 0;
        bool supported = isEdit || RemoteOp::libraryReads().count(op) > 0;
        if (supported) {
            const auto required = RemoteOp::requiredFeatures().find(op);
            if (required != RemoteOp::requiredFeatures().end() && !features.count(required->second))
                supported = false;
        }
        if (!supported) {
            const Frame refusal =
                hostcore::replyFrame(FrameKind::error, requestID, 501,
                                     std::map<std::string, std::string>{{"reason", "unsupported op"}}, {});
            co_await channel->send(refusal, sendTimeout);
            co_await onCore();
            continue;
        }

        const HostAuthorizationDecision decision = co_await delegate_->authorize(peer);
        co_await onCore();
        if (!decision.isAllowed) {
            co_await channel->sendError(requestID, decision.status, decision.reason, sendTimeout);
            co_await onCore();
            throw RemoteError::denied(decision.status, decision.reason);
        }

        if (isEdit) {
            if (!peer.canEditCollections()) {
                co_await channel->sendError(requestID, 405, "this device may not edit collections",
                                            sendTimeout);
                co_await onCore();
                co_await delegate_->recordActivity(op, peer);
                co_await onCore();
                continue;
            }
        }

        if (auto state = eventStates_.find(id); state != eventStates_.end()) state->second.replying = true;
        // The request's own cancellation: the device's cancel frame for it,
        // the session's close, or the session's end on the host.
        auto cancellation = std::make_shared<CancellationSource>(token);
        RemoteRequest request{op, frame.header.meta.value_or(RemoteRequest::Meta{}), frame.body, features,
                              cancellation->token()};
        std::exception_ptr failure;
        RemoteReply reply;
        std::weak_ptr<RemoteHostCore> weak = weak_from_this();
        SecureChannel::FrameCheck check = [weak, peer]() -> QCoro::Task<> {
            if (auto core = weak.lock()) co_await core->requireAuthorized(peer);
        };
        // A plain reply, its frames sealed and sent where this runs.
        auto sendPlain = [channel, requestID, &reply, &check](CancellationToken limit) -> QCoro::Task<> {
            // A reply that cannot leave in time closes the stream: the
            // session ends anyway, and the blocked write fails with it.
            auto registration = limit.onCancel([raw = channel->rawStream()] { (void)raw->cancel(); });
            if (!reply.parts.empty())
                co_await channel->sendReplyHere(requestID, 200, std::move(reply.meta), reply.parts, check);
            else
                co_await channel->sendReplyHere(requestID, 200, std::move(reply.meta), std::move(reply.body),
                                                check);
        };
        CancellationSource handled;
        const auto watching =
            shareEnd(watchWhileHandling(id, requestID, inbound, cancellation, handled.token()));
        try {
            reply = co_await delegate_->handle(std::move(request), peer);
        } catch (...) {
            failure = std::current_exception();
        }
        handled.cancel();
        co_await watching->wait();
        // A reply of many frames is sealed and sent on a queue of the kit's
        // own, not on the core, which serves every session: reached straight
        // from where the delegate answered (the application's main thread)
        // rather than by way of the core.
        const bool manyFrames =
            !failure && reply.status == 200 && !reply.stream && reply.bodySize() > RemoteProtocol::chunkSize;
        if (manyFrames) {
            co_await resumeOn(ExecutionContext::threadPool(&threadPool(Pool::rawConnections)));
            try {
                co_await withTimeout<ContinuousClock>(sendTimeout, sendPlain, token);
            } catch (...) {
                failure = std::current_exception();
            }
        } else {
            co_await onCore();
            if (failure) {
                finishReply(id);
                std::rethrow_exception(failure);
            }
            if (reply.status != 200) {
                std::string reason = "error";
                if (reply.meta) {
                    const auto found = reply.meta->find(std::string(RemoteOp::metaReason));
                    if (found != reply.meta->end()) reason = found->second;
                }
                try {
                    co_await channel->sendError(requestID, reply.status, reason, sendTimeout);
                } catch (...) {
                    failure = std::current_exception();
                }
                co_await onCore();
                finishReply(id);
                if (failure) std::rethrow_exception(failure);
                continue;
            }
            try {
                if (reply.stream)
                    co_await channel->sendReply(requestID, 200, reply.meta, reply.stream, sendTimeout, check);
                else
                    // One frame: sent from the core, where a hop would cost more than the frame.
                    co_await withTimeout<ContinuousClock>(sendTimeout, sendPlain, token);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        co_await onCore();
        if (failure) {
            std::optional<RemoteError> denial;
            try {
                std::rethrow_exception(failure);
            } catch (const RemoteError& error) {
                if (error.which() == RemoteError::Case::denied) denial = error;
            } catch (...) {
            }
            if (denial) {
                try {
                    co_await channel->sendError(requestID, denial->status(), denial->text(), sendTimeout);
                } catch (...) {
                }
                co_await onCore();
            }
            finishReply(id);
            std::rethrow_exception(failure);
        }
        finishReply(id);
    }
}

}  // namespace pax
