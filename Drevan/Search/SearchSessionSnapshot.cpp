/*
 * Builds a text key for a saved search, in which two snapshots that differ only in `query` or in a
 * library photo's name come out equal.
 */
#include "Search/SearchSessionSnapshot.h"

#include <QTextBoundaryFinder>

namespace pax {
namespace {

// Grapheme clusters, so that "é" written with a combining accent counts once.
qsizetype perceivedLength(const QString& text) {
    if (text.isEmpty()) return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

}  // namespace

QString SearchSessionSnapshot::cacheKey() const {
    QString subjectPart = QStringLiteral("text");
    if (subject) {
        if (const auto* file = std::get_if<ExternalFile>(&*subject))
            subjectPart = QStringLiteral("file:") + file->url.toString(QUrl::FullyEncoded);
        else
            subjectPart = QStringLiteral("photo:") + QString::number(std::get<LibraryPhoto>(*subject).id);
    }
    // The length in front tells where the query ends even when it contains colons: "a:b" in text
    // mode gives "false:3:a:b:text".
    return (transcriptMode ? QStringLiteral("true") : QStringLiteral("false")) + QLatin1Char(':') +
           QString::number(perceivedLength(submittedQuery)) + QLatin1Char(':') + submittedQuery +
           QLatin1Char(':') + subjectPart;
}

}  // namespace pax
