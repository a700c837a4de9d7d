#include "Platform/Error.h"

namespace pax {

Error::Error(std::string userMessage, std::string detail)
    : userMessage_(std::move(userMessage)), detail_(std::move(detail)) {
    // A detail that is the sentence itself (a tool's own text) is not said twice.
    what_ = detail_.empty() || detail_ == userMessage_ ? userMessage_ : userMessage_ + " (" + detail_ + ")";
}

FileSystemError::FileSystemError(std::string userMessage, std::string path, int errorCode,
                                 std::string systemMessage)
    : Error(std::move(userMessage), path + ": " + systemMessage),
      path_(std::move(path)),
      errorCode_(errorCode) {}

}  // namespace pax
