#pragma once

// The preview images of one host's photos for its remote library tab, over
// the client's preview disk cache and the session's media connection. This
// holds what the session drives; the loading itself grows here with the
// remote grid.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <string>

namespace pax {

class MediaFetching;
class PreviewDiskCache;

class PreviewLoader {
public:
    static constexpr std::int64_t sessionMemoryBudget = 67'108'864;

    PreviewLoader(std::shared_ptr<PreviewDiskCache> disk, std::string hostID, std::int64_t memoryBudget);

    const std::string& hostID() const { return hostID_; }
    std::int64_t memoryBudget() const { return memoryBudget_; }
    // Held weakly.
    void setSource(std::weak_ptr<MediaFetching> source) { source_ = std::move(source); }
    std::shared_ptr<MediaFetching> source() const { return source_.lock(); }

    // Queues again the previews that failed or were missing.
    void retryUnavailable();
    // Drops decoded previews and queued work.
    void releaseMemory();
    // Forgets everything.
    void resetAll();
    // From now on every request is refused.
    void markRevoked() { revoked_ = true; }
    bool isRevoked() const { return revoked_; }
    // Removes the host's previews and library record from disk, leaving the
    // removal marker, so nothing of it is served from disk again.
    QCoro::Task<> forgetHostOnDisk();

    int retryCount() const { return retries_; }
    int releaseCount() const { return releases_; }
    int resetCount() const { return resets_; }

private:
    std::shared_ptr<PreviewDiskCache> disk_;
    std::string hostID_;
    std::int64_t memoryBudget_;
    std::weak_ptr<MediaFetching> source_;
    bool revoked_ = false;
    int retries_ = 0;
    int releases_ = 0;
    int resets_ = 0;
};

}  // namespace pax
