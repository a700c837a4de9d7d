#pragma once

// The one writer of agent exports: a file is written under a hidden temporary
// name created exclusively inside the chosen folder, flushed, and published
// under a fresh unique name by a rename that never replaces anything; the
// folder is flushed after. Every path is opened relative to a folder
// descriptor without following symbolic links. Exports run one at a time
// process-wide (limiter()), their blocking work on the agent export pool.

#include "Agents/ExportReceiptStore.h"
#include "Database/Blob.h"
#include "Platform/Cancellation.h"
#include "Platform/Error.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace pax {

class AsyncLimiter;

namespace AgentExport {

// An original inside a file-system archive.
struct FileSource {
    Blob rootBookmark;
    std::string relativePath;
};
// A copy the Photos library stand-in made of its original, taken over (and
// removed) by the export; published under the copy's own file name.
struct TemporaryOriginal {
    std::string path;
};
// Stored preview bytes, re-encoded as JPEG.
struct PreviewSource {
    Blob bytes;
};
// A job's manifest text.
struct Manifest {
    std::string bytes;
};
using Payload = std::variant<FileSource, TemporaryOriginal, PreviewSource, Manifest>;

// One export at a time in the whole process.
AsyncLimiter& limiter();

// Called on the export thread after each piece of an original has been copied,
// with the bytes copied so far; tests change the original there. Empty: none.
void setPieceReadForTesting(std::function<void(std::int64_t copied)> observer);

// Writes the payload into the folder of `destinationBookmark` under a name
// derived from `fileName`; throws AgentError with the user's text, CancelledError,
// the bookmark's resolve error, or a manifest's JSON error. The caller holds the
// limiter.
QCoro::Task<AgentExportResult> perform(Payload payload, std::string fileName, Blob destinationBookmark,
                                       CancellationToken cancellation);

// Throws "Export filename is invalid".
void validateFileName(const std::string& name);
// Throws the manifest's size, JSON or shape failure.
void validateManifest(const std::string& bytes);
// `outputName`'s stem (80 characters at most, shortened to fit) + "-" + a new
// UUID + its extension; throws "Export filename is too long".
std::string publishedName(const std::string& outputName);
// Stored preview bytes as a JPEG of at most 2048 pixels a side (quality 0.9).
std::vector<std::uint8_t> previewJPEG(std::span<const std::uint8_t> bytes);

}  // namespace AgentExport
}  // namespace pax
