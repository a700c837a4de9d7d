#pragma once

// The saved state of a search session, as each entry of the library window's
// back and forward history keeps it, and the key by which the detail pane
// tells whether the session still shows the same search.

#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <variant>

namespace pax {

struct SearchSessionSnapshot {
    struct LibraryPhoto {
        std::int64_t id = 0;
        QString name;
        friend bool operator==(const LibraryPhoto&, const LibraryPhoto&) = default;
    };
    struct ExternalFile {
        QUrl url;
        friend bool operator==(const ExternalFile&, const ExternalFile&) = default;
    };
    using Subject = std::variant<LibraryPhoto, ExternalFile>;

    QString query;
    QString submittedQuery;
    bool transcriptMode = false;
    std::optional<Subject> subject;
    friend bool operator==(const SearchSessionSnapshot&, const SearchSessionSnapshot&) = default;

    // "<transcriptMode>:<user-perceived characters of submittedQuery>:<submittedQuery>:<subject>",
    // the subject being "text", "file:<url>" or "photo:<id>". `query` is not part of it.
    QString cacheKey() const;
};

}  // namespace pax
