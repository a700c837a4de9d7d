/*
 * Turns a photo's metadata into titled groups of text lines. infoSections() puts the groups in
 * order and calls cameraLine(), exposureLines() and fileLines() for their contents; the helpers
 * above them round numbers and format the capture date. Absent values, and those a formatter
 * declines, drop their line rather than leave a blank. The functions keep no state between calls,
 * and locale and time zone come in as arguments.
 */
#include "RemoteBrowser/RemoteViewerInfo.h"

#include "Browse/GridTile.h"
#include "PaxellonKit/Core/FolderMessages.h"
#include "Viewer/ViewerText.h"

#include <QDateTime>
#include <QRegularExpression>

#include <chrono>
#include <cmath>

namespace pax::remoteviewer {

namespace {

// A rounded value a 64-bit integer holds; nothing otherwise.
std::optional<qint64> roundedInRange(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double rounded = std::round(value);
    // The bounds are 2^63 and -2^63, both exact as doubles. The upper one is excluded because the
    // largest 64-bit integer is 2^63 - 1, and casting a double out of range is undefined
    // behaviour.
    if (rounded >= 9223372036854775808.0 || rounded < -9223372036854775808.0) return std::nullopt;
    return static_cast<qint64>(rounded);
}

// The locale's long date without the weekday and with the month abbreviated:
// "dddd, MMMM d, yyyy" becomes "MMM d, yyyy" ("Mar 5, 2024").
QString abbreviatedDateFormat(const QLocale& locale) {
    QString format = locale.dateFormat(QLocale::LongFormat);
    // Takes the four-letter weekday together with the commas and spaces after it; a single "d",
    // the day of the month, does not match and stays.
    static const QRegularExpression weekday(QStringLiteral("d{4}[,\\s]*"));
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    // A weekday at the end of the pattern leaves the space before it behind.
    return format.trimmed();
}

QString capturedText(RemoteDate when, const QLocale& locale, const QTimeZone& zone) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, zone);
    // Date and time are formatted apart, as only the date has a pattern of its own; the time keeps
    // the locale's short form.
    return locale.toString(local.date(), abbreviatedDateFormat(locale)) + QStringLiteral(", ") +
           locale.toString(local.time(), QLocale::ShortFormat);
}

}  // namespace

std::optional<QString> cameraLine(const PhotoDTO& photo) {
    QStringList parts;
    if (photo.cameraMake) parts << QString::fromStdString(*photo.cameraMake);
    if (photo.cameraModel) parts << QString::fromStdString(*photo.cameraModel);
    if (parts.isEmpty()) return std::nullopt;
    return parts.join(QLatin1Char(' '));
}

QStringList exposureLines(const PhotoDTO& photo) {
    QStringList lines;
    // Both checks are needed: the value may be absent, and the formatter may return nothing for
    // one it can't show.
    if (photo.aperture)
        if (auto aperture = viewer::formatAperture(*photo.aperture)) lines << *aperture;
    if (photo.shutterSeconds)
        if (auto shutter = viewer::formatShutterSpeed(*photo.shutterSeconds)) lines << *shutter;
    if (photo.iso) lines << QStringLiteral("ISO %1").arg(*photo.iso);
    // 23.6 becomes "24 mm"; an infinite or NaN length gives no line.
    if (photo.focalLength)
        if (const auto millimetres = roundedInRange(*photo.focalLength))
            lines << QStringLiteral("%1 mm").arg(*millimetres);
    return lines;
}

QStringList fileLines(const PhotoDTO& photo, const QLocale& locale, const QTimeZone& zone) {
    QStringList lines;
    // One dimension alone gives no line.
    if (photo.pixelWidth && photo.pixelHeight)
        lines << QStringLiteral("%1 × %2").arg(*photo.pixelWidth).arg(*photo.pixelHeight);
    lines << viewer::fileSizeText(photo.fileSize, locale);
    if (photo.durationSeconds)
        if (const auto duration = formatDurationMinutesSeconds(*photo.durationSeconds)) lines << *duration;
    if (photo.capturedAt) lines << capturedText(*photo.capturedAt, locale, zone);
    lines << QString::fromStdString(photo.relativePath);
    return lines;
}

std::vector<InfoSection> infoSections(const PhotoDTO& photo, const QString& hostName,
                                      const std::optional<LibrarySnapshotDTO>& snapshot,
                                      const QLocale& locale, const QTimeZone& zone) {
    std::vector<InfoSection> sections;
    // The host line is there even without a snapshot or a folder, so this section is never empty.
    QStringList source{QStringLiteral("On ") + hostName};
    if (snapshot) {
        for (const auto& archive : snapshot->archives)
            if (archive.id == photo.archiveID) {
                source << QString::fromStdString(archive.name);
                break;
            }
    }
    // A path that does not normalize adds no line.
    if (const auto folder = FolderTree::normalizedPath(photo.folderPath))
        source << QString::fromStdString(*folder);
    sections.push_back({QStringLiteral("Source"), source});

    // The lens only joins a make or model; by itself it opens no section.
    if (const auto camera = cameraLine(photo)) {
        QStringList lines{*camera};
        if (photo.lensModel) lines << QString::fromStdString(*photo.lensModel);
        sections.push_back({QStringLiteral("Camera"), lines});
    }
    if (const auto exposure = exposureLines(photo); !exposure.isEmpty())
        sections.push_back({QStringLiteral("Exposure"), exposure});
    sections.push_back({QStringLiteral("File"), fileLines(photo, locale, zone)});
    return sections;
}

}  // namespace pax::remoteviewer
