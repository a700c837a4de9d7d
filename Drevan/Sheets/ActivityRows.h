#pragma once

// What each row of the activity centre shows and offers, and which of the
// library's background jobs apply, as plain values computed from the library
// store. The views only lay these out.

#include "Embeddings/EmbeddingCoordinator.h"
#include "Store/StoreRecords.h"
#include "Video/TranscriptionCoordinator.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace pax {

struct Archive;
class IndexingViewModel;
class LibraryStore;

// One small button of a hovered row. `id` names the action for activate().
struct RowControl {
    QString id;
    QString symbol;
    QString help;
    bool destructive = false;
    friend bool operator==(const RowControl&, const RowControl&) = default;
};

// Colours are theme roles: "accent", "primary", "secondary", "tertiary",
// "success", "warning".
struct ActivityRow {
    // Stable within a list: the job's name, "queued:<id>" or "finished:<uuid>".
    QString key;
    // "job" for the rows laid out here, "previewUpgrade" for the upgrade's own row.
    QString kind = QStringLiteral("job");
    QString symbol;
    QString tint = QStringLiteral("accent");
    QString title;
    QString subtitle;
    QString subtitleTint = QStringLiteral("secondary");
    // A progress bar under the subtitle; without a fraction it is the moving one.
    bool hasBar = false;
    std::optional<double> fraction;
    // The at-rest percentage; empty when the row shows none.
    QString percent;
    std::vector<RowControl> controls;
    bool tappable = false;
    friend bool operator==(const ActivityRow&, const ActivityRow&) = default;
};

// The background jobs in the order the activity centre weighs them.
enum class ActivityJob { indexing, photos, embedding, transcription, restack, exporting, previewUpgrade };

// The jobs that apply now, in that order.
std::vector<ActivityJob> applyingActivityJobs(const LibraryStore& store);
// The pill's tooltip: the first applying job, else "Scans queued" or "Activity".
QString activityTitle(const LibraryStore& store);

// Whole percent of a share, halves away from zero; nothing for an absent or
// non-finite share (or one too large to count).
std::optional<long long> wholePercent(std::optional<double> fraction);
// "42%", or empty.
QString percentText(std::optional<double> fraction);
// Bytes per second cut to whole bytes, as "12.5 MB/s"; a rate that is not
// finite or is negative reads as 0.
QString rateText(double bytesPerSecond);
// Line breaks and other separators as spaces: names stay on one line.
QString singleLine(const QString& text);

ActivityRow driveJobRow(const IndexingViewModel& run);
ActivityRow photosJobRow(const PhotosIndexProgress& progress, bool paused);
ActivityRow embeddingRow(const EmbeddingProgress& progress);
ActivityRow transcriptionRow(const TranscriptionProgress& progress);
ActivityRow restackRow();
// Nothing while no export runs.
std::optional<ActivityRow> exportRow(const OptionalExportProgress& progress);
ActivityRow queuedRow(const Archive& archive, int position, bool offline);
ActivityRow finishedRow(const ActivityRecord& record);
ActivityRow previewUpgradeRow();

}  // namespace pax
