/*
 * Closes the held descriptor on destruction or replacement; resetting to the same number keeps it
 * open.
 */
#include "Platform/UniqueFd.h"

#include <unistd.h>

namespace pax {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

UniqueFd::~UniqueFd() {
    reset();
}

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

}  // namespace pax
