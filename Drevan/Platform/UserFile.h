#pragma once

// Opening a user's file for reading without ever waiting on what is not a
// regular file. A FIFO opened for reading blocks until a writer comes, and a
// device may block or never end; both stop a worker for good. The open does
// not wait (O_NONBLOCK), fstat then decides, and only a regular file is kept,
// its descriptor made blocking again for ordinary reads.

#include <filesystem>

namespace pax {

class UserFile {
public:
    // `follow`: whether a symbolic link at the last component is followed;
    // refuse it where a link was not expected (a file a walk found regular).
    enum class Links { follow, refuse };

    UserFile() = default;
    ~UserFile();
    UserFile(UserFile&& other) noexcept;
    UserFile& operator=(UserFile&& other) noexcept;
    UserFile(const UserFile&) = delete;
    UserFile& operator=(const UserFile&) = delete;

    // An invalid object when the file cannot be opened or is not a regular
    // file; errno then tells why (EINVAL for a special file, ELOOP for a
    // refused link).
    static UserFile open(const std::filesystem::path& file, Links links = Links::follow);
    // Whether open() would succeed now; the check itself never blocks.
    static bool isReadable(const std::filesystem::path& file, Links links = Links::follow);

    explicit operator bool() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    // The descriptor, now the caller's to close.
    int release();

private:
    explicit UserFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace pax
