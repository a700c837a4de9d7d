/*
 * Opens a file for reading and owns its descriptor until it is moved, released or destroyed. A
 * descriptor of -1 marks an object without a file, so moving or releasing sets it and the
 * destructor then closes nothing.
 */
#include "Platform/UserFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <utility>

namespace pax {

UserFile::~UserFile() {
    if (fd_ >= 0) ::close(fd_);
}

UserFile::UserFile(UserFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UserFile& UserFile::operator=(UserFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

int UserFile::release() {
    return std::exchange(fd_, -1);
}

UserFile UserFile::open(const std::filesystem::path& file, Links links) {
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (links == Links::refuse) flags |= O_NOFOLLOW;
    int fd;
    do fd = ::open(file.c_str(), flags);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return {};
    // Takes ownership at once, so each early return below closes the descriptor.
    UserFile opened(fd);
    struct stat values {};
    if (::fstat(fd, &values) != 0) return {};
    if (!S_ISREG(values.st_mode)) {
        errno = EINVAL;
        return {};
    }
    // Clears only the O_NONBLOCK bit and writes the other status flags back as read.
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return {};
    return opened;
}

bool UserFile::isReadable(const std::filesystem::path& file, Links links) {
    return static_cast<bool>(open(file, links));
}

}  // namespace pax
