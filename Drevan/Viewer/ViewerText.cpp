/*
 * Turns photo records and transcript words into the text the viewer shows. Formatters for shutter,
 * aperture and camera return nothing when they have no usable value, and exposureLines then leaves
 * that line out. Sizes and dates follow the locale passed in. Seek links make a round trip:
 * paragraphHTML wraps timed words in seekLink's text, and parseSeekLink turns such a link back
 * into seconds.
 */
#include "Viewer/ViewerText.h"

#include <QDateTime>
#include <QFileInfo>

#include <charconv>
#include <cmath>
#include <limits>

namespace pax::viewer {

namespace {

QString decimal(double value, int decimals) {
    // Trailing zeros go: 1.50 → 1.5, 2.00 → 2.
    QString text = QString::number(value, 'f', decimals);
    // Only a text with a point is trimmed; with no decimals, 950 would otherwise lose its own zero
    // and read 95.
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    }
    return text;
}

QString localized(const QString& cNumber, const QLocale& locale) {
    QString text = cNumber;
    return text.replace(QLatin1Char('.'), locale.decimalPoint());
}

}  // namespace

std::optional<QString> formatShutterSpeed(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0 || seconds > 1e6) return std::nullopt;
    if (seconds >= 1) return QString::asprintf("%.1fs", seconds);
    // 0.004 s gives 1 / 0.004 = 250, so "1/250s". A tiny time can make the reciprocal infinite or
    // reach 2^63, the first double beyond qint64, where the cast would be undefined; hence the
    // check before it.
    const double reciprocal = std::round(1.0 / seconds);
    if (!std::isfinite(reciprocal) || reciprocal >= 9223372036854775808.0) return std::nullopt;
    return QStringLiteral("1/%1s").arg(static_cast<qint64>(reciprocal));
}

std::optional<QString> formatAperture(double fNumber) {
    if (!std::isfinite(fNumber) || fNumber <= 0 || fNumber > 1000) return std::nullopt;
    return QString::asprintf("f/%.1f", fNumber);
}

QStringList exposureLines(const Photo& photo) {
    QStringList lines;
    if (photo.aperture)
        if (auto aperture = formatAperture(*photo.aperture)) lines << *aperture;
    if (photo.shutterSeconds)
        if (auto shutter = formatShutterSpeed(*photo.shutterSeconds)) lines << *shutter;
    if (photo.iso) lines << QStringLiteral("ISO %1").arg(*photo.iso);
    // The bound keeps the rounded value well inside qint64 for the cast.
    if (photo.focalLength && std::isfinite(*photo.focalLength) && std::fabs(*photo.focalLength) < 1e15)
        lines << QStringLiteral("%1 mm").arg(static_cast<qint64>(std::round(*photo.focalLength)));
    return lines;
}

std::optional<QString> cameraLine(const Photo& photo) {
    QStringList parts;
    if (photo.cameraMake) parts << QString::fromStdString(*photo.cameraMake);
    if (photo.cameraModel) parts << QString::fromStdString(*photo.cameraModel);
    if (parts.isEmpty()) return std::nullopt;
    return parts.join(QLatin1Char(' '));
}

static QString pathOf(const Photo& photo) {
    return QString::fromStdString(photo.sourceRelativePath.value_or(photo.relativePath));
}

QStringList sourceLines(const Photo& photo, bool isPhotosLibrary, const std::optional<QString>& archiveName) {
    if (isPhotosLibrary) return {QStringLiteral("Shotwell Photo Library")};
    QStringList lines;
    if (archiveName) lines << *archiveName;
    const QString path = pathOf(photo);
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // A slash at 0 and no slash (-1) both mean no folder line: "a.jpg" adds nothing,
    // "2024/trip/a.jpg" adds "2024/trip".
    const QString folder = slash <= 0 ? QString() : path.left(slash);
    if (!folder.isEmpty()) lines << folder;
    return lines;
}

QStringList fileLines(const Photo& photo, bool isPhotosLibrary, const QLocale& locale) {
    QStringList lines;
    if (photo.pixelWidth && photo.pixelHeight)
        lines << QStringLiteral("%1 × %2").arg(*photo.pixelWidth).arg(*photo.pixelHeight);
    lines << fileSizeText(photo.fileSize, locale);
    if (photo.capturedAt) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(photo.capturedAt->time_since_epoch())
                .count();
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
        lines << locale.toString(when.date(), QLocale::ShortFormat) + QStringLiteral(", ") +
                     locale.toString(when.time(), QLocale::ShortFormat);
    }
    if (!isPhotosLibrary) lines << pathOf(photo);
    return lines;
}

QString fileSizeText(std::int64_t bytes, const QLocale& locale) {
    // Taking the magnitude as a double avoids negating the smallest int64, which would overflow;
    // the sign goes back in front at the end.
    const double magnitude = std::fabs(double(bytes));
    const QString sign = bytes < 0 ? QStringLiteral("-") : QString();
    if (magnitude < 1000)
        return sign + QStringLiteral("%1 %2").arg(qint64(magnitude)).arg(magnitude == 1 ? "byte" : "bytes");
    struct Unit {
        double size;
        const char* name;
        int decimals;
    };
    static const Unit units[] = {
        {1e3, "KB", 0}, {1e6, "MB", 1}, {1e9, "GB", 2}, {1e12, "TB", 2}, {1e15, "PB", 2}};
    // The table ascends, so the last unit not above the magnitude wins: 1,500,000 passes KB and MB
    // and reads 1.5 MB.
    const Unit* unit = &units[0];
    for (const Unit& candidate : units)
        if (magnitude >= candidate.size) unit = &candidate;
    double value = magnitude / unit->size;
    // Rounding up may reach the next unit: 999,999 bytes is "1 MB", not "1000 KB".
    const double rounded = std::round(value * std::pow(10, unit->decimals)) / std::pow(10, unit->decimals);
    // 999,999 bytes is 999.999 KB, which rounds to 1000, so the value becomes 0.999999 MB and
    // prints as 1. The bound check keeps PB, the last unit, from stepping past the table.
    if (rounded >= 1000 && unit + 1 < std::end(units)) {
        ++unit;
        value = magnitude / unit->size;
    }
    return sign + localized(decimal(value, unit->decimals), locale) + QLatin1Char(' ') +
           QLatin1String(unit->name);
}

QString missingOriginalMessage(bool offline, bool needsRelink, bool damaged) {
    // The first true flag wins, so an offline drive is reported before a needed relink or damage.
    if (offline) return QStringLiteral("Reconnect the drive to view the original.");
    if (needsRelink) return QStringLiteral("Restore access using the archive’s Relink to Folder action.");
    if (damaged) return QStringLiteral("The original couldn't be decoded. The file may be damaged.");
    return QStringLiteral("Couldn't read the original. Check file access or try relinking its archive.");
}

QString seekLink(double start) {
    // A start of 1.5 gives 1500. std::max lets NaN through and the cast needs a finite value,
    // which paragraphHTML checks before it calls.
    const double ms = std::round(std::max(start, 0.0) * 1000.0);
    return QStringLiteral("qxseek:%1").arg(static_cast<qint64>(ms));
}

std::optional<double> parseSeekLink(const QString& url) {
    static const QString scheme = QStringLiteral("qxseek:");
    if (!url.startsWith(scheme)) return std::nullopt;
    const QByteArray rest = url.mid(scheme.size()).toLatin1();
    if (rest.isEmpty() || url.mid(scheme.size()).size() != rest.size()) return std::nullopt;
    std::int64_t ms = 0;
    const char* first = rest.constData();
    const char* last = first + rest.size();
    // Only digits: from_chars accepts a leading minus, which no link carries.
    if (*first == '-') return std::nullopt;
    // Both results matter: the error covers overflow and a text without leading digits, while end
    // shows a tail, as in "qxseek:12x", where from_chars stops after 12 without an error.
    const auto [end, error] = std::from_chars(first, last, ms, 10);
    if (error != std::errc() || end != last) return std::nullopt;
    return double(ms) / 1000.0;
}

std::vector<std::size_t> paragraphStarts(std::size_t wordCount) {
    // There is a first paragraph even for zero words; 130 words give 0, 60 and 120, and exactly 60
    // give just 0.
    std::vector<std::size_t> starts{0};
    for (std::size_t start = transcriptParagraphWords; start < wordCount; start += transcriptParagraphWords)
        starts.push_back(start);
    return starts;
}

QString paragraphHTML(const std::vector<TranscriptWord>& words, std::size_t start,
                      const ParagraphMarks& marks) {
    QString html;
    const std::size_t end = std::min(words.size(), start + transcriptParagraphWords);
    // i counts through the whole transcript, not the paragraph, so it compares directly with the
    // indices in marks. A start past the end yields an empty text.
    for (std::size_t i = start; i < end; ++i) {
        if (i > start) html += QLatin1Char(' ');
        // Escaping must come before the tags are added, or they would be escaped too.
        QString word = QString::fromStdString(words[i].text).toHtmlEscaped();
        QString style;
        // The spoken word's colours win over a match on the same word.
        if (marks.currentWord && *marks.currentWord == i) {
            style = QStringLiteral("color:#ffffff;background-color:#e63939;");
        } else if (marks.matched && marks.matched->count(i)) {
            const bool inCurrent = i >= marks.currentMatchBegin && i < marks.currentMatchEnd;
            style = inCurrent ? QStringLiteral("color:#f5f5f7;background-color:rgba(255,204,0,0.55);")
                              : QStringLiteral("color:#f5f5f7;background-color:rgba(255,204,0,0.24);");
        }
        if (!style.isEmpty()) word = QStringLiteral("<span style=\"%1\">%2</span>").arg(style, word);
        // The link goes around the span, so the highlight's own colour still applies inside it. A
        // word without a finite start stays plain text.
        if (marks.playable && std::isfinite(words[i].start))
            word = QStringLiteral("<a href=\"%1\" style=\"color:#f5f5f7;text-decoration:none\">%2</a>")
                       .arg(seekLink(words[i].start), word);
        html += word;
    }
    return html;
}

}  // namespace pax::viewer
