/*
 * Gives a test a tmpfs whose free space it controls through a ballast file and remounts. fill()
 * grows the ballast until nothing more fits and release() deletes it, while resize() and
 * shrinkToFull() change the limit of the mounted volume without losing its files. integrityOf()
 * stands apart: it asks the sqlite3 program about a database, which may be one that met the full
 * volume.
 */
#include "support/FullVolume.h"

#include <QProcess>
#include <QString>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace pax::testing {

// A throw from here leaves nothing to unmount, as the mount is the last step; a folder made for it
// remains.
FullVolume::FullVolume(std::filesystem::path folder, const std::string& size)
    : mountPoint_(std::move(folder)), ballast_(mountPoint_ / ".ballast") {
    if (::geteuid() != 0) throw std::runtime_error("mounting a tmpfs needs root: run the tests as root");
    std::filesystem::create_directories(mountPoint_);
    const std::string options = "size=" + size;
    if (::mount("tmpfs", mountPoint_.c_str(), "tmpfs", 0, options.c_str()) != 0)
        throw std::runtime_error("a tmpfs cannot be mounted at " + mountPoint_.string() + ": " +
                                 std::strerror(errno));
}

FullVolume::~FullVolume() {
    ::umount2(mountPoint_.c_str(), MNT_DETACH);
}

void FullVolume::fill() {
    const int fd = ::open(ballast_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("no ballast file: " + std::string(std::strerror(errno)));
    // Large pieces first, then ever smaller ones, down to the last page.
    std::vector<char> bytes(1 << 20, 'x');
    // Pieces go 1048576, 262144, 65536 and so on down to 4 and 1. A short or failed write ends one
    // size and the next tries what is left; after 1 the division gives 0 and the loop stops.
    // Appending means a second fill(), after a resize() say, adds to the same ballast.
    for (std::size_t piece = bytes.size(); piece >= 1; piece /= 4)
        while (::write(fd, bytes.data(), piece) == static_cast<ssize_t>(piece)) {
        }
    ::close(fd);
}

// Removing a ballast that does not exist is no error, so this may be called without a fill()
// before it.
void FullVolume::release() {
    std::filesystem::remove(ballast_);
}

void FullVolume::resize(const std::string& size) {
    const std::string options = "size=" + size;
    if (::mount("tmpfs", mountPoint_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) != 0)
        throw std::runtime_error("the tmpfs at " + mountPoint_.string() + " cannot take size " + size + ": " +
                                 std::strerror(errno));
}

void FullVolume::shrinkToFull() {
    // What the files take can grow between the reading and the remount,
    // which then refuses the smaller size: read again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct statvfs volume {};
        if (::statvfs(mountPoint_.c_str(), &volume) != 0)
            throw std::runtime_error("no statvfs of " + mountPoint_.string() + ": " + std::strerror(errno));
        // Bytes in use: with 16384 blocks of 4096 bytes and 16000 free, 384 * 4096 = 1572864
        // becomes the new size.
        const auto used = static_cast<unsigned long long>(volume.f_blocks - volume.f_bfree) * volume.f_frsize;
        const std::string options = "size=" + std::to_string(used);
        if (::mount("tmpfs", mountPoint_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0) {
            fill();
            return;
        }
        // EINVAL is the refusal worth another reading; any other error ends the attempts at once.
        if (errno != EINVAL) break;
    }
    throw std::runtime_error("the tmpfs at " + mountPoint_.string() +
                             " cannot shrink: " + std::strerror(errno));
}

// Reads through a separate process, so the test's own connections are not involved. A locked
// database is retried for up to 10 s, within the 30 s given to the whole run; the fixed message
// also comes back when sqlite3 cannot be started.
std::string integrityOf(const std::filesystem::path& database) {
    QProcess process;
    process.start(QStringLiteral("sqlite3"),
                  {QStringLiteral("-cmd"), QStringLiteral(".timeout 10000"),
                   QString::fromStdString(database.string()), QStringLiteral("PRAGMA integrity_check")});
    if (!process.waitForFinished(30000)) return "sqlite3 did not answer";
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed().toStdString();
}

}  // namespace pax::testing
