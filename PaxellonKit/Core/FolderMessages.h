#pragma once

// Folder listings of one archive, level by level, and the pure path helpers
// both ends share. Folder paths are relative, "/"-separated, without leading
// or trailing "/"; the archive root is the absent path.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pax {

struct FolderRequestDTO {
    std::int64_t archiveID = 0;
    std::optional<std::string> folderPath;

    bool operator==(const FolderRequestDTO&) const = default;

    // An absent path, or one of at most 2,048 UTF-8 bytes.
    bool isValid() const;
    std::optional<std::string> normalizedPath() const;
};

struct FolderDTO {
    std::string path;
    std::string name;
    std::int64_t itemCount = 0;
    bool hasSubfolders = false;

    bool operator==(const FolderDTO&) const = default;
};

struct FolderListDTO {
    std::int64_t libraryRevision = 0;
    std::int64_t archiveID = 0;
    std::optional<std::string> folderPath;
    std::vector<FolderDTO> folders;
    bool isTruncated = false;

    bool operator==(const FolderListDTO&) const = default;
};

namespace FolderTree {

// The path without leading and trailing "/"; absent when nothing remains.
std::optional<std::string> normalizedPath(const std::optional<std::string>& path);
std::string folderName(std::string_view path);
std::optional<std::string> parentPath(std::string_view path);
// Totals per folder including everything below it; the root gets no entry.
std::map<std::string, std::int64_t> aggregatedCounts(
    const std::vector<std::pair<std::string, std::int64_t>>& counts);

struct Children {
    std::vector<FolderDTO> folders;
    bool isTruncated = false;
};
// The children of `parent` among the keys of `counts`, ordered by name as a
// file browser orders them (the process locale, case ignored, numbers by
// value), equal names by path; at most max(limit, 0) of them.
Children childFolders(const std::optional<std::string>& parent,
                      const std::map<std::string, std::int64_t>& counts, std::int64_t limit);

}  // namespace FolderTree

void toJSON(nlohmann::json& json, const FolderRequestDTO& value);
void fromJSON(const nlohmann::json& json, FolderRequestDTO& value);
void toJSON(nlohmann::json& json, const FolderDTO& value);
void fromJSON(const nlohmann::json& json, FolderDTO& value);
void toJSON(nlohmann::json& json, const FolderListDTO& value);
void fromJSON(const nlohmann::json& json, FolderListDTO& value);

}  // namespace pax
