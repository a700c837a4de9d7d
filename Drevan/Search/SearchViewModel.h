#pragma once

// SearchViewModel: the search session of a library detail pane. It holds what
// the user typed and submitted, the ranked results, the subject of a
// similarity search and its message, and the one task that searches now.
//
// Main thread only. Operations return at once; each starts a task on the main
// thread that asks the store and writes the answer back. A newer operation
// cancels the task before it (on the main thread, so before that task can
// resume), and a task that finds itself cancelled after waiting drops the
// answer and writes nothing: that is the only rule that keeps stale answers
// out. Tasks hold the session through a QPointer and do nothing once it is gone.
//
// Every field is a property that notifies only when its value changes, except
// `ranked` and `similarSubject`, which notify on every write, and the two
// counters, which change on every write. `hasActiveSearch` and
// `sessionSnapshot` notify when what they are made of changed.

#include "Database/Photo.h"
#include "Database/SearchTypes.h"
#include "Platform/Cancellation.h"
#include "Search/SearchSessionSnapshot.h"
#include "Search/SearchSessionStore.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// Qt looks for operator< through an optional but not into the variant inside
// it, where the standard's unconstrained one would not compile: subjects have
// no order.
template <>
struct QTypeTraits::has_operator_less_than<std::optional<pax::SearchSessionSnapshot::Subject>>
    : std::false_type {};

namespace pax {

// What a similarity search started from: the whole library record, or only
// a display name (an outside file's name, or a saved photo's name while the
// photo is looked up again).
struct SimilarSearchSubject {
    struct LibraryPhoto {
        Photo photo;
    };
    struct ExternalFile {
        QString name;
    };
    std::variant<LibraryPhoto, ExternalFile> value;
};

// The handle of a session task: cancelling it asks the task to stop. Equal
// handles are the same task.
class SearchTask {
public:
    SearchTask() : source_(std::make_shared<CancellationSource>()) {}
    void cancel() const { source_->cancel(); }
    bool isCancelled() const { return source_->isCancelled(); }
    CancellationToken token() const { return source_->token(); }
    friend bool operator==(const SearchTask& a, const SearchTask& b) { return a.source_ == b.source_; }

private:
    std::shared_ptr<CancellationSource> source_;
};

class SearchViewModel final : public QObject {
    Q_OBJECT

public:
    using SessionSnapshot = SearchSessionSnapshot;
    using Subject = std::optional<SessionSnapshot::Subject>;
    using OptionalSimilarSubject = std::optional<SimilarSearchSubject>;
    using Results = std::vector<ScoredID>;
    using OptionalArchive = std::optional<std::int64_t>;
    using OptionalFolder = std::optional<std::string>;
    using OptionalMessage = std::optional<QString>;
    using OptionalTask = std::optional<SearchTask>;

private:
    Q_PROPERTY(
        qint64 navigationIntentRevision READ navigationIntentRevision NOTIFY navigationIntentRevisionChanged)
    Q_PROPERTY(Subject replaySubject READ replaySubject NOTIFY replaySubjectChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryTextChanged)
    Q_PROPERTY(QString submittedQuery READ submittedQuery NOTIFY submittedQueryChanged)
    Q_PROPERTY(Results ranked READ ranked NOTIFY rankedChanged)
    Q_PROPERTY(qint64 revision READ revision NOTIFY revisionChanged)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY isSearchingChanged)
    Q_PROPERTY(OptionalSimilarSubject similarSubject READ similarSubject NOTIFY similarSubjectChanged)
    Q_PROPERTY(bool similarUnavailable READ similarUnavailable NOTIFY similarUnavailableChanged)
    Q_PROPERTY(OptionalMessage similarErrorMessage READ similarErrorMessage NOTIFY similarErrorMessageChanged)
    Q_PROPERTY(OptionalArchive scope READ scope WRITE setScope NOTIFY scopeChanged)
    Q_PROPERTY(OptionalFolder folderPath READ folderPath WRITE setFolderPath NOTIFY folderPathChanged)
    Q_PROPERTY(bool transcriptMode READ transcriptMode NOTIFY transcriptModeChanged)
    Q_PROPERTY(OptionalTask task READ task NOTIFY taskChanged)
    Q_PROPERTY(bool hasActiveSearch READ hasActiveSearch NOTIFY hasActiveSearchChanged)
    Q_PROPERTY(SessionSnapshot sessionSnapshot READ sessionSnapshot NOTIFY sessionSnapshotChanged)

public:
    // `store` outlives the session (the library store outlives every pane).
    SearchViewModel(SearchSessionStore& store, OptionalArchive scope, OptionalFolder folderPath,
                    QObject* parent = nullptr);
    ~SearchViewModel() override;

    qint64 navigationIntentRevision() const { return navigationIntentRevision_; }
    const Subject& replaySubject() const { return replaySubject_; }
    const QString& query() const { return query_; }
    const QString& submittedQuery() const { return submittedQuery_; }
    const Results& ranked() const { return ranked_; }
    qint64 revision() const { return revision_; }
    bool isSearching() const { return isSearching_; }
    const OptionalSimilarSubject& similarSubject() const { return similarSubject_; }
    bool similarUnavailable() const { return similarUnavailable_; }
    const OptionalMessage& similarErrorMessage() const { return similarErrorMessage_; }
    const OptionalArchive& scope() const { return scope_; }
    const OptionalFolder& folderPath() const { return folderPath_; }
    bool transcriptMode() const { return transcriptMode_; }
    const OptionalTask& task() const { return task_; }

    // The query without Unicode white space (line and paragraph separators,
    // U+0085 too) at either end: what a submit stores.
    static QString trimmedQuery(const QString& query) { return query.trimmed(); }
    // A submitted text search or a similarity subject: the pane shows results.
    bool hasActiveSearch() const;
    // The submitted text (also as the field text), the mode and the replay subject.
    SessionSnapshot sessionSnapshot() const;

    // Only store the value; the next text search uses them.
    void setQuery(const QString& query);
    void setScope(const OptionalArchive& scope);
    void setFolderPath(const OptionalFolder& folderPath);

    // The field's submit (no text) or a text picked elsewhere in the window.
    void submit(const std::optional<QString>& text = std::nullopt);
    // The field calls it after every change of `query`: erasing the field ends
    // a text search. (The property's own signal is queryTextChanged.)
    Q_INVOKABLE void queryChanged();
    Q_INVOKABLE void clear();
    // Ignored when switching on while transcript search is unavailable.
    Q_INVOKABLE void setTranscriptMode(bool on);
    // Searches the submitted text again; never re-runs a similarity search.
    Q_INVOKABLE void refreshResults();
    // Puts the session into the saved state and searches again, without
    // counting as a new intent.
    void restore(const SessionSnapshot& snapshot);

    void findSimilarToPhoto(const Photo& photo, bool recordIntent);
    void findSimilarToFile(const QUrl& url, bool recordIntent);

Q_SIGNALS:
    void navigationIntentRevisionChanged();
    void replaySubjectChanged();
    void queryTextChanged();
    void submittedQueryChanged();
    void rankedChanged();
    void revisionChanged();
    void isSearchingChanged();
    void similarSubjectChanged();
    void similarUnavailableChanged();
    void similarErrorMessageChanged();
    void scopeChanged();
    void folderPathChanged();
    void transcriptModeChanged();
    void taskChanged();
    void hasActiveSearchChanged();
    void sessionSnapshotChanged();

private:
    // Each derived property notifies when its own value moved.
    class DerivedGuard;

    void resetSearch();
    void runTextSearch();
    void cancelTask();
    SearchTask replaceTask();

    void bumpNavigationIntent();
    void bumpRevision();
    void writeReplaySubject(const Subject& value);
    void writeSubmittedQuery(const QString& value);
    void writeRanked(Results value);
    void writeIsSearching(bool value);
    void writeSimilarSubject(OptionalSimilarSubject value);
    void writeSimilarUnavailable(bool value);
    void writeSimilarErrorMessage(const OptionalMessage& value);
    void writeTranscriptMode(bool value);
    void settleSimilarity(Results ranked, bool unavailable, OptionalMessage message);

    friend struct SearchViewModelTasks;

    SearchSessionStore& store_;
    qint64 navigationIntentRevision_ = 0;
    Subject replaySubject_;
    QString query_;
    QString submittedQuery_;
    Results ranked_;
    qint64 revision_ = 0;
    bool isSearching_ = false;
    OptionalSimilarSubject similarSubject_;
    bool similarUnavailable_ = false;
    OptionalMessage similarErrorMessage_;
    OptionalArchive scope_;
    OptionalFolder folderPath_;
    bool transcriptMode_ = false;
    OptionalTask task_;
};

}  // namespace pax
