#pragma once

#include <exception>
#include <string>

namespace pax {

// Base of every failure the application reports. `userMessage()` is the English
// sentence a view shows; `what()` adds the technical detail for logs.
class Error : public std::exception {
public:
    explicit Error(std::string userMessage, std::string detail = {});

    const std::string& userMessage() const noexcept { return userMessage_; }
    const std::string& detail() const noexcept { return detail_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::string userMessage_;
    std::string detail_;
    std::string what_;
};

// A file-system operation failed; carries the path and the system's message.
class FileSystemError : public Error {
public:
    FileSystemError(std::string userMessage, std::string path, int errorCode, std::string systemMessage);

    const std::string& path() const noexcept { return path_; }
    int errorCode() const noexcept { return errorCode_; }

private:
    std::string path_;
    int errorCode_;
};

}  // namespace pax
