#pragma once

// A session's transfer and playback connections, opened on demand and closed
// when their users go idle, and the hooks it hands its download manager and
// video centre, with the work behind them. A part of its HostSession; its
// coroutines run in the session's task scope, and the hooks reach it only
// while that scope stands. Main thread only, but for the PlaybackLine that
// the video centre's range requests go over.

#include "RemoteClient/HostSession.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pax {

// The session's playback connection as a clip's transfer reaches it: from the
// transfer's own queue, never waiting for the main thread, which may be busy
// with anything (nothing that serves the player waits for it). The session
// publishes the connection it holds; a range request goes straight over it,
// and only what a failure means for the session is left to the main thread.
// A request that finds no open connection asks the session for one and fails
// at once; the transfer's next attempt finds it.
class PlaybackLine {
public:
    // Main thread: the connection the session now holds, or none.
    void publish(std::shared_ptr<RemoteConnection> connection, std::string hostName);
    std::shared_ptr<RemoteConnection> current() const;
    std::string hostName() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<RemoteConnection> connection_;
    std::string hostName_;
};

class HostSideConnections {
public:
    explicit HostSideConnections(HostSession& session) : session_(session) {}
    // The transfers that outlive the session find no connection of it.
    ~HostSideConnections() { line_->publish(nullptr, {}); }
    HostSideConnections(const HostSideConnections&) = delete;
    HostSideConnections& operator=(const HostSideConnections&) = delete;

    TaskScope& taskScope() const { return session_.taskScope(); }

    ScopedTask<std::shared_ptr<RemoteConnection>> connection(bool transfer, CancellationToken token);
    const std::shared_ptr<RemoteConnection>& held(bool transfer) const {
        return transfer ? transfer_ : playback_;
    }
    const std::shared_ptr<PlaybackLine>& line() const { return line_; }
    // Opens the playback connection unless one is held; a failure leaves
    // none (the next range request asks again).
    ScopedTask<> openPlayback();
    // What a range request's failure over `connection` means for the session.
    ScopedTask<> playbackFailed(std::shared_ptr<RemoteConnection> connection, std::exception_ptr failure);
    bool holds(const std::shared_ptr<RemoteConnection>& connection) const {
        return connection && (connection == transfer_ || connection == playback_);
    }
    // Closes both.
    void dropConnections();
    // Closes the one whose users went idle.
    void release(bool transfer);

    ScopedTask<RemoteLibraryClient::OriginalInfo> fetchOriginal(std::int64_t photoID, std::int64_t offset,
                                                                std::shared_ptr<RemoteBodySink> sink,
                                                                CancellationToken token);
    ScopedTask<PlaybackStatusDTO> preparePlayback(std::int64_t photoID, CancellationToken token);
    ScopedTask<std::optional<MediaDescriptionDTO>> describeMedia(std::int64_t photoID,
                                                                 CancellationToken token);
    bool supportsPlayback() const;
    bool isPhotosLibraryPhoto(const PhotoDTO& photo) const;
    // Closes the transfer or playback connection unless its user is still busy.
    void downloadsIdle();
    void videosIdle();

    // See HostSession::downloadHooks().
    HostSession::DownloadHooks downloadHooks();
    VideoCenter::Hooks videoHooks();

private:
    // This part while its session's scope stands, else none. A hook reads it
    // on the main thread, where the session is destroyed, its scope cancelled first.
    class Anchor {
    public:
        Anchor(HostSideConnections& part, CancellationToken alive) : part_(&part), alive_(std::move(alive)) {}
        HostSideConnections* get() const { return alive_.isCancelled() ? nullptr : part_; }

    private:
        HostSideConnections* part_;
        CancellationToken alive_;
    };
    Anchor anchor() { return Anchor(*this, session_.taskScope().token()); }

    // A range of a clip over `line`: from any thread, and waiting for the
    // main thread in no case.
    static QCoro::Task<std::optional<RemoteLibraryClient::OriginalInfo>> fetchOverLine(
        Anchor anchor, std::shared_ptr<PlaybackLine> line, VideoCache::Variant variant, std::int64_t photoID,
        std::int64_t offset, std::optional<std::int64_t> length, std::shared_ptr<RemoteBodySink> sink);

    HostSession& session_;
    std::shared_ptr<RemoteConnection> transfer_;
    std::shared_ptr<RemoteConnection> playback_;
    const std::shared_ptr<PlaybackLine> line_ = std::make_shared<PlaybackLine>();
};

}  // namespace pax
