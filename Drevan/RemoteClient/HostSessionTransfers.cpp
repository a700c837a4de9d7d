// The session's transfer and playback connections, opened on demand and
// closed when their users go idle, and the hooks it hands its download
// manager and video centre. The hooks hold the session weakly.

#include "RemoteClient/DownloadManager.h"
#include "RemoteClient/HostSessionSupport.h"

#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/RemoteLibraryClient.h"

#include "Platform/Coroutines.h"

namespace pax {

using namespace sessiondetail;

namespace {
// Names the host in errors once the session, which knows the real name, no longer exists.
constexpr const char* goneHostName = "the computer";
}

// Returns the held connection of the asked kind while it is open, else opens one and stores it.
// Two callers can both find none and both dial: the first to finish stores its connection A; the
// second then finds A open, closes its own B and returns A, so both work over one connection.
QCoro::Task<std::shared_ptr<RemoteConnection>> HostSession::sideConnection(bool transfer,
                                                                           CancellationToken token) {
    // The session may be destroyed while the opening is awaited; the QPointer turns null then, and
    // is checked before a member is touched again.
    QPointer<HostSession> self(this);
    std::shared_ptr<RemoteConnection>& field = transfer ? transferConnection_ : playbackConnection_;
    // Copies throughout: QCoro's return_value moves from an lvalue it is given.
    if (std::shared_ptr<RemoteConnection> held = field; held && !held->isClosed()) co_return held;
    // Checked after the reuse above, so an open connection is still handed out when the state is
    // not connected; what is refused here is a new dial.
    if (!state_.is(ConnectionState::Case::connected)) throw SessionError::notConnected(hostName());
    std::shared_ptr<RemoteConnection> opened =
        co_await openConnection(false, transfer ? "transfer" : "playback", token);
    if (!self) {
        closeDetached(opened);
        throw SessionError::notConnected(goneHostName);
    }
    // Chosen again after the wait, once `self` has shown that the members still exist.
    std::shared_ptr<RemoteConnection>& now = transfer ? transferConnection_ : playbackConnection_;
    // Another caller opened one meanwhile: keep that one, so none is lost.
    if (std::shared_ptr<RemoteConnection> held = now; held && !held->isClosed()) {
        closeDetached(opened);
        co_return held;
    }
    now = opened;
    co_return opened;
}

QCoro::Task<std::shared_ptr<RemoteConnection>> HostSession::transferConnection(CancellationToken token) {
    co_return co_await sideConnection(true, std::move(token));
}

QCoro::Task<std::shared_ptr<RemoteConnection>> HostSession::playbackConnection(CancellationToken token) {
    co_return co_await sideConnection(false, std::move(token));
}

// Runs a download's request for an original over the transfer connection. The same token goes to
// the opening and to the request, so a cancel can reach whichever is under way.
QCoro::Task<RemoteLibraryClient::OriginalInfo> HostSession::fetchOriginalRange(
    std::weak_ptr<HostSession> weak, std::int64_t photoID, std::int64_t offset,
    std::shared_ptr<RemoteBodySink> sink, CancellationToken token) {
    std::shared_ptr<HostSession> session = weak.lock();
    if (!session) throw SessionError::notConnected(goneHostName);
    std::shared_ptr<RemoteConnection> connection = co_await session->transferConnection(token);
    // The request is kept in a named local because a lambda coroutine reads its captures from the
    // closure, not from its own frame; a closure destroyed at the first suspension would leave
    // `sink` and `token` dangling.
    std::function<QCoro::Task<RemoteLibraryClient::OriginalInfo>(std::shared_ptr<RemoteConnection>)> request =
        [photoID, offset, sink,
         token](std::shared_ptr<RemoteConnection> c) -> QCoro::Task<RemoteLibraryClient::OriginalInfo> {
        const RemoteLibraryClient client(std::move(c));
        co_return co_await client.original(photoID, offset, std::nullopt, sink,
                                           RemoteLibraryClient::requestTimeout, token);
    };
    // The session is held only for the request's bookkeeping, not beyond it.
    RemoteLibraryClient::OriginalInfo info = co_await session->require(std::move(connection), request);
    co_return info;
}

// A download manager that is still busy keeps the connection; a session without one counts as
// idle. The field is emptied at once, so the next transferConnection() finds none to reuse, while
// the old connection lives on in the posted lambda until its close has started.
void HostSession::downloadsIdle(std::weak_ptr<HostSession> weak) {
    std::shared_ptr<HostSession> session = weak.lock();
    if (!session || (session->downloads_ && session->downloads_->isBusy())) return;
    std::shared_ptr<RemoteConnection> connection = std::move(session->transferConnection_);
    session->transferConnection_.reset();
    if (!connection) return;
    ExecutionContext::mainThread().post([connection] { closeDetached(connection); });
}

// Like fetchOriginalRange, but over the playback connection, with an optional length and without a
// token. The result type is optional, yet a session that has gone or a failed request arrives as
// an exception, not as an empty value.
QCoro::Task<std::optional<RemoteLibraryClient::OriginalInfo>> HostSession::fetchVideoRange(
    std::weak_ptr<HostSession> weak, VideoCache::Variant variant, std::int64_t photoID, std::int64_t offset,
    std::optional<std::int64_t> length, std::shared_ptr<RemoteBodySink> sink) {
    std::shared_ptr<HostSession> session = weak.lock();
    if (!session) throw SessionError::notConnected(goneHostName);
    std::shared_ptr<RemoteConnection> connection = co_await session->playbackConnection();
    std::function<QCoro::Task<RemoteLibraryClient::OriginalInfo>(std::shared_ptr<RemoteConnection>)> request =
        [variant, photoID, offset, length,
         sink](std::shared_ptr<RemoteConnection> c) -> QCoro::Task<RemoteLibraryClient::OriginalInfo> {
        const RemoteLibraryClient client(std::move(c));
        // A variant other than playback is served from the original, with the same offset and
        // length.
        if (variant == VideoCache::Variant::playback)
            co_return co_await client.playback(photoID, offset, length, sink,
                                               RemoteLibraryClient::requestTimeout);
        co_return co_await client.original(photoID, offset, length, sink,
                                           RemoteLibraryClient::requestTimeout);
    };
    RemoteLibraryClient::OriginalInfo info = co_await session->require(std::move(connection), request);
    co_return info;
}

QCoro::Task<PlaybackStatusDTO> HostSession::preparePlayback(std::weak_ptr<HostSession> weak,
                                                            std::int64_t photoID) {
    std::shared_ptr<HostSession> session = weak.lock();
    if (!session) throw SessionError::notConnected(goneHostName);
    std::function<QCoro::Task<PlaybackStatusDTO>(std::shared_ptr<RemoteConnection>)> request =
        [photoID](std::shared_ptr<RemoteConnection> c) -> QCoro::Task<PlaybackStatusDTO> {
        const RemoteLibraryClient client(std::move(c));
        co_return co_await client.preparePlayback(photoID);
    };
    // Goes over the library connection, so preparing a clip does not open a playback connection.
    PlaybackStatusDTO status = co_await session->require(session->libraryConnection_, request);
    co_return status;
}

QCoro::Task<std::optional<MediaDescriptionDTO>> HostSession::describeMedia(std::weak_ptr<HostSession> weak,
                                                                           std::int64_t photoID) {
    std::shared_ptr<HostSession> session = weak.lock();
    if (!session) throw SessionError::notConnected(goneHostName);
    // A host that has sent no hello, or whose hello lacks `mediaInfo`, is not asked at all: the
    // caller gets nullopt, which is distinct from the exception of a failed request.
    if (!session->hostHello_ || !session->hostHello_->features.count("mediaInfo")) co_return std::nullopt;
    std::function<QCoro::Task<MediaDescriptionDTO>(std::shared_ptr<RemoteConnection>)> request =
        [photoID](std::shared_ptr<RemoteConnection> c) -> QCoro::Task<MediaDescriptionDTO> {
        const RemoteLibraryClient client(std::move(c));
        co_return co_await client.describeMedia(photoID);
    };
    MediaDescriptionDTO description = co_await session->require(session->libraryConnection_, request);
    co_return description;
}

bool HostSession::supportsPlayback(const std::weak_ptr<HostSession>& weak) {
    const std::shared_ptr<HostSession> session = weak.lock();
    return session && session->hostHello_ && session->hostHello_->features.count("playback") > 0;
}

// The kind belongs to the archive, so it is looked up in the session's snapshot by the photo's
// archiveID. Without a session, a snapshot or a matching archive the answer is false.
bool HostSession::isPhotosLibraryPhoto(const std::weak_ptr<HostSession>& weak, const PhotoDTO& photo) {
    const std::shared_ptr<HostSession> session = weak.lock();
    if (!session || !session->snapshot_) return false;
    for (const ArchiveDTO& archive : session->snapshot_->archives)
        if (archive.id == photo.archiveID) return archive.kind == ArchiveKindDTO::photosLibrary;
    return false;
}

void HostSession::videosIdle(std::weak_ptr<HostSession> weak) {
    std::shared_ptr<HostSession> session = weak.lock();
    if (!session || (session->videos_ && session->videos_->isTransferring())) return;
    std::shared_ptr<RemoteConnection> connection = std::move(session->playbackConnection_);
    session->playbackConnection_.reset();
    if (!connection) return;
    ExecutionContext::mainThread().post([connection] { closeDetached(connection); });
}

// The lambdas capture the weak pointer, and it is locked at the time of the call. After the
// session has gone, fetch, prepare and describe fail with notConnected when awaited, the two
// questions answer false and onIdle does nothing.
VideoCenter::Hooks HostSession::videoHooks(std::weak_ptr<HostSession> weak) {
    VideoCenter::Hooks hooks;
    hooks.fetch = [weak](VideoCache::Variant variant, std::int64_t photoID, std::int64_t offset,
                         std::optional<std::int64_t> length, std::shared_ptr<RemoteBodySink> sink) {
        return fetchVideoRange(weak, variant, photoID, offset, length, std::move(sink));
    };
    hooks.prepare = [weak](std::int64_t photoID) { return preparePlayback(weak, photoID); };
    hooks.describe = [weak](std::int64_t photoID) { return describeMedia(weak, photoID); };
    hooks.supportsPlayback = [weak] { return supportsPlayback(weak); };
    hooks.isPhotosLibrary = [weak](const PhotoDTO& photo) { return isPhotosLibraryPhoto(weak, photo); };
    hooks.onIdle = [weak] { videosIdle(weak); };
    return hooks;
}

}  // namespace pax
