#pragma once

// LibraryOriginals: filled as its logic moves out of the store's sources.
// Only the store's sources include this header.

#include "Store/LibraryStore.h"
#include "Store/StoreContext.h"

namespace pax {

class LibraryOriginals {};

}  // namespace pax
