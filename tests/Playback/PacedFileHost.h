#pragma once

// A host's side of a clip kept in a file on this computer: each request
// streams the asked bytes into the sink in chunks, no faster than a given
// rate on the machine's clock, the way a host across a slow link would.

#include "Playback/VideoTransfer.h"

#include <cstdint>
#include <filesystem>

namespace pax::testing {

// `bytesPerSecond` 0 sends as fast as the sink takes them. A request past
// the file's end gets RemoteError unavailable.
VideoTransfer::Fetch pacedFileFetch(std::filesystem::path file, std::int64_t bytesPerSecond,
                                    std::int64_t chunkBytes = 61'440);

}  // namespace pax::testing
