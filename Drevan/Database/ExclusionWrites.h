#pragma once

// The catalogue writes of a change of an archive's skipped folders, for a
// caller that runs them, with the archive's own row, in one transaction of its
// own (AppDatabase's members of the same names each open one).

#include "Database/Sqlite.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace pax::exclusionwrites {

// Deletes every row under the folders (with their tags and collection
// memberships); returns the removed ids in folder order.
std::vector<std::int64_t> removePhotosUnderFolders(Connection& connection, std::int64_t archiveId,
                                                   const std::vector<std::string>& folders);

// Records the observed folder times and forgets the states of the removed
// subtrees (with every folder above them) and of the missing folders.
void updateFolderStates(Connection& connection, std::int64_t archiveId,
                        const std::unordered_map<std::string, double>& observed,
                        const std::vector<std::string>& removed, const std::vector<std::string>& missing);

}  // namespace pax::exclusionwrites
