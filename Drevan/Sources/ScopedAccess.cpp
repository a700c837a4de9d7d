#include "Sources/ScopedAccess.h"
#include "Platform/ThreadPools.h"

#include <QThreadPool>

#include <unistd.h>

namespace pax {

namespace {

std::mutex handlersLock;
ScopedAccess::Handlers& handlers() {
    static ScopedAccess::Handlers current;
    return current;
}

bool defaultStart(const std::string& url) {
    return !url.empty() && ::access(url.c_str(), R_OK) == 0;
}

}  // namespace

void ScopedAccess::setHandlersForTesting(Handlers replacement) {
    std::lock_guard lock(handlersLock);
    handlers() = std::move(replacement);
}

ScopedAccess::ScopedAccess(std::string url) : url_(std::move(url)) {
    std::function<bool(const std::string&)> start;
    {
        std::lock_guard lock(handlersLock);
        start = handlers().start;
    }
    didStartAccess_ = start ? start(url_) : defaultStart(url_);
}

ScopedAccess::~ScopedAccess() {
    stop();
}

void ScopedAccess::stop() noexcept {
    std::lock_guard lock(invalidatedLock_);
    if (invalidated_) return;
    invalidated_ = true;
    if (!didStartAccess_) return;
    std::function<void(const std::string&)> stopStep;
    {
        std::lock_guard guard(handlersLock);
        stopStep = handlers().stop;
    }
    if (stopStep) stopStep(url_);
}

ProfessionalPlaybackProxyLease::ProfessionalPlaybackProxyLease(std::function<void()> giveBack)
    : giveBack_(std::move(giveBack)) {}

ProfessionalPlaybackProxyLease::ProfessionalPlaybackProxyLease(std::filesystem::path url,
                                                               std::function<void()> giveBack)
    : url_(std::move(url)), giveBack_(std::move(giveBack)) {}

ProfessionalPlaybackProxyLease::~ProfessionalPlaybackProxyLease() {
    release();
}

std::function<void()> ProfessionalPlaybackProxyLease::take() noexcept {
    std::lock_guard lock(lock_);
    if (released_) return {};
    released_ = true;
    return std::move(giveBack_);
}

void ProfessionalPlaybackProxyLease::release() noexcept {
    // Giving a proxy back may wait on the disk: never on the application's global pool.
    if (auto action = take()) threadPool(Pool::blocking).start(std::move(action));
}

void ProfessionalPlaybackProxyLease::releaseAndWait() noexcept {
    if (auto action = take()) action();
}

VideoPlayback::VideoPlayback(std::string url, std::shared_ptr<ScopedAccess> access,
                             std::shared_ptr<ProfessionalPlaybackProxyLease> proxyRetention)
    : url_(std::move(url)), access_(std::move(access)), proxyRetention_(std::move(proxyRetention)) {}

VideoPlayback::~VideoPlayback() {
    if (access_) access_->stop();
    if (proxyRetention_) proxyRetention_->release();
}

}  // namespace pax
