// The end of an indexing run: its activity record, lost access, and the work
// that waited for it.

#include "Platform/Clocks.h"
#include "Platform/Coroutines.h"
#include "Platform/Logging.h"
#include "Sources/ArchiveTree.h"
#include "Store/AppSettings.h"
#include "Store/IndexingViewModel.h"
#include "Store/LibraryIndexing.h"
#include "Store/SkippedFilesText.h"

namespace pax {

namespace {

// Turns the outcome of an indexing run into an activity record and then decides what runs next.
// indexingRunFinished takes a snapshot of the run's progress, has runRecord word the entry,
// updates the relink mark, and then tries follow-up work in a fixed order: a waiting repair, the
// scan queue, an interrupted run, and last embedding or transcription. The first of these that
// starts a run ends the chain. The run on screen lives in links_.indexing, which can change at
// each co_await, so it is compared again before it is cleared late.
QString plural(std::int64_t count, const char* noun) {
    return QString::fromUtf8(noun) + (count == 1 ? QString() : QStringLiteral("s"));
}

// Cuts the message at its first newline, so "read error\ndetails" becomes "read error"; a message
// without a newline is kept whole.
QString firstLine(const std::string& message) {
    const auto feed = message.find('\n');
    return QString::fromStdString(feed == std::string::npos ? message : message.substr(0, feed));
}

}  // namespace

// Words the record without touching any state. A phase that is not an end of a run gives an empty
// result, and callers then record nothing. accessLost matters only for a failed run, where it
// replaces the error text with the relink advice.
std::optional<LibraryIndexing::RunRecord> LibraryIndexing::runRecord(const IndexProgress& progress,
                                                                     const QString& name, bool accessLost) {
    using Kind = ActivityRecord::Kind;
    const QString dot = QStringLiteral(" \u00B7 ");
    switch (progress.phase.kind) {
        case IndexPhase::Kind::completed: {
            // Counts only what this run added: with 100 files indexed at the start and 130 now,
            // the text reads "30 new · 130 total".
            const std::int64_t added = progress.filesIndexed - progress.filesIndexedAtStart;
            // Skipped folders are tested before failed files, and both before success, so a run
            // with 2 skipped folders and 5 failed files reports the folders only.
            if (progress.skippedFolders >= 1)
                return RunRecord{
                    Kind::failed, QStringLiteral("Couldn't fully read ") + name,
                    formattedCount(progress.skippedFolders) + QStringLiteral(" ") +
                        plural(progress.skippedFolders, "folder") +
                        QStringLiteral(" were skipped \u2014 remove and re-add the drive to restore "
                                       "access, then Scan for New Files.")};
            if (progress.filesFailed >= 1) {
                const auto summary = progress.failureSummary();
                return RunRecord{Kind::failed,
                                 QStringLiteral("Couldn't index ") + formattedCount(progress.filesFailed) +
                                     QStringLiteral(" ") + plural(progress.filesFailed, "file") +
                                     QStringLiteral(" in ") + name,
                                 summary ? QString::fromStdString(*summary)
                                         : QStringLiteral("The file format could not be decoded.")};
            }
            // The second test keeps a first run apart from a rescan. Starting from 0 and adding
            // nothing gives "0 new · 0 total", while starting from 100 and adding nothing falls
            // through to "No new files".
            if (added > 0 || progress.filesIndexedAtStart < 1)
                return RunRecord{Kind::success, QStringLiteral("Indexed ") + name,
                                 formattedCount(std::max<std::int64_t>(added, 0)) + QStringLiteral(" new") +
                                     dot + formattedCount(progress.filesIndexed) + QStringLiteral(" total")};
            return RunRecord{Kind::success, QStringLiteral("Scanned ") + name,
                             QStringLiteral("No new files")};
        }
        case IndexPhase::Kind::cancelled:
            return RunRecord{Kind::cancelled, QStringLiteral("Cancelled") + dot + name,
                             formattedCount(progress.filesIndexed) +
                                 QStringLiteral(" photos kept; the rest resume later")};
        case IndexPhase::Kind::failed:
            if (!accessLost)
                return RunRecord{Kind::failed, QStringLiteral("Indexing failed") + dot + name,
                                 firstLine(progress.phase.message)};
            return RunRecord{
                Kind::failed, QStringLiteral("Relink ") + name,
                QStringLiteral("Paxellon lost access to this drive. Right-click it in the sidebar and "
                               "choose Relink to Folder \u2014 your index is kept.")};
        default:
            return std::nullopt;
    }
}

// Called when a run has ended. It records the outcome first and picks the next work second,
// because starting another run may replace links_.indexing, from which the outcome is read.
ScopedTask<> LibraryIndexing::indexingRunFinished() {
    assertMainThread();
    links_.updateWorkPower();
    // The live refresh served the run that has just ended; it is cancelled before the archives are
    // reloaded below.
    if (*links_.liveRefreshTask) {
        (*links_.liveRefreshTask)->cancel();
        links_.liveRefreshTask.set(std::nullopt);
    }

    if (const auto run = *links_.indexing) {
        // A copy, so the record describes one moment of the run even though the coroutine suspends
        // further down.
        const IndexProgress progress = run->progress();
        const auto id = run->archiveID();
        const QString name = QString::fromStdString(run->archive().name);
        if (progress.brawDecoderUnavailable) {
            co_await links_.refreshFailedBRAWCount(true);
        }
        // A run that ends without asking for a relink takes back an earlier mark, whether it
        // completed, was cancelled or failed for another reason.
        if (!progress.needsRelink && id) links_.setNeedsRelink(*id, false);
        switch (progress.phase.kind) {
            case IndexPhase::Kind::completed:
                if (auto record = runRecord(progress, name, false)) {
                    // The files the archive keeps aside, and why, read now that
                    // the run has written its rows. Unreadable folders take the
                    // whole line.
                    if (id && progress.skippedFolders < 1) {
                        const auto database = db();
                        // Stays empty when the read fails or there is no database; the record then
                        // keeps its plain subtitle.
                        SkippedFilesByArchive skipped;
                        try {
                            if (database) skipped = co_await skippedFileCountsAsync(database);
                        } catch (const std::exception& error) {
                            qCWarning(lcStore) << "reading the skipped files failed:" << error.what();
                        }
                        if (const auto found = skipped.find(*id); found != skipped.end()) {
                            // The reasons are appended to the existing subtitle with the same dot,
                            // so "30 new · 130 total" goes on with the skipped parts.
                            QStringList parts{record->subtitle};
                            parts << skippedFilesParts(found->second);
                            record->subtitle = parts.join(QStringLiteral(" \u00B7 "));
                        }
                    }
                    context_.recordActivity(record->kind, record->title, record->subtitle);
                }
                break;
            case IndexPhase::Kind::cancelled:
                // stopRunForChange sets this flag before it cancels a run, so a stop made for a
                // change leaves no "Cancelled" entry. It is used up here, and the next cancel is
                // recorded as usual.
                if (*links_.suppressCancelRecord) {
                    links_.suppressCancelRecord.set(false);
                } else if (auto record = runRecord(progress, name, false)) {
                    context_.recordActivity(record->kind, record->title, record->subtitle);
                }
                break;
            case IndexPhase::Kind::failed: {
                // Without an archive id there is nothing to mark for relinking, so such a run is
                // recorded as an ordinary failure.
                const bool accessLost = progress.needsRelink && id;
                if (accessLost) {
                    // Has to be read before the mark is set on the next line. It limits the notice
                    // to the first loss of access; repeated failures of a marked archive still get
                    // their activity record.
                    const bool known = links_.needsRelinkArchiveIDs->contains(*id);
                    links_.setNeedsRelink(*id, true);
                    if (auto record = runRecord(progress, name, true))
                        context_.recordActivity(record->kind, record->title, record->subtitle);
                    if (!known)
                        notice(QStringLiteral("Paxellon lost access to ") + name +
                               QStringLiteral(". Right-click it in the sidebar and choose Relink to "
                                              "Folder to restore access. Your index is kept, so it "
                                              "just resumes."));
                } else if (auto record = runRecord(progress, name, false)) {
                    context_.recordActivity(record->kind, record->title, record->subtitle);
                }
                break;
            }
            default:
                break;
        }
    }

    // Called on each way out below, so a suppress flag that no cancelled run used up cannot
    // swallow the record of a later one.
    const auto finishing = [this] {
        links_.suppressCancelRecord.set(false);
        links_.notePreviewUpgradeTailChange();
    };

    if (*links_.indexing && (*links_.indexing)->progress().phase.kind == IndexPhase::Kind::failed) {
        // A failed run that is open on screen stays there, and the queue waits with it;
        // endIndexingRun continues the queue once that run is closed. When it is not expanded, the
        // run is cleared and the queue goes on at once.
        if (!*links_.isIndexingExpanded) {
            links_.indexing.set(nullptr);
            const bool repairing = co_await links_.startNextBRAWRepair();
            if (!repairing) processScanNewQueue();
        }
        finishing();
        co_return;
    }

    // Read before the awaits that follow, since links_.indexing may hold another run or none
    // afterwards.
    const bool cancelled =
        *links_.indexing && (*links_.indexing)->progress().phase.kind == IndexPhase::Kind::cancelled;
    co_await links_.reloadArchives();
    context_.moveLibraryRevision();
    links_.isIndexingExpanded.set(false);
    if (*links_.storageLimitReached) {
        const std::int64_t used = co_await LibraryStore::appDataUsageBytes();
        // Only a limit already marked as reached is measured again, so this step can lift the mark
        // but not set it anew. A gigabyte counts as 1,000,000,000 bytes: with a limit of 50, usage
        // of 49,900,000,000 bytes lifts it and 50,000,000,000 keeps it.
        links_.storageLimitReached.set(used >= context_.settings->storageLimitGB() * 1'000'000'000LL);
    }
    if (co_await links_.startNextBRAWRepair()) {
        finishing();
        co_return;
    }
    if (processScanNewQueue()) {
        finishing();
        co_return;
    }
    // A cancelled run leaves unfinished records, which resumeInterruptedIndexing looks for;
    // without this test the run just cancelled could start again straight away.
    if (!cancelled && context_.settings->autoResumeOnOpen()) {
        const bool resumed = co_await resumeInterruptedIndexing();
        if (resumed) {
            finishing();
            co_return;
        }
    }
    co_await links_.refreshPendingWorkCounts();
    // Reached only when no other run was started. With nothing left to embed, transcription gets
    // its turn; otherwise embedding goes first.
    if (*links_.photosNeedingEmbedding < 1) {
        // No pass follows to publish what passes during the run embedded.
        if (!links_.deferredEmbedIDs->empty() || *links_.deferredEmbedOverflow) {
            tasks_.start([this]() -> ScopedTask<> { co_await links_.publishDeferredEmbeddings(); });
        }
        links_.startTranscription();
    } else {
        links_.startEmbedding();
    }

    // The finished run stays on screen a moment; a run started meanwhile stays.
    const IndexingRef shown = *links_.indexing;
    tasks_.start([this, shown](CancellationToken token) -> ScopedTask<> {
        try {
            co_await sleepFor(LibraryStore::finishedRunLinger, token);
        } catch (const std::exception&) {
        }
        if (*links_.indexing != shown) co_return;
        links_.indexing.set(nullptr);
        // Transcription waits while a run is on screen, so the call at the
        // run's end could never start it; now nothing is shown.
        links_.startTranscription();
    });
    finishing();
}

}  // namespace pax
