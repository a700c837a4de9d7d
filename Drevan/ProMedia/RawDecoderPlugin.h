#pragma once

// Where the application looks for the Blackmagic RAW decoder plugin: the
// "plugins" folder beside the executable's real path, then the one in the
// data folder. Refusals of a plugin go to the log.

#include <filesystem>
#include <vector>

namespace pax::RawDecoderPlugin {

std::vector<std::filesystem::path> searchFolders();
// Points the bridge at searchFolders() and its refusals at the log; before the
// store opens, so its first question about the decoder already looks there.
void install();

}  // namespace pax::RawDecoderPlugin
