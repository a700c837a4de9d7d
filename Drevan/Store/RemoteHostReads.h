#pragma once

// Reads of the library store that only the remote host makes: the filter
// catalogue a device's popovers offer, read once per library revision through
// the store's remote catalogue cache, and keyword suggestions with the Photos
// library's part decided by the caller. Each hands on to the LibraryStore
// member of the same name, which is where the remote host's face is listed.

#include "Store/LibraryReadKeys.h"
#include "Store/StoreRecords.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pax {

class LibraryStore;

// The distinct extensions, cameras, lenses and tags of the complete photos of
// `roots` narrowed to the scope and folder, or to the collection. Four empty
// lists without a database; a failed cached read (an overloaded cache, a
// failed load) is thrown. Main thread.
QCoro::Task<LibraryFilterCatalog> remoteFilterCatalog(LibraryStore& store, IDSet roots, OptionalID scope,
                                                      std::optional<std::string> folderPath,
                                                      OptionalID collection);

// Up to `limit` words of the fixed vocabulary nearest the scope's centroid; a
// whole-library scope leaves the Photos library out unless
// `includePhotosLibrary`. Main thread.
QCoro::Task<std::vector<QString>> rankKeywordSuggestions(LibraryStore& store, OptionalID archiveID,
                                                         std::optional<std::string> folderPath,
                                                         std::int64_t limit, bool includePhotosLibrary);

}  // namespace pax
