#pragma once

// What the session's source files share: its task handle and the small
// helpers for failures and detached work. Not for use outside the session.

#include "RemoteClient/HostSession.h"

#include "PaxellonKit/Core/RemoteError.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pax {

// A task the session started: cancelling it cancels its token.
struct HostSession::TaskHandle {
    CancellationSource source;
    void cancel() { source.cancel(); }
};

namespace sessiondetail {

// Runs `body` to its end, keeping the function alive while it runs; a
// failure is logged, a cancellation is the normal end.
QCoro::Task<> runDetached(std::function<QCoro::Task<>(CancellationToken)> body, CancellationToken token);
void closeDetached(std::shared_ptr<RemoteConnection> connection);
void closeWhenIdleDetached(std::shared_ptr<RemoteConnection> connection);
void cancelStreamDetached(std::shared_ptr<ByteStream> stream);

std::optional<RemoteError> remoteErrorOf(const std::exception_ptr& error);
bool isDenial(const std::exception_ptr& error);
bool isCancellation(const std::exception_ptr& error);
// The sentence a failure shows.
std::string describeFailure(const std::exception_ptr& error);

// `exp` of a relay client credential or admission, read without a signature check.
std::optional<std::int64_t> credentialExpirySeconds(const std::string& token);
std::optional<std::int64_t> admissionExpirySeconds(const std::string& token);

}  // namespace sessiondetail
}  // namespace pax
