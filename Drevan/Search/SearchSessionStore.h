#pragma once

// What the search session asks of the library store. The store implements it
// and hands itself to each session, which keeps searching below the store.
//
// Every operation is called and answers on the main thread. The cancellation
// token is the calling task's: once it is cancelled the store stops early and
// may answer an empty list (the session drops such answers anyway).

#include "Database/Photo.h"
#include "Database/SearchTypes.h"
#include "Platform/Cancellation.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pax {

class SearchSessionStore {
public:
    virtual ~SearchSessionStore() = default;

    // Visual matches of the untrimmed `query` merged with file-name matches,
    // best first. A missing service or a failed step gives fewer results; it
    // never fails. An absent `includePhotosLibrary` leaves it to the setting.
    virtual QCoro::Task<std::vector<ScoredID>> searchByText(QString query,
                                                            std::optional<std::int64_t> archiveID,
                                                            std::optional<std::string> folderPath,
                                                            std::optional<bool> includePhotosLibrary,
                                                            CancellationToken cancellation) = 0;

    // Videos whose transcript matches, best first; empty without a library
    // database. Never fails.
    virtual QCoro::Task<std::vector<ScoredID>> searchTranscripts(QString query,
                                                                 std::optional<std::int64_t> archiveID,
                                                                 std::optional<std::string> folderPath,
                                                                 CancellationToken cancellation) = 0;

    // Whether transcript search can be offered now.
    virtual bool transcriptSearchAvailable() const = 0;

    // Photos that look like `photo`, best first; nothing when no stored vector
    // can be found for it. Never fails.
    virtual QCoro::Task<std::optional<std::vector<ScoredID>>> searchSimilarToPhoto(
        Photo photo, std::optional<std::int64_t> archiveID, std::optional<std::string> folderPath,
        std::optional<bool> includePhotosLibrary, CancellationToken cancellation) = 0;

    // Photos that look like the image file at `url`, best first; nothing while
    // similarity search is not ready (no embedder yet). Throws
    // ExternalImageQuery::QueryError when the file cannot be read or embedded.
    virtual QCoro::Task<std::optional<std::vector<ScoredID>>> searchSimilarToImageFile(
        QUrl url, std::optional<std::int64_t> archiveID, std::optional<std::string> folderPath,
        std::optional<bool> includePhotosLibrary, CancellationToken cancellation) = 0;

    // The records of the ids found in the library, without their embeddings.
    // Never fails: a missing database or a failed read gives the empty list.
    virtual QCoro::Task<std::vector<Photo>> photos(std::vector<std::int64_t> ids) = 0;
};

}  // namespace pax
