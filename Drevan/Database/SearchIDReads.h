#pragma once

// The id reads of a search preparation: one statement over a list of record
// ids that a newer preparation can stop at once, even mid-statement.

#include "Database/Sqlite.h"
#include "Platform/Cancellation.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pax {

// One read on `connection`: `ids` bound first as the text of a JSON array
// ("[1,2]", "[]" for none), then `arguments` in order; the first column of
// every row, in row order. Throws CancelledError once `token` is (or becomes)
// set, also when it stops the running statement; a database fault throws
// DatabaseError.
std::vector<std::int64_t> readIDsCancellable(Connection& connection, const CancellationToken& token,
                                             const std::vector<std::int64_t>& ids, const std::string& sql,
                                             const Arguments& arguments);

}  // namespace pax
