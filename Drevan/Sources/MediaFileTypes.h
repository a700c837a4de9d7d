#pragma once

// The fixed extension tables by which the whole system classifies files, the
// folder names a walk leaves alone by default, and the test that keeps
// TypeScript declaration files out although they share "ts" with a video
// container. Extensions are lower case without a dot; callers lower-case
// before asking. Every table is built once and read without locking.

#include <string>
#include <string_view>
#include <unordered_set>

namespace pax::MediaFileTypes {

using Table = std::unordered_set<std::string>;

const Table& rawExtensions();
const Table& imageExtensions();
const Table& containerVideoExtensions();
// "mov", "mp4", "m4v", "braw" and every container extension.
const Table& videoExtensions();
const Table& mediaToolVideoExtensions();
const Table& playbackCopyVideoExtensions();
// Folder names, exact case.
const Table& skippedFolderNames();

bool isDeclarationFileName(std::string_view fileName);

// Lower-cased extension of a file name ("" when it has none). A leading dot
// alone does not start an extension: ".profile" has none.
std::string lowercasedExtension(std::string_view fileName);

}  // namespace pax::MediaFileTypes
