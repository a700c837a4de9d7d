/*
 * Mounts a FUSE file system served by a Python child process and ends waits on it by writing to
 * the connection's abort file under /sys/fs/fuse/connections. The constructor works step by step
 * and returns at the first failure with `error` set; `folder_` and `path` are filled in only once
 * their folder exists, so the cleanup can tell how far it got. A watchdog thread sleeps until a
 * deadline is set, then aborts the connection. Facts about the mount come from the mount table or
 * from flag files beside the mount point, since touching the drive itself could block.
 */
#include "UnresponsiveDrive.h"

#include "Sources/SecurityScopedBookmarkStore.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

namespace pax::testing {

namespace {

const char* const connectionsFolder = "/sys/fs/fuse/connections";
// How long the code under test may wait on the drive once it stopped answering.
constexpr auto watchdogLimit = std::chrono::seconds(90);

std::vector<std::vector<std::string>> mountTable() {
    std::vector<std::vector<std::string>> rows;
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::vector<std::string> row;
        for (std::string field; fields >> field;) row.push_back(field);
        rows.push_back(std::move(row));
    }
    return rows;
}

// The FUSE connection of the mount at `point` (its device minor), read from
// the mount table: looking at the mount point itself would block.
std::optional<std::string> fuseConnectionOf(const std::string& point) {
    for (const auto& row : mountTable()) {
        // Field 4 is the mount point and field 2 the device, written as major:minor.
        if (row.size() < 9 || row[4] != point) continue;
        const auto dash = std::find(row.begin(), row.end(), "-");
        // The number of optional fields before the dash varies, so the type is found from the
        // dash. The prefix match accepts both "fuse" and "fuse.subtype".
        if (dash == row.end() || dash + 1 == row.end() || dash[1].rfind("fuse", 0) != 0) continue;
        // A device of "0:57" gives "57", the name of the connection's folder.
        return row[2].substr(row[2].find(':') + 1);
    }
    return std::nullopt;
}

bool fuseControlMounted() {
    for (const auto& row : mountTable())
        if (row.size() > 4 && row[4] == connectionsFolder) return true;
    return false;
}

// Fails every request still waiting on the mount's connection and all later ones.
bool abortConnection(const std::string& point) {
    const auto connection = fuseConnectionOf(point);
    if (!connection) return false;
    const std::string file = std::string(connectionsFolder) + "/" + *connection + "/abort";
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (descriptor < 0) return false;
    const bool written = ::write(descriptor, "1", 1) == 1;
    ::close(descriptor);
    return written;
}

// Aborts before detaching: the connection number is read from the mount's row, which the detach
// removes. Both results are ignored, so a second call for the same point does no harm.
void releaseMount(const std::string& point) {
    abortConnection(point);
    ::umount2(point.c_str(), MNT_DETACH);
}

// Mounts not yet released, for the exit guard.
std::mutex liveMountsLock;
std::set<std::string>& liveMounts() {
    static std::set<std::string> mounts;
    return mounts;
}

void releaseLiveMounts() {
    std::lock_guard lock(liveMountsLock);
    for (const auto& point : liveMounts()) releaseMount(point);
    liveMounts().clear();
}

}  // namespace

UnresponsiveDrive::UnresponsiveDrive(Start start) {
    static const bool guarded = std::atexit(releaseLiveMounts) == 0;
    if (!guarded) {
        error = "the exit guard could not be set";
        return;
    }
    if (::geteuid() != 0) {
        error = "mounting a FUSE file system needs root";
        return;
    }
    // Without the control file system there is no abort file, so this has to succeed before a
    // drive that can block is mounted.
    if (!fuseControlMounted() && ::mount("fusectl", connectionsFolder, "fusectl", 0, nullptr) != 0) {
        error = std::string("fusectl: ") + std::strerror(errno);
        return;
    }
    char pattern[] = "/mnt/paxellon-unresponsive-XXXXXX";
    if (!::mkdtemp(pattern)) {
        error = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    folder_ = pattern;
    // The mount point lies one level down, so the flag files beside it stay reachable while the
    // drive blocks.
    const std::string drive = folder_ + "/drive";
    if (::mkdir(drive.c_str(), 0700) != 0) {
        error = std::string("mkdir: ") + std::strerror(errno);
        return;
    }
    path = drive;
    // A hung drive would block the lookup, so the bookmark is made while this is still a plain
    // folder.
    if (start == Start::hung) bookmark = SecurityScopedBookmarkStore::makeBookmark(path);

    daemon_.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments{QStringLiteral(PAXELLON_STORE_TEST_SCRIPTS "/unresponsive_fuse.py"),
                          QString::fromStdString(path)};
    if (start == Start::answering)
        arguments << QString::fromStdString("--answer-until=" + folder_ + "/stop-answering");
    arguments << QString::fromStdString("--mark-hang=" + folder_ + "/holding");
    daemon_.start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!daemon_.waitForStarted(10'000)) {
        error = "the FUSE file system did not start";
        return;
    }
    // Polls for at most 400 times 50 ms, about 20 s.
    for (int attempt = 0; attempt < 400 && !fuseConnectionOf(path); ++attempt) {
        if (daemon_.state() == QProcess::NotRunning) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!fuseConnectionOf(path)) {
        error = "the FUSE file system did not mount: " + daemon_.readAll().toStdString();
        return;
    }
    {
        std::lock_guard lock(liveMountsLock);
        liveMounts().insert(path);
    }
    // Of the mounted share, as an archive added while its server ran.
    if (start == Start::answering) bookmark = SecurityScopedBookmarkStore::makeBookmark(path);
    // Set before the thread exists, so no lock is needed. An answering drive leaves it unset, and
    // the watchdog waits for stopAnswering().
    if (start == Start::hung) abortAt_ = std::chrono::steady_clock::now() + watchdogLimit;
    watchdog_ = std::thread([this] {
        std::unique_lock lock(watchdogLock_);
        for (;;) {
            if (stopWatching_) return;
            if (!abortAt_) {
                // Has no predicate: after any wake-up, even a spurious one, the loop checks both
                // conditions again.
                watchdogStop_.wait(lock);
                continue;
            }
            // True means the object is going; false means the deadline passed first.
            if (watchdogStop_.wait_until(lock, *abortAt_, [this] { return stopWatching_; })) return;
            // Set before the abort, so that a caller whose blocked call fails because of it
            // already finds watchdogFired() true.
            fired_ = true;
            abortConnection(path);
            return;
        }
    });
}

void UnresponsiveDrive::stopAnswering() {
    std::ofstream(folder_ + "/stop-answering") << "1";
    {
        std::lock_guard lock(watchdogLock_);
        // A repeated call keeps the first deadline instead of pushing it back.
        if (!abortAt_) abortAt_ = std::chrono::steady_clock::now() + watchdogLimit;
    }
    watchdogStop_.notify_all();
}

bool UnresponsiveDrive::holdingARequest() const {
    return !folder_.empty() && ::access((folder_ + "/holding").c_str(), F_OK) == 0;
}

void UnresponsiveDrive::release() {
    if (path.empty()) return;
    releaseMount(path);
    std::lock_guard lock(liveMountsLock);
    liveMounts().erase(path);
}

// The order matters: the watchdog is joined while the members it uses still live, and the mount is
// released before waiting for the process, which may have requests pending. rmdir removes nothing
// but empty folders, so a mount that is still there is not emptied through it.
UnresponsiveDrive::~UnresponsiveDrive() {
    if (watchdog_.joinable()) {
        {
            std::lock_guard lock(watchdogLock_);
            // Set under the lock, so the change cannot slip in between the watchdog's check and
            // its wait and be missed.
            stopWatching_ = true;
        }
        watchdogStop_.notify_all();
        watchdog_.join();
    }
    release();
    if (daemon_.state() != QProcess::NotRunning && !daemon_.waitForFinished(5'000)) {
        daemon_.kill();
        daemon_.waitForFinished(5'000);
    }
    if (!path.empty()) ::rmdir(path.c_str());
    if (!folder_.empty()) {
        ::unlink((folder_ + "/stop-answering").c_str());
        ::unlink((folder_ + "/holding").c_str());
        ::rmdir(folder_.c_str());
    }
}

}  // namespace pax::testing
