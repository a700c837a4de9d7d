#pragma once

// Searching the library by an image file that is not part of it: whether a
// dropped URL names a usable image, and its embedding as a query vector.
// (Widening stored vectors, `ExternalImageQuery::floatVector`, lives with the
// search types in Database.)

#include "Database/SearchTypes.h"
#include "Platform/Cancellation.h"
#include "Platform/Error.h"

#include <QCoro/QCoroTask>

#include <vector>

class QUrl;

namespace pax {

class PhotoEmbedder;

namespace ExternalImageQuery {

class QueryError : public Error {
public:
    enum class Kind { cannotRead, cannotEmbed };
    explicit QueryError(Kind kind);
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// True for a local regular file whose content type is an image, or whose
// lower-cased extension is an image or RAW extension. Never blocks on a
// folder or a pipe, never touches the network, but waits on the file's drive:
// the main thread asks checkSupportedImage instead.
bool isSupportedImage(const QUrl& url);

// isSupportedImage on the probes' pool, so that a file on a drive that does
// not answer holds a worker, never the caller's thread.
QCoro::Task<bool> checkSupportedImage(QUrl url);

// The embedding of a 256-pixel JPEG preview of the file. Blocks for the decode
// and the inference; throws QueryError (cannotRead for everything before the
// embedder, cancellation included; cannotEmbed for the embedder's failure).
std::vector<float> embedImage(const QUrl& url, PhotoEmbedder& embedder,
                              const CancellationToken& cancellation = {});

}  // namespace ExternalImageQuery
}  // namespace pax
