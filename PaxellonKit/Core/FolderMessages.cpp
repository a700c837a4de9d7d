/*
 * Builds one level of a folder tree out of flat counts per path, and converts the folder messages
 * to and from JSON. Paths are handled as text, without touching the file system. aggregatedCounts
 * adds each count to the folder and its ancestors; childFolders then picks the direct children of
 * a parent from such a map. It lists just the keys it finds, so a map without entries for the
 * folders in between would leave them out.
 */
#include "PaxellonKit/Core/FolderMessages.h"

#include "PaxellonKit/Core/RemoteJSONFields.h"
#include "PaxellonKit/Core/RemoteOp.h"

#include <unicode/locid.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <memory>
#include <set>

namespace pax {

bool FolderRequestDTO::isValid() const {
    // Measures the path as received, slashes at the ends included, not the normalized one.
    return !folderPath || folderPath->size() <= static_cast<std::size_t>(RemoteLimits::maxFolderPathBytes);
}

std::optional<std::string> FolderRequestDTO::normalizedPath() const {
    // The qualifier is needed: a bare name would find this member function, which takes no
    // argument.
    return FolderTree::normalizedPath(folderPath);
}

namespace FolderTree {
namespace {

struct CollatorCloser {
    void operator()(UCollator* collator) const { ucol_close(collator); }
};

// A collator of the process locale comparing as a file browser does.
std::unique_ptr<UCollator, CollatorCloser> fileNameCollator() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCollator, CollatorCloser> collator(
        ucol_open(icu::Locale::getDefault().getName(), &status));
    if (U_FAILURE(status) || !collator) {
        // ICU calls do nothing when the status passed in already holds a failure, so it is cleared
        // before the second try.
        status = U_ZERO_ERROR;
        collator.reset(ucol_open("", &status));
    }
    // Null is a permitted result; childFolders then orders by path alone.
    if (!collator) return collator;
    status = U_ZERO_ERROR;
    ucol_setStrength(collator.get(), UCOL_SECONDARY);  // letter case ignored
    // Runs of digits compare by value, so "img2" comes before "img10".
    ucol_setAttribute(collator.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    return collator;
}

}  // namespace

// An absent path, an empty one and one of slashes alone all mean the root and give no value.
// Slashes inside stay as they are: "/a//b/" becomes "a//b".
std::optional<std::string> normalizedPath(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    const std::size_t first = path->find_first_not_of('/');
    if (first == std::string::npos) return std::nullopt;
    const std::size_t last = path->find_last_not_of('/');
    // For "/a/b/" first is 1 and last is 3, so three characters are taken: "a/b".
    return path->substr(first, last - first + 1);
}

std::string folderName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<std::string> parentPath(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    // A slash at index 0 would leave an empty parent, so such a path counts as top level. Any
    // parent returned is shorter than its path, which is what ends the loop in aggregatedCounts.
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    return std::string(path.substr(0, slash));
}

std::map<std::string, std::int64_t> aggregatedCounts(
    const std::vector<std::pair<std::string, std::int64_t>>& counts) {
    std::map<std::string, std::int64_t> totals;
    for (const auto& [path, count] : counts) {
        std::optional<std::string> folder = normalizedPath(path);
        // Walks from the folder up to its top level. Counts of 2 for "a/b" and 1 for "a" give
        // "a/b" 2 and "a" 3; a path listed twice is added up.
        while (folder) {
            totals[*folder] += count;
            folder = parentPath(*folder);
        }
    }
    return totals;
}

Children childFolders(const std::optional<std::string>& parent,
                      const std::map<std::string, std::int64_t>& counts, std::int64_t limit) {
    const std::optional<std::string> normalized = normalizedPath(parent);
    std::set<std::string, std::less<>> withSubfolders;
    // Pointers into `counts`, which is not changed here, so they hold until the results are built.
    std::vector<const std::pair<const std::string, std::int64_t>*> candidates;
    // One pass collects the candidates and notes which folders are a parent of some key. Whether a
    // candidate has subfolders is known only after the last key, so the results are built
    // afterwards.
    for (const auto& entry : counts) {
        const std::string& key = entry.first;
        const std::size_t slash = key.rfind('/');
        // The same rule as in parentPath, without making a string for each key; the two must
        // agree.
        const bool hasParent = slash != std::string::npos && slash > 0;
        if (hasParent) {
            const std::string_view above(key.data(), slash);
            withSubfolders.emplace(above);
            // The whole parent has to match, so for "a" the key "a/b" is taken and "a/b/c" is not.
            if (normalized && above == *normalized) candidates.push_back(&entry);
        } else if (!normalized) {
            candidates.push_back(&entry);
        }
    }
    Children result;
    result.folders.reserve(candidates.size());
    for (const auto* entry : candidates)
        result.folders.push_back(
            {entry->first, folderName(entry->first), entry->second, withSubfolders.contains(entry->first)});

    const auto collator = fileNameCollator();
    std::stable_sort(
        result.folders.begin(), result.folders.end(), [&](const FolderDTO& a, const FolderDTO& b) {
            if (collator) {
                UErrorCode status = U_ZERO_ERROR;
                const UCollationResult order =
                    ucol_strcollUTF8(collator.get(), a.name.data(), static_cast<int32_t>(a.name.size()),
                                     b.name.data(), static_cast<int32_t>(b.name.size()), &status);
                // A failed comparison and names that differ in letter case alone fall through to
                // the path, which keeps the order definite.
                if (U_SUCCESS(status) && order != UCOL_EQUAL) return order == UCOL_LESS;
            }
            return a.path < b.path;  // UTF-8 byte order is code point order
        });
    // Raised to 0 before the cast, as -1 would turn into a huge unsigned number. A limit of 0
    // gives an empty list, marked truncated if there were children.
    const auto keep = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
    if (result.folders.size() > keep) {
        // Cut after sorting, so the first folders in display order are the ones kept.
        result.folders.resize(keep);
        result.isTruncated = true;
    }
    return result;
}

}  // namespace FolderTree

using namespace jsonfield;

void toJSON(nlohmann::json& json, const FolderRequestDTO& v) {
    json = Value::object();
    put(json, "archiveID", v.archiveID);
    put(json, "folderPath", v.folderPath);
}

void fromJSON(const nlohmann::json& json, FolderRequestDTO& v) {
    object(json);
    v.archiveID = required<std::int64_t>(json, "archiveID");
    // Kept as received; normalizedPath() gives the cleaned form.
    v.folderPath = optional<std::string>(json, "folderPath");
}

void toJSON(nlohmann::json& json, const FolderDTO& v) {
    json = Value::object();
    put(json, "path", v.path);
    put(json, "name", v.name);
    put(json, "itemCount", v.itemCount);
    put(json, "hasSubfolders", v.hasSubfolders);
}

void fromJSON(const nlohmann::json& json, FolderDTO& v) {
    object(json);
    v.path = required<std::string>(json, "path");
    v.name = required<std::string>(json, "name");
    v.itemCount = required<std::int64_t>(json, "itemCount");
    v.hasSubfolders = required<bool>(json, "hasSubfolders");
}

void toJSON(nlohmann::json& json, const FolderListDTO& v) {
    json = Value::object();
    put(json, "libraryRevision", v.libraryRevision);
    put(json, "archiveID", v.archiveID);
    put(json, "folderPath", v.folderPath);
    put(json, "folders", v.folders);
    put(json, "isTruncated", v.isTruncated);
}

void fromJSON(const nlohmann::json& json, FolderListDTO& v) {
    object(json);
    v.libraryRevision = required<std::int64_t>(json, "libraryRevision");
    v.archiveID = required<std::int64_t>(json, "archiveID");
    v.folderPath = optional<std::string>(json, "folderPath");
    v.folders = required<std::vector<FolderDTO>>(json, "folders");
    v.isTruncated = required<bool>(json, "isTruncated");
}

}  // namespace pax
