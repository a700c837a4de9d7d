/*
 * Keeps each failure's sentence, detail and joined log text as stored strings, so that what() can
 * return a pointer without building anything.
 */
#include "Platform/Error.h"

#include "Platform/MountedVolumes.h"

#include <cerrno>

namespace pax {

Error::Error(std::string userMessage, std::string detail)
    : userMessage_(std::move(userMessage)), detail_(std::move(detail)) {
    // A detail that is the sentence itself (a tool's own text) is not said twice.
    what_ = detail_.empty() || detail_ == userMessage_ ? userMessage_ : userMessage_ + " (" + detail_ + ")";
}

void Error::markDiskFull(const std::string& path) {
    diskFull_ = true;
    userMessage_ = diskFullMessage(path);
    // Rebuilt here, since the constructor joined what_ from the sentence just replaced.
    what_ = userMessage_ + " (" + detail_ + ")";
}

bool isDiskFull(const std::exception& error) noexcept {
    const auto* ours = dynamic_cast<const Error*>(&error);
    return ours && ours->isDiskFull();
}

// The base is built first, so the detail still reads `path` before path_ takes it by move.
FileSystemError::FileSystemError(std::string userMessage, std::string path, int errorCode,
                                 std::string systemMessage)
    : Error(std::move(userMessage), path + ": " + systemMessage),
      path_(std::move(path)),
      errorCode_(errorCode) {
    // Uses path_, as `path` has been moved from.
    if (errorCode == ENOSPC || errorCode == EDQUOT) markDiskFull(path_);
}

}  // namespace pax
