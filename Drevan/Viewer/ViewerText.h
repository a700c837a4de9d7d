#pragma once

// The viewer's texts that follow from a record alone: the information
// panel's lines, exposure and size formats, durations, the transcript's seek
// links and paragraphs, and the reasons a full image is missing.

#include "Database/Photo.h"
#include "Database/TranscriptWord.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace pax::viewer {

// "1/250s" below a second, "2.0s" from a second; nothing for zero, negative
// or non-finite times, times past a million seconds, or a reciprocal that
// rounds past the 64-bit range.
std::optional<QString> formatShutterSpeed(double seconds);
// "f/2.8"; nothing for a number no lens has (zero, negative, non-finite or
// past f/1000), which would otherwise print as hundreds of digits.
std::optional<QString> formatAperture(double fNumber);
// "f/2.8", the shutter, "ISO 400", "35 mm", each when set and finite.
QStringList exposureLines(const Photo& photo);
// Make and model joined by a space; nothing when neither is set.
std::optional<QString> cameraLine(const Photo& photo);
QStringList sourceLines(const Photo& photo, bool isPhotosLibrary, const std::optional<QString>& archiveName);
QStringList fileLines(const Photo& photo, bool isPhotosLibrary, const QLocale& locale = QLocale());
// Decimal units: no decimals for bytes and kB, one for MB, two from GB,
// trailing zeros dropped ("12 bytes", "950 kB", "1.5 MB", "2 GB", "1.25 GB").
QString fileSizeText(std::int64_t bytes, const QLocale& locale = QLocale());

// Why the original could not be shown, for an archive's state; `damaged`: the
// file opened but did not decode.
QString missingOriginalMessage(bool offline, bool needsRelink, bool damaged = false);

// ---- transcript ----
constexpr std::size_t transcriptParagraphWords = 60;
// "qxseek:" and the start in whole milliseconds (negative starts as 0).
QString seekLink(double start);
// The seconds of a seek link; nothing for any other text or a number that
// does not parse as a plain decimal integer in range.
std::optional<double> parseSeekLink(const QString& url);
std::vector<std::size_t> paragraphStarts(std::size_t wordCount);
struct ParagraphMarks {
    std::optional<std::size_t> currentWord;
    const std::set<std::size_t>* matched = nullptr;
    std::size_t currentMatchBegin = 0, currentMatchEnd = 0;
    bool playable = false;
};
// One paragraph as rich text: HTML-escaped words, seek links when playable,
// the spoken word and the matches highlighted.
QString paragraphHTML(const std::vector<TranscriptWord>& words, std::size_t start,
                      const ParagraphMarks& marks);

}  // namespace pax::viewer
