#include "Platform/Error.h"

namespace pax {

Error::Error(std::string userMessage, std::string detail)
    : userMessage_(std::move(userMessage)), detail_(std::move(detail)) {
    what_ = detail_.empty() ? userMessage_ : userMessage_ + " (" + detail_ + ")";
}

FileSystemError::FileSystemError(std::string userMessage, std::string path, int errorCode,
                                 std::string systemMessage)
    : Error(std::move(userMessage), path + ": " + systemMessage), path_(std::move(path)), errorCode_(errorCode) {}

}  // namespace pax
