#pragma once

// What the user made of an archive's photos, carried by relative path across
// a rebuild that deletes and re-adds them (AppDatabase::clearArchiveForRebuild
// keeps it). Collection memberships come back by themselves as each file is
// added again; a chosen key photo comes back here once its stack has formed
// anew with the same members.

#include "Database/Sqlite.h"

#include <cstdint>

namespace pax::carryover {

// Makes each carried key photo of the archive whose stack now holds the same
// members (by path) as when it was chosen the stack's key photo again.
void restoreStackChoices(Connection& connection, std::int64_t archiveId);

// Forgets the memberships still carried for files that did not come back;
// answers how many files that was.
std::int64_t dropMemberships(Connection& connection, std::int64_t archiveId);

}  // namespace pax::carryover
