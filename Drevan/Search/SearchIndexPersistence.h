#pragma once

// Keeps the on-disk search index (the evidence and legacy vector stores in the
// library's data folder) consistent with the library database, proven by a
// certificate "search-index-revision.json" that records the database revision
// the files reflect and the size and modification date of each file. Small
// additions are appended to the delta files; anything else rebuilds.
//
// No lock: the store runs the operations one at a time.

#include "Database/SearchIndexRevision.h"
#include "Platform/Error.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pax {

class AppDatabase;
class EmbeddingIndex;

// The database moved while the index was being published.
class PublicationError : public Error {
public:
    enum class Kind { databaseChanged };
    explicit PublicationError(Kind kind);
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

class SearchIndexPersistence final {
public:
    static constexpr const char* certificateName = "search-index-revision.json";
    static constexpr std::int64_t maximumDeltaIDs = 100000;
    // Seconds between 1970-01-01 and 2001-01-01, the certificate's date origin.
    static constexpr std::int64_t referenceDateOffset = 978307200;

    struct FileStamp {
        std::uint64_t size = 0;
        double modified = 0;  // seconds since 2001-01-01T00:00:00Z
        friend bool operator==(const FileStamp&, const FileStamp&) = default;
    };
    struct Certificate {
        std::int64_t layoutVersion = 1;
        std::int64_t dimension = 0;
        SearchIndexRevision revision;
        std::map<std::string, FileStamp> files;
        friend bool operator==(const Certificate&, const Certificate&) = default;
    };
    struct Pair {
        std::shared_ptr<EmbeddingIndex> evidence;
        std::shared_ptr<EmbeddingIndex> legacy;
    };

    SearchIndexPersistence(std::shared_ptr<AppDatabase> database, std::filesystem::path directory,
                           std::int64_t dimension);
    ~SearchIndexPersistence();

    const std::shared_ptr<AppDatabase>& database() const { return db_; }
    const std::filesystem::path& directory() const { return directory_; }
    std::int64_t dimension() const { return dimension_; }

    // Each gives the evidence index when it holds vectors, else nothing; throws
    // the failures of the database, the files and PublicationError. The work
    // runs on a pool thread and is awaited to its end.
    QCoro::Task<std::shared_ptr<EmbeddingIndex>> openPublishedIndex();
    QCoro::Task<std::shared_ptr<EmbeddingIndex>> loadPublishedIndex(std::vector<std::int64_t> ids,
                                                                    bool forceRebuild);
    QCoro::Task<std::shared_ptr<EmbeddingIndex>> rebuildIndexFiles();

    // The certificate encoding: compact JSON, dates printed shortest round-trip.
    static std::string encodeCertificate(const Certificate& certificate);
    // Nothing when the text is not a certificate.
    static std::optional<Certificate> decodeCertificate(const std::string& text);
    // The stamps of the six index files that exist, in their fixed order.
    std::map<std::string, FileStamp> fileStamps() const;

private:
    std::shared_ptr<EmbeddingIndex> openNow();
    std::shared_ptr<EmbeddingIndex> loadNow(const std::vector<std::int64_t>& ids, bool forceRebuild);
    std::shared_ptr<EmbeddingIndex> rebuildNow();
    std::optional<Certificate> validCertificate() const;
    void removeCertificate() const;
    Pair openPair() const;
    Pair cachedOrOpenedPair(const Certificate& certificate) const;
    std::shared_ptr<EmbeddingIndex> publishCertificate(const Pair& pair, const SearchIndexRevision& revision);
    void writeCertificate(const Certificate& certificate) const;

    std::shared_ptr<AppDatabase> db_;
    std::filesystem::path directory_;
    std::int64_t dimension_;
    std::optional<Pair> cachedPair_;
    std::optional<Certificate> cachedCertificate_;
};

}  // namespace pax
