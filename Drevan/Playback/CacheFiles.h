#pragma once

// The file calls of the video cache and the transfer, relative to open folders
// so that nothing below a folder the cache opened is reached through a link.
// Blocking; run them off the main thread.

#include "Platform/UniqueFd.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pax {

// A folder by path (links on the way are followed); invalid on failure.
UniqueFd openFolder(const std::filesystem::path& folder);
// A folder inside `folder`, not when `name` is a link; invalid on failure.
UniqueFd openFolderAt(int folder, const std::string& name);
// Makes `name` inside `folder` unless it is there already (as anything).
// Throws FileSystemError (naming `path`) for any other failure.
void makeFolderAt(int folder, const std::string& name, const std::filesystem::path& path);
// The names in a folder in listing order, hidden ones (a leading dot) left out
// unless asked for.
std::vector<std::string> listNames(int folder, bool hidden = false);
// A regular file's contents, not through a link, when at most `limit` bytes.
std::optional<std::string> readSmallFileAt(int folder, const std::string& name, std::int64_t limit);
bool isRegularFileAt(int folder, const std::string& name);
// Deletes a file, or a folder with everything in it; a link goes, its target
// stays. Failures are ignored.
void removeItemAt(int folder, const std::string& name) noexcept;
// Replaces whatever is at `name` by a new empty file of `length` bytes (sparse).
// Throws FileSystemError (naming `path`).
void createSizedFileAt(int folder, const std::string& name, std::int64_t length,
                       const std::filesystem::path& path);
// Flushes a file's bytes to the disk; false when that failed.
bool flushFileData(const std::filesystem::path& file);

}  // namespace pax
