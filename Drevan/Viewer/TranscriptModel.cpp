/*
 * Presents a transcript as list rows of rich text and keeps the spoken word, the search matches
 * and the scroll target in step. Playback times enter through followPlayback() and markWordAt(),
 * searches through setQuery(), stepMatch() and clearSearch(); the rows they touch are announced
 * with dataChanged and the properties with changed(). follows_ decides whether playback may move
 * the scroll: a search with text turns it off and an empty one turns it on again.
 */
#include "Viewer/TranscriptModel.h"

#include "Browse/GridTile.h"
#include "Viewer/ViewerText.h"

#include <algorithm>

namespace pax {

namespace {
// The result is used as a row number, so it must agree with the starts in starts_. With 60 words a
// paragraph, word 59 is in row 0 and word 60 in row 1.
std::size_t paragraphOf(std::size_t word) {
    return word / viewer::transcriptParagraphWords;
}
}  // namespace

TranscriptModel::TranscriptModel(QObject* parent) : QAbstractListModel(parent) {}

int TranscriptModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !hasWords()) return 0;
    return int(starts_.size());
}

QVariant TranscriptModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !hasWords() || index.row() >= int(starts_.size())) return {};
    const std::size_t start = starts_[std::size_t(index.row())];
    if (role == StartRole) return qint64(start);
    if (role != HtmlRole) return {};
    viewer::ParagraphMarks marks;
    marks.currentWord = currentWord_;
    marks.matched = &matched_;
    if (!matches_.empty()) {
        // The clamp keeps the index inside matches_ whatever cursor_ holds; the list is not empty
        // here, so size() - 1 cannot wrap.
        const auto& current = matches_[std::min(cursor_, matches_.size() - 1)];
        marks.currentMatchBegin = current.wordBegin;
        marks.currentMatchEnd = current.wordEnd;
    }
    marks.playable = !notice_;
    return viewer::paragraphHTML(transcript_->words, start, marks);
}

QHash<int, QByteArray> TranscriptModel::roleNames() const {
    return {{HtmlRole, "html"}, {StartRole, "start"}};
}

void TranscriptModel::setTranscript(std::optional<VideoTranscript> transcript) {
    // The words and starts_ change together inside the reset, because data() uses one to index the
    // other. The current word and the cursor are positions in the old transcript and are dropped
    // with it.
    beginResetModel();
    transcript_ = std::move(transcript);
    starts_ = transcript_ ? viewer::paragraphStarts(transcript_->words.size()) : std::vector<std::size_t>{};
    currentWord_.reset();
    cursor_ = 0;
    recomputeMatches();
    endResetModel();
    Q_EMIT changed();
    // Runs after the reset so that the scroll request for the kept query's first match reaches a
    // view that already has the new rows.
    if (hasWords()) refreshSearch();
}

void TranscriptModel::clearTranscript() {
    setTranscript(std::nullopt);
}

void TranscriptModel::setNotice(std::optional<QString> notice) {
    if (notice_ == notice) return;
    notice_ = std::move(notice);
    // The notice decides whether the words are rendered as playable, so every row's text changes
    // with it.
    allParagraphsChanged();
    Q_EMIT changed();
}

QString TranscriptModel::plainText() const {
    return transcript_ ? QString::fromStdString(transcript_->text) : QString();
}

void TranscriptModel::setQuery(const QString& query) {
    if (query_ == query) return;
    query_ = query;
    refreshSearch();
}

QString TranscriptModel::counterText() const {
    if (matches_.empty()) return QStringLiteral("No matches");
    // The cursor counts from 0 and the text from 1: cursor 0 with five matches reads "1 of 5".
    return QStringLiteral("%1 of %2")
        .arg(qint64(std::min(matches_.size() - 1, cursor_) + 1))
        .arg(qint64(matches_.size()));
}

QString TranscriptModel::currentTimeText() const {
    if (!currentWord_ || !transcript_ || *currentWord_ >= transcript_->words.size()) return {};
    return formatDurationMinutesSeconds(transcript_->words[*currentWord_].start).value_or(QString());
}

int TranscriptModel::scrollParagraph() const {
    return scrollWord_ ? int(paragraphOf(*scrollWord_)) : -1;
}

void TranscriptModel::recomputeMatches() {
    matches_.clear();
    matched_.clear();
    if (!transcript_) return;
    matches_ = TranscriptPhraseMatch::findMatches(transcript_->words, query_.toStdString());
    // Flattens the half-open match ranges into single words for the highlighter: a match from 4 to
    // 7 adds 4, 5 and 6.
    for (const auto& match : matches_)
        for (std::size_t i = match.wordBegin; i < match.wordEnd; ++i) matched_.insert(i);
}

void TranscriptModel::refreshSearch() {
    recomputeMatches();
    cursor_ = 0;
    if (!query_.trimmed().isEmpty()) {
        follows_ = false;
        // Without a match the target is cleared and no scroll is requested, so the view stays
        // where it is.
        setScrollWord(matches_.empty() ? std::nullopt
                                       : std::optional<std::size_t>(matches_.front().wordBegin));
    } else {
        follows_ = true;
        if (currentWord_) setScrollWord(currentWord_);
    }
    allParagraphsChanged();
    Q_EMIT changed();
}

void TranscriptModel::stepMatch(int step) {
    if (!transcript_) return;
    recomputeMatches();
    if (matches_.empty()) return;
    const auto n = std::int64_t(matches_.size());
    // Wraps at both ends: with five matches, a step of -1 from 0 gives (-1 % 5 + 5) % 5 = 4, and
    // +1 from 4 gives 0. The arithmetic is signed because an unsigned cursor would wrap below
    // zero.
    cursor_ = std::size_t(((std::int64_t(cursor_) + step) % n + n) % n);
    follows_ = false;
    setScrollWord(matches_[cursor_].wordBegin);
    allParagraphsChanged();
    Q_EMIT changed();
}

void TranscriptModel::clearSearch() {
    query_.clear();
    cursor_ = 0;
    follows_ = true;
    recomputeMatches();
    if (currentWord_) setScrollWord(currentWord_);
    allParagraphsChanged();
    Q_EMIT changed();
}

void TranscriptModel::openLink(const QString& url) {
    if (notice_ || !hasWords()) return;
    if (const auto seconds = viewer::parseSeekLink(url)) Q_EMIT seekRequested(*seconds);
}

void TranscriptModel::followPlayback(double seconds) {
    if (!transcript_) return;
    const auto old = currentWord_;
    const auto now = TranscriptPhraseMatch::wordIndexAtTime(transcript_->words, seconds);
    // A time without a word removes the highlight but leaves the scroll alone.
    if (!now) {
        if (old) setCurrentWord(std::nullopt);
        return;
    }
    if (now == old) return;
    setCurrentWord(now);
    // Scrolls only when speech enters another paragraph, not at each word. After a gap old is
    // empty, so the next word scrolls even within the same paragraph.
    if (follows_ && (!old || paragraphOf(*now) != paragraphOf(*old))) setScrollWord(now);
}

// Unlike followPlayback(), this scrolls whatever follows_ says, and a time without a word changes
// nothing.
void TranscriptModel::markWordAt(double seconds) {
    if (!transcript_) return;
    if (const auto index = TranscriptPhraseMatch::wordIndexAtTime(transcript_->words, seconds)) {
        setCurrentWord(index);
        setScrollWord(index);
    }
}

void TranscriptModel::setCurrentWord(std::optional<std::size_t> index) {
    if (currentWord_ == index) return;
    const auto old = currentWord_;
    currentWord_ = index;
    // Only the paragraphs that lose or gain the highlight are announced, which spares the others a
    // new rendering at each spoken word.
    paragraphsChanged(old, index);
    Q_EMIT changed();
}

void TranscriptModel::setScrollWord(std::optional<std::size_t> index) {
    scrollWord_ = index;
    // Emitted even when the word is the same as before, so a repeated request can bring back a
    // view that was scrolled away.
    if (index) Q_EMIT scrollRequested();
}

void TranscriptModel::paragraphsChanged(std::optional<std::size_t> a, std::optional<std::size_t> b) {
    for (const auto& word : {a, b}) {
        if (!word || !hasWords()) continue;
        const int row = int(paragraphOf(*word));
        // setCurrentWord() takes any index, so a word past the last paragraph is skipped here.
        if (row < rowCount()) Q_EMIT dataChanged(index(row), index(row), {HtmlRole});
    }
}

void TranscriptModel::allParagraphsChanged() {
    // An empty list has no first or last row to name in the signal.
    if (rowCount() > 0) Q_EMIT dataChanged(index(0), index(rowCount() - 1), {HtmlRole});
}

}  // namespace pax
