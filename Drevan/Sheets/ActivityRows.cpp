/*
 * Turns the state of background jobs, queued archives and finished records into plain row values
 * and short texts. applyingActivityJobs asks the store which jobs are on, and activityTitle words
 * the first of them. The row builders take progress values, not the store, and share a few
 * helpers: share computes a fraction, setProgress stores it with its percentage, and singleLine
 * flattens names. Nothing here keeps state between calls, so a caller gets fresh rows by building
 * them again.
 */
#include "Sheets/ActivityRows.h"

#include "Database/Archive.h"
#include "Platform/ByteCount.h"
#include "Sources/ArchiveTree.h"
#include "Store/IndexingViewModel.h"
#include "Store/LibraryStore.h"

#include <algorithm>
#include <cmath>

namespace pax {

namespace {

const QString dot = QStringLiteral(" \u00B7 ");

QString name(const std::string& text) {
    return singleLine(QString::fromStdString(text));
}

// Nothing is returned for a total below 1, which avoids a division by zero and leaves the bar
// without a fraction. With 12 done of 10, the capped form gives 1.0 and the other gives 1.2.
std::optional<double> share(std::int64_t done, std::int64_t total, bool capped) {
    if (total < 1) return std::nullopt;
    const double value = double(done) / double(total);
    return capped ? std::min(value, 1.0) : value;
}

// The id and symbol are read as Latin-1 and so should stay plain ASCII, while the help text is
// read as UTF-8 and may hold other characters. The id has to match what the list model's handler
// expects.
RowControl control(const char* id, const char* symbol, const char* help, bool destructive = false) {
    return {QString::fromLatin1(id), QString::fromLatin1(symbol), QString::fromUtf8(help), destructive};
}

// Sets the bar, its fraction and the percentage together so that they cannot disagree. An empty
// fraction still shows a bar, but percentText then leaves the percentage empty.
void setProgress(ActivityRow& row, std::optional<double> fraction) {
    row.hasBar = true;
    row.fraction = fraction;
    row.percent = percentText(fraction);
}

// Both a missing status and a completed upgrade count as not applying; any other phase does.
bool previewUpgradeApplies(const LibraryStore& store) {
    const auto& status = store.previewUpgradeStatus();
    return status && status->phase != PreviewUpgradeStatus::Phase::complete;
}

}  // namespace

// The order of these tests is the order of the result, and activityTitle words only the first
// entry. With photos and an export both running, the list is photos, exporting, and the title
// speaks of the photos. A new job belongs at the same place here as in the enum.
std::vector<ActivityJob> applyingActivityJobs(const LibraryStore& store) {
    std::vector<ActivityJob> jobs;
    if (LibraryStore::isActiveRun(store.indexing())) jobs.push_back(ActivityJob::indexing);
    if (store.photosIndexProgress()) jobs.push_back(ActivityJob::photos);
    if (store.isEmbeddingRunning()) jobs.push_back(ActivityJob::embedding);
    if (store.transcriptionProgress().phase == TranscriptionProgress::Phase::transcribing)
        jobs.push_back(ActivityJob::transcription);
    if (store.isRestacking()) jobs.push_back(ActivityJob::restack);
    if (store.exportProgress()) jobs.push_back(ActivityJob::exporting);
    if (previewUpgradeApplies(store)) jobs.push_back(ActivityJob::previewUpgrade);
    return jobs;
}

QString activityTitle(const LibraryStore& store) {
    const auto jobs = applyingActivityJobs(store);
    // Queued scans are mentioned only when no job applies, so a running job hides them from the
    // title.
    if (jobs.empty())
        return store.queuedScanIDs().empty() ? QStringLiteral("Activity") : QStringLiteral("Scans queued");
    switch (jobs.front()) {
        case ActivityJob::indexing: {
            // Reading indexing() without a check relies on the job list, which holds this entry
            // only for an active run. The export case below relies on it in the same way for
            // exportProgress().
            QString title = QStringLiteral("Indexing ") + name(store.indexing()->archive().name);
            // The percentage is left off, with its separator, when the store has no usable
            // fraction, so the title never ends in a bare dot.
            if (const auto percent = wholePercent(store.backgroundProgressFraction()))
                title += dot + QString::number(*percent) + QLatin1Char('%');
            return title;
        }
        case ActivityJob::photos:
            return QStringLiteral("Indexing Shotwell Photo Library");
        case ActivityJob::embedding:
            return QStringLiteral("Preparing search");
        case ActivityJob::transcription:
            return QStringLiteral("Transcribing videos");
        case ActivityJob::restack:
            return QStringLiteral("Regrouping stacks");
        case ActivityJob::exporting: {
            const auto& progress = *store.exportProgress();
            return QStringLiteral("Exporting ") + singleLine(progress.name) + dot +
                   QString::number(progress.done) + QLatin1Char('/') + QString::number(progress.total);
        }
        case ActivityJob::previewUpgrade:
            return QStringLiteral("Upgrading your previews");
    }
    return QStringLiteral("Activity");
}

std::optional<long long> wholePercent(std::optional<double> fraction) {
    // Infinity and NaN are turned away before the multiplication, since neither has a whole
    // percent. For a usable value such as 0.125, the product is 12.5 and the result 13.
    if (!fraction || !std::isfinite(*fraction)) return std::nullopt;
    const double percent = *fraction * 100;
    // lround is undefined past the range of long.
    if (std::fabs(percent) > 1e15) return std::nullopt;
    return std::lround(percent);
}

QString percentText(std::optional<double> fraction) {
    const auto percent = wholePercent(fraction);
    if (!percent) return {};
    return QString::number(*percent) + QLatin1Char('%');
}

// Zero, negative and non-finite rates all keep the initial 0. A fractional rate is cut, not
// rounded: 1536.9 becomes 1536 bytes before formatting.
QString rateText(double bytesPerSecond) {
    std::int64_t whole = 0;
    if (std::isfinite(bytesPerSecond) && bytesPerSecond > 0)
        whole = bytesPerSecond >= 9.2e18 ? INT64_MAX : std::int64_t(bytesPerSecond);
    return formattedByteCount(whole) + QStringLiteral("/s");
}

// Each separator is replaced by one space, so the length stays the same and a carriage return with
// a line feed leaves two spaces. Runs of spaces are not merged and the ends are not trimmed.
QString singleLine(const QString& text) {
    QString line = text;
    for (QChar& c : line) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x2028) || c == QChar(0x2029) ||
            c == QLatin1Char('\t') || c == QChar(0x0B) || c == QChar(0x0C) || c == QChar(0x85))
            c = QLatin1Char(' ');
    }
    return line;
}

// Paused and processing share one layout, and only the tint, the title and the pause or resume
// button tell them apart. The key stays "indexing" through all phases, so the list model updates
// the row in place as the run moves on.
ActivityRow driveJobRow(const IndexingViewModel& run) {
    const IndexProgress& progress = run.progress();
    using Kind = IndexPhase::Kind;
    const Kind phase = progress.phase.kind;
    const bool paused = phase == Kind::paused;
    const QString archiveName = name(run.archive().name);

    ActivityRow row;
    row.key = QStringLiteral("indexing");
    row.symbol = QStringLiteral("externaldrive.fill");
    row.tint = paused ? QStringLiteral("secondary") : QStringLiteral("accent");
    row.title =
        paused ? archiveName + QStringLiteral(" (paused)") : QStringLiteral("Indexing ") + archiveName;

    const QString rate = rateText(progress.bytesPerSecond);
    // Stays empty in the phases that have no meaningful share, and setProgress then gives a bar
    // without a percentage.
    std::optional<double> fraction;
    switch (phase) {
        case Kind::scanning:
            row.subtitle = QStringLiteral("Scanning… ") + formattedCount(progress.filesDiscovered) +
                           QStringLiteral(" found · ") + rate;
            break;
        case Kind::processing:
        case Kind::paused:
            // While files are still being discovered the total keeps growing, so a share of it
            // would mislead. Only the found count is shown until discovery ends, also when the run
            // is paused during it.
            if (progress.isDiscovering) {
                row.subtitle = QStringLiteral("Scanning… ") + formattedCount(progress.filesDiscovered) +
                               QStringLiteral(" found");
            } else {
                row.subtitle = formattedCount(progress.filesProcessed) + QStringLiteral(" / ") +
                               formattedCount(progress.filesDiscovered) + dot + rate;
                // Capped, so that 105 processed of 100 discovered still reads as 100%.
                fraction = share(progress.filesProcessed, progress.filesDiscovered, true);
            }
            break;
        case Kind::finalizing:
            row.subtitle = QStringLiteral("Grouping similar shots…");
            break;
        case Kind::completed:
            // A completed run has a full bar and no subtitle, as none is set here.
            fraction = 1.0;
            break;
        default:
            break;
    }
    setProgress(row, fraction);
    row.controls = {
        control("expand", "arrow.up.left.and.arrow.down.right", "Show full progress"),
        paused ? control("resume", "play.fill", "Resume") : control("pause", "pause.fill", "Pause"),
        control("cancel", "xmark", "Cancel indexing", true)};
    // The whole row reacts to a tap here, unlike the other rows built in this file, which keep the
    // default of false.
    row.tappable = true;
    return row;
}

ActivityRow photosJobRow(const PhotosIndexProgress& progress, bool paused) {
    ActivityRow row;
    row.key = QStringLiteral("photos");
    row.symbol = QStringLiteral("photo.on.rectangle.angled");
    row.tint = paused ? QStringLiteral("secondary") : QStringLiteral("accent");
    row.title = paused ? QStringLiteral("Shotwell Photo Library (paused)")
                       : QStringLiteral("Indexing Shotwell Photo Library");
    // A total below 1 means there is nothing to count against yet, and share returns no fraction
    // for the same condition, so the text and the bar agree.
    row.subtitle = progress.total < 1 ? QStringLiteral("Reading library…")
                                      : formattedCount(progress.done) + QStringLiteral(" / ") +
                                            formattedCount(progress.total);
    // A library that grew during the scan may pass 100%.
    setProgress(row, share(progress.done, progress.total, false));
    row.controls = {
        paused ? control("resume", "play.fill", "Resume") : control("pause", "pause.fill", "Pause"),
        control("cancel", "xmark", "Cancel", true)};
    return row;
}

// Finalizing is tested before the total, because its counts may still be filled in and would
// otherwise show a finished-looking figure. The row has no controls.
ActivityRow embeddingRow(const EmbeddingProgress& progress) {
    using Phase = EmbeddingProgress::Phase;
    ActivityRow row;
    row.key = QStringLiteral("embedding");
    row.symbol = QStringLiteral("sparkle.magnifyingglass");
    row.title = progress.phase == Phase::tagging ? QStringLiteral("Tagging photos")
                                                 : QStringLiteral("Preparing search");
    if (progress.phase == Phase::finalizing)
        row.subtitle = QStringLiteral("Updating groups and search index…");
    else if (progress.total >= 1)
        row.subtitle =
            formattedCount(progress.embedded) + QStringLiteral(" / ") + formattedCount(progress.total);
    else
        row.subtitle = QStringLiteral("Starting…");
    // Finalizing drops the fraction even when the total is known, so the bar moves without a
    // percentage. In the other phases the share is capped at 100%.
    setProgress(row, progress.phase == Phase::finalizing ? std::nullopt
                                                         : share(progress.embedded, progress.total, true));
    return row;
}

ActivityRow transcriptionRow(const TranscriptionProgress& progress) {
    ActivityRow row;
    row.key = QStringLiteral("transcription");
    row.symbol = QStringLiteral("waveform");
    row.title = QStringLiteral("Transcribing videos");
    if (progress.total < 1) {
        row.subtitle = QStringLiteral("Starting...");
    } else {
        // The done and total counts always lead, and the other counts join only above zero. With 3
        // done of 10, 2 active and 1 skipped, three parts are joined by dots and the deferred part
        // is absent.
        QStringList parts{formattedCount(progress.done) + QStringLiteral(" / ") +
                          formattedCount(progress.total)};
        if (progress.active > 0) parts << formattedCount(progress.active) + QStringLiteral(" active");
        if (progress.deferred > 0) parts << formattedCount(progress.deferred) + QStringLiteral(" deferred");
        if (progress.skipped > 0)
            parts << formattedCount(progress.skipped) + QStringLiteral(" stopped after repeated failures");
        row.subtitle = parts.join(dot);
    }
    // Only done counts towards the bar; deferred and skipped videos appear in the subtitle but do
    // not move it.
    setProgress(row, share(progress.done, progress.total, true));
    return row;
}

ActivityRow restackRow() {
    ActivityRow row;
    row.key = QStringLiteral("restack");
    row.symbol = QStringLiteral("square.stack.3d.down.right");
    row.title = QStringLiteral("Regrouping stacks");
    row.subtitle = QStringLiteral("Rebuilding burst groups with the current strength…");
    // The bar is switched on directly, without setProgress, because there is no fraction to
    // report. The percentage stays empty for the same reason.
    row.hasBar = true;
    return row;
}

std::optional<ActivityRow> exportRow(const OptionalExportProgress& progress) {
    if (!progress) return std::nullopt;
    ActivityRow row;
    row.key = QStringLiteral("export");
    row.symbol = QStringLiteral("square.and.arrow.down.on.square");
    row.title = QStringLiteral("Exporting ") + singleLine(progress->name);
    const QString counts =
        formattedCount(progress->done) + QStringLiteral(" / ") + formattedCount(progress->total);
    row.subtitle = progress->skipped < 1
                       ? counts + QStringLiteral(" originals")
                       : counts + dot + formattedCount(progress->skipped) + QStringLiteral(" skipped");
    // Skipped originals count as handled, so the bar can move ahead of the copied count: 6 done
    // and 2 skipped of 10 give 80%, while the subtitle still starts with 6 / 10.
    setProgress(row, share(progress->done + progress->skipped, progress->total, false));
    row.controls = {control("cancel", "xmark", "Cancel export", true)};
    return row;
}

ActivityRow queuedRow(const Archive& archive, int position, bool offline) {
    ActivityRow row;
    row.key =
        QStringLiteral("queued:") + (archive.id ? QString::number(*archive.id) : QStringLiteral("none"));
    row.symbol = QStringLiteral("externaldrive.fill");
    row.tint = QStringLiteral("tertiary");
    row.title = name(archive.name);
    // Being offline outranks the place in the queue, so even the first archive shows the warning
    // instead of its position.
    if (offline) {
        row.subtitle = QStringLiteral("Will be skipped · drive offline");
        row.subtitleTint = QStringLiteral("warning");
    } else {
        // Positions count from 0, while the text counts from 1: 0 gives "Next in line" and 1 gives
        // "Position 2".
        row.subtitle = position == 0 ? QStringLiteral("Next in line")
                                     : QStringLiteral("Position ") + QString::number(position + 1);
        row.subtitleTint = QStringLiteral("tertiary");
    }
    row.controls = {control("remove", "xmark", "Remove from queue")};
    return row;
}

ActivityRow finishedRow(const ActivityRecord& record) {
    ActivityRow row;
    // The record's id keeps the key distinct between two finished runs with the same title.
    row.key = QStringLiteral("finished:") + record.id.toString(QUuid::WithoutBraces);
    switch (record.kind) {
        case ActivityRecord::Kind::success:
            row.symbol = QStringLiteral("checkmark.circle.fill");
            row.tint = QStringLiteral("success");
            break;
        case ActivityRecord::Kind::failed:
            row.symbol = QStringLiteral("exclamationmark.triangle.fill");
            row.tint = QStringLiteral("warning");
            break;
        case ActivityRecord::Kind::cancelled:
            row.symbol = QStringLiteral("xmark.circle.fill");
            row.tint = QStringLiteral("secondary");
            break;
    }
    // Titles and subtitles come from the record as free text, so both are flattened to keep the
    // row's height steady.
    row.title = singleLine(record.title);
    row.subtitle = singleLine(record.subtitle);
    row.controls = {control("dismiss", "xmark", "Dismiss")};
    return row;
}

ActivityRow previewUpgradeRow() {
    ActivityRow row;
    row.key = QStringLiteral("previewUpgrade");
    // The different kind lets a view choose another layout for this row. Symbol, controls and bar
    // are left at their defaults, so the values here do not describe the progress of the upgrade.
    row.kind = QStringLiteral("previewUpgrade");
    row.title = QStringLiteral("Upgrading your previews");
    return row;
}

}  // namespace pax
