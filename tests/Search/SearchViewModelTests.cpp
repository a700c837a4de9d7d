// The search session against a store whose answers the test hands out one by
// one: what each operation writes at once, what a task's answer writes, the
// intent counter, snapshots and restoring, the similarity messages, and that
// an answer of a superseded task changes nothing.

#include "Search/ExternalImageQuery.h"
#include "Search/SearchViewModel.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <coroutine>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

namespace pax::testing {
namespace {

using Results = std::vector<ScoredID>;
using Snapshot = SearchSessionSnapshot;

// An answer the store waits for until the test gives it. (QCoro copies what
// is awaited, so the store awaits a small handle that points here.)
template <class T>
class Pending {
public:
    // Holds just a pointer, so copies share one waiter and one answer. The Pending must outlive
    // them.
    struct Awaiter {
        Pending* pending;
        // An answer given before anyone waits is not lost: the coroutine then goes on without
        // suspending.
        bool await_ready() const noexcept { return !pending->isOpen(); }
        // There is room for one waiter; a second one would replace the first.
        void await_suspend(std::coroutine_handle<> waiter) { pending->waiter_ = waiter; }
        // An error surfaces in the waiting coroutine as if the store had thrown it. The value is
        // moved out, so a Pending can be awaited once.
        T await_resume() {
            if (pending->error_) std::rethrow_exception(pending->error_);
            return std::move(*pending->value_);
        }
    };
    Awaiter wait() { return Awaiter{this}; }

    // Resumes the waiting task inside this call. That is why tests can check the session on the
    // very next line, without running the event loop.
    void answer(T value) {
        value_ = std::move(value);
        wake();
    }
    void fail(std::exception_ptr error) {
        error_ = std::move(error);
        wake();
    }
    bool isOpen() const { return !value_ && !error_; }

private:
    void wake() {
        // The handle is cleared before resuming, so a second wake cannot resume the same coroutine
        // again. Without a waiter nothing happens, and the answer stays stored.
        if (auto waiter = std::exchange(waiter_, {})) waiter.resume();
    }
    std::optional<T> value_;
    std::exception_ptr error_;
    std::coroutine_handle<> waiter_;
};

// One recorded request. Just the fields its kind uses are filled in, and one of the three answers
// is waited for: results for text and transcripts, similar for a photo or file, records for a
// lookup. A test has to answer the one that belongs to the kind.
struct Call {
    enum class Kind { text, transcripts, photo, file, photos };
    Kind kind;
    QString query;
    std::optional<std::int64_t> archive;
    std::optional<std::string> folder;
    std::optional<bool> includePhotos;
    Photo photo;
    QUrl url;
    std::vector<std::int64_t> ids;
    CancellationToken cancellation;
    std::shared_ptr<Pending<Results>> results = std::make_shared<Pending<Results>>();
    std::shared_ptr<Pending<std::optional<Results>>> similar =
        std::make_shared<Pending<std::optional<Results>>>();
    std::shared_ptr<Pending<std::vector<Photo>>> records = std::make_shared<Pending<std::vector<Photo>>>();
};

class FakeStore : public SearchSessionStore {
public:
    // A suspended coroutine frees its frame when it ends, so each one still waiting is given an
    // empty answer. Those already answered are passed over.
    ~FakeStore() override {
        // Lets every waiting task end (its session is gone by now).
        for (auto& call : calls) {
            if (call->results->isOpen()) call->results->answer({});
            if (call->similar->isOpen()) call->similar->answer(std::nullopt);
            if (call->records->isOpen()) call->records->answer({});
        }
    }

    QCoro::Task<Results> searchByText(QString query, std::optional<std::int64_t> archiveID,
                                      std::optional<std::string> folderPath,
                                      std::optional<bool> includePhotosLibrary,
                                      CancellationToken cancellation) override {
        // Recorded before the coroutine suspends, so a test can inspect the arguments and the
        // token while the answer is still due.
        auto call = record(Call::Kind::text, cancellation);
        call->query = query;
        call->archive = archiveID;
        call->folder = folderPath;
        call->includePhotos = includePhotosLibrary;
        auto waiting = call->results->wait();
        co_return co_await waiting;
    }
    QCoro::Task<Results> searchTranscripts(QString query, std::optional<std::int64_t> archiveID,
                                           std::optional<std::string> folderPath,
                                           CancellationToken cancellation) override {
        auto call = record(Call::Kind::transcripts, cancellation);
        call->query = query;
        call->archive = archiveID;
        call->folder = folderPath;
        auto waiting = call->results->wait();
        co_return co_await waiting;
    }
    // Reads a plain member, so a test can change the availability between submitting a search and
    // its start.
    bool transcriptSearchAvailable() const override { return transcriptsAvailable; }
    // The optional tells two outcomes apart: an empty list is a search without hits, nullopt is
    // one that could not be made.
    QCoro::Task<std::optional<Results>> searchSimilarToPhoto(Photo photo,
                                                             std::optional<std::int64_t> archiveID,
                                                             std::optional<std::string> folderPath,
                                                             std::optional<bool> includePhotosLibrary,
                                                             CancellationToken cancellation) override {
        auto call = record(Call::Kind::photo, cancellation);
        call->photo = photo;
        call->archive = archiveID;
        call->folder = folderPath;
        call->includePhotos = includePhotosLibrary;
        auto waiting = call->similar->wait();
        co_return co_await waiting;
    }
    QCoro::Task<std::optional<Results>> searchSimilarToImageFile(QUrl url,
                                                                 std::optional<std::int64_t> archiveID,
                                                                 std::optional<std::string> folderPath,
                                                                 std::optional<bool> includePhotosLibrary,
                                                                 CancellationToken cancellation) override {
        auto call = record(Call::Kind::file, cancellation);
        call->url = url;
        call->archive = archiveID;
        call->folder = folderPath;
        call->includePhotos = includePhotosLibrary;
        auto waiting = call->similar->wait();
        co_return co_await waiting;
    }
    QCoro::Task<std::vector<Photo>> photos(std::vector<std::int64_t> ids) override {
        // This request carries no cancellation token, so an outdated lookup has to be recognised
        // by the session when its answer arrives.
        auto call = record(Call::Kind::photos, {});
        call->ids = ids;
        auto waiting = call->records->wait();
        co_return co_await waiting;
    }

    // The n-th call (from 0), once a task has made it.
    Call& call(std::size_t index) {
        // Waits, since a search reaches the store in a later turn of the event loop. If the call
        // never comes, the throw ends the test, as there is nothing to return a reference to.
        EXPECT_TRUE(eventually([&] { return calls.size() > index; })) << "no store call " << index;
        if (calls.size() <= index) throw std::runtime_error("missing store call");
        // The list holds shared pointers, so this reference stays good when later calls make the
        // list grow.
        return *calls[index];
    }

    bool transcriptsAvailable = true;
    std::vector<std::shared_ptr<Call>> calls;

private:
    std::shared_ptr<Call> record(Call::Kind kind, CancellationToken cancellation) {
        auto call = std::make_shared<Call>();
        call->kind = kind;
        call->cancellation = cancellation;
        calls.push_back(call);
        return call;
    }
};

// Lets tasks queued for the next turn of the event loop start.
void settle() {
    // For tests that expect nothing to happen and so have no condition to wait for. Several turns
    // also catch a task that is queued by another one.
    for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
}

Photo libraryPhoto(std::optional<std::int64_t> id, std::string name) {
    Photo photo;
    photo.id = id;
    photo.fileName = std::move(name);
    return photo;
}

// The two lists share no ids, so results from the wrong answer cannot pass for the right ones.
const Results someHits{{7, 0.9f}, {3, 0.5f}};
const Results otherHits{{11, 0.4f}};

class SearchViewModelTest : public ::testing::Test {
protected:
    FakeStore store;
    // Declared after the store and so destroyed before it. The store's destructor resumes the
    // waiting tasks and relies on the session being gone.
    SearchViewModel session{store, std::int64_t(5), std::string("trips/2024")};

    // Submits `text` and answers with `hits`; call index returned.
    std::size_t searchText(const QString& text, const Results& hits) {
        session.submit(text);
        // Read after submit, yet still the index of the coming call, because submit only queues
        // the task. With two calls already made, the new one gets index 2.
        const std::size_t index = store.calls.size();
        store.call(index).results->answer(hits);
        return index;
    }
    void similarityFromPhoto(const Photo& photo, const Results& hits) {
        // The second argument records a navigation intent, so this helper moves the intent counter
        // by one.
        session.findSimilarToPhoto(photo, true);
        store.call(store.calls.size()).similar->answer(hits);
    }
};

TEST_F(SearchViewModelTest, submitSearchesTheTrimmedTextAndKeepsTheFieldAsTyped) {
    session.setQuery(QStringLiteral("  red car\n"));
    session.submit();
    EXPECT_EQ(session.submittedQuery(), "red car");
    // The field keeps its spaces and line break; just the submitted copy is trimmed, and the key
    // counts its 7 characters.
    EXPECT_EQ(session.query(), "  red car\n");
    EXPECT_TRUE(session.isSearching());
    EXPECT_TRUE(session.hasActiveSearch());
    EXPECT_EQ(session.sessionSnapshot().cacheKey(), "false:7:red car:text");
    // The intent counts at once, on submitting. The results' revision, checked further down, moves
    // only when the answer is written.
    EXPECT_EQ(session.navigationIntentRevision(), 1);

    Call& call = store.call(0);
    EXPECT_EQ(call.kind, Call::Kind::text);
    EXPECT_EQ(call.query, "red car");
    EXPECT_EQ(call.archive, 5);
    EXPECT_EQ(call.folder, "trips/2024");
    EXPECT_EQ(call.includePhotos, std::nullopt);
    EXPECT_EQ(session.revision(), 0);

    call.results->answer(someHits);
    EXPECT_EQ(session.ranked(), someHits);
    EXPECT_EQ(session.revision(), 1);
    EXPECT_FALSE(session.isSearching());
}

TEST_F(SearchViewModelTest, submitWithATextReplacesTheFieldText) {
    session.setQuery(QStringLiteral("something else"));
    session.submit(QStringLiteral("beach"));
    EXPECT_EQ(session.query(), "beach");
    EXPECT_EQ(store.call(0).query, "beach");
}

TEST_F(SearchViewModelTest, typingSearchesNothing) {
    session.setQuery(QStringLiteral("dog"));
    // A text that is not blank is not an event for the session; it takes a submit to search.
    session.queryChanged();
    settle();
    EXPECT_TRUE(store.calls.empty());
    EXPECT_EQ(session.navigationIntentRevision(), 0);
    EXPECT_FALSE(session.isSearching());
}

TEST(SearchViewModelCases, blankSubmits) {
    struct Case {
        const char* name;
        bool similarity;
        qint64 revisionStep;  // how far `revision` moves
        bool keepsResults;
    };
    // A blank submit ends a text search: its results go and the revision moves by one. A
    // similarity search keeps its subject and results. The intent counter moves by one in both
    // cases.
    for (const Case c : {Case{"no subject", false, 1, false}, Case{"similarity search", true, 0, true}}) {
        FakeStore store;
        SearchViewModel session(store, std::nullopt, std::nullopt);
        if (c.similarity) {
            session.findSimilarToPhoto(libraryPhoto(42, "IMG_0042.JPG"), true);
            store.call(0).similar->answer(someHits);
        } else {
            session.submit(QStringLiteral("cat"));
            store.call(0).results->answer(someHits);
        }
        // Read after the first search, so the checks below measure the blank submit alone.
        const qint64 intent = session.navigationIntentRevision();
        const qint64 revision = session.revision();
        session.submit(QStringLiteral("  \t"));
        settle();
        EXPECT_EQ(session.navigationIntentRevision(), intent + 1) << c.name;
        EXPECT_EQ(session.revision(), revision + c.revisionStep) << c.name;
        EXPECT_EQ(session.ranked(), c.keepsResults ? someHits : Results{}) << c.name;
        EXPECT_EQ(session.similarSubject().has_value(), c.similarity) << c.name;
        EXPECT_FALSE(session.isSearching()) << c.name;
        // The one call is the first search; a blank text must not reach the store.
        EXPECT_EQ(store.calls.size(), 1u) << c.name;
    }
}

TEST_F(SearchViewModelTest, erasingTheFieldEndsATextSearchOnceButNeverASimilaritySearch) {
    searchText(QStringLiteral("red car"), someHits);
    session.setQuery(QString());
    session.queryChanged();
    // One for the submit and one for erasing the field.
    EXPECT_EQ(session.navigationIntentRevision(), 2);
    EXPECT_TRUE(session.ranked().empty());
    // The answer made it 1, and emptying the results makes it 2.
    EXPECT_EQ(session.revision(), 2);
    EXPECT_TRUE(session.submittedQuery().isEmpty());
    EXPECT_FALSE(session.hasActiveSearch());
    // With no submitted text left there is nothing to end, so the same event must not count as
    // another intent.
    session.queryChanged();
    EXPECT_EQ(session.navigationIntentRevision(), 2);

    similarityFromPhoto(libraryPhoto(42, "IMG_0042.JPG"), someHits);
    const qint64 intent = session.navigationIntentRevision();
    // A lone space counts as blank here, just as an empty field does.
    session.setQuery(QStringLiteral(" "));
    session.queryChanged();
    EXPECT_EQ(session.navigationIntentRevision(), intent);
    EXPECT_EQ(session.ranked(), someHits);
    EXPECT_TRUE(session.similarSubject().has_value());
}

TEST_F(SearchViewModelTest, clearEndsEverySearchAndEmptiesTheField) {
    similarityFromPhoto(libraryPhoto(42, "IMG_0042.JPG"), someHits);
    session.setQuery(QStringLiteral("typed"));
    session.clear();
    EXPECT_EQ(session.navigationIntentRevision(), 2);
    EXPECT_TRUE(session.query().isEmpty());
    EXPECT_FALSE(session.similarSubject().has_value());
    // Both the subject shown and the one kept for a replay must go, or a cleared search could come
    // back.
    EXPECT_FALSE(session.replaySubject().has_value());
    EXPECT_TRUE(session.ranked().empty());
    EXPECT_FALSE(session.hasActiveSearch());
    EXPECT_EQ(session.sessionSnapshot(), Snapshot{});
}

TEST_F(SearchViewModelTest, switchingTranscriptSearchOnWhileUnavailableChangesNothing) {
    store.transcriptsAvailable = false;
    searchText(QStringLiteral("interview"), someHits);
    session.setTranscriptMode(true);
    settle();
    EXPECT_FALSE(session.transcriptMode());
    // The one intent is the submit; the refused switch adds none and starts no search.
    EXPECT_EQ(session.navigationIntentRevision(), 1);
    EXPECT_EQ(store.calls.size(), 1u);
}

TEST_F(SearchViewModelTest, switchingTranscriptSearchReRunsTheSameQuery) {
    searchText(QStringLiteral("interview"), someHits);
    // The submitted text is searched again with the other kind of search, and this counts as a new
    // intent.
    session.setTranscriptMode(true);
    EXPECT_TRUE(session.transcriptMode());
    EXPECT_EQ(session.navigationIntentRevision(), 2);
    EXPECT_EQ(session.sessionSnapshot().cacheKey(), "true:9:interview:text");
    Call& transcripts = store.call(1);
    EXPECT_EQ(transcripts.kind, Call::Kind::transcripts);
    EXPECT_EQ(transcripts.query, "interview");
    EXPECT_EQ(transcripts.archive, 5);
    EXPECT_EQ(transcripts.folder, "trips/2024");
    transcripts.results->answer(otherHits);
    EXPECT_EQ(session.ranked(), otherHits);

    // Setting the mode it already has must neither count nor search.
    session.setTranscriptMode(true);  // already on
    EXPECT_EQ(session.navigationIntentRevision(), 2);

    session.setTranscriptMode(false);
    EXPECT_EQ(session.navigationIntentRevision(), 3);
    Call& images = store.call(2);
    EXPECT_EQ(images.kind, Call::Kind::text);
    EXPECT_EQ(images.query, "interview");
}

TEST_F(SearchViewModelTest, transcriptSearchThatStoppedBeingAvailableSearchesImageContent) {
    // Without a submitted text the switch changes the mode and searches nothing: the first store
    // call below belongs to the submit.
    session.setTranscriptMode(true);
    EXPECT_TRUE(session.transcriptMode());
    session.setQuery(QStringLiteral("speech"));
    session.submit();
    // Submit has only queued the task. The task asks again when it starts, falls back to a search
    // by image content and switches the mode off.
    store.transcriptsAvailable = false;  // before the task starts
    Call& call = store.call(0);
    EXPECT_EQ(call.kind, Call::Kind::text);
    EXPECT_FALSE(session.transcriptMode());
    call.results->answer(someHits);
    EXPECT_EQ(session.ranked(), someHits);
}

TEST_F(SearchViewModelTest, refreshReRunsATextSearchWithTheCurrentScopeButNeverASimilaritySearch) {
    searchText(QStringLiteral("red car"), someHits);
    // The fixture starts with archive 5 and a folder. The refreshed search must carry 9 and no
    // folder, which shows that the scope is read anew.
    session.setScope(std::int64_t(9));
    session.setFolderPath(std::nullopt);
    EXPECT_EQ(store.calls.size(), 1u);  // changing the scope searches nothing
    session.refreshResults();
    EXPECT_TRUE(session.isSearching());
    EXPECT_EQ(session.ranked(), someHits);  // until the new answer arrives
    Call& again = store.call(1);
    EXPECT_EQ(again.query, "red car");
    EXPECT_EQ(again.archive, 9);
    EXPECT_EQ(again.folder, std::nullopt);
    again.results->answer(otherHits);
    // A refresh repeats a search and is no new navigation, so the count stays at the one submit.
    EXPECT_EQ(session.navigationIntentRevision(), 1);

    similarityFromPhoto(libraryPhoto(42, "IMG_0042.JPG"), someHits);
    const qint64 revision = session.revision();
    session.refreshResults();
    settle();
    // Text search, its refresh and the similarity search make three; the second refresh added
    // none.
    EXPECT_EQ(store.calls.size(), 3u);
    EXPECT_EQ(session.revision(), revision);
    EXPECT_FALSE(session.isSearching());
}

TEST_F(SearchViewModelTest, aSearchKeepsTheScopeItStartedWith) {
    session.submit(QStringLiteral("red car"));
    // Changed after submit but before the task runs, so this fails if the task reads the scope
    // when it starts instead of when it was submitted.
    session.setScope(std::nullopt);
    session.setFolderPath(std::string("elsewhere"));
    Call& call = store.call(0);
    EXPECT_EQ(call.archive, 5);
    EXPECT_EQ(call.folder, "trips/2024");
}

TEST_F(SearchViewModelTest, aSnapshotHoldsOnlyTheSubmittedText) {
    searchText(QStringLiteral("red car"), someHits);
    session.setQuery(QStringLiteral("blue bi"));
    // Both texts come from the submitted query. The half-typed "blue bi" is not saved.
    EXPECT_EQ(session.sessionSnapshot(), (Snapshot{"red car", "red car", false, std::nullopt}));
}

TEST_F(SearchViewModelTest, restoringAnEmptySnapshotLeavesNoResultsAndTheSavedFieldText) {
    searchText(QStringLiteral("red car"), someHits);
    session.restore(Snapshot{"draft", "", false, std::nullopt});
    settle();
    EXPECT_TRUE(session.ranked().empty());
    // One for the answer and one for emptying the results on restore.
    EXPECT_EQ(session.revision(), 2);
    EXPECT_FALSE(session.isSearching());
    EXPECT_EQ(session.query(), "draft");
    // Restoring is not a new intent, so the count is still that of the first submit. The draft is
    // put into the field but not searched.
    EXPECT_EQ(session.navigationIntentRevision(), 1);
    EXPECT_EQ(store.calls.size(), 1u);
}

TEST_F(SearchViewModelTest, restoringATextSearchSearchesAgainWithoutANewIntent) {
    similarityFromPhoto(libraryPhoto(42, "IMG_0042.JPG"), someHits);
    session.restore(Snapshot{"dog", "dog", true, std::nullopt});
    // The old results belong to another search and must not be shown under the restored one,
    // unlike on a refresh, where they stay until the answer.
    EXPECT_TRUE(session.ranked().empty());  // at once, before the answer
    EXPECT_FALSE(session.similarSubject().has_value());
    EXPECT_FALSE(session.replaySubject().has_value());
    EXPECT_TRUE(session.transcriptMode());
    EXPECT_TRUE(session.isSearching());
    Call& call = store.call(1);
    EXPECT_EQ(call.kind, Call::Kind::transcripts);
    EXPECT_EQ(call.query, "dog");
    call.results->answer(otherHits);
    EXPECT_EQ(session.ranked(), otherHits);
    // The one intent comes from the similarity search at the start.
    EXPECT_EQ(session.navigationIntentRevision(), 1);
    EXPECT_EQ(session.sessionSnapshot(), (Snapshot{"dog", "dog", true, std::nullopt}));
}

// Each operation that starts or ends a search supersedes the text search
// before it; the old answer, when it comes, writes nothing.
TEST(SearchViewModelCases, anAnswerOfASupersededTaskChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(SearchViewModel&)> supersede;
        // True where the operation starts a search of its own, which stays unanswered in this
        // test.
        bool searchingAfter;
    };
    const std::vector<Case> cases{
        {"submit", [](SearchViewModel& s) { s.submit(QStringLiteral("second")); }, true},
        {"clear", [](SearchViewModel& s) { s.clear(); }, false},
        {"erase",
         [](SearchViewModel& s) {
             s.setQuery({});
             s.queryChanged();
         },
         false},
        {"restore", [](SearchViewModel& s) { s.restore(Snapshot{}); }, false},
        {"photo", [](SearchViewModel& s) { s.findSimilarToPhoto(libraryPhoto(1, "a.jpg"), true); }, true},
        {"file", [](SearchViewModel& s) { s.findSimilarToFile(QUrl::fromLocalFile("/tmp/b.jpg"), true); },
         true},
    };
    for (const auto& c : cases) {
        FakeStore store;
        SearchViewModel session(store, std::nullopt, std::nullopt);
        session.submit(QStringLiteral("first"));
        Call& first = store.call(0);
        c.supersede(session);
        // The old search is cancelled at once, not when its answer arrives.
        EXPECT_TRUE(first.cancellation.isCancelled()) << c.name;
        // Read after the operation, as clear, erase and restore change the results themselves.
        // From here on just the late answer could change them.
        const Results ranked = session.ranked();
        const qint64 revision = session.revision();
        int rankedWrites = 0;
        // Counts signals as well, since writing an equal list would not show when the values are
        // compared.
        QObject::connect(&session, &SearchViewModel::rankedChanged, [&] { ++rankedWrites; });
        first.results->answer(someHits);
        EXPECT_EQ(rankedWrites, 0) << c.name;
        EXPECT_EQ(session.ranked(), ranked) << c.name;
        EXPECT_EQ(session.revision(), revision) << c.name;
        EXPECT_EQ(session.isSearching(), c.searchingAfter) << c.name;
    }
}

TEST_F(SearchViewModelTest, aTaskSupersededBeforeItStartsNeverAsksTheStore) {
    session.submit(QStringLiteral("first"));
    session.submit(QStringLiteral("second"));
    Call& call = store.call(0);
    // Gives the first task its chance to run. If it asked the store despite being superseded, a
    // second call would appear.
    settle();
    EXPECT_EQ(store.calls.size(), 1u);
    EXPECT_EQ(call.query, "second");
}

TEST(SearchViewModelLifetime, aSessionGoneBeforeTheAnswerIsLeftAlone) {
    FakeStore store;
    auto session = std::make_unique<SearchViewModel>(store, std::nullopt, std::nullopt);
    session->submit(QStringLiteral("red car"));
    Call& call = store.call(0);
    session.reset();
    EXPECT_TRUE(call.cancellation.isCancelled());
    // Resumes the task after its session is destroyed, so the task has to notice that before it
    // writes.
    call.results->answer(someHits);  // must not touch the session

    auto unstarted = std::make_unique<SearchViewModel>(store, std::nullopt, std::nullopt);
    unstarted->findSimilarToFile(QUrl::fromLocalFile("/tmp/x.jpg"), true);
    // Destroyed before its task has run. The count below stays at the other session's one call, so
    // the queued task must end without asking the store.
    unstarted.reset();
    settle();
    EXPECT_EQ(store.calls.size(), 1u);
}

TEST_F(SearchViewModelTest, notificationsFollowTheWriteRules) {
    std::map<std::string, int> count;
    // The counter is held by reference and the name by copy, because each name is gone once watch
    // returns.
    const auto watch = [&](auto signal, std::string name) {
        QObject::connect(&session, signal, [&count, name] { ++count[name]; });
    };
    watch(&SearchViewModel::rankedChanged, "ranked");
    watch(&SearchViewModel::revisionChanged, "revision");
    watch(&SearchViewModel::queryTextChanged, "query");
    watch(&SearchViewModel::isSearchingChanged, "isSearching");
    watch(&SearchViewModel::similarSubjectChanged, "similarSubject");
    watch(&SearchViewModel::hasActiveSearchChanged, "hasActiveSearch");
    watch(&SearchViewModel::sessionSnapshotChanged, "sessionSnapshot");
    watch(&SearchViewModel::scopeChanged, "scope");

    session.setQuery(QStringLiteral("red car"));
    session.setQuery(QStringLiteral("red car"));
    session.setScope(std::int64_t(5));
    // Setting an equal text or an equal scope sends no signal: the second "red car" and archive 5
    // change nothing.
    EXPECT_EQ(count["query"], 1);
    EXPECT_EQ(count["scope"], 0);

    searchText(QStringLiteral("red car"), someHits);
    // A text search also drops a (here absent) similarity subject: a write.
    EXPECT_EQ(count["similarSubject"], 1);
    EXPECT_EQ(count["hasActiveSearch"], 1);
    EXPECT_EQ(count["sessionSnapshot"], 1);
    // Once when the search starts and once when it ends.
    EXPECT_EQ(count["isSearching"], 2);

    session.refreshResults();
    store.call(1).results->answer(someHits);  // the same list again
    // Results and revision signal on each answer, even when the list is the same, whereas
    // hasActiveSearch and the snapshot stay silent when nothing changed.
    EXPECT_EQ(count["ranked"], 2);
    EXPECT_EQ(count["revision"], 2);
    EXPECT_EQ(count["hasActiveSearch"], 1);
    EXPECT_EQ(count["sessionSnapshot"], 1);
}

// ---- find similar ----

TEST(SearchViewModelCases, similarityToAPhoto) {
    struct Case {
        // Three outcomes: hits, a search without hits and one that could not be made. The last
        // alone sets the unavailable flag and a message, which names the photo's file.
        std::optional<Results> answer;
        Results ranked;
        bool unavailable;
        std::optional<QString> message;
    };
    const std::vector<Case> cases{
        {someHits, someHits, false, std::nullopt},
        {Results{}, {}, false, std::nullopt},
        {std::nullopt, {}, true, QStringLiteral("IMG_0001.JPG isn't indexed for similarity yet")},
    };
    for (const auto& c : cases) {
        FakeStore store;
        SearchViewModel session(store, std::int64_t(5), std::string("trips"));
        session.findSimilarToPhoto(libraryPhoto(1, "IMG_0001.JPG"), true);
        Call& call = store.call(0);
        EXPECT_EQ(call.kind, Call::Kind::photo);
        EXPECT_EQ(call.photo.id, 1);
        // Always the whole library, whatever the pane shows.
        EXPECT_EQ(call.archive, std::nullopt);
        EXPECT_EQ(call.folder, std::nullopt);
        EXPECT_EQ(call.includePhotos, std::nullopt);
        call.similar->answer(c.answer);
        EXPECT_EQ(session.ranked(), c.ranked);
        EXPECT_EQ(session.similarUnavailable(), c.unavailable);
        EXPECT_EQ(session.similarErrorMessage(), c.message);
        // Each outcome is written as one new set of results, the unavailable one included.
        EXPECT_EQ(session.revision(), 1);
        EXPECT_FALSE(session.isSearching());
    }
}

TEST(SearchViewModelCases, similarityToAFile) {
    using QueryError = ExternalImageQuery::QueryError;
    struct Case {
        const char* name;
        // Answers or fails the call. The errors go through the waiting task and must end up as
        // messages, not as exceptions that reach the test.
        std::function<void(Call&)> respond;
        Results ranked;
        bool unavailable;
        std::optional<QString> message;
    };
    const std::vector<Case> cases{
        {"hits", [](Call& c) { c.similar->answer(someHits); }, someHits, false, std::nullopt},
        {"not ready",
         [](Call& c) { c.similar->answer(std::nullopt); },
         {},
         true,
         QStringLiteral("Similarity search is still getting ready. Try again in a moment.")},
        {"cannot read",
         [](Call& c) { c.similar->fail(std::make_exception_ptr(QueryError(QueryError::Kind::cannotRead))); },
         {},
         true,
         QStringLiteral("Paxellon couldn't read that image. Choose a supported photo file.")},
        {"cannot embed",
         [](Call& c) { c.similar->fail(std::make_exception_ptr(QueryError(QueryError::Kind::cannotEmbed))); },
         {},
         true,
         QStringLiteral("Paxellon couldn't analyze that image. Try another photo.")},
    };
    const QUrl url = QUrl::fromLocalFile(QStringLiteral("/home/u/Pictures/beach day.jpg"));
    for (const auto& c : cases) {
        FakeStore store;
        SearchViewModel session(store, std::int64_t(5), std::string("trips"));
        session.findSimilarToFile(url, true);
        // The subject is set by the call itself, before the store is asked, so the file can be
        // shown while the search runs.
        ASSERT_TRUE(session.similarSubject());
        const auto* subject =
            std::get_if<SimilarSearchSubject::ExternalFile>(&session.similarSubject()->value);
        ASSERT_TRUE(subject) << c.name;
        EXPECT_EQ(subject->name, "beach day.jpg") << c.name;
        // The key holds the encoded url, with the space as %20. The 0 is the length of the empty
        // text.
        EXPECT_EQ(session.sessionSnapshot().cacheKey(),
                  "false:0::file:file:///home/u/Pictures/beach%20day.jpg");
        Call& call = store.call(0);
        EXPECT_EQ(call.url, url) << c.name;
        EXPECT_EQ(call.archive, std::nullopt) << c.name;
        EXPECT_EQ(call.folder, std::nullopt) << c.name;
        c.respond(call);
        EXPECT_EQ(session.ranked(), c.ranked) << c.name;
        EXPECT_EQ(session.similarUnavailable(), c.unavailable) << c.name;
        EXPECT_EQ(session.similarErrorMessage(), c.message) << c.name;
        // A failed search counts as one new set of results too, as its old results are replaced by
        // none.
        EXPECT_EQ(session.revision(), 1) << c.name;
        EXPECT_FALSE(session.isSearching()) << c.name;
    }
}

TEST_F(SearchViewModelTest, startingASimilaritySearchEmptiesTheFieldAndKeepsTheResultsUntilTheAnswer) {
    searchText(QStringLiteral("red car"), someHits);
    session.setQuery(QStringLiteral("red car"));
    session.findSimilarToPhoto(libraryPhoto(42, "IMG_0042.JPG"), false);
    EXPECT_TRUE(session.query().isEmpty());
    EXPECT_TRUE(session.submittedQuery().isEmpty());
    // The results of the text search stay in place, and the revision with them, so there is no
    // empty list between the two searches.
    EXPECT_EQ(session.ranked(), someHits);
    EXPECT_EQ(session.revision(), 1);
    EXPECT_TRUE(session.isSearching());
    EXPECT_TRUE(session.hasActiveSearch());
    EXPECT_EQ(session.navigationIntentRevision(), 1);  // recordIntent false
    session.findSimilarToPhoto(libraryPhoto(43, "IMG_0043.JPG"), true);
    EXPECT_EQ(session.navigationIntentRevision(), 2);
    EXPECT_EQ(session.sessionSnapshot().cacheKey(), "false:0::photo:43");
}

TEST_F(SearchViewModelTest, onlyTheSecondOfTwoSimilaritySearchesIsShown) {
    session.findSimilarToFile(QUrl::fromLocalFile("/tmp/one.jpg"), true);
    Call& first = store.call(0);
    session.findSimilarToPhoto(libraryPhoto(2, "two.jpg"), true);
    Call& second = store.call(1);
    // The late failure of the first search must not put its message on the second one, which is
    // still running.
    first.similar->fail(std::make_exception_ptr(
        ExternalImageQuery::QueryError(ExternalImageQuery::QueryError::Kind::cannotRead)));
    EXPECT_FALSE(session.similarUnavailable());
    EXPECT_EQ(session.similarErrorMessage(), std::nullopt);
    EXPECT_TRUE(session.isSearching());
    second.similar->answer(otherHits);
    EXPECT_EQ(session.ranked(), otherHits);
    // One, not two: the superseded search wrote nothing.
    EXPECT_EQ(session.revision(), 1);
}

TEST_F(SearchViewModelTest, aPhotoWithoutAnIdSearchesButSavesNoSubject) {
    similarityFromPhoto(libraryPhoto(std::nullopt, "loose.jpg"), someHits);
    EXPECT_EQ(store.calls[0]->photo.fileName, "loose.jpg");
    EXPECT_EQ(session.ranked(), someHits);
    EXPECT_TRUE(session.hasActiveSearch());
    // A saved photo is looked up by its id, so without one there is nothing to save, although the
    // search itself is active.
    EXPECT_EQ(session.sessionSnapshot().subject, std::nullopt);
}

TEST_F(SearchViewModelTest, restoringAPhotoLooksItUpAgainAndSearches) {
    const Snapshot saved{"typed", "", false, Snapshot::LibraryPhoto{42, "IMG_0042.JPG"}};
    searchText(QStringLiteral("red car"), someHits);
    session.restore(saved);
    EXPECT_TRUE(session.ranked().empty());
    EXPECT_TRUE(session.isSearching());
    ASSERT_TRUE(session.similarSubject());
    // Until the lookup answers there is no photo record, so the saved name is shown in the form of
    // a file subject.
    const auto* placeholder =
        std::get_if<SimilarSearchSubject::ExternalFile>(&session.similarSubject()->value);
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->name, "IMG_0042.JPG");

    Call& lookup = store.call(1);
    EXPECT_EQ(lookup.kind, Call::Kind::photos);
    EXPECT_EQ(lookup.ids, std::vector<std::int64_t>{42});
    // Answered with another file name, to show that the record found replaces the saved one.
    lookup.records->answer({libraryPhoto(42, "IMG_0042-renamed.JPG")});
    const auto* found = std::get_if<SimilarSearchSubject::LibraryPhoto>(&session.similarSubject()->value);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->photo.id, 42);
    EXPECT_EQ(session.query(), "typed");  // the search emptied it; the saved text is put back

    // Restoring a photo takes two requests in turn, first the lookup and then the similarity
    // search.
    Call& search = store.call(2);
    EXPECT_EQ(search.kind, Call::Kind::photo);
    search.similar->answer(otherHits);
    EXPECT_EQ(session.ranked(), otherHits);
    EXPECT_FALSE(session.isSearching());
    EXPECT_EQ(session.navigationIntentRevision(), 1);
    // The snapshot now carries the current name, while the id stays 42.
    EXPECT_EQ(session.sessionSnapshot().subject,
              Snapshot::Subject(Snapshot::LibraryPhoto{42, "IMG_0042-renamed.JPG"}));
}

TEST_F(SearchViewModelTest, restoringAPhotoThatLeftTheLibrary) {
    const Snapshot saved{"", "", false, Snapshot::LibraryPhoto{42, "IMG_0042.JPG"}};
    session.restore(saved);
    store.call(0).records->answer({});
    settle();
    // Without a record there is no photo to compare with, so the lookup is the last request.
    EXPECT_EQ(store.calls.size(), 1u);
    EXPECT_TRUE(session.ranked().empty());
    EXPECT_TRUE(session.similarUnavailable());
    EXPECT_EQ(session.similarErrorMessage(), "This similarity source is no longer in the index.");
    EXPECT_FALSE(session.isSearching());
    // One for emptying the results on restore and one for the failed lookup.
    EXPECT_EQ(session.revision(), 2);
    // The saved subject stays as it was, so the failure does not lose what the session was about.
    EXPECT_EQ(session.sessionSnapshot(), saved);
    EXPECT_TRUE(session.hasActiveSearch());
}

TEST_F(SearchViewModelTest, aLookupAnsweredAfterANewerOperationChangesNothing) {
    session.restore(Snapshot{"", "", false, Snapshot::LibraryPhoto{42, "IMG_0042.JPG"}});
    Call& lookup = store.call(0);
    session.submit(QStringLiteral("dog"));
    // For a restore still in force, this empty answer would bring up the message about a missing
    // source. The submit has taken its place, so it must be dropped.
    lookup.records->answer({});
    EXPECT_FALSE(session.similarUnavailable());
    EXPECT_TRUE(session.isSearching());
    EXPECT_FALSE(session.similarSubject().has_value());
    EXPECT_EQ(store.call(1).kind, Call::Kind::text);
    settle();
    // The lookup and the text search; no similarity search follows from the outdated lookup.
    EXPECT_EQ(store.calls.size(), 2u);
}

TEST_F(SearchViewModelTest, restoringAFileSearchesItAgainAndKeepsTheSavedFieldText) {
    const QUrl url = QUrl::fromLocalFile(QStringLiteral("/tmp/moved.jpg"));
    session.restore(Snapshot{"kept", "", false, Snapshot::ExternalFile{url}});
    // Starting a similarity search empties the field, so the saved text has to be put back
    // afterwards.
    EXPECT_EQ(session.query(), "kept");
    EXPECT_EQ(session.navigationIntentRevision(), 0);
    // A file needs no lookup, so the first request is already the similarity search.
    Call& call = store.call(0);
    EXPECT_EQ(call.kind, Call::Kind::file);
    EXPECT_EQ(call.url, url);
    call.similar->fail(std::make_exception_ptr(
        ExternalImageQuery::QueryError(ExternalImageQuery::QueryError::Kind::cannotRead)));
    EXPECT_TRUE(session.similarUnavailable());
    EXPECT_EQ(session.similarErrorMessage(),
              "Paxellon couldn't read that image. Choose a supported photo file.");
    // The subject is kept although the file could not be read, so the same search can be saved and
    // restored again.
    EXPECT_EQ(session.sessionSnapshot().subject, Snapshot::Subject(Snapshot::ExternalFile{url}));
}

}  // namespace
}  // namespace pax::testing
