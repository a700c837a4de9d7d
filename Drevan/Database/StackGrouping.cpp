// Regrouping the automatic stacks of an archive: the run that chooses between
// incremental and full work, duplicate grouping and burst grouping.

#include "Database/StackGrouping.h"
#include "Database/ProcessingStateSql.h"

#include "Database/AppDatabase.h"
#include "Database/CatalogStatements.h"
#include "Database/DatabasePool.h"
#include "Database/RebuildCarryover.h"
#include "Database/SearchTypes.h"
#include "Database/SettingKeys.h"
#include "Database/Stack.h"
#include "Database/StackBookkeeping.h"
#include "Platform/Logging.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace pax {

// A whole-archive run over more stills than this is handed to the batched path: 4096 stills stay
// in one transaction, 4097 do not. A quarter of the value, here 1024, becomes the batch size.
std::atomic<std::int64_t> stackGroupingBatchThreshold{4096};
std::function<void()> stackGroupingBetweenBatches;

namespace {

// Duplicate keys looked up in one statement. Each key binds three values, so a full slice binds
// 300, plus the archive id and the row limit.
constexpr std::size_t kKeySlice = 100;
constexpr std::size_t kMaximumIDs = AppDatabase::maximumPendingStackIDs;
// Row limit bound to the closure and burst-range queries. findEnd takes a result of exactly this
// length as cut short.
constexpr std::int64_t kStatementRowLimit = 8193;
// Budget of one closure in affectedStackPhotoIDs, together with the statement count below. Past
// either limit the closure is given up and the caller regroups the whole archive.
constexpr std::int64_t kMaximumRowsRead = 32768;
constexpr int kMaximumStatements = 256;

// Empty parts are dropped, so "2::7" gives two parts and a missing field shows up as a wrong
// count. The parts are views into `text`, which has to outlive them. For the last part find
// returns npos, which min turns into the text's end.
std::vector<std::string_view> splitNonEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find(separator, start), text.size());
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The number has to fill the whole text: "12" parses, while "12a", " 12" and an empty text give
// nothing.
template <class T>
std::optional<T> parseNumber(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Shortest text that reads back to the same value; whole numbers keep ".0".
template <class T>
std::string shortestText(T value) {
    // The exact round trip matters because groupStacks compares the stored threshold and window
    // with the requested ones by `!=`. 0.9f becomes "0.9" and 5 becomes "5.0"; a text with an
    // exponent, such as "1e+20", gets no suffix.
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    std::string text(buffer, end);
    if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
    return text;
}

using catalog::forEachSlice;

// The ids follow the leading values, so in the SQL the placeholders of the id list have to come
// after those of the leading values.
Arguments idArguments(Arguments leading, std::span<const std::int64_t> ids) {
    for (const auto id : ids) leading.emplace_back(id);
    return leading;
}

std::vector<std::int64_t> sortedVector(const std::set<std::int64_t>& ids) {
    return {ids.begin(), ids.end()};
}

}  // namespace

// ---- DisjointSet ---------------------------------------------------------------

DisjointSet::DisjointSet(std::size_t count) : parent_(count) {
    // An element that is its own parent is a root, so at first each element forms a set of its
    // own.
    for (std::size_t i = 0; i < count; ++i) parent_[i] = i;
}

// Returns the new element's index. Callers add one element per row read, which keeps these indexes
// equal to the positions in their row lists.
std::size_t DisjointSet::add() {
    parent_.push_back(parent_.size());
    return parent_.size() - 1;
}

// Shortens the path while walking it, by pointing each visited element at its grandparent. With
// parents 0, 0, 1, 2, find(3) sets the parent of 3 to 1, goes on to 1 and ends at root 0.
std::size_t DisjointSet::find(std::size_t i) {
    while (parent_[i] != i) {
        parent_[i] = parent_[parent_[i]];
        i = parent_[i];
    }
    return i;
}

// The lower index becomes the root, so a set's root is its earliest element. Groups gathered in a
// map by root therefore come out in the order in which their first rows were read.
void DisjointSet::unite(std::size_t a, std::size_t b) {
    const auto ra = find(a);
    const auto rb = find(b);
    if (ra == rb) return;
    if (ra < rb)
        parent_[rb] = ra;
    else
        parent_[ra] = rb;
}

// ---- the run -------------------------------------------------------------------

std::optional<GroupingFingerprint> AppDatabase::parseGroupingFingerprint(
    Connection& connection, const std::optional<std::string>& value, const std::string& identity) {
    // Reads what fingerprintText writes, for example "2:abc:7:recomputed:0.9:5.0:true" for
    // identity "abc" and data version 7. Whatever does not fit gives nothing, which groupStacks
    // answers with a whole regrouping. The identity must contain no ':', or the part count would
    // never be seven.
    if (!value) return std::nullopt;
    const auto parts = splitNonEmpty(*value, ':');
    if (parts.size() != 7 || parts[0] != "2" || parts[1] != identity) return std::nullopt;
    const auto version = parseNumber<std::int64_t>(parts[2]);
    // A fingerprint counts for the data version it was written under; once dataVersion reports
    // another number, the stored text is stale.
    if (!version || *version != dataVersion(connection)) return std::nullopt;
    if (parts[3] != "recomputed") return std::nullopt;
    const auto threshold = parseNumber<float>(parts[4]);
    // from_chars also accepts "nan" and "inf". NaN would pass both range comparisons, since each
    // of them is false for it, so isfinite has to refuse it.
    if (!threshold || !std::isfinite(*threshold) || *threshold < -1 || *threshold > 1) return std::nullopt;
    const auto window = parseNumber<double>(parts[5]);
    if (!window || !std::isfinite(*window) || *window < 0) return std::nullopt;
    if (parts[6] != "true" && parts[6] != "false") return std::nullopt;
    return GroupingFingerprint{*threshold, *window, parts[6] == "true"};
}

namespace {

// Pending ids plus the changed stills of this archive, or nothing when the run
// has to regroup everything.
std::optional<std::set<std::int64_t>> candidateSet(Connection& connection, std::int64_t archiveId,
                                                   const std::vector<std::int64_t>& changedPhotoIds) {
    // No list here means that the pending stills are not known one by one, so there is nothing to
    // limit the run to.
    const auto pending = AppDatabase::pendingStackPhotoIDs(connection, archiveId);
    if (!pending) return std::nullopt;
    // The set removes repeated ids, so the size limit counts distinct photos and the comparison
    // with `found` below is exact.
    const std::set<std::int64_t> changed(changedPhotoIds.begin(), changedPhotoIds.end());
    if (changed.size() > kMaximumIDs) return std::nullopt;
    std::set<std::int64_t> found;
    std::set<std::int64_t> eligible;
    forEachSlice(sortedVector(changed), catalog::idSliceSize, [&](std::span<const std::int64_t> slice) {
        Statement& statement =
            connection.cached("SELECT id, archiveId, videoTimeSeconds FROM photo WHERE id IN (" +
                              placeholders(slice.size()) + ")");
        statement.bindArguments(idArguments({}, slice));
        while (statement.step()) {
            const auto id = statement.int64(0);
            found.insert(id);
            // Rows of another archive, and rows with a video time, count as found but are not
            // candidates. They do not force a whole regrouping.
            if (statement.int64(1) == archiveId && statement.isNull(2)) eligible.insert(id);
        }
        statement.reset();
    });
    // A changed id without a photo row leaves no stack, key or burst to follow from it, so the
    // stills it was grouped with cannot be reached and the whole archive has to be regrouped.
    if (found != changed) return std::nullopt;
    std::set<std::int64_t> candidates(pending->begin(), pending->end());
    candidates.insert(eligible.begin(), eligible.end());
    // Checked again for the union: the pending and the changed ids may each fit the limit and
    // still exceed it together.
    if (candidates.size() > kMaximumIDs) return std::nullopt;
    return candidates;
}

}  // namespace

namespace {

std::string fingerprintText(const std::string& identity, std::int64_t version, float cosineThreshold,
                            double timeWindowSeconds, bool groupBursts) {
    // parseGroupingFingerprint checks this layout part by part, so the two have to change
    // together. The leading "2" is the value it compares the first part with; changing it in both
    // places makes stored fingerprints invalid.
    return "2:" + identity + ":" + std::to_string(version) + ":recomputed:" + shortestText(cosineThreshold) +
           ":" + shortestText(timeWindowSeconds) + ":" + (groupBursts ? "true" : "false");
}

// The pending marks as they stand, to tell at the end of a batched run whether
// a catalogue write marked more photos meanwhile.
std::pair<std::optional<std::string>, std::optional<std::string>> pendingMarks(Connection& connection,
                                                                               std::int64_t archiveId) {
    return {
        connection.fetchOne<std::string>("SELECT value FROM setting WHERE key = ?",
                                         StackSettingKey::forArchive(StackSettingKey::pendingIDs, archiveId)),
        connection.fetchOne<std::string>("SELECT value FROM setting WHERE key = ?",
                                         SettingKey::stacksDirty(archiveId))};
}

// Rows the writer connection has changed since it opened. Every catalogue write
// goes through that one connection, so a difference between the end of one of
// our transactions and the start of the next means someone else wrote between.
std::int64_t writerChanges(Connection& connection) {
    return connection.fetchOne<std::int64_t>("SELECT total_changes()").value_or(0);
}

// Between two batches the writer is free: a writer blocked on it gets a chance
// (the yield hands the processor over; no sleep), and tests act there.
void letOtherWritersIn() {
    // The hook is copied before the call, so it may replace or clear the global while it runs.
    if (const auto hook = stackGroupingBetweenBatches) hook();
    std::this_thread::yield();
}

// How long one batch held the writer.
class BatchTimer {
public:
    // Logs from its destructor, so a batch that throws is logged too. It is created inside the
    // write body, which leaves the wait for the writer out of the figure. `what` is kept as a
    // pointer and has to outlive the timer; the callers pass literals.
    BatchTimer(const char* what, std::size_t rows) : what_(what), rows_(rows) {}
    ~BatchTimer() {
        qCDebug(lcDatabase)
            << "stack grouping batch" << what_ << "rows" << rows_ << "elapsed_ms"
            << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_).count();
    }

private:
    const char* what_;
    std::size_t rows_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace

// A single write transaction reads the stored fingerprint, chooses between incremental and whole
// work, and normally does that work too. With `recompute` the burst groups are assigned anew
// before the duplicates are grouped; without it the burst ids stay as stored. When a large archive
// needs whole work, the transaction returns no report and groupStacksInBatches takes over.
StackGroupingReport AppDatabase::groupStacks(std::int64_t archiveId, bool recompute,
                                             const std::optional<std::vector<std::int64_t>>& changedPhotoIds,
                                             bool groupBursts, Date now, float cosineThreshold,
                                             double timeWindowSeconds,
                                             const std::function<void()>& stacksCommitted) const {
    const std::string identity = readCacheIdentity();
    struct Outcome {
        std::optional<StackGroupingReport> report;  // absent: regroup the whole archive in batches
        std::pair<std::optional<std::string>, std::optional<std::string>> marks;
        std::int64_t changes = 0;
    };
    const auto outcome = dbWriter().write([&](Connection& connection) -> Outcome {
        const auto fingerprintKey =
            StackSettingKey::forArchive(StackSettingKey::groupingFingerprint, archiveId);
        const auto stored =
            connection.fetchOne<std::string>("SELECT value FROM setting WHERE key = ?", fingerprintKey);
        const auto fingerprint = parseGroupingFingerprint(connection, stored, identity);

        // Left empty, this means the whole archive.
        std::optional<std::set<std::int64_t>> candidates;
        // The two empty branches and the first one choose whole work: no valid fingerprint,
        // another burst setting, a recompute with other parameters or without a list of changes,
        // or no list at all. Without `recompute`, a different threshold or window does not matter,
        // because no burst is matched anew.
        if (!fingerprint) {
            // This run leaves the burst groups as they are although nothing vouches for them, so
            // the whole archive stays marked for a later run with `recompute`.
            if (!recompute) markStacksPending(connection, archiveId, std::nullopt);
        } else if (fingerprint->groupBursts != groupBursts) {
        } else if (recompute && (fingerprint->cosineThreshold != cosineThreshold ||
                                 fingerprint->timeWindowSeconds != timeWindowSeconds || !changedPhotoIds)) {
        } else if (!recompute && !changedPhotoIds) {
        } else {
            candidates = candidateSet(connection, archiveId, *changedPhotoIds);
        }

        // A whole large archive in one transaction would hold the only writer for
        // many seconds; such runs go on in batches after this one commits.
        const auto large = [&] {
            // The count takes in stills in the missing state as well. The comparison is made on
            // demand, so an incremental run that succeeds never pays for the count.
            return connection
                       .fetchOne<std::int64_t>(
                           "SELECT COUNT(*) FROM photo WHERE archiveId = ? AND videoTimeSeconds IS NULL",
                           archiveId)
                       .value_or(0) > stackGroupingBatchThreshold.load();
        };
        // The marks and the change count are taken as the last reads of this transaction, so they
        // include the pending mark set above. The batches compare with them to notice other
        // writers.
        if (!candidates && large())
            return {std::nullopt, pendingMarks(connection, archiveId), writerChanges(connection)};

        if (recompute) {
            if (!candidates) {
                assignBurstGroups(connection, archiveId, std::nullopt, std::nullopt, cosineThreshold,
                                  timeWindowSeconds);
            } else if (auto widened = regroupBurstsAround(connection, archiveId, *candidates, cosineThreshold,
                                                          timeWindowSeconds)) {
                // Bursts near a candidate may have changed for its neighbours too, so the widened
                // set replaces the candidates before the closure is built.
                candidates = std::move(widened);
            } else {
                // regroupBurstsAround gives up before it writes anything, so at this point the run
                // can still move to batches or start over with the whole archive.
                if (large())
                    return {std::nullopt, pendingMarks(connection, archiveId), writerChanges(connection)};
                assignBurstGroups(connection, archiveId, std::nullopt, std::nullopt, cosineThreshold,
                                  timeWindowSeconds);
                // The bursts of the whole archive were just assigned, so the duplicates have to be
                // regrouped for the whole archive as well.
                candidates.reset();
            }
        }

        // Built after the burst step because the closure follows burstGroupId. It stays empty when
        // there are no candidates or when the closure exceeds its limits, and groupDuplicates then
        // takes the whole archive.
        std::optional<std::set<std::int64_t>> affected;
        if (candidates)
            affected = affectedStackPhotoIDs(connection, archiveId, sortedVector(*candidates), groupBursts);
        const auto result = groupDuplicates(connection, archiveId, groupBursts, now, affected, identity);

        // A run without `recompute` has not brought the bursts up to date, so the pending marks
        // and the stored fingerprint stay for a later run that does.
        if (recompute) {
            clearStacksPending(connection, archiveId);
            connection.execute("INSERT OR REPLACE INTO setting (key, value) VALUES (?, ?)", fingerprintKey,
                               fingerprintText(identity, dataVersion(connection), cosineThreshold,
                                               timeWindowSeconds, groupBursts));
        }
        return {StackGroupingReport{result.total, result.rowsRead, result.incremental}, {}, 0};
    });
    // The deciding transaction has ended here, so the batches can each take the writer for
    // themselves.
    if (outcome.report) return *outcome.report;
    return groupStacksInBatches(archiveId, recompute, groupBursts, now, cosineThreshold, timeWindowSeconds,
                                outcome.marks, outcome.changes, stacksCommitted);
}

namespace {

// Works in three stages, each in its own transactions: burst groups by ranges of capture time,
// duplicates by closures around batches of photo ids, and finally the clean-up, the total and the
// fingerprint. Stacks are built from burst ids, so the burst stage has to be complete before the
// first duplicate batch.
StackGroupingReport regroupInBatches(
    const AppDatabase& db, std::int64_t archiveId, bool recompute, bool groupBursts, Date now,
    float cosineThreshold, double timeWindowSeconds,
    const std::pair<std::optional<std::string>, std::optional<std::string>>& marks,
    std::int64_t changesAtStart, const std::function<void()>& stacksCommitted) {
    const std::string identity = db.readCacheIdentity();
    // Each of our transactions checks whether another writer got in since the
    // previous one ended, and records where it ended itself.
    std::int64_t lastChanges = changesAtStart;
    // Once set, this stays set for the rest of the run; one foreign write is enough to keep the
    // pending marks.
    bool othersWrote = false;
    const auto batchWrite = [&](auto&& body) {
        return db.dbWriter().write([&](Connection& connection) {
            // Compared before the body runs, because the body's own writes raise the count. The
            // count is taken again after the body, so the next batch does not mistake them for
            // someone else's.
            if (pax::writerChanges(connection) != lastChanges) othersWrote = true;
            if constexpr (std::is_void_v<decltype(body(connection))>) {
                body(connection);
                lastChanges = pax::writerChanges(connection);
            } else {
                auto result = body(connection);
                lastChanges = pax::writerChanges(connection);
                return result;
            }
        });
    };
    // The lower bound of 1 matters for small thresholds: 3 / 4 is 0, and a batch size of 0 would
    // end the duplicate loop before its first batch.
    const auto batchSize =
        static_cast<std::size_t>(std::max<std::int64_t>(1, stackGroupingBatchThreshold.load() / 4));

    if (recompute) {
        const auto times = db.dbWriter().read([&](Connection& connection) {
            return connection.fetchColumn<std::string>(
                "SELECT capturedAt FROM photo WHERE archiveId = ? AND videoTimeSeconds IS NULL AND "
                "capturedAt IS NOT "
                "NULL ORDER BY capturedAt",
                archiveId);
        });
        // Cuts the sorted times into ranges of at least batchSize stills that end at a gap longer
        // than the window. With batch size 2, a window of 5 s and times 0, 1, 2 and 60 s, the gap
        // before 2 is too short, so the first range is 0 to 2 and the second is 60 alone. Without
        // a long gap a range grows past the batch size.
        std::size_t start = 0;
        // Runs one step past the last time, so that the final range is closed as well. An empty
        // list gives no range.
        for (std::size_t i = 1; i <= times.size(); ++i) {
            bool cut = i == times.size();
            if (!cut && i - start >= batchSize) {
                // The dates count milliseconds, hence the division by 1000. If either neighbour
                // does not parse, the gap is unknown and the range goes on.
                const auto a = parseDatabaseDate(times[i - 1]);
                const auto b = parseDatabaseDate(times[i]);
                cut = a && b && static_cast<double>((*b - *a).count()) / 1000.0 > timeWindowSeconds;
            }
            if (!cut) continue;
            const auto lower = parseDatabaseDate(times[start]);
            const auto upper = parseDatabaseDate(times[i - 1]);
            if (lower && upper)
                batchWrite([&](Connection& connection) {
                    const BatchTimer timer("bursts", i - start);
                    // Both bounds are inclusive. Equal capture times cannot fall into two ranges,
                    // because a cut needs a gap longer than the window.
                    AppDatabase::assignBurstGroups(connection, archiveId, lower, upper, cosineThreshold,
                                                   timeWindowSeconds);
                });
            start = i;
            letOtherWritersIn();
        }
        // Undated stills never join a burst.
        batchWrite([&](Connection& connection) {
            // The ranges above select by capturedAt and so pass over rows where it is NULL; a
            // burst id left on such a row has to be cleared here. The last condition spares rows
            // that have none.
            connection.execute(
                "UPDATE photo SET burstGroupId = NULL WHERE archiveId = ? AND videoTimeSeconds IS NULL AND "
                "capturedAt "
                "IS NULL AND burstGroupId IS NOT NULL",
                archiveId);
        });
    }

    // The list is fixed here. A still added later is not in it, and a still deleted later makes
    // its batch's closure fail, which leads to the whole-archive path.
    const auto seeds = db.dbWriter().read([&](Connection& connection) {
        return connection.fetchColumn<std::int64_t>(
            "SELECT id FROM photo WHERE archiveId = ? AND videoTimeSeconds IS NULL ORDER BY id", archiveId);
    });
    // Stills that an earlier closure already regrouped. A closure usually reaches beyond its
    // seeds, so without this set the same stacks would be examined again by later batches.
    std::unordered_set<std::int64_t> done;
    std::int64_t rowsRead = 0;
    bool wholeArchive = false;
    for (std::size_t next = 0; next < seeds.size() && !wholeArchive;) {
        std::vector<std::int64_t> batch;
        // Fills the batch with seeds that are not done yet. `next` moves past the done ones too,
        // so the loop makes progress even when a closure covered many later seeds.
        for (; next < seeds.size() && batch.size() < batchSize; ++next)
            if (!done.contains(seeds[next])) batch.push_back(seeds[next]);
        // The remaining seeds were all covered by earlier closures.
        if (batch.empty()) break;
        batchWrite([&](Connection& connection) {
            const BatchTimer timer("duplicates", batch.size());
            const auto affected =
                AppDatabase::affectedStackPhotoIDs(connection, archiveId, batch, groupBursts);
            // A key or burst shared by more photos than a closure may hold: regroup
            // the whole archive at once after all.
            const auto result =
                AppDatabase::groupDuplicates(connection, archiveId, groupBursts, now, affected, identity);
            rowsRead += result.rowsRead;
            // Without a closure, groupDuplicates has just regrouped the whole archive, so the
            // remaining seeds need no batch of their own.
            if (!affected)
                wholeArchive = true;
            else
                done.insert(affected->begin(), affected->end());
        });
        // The lists show this batch's stacks now, not once the run ends.
        if (stacksCommitted) stacksCommitted();
        letOtherWritersIn();
    }

    return batchWrite([&](Connection& connection) {
        std::int64_t total = 0;
        if (wholeArchive) {
            // The whole-archive pass has stored its total already, so it is read back and not
            // summed again.
            total = AppDatabase::stackDuplicateTotal(connection, archiveId, identity).value_or(0);
        } else {
            // Stacks none of whose rows remain were never part of a batch.
            connection.execute(
                "DELETE FROM stack WHERE archiveId = ? AND kind = 0\nAND NOT EXISTS (SELECT 1 FROM photo "
                "WHERE stackId "
                "= stack.id)",
                archiveId);
            // Summed after the deletion above: an empty stack with a photoCount of 3 would
            // otherwise add 2. Stacks of 3, 2 and 2 photos give 2 + 1 + 1 = 4. SUM over no rows is
            // NULL, which COALESCE turns into 0.
            total =
                connection
                    .fetchOne<std::int64_t>(
                        "SELECT COALESCE(SUM(photoCount - 1), 0) FROM stack WHERE archiveId = ? AND kind = 0",
                        archiveId)
                    .value_or(0);
            AppDatabase::saveStackDuplicateTotal(connection, archiveId, identity, total);
        }
        if (recompute) {
            // A write between our batches may have changed what a finished batch
            // already regrouped; its pending marks then stay for the next run
            // (a whole-archive mark "*" would not show that it was renewed).
            if (!othersWrote && pendingMarks(connection, archiveId) == marks)
                AppDatabase::clearStacksPending(connection, archiveId);
            // The fingerprint is stored even when the marks stay. The next run can then be
            // incremental and takes the ids that are still marked as its candidates.
            connection.execute("INSERT OR REPLACE INTO setting (key, value) VALUES (?, ?)",
                               StackSettingKey::forArchive(StackSettingKey::groupingFingerprint, archiveId),
                               fingerprintText(identity, AppDatabase::dataVersion(connection),
                                               cosineThreshold, timeWindowSeconds, groupBursts));
        }
        return StackGroupingReport{total, rowsRead, false};
    });
}

}  // namespace

// The same result as one whole-archive regrouping, in write transactions of a
// bounded size. Bursts are regrouped between gaps of more than the window (no
// burst crosses such a gap); duplicates are regrouped one closed affected set at
// a time, as an incremental run does. What a catalogue write changes meanwhile
// stays marked pending for the next run.
StackGroupingReport AppDatabase::groupStacksInBatches(
    std::int64_t archiveId, bool recompute, bool groupBursts, Date now, float cosineThreshold,
    double timeWindowSeconds, const std::pair<std::optional<std::string>, std::optional<std::string>>& marks,
    std::int64_t writerChanges, const std::function<void()>& stacksCommitted) const {
    try {
        return regroupInBatches(*this, archiveId, recompute, groupBursts, now, cosineThreshold,
                                timeWindowSeconds, marks, writerChanges, stacksCommitted);
    } catch (...) {
        // The batches before the failure are committed: some burst groups are new
        // and the stacks built on them are not. Only a whole regrouping can tell,
        // so the next run must not go incremental from here.
        try {
            // The marking has its own try block, so a failure here is logged and the `throw` below
            // still passes on the error that stopped the batches.
            dbWriter().write(
                [&](Connection& connection) { markStacksPending(connection, archiveId, std::nullopt); });
        } catch (const std::exception& error) {
            qCWarning(lcDatabase) << "could not mark the stacks of archive" << archiveId
                                  << "for regrouping:" << error.what();
        }
        throw;
    }
}

void AppDatabase::backfillFolderRepresentatives() const {
    dbWriter().write([](Connection& connection) { refreshFolderRepresentatives(connection); });
}

// ---- duplicate grouping --------------------------------------------------------

std::optional<std::int64_t> AppDatabase::stackDuplicateTotal(Connection& connection, std::int64_t archiveId,
                                                             const std::string& identity) {
    // The stored text has four parts, for example "2:abc:7:42" for identity "abc", data version 7
    // and a total of 42. A missing, stale or negative entry gives nothing, and callers that need
    // an exact number then sum the stacks.
    const auto value = connection.fetchOne<std::string>(
        "SELECT value FROM setting WHERE key = ?",
        StackSettingKey::forArchive(StackSettingKey::duplicateTotal, archiveId));
    if (!value) return std::nullopt;
    const auto parts = splitNonEmpty(*value, ':');
    if (parts.size() != 4 || parts[0] != "2" || parts[1] != identity) return std::nullopt;
    const auto version = parseNumber<std::int64_t>(parts[2]);
    if (!version || *version != dataVersion(connection)) return std::nullopt;
    const auto total = parseNumber<std::int64_t>(parts[3]);
    if (!total || *total < 0) return std::nullopt;
    return total;
}

// Collects the stills whose grouping can depend on the changed ones, by following shared duplicate
// keys, bursts and stored stacks until nothing new turns up. If 5 shares a stack with 9, and 9
// shares a key with 12, then {5} becomes {5, 9, 12}. Gives nothing when an id is not a still of
// this archive or a limit is exceeded; a partial closure is never returned.
std::optional<std::set<std::int64_t>> AppDatabase::affectedStackPhotoIDs(
    Connection& connection, std::int64_t archiveId, const std::vector<std::int64_t>& changedIds,
    bool groupBursts) {
    const std::set<std::int64_t> changed(changedIds.begin(), changedIds.end());
    if (changed.size() > kMaximumIDs) return std::nullopt;

    std::set<std::int64_t> result;
    // The sets hold the links met so far and the queues those still to be followed. A link is
    // queued when it first enters its set, so it is looked up once, and the search ends even when
    // links form a circle.
    std::set<DuplicateKey> foundKeys;
    std::set<std::int64_t> foundBursts;
    std::set<std::int64_t> foundStacks;
    std::deque<DuplicateKey> newKeys;
    std::deque<std::int64_t> newBursts;
    std::deque<std::int64_t> newStacks;
    std::int64_t rowsRead = 0;
    int statements = 0;
    bool exceeded = false;

    const std::string columns = "SELECT id, fileSize, perceptualHash, fileExtension, burstGroupId, stackId ";
    // Runs one lookup and adds its rows to the closure. The arguments follow the SQL text: the
    // archive id, the selection's own values, then the row limit. A limit that is hit is reported
    // through `exceeded`, which callers have to test.
    const auto run = [&](const std::string& tableClause, const std::string& selection,
                         const Arguments& middle) {
        Arguments arguments{archiveId};
        arguments.insert(arguments.end(), middle.begin(), middle.end());
        arguments.emplace_back(kStatementRowLimit);
        Statement& statement = connection.cached(columns + tableClause +
                                                 " WHERE archiveId = ? AND videoTimeSeconds IS NULL AND (" +
                                                 selection + ") LIMIT ?");
        statement.bindArguments(arguments);
        while (!exceeded && statement.step()) {
            // Rows met before count as well, since the budget is for work done and not for the
            // size of the result.
            if (++rowsRead > kMaximumRowsRead) {
                exceeded = true;
                break;
            }
            const auto id = statement.int64(0);
            // The links of a known still were queued when it was first added.
            if (!result.insert(id).second) continue;
            if (result.size() > kMaximumIDs) {
                exceeded = true;
                break;
            }
            // Without a perceptual hash a still has no duplicate key, so two stills that both lack
            // one are not linked.
            if (!statement.isNull(2)) {
                DuplicateKey key{statement.int64(1), statement.int64(2), statement.text(3)};
                if (foundKeys.insert(key).second) newKeys.push_back(std::move(key));
            }
            // Followed only when bursts take part in the grouping. Otherwise a burst would pull in
            // stills that it cannot bring into a stack.
            if (groupBursts && !statement.isNull(4)) {
                const auto burst = statement.int64(4);
                if (foundBursts.insert(burst).second) newBursts.push_back(burst);
            }
            // The stored stack is a link too. If a still leaves its stack, the members left behind
            // need a new count and perhaps a new representative, or no stack at all.
            if (!statement.isNull(5)) {
                const auto stack = statement.int64(5);
                if (foundStacks.insert(stack).second) newStacks.push_back(stack);
            }
        }
        statement.reset();
    };

    for (std::size_t start = 0; start < changed.size() && !exceeded; start += catalog::idSliceSize) {
        if (statements >= kMaximumStatements) return std::nullopt;
        const auto all = sortedVector(changed);
        const std::vector<std::int64_t> slice(
            all.begin() + static_cast<std::ptrdiff_t>(start),
            all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), start + catalog::idSliceSize)));
        // NOT INDEXED rules out the secondary indexes but still allows a lookup by rowid, so
        // SQLite cannot choose to search by archive instead of by the listed ids.
        run("FROM photo NOT INDEXED", "id IN (" + placeholders(slice.size()) + ")", idArguments({}, slice));
        ++statements;
    }
    // So far just the changed ids were asked for. A difference means that one of them has no row,
    // lies in another archive or carries a video time.
    if (exceeded || result != changed) return std::nullopt;

    // Each round takes one slice from each queue, and its lookups may refill the queues. The
    // closure is complete when a round finds the three of them empty.
    while (true) {
        std::vector<DuplicateKey> keys;
        while (!newKeys.empty() && keys.size() < kKeySlice) {
            keys.push_back(std::move(newKeys.front()));
            newKeys.pop_front();
        }
        std::vector<std::int64_t> bursts;
        while (!newBursts.empty() && bursts.size() < catalog::idSliceSize) {
            bursts.push_back(newBursts.front());
            newBursts.pop_front();
        }
        std::vector<std::int64_t> stacks;
        while (!newStacks.empty() && stacks.size() < catalog::idSliceSize) {
            stacks.push_back(newStacks.front());
            newStacks.pop_front();
        }
        if (keys.empty() && bursts.empty() && stacks.empty()) return result;

        if (!keys.empty()) {
            if (++statements > kMaximumStatements) return std::nullopt;
            std::string selection;
            Arguments arguments;
            for (const auto& key : keys) {
                if (!selection.empty()) selection += " OR ";
                selection += "(fileSize = ? AND perceptualHash = ? AND fileExtension = ?)";
                arguments.emplace_back(key.fileSize);
                arguments.emplace_back(key.perceptualHash);
                arguments.emplace_back(key.fileExtension);
            }
            // With INDEXED BY, SQLite refuses to prepare the statement if it cannot use the named
            // index. Renaming or dropping one of these indexes therefore makes the lookup throw,
            // not just run slowly.
            run("FROM photo INDEXED BY idx_photo_phash", selection, arguments);
            if (exceeded) return std::nullopt;
        }
        if (!bursts.empty()) {
            if (++statements > kMaximumStatements) return std::nullopt;
            run("FROM photo INDEXED BY idx_photo_burstGroup",
                "burstGroupId IN (" + placeholders(bursts.size()) + ")", idArguments({}, bursts));
            if (exceeded) return std::nullopt;
        }
        if (!stacks.empty()) {
            if (++statements > kMaximumStatements) return std::nullopt;
            run("FROM photo INDEXED BY idx_photo_stack", "stackId IN (" + placeholders(stacks.size()) + ")",
                idArguments({}, stacks));
            if (exceeded) return std::nullopt;
        }
    }
}

// Compares the stored automatic stacks with the groups that the photo rows form now, keeps those
// that agree, dissolves the others and creates what is lacking. `affected` has to be closed in the
// sense of affectedStackPhotoIDs: if a linked still were left out, its group would be built
// without it. When `affected` is absent, the whole archive is regrouped.
DuplicateGroupingResult AppDatabase::groupDuplicates(Connection& connection, std::int64_t archiveId,
                                                     bool groupBursts, Date now,
                                                     const std::optional<std::set<std::int64_t>>& affected,
                                                     const std::string& identity) {
    std::vector<Stack> loaded;
    std::optional<std::int64_t> storedTotal;
    const std::vector<std::int64_t> affectedIDs =
        affected ? sortedVector(*affected) : std::vector<std::int64_t>{};

    if (!affected) {
        loaded =
            connection.fetchRecords<Stack>("SELECT * FROM stack WHERE archiveId = ? AND kind = 0", archiveId);
    } else {
        // Read before the stacks change. The new total is derived from it further down, using the
        // loaded stacks as they were stored.
        storedTotal = stackDuplicateTotal(connection, archiveId, identity);
        // DISTINCT works within one slice. The set also merges slices, so a stack with members in
        // two of them is loaded once and subtracted once from the total.
        std::set<std::int64_t> stackIDs;
        forEachSlice(affectedIDs, catalog::idSliceSize, [&](std::span<const std::int64_t> slice) {
            Statement& statement = connection.cached(
                "SELECT DISTINCT stackId FROM photo NOT INDEXED WHERE archiveId = ? AND id IN (" +
                placeholders(slice.size()) + ") AND stackId IS NOT NULL");
            statement.bindArguments(idArguments({archiveId}, slice));
            while (statement.step()) stackIDs.insert(statement.int64(0));
            statement.reset();
        });
        forEachSlice(sortedVector(stackIDs), catalog::idSliceSize, [&](std::span<const std::int64_t> slice) {
            Statement& statement = connection.cached(
                "SELECT * FROM stack NOT INDEXED WHERE archiveId = ? AND kind = 0 AND id IN (" +
                placeholders(slice.size()) + ")");
            statement.bindArguments(idArguments({archiveId}, slice));
            while (statement.step()) loaded.push_back(Stack::decode(statement));
            statement.reset();
        });
    }

    // Rows in reading order.
    struct Row {
        std::int64_t id;
        std::optional<std::int64_t> stackId;
        std::string folderPath;
        bool isRepresentative;
        bool folderRepresentative;
    };
    std::vector<Row> rows;
    // Element i of the forest stands for rows[i]; readRows adds to both exactly once per row.
    DisjointSet forest;
    // The first position seen for each key or burst. Later rows are united with it, so no pairs
    // have to be compared.
    std::map<DuplicateKey, std::size_t> keyPositions;
    std::unordered_map<std::int64_t, std::size_t> burstPositions;
    std::unordered_map<std::int64_t, std::set<std::int64_t>> stackMembers;

    const std::string photoStatement =
        "SELECT id, fileSize, perceptualHash, fileExtension, burstGroupId, stackId, folderPath, "
        "isRepresentative, "
        "folderRepresentative\nFROM photo";
    const auto readRows = [&](Statement& statement) {
        while (statement.step()) {
            const auto position = forest.add();
            Row row{statement.get<std::int64_t>(0), statement.get<std::optional<std::int64_t>>(5),
                    statement.text(6), statement.int64(7) != 0, statement.int64(8) != 0};
            if (row.stackId) stackMembers[*row.stackId].insert(row.id);
            if (!statement.isNull(2)) {
                DuplicateKey key{statement.int64(1), statement.int64(2), statement.text(3)};
                // Links are transitive: if rows 0 and 3 share a key and rows 3 and 5 share a
                // burst, the three form one group. A row may join two earlier groups in this way.
                const auto [it, inserted] = keyPositions.try_emplace(std::move(key), position);
                if (!inserted) forest.unite(position, it->second);
            }
            if (groupBursts && !statement.isNull(4)) {
                const auto [it, inserted] = burstPositions.try_emplace(statement.int64(4), position);
                if (!inserted) forest.unite(position, it->second);
            }
            rows.push_back(std::move(row));
        }
        statement.reset();
    };
    if (!affected) {
        // Stills in the missing state are not read and so do not count towards a group. A stack
        // that had one no longer agrees in its photo count and is rebuilt from the rest or
        // dissolved.
        Statement& statement = connection.cached(
            photoStatement +
            " WHERE archiveId = ? AND videoTimeSeconds IS NULL AND processingState != " PAX_STATE_SQL_MISSING
            " ");
        statement.bindAll(archiveId);
        readRows(statement);
    } else {
        forEachSlice(affectedIDs, catalog::idSliceSize, [&](std::span<const std::int64_t> slice) {
            Statement& statement =
                connection.cached(photoStatement +
                                  " NOT INDEXED WHERE archiveId = ? AND videoTimeSeconds IS NULL AND "
                                  "processingState != " PAX_STATE_SQL_MISSING " " +
                                  " AND id IN (" + placeholders(slice.size()) + ")");
            statement.bindArguments(idArguments({archiveId}, slice));
            readRows(statement);
        });
    }

    std::map<std::size_t, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < rows.size(); ++i) groups[forest.find(i)].push_back(i);

    // The pointers refer to elements of `loaded`, which must not grow from here on. `queued`
    // likewise points at the vectors inside `groups`.
    std::unordered_map<std::int64_t, const Stack*> loadedByID;
    for (const auto& stack : loaded) loadedByID.emplace(*stack.id, &stack);
    std::unordered_set<std::int64_t> kept;
    std::vector<const std::vector<std::size_t>*> queued;
    std::int64_t newTotal = 0;

    for (const auto& [root, members] : groups) {
        // A still on its own has no stack. A group of n adds n - 1 to the duplicate total, so four
        // equal photos count as three duplicates.
        if (members.size() < 2) continue;
        const auto n = static_cast<std::int64_t>(members.size());
        newTotal += n - 1;
        // Decides whether the stored stack can stay without a write. The representative may be any
        // member, not just the lowest id, so one chosen differently survives as long as the group
        // stays the same.
        const auto unchanged = [&]() -> bool {
            const auto& first = rows[members.front()];
            if (!first.stackId) return false;
            const auto found = loadedByID.find(*first.stackId);
            if (found == loadedByID.end()) return false;
            const Stack& stack = *found->second;
            if (stack.photoCount != n || !stack.representativePhotoId) return false;
            std::set<std::int64_t> ids;
            for (const auto position : members) ids.insert(rows[position].id);
            const auto representative = *stack.representativePhotoId;
            if (!ids.contains(representative)) return false;
            // Together with the count this makes the membership exact: no member lacks the stack's
            // id, and no other row that was read carries it.
            if (stackMembers[*first.stackId] != ids) return false;
            // Per folder: the representative when it lies there, else the highest id.
            std::map<std::string, std::int64_t> expected;
            for (const auto position : members) {
                const auto& row = rows[position];
                // A new entry starts at 0, below the photo ids. With representative 4, a folder
                // holding 4 and 9 expects 4, and a folder holding 6 and 7 expects 7. The result
                // has to agree with the folder UPDATE further down, or unchanged stacks would be
                // rebuilt on each run.
                auto& winner = expected[row.folderPath];
                if (winner == representative) continue;
                if (row.id == representative || row.id > winner) winner = row.id;
            }
            for (const auto position : members) {
                const auto& row = rows[position];
                if (row.isRepresentative != (row.id == representative)) return false;
                if (row.folderRepresentative != (expected[row.folderPath] == row.id)) return false;
            }
            return true;
        }();
        if (unchanged)
            kept.insert(*rows[members.front()].stackId);
        else
            queued.push_back(&members);
    }

    for (const auto& stack : loaded) {
        if (kept.contains(*stack.id)) continue;
        // Sets the state of a still outside a stack, which stands for itself in the archive and in
        // its folder. Stills that join a new stack are overwritten below. The update goes by
        // stackId, so it also releases members in the missing state that were not read. It
        // precedes the delete, so no still is left pointing at a removed stack.
        connection.execute(
            "UPDATE photo SET stackId = NULL, isRepresentative = 1, folderRepresentative = 1 WHERE stackId = "
            "? AND "
            "videoTimeSeconds IS NULL",
            *stack.id);
        connection.execute("DELETE FROM stack WHERE id = ?", *stack.id);
    }

    for (const auto* members : queued) {
        std::vector<std::int64_t> ids;
        for (const auto position : *members) ids.push_back(rows[position].id);
        std::sort(ids.begin(), ids.end());
        Stack stack;
        stack.archiveId = archiveId;
        // A new stack starts with its lowest photo id as representative, whatever the reading
        // order was.
        stack.representativePhotoId = ids.front();
        stack.photoCount = static_cast<std::int64_t>(ids.size());
        stack.kind = StackKind::automatic;
        stack.createdAt = now;
        stack.insert(connection);
        forEachSlice(ids, catalog::idSliceSize, [&](std::span<const std::int64_t> slice) {
            // The two leading values fill `stackId = ?` and `id = ?`; the comparison gives 1 for
            // the representative and 0 for the rest. folderRepresentative is set for all members
            // first and taken from the losers in the next statement.
            connection.executeArguments(
                "UPDATE photo SET stackId = ?, isRepresentative = (id = ?), folderRepresentative = 1 WHERE "
                "id IN (" +
                    placeholders(slice.size()) + ")",
                idArguments({*stack.id, ids.front()}, slice));
        });
        // Needs all slices written, since it picks one winner per folder over the whole stack. The
        // large summand lifts the representative above other ids and the remainder removes it
        // again: for 4 (representative) and 9, 1000000000004 wins and gives 4. Without a
        // representative, 6 and 7 give 7. Photo ids have to stay below 1000000000000.
        connection.execute(
            "UPDATE photo SET folderRepresentative = 0\nWHERE stackId = ? AND id NOT IN (\n"
            "    SELECT MAX(isRepresentative * 1000000000000 + id) % 1000000000000\n"
            "    FROM photo WHERE stackId = ? GROUP BY folderPath)",
            *stack.id, *stack.id);
    }

    std::int64_t total = newTotal;
    if (affected) {
        std::optional<std::int64_t> derived;
        // Replaces the old share of the loaded stacks with the new one. With a stored total of 10,
        // loaded stacks of 3 and 2 photos (2 + 1 = 3) and new groups worth 4, the result is 10 - 3
        // + 4 = 11. Kept stacks are in both shares and cancel out. On overflow or a negative value
        // the stored total cannot be right, so the stacks are summed.
        if (storedTotal) {
            std::int64_t previous = 0;
            bool overflow = false;
            for (const auto& stack : loaded)
                if (stack.photoCount > 1)
                    overflow |= __builtin_add_overflow(previous, stack.photoCount - 1, &previous);
            std::int64_t base = 0;
            std::int64_t sum = 0;
            overflow |= __builtin_sub_overflow(*storedTotal, previous, &base);
            overflow |= __builtin_add_overflow(base, newTotal, &sum);
            if (!overflow && base >= 0 && sum >= 0) derived = sum;
        }
        total = derived ? *derived
                        : connection
                              .fetchOne<std::int64_t>(
                                  "SELECT COALESCE(SUM(photoCount - 1), 0) FROM stack WHERE archiveId = ? "
                                  "AND kind = 0",
                                  archiveId)
                              .value_or(0);
    }
    saveStackDuplicateTotal(connection, archiveId, identity, total);
    // Only after a rebuild is anything carried; the check is one index probe.
    if (!queued.empty() && connection.fetchOne<std::int64_t>(
                               "SELECT 1 FROM carried_stack_choice WHERE archiveId = ? LIMIT 1", archiveId))
        carryover::restoreStackChoices(connection, archiveId);
    return {total, static_cast<std::int64_t>(rows.size()), affected.has_value()};
}

// ---- burst grouping ------------------------------------------------------------

void AppDatabase::assignBurstGroups(Connection& connection, std::int64_t archiveId,
                                    const std::optional<Date>& lower, const std::optional<Date>& upper,
                                    float cosineThreshold, double timeWindowSeconds) {
    // Both bounds are needed; with one alone the whole archive is regrouped. Burst ids are cleared
    // first because the end of this method writes just groups of two or more, so a still that left
    // its burst would keep the old id. A range must end at gaps longer than the window, or a burst
    // crossing its edge would be cut.
    const bool ranged = lower && upper;
    if (ranged)
        connection.execute(
            "UPDATE photo SET burstGroupId = NULL WHERE archiveId = ? AND videoTimeSeconds IS NULL AND "
            "capturedAt >= ? "
            "AND capturedAt <= ?",
            archiveId, *lower, *upper);
    else
        connection.execute(
            "UPDATE photo SET burstGroupId = NULL WHERE archiveId = ? AND videoTimeSeconds IS NULL",
            archiveId);

    // Equal capture times and names are ordered by id, so that a full and an
    // incremental regrouping chain the same frames.
    const std::string columns =
        "SELECT id, embedding, capturedAt, fileSize, perceptualHash, cameraModel, fileExtension FROM photo "
        "WHERE "
        "archiveId = ? AND videoTimeSeconds IS NULL AND processingState != " PAX_STATE_SQL_MISSING;
    Statement& statement =
        ranged ? connection.cached(
                     columns + " AND capturedAt >= ? AND capturedAt <= ? ORDER BY capturedAt, fileName, id")
               : connection.cached(columns + " ORDER BY (capturedAt IS NULL), capturedAt, fileName, id");
    if (ranged)
        statement.bindAll(archiveId, *lower, *upper);
    else
        statement.bindAll(archiveId);

    std::vector<std::int64_t> ids;
    DisjointSet forest;
    // The latest frame of each file extension with its position. A frame is compared with its
    // predecessor of the same extension, so when two formats alternate, each forms its own chain.
    // Matching goes from neighbour to neighbour: the first and last frame of a burst need not
    // match each other.
    std::unordered_map<std::string, std::pair<StackFrame, std::size_t>> lastOfExtension;
    while (statement.step()) {
        StackFrame frame;
        frame.id = statement.int64(0);
        if (!statement.isNull(1)) frame.embedding = ExternalImageQuery::floatVector(statement.blobView(1));
        frame.capturedAt = statement.get<std::optional<Date>>(2);
        frame.fileSize = statement.int64(3);
        frame.perceptualHash = statement.get<std::optional<std::int64_t>>(4);
        frame.camera = statement.get<std::optional<std::string>>(5);
        frame.ext = statement.text(6);
        const auto position = forest.add();
        ids.push_back(frame.id);
        auto found = lastOfExtension.find(frame.ext);
        if (found != lastOfExtension.end()) {
            if (isBurstMatch(found->second.first, frame, cosineThreshold, timeWindowSeconds))
                forest.unite(position, found->second.second);
            // The newer frame takes the place even without a match, so the next comparison is with
            // the immediate predecessor and a mismatch starts a new burst.
            found->second = {std::move(frame), position};
        } else {
            // The extension is copied out first because the frame is moved from in the same call.
            auto ext = frame.ext;
            lastOfExtension.emplace(std::move(ext), std::make_pair(std::move(frame), position));
        }
    }
    statement.reset();

    std::map<std::size_t, std::vector<std::int64_t>> groups;
    for (std::size_t i = 0; i < ids.size(); ++i) groups[forest.find(i)].push_back(ids[i]);
    for (auto& [root, members] : groups) {
        if (members.size() < 2) continue;
        std::sort(members.begin(), members.end());
        // The lowest photo id serves as the burst's id: frames 12, 7 and 9 get burst 7. It depends
        // on the members alone, so a whole and an incremental run give the same burst the same id.
        const auto burst = members.front();
        forEachSlice(members, catalog::idSliceSize, [&](std::span<const std::int64_t> slice) {
            connection.executeArguments(
                "UPDATE photo SET burstGroupId = ? WHERE id IN (" + placeholders(slice.size()) + ")",
                idArguments({burst}, slice));
        });
    }
}

// Finds the stretch of time around the given stills that no burst can cross, reassigns the bursts
// in it and returns the given ids plus the stills of that stretch. The exits without a result come
// before the first write, so the caller can still choose whole work.
std::optional<std::set<std::int64_t>> AppDatabase::regroupBurstsAround(Connection& connection,
                                                                       std::int64_t archiveId,
                                                                       const std::set<std::int64_t>& photoIds,
                                                                       float cosineThreshold,
                                                                       double timeWindowSeconds) {
    // Kept as stored text and compared as text, like the SQL comparisons do, which relies on a
    // stored form that sorts by time.
    std::optional<std::string> lo;
    std::optional<std::string> hi;
    forEachSlice(sortedVector(photoIds), catalog::idSliceSize, [&](std::span<const std::int64_t> slice) {
        Statement& statement = connection.cached(
            "SELECT MIN(capturedAt) AS lo, MAX(capturedAt) AS hi FROM photo NOT INDEXED WHERE archiveId = ? "
            "AND id IN (" +
            placeholders(slice.size()) + ") AND capturedAt IS NOT NULL AND videoTimeSeconds IS NULL");
        statement.bindArguments(idArguments({archiveId}, slice));
        // An aggregate without GROUP BY gives one row even when nothing matches; both columns are
        // then NULL and the slice adds nothing.
        if (statement.step()) {
            if (!statement.isNull(0) && (!lo || statement.text(0) < *lo)) lo = statement.text(0);
            if (!statement.isNull(1) && (!hi || statement.text(1) > *hi)) hi = statement.text(1);
        }
        statement.reset();
    });
    // Without a dated still there is no stretch of time to regroup, so the ids come back as given.
    if (!lo || !hi) return photoIds;

    // Walks outwards until two consecutive dated stills lie more than the window
    // apart: no burst can cross such a gap.
    const auto findEnd = [&](const std::string& sql, const std::string& from) -> std::optional<std::string> {
        // The query includes `from` itself, so the first gap measured is the one next to it. With
        // a window of 5 s and times 100, 97, 95 and 60 s going down, the gap of 35 s ends the walk
        // and 95 is returned. The same code walks upwards, hence the absolute difference below.
        Statement& statement = connection.cached(sql);
        statement.bindAll(archiveId, from, kStatementRowLimit);
        std::vector<std::string> times;
        while (statement.step()) times.push_back(statement.text(0));
        statement.reset();
        if (times.empty()) return from;
        for (std::size_t j = 1; j < times.size(); ++j) {
            const auto a = parseDatabaseDate(times[j - 1]);
            const auto b = parseDatabaseDate(times[j]);
            if (a && b && std::abs(static_cast<double>((*a - *b).count())) / 1000.0 > timeWindowSeconds)
                return times[j - 1];
        }
        // The result was cut off before a long enough gap appeared, so the end of the burst is
        // unknown. A shorter result has reached the archive's first or last dated still, which is
        // an end as well.
        if (static_cast<std::int64_t>(times.size()) == kStatementRowLimit) return std::nullopt;
        return times.back();
    };
    const auto lower = findEnd(
        "SELECT capturedAt FROM photo WHERE archiveId = ? AND videoTimeSeconds IS NULL AND capturedAt IS NOT "
        "NULL AND "
        "capturedAt <= ? ORDER BY capturedAt DESC, fileName DESC LIMIT ?",
        *lo);
    if (!lower) return std::nullopt;
    const auto upper = findEnd(
        "SELECT capturedAt FROM photo WHERE archiveId = ? AND videoTimeSeconds IS NULL AND capturedAt IS NOT "
        "NULL AND "
        "capturedAt >= ? ORDER BY capturedAt ASC, fileName ASC LIMIT ?",
        *hi);
    if (!upper) return std::nullopt;

    std::set<std::int64_t> widened = photoIds;
    {
        // Stills inside the stretch may get another burst id even if nobody changed them, so they
        // have to be candidates for the duplicate step too.
        Statement& statement = connection.cached(
            "SELECT id FROM photo WHERE archiveId = ? AND videoTimeSeconds IS NULL AND capturedAt >= ? AND "
            "capturedAt "
            "<= ? LIMIT ?");
        statement.bindAll(archiveId, *lower, *upper, kStatementRowLimit);
        while (statement.step()) widened.insert(statement.int64(0));
        statement.reset();
    }
    // Tested before the bursts are written, as are the dates below: past this size the caller
    // regroups the whole archive.
    if (widened.size() > kMaximumIDs) return std::nullopt;

    const auto lowerDate = parseDatabaseDate(*lower);
    const auto upperDate = parseDatabaseDate(*upper);
    if (!lowerDate || !upperDate) return std::nullopt;
    assignBurstGroups(connection, archiveId, lowerDate, upperDate, cosineThreshold, timeWindowSeconds);
    return widened;
}

}  // namespace pax
