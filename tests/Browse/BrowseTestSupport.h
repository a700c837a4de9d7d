/*
 * Lets a test decide when a read answers and what it finds. The library's coroutine reads pass
 * through maybeHold before working out their answer, so a test can change the rows or cancel a
 * token while one waits. With hold set, a read parks a HeldRead in held and resumes after its go()
 * signal; the release methods pick which. The search store has no such gate and answers straight
 * away.
 */
#pragma once

// A library for the detail pane that answers from rows in memory and can hold
// each read until the test lets it go, a search store that finds what it is
// told to, and a capture of the browse log lines.

#include "Browse/DetailLibraryReads.h"
#include "Search/SearchSessionStore.h"

#include <QCoro/QCoroSignal>
#include <QObject>
#include <QStringList>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <set>

namespace pax::testing {

// One held read: released() lets it answer.
class HeldRead : public QObject {
    Q_OBJECT
public:
    explicit HeldRead(QString what) : what(std::move(what)) {}
    QString what;
    bool released = false;
    // The flag is set before the signal goes out, so whatever runs in response no longer sees this
    // read as waiting.
    void release() {
        released = true;
        Q_EMIT go();
    }
Q_SIGNALS:
    void go();
};

class FakeLibraryReads final : public DetailLibraryReads {
public:
    // Rows 1..count with ids equal to their position + 1.
    void setRows(std::int64_t count) {
        // Only the rows are replaced; the log, the held reads and the other settings stay. A read
        // that is waiting now will answer from the new rows.
        rows.clear();
        for (std::int64_t i = 0; i < count; ++i) {
            Photo photo;
            photo.id = i + 1;
            photo.fileName = "IMG_" + std::to_string(i + 1) + ".JPG";
            rows.push_back(photo);
        }
    }

    bool hasDatabase() const override { return database; }
    std::optional<std::vector<std::int64_t>> browseArchiveRestriction(OptionalID) override {
        return std::nullopt;
    }

    // The log shows the range asked for, not what was found: offset 750 with limit 250 logs "page
    // 750..1000" even if 800 rows exist and 50 come back. The hold label carries the offset alone,
    // for releaseFirst. An offset past the end gives an empty page.
    QCoro::Task<std::vector<Photo>> browsePage(BrowseQuery query) override {
        log.push_back(QStringLiteral("page %1..%2").arg(query.offset).arg(query.offset + query.limit));
        co_await maybeHold(QStringLiteral("page %1").arg(query.offset));
        std::vector<Photo> page;
        for (auto i = query.offset;
             i < query.offset + query.limit && i < static_cast<std::int64_t>(rows.size()); ++i)
            page.push_back(rows[static_cast<std::size_t>(i)]);
        co_return page;
    }
    // The ids of browsePage's rows; nothing once the token is set by the time it answers.
    QCoro::Task<std::vector<std::int64_t>> browseRangeIDs(BrowseQuery query,
                                                          CancellationToken cancellation) override {
        log.push_back(QStringLiteral("range %1..%2").arg(query.offset).arg(query.offset + query.limit));
        co_await maybeHold(QStringLiteral("range %1").arg(query.offset));
        // Checked after the hold, so a token cancelled while the read was waiting still counts.
        if (cancellation.isCancelled()) {
            log.push_back(QStringLiteral("range interrupted"));
            co_return std::vector<std::int64_t>{};
        }
        std::vector<std::int64_t> ids;
        for (auto i = query.offset;
             i < query.offset + query.limit && i < static_cast<std::int64_t>(rows.size()); ++i)
            if (const auto& id = rows[static_cast<std::size_t>(i)].id) ids.push_back(*id);
        co_return ids;
    }
    // Counts after the hold, so a change of rows during the wait shows in the total.
    QCoro::Task<std::int64_t> browseTotal(BrowseQuery, CancellationToken) override {
        log.push_back(QStringLiteral("total"));
        co_await maybeHold(QStringLiteral("total"));
        co_return static_cast<std::int64_t>(rows.size());
    }
    // The rows as they are when it answers, with their count.
    QCoro::Task<std::optional<BrowseWindow>> browseWindow(BrowseQuery, std::int64_t index,
                                                          std::int64_t pageSize) override {
        log.push_back(QStringLiteral("window %1").arg(index));
        co_await maybeHold(QStringLiteral("window %1").arg(index));
        BrowseWindow window;
        window.total = static_cast<std::int64_t>(rows.size());
        // An empty library answers with a window of total 0 and no rows. Leaving here also keeps
        // the clamp below from getting an upper bound of -1, under its lower bound.
        if (window.total < 1) co_return window;
        // Clamps the index, then rounds down to a page start. With 1000 rows and pages of 250,
        // index 800 gives 750, and so does 5000 after being clamped to 999. The page size must be
        // above zero.
        window.offset = std::clamp<std::int64_t>(index, 0, window.total - 1) / pageSize * pageSize;
        for (auto i = window.offset; i < window.offset + pageSize && i < window.total; ++i)
            window.rows.push_back(rows[static_cast<std::size_t>(i)]);
        co_return window;
    }
    QCoro::Task<std::optional<std::int64_t>> browsePosition(BrowseQuery, Photo photo) override {
        log.push_back(QStringLiteral("position %1").arg(photo.id.value_or(-1)));
        co_await maybeHold(QStringLiteral("position"));
        // An override wins over the search, even for a photo that is not in the rows.
        if (positionOverride) co_return *positionOverride;
        // Matches on id alone, so a photo whose other fields were changed is still found. The
        // answer is zero-based, or nullopt when no row matches.
        const auto found =
            std::find_if(rows.begin(), rows.end(), [&](const Photo& row) { return row.id == photo.id; });
        if (found == rows.end()) co_return std::nullopt;
        co_return found - rows.begin();
    }
    // Builds photos from the ids without looking at rows. Ids in missing are left out, so the
    // answer can be shorter than the request and callers have to match by id, not by place.
    QCoro::Task<std::vector<Photo>> photos(std::vector<std::int64_t> ids) override {
        log.push_back(QStringLiteral("photos %1").arg(ids.size()));
        co_await maybeHold(QStringLiteral("photos"));
        std::vector<Photo> found;
        for (const auto id : ids) {
            if (missing.contains(id)) continue;
            Photo photo;
            photo.id = id;
            photo.fileName = "P" + std::to_string(id);
            found.push_back(photo);
        }
        if (photosReversed) std::reverse(found.begin(), found.end());
        co_return found;
    }
    // Answers with `idAnswer` when set, else every id given, in order; a read
    // whose token was cancelled by the time it answers fails, as the database's does.
    QCoro::Task<std::optional<std::vector<std::int64_t>>> readIDs(CancellationToken token,
                                                                  std::vector<std::int64_t> ids,
                                                                  std::string sql,
                                                                  Arguments arguments) override {
        // Recorded before the hold, so a test can look at the request while the read is still
        // waiting.
        idReads.push_back({sql, arguments, ids});
        log.push_back(QStringLiteral("ids %1").arg(ids.size()));
        co_await maybeHold(QStringLiteral("ids"));
        // Cancellation comes before idAnswer: a cancelled read gives nullopt and the function is
        // not called.
        if (token.isCancelled()) {
            log.push_back(QStringLiteral("ids interrupted"));
            co_return std::nullopt;
        }
        if (idAnswer) co_return idAnswer(ids, sql);
        co_return ids;
    }
    QCoro::Task<std::vector<QString>> availableExtensions(OptionalID, OptionalFolder) override {
        co_await maybeHold(QStringLiteral("extensions"));
        auto copy = extensions;  // co_return of a member would move it away
        co_return copy;
    }
    QCoro::Task<std::vector<QString>> availableCameras(OptionalID, OptionalFolder) override {
        co_await maybeHold(QStringLiteral("cameras"));
        auto copy = cameras;  // co_return of a member would move it away
        co_return copy;
    }
    QCoro::Task<std::vector<QString>> availableLenses(OptionalID, OptionalFolder) override {
        co_await maybeHold(QStringLiteral("lenses"));
        auto copy = lenses;  // co_return of a member would move it away
        co_return copy;
    }
    // The suggestion names the archive it was asked for, such as "for 4", or "for -1" without one,
    // so a test can tell which request an answer belongs to.
    QCoro::Task<std::optional<std::vector<QString>>> keywordSuggestions(OptionalID archiveID, OptionalFolder,
                                                                        int) override {
        co_await maybeHold(QStringLiteral("suggestions"));
        co_return std::vector<QString>{QStringLiteral("for %1").arg(archiveID.value_or(-1))};
    }
    std::int64_t collectionsRevision() const override { return revision; }
    bool hasEmbedder() const override { return true; }

    // Held reads not yet released, oldest first.
    std::vector<HeldRead*> waiting() const {
        // The pointers still belong to held, which keeps released entries too, so they stay valid
        // as long as this fake.
        std::vector<HeldRead*> result;
        for (const auto& read : held)
            if (!read->released) result.push_back(read.get());
        return result;
    }
    // Releases one read at most, the oldest whose label starts with the prefix. It returns false
    // when none is waiting yet, so tests can poll it until the read arrives. A short prefix such
    // as "page 7" would match both 700 and 750.
    bool releaseFirst(const QString& prefix) {
        for (const auto& read : held)
            if (!read->released && read->what.startsWith(prefix)) {
                read->release();
                return true;
            }
        return false;
    }
    // Leaves hold as it is, so reads that start later wait again unless hold is cleared first.
    void releaseAll() {
        for (const auto& read : held)
            if (!read->released) read->release();
    }

    struct IDRead {
        std::string sql;
        Arguments arguments;
        std::vector<std::int64_t> ids;
    };
    std::vector<IDRead> idReads;
    // When set, decides the answer of readIDs from the ids and the SQL. Returning nullopt looks to
    // the caller like a failed read.
    std::function<std::optional<std::vector<std::int64_t>>(const std::vector<std::int64_t>&,
                                                           const std::string&)>
        idAnswer;
    std::vector<Photo> rows;
    std::set<std::int64_t> missing;
    // photos() answers in the reverse of the order asked.
    bool photosReversed = false;
    std::optional<std::int64_t> positionOverride;
    std::vector<QString> extensions, cameras, lenses;
    std::int64_t revision = 0;
    bool database = true;
    bool hold = false;
    QStringList log;
    // Entries are never removed here. Holding them by pointer keeps each HeldRead at a fixed
    // address while its coroutine waits on it.
    std::deque<std::unique_ptr<HeldRead>> held;

private:
    // Looks at hold once, on entry. The read is put in held before the wait begins, so a test can
    // find it there; without hold this finishes at once and nothing is recorded.
    QCoro::Task<> maybeHold(QString what) {
        if (!hold) co_return;
        held.push_back(std::make_unique<HeldRead>(std::move(what)));
        HeldRead* read = held.back().get();
        co_await qCoro(read, &HeldRead::go);
    }
};

// Text searches find `textResults`; nothing else finds anything.
class FakeSearchStore final : public SearchSessionStore {
public:
    // Ignores the query, the scope and the token: whatever is asked, the answer is textResults as
    // it stands.
    QCoro::Task<std::vector<ScoredID>> searchByText(QString, std::optional<std::int64_t>,
                                                    std::optional<std::string>, std::optional<bool>,
                                                    CancellationToken) override {
        auto copy = textResults;  // co_return of a member would move it away
        co_return copy;
    }
    QCoro::Task<std::vector<ScoredID>> searchTranscripts(QString, std::optional<std::int64_t>,
                                                         std::optional<std::string>,
                                                         CancellationToken) override {
        auto copy = textResults;  // co_return of a member would move it away
        co_return copy;
    }
    bool transcriptSearchAvailable() const override { return transcripts; }
    // Similarity searches give nullopt, which is distinct from a search that ran and found an
    // empty list.
    QCoro::Task<std::optional<std::vector<ScoredID>>> searchSimilarToPhoto(Photo, std::optional<std::int64_t>,
                                                                           std::optional<std::string>,
                                                                           std::optional<bool>,
                                                                           CancellationToken) override {
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<std::vector<ScoredID>>> searchSimilarToImageFile(QUrl,
                                                                               std::optional<std::int64_t>,
                                                                               std::optional<std::string>,
                                                                               std::optional<bool>,
                                                                               CancellationToken) override {
        co_return std::nullopt;
    }
    // Finds no photo for any id, so hits from this store come without their photos.
    QCoro::Task<std::vector<Photo>> photos(std::vector<std::int64_t>) override {
        co_return std::vector<Photo>{};
    }

    std::vector<ScoredID> textResults;
    // Only what transcriptSearchAvailable reports; searchTranscripts answers with textResults
    // either way.
    bool transcripts = true;
};

// The lines logged on paxellon.browse-performance while it lives.
class BrowseLogCapture {
public:
    // Empties the shared list, so lines from an earlier capture do not show up in this one.
    BrowseLogCapture();
    ~BrowseLogCapture();
    QStringList lines() const;
    // Keeps the order in which the lines were logged; an empty result means none matched.
    QStringList linesStartingWith(const QString& prefix) const;
};

}  // namespace pax::testing
