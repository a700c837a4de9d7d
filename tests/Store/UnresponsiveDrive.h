#pragma once

// A drive that stopped answering, as a network share whose server went away:
// a FUSE file system (run as root) whose every lookup blocks in the kernel
// until its connection is aborted. It stays in the mount table, so the store
// does not count it gone.
//
// Every wait on it is bounded: a watchdog aborts the connection should the
// code under test hang on it, and the mount is aborted and detached when this
// object goes, at exit, and by the file system's own process when the test
// process dies.

#include "Database/Blob.h"

#include <QProcess>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace pax::testing {

class UnresponsiveDrive {
public:
    // Mounts the drive; `error` says why when it could not.
    UnresponsiveDrive();
    ~UnresponsiveDrive();
    UnresponsiveDrive(const UnresponsiveDrive&) = delete;
    UnresponsiveDrive& operator=(const UnresponsiveDrive&) = delete;

    bool mounted() const { return error.empty(); }
    // True once the watchdog had to abort a wait on the drive.
    bool watchdogFired() const { return fired_; }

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
    std::atomic<bool> fired_ = false;
};

}  // namespace pax::testing
