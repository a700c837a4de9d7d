#pragma once

// Opening a catalogued original for reading. A record's relative path comes
// from a walk of a drive anyone can write to, so it is opened one component
// at a time beneath the archive's folder: no component may be a link
// (O_NOFOLLOW), empty, "." or "..", nothing waits on a FIFO or a device
// (O_NONBLOCK), and only a regular file is answered. The archive's own folder
// may be a link the user chose. Blocking: call it off the main thread.

#include "Platform/Error.h"
#include "Platform/UniqueFd.h"

#include <string>
#include <string_view>

namespace pax {

// The regular file `relativePath` beneath the folder `root`, open for reading
// in blocking mode. Throws FileSystemError: errorCode EINVAL for a path that
// would leave the folder or a file that is not a regular one, ELOOP for a
// link, else the system's error.
UniqueFd openBeneath(const std::string& root, std::string_view relativePath);
UniqueFd openBeneath(int rootFolder, std::string_view relativePath);

// A regular file at `path` (its last component no link), open for reading in
// blocking mode; the same errors.
UniqueFd openRegularFile(const std::string& path);

}  // namespace pax
