#pragma once

// LibraryBackgroundWork: filled as its logic moves out of the store's sources.
// Only the store's sources include this header.

#include "Store/LibraryStore.h"
#include "Store/StoreContext.h"

namespace pax {

class LibraryBackgroundWork {};

}  // namespace pax
