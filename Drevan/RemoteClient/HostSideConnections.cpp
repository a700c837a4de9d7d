/*
 * Opens, shares and closes a session's transfer and playback connections, and builds the hooks
 * through which downloads and videos use them. The hooks for downloading, preparing and describing
 * check the anchor and start a member coroutine, which sends its request through the session's
 * `require`. Video ranges take another path: they read the connection from the mutex-guarded
 * PlaybackLine, so a change of `playback_` has to be published there too.
 */
#include "RemoteClient/HostSideConnections.h"

#include "RemoteClient/DownloadManager.h"
#include "RemoteClient/HostRoutes.h"
#include "RemoteClient/HostSessionSupport.h"

#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/RemoteLibraryClient.h"

#include "Platform/Coroutines.h"

namespace pax {

using namespace sessiondetail;

namespace {
constexpr const char* goneHostName = "the computer";
}

void PlaybackLine::publish(std::shared_ptr<RemoteConnection> connection, std::string hostName) {
    std::lock_guard lock(mutex_);
    connection_ = std::move(connection);
    hostName_ = std::move(hostName);
}

// Returns a copy, so a caller's connection stays alive after a later publish replaces it.
std::shared_ptr<RemoteConnection> PlaybackLine::current() const {
    std::lock_guard lock(mutex_);
    return connection_;
}

std::string PlaybackLine::hostName() const {
    std::lock_guard lock(mutex_);
    // The name is empty before the first publish and after the owning part is destroyed; an error
    // still needs something to call the host.
    return hostName_.empty() ? std::string(goneHostName) : hostName_;
}

ScopedTask<std::shared_ptr<RemoteConnection>> HostSideConnections::connection(bool transfer,
                                                                              CancellationToken token) {
    // Copies throughout: a coroutine's return moves from an lvalue it is given.
    if (std::shared_ptr<RemoteConnection> current = held(transfer); current && !current->isClosed())
        co_return current;
    if (!session_.state_.is(ConnectionState::Case::connected))
        throw SessionError::notConnected(session_.hostName());
    // Until release() below, leaving this coroutine by a return or an exception closes the new
    // connection through the PendingConnection's destructor.
    PendingConnection opened =
        co_await session_.routes_->openConnection(false, transfer ? "transfer" : "playback", token);
    std::shared_ptr<RemoteConnection>& field = transfer ? transfer_ : playback_;
    // Another caller opened one meanwhile: that one is kept and `opened` closes, so none is lost.
    if (std::shared_ptr<RemoteConnection> current = field; current && !current->isClosed()) co_return current;
    field = opened.release();
    // Range requests look at the line and not at `playback_`; without this they would go on
    // failing as not connected.
    if (!transfer) line_->publish(playback_, session_.hostName());
    std::shared_ptr<RemoteConnection> result = field;
    co_return result;
}

// The exchange empties a field before its close starts, because a QCoro task runs at once up to
// its first suspension, and what it triggers must not find the old connection here.
void HostSideConnections::dropConnections() {
    closeDetached(std::exchange(transfer_, nullptr));
    line_->publish(nullptr, session_.hostName());
    closeDetached(std::exchange(playback_, nullptr));
}

void HostSideConnections::release(bool transfer) {
    // Playback is taken off the line first, so a range request starting from now asks for a new
    // connection rather than using the one about to close.
    if (!transfer) line_->publish(nullptr, session_.hostName());
    std::shared_ptr<RemoteConnection> connection = std::exchange(transfer ? transfer_ : playback_, nullptr);
    // Closed at the next turn, outside the caller's step; it needs nothing of the session.
    if (connection) ExecutionContext::mainThread().post([connection] { closeDetached(connection); });
}

ScopedTask<RemoteLibraryClient::OriginalInfo> HostSideConnections::fetchOriginal(
    std::int64_t photoID, std::int64_t offset, std::shared_ptr<RemoteBodySink> sink,
    CancellationToken token) {
    std::shared_ptr<RemoteConnection> connection = co_await this->connection(true, token);
    std::function<QCoro::Task<RemoteLibraryClient::OriginalInfo>(std::shared_ptr<RemoteConnection>)> request =
        [photoID, offset, sink,
         token](std::shared_ptr<RemoteConnection> c) -> QCoro::Task<RemoteLibraryClient::OriginalInfo> {
        const RemoteLibraryClient client(std::move(c));
        co_return co_await client.original(photoID, offset, std::nullopt, sink,
                                           RemoteLibraryClient::requestTimeout, token);
    };
    co_return co_await session_.require(std::move(connection), request);
}

ScopedTask<> HostSideConnections::openPlayback() {
    try {
        (void)co_await connection(false, {});
    } catch (...) {
        // Not connected now: the range request that asks next is told so.
    }
}

// Lets the session judge a failure that happened outside it. `require` gets a request that ignores
// its connection and rethrows the stored exception, so the failure goes through the same handling
// as one of the session's own requests, though nothing is sent again.
ScopedTask<> HostSideConnections::playbackFailed(std::shared_ptr<RemoteConnection> connection,
                                                 std::exception_ptr failure) {
    const HostSession::Request replay = [failure](std::shared_ptr<RemoteConnection>) -> QCoro::Task<> {
        std::rethrow_exception(failure);
        // Not reached, but its presence makes the lambda a coroutine, so the exception ends up in
        // the task and does not escape from the call.
        co_return;
    };
    try {
        co_await session_.require(std::move(connection), replay);
    } catch (...) {
        // The request's own caller has the failure.
    }
}

ScopedTask<PlaybackStatusDTO> HostSideConnections::preparePlayback(std::int64_t photoID,
                                                                   CancellationToken token) {
    std::function<QCoro::Task<PlaybackStatusDTO>(std::shared_ptr<RemoteConnection>)> request =
        [photoID, token](std::shared_ptr<RemoteConnection> c) -> QCoro::Task<PlaybackStatusDTO> {
        const RemoteLibraryClient client(std::move(c));
        co_return co_await client.preparePlayback(photoID, token);
    };
    co_return co_await session_.require(session_.libraryConnection_, request);
}

ScopedTask<std::optional<MediaDescriptionDTO>> HostSideConnections::describeMedia(std::int64_t photoID,
                                                                                  CancellationToken token) {
    if (!session_.hostHello_ || !session_.hostHello_->features.count("mediaInfo")) co_return std::nullopt;
    std::function<QCoro::Task<MediaDescriptionDTO>(std::shared_ptr<RemoteConnection>)> request =
        [photoID, token](std::shared_ptr<RemoteConnection> c) -> QCoro::Task<MediaDescriptionDTO> {
        const RemoteLibraryClient client(std::move(c));
        co_return co_await client.describeMedia(photoID, token);
    };
    co_return co_await session_.require(session_.libraryConnection_, request);
}

bool HostSideConnections::supportsPlayback() const {
    return session_.hostHello_ && session_.hostHello_->features.count("playback") > 0;
}

bool HostSideConnections::isPhotosLibraryPhoto(const PhotoDTO& photo) const {
    if (!session_.snapshot_) return false;
    for (const ArchiveDTO& archive : session_.snapshot_->archives)
        if (archive.id == photo.archiveID) return archive.kind == ArchiveKindDTO::photosLibrary;
    return false;
}

void HostSideConnections::downloadsIdle() {
    // A session without a download manager counts as idle.
    if (session_.downloads_ && session_.downloads_->isBusy()) return;
    release(true);
}

void HostSideConnections::videosIdle() {
    if (session_.videos_ && session_.videos_->isTransferring()) return;
    release(false);
}

// --- The hooks: each starts its work in the session's scope, so a request
// under way ends when the session goes; once it has gone they start nothing.

namespace {

// A hook returns this when its anchor is empty. The `co_return` is not reached, but makes the
// function a coroutine: the call hands back a task, and the exception comes when that task is
// awaited.
template <class T>
QCoro::Task<T> notConnected() {
    throw SessionError::notConnected(goneHostName);
    co_return T{};
}

QCoro::Task<> nothingToOpen() {
    co_return;
}

}  // namespace

// Serves a range over the connection the line holds. With none open, the opening is posted and
// this attempt throws at once; a later attempt finds the published connection if the opening
// succeeded. With one open, the request runs directly, and a failure is both posted to the session
// and thrown to the caller.
QCoro::Task<std::optional<RemoteLibraryClient::OriginalInfo>> HostSideConnections::fetchOverLine(
    Anchor anchor, std::shared_ptr<PlaybackLine> line, VideoCache::Variant variant, std::int64_t photoID,
    std::int64_t offset, std::optional<std::int64_t> length, std::shared_ptr<RemoteBodySink> sink) {
    // The session is only posted to, never awaited: it is reached on the
    // main thread, and goes there.
    const std::shared_ptr<RemoteConnection> connection = line->current();
    if (!connection || connection->isClosed()) {
        // The anchor is merely carried here and asked on the main thread; asked on this one, the
        // session could be destroyed between the check and the use.
        ExecutionContext::mainThread().post([anchor] {
            if (HostSideConnections* part = anchor.get())
                part->taskScope().start([part] { return part->openPlayback(); });
        });
        throw SessionError::notConnected(line->hostName());
    }
    std::exception_ptr failure;
    try {
        const RemoteLibraryClient client(connection);
        if (variant == VideoCache::Variant::playback)
            co_return co_await client.playback(photoID, offset, length, sink,
                                               RemoteLibraryClient::requestTimeout);
        co_return co_await client.original(photoID, offset, length, sink,
                                           RemoteLibraryClient::requestTimeout);
    } catch (...) {
        failure = std::current_exception();
    }
    // Posted before the rethrow, which ends the coroutine. The connection is captured itself, so
    // the session learns which one failed even if the line has been given another since.
    ExecutionContext::mainThread().post([anchor, connection, failure] {
        if (HostSideConnections* part = anchor.get())
            part->taskScope().start(
                [part, connection, failure] { return part->playbackFailed(connection, failure); });
    });
    std::rethrow_exception(failure);
}

// The hooks may be called after the part has gone, so they capture an anchor by value and not
// `this`. Then fetch gives a task that throws notConnected and onIdle does nothing.
HostSession::DownloadHooks HostSideConnections::downloadHooks() {
    const Anchor anchor = this->anchor();
    HostSession::DownloadHooks hooks;
    hooks.fetch = [anchor](std::int64_t photoID, std::int64_t offset, std::shared_ptr<RemoteBodySink> sink,
                           CancellationToken token) -> QCoro::Task<RemoteLibraryClient::OriginalInfo> {
        if (HostSideConnections* part = anchor.get())
            return part->fetchOriginal(photoID, offset, std::move(sink), std::move(token));
        return notConnected<RemoteLibraryClient::OriginalInfo>();
    };
    hooks.onIdle = [anchor] {
        if (HostSideConnections* part = anchor.get()) part->downloadsIdle();
    };
    return hooks;
}

// The line is given the host's name before the hooks go out, even when `playback_` is still null,
// so a range that fails for want of a connection can name the host.
VideoCenter::Hooks HostSideConnections::videoHooks() {
    using Range = std::optional<RemoteLibraryClient::OriginalInfo>;
    const Anchor anchor = this->anchor();
    VideoCenter::Hooks hooks;
    // The one hook called off the main thread: it reads the line, never the session.
    line_->publish(playback_, session_.hostName());
    // The shared pointer keeps the line alive past the part, whose destructor empties it; a late
    // range then finds no connection and throws.
    hooks.fetch = [anchor, line = line_](VideoCache::Variant variant, std::int64_t photoID,
                                         std::int64_t offset, std::optional<std::int64_t> length,
                                         std::shared_ptr<RemoteBodySink> sink) -> QCoro::Task<Range> {
        return fetchOverLine(anchor, line, variant, photoID, offset, length, std::move(sink));
    };
    // Without a session this completes quietly, where prepare and describe fail.
    hooks.connect = [anchor]() -> QCoro::Task<> {
        if (HostSideConnections* part = anchor.get()) return part->openPlayback();
        return nothingToOpen();
    };
    hooks.prepare = [anchor](std::int64_t photoID,
                             CancellationToken token) -> QCoro::Task<PlaybackStatusDTO> {
        if (HostSideConnections* part = anchor.get()) return part->preparePlayback(photoID, std::move(token));
        return notConnected<PlaybackStatusDTO>();
    };
    hooks.describe = [anchor](std::int64_t photoID,
                              CancellationToken token) -> QCoro::Task<std::optional<MediaDescriptionDTO>> {
        if (HostSideConnections* part = anchor.get()) return part->describeMedia(photoID, std::move(token));
        return notConnected<std::optional<MediaDescriptionDTO>>();
    };
    hooks.supportsPlayback = [anchor] {
        const HostSideConnections* part = anchor.get();
        return part && part->supportsPlayback();
    };
    hooks.isPhotosLibrary = [anchor](const PhotoDTO& photo) {
        const HostSideConnections* part = anchor.get();
        return part && part->isPhotosLibraryPhoto(photo);
    };
    hooks.onIdle = [anchor] {
        if (HostSideConnections* part = anchor.get()) part->videosIdle();
    };
    return hooks;
}

}  // namespace pax
