#pragma once

// One element of a folder walk's stream: a media file found under an archive
// root, or (with isIndexable false) a progress mark carrying only the running
// counters. It lives beside the catalogue because the scan-state writes read it
// and the Database area may not depend on Sources.

#include "Platform/Date.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

namespace pax {

struct ScannedFile {
    std::string relativePath;   // "/"-separated below the archive root, no leading "/"
    std::string fileName;       // last path component, case unchanged
    std::string fileExtension;  // path extension, lower-cased by the walk
    std::int64_t fileSize = 0;  // bytes; 0 when alreadyIndexed
    std::optional<Date> modifiedAt;
    bool alreadyIndexed = false;
    bool isIndexable = false;
    std::int64_t filesTraversed = 0;
    std::int64_t bytesTraversed = 0;

    bool operator==(const ScannedFile&) const = default;
};

// The lower-case extensions treated as video before a record has been
// processed: "mov", "mp4", "m4v", "braw" and the container extensions. Built
// once on first use; safe to read from any thread.
const std::unordered_set<std::string>& videoFileExtensions();

}  // namespace pax
