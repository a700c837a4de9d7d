/*
 * Starts closes and cancels that no one waits for, guards a connection between its opening and its
 * taking, and sorts exceptions by what they mean. The detached functions start a QCoro coroutine
 * and drop its task; the coroutine runs on regardless and swallows what it throws.
 * PendingConnection relies on them, since a destructor cannot await a close. The failure helpers
 * rethrow the stored exception and read the answer off the handler that matches.
 */
#include "RemoteClient/HostSessionSupport.h"

#include "PaxellonKit/ByteStream.h"
#include "PaxellonKit/Core/RelayAdmission.h"
#include "PaxellonKit/RemoteConnection.h"

namespace pax::sessiondetail {

namespace {
// The pointer is taken by value, so the coroutine's frame keeps the connection alive until the
// close has finished, though the caller has let go of it.
QCoro::Task<> closeConnection(std::shared_ptr<RemoteConnection> connection, bool whenIdle) {
    try {
        if (whenIdle)
            co_await connection->closeWhenIdle();
        else
            co_await connection->close(RemoteError(RemoteError::Case::disconnected));
    } catch (...) {
        // Closing an already closed connection repeats its reason; nothing to do.
    }
}

QCoro::Task<> cancelStream(std::shared_ptr<ByteStream> stream) {
    try {
        co_await stream->cancel();
    } catch (...) {
    }
}
}  // namespace

void closeDetached(std::shared_ptr<RemoteConnection> connection) {
    if (connection) closeConnection(std::move(connection), false);
}

void closeWhenIdleDetached(std::shared_ptr<RemoteConnection> connection) {
    if (connection) closeConnection(std::move(connection), true);
}

void cancelStreamDetached(std::shared_ptr<ByteStream> stream) {
    if (stream) cancelStream(std::move(stream));
}

PendingConnection& PendingConnection::operator=(PendingConnection&& other) noexcept {
    // Without this check a self-assignment would close the very connection it is meant to keep.
    if (this != &other) {
        closeDetached(release());
        connection_ = other.release();
    }
    return *this;
}

PendingConnection::~PendingConnection() {
    closeDetached(release());
}

QCoro::Task<PendingConnection> pendingOf(QCoro::Task<std::shared_ptr<RemoteConnection>> opening) {
    co_return PendingConnection(co_await std::move(opening));
}

std::optional<RemoteError> remoteErrorOf(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const RemoteError& remote) {
        // Returned as a copy, so it outlives the exception it was read from.
        return remote;
    } catch (...) {
        return std::nullopt;
    }
}

bool isDenial(const std::exception_ptr& error) {
    const auto remote = remoteErrorOf(error);
    return remote && remote->which() == RemoteError::Case::denied;
}

bool isCancellation(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError&) {
        return true;
    } catch (...) {
        return false;
    }
}

std::string describeFailure(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        // The first handler that matches wins, so an Error answers with its userMessage() before
        // what() is considered.
        std::rethrow_exception(error);
    } catch (const Error& known) {
        return known.userMessage();
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        return "Unknown failure.";
    }
}

std::optional<std::int64_t> credentialExpirySeconds(const std::string& token) {
    const auto payload = RelayAdmission::peekPayload<RelayAdmission::ClientCredential>(token);
    if (!payload) return std::nullopt;
    return payload->exp;
}

std::optional<std::int64_t> admissionExpirySeconds(const std::string& token) {
    const auto payload = RelayAdmission::peekPayload<RelayAdmission::HostAdmission>(token);
    if (!payload) return std::nullopt;
    return payload->exp;
}

}  // namespace pax::sessiondetail
