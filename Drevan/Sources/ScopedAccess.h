#pragma once

// Started access to a saved location, stopped exactly once: by stop() from any
// thread, any number of times, or at destruction. Linux has no sandbox to open,
// so "starting" access checks that the location can be read (the answer is
// `didStartAccess`); the start and stop steps can be replaced for tests.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace pax {

class ScopedAccess final {
public:
    explicit ScopedAccess(std::string url);
    ~ScopedAccess();
    ScopedAccess(const ScopedAccess&) = delete;
    ScopedAccess& operator=(const ScopedAccess&) = delete;

    const std::string& url() const noexcept { return url_; }
    bool didStartAccess() const noexcept { return didStartAccess_; }
    void stop() noexcept;

    struct Handlers {
        std::function<bool(const std::string&)> start;
        std::function<void(const std::string&)> stop;
    };
    // Tests only: replaces the start and stop steps; empty handlers restore them.
    static void setHandlersForTesting(Handlers handlers);

private:
    std::string url_;
    bool didStartAccess_ = false;
    std::mutex invalidatedLock_;
    bool invalidated_ = false;
};

// A lease on one playback copy of the professional proxy cache. It is given
// back at most once: by release() (the action then runs on a worker thread),
// by releaseAndWait() (runs it here) or, failing both, when destroyed.
class ProfessionalPlaybackProxyLease final {
public:
    explicit ProfessionalPlaybackProxyLease(std::function<void()> giveBack);
    ProfessionalPlaybackProxyLease(std::filesystem::path url, std::function<void()> giveBack);
    ~ProfessionalPlaybackProxyLease();
    ProfessionalPlaybackProxyLease(const ProfessionalPlaybackProxyLease&) = delete;
    ProfessionalPlaybackProxyLease& operator=(const ProfessionalPlaybackProxyLease&) = delete;

    // The playback copy.
    const std::filesystem::path& url() const noexcept { return url_; }
    void release() noexcept;
    void releaseAndWait() noexcept;

private:
    std::function<void()> take() noexcept;

    std::filesystem::path url_;
    std::mutex lock_;
    bool released_ = false;
    std::function<void()> giveBack_;
};

// Keeps a location's access (and a playback copy's lease) alive exactly as
// long as a player uses the file.
class VideoPlayback final {
public:
    VideoPlayback(std::string url, std::shared_ptr<ScopedAccess> access,
                  std::shared_ptr<ProfessionalPlaybackProxyLease> proxyRetention = nullptr);
    ~VideoPlayback();
    VideoPlayback(const VideoPlayback&) = delete;
    VideoPlayback& operator=(const VideoPlayback&) = delete;

    const std::string& url() const noexcept { return url_; }
    const std::shared_ptr<ScopedAccess>& access() const noexcept { return access_; }
    const std::shared_ptr<ProfessionalPlaybackProxyLease>& proxyRetention() const noexcept {
        return proxyRetention_;
    }

private:
    std::string url_;
    std::shared_ptr<ScopedAccess> access_;
    std::shared_ptr<ProfessionalPlaybackProxyLease> proxyRetention_;
};

}  // namespace pax
