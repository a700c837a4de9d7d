/*
 * Runs one export job as a detached coroutine and answers questions about it from the receipt
 * store, not from the running job. start() looks up the request ID, claims the single slot in
 * activeID_, creates the receipt, launches runJob() and replies with status() without waiting for
 * the files. runJob() marks, exports and settles the items, then publishes an optional manifest
 * and finishes the job. cancel() and revokePermission() set flags and cancel the token, which the
 * loop checks between its steps. A failed receipt write sets storageError_, after which start()
 * takes no new job.
 */
#include "Agents/AgentExportJobs.h"

#include "Platform/Error.h"
#include "Platform/ThreadPools.h"

#include "AgentProtocol.h"

#include <QPointer>

#include <chrono>
#include <set>

namespace pax {

using nlohmann::json;

namespace {

std::string describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const AgentError& error) {
        return error.message();
    } catch (const Error& error) {
        return error.userMessage();
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "Unknown failure";
    }
}

// Lets runJob() recognise a cancelled export even when its own token was not cancelled: an item
// that throws CancelledError by itself stops the whole job, while another exception costs just
// that item.
bool isCancellation(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const CancelledError&) {
        return true;
    } catch (...) {
        return false;
    }
}

const char* const cancelledDescription = "The export was cancelled.";

}  // namespace

AgentExportJobs::AgentExportJobs(const std::filesystem::path& receiptsFile, QObject* parent)
    : QObject(parent), executor_(&threadPool(Pool::agentExports)) {
    // A quick open; the store is used on its executor from here on.
    store_ = std::make_shared<ExportReceiptStore>(receiptsFile);
}

// Cancels the token but does not wait. runJob() has its own store pointer and execution context,
// so it can still settle the receipt after this object is gone, and it checks its QPointer before
// touching a member.
AgentExportJobs::~AgentExportJobs() {
    if (active_) active_->cancel();
}

void AgentExportJobs::setMessage(const std::optional<QString>& value) {
    if (message_ == value) return;
    message_ = value;
    Q_EMIT messageChanged();
}

// After a failed write the stored state may lag behind what happened, so the reply for that one
// job is forced to interrupted. Objects of other jobs pass through unchanged.
json AgentExportJobs::overlayRuntimeState(json object, const std::string& jobID) const {
    if (failedJobID_ && *failedJobID_ == jobID && storageError_) {
        object["state"] = "interrupted";
        object["storage_error"] = storageError_->toStdString();
        object["nondurable_runtime_state"] = true;
        object["error"] =
            "Receipt persistence failed. A file or manifest may already have been published without a saved "
            "completion receipt. No automatic retry; reopen Paxellon before starting another export.";
    }
    return object;
}

// The epoch catches a start() still waiting for its lookup, cancellationRequested_ one waiting for
// its receipt to be created, and the token a job already running. permissionRevoked_ also blocks
// the manifest, which a plain cancel() does not.
void AgentExportJobs::revokePermission() {
    ++revocationEpoch_;
    cancellationRequested_ = true;
    permissionRevoked_ = true;
    if (active_) active_->cancel();
}

// Nothing in this class clears storageError_ again, so start() refuses new jobs from here on. The
// summary is kept so that status() has an answer for this job even when its receipt can no longer
// be read.
void AgentExportJobs::recordStorageFailure(const std::string& jobID, const std::string& format,
                                           std::int64_t total, std::optional<std::int64_t> collectionID,
                                           std::optional<std::int64_t> photoID,
                                           const std::string& description) {
    storageError_ = QString::fromStdString(firstCharacters(description));
    Q_EMIT storageErrorChanged();
    failedJobID_ = jobID;
    json summary = {{"job_id", jobID}, {"format", format}, {"total", total}};
    if (collectionID) summary["collection_id"] = *collectionID;
    if (photoID) summary["photo_id"] = *photoID;
    failedJobSummary_ = summary;
    setMessage(
        QStringLiteral("Export stopped because its receipt could not be saved; reopen Paxellon before "
                       "starting another export"));
}

QCoro::Task<std::optional<json>> AgentExportJobs::lookup(std::string requestID, std::string format,
                                                         std::optional<std::int64_t> collectionID,
                                                         std::optional<std::vector<std::int64_t>> photoIDs) {
    auto store = store_;
    auto call = [store, requestID, format, collectionID, photoIDs] {
        return store->lookup(requestID, format, collectionID, photoIDs);
    };
    const auto found = co_await executor_.run(call);
    if (!found) co_return std::nullopt;
    co_return overlayRuntimeState(found->jobObject(), requestID);
}

QCoro::Task<json> AgentExportJobs::start(std::string requestID, std::vector<std::int64_t> photoIDs,
                                         std::string format, std::optional<std::int64_t> collectionID,
                                         Export exportItem, PublishManifest publishManifest,
                                         CancellationToken request) {
    QPointer<AgentExportJobs> self(this);
    if (requestID.empty() || AgentProtocol::characterCount(requestID) > 100 || requestID.size() > 1024)
        throw AgentError("Export request_id must be 1...100 characters and at most 1024 UTF-8 bytes");
    const std::int64_t epoch = revocationEpoch_;
    auto found = co_await lookup(requestID, format, collectionID, photoIDs);
    if (!self || request.isCancelled() || revocationEpoch_ != epoch) throw CancelledError();
    // Answered before the storage and slot checks, so repeating a known request returns its job
    // even while another export runs or after a storage failure, and does not export the files
    // again.
    if (found) co_return *found;
    if (storageError_)
        throw AgentError("Export receipt storage failed; reopen Paxellon before starting another export");
    if (activeID_) throw AgentError("An export is already running; poll get_export or cancel it first");

    const std::size_t limit = collectionID ? 10000 : 1000;
    bool valid = (format == "original" || format == "preview") && (!collectionID || *collectionID >= 1) &&
                 !photoIDs.empty() && photoIDs.size() <= limit;
    std::set<std::int64_t> seen;
    // insert() reports false for an ID already in the set, so {7, 9, 7} fails on its third
    // element. Without a collection 1000 photos pass and 1001 do not; with one the limit is 10000.
    for (auto id : photoIDs) valid = valid && id >= 1 && seen.insert(id).second;
    if (!valid)
        throw AgentError(
            "Invalid export request; maximum 1000 photos or 10000 collection items, with no duplicate IDs");

    // The slot is claimed before the next co_await, because another start() can run while the
    // receipt is being created and must find activeID_ set. The flags are cleared here and not
    // after the wait, so that a cancel() or revocation arriving during it is kept.
    activeID_ = requestID;
    cancellationRequested_ = false;
    permissionRevoked_ = false;
    try {
        auto store = store_;
        auto create = [store, requestID, format, collectionID, photoIDs] {
            store->create(requestID, format, collectionID, photoIDs, exportSignature(photoIDs));
        };
        co_await executor_.run(create);
    } catch (...) {
        if (self) activeID_.reset();
        throw;
    }
    if (!self) throw CancelledError();
    if (request.isCancelled()) cancellationRequested_ = true;
    setMessage(QStringLiteral("Exporting…"));
    active_ = std::make_unique<CancellationSource>();
    const CancellationToken token = active_->token();
    // active_ did not exist while the receipt was being created, so a cancellation from that time
    // is passed on now. runJob() then sees it before the first item and ends as cancelled.
    if (cancellationRequested_) active_->cancel();
    // A QCoro task starts at once and keeps running when the returned object is dropped, so this
    // launches the job and start() goes on after the job's first suspension.
    runJob(requestID, photoIDs, format, collectionID, std::move(exportItem), std::move(publishManifest),
           token);
    co_return co_await status(requestID);
}

QCoro::Task<> AgentExportJobs::runJob(std::string jobID, std::vector<std::int64_t> photoIDs,
                                      std::string format, std::optional<std::int64_t> collectionID,
                                      Export exportItem, PublishManifest publishManifest,
                                      CancellationToken token) {
    QPointer<AgentExportJobs> self(this);
    auto store = store_;
    const ExecutionContext context = executor_.context();
    const std::int64_t total = static_cast<std::int64_t>(photoIDs.size());
    const std::optional<std::int64_t> single =
        photoIDs.size() == 1 ? std::optional(photoIDs.front()) : std::nullopt;
    std::string ending = "completed";
    std::optional<std::string> endingError;
    bool storageFailed = false;
    std::string storageDescription;

    auto storageEnd = [&](const std::string& description) {
        if (!self) return;
        self->recordStorageFailure(jobID, format, total, collectionID, single, description);
        self->active_.reset();
        self->activeID_.reset();
    };

    // Items settle in rounds: a round's outcomes are written in one flushed
    // commit, after every file of the round has its name. A preview is quick
    // and small, so a round of previews holds up to 32 items or a quarter of a
    // second of work, and a crash loses at most that (recovery marks those
    // items interrupted, "a file may already exist"); an original, which may
    // take minutes, settles on its own.
    const std::size_t roundLimit = format == "preview" ? 32 : 1;
    const auto roundTime = std::chrono::milliseconds(250);
    std::vector<ExportReceiptStore::ItemOutcome> settled;
    auto roundStarted = std::chrono::steady_clock::now();
    for (std::int64_t index = 0; index < total; ++index) {
        bool stopping = false;
        if (token.isCancelled()) {
            ending = "cancelled";
            stopping = true;
        } else {
            std::exception_ptr writeFailure;
            try {
                // The item is marked before its file is written, so a crash during the export
                // leaves a trace in the receipt. If the mark cannot be saved, the item is not
                // exported.
                auto mark = [store, jobID, index] { store->markRunning(jobID, index); };
                co_await runIn(context, mark);
            } catch (...) {
                writeFailure = std::current_exception();
            }
            if (writeFailure) {
                ending = "interrupted";
                storageDescription = describe(writeFailure);
                endingError = "Export receipt could not be saved: " + storageDescription;
                storageFailed = true;
                stopping = true;
            } else if (token.isCancelled()) {
                ending = "cancelled";
                stopping = true;
            }
        }
        if (!stopping) {
            std::optional<AgentExportResult> result;
            std::exception_ptr failure;
            try {
                result = co_await exportItem(photoIDs[static_cast<std::size_t>(index)], token);
            } catch (...) {
                failure = std::current_exception();
            }
            // An export that succeeded counts as completed even if the token was cancelled
            // meanwhile; the next pass then stops the loop. A failure is cancelled when the token
            // or the exception says so, otherwise failed, and the loop goes on with the next
            // photo.
            const bool stop = failure && (token.isCancelled() || isCancellation(failure));
            const std::string state = !failure ? "completed" : stop ? "cancelled" : "failed";
            std::optional<std::string> error;
            if (failure) error = stop ? std::string("Export cancelled") : describe(failure);
            settled.push_back({index, state, result, error});
            if (stop) {
                ending = "cancelled";
                stopping = true;
            }
        }
        // Seventy quick previews settle as 32, 32 and 6, the last round closed by the index test.
        // At 100 ms per item the clock closes a round after the third, at 300 ms. The time is read
        // only between items, so a slow one is not cut short.
        const bool roundEnds = stopping || settled.size() >= roundLimit || index + 1 == total ||
                               std::chrono::steady_clock::now() - roundStarted >= roundTime;
        if (roundEnds && !settled.empty() && !storageFailed) {
            std::exception_ptr writeFailure;
            try {
                auto finish = [store, jobID, settled] { store->finishItems(jobID, settled); };
                co_await runIn(context, finish);
            } catch (...) {
                writeFailure = std::current_exception();
            }
            settled.clear();
            roundStarted = std::chrono::steady_clock::now();
            if (writeFailure) {
                ending = "interrupted";
                storageDescription = describe(writeFailure);
                endingError = "Export receipt could not be saved: " + storageDescription;
                storageFailed = true;
                stopping = true;
            }
        }
        if (stopping) break;
    }
    if (storageFailed && self)
        self->recordStorageFailure(jobID, format, total, collectionID, single, storageDescription);

    // Runs for each way the loop can end, also after a failed receipt write. If this write fails
    // too, the job gives up here, without manifest or finishJob(), and the in-memory failure state
    // describes it.
    try {
        auto remaining = [store, jobID, ending, endingError] {
            store->finishRemaining(jobID, ending, endingError);
        };
        co_await runIn(context, remaining);
    } catch (...) {
        storageEnd(describe(std::current_exception()));
        co_return;
    }

    if (publishManifest) {
        std::optional<AgentExportResult> published;
        std::optional<std::string> manifestError;
        try {
            auto build = [store, jobID] { return store->manifest(jobID); };
            std::string text = co_await runIn(context, build);
            if (!self || permissionRevoked_) throw CancelledError();
            // A cancelled job still publishes its manifest, so the job's own token, which may
            // already be cancelled, is not passed on. A revoked permission or a destroyed object
            // has been turned away just above.
            published = co_await publishManifest(std::move(text), CancellationToken());
        } catch (const CancelledError&) {
            manifestError = cancelledDescription;
        } catch (...) {
            // Recorded and not rethrown: the item files are already settled, so the job still goes
            // on to finishJob().
            manifestError = describe(std::current_exception());
        }
        try {
            auto record = [store, jobID, published, manifestError] {
                store->recordManifest(jobID, published, manifestError);
            };
            co_await runIn(context, record);
        } catch (...) {
            storageEnd(describe(std::current_exception()));
            co_return;
        }
    }
    try {
        auto finish = [store, jobID] {
            store->finishJob(jobID);
            return store->receipt(jobID);
        };
        const ExportReceipt receipt = co_await runIn(context, finish);
        if (self && !storageFailed)
            self->setMessage(QStringLiteral("Export ") + QString::fromStdString(receipt.state));
    } catch (...) {
        storageEnd(describe(std::current_exception()));
        co_return;
    }
    // Freed after the last receipt write, so a new job cannot start while this one is still
    // writing.
    if (self && self->activeID_ == jobID) {
        self->active_.reset();
        self->activeID_.reset();
    }
}

// If the receipt cannot be read, the job whose write failed is answered from failedJobSummary_;
// for another ID the read error reaches the caller.
QCoro::Task<json> AgentExportJobs::status(std::string jobID) {
    auto store = store_;
    auto read = [store, jobID] { return store->receipt(jobID); };
    std::exception_ptr failure;
    try {
        const ExportReceipt receipt = co_await executor_.run(read);
        co_return overlayRuntimeState(receipt.jobObject(), jobID);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failedJobID_ == jobID && failedJobSummary_) co_return overlayRuntimeState(*failedJobSummary_, jobID);
    std::rethrow_exception(failure);
}

// Asks the job to stop but does not wait for it, so the reply may still show it running. An ID
// other than the active one cancels nothing and just gets its status.
QCoro::Task<json> AgentExportJobs::cancel(std::string jobID) {
    if (activeID_ == jobID) {
        cancellationRequested_ = true;
        if (active_) active_->cancel();
    }
    co_return co_await status(jobID);
}

// next_before is added only when the page has a next cursor, so its absence tells the caller to
// stop paging.
QCoro::Task<json> AgentExportJobs::history(std::int64_t limit, std::optional<std::int64_t> before) {
    auto store = store_;
    auto read = [store, limit, before] { return store->history(limit, before); };
    const auto page = co_await executor_.run(read);
    json jobs = json::array();
    for (const auto& receipt : page.rows)
        jobs.push_back(overlayRuntimeState(receipt.jobObject(), receipt.id));
    json reply = {{"jobs", std::move(jobs)}};
    if (page.next) reply["next_before"] = *page.next;
    co_return reply;
}

QCoro::Task<json> AgentExportJobs::items(std::string jobID, std::int64_t limit, std::int64_t offset) {
    auto store = store_;
    auto read = [store, jobID, limit, offset] { return store->items(jobID, limit, offset); };
    const auto page = co_await executor_.run(read);
    json rows = json::array();
    for (const auto& item : page.rows) rows.push_back(item.itemObject());
    json reply = {{"job_id", jobID}, {"items", std::move(rows)}, {"offset", offset}};
    if (page.next) reply["next_offset"] = *page.next;
    co_return reply;
}

}  // namespace pax
