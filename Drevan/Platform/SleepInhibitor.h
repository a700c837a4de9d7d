#pragma once

// The one way this application keeps the computer from idle sleep: a logind
// "sleep:idle" inhibitor in block mode, held for as long as its descriptor is
// open. Indexing and sharing both take theirs here. Main thread.

#include <optional>
#include <string>

namespace pax::SleepInhibitor {

// The descriptor that holds a new inhibitor for `why`; nothing without a
// system bus or logind answering.
std::optional<int> take(const std::string& why);
// Closes the descriptor, which ends its inhibitor.
void release(int descriptor);

}  // namespace pax::SleepInhibitor
