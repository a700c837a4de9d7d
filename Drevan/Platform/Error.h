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
    // A write found no room on its disk: the user message says which disk is full.
    bool isDiskFull() const noexcept { return diskFull_; }

protected:
    // Says that the disk holding `path` is full instead of the sentence given.
    void markDiskFull(const std::string& path);

private:
    std::string userMessage_;
    std::string detail_;
    std::string what_;
    bool diskFull_ = false;
};

// Whether the failure is a write that found its disk full (SQLITE_FULL, ENOSPC, EDQUOT).
bool isDiskFull(const std::exception& error) noexcept;

// A file-system operation failed; carries the path and the system's message.
// ENOSPC and EDQUOT read as the disk holding the path being full.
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
