#pragma once

// What the session's source files share: the small helpers for failures and
// for connections on their way. Not for use outside the session.

#include "RemoteClient/HostSession.h"

#include "PaxellonKit/Core/RemoteError.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace pax {

namespace sessiondetail {

// Closes the connection in a task of its own (it touches nothing else).
void closeDetached(std::shared_ptr<RemoteConnection> connection);
void closeWhenIdleDetached(std::shared_ptr<RemoteConnection> connection);
void cancelStreamDetached(std::shared_ptr<ByteStream> stream);

// A connection opened for the session and not yet taken by it: dropped on
// the way (its dial ended, or the waiting task with it), it is closed.
class PendingConnection {
public:
    PendingConnection() = default;
    explicit PendingConnection(std::shared_ptr<RemoteConnection> connection)
        : connection_(std::move(connection)) {}
    PendingConnection(PendingConnection&& other) noexcept : connection_(other.release()) {}
    PendingConnection& operator=(PendingConnection&& other) noexcept;
    ~PendingConnection();

    explicit operator bool() const { return connection_ != nullptr; }
    const std::shared_ptr<RemoteConnection>& get() const { return connection_; }
    RemoteConnection* operator->() const { return connection_.get(); }
    // The connection, now the caller's to keep or close.
    std::shared_ptr<RemoteConnection> release() { return std::exchange(connection_, nullptr); }

private:
    std::shared_ptr<RemoteConnection> connection_;
};

// Awaits an opening whose connection stays pending until it is taken.
QCoro::Task<PendingConnection> pendingOf(QCoro::Task<std::shared_ptr<RemoteConnection>> opening);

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
