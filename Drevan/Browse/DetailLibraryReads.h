#pragma once

// What the detail pane reads of the library: browse pages, totals and
// positions, records by id, the filter choices and keyword suggestions of a
// scope. LibraryStore answers through StoreDetailReads; tests answer with
// reads they hold open. Called and answered on the main thread; no read fails.

#include "Database/BrowseQuery.h"
#include "Database/Photo.h"
#include "Database/Sqlite.h"
#include "Platform/Cancellation.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pax {

class LibraryStore;

class DetailLibraryReads {
public:
    using OptionalID = std::optional<std::int64_t>;
    using OptionalFolder = std::optional<std::string>;

    virtual ~DetailLibraryReads() = default;

    virtual bool hasDatabase() const = 0;
    // The archives whole-library browsing may show; nothing: all of them.
    virtual std::optional<std::vector<std::int64_t>> browseArchiveRestriction(OptionalID archiveID) = 0;
    // Rows query.offset ..< offset + limit of the list (complete, then pending rows).
    virtual QCoro::Task<std::vector<Photo>> browsePage(BrowseQuery query) = 0;
    // The ids of the same rows in one read, without their records; empty when
    // it failed or `cancellation` stopped it.
    virtual QCoro::Task<std::vector<std::int64_t>> browseRangeIDs(BrowseQuery query,
                                                                  CancellationToken cancellation) = 0;
    virtual QCoro::Task<std::int64_t> browseTotal(BrowseQuery query, CancellationToken cancellation) = 0;
    // The list's length and its page of `pageSize` rows holding `index`
    // (clamped into the list), read together; nothing when the read failed.
    virtual QCoro::Task<std::optional<BrowseWindow>> browseWindow(BrowseQuery query, std::int64_t index,
                                                                  std::int64_t pageSize) = 0;
    virtual QCoro::Task<std::optional<std::int64_t>> browsePosition(BrowseQuery query, Photo photo) = 0;
    virtual QCoro::Task<std::vector<Photo>> photos(std::vector<std::int64_t> ids) = 0;
    // One id read of a search preparation off the main thread: `sql` with the
    // ids bound first (as one JSON array text), then `arguments`; the first
    // column of its rows. Nothing when it failed or `token` stopped it.
    virtual QCoro::Task<std::optional<std::vector<std::int64_t>>> readIDs(CancellationToken token,
                                                                          std::vector<std::int64_t> ids,
                                                                          std::string sql,
                                                                          Arguments arguments) = 0;
    virtual QCoro::Task<std::vector<QString>> availableExtensions(OptionalID archiveID,
                                                                  OptionalFolder folder) = 0;
    virtual QCoro::Task<std::vector<QString>> availableCameras(OptionalID archiveID,
                                                               OptionalFolder folder) = 0;
    virtual QCoro::Task<std::vector<QString>> availableLenses(OptionalID archiveID,
                                                              OptionalFolder folder) = 0;
    // Up to `limit` keywords for the scope; nothing when the library ranks none.
    virtual QCoro::Task<std::optional<std::vector<QString>>> keywordSuggestions(OptionalID archiveID,
                                                                                OptionalFolder folder,
                                                                                int limit) = 0;
    virtual std::int64_t collectionsRevision() const = 0;
    // Whether the image–text embedder is loaded (text search can be typed).
    virtual bool hasEmbedder() const = 0;
};

// The reads over the library store, which outlives it.
class StoreDetailReads final : public DetailLibraryReads {
public:
    explicit StoreDetailReads(LibraryStore& store) : store_(store) {}

    bool hasDatabase() const override;
    std::optional<std::vector<std::int64_t>> browseArchiveRestriction(OptionalID archiveID) override;
    QCoro::Task<std::vector<Photo>> browsePage(BrowseQuery query) override;
    QCoro::Task<std::vector<std::int64_t>> browseRangeIDs(BrowseQuery query,
                                                          CancellationToken cancellation) override;
    QCoro::Task<std::int64_t> browseTotal(BrowseQuery query, CancellationToken cancellation) override;
    QCoro::Task<std::optional<BrowseWindow>> browseWindow(BrowseQuery query, std::int64_t index,
                                                          std::int64_t pageSize) override;
    QCoro::Task<std::optional<std::int64_t>> browsePosition(BrowseQuery query, Photo photo) override;
    QCoro::Task<std::vector<Photo>> photos(std::vector<std::int64_t> ids) override;
    QCoro::Task<std::optional<std::vector<std::int64_t>>> readIDs(CancellationToken token,
                                                                  std::vector<std::int64_t> ids,
                                                                  std::string sql,
                                                                  Arguments arguments) override;
    QCoro::Task<std::vector<QString>> availableExtensions(OptionalID archiveID,
                                                          OptionalFolder folder) override;
    QCoro::Task<std::vector<QString>> availableCameras(OptionalID archiveID, OptionalFolder folder) override;
    QCoro::Task<std::vector<QString>> availableLenses(OptionalID archiveID, OptionalFolder folder) override;
    QCoro::Task<std::optional<std::vector<QString>>> keywordSuggestions(OptionalID archiveID,
                                                                        OptionalFolder folder,
                                                                        int limit) override;
    std::int64_t collectionsRevision() const override;
    bool hasEmbedder() const override;

private:
    LibraryStore& store_;
};

}  // namespace pax
