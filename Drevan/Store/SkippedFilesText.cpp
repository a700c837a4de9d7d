#include "Store/SkippedFilesText.h"

#include "Sources/ArchiveTree.h"

namespace pax {

QStringList skippedFilesParts(const SkippedFileCounts& counts) {
    QStringList parts;
    if (counts.noCameraData > 0)
        parts << formattedCount(counts.noCameraData) + QStringLiteral(" skipped (no camera data)");
    if (counts.noReadableFrames > 0)
        parts << formattedCount(counts.noReadableFrames) + QStringLiteral(" skipped (no readable frames)");
    return parts;
}

QString skippedFilesCount(const SkippedFileCounts& counts) {
    if (counts.total() < 1) return {};
    return formattedCount(counts.total()) + QStringLiteral(" skipped");
}

QString skippedFilesHelp(const SkippedFileCounts& counts) {
    QStringList sentences;
    if (const auto n = counts.noCameraData; n > 0)
        sentences << formattedCount(n) +
                         (n == 1 ? QStringLiteral(" image was skipped because it has")
                                 : QStringLiteral(" images were skipped because they have")) +
                         QStringLiteral(
                             " no camera data and \u201CIgnore images with no camera data\u201D is on in "
                             "Settings \u203A Indexing. To include such images, turn it off, then choose "
                             "Rebuild Index.");
    if (const auto n = counts.noReadableFrames; n > 0)
        sentences << formattedCount(n) +
                         (n == 1 ? QStringLiteral(" video was skipped because it did")
                                 : QStringLiteral(" videos were skipped because they did")) +
                         QStringLiteral(" not contain any readable frames.");
    return sentences.join(QLatin1Char(' '));
}

}  // namespace pax
