#pragma once

// What the viewer and the detail pane read and change of the catalogue beyond
// LibraryStore's browse reads: a stack's photos, a photo's tags, a video's
// transcript, the id reads of a search preparation, and the key photo of a
// stack. Views reach the catalogue only through these and the store's own
// operations, never through its pools, so that a write follows the store's
// rules: the library revision moves on (the revision's read caches and every
// browse list follow) and a refused write leaves the store's notice.
//
// Main thread, like the store. Each belongs to the store's task scope: once the
// store is gone it ends at its next wait, and whoever awaits it gets
// CancelledError.

#include "Database/Photo.h"
#include "Database/Sqlite.h"
#include "Platform/Cancellation.h"
#include "Platform/TaskScope.h"
#include "Video/Transcript.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pax {

class LibraryStore;

namespace store {

// The photos of a stack in stack order whatever the grouping settings (the
// viewer's frames strip), without embeddings; nothing without a database or
// after a failed read.
ScopedTask<std::optional<std::vector<Photo>>> stackPhotos(LibraryStore& store, std::int64_t stackID);

// Makes the photo its stack's key photo. True once written, and then the
// library revision has moved on. A refused write leaves the notice "Couldn't
// set the key photo…" and answers false; a photo without an id or a stack, or
// a library not open, writes nothing and answers false.
ScopedTask<bool> setKeyPhoto(LibraryStore& store, Photo photo);

// Up to `limit` of the photo's AI tags scoring at least `minimumScore`, best
// first; empty without a database or after a failed read.
ScopedTask<std::vector<std::string>> topTags(LibraryStore& store, std::int64_t photoID, std::int64_t limit,
                                             double minimumScore);

// The video's transcript, text and word times; nothing when it has none,
// without a database or after a failed read.
ScopedTask<std::optional<VideoTranscript>> videoTranscript(LibraryStore& store, std::int64_t videoID);

// One id read of a search preparation, off the main thread: `sql` with the ids
// bound first (one JSON array text), then `arguments`; the first column of its
// rows. Nothing without a database, after a failed read, or once `token`
// stopped it (also mid-statement).
ScopedTask<std::optional<std::vector<std::int64_t>>> searchPreparationIDs(LibraryStore& store,
                                                                          CancellationToken token,
                                                                          std::vector<std::int64_t> ids,
                                                                          std::string sql,
                                                                          Arguments arguments);

}  // namespace store
}  // namespace pax
