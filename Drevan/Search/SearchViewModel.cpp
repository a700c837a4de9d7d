/*
 * Runs one search session: an operation writes the new state, cancels the running task and starts
 * a coroutine that asks the store and writes the answer back. Each new search puts a fresh
 * SearchTask in task_, and a coroutine whose token was cancelled meanwhile drops its answer, so
 * the latest search wins. State changes go through the small write methods, which emit the change
 * signals; DerivedGuard adds the signals of the values computed from several members. New results
 * are written before the revision is raised, so whoever reacts to the revision finds them in
 * place.
 */
#include "Search/SearchViewModel.h"

#include "Platform/Coroutines.h"
#include "Platform/Error.h"

#include <QPointer>

#include <coroutine>
#include <exception>
#include <utility>

namespace pax {
namespace {

// Appended to a file name, hence the leading space.
const QString notIndexedSuffix = QStringLiteral(" isn't indexed for similarity yet");
const QString notReadyMessage =
    QStringLiteral("Similarity search is still getting ready. Try again in a moment.");
const QString sourceGoneMessage = QStringLiteral("This similarity source is no longer in the index.");

// A task starts at the next turn of the main thread's event loop, as a task
// queued by the operation that starts it: a newer operation in the same turn
// cancels it before it asks the store anything.
struct NextTurn {
    // Never ready, so the task suspends even when it already runs on the main thread; without that
    // its first part would run inside the operation that starts it.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const {
        ExecutionContext::mainThread().resume(handle);
    }
    void await_resume() const noexcept {}
};

using Self = QPointer<SearchViewModel>;

}  // namespace

// The tasks the operations start. Each holds the session weakly and the
// values it was started with; the store outlives every session.
struct SearchViewModelTasks {
    static QCoro::Task<> text(Self self, CancellationToken cancellation, QString query,
                              SearchViewModel::OptionalArchive scope,
                              SearchViewModel::OptionalFolder folder) {
        co_await NextTurn{};
        // The session can be destroyed during any suspension, so `self` is tested again after each
        // co_await and before the first use.
        if (!self || cancellation.isCancelled()) co_return;
        self->writeIsSearching(true);
        SearchSessionStore& store = self->store_;
        bool transcripts = false;
        if (self->transcriptMode_) {
            // Transcripts may have stopped being searchable since the toggle.
            transcripts = store.transcriptSearchAvailable();
            // The search then goes on as a text search, and the mode stays off afterwards.
            if (!transcripts) self->writeTranscriptMode(false);
        }
        SearchViewModel::Results answer;
        if (transcripts) {
            auto pending = store.searchTranscripts(query, scope, folder, cancellation);
            answer = co_await pending;
        } else {
            auto pending = store.searchByText(query, scope, folder, std::nullopt, cancellation);
            answer = co_await pending;
        }
        // A cancelled task leaves isSearching alone: the operation that cancelled it sets the flag
        // for its own state, and resetting it here would end the display of the newer search.
        if (!self || cancellation.isCancelled()) co_return;
        self->writeRanked(std::move(answer));
        self->bumpRevision();
        self->writeIsSearching(false);
    }

    static QCoro::Task<> similarToPhoto(Self self, CancellationToken cancellation, Photo photo) {
        co_await NextTurn{};
        if (!self || cancellation.isCancelled()) co_return;
        // The three absent values mean that a similarity search is not narrowed to the session's
        // scope_ and folderPath_, unlike a text search.
        auto pending =
            self->store_.searchSimilarToPhoto(photo, std::nullopt, std::nullopt, std::nullopt, cancellation);
        auto answer = co_await pending;
        if (!self || cancellation.isCancelled()) co_return;
        // An empty list is a finished search without hits; only an absent answer marks the subject
        // as unavailable. For "a.jpg" the message reads "a.jpg isn't indexed for similarity yet".
        if (answer)
            self->settleSimilarity(std::move(*answer), false, std::nullopt);
        else
            self->settleSimilarity({}, true, QString::fromStdString(photo.fileName) + notIndexedSuffix);
    }

    static QCoro::Task<> similarToFile(Self self, CancellationToken cancellation, QUrl url) {
        co_await NextTurn{};
        if (!self || cancellation.isCancelled()) co_return;
        std::optional<SearchViewModel::Results> answer;
        std::optional<QString> failure;
        // A failure is only noted here and shown further down, because the session may be gone or
        // busy with another search by the time the exception arrives.
        try {
            auto pending = self->store_.searchSimilarToImageFile(url, std::nullopt, std::nullopt,
                                                                 std::nullopt, cancellation);
            answer = co_await pending;
        } catch (const Error& error) {
            failure = QString::fromStdString(error.userMessage());
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        if (!self || cancellation.isCancelled()) co_return;
        if (failure)
            self->settleSimilarity({}, true, failure);
        else if (answer)
            self->settleSimilarity(std::move(*answer), false, std::nullopt);
        else
            self->settleSimilarity({}, true, notReadyMessage);
    }

    // Looks a saved library photo up again; the search itself is a new task.
    static QCoro::Task<> restorePhoto(Self self, CancellationToken cancellation, std::int64_t id,
                                      QString query) {
        co_await NextTurn{};
        if (!self) co_return;
        // This lookup takes no token, so a cancellation during it shows only in the check after
        // the answer.
        auto pending = self->store_.photos({id});
        const auto records = co_await pending;
        if (!self || cancellation.isCancelled()) co_return;
        if (!records.empty()) {
            // Starting the similarity search cancels this task's own token and empties the query
            // field. The saved query is therefore put back afterwards, with no further
            // cancellation check in between.
            self->findSimilarToPhoto(records.front(), false);
            self->setQuery(query);
            co_return;
        }
        // The saved subject stays in the banner and in later snapshots.
        self->writeSimilarUnavailable(true);
        self->writeSimilarErrorMessage(sourceGoneMessage);
        self->writeIsSearching(false);
        self->bumpRevision();
    }
};

// Notifies hasActiveSearch and sessionSnapshot when a write moved them.
class SearchViewModel::DerivedGuard {
public:
    // Must be created before the member is changed, since it records the old derived values. It
    // compares them when the write method ends, so the derived signals follow the member's own.
    // With no subject, going from "" to "cat" emits both signals, and from "cat" to "dog" only
    // sessionSnapshotChanged.
    explicit DerivedGuard(SearchViewModel& model)
        : model_(model), active_(model.hasActiveSearch()), snapshot_(model.sessionSnapshot()) {}
    ~DerivedGuard() {
        if (model_.hasActiveSearch() != active_) Q_EMIT model_.hasActiveSearchChanged();
        if (model_.sessionSnapshot() != snapshot_) Q_EMIT model_.sessionSnapshotChanged();
    }
    DerivedGuard(const DerivedGuard&) = delete;
    DerivedGuard& operator=(const DerivedGuard&) = delete;

private:
    SearchViewModel& model_;
    const bool active_;
    const SessionSnapshot snapshot_;
};

SearchViewModel::SearchViewModel(SearchSessionStore& store, OptionalArchive scope, OptionalFolder folderPath,
                                 QObject* parent)
    : QObject(parent), store_(store), scope_(std::move(scope)), folderPath_(std::move(folderPath)) {}

SearchViewModel::~SearchViewModel() {
    // A task still waiting for the store has nothing left to write into.
    if (task_) task_->cancel();
}

bool SearchViewModel::hasActiveSearch() const {
    return !submittedQuery_.isEmpty() || similarSubject_.has_value();
}

SearchViewModel::SessionSnapshot SearchViewModel::sessionSnapshot() const {
    // The submitted query fills both text fields, so text typed but not submitted is not saved.
    // That is also why setQuery needs no DerivedGuard.
    return SessionSnapshot{submittedQuery_, submittedQuery_, transcriptMode_, replaySubject_};
}

void SearchViewModel::setQuery(const QString& query) {
    if (query_ == query) return;
    query_ = query;
    Q_EMIT queryTextChanged();
}

// Only stores the value; a shown text search uses the new scope once refreshResults or another
// submit runs it.
void SearchViewModel::setScope(const OptionalArchive& scope) {
    if (scope_ == scope) return;
    scope_ = scope;
    Q_EMIT scopeChanged();
}

void SearchViewModel::setFolderPath(const OptionalFolder& folderPath) {
    if (folderPath_ == folderPath) return;
    folderPath_ = folderPath;
    Q_EMIT folderPathChanged();
}

void SearchViewModel::submit(const std::optional<QString>& text) {
    // The intent is raised before any state changes, so a directly connected slot still reads the
    // snapshot of the search being left.
    bumpNavigationIntent();
    if (text) setQuery(*text);
    writeSubmittedQuery(trimmedQuery(query_));
    runTextSearch();
}

void SearchViewModel::queryChanged() {
    // Only emptying the field of a submitted text search resets it. Other edits wait for submit,
    // and a similarity search survives because its field is emptied when it starts.
    if (!trimmedQuery(query_).isEmpty() || similarSubject_ || submittedQuery_.isEmpty()) return;
    bumpNavigationIntent();
    resetSearch();
}

void SearchViewModel::clear() {
    bumpNavigationIntent();
    resetSearch();
    setQuery(QString());
    // resetSearch leaves the similarity subject and the query field as they are, so both are
    // cleared here.
    writeSimilarSubject(std::nullopt);
}

void SearchViewModel::setTranscriptMode(bool on) {
    // Only switching on depends on availability; switching off is possible at any time.
    if (on && !store_.transcriptSearchAvailable()) return;
    if (on == transcriptMode_) return;
    bumpNavigationIntent();
    writeTranscriptMode(on);
    refreshResults();
}

void SearchViewModel::refreshResults() {
    // Repeats the search without raising the navigation intent. During a similarity search nothing
    // is rerun, so a changed mode or scope waits for the next text search.
    if (!submittedQuery_.isEmpty() && !similarSubject_) runTextSearch();
}

void SearchViewModel::restore(const SessionSnapshot& snapshot) {
    // Cancelled first, so that a late answer of the search being left cannot fill the list emptied
    // below.
    cancelTask();
    writeRanked({});
    bumpRevision();
    setQuery(snapshot.query);
    writeSubmittedQuery(snapshot.submittedQuery);
    writeTranscriptMode(snapshot.transcriptMode);
    writeReplaySubject(snapshot.subject);
    writeSimilarUnavailable(false);
    writeSimilarErrorMessage(std::nullopt);

    if (!snapshot.subject) {
        writeSimilarSubject(std::nullopt);
        if (!submittedQuery_.isEmpty())
            runTextSearch();
        else
            writeIsSearching(false);
        return;
    }
    if (const auto* file = std::get_if<SessionSnapshot::ExternalFile>(&*snapshot.subject)) {
        findSimilarToFile(file->url, false);
        setQuery(snapshot.query);  // the search emptied the field
        return;
    }
    const auto& photo = std::get<SessionSnapshot::LibraryPhoto>(*snapshot.subject);
    // Only the id and name were saved, so the name stands in the banner as a file subject until
    // the record is read. replaySubject_ keeps the id, and snapshots taken meanwhile still point
    // to the library photo.
    writeSimilarSubject(SimilarSearchSubject{SimilarSearchSubject::ExternalFile{photo.name}});
    writeIsSearching(true);
    const SearchTask task = replaceTask();
    SearchViewModelTasks::restorePhoto(Self(this), task.token(), photo.id, snapshot.query);
}

void SearchViewModel::findSimilarToPhoto(const Photo& photo, bool recordIntent) {
    if (recordIntent) bumpNavigationIntent();
    // A photo without an id cannot be looked up again, so the search runs and counts as active,
    // but its snapshot carries no subject.
    if (photo.id)
        writeReplaySubject(SessionSnapshot::LibraryPhoto{*photo.id, QString::fromStdString(photo.fileName)});
    else
        writeReplaySubject(std::nullopt);
    cancelTask();
    writeSimilarSubject(SimilarSearchSubject{SimilarSearchSubject::LibraryPhoto{photo}});
    setQuery(QString());
    writeSubmittedQuery(QString());
    writeSimilarUnavailable(false);
    writeSimilarErrorMessage(std::nullopt);
    writeIsSearching(true);
    const SearchTask task = replaceTask();
    SearchViewModelTasks::similarToPhoto(Self(this), task.token(), photo);
}

void SearchViewModel::findSimilarToFile(const QUrl& url, bool recordIntent) {
    if (recordIntent) bumpNavigationIntent();
    writeReplaySubject(SessionSnapshot::ExternalFile{url});
    cancelTask();
    writeSimilarSubject(SimilarSearchSubject{SimilarSearchSubject::ExternalFile{url.fileName()}});
    setQuery(QString());
    writeSubmittedQuery(QString());
    writeSimilarUnavailable(false);
    writeSimilarErrorMessage(std::nullopt);
    writeIsSearching(true);
    const SearchTask task = replaceTask();
    SearchViewModelTasks::similarToFile(Self(this), task.token(), url);
}

void SearchViewModel::resetSearch() {
    cancelTask();
    writeReplaySubject(std::nullopt);
    writeSubmittedQuery(QString());
    writeRanked({});
    bumpRevision();
    writeIsSearching(false);
    writeSimilarUnavailable(false);
    writeSimilarErrorMessage(std::nullopt);
}

void SearchViewModel::runTextSearch() {
    // With a similarity subject set, submitting a blank field changes no results; without one it
    // ends the search.
    if (submittedQuery_.isEmpty()) {
        // A running or settled similarity search stays.
        if (!similarSubject_) resetSearch();
        return;
    }
    cancelTask();
    writeReplaySubject(std::nullopt);
    writeSimilarSubject(std::nullopt);
    writeSimilarUnavailable(false);
    writeSimilarErrorMessage(std::nullopt);
    // The previous results stay visible until the new ones arrive.
    writeIsSearching(true);
    const SearchTask task = replaceTask();
    // The query, scope and folder are passed as copies, so later changes to the session do not
    // affect a search already started.
    SearchViewModelTasks::text(Self(this), task.token(), submittedQuery_, scope_, folderPath_);
}

void SearchViewModel::cancelTask() {
    if (task_) task_->cancel();
}

SearchTask SearchViewModel::replaceTask() {
    // Does not cancel the task it replaces. Callers must have called cancelTask before, or the old
    // coroutine would keep a live token and still write its answer.
    task_ = SearchTask();
    Q_EMIT taskChanged();
    return *task_;
}

void SearchViewModel::settleSimilarity(Results ranked, bool unavailable, OptionalMessage message) {
    writeRanked(std::move(ranked));
    // There is nothing to clear on success, because each similarity search resets the flag and the
    // message when it starts.
    if (unavailable) {
        writeSimilarUnavailable(true);
        writeSimilarErrorMessage(message);
    }
    bumpRevision();
    writeIsSearching(false);
}

void SearchViewModel::bumpNavigationIntent() {
    ++navigationIntentRevision_;
    Q_EMIT navigationIntentRevisionChanged();
}

void SearchViewModel::bumpRevision() {
    ++revision_;
    Q_EMIT revisionChanged();
}

void SearchViewModel::writeReplaySubject(const Subject& value) {
    if (replaySubject_ == value) return;
    const DerivedGuard guard(*this);
    replaySubject_ = value;
    Q_EMIT replaySubjectChanged();
}

void SearchViewModel::writeSubmittedQuery(const QString& value) {
    if (submittedQuery_ == value) return;
    const DerivedGuard guard(*this);
    submittedQuery_ = value;
    Q_EMIT submittedQueryChanged();
}

void SearchViewModel::writeRanked(Results value) {
    // Emits on every call, even for an equal list; the lists are not compared.
    ranked_ = std::move(value);
    Q_EMIT rankedChanged();
}

void SearchViewModel::writeIsSearching(bool value) {
    if (isSearching_ == value) return;
    isSearching_ = value;
    Q_EMIT isSearchingChanged();
}

void SearchViewModel::writeSimilarSubject(OptionalSimilarSubject value) {
    // There is no equality test here, so similarSubjectChanged is emitted even when nothing moved,
    // while the guard still reports only real changes of the derived values.
    const DerivedGuard guard(*this);
    similarSubject_ = std::move(value);
    Q_EMIT similarSubjectChanged();
}

void SearchViewModel::writeSimilarUnavailable(bool value) {
    if (similarUnavailable_ == value) return;
    similarUnavailable_ = value;
    Q_EMIT similarUnavailableChanged();
}

void SearchViewModel::writeSimilarErrorMessage(const OptionalMessage& value) {
    if (similarErrorMessage_ == value) return;
    similarErrorMessage_ = value;
    Q_EMIT similarErrorMessageChanged();
}

void SearchViewModel::writeTranscriptMode(bool value) {
    if (transcriptMode_ == value) return;
    // The mode is part of the session snapshot, so a change must also be able to emit
    // sessionSnapshotChanged.
    const DerivedGuard guard(*this);
    transcriptMode_ = value;
    Q_EMIT transcriptModeChanged();
}

}  // namespace pax
