#pragma once

// A drive that stopped answering, as a network share whose server went away:
// a FUSE file system (run as root) whose every lookup blocks in the kernel
// until its connection is aborted. It stays in the mount table, so the store
// does not count it gone.
//
// Every wait on it is bounded: a watchdog aborts the connection should the
// code under test hang on it (90 s after the drive stopped answering), and the mount is aborted and detached
// when this object goes, at exit, and by the file system's own process when the test process dies.

#include "Database/Blob.h"

#include <QProcess>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace pax::testing {

class UnresponsiveDrive {
public:
    enum class Start {
        hung,      // never answers
        answering  // answers as an empty folder until stopAnswering()
    };
    // Mounts the drive; `error` says why when it could not.
    explicit UnresponsiveDrive(Start start = Start::hung);
    ~UnresponsiveDrive();
    UnresponsiveDrive(const UnresponsiveDrive&) = delete;
    UnresponsiveDrive& operator=(const UnresponsiveDrive&) = delete;

    bool mounted() const { return error.empty(); }
    // From now on every lookup blocks, as when the server went away.
    void stopAnswering();
    // True once a request on the drive is being held without an answer.
    bool holdingARequest() const;
    // True once the watchdog had to abort a wait on the drive.
    bool watchdogFired() const { return fired_; }
    // Fails every request held on the drive and takes it out of the mount
    // table, as the watchdog and the destructor do. A process held there
    // cannot be killed until then: end the drive before stopping one.
    void release();

    std::string error;
    // The folder that no longer answers.
    std::string path;
    // Saved while the folder still answered, as an archive added before its drive hung.
    Blob bookmark;

private:
    std::string folder_;
    QProcess daemon_;
    std::thread watchdog_;
    std::mutex watchdogLock_;
    std::condition_variable watchdogStop_;
    bool stopWatching_ = false;
    // When the watchdog aborts; unset while the drive still answers.
    std::optional<std::chrono::steady_clock::time_point> abortAt_;
    std::atomic<bool> fired_ = false;
};

}  // namespace pax::testing
