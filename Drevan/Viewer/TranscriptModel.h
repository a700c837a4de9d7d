#pragma once

// TranscriptModel: the viewer's transcript panel. Words in paragraphs of 60,
// each one rich text with seek links and the highlights; the search with its
// matches, counter and steps; following playback; and the link handler that
// swallows every link and asks for a seek only for a well-formed one.
//
// Main thread only. A list model of paragraphs for a lazy ListView.

#include "Database/TranscriptWord.h"
#include "Video/Transcript.h"

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QString>

#include <optional>
#include <set>
#include <vector>

namespace pax {

class TranscriptModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the viewer")
    Q_PROPERTY(bool hasTranscript READ hasTranscript NOTIFY changed)
    Q_PROPERTY(bool hasWords READ hasWords NOTIFY changed)
    Q_PROPERTY(QString plainText READ plainText NOTIFY changed)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY changed)
    Q_PROPERTY(bool showsClearButton READ showsClearButton NOTIFY changed)
    Q_PROPERTY(bool showsMatchRow READ showsMatchRow NOTIFY changed)
    Q_PROPERTY(QString counterText READ counterText NOTIFY changed)
    Q_PROPERTY(bool hasMatches READ hasMatches NOTIFY changed)
    Q_PROPERTY(QString notice READ notice NOTIFY changed)
    Q_PROPERTY(bool showsHint READ showsHint NOTIFY changed)
    Q_PROPERTY(QString currentTimeText READ currentTimeText NOTIFY changed)
    Q_PROPERTY(int scrollParagraph READ scrollParagraph NOTIFY scrollRequested)

public:
    enum Role { HtmlRole = Qt::UserRole + 1, StartRole };
    static constexpr auto hint = "Highlighted text follows playback. Click any word to play from there.";

    explicit TranscriptModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // A new video's transcript (or none); the query stays and is applied again.
    void setTranscript(std::optional<VideoTranscript> transcript);
    void clearTranscript();
    // The reason the video cannot play; none when it can.
    void setNotice(std::optional<QString> notice);

    bool hasTranscript() const { return transcript_.has_value(); }
    bool hasWords() const { return transcript_ && !transcript_->words.empty(); }
    QString plainText() const;
    QString query() const { return query_; }
    void setQuery(const QString& query);
    bool showsClearButton() const { return !query_.isEmpty(); }
    bool showsMatchRow() const { return !query_.trimmed().isEmpty(); }
    QString counterText() const;
    bool hasMatches() const { return !matches_.empty(); }
    QString notice() const { return notice_.value_or(QString()); }
    bool showsHint() const { return !notice_ && query_.trimmed().isEmpty(); }
    QString currentTimeText() const;
    int scrollParagraph() const;

    Q_INVOKABLE void refreshSearch();
    Q_INVOKABLE void stepMatch(int step);
    Q_INVOKABLE void clearSearch();
    // Every link is taken here; only a seek link of a playable video seeks.
    Q_INVOKABLE void openLink(const QString& url);
    // The playback time; moves the spoken word and, while following, the scroll.
    void followPlayback(double seconds);
    // Marks the word at a time (a seek from the transcript).
    void markWordAt(double seconds);
    void setCurrentWord(std::optional<std::size_t> index);
    void setFollowsPlayback(bool follows) { follows_ = follows; }

    bool followsPlayback() const { return follows_; }
    std::optional<std::size_t> currentWord() const { return currentWord_; }
    std::optional<std::size_t> scrollWord() const { return scrollWord_; }
    std::size_t matchCursor() const { return cursor_; }
    const std::vector<TranscriptPhraseMatch>& matches() const { return matches_; }

Q_SIGNALS:
    void changed();
    void scrollRequested();
    void seekRequested(double seconds);

private:
    void recomputeMatches();
    void setScrollWord(std::optional<std::size_t> index);
    void paragraphsChanged(std::optional<std::size_t> a, std::optional<std::size_t> b = std::nullopt);
    void allParagraphsChanged();

    std::optional<VideoTranscript> transcript_;
    std::vector<std::size_t> starts_;
    QString query_;
    std::vector<TranscriptPhraseMatch> matches_;
    std::set<std::size_t> matched_;
    std::size_t cursor_ = 0;
    std::optional<std::size_t> currentWord_;
    std::optional<std::size_t> scrollWord_;
    std::optional<QString> notice_;
    bool follows_ = true;
};

}  // namespace pax
