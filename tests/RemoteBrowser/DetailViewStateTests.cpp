// What the remote library detail shows and offers: content states and their
// messages, titles, the photo drop, the search area's rows and texts, the
// find-by-photo chooser, the sort menu and the saved filters.

#include "DetailRig.h"

#include "Platform/MainThread.h"
#include "RemoteBrowser/RemoteFilterPopoverModel.h"
#include "Sources/ScopedAccess.h"
#include "Store/PanelPresenter.h"
#include "support/Eventually.h"

#include <QImage>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

namespace pax {
namespace {

using testing::DetailRig;
using testing::eventually;
using testing::HostScript;
using testing::librarySnapshot;
using testing::SessionRig;
using State = kittest::TestHostDelegate::State;

// Describes a host that lacks one feature while the rest stay, so a test sees the effect of that
// feature alone.
std::set<std::string> featuresWithout(std::string_view feature) {
    auto features = RemoteProtocol::features();
    features.erase(std::string(feature));
    return features;
}

// The wording depends on the kind of scope and on saved filters: the whole library points to
// missing shares, a filtered collection points to the filters, and the others give a title without
// detail.
TEST(DetailViewStateTests, EmptyScopesSayWhyTheyAreEmpty) {
    struct Case {
        const char* name;
        LibraryScope scope;
        bool filtered;
        // Title, symbol and detail text, in that order.
        RemoteCenteredMessage shown;
    };
    const std::vector<Case> cases = {
        {"archive", LibraryScope::archive(5, "Winter"), false, {"Nothing here yet", "photo", ""}},
        {"folder", LibraryScope::folder(5, "Winter", "2019"), false, {"Nothing here yet", "photo", ""}},
        {"all",
         LibraryScope::all(),
         false,
         {"Nothing here yet", "photo", "Studio is not sharing any archives with this computer."}},
        {"collection",
         LibraryScope::collection(10, "Empty"),
         false,
         {"This collection is empty", "rectangle.stack", ""}},
        {"filtered collection",
         LibraryScope::collection(10, "Empty"),
         true,
         {"Nothing matches these filters", "rectangle.stack", "Clear the filters to see everything in it."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DetailRig d;
        d.read([](HostScript& s) {
            // Set before open(), because attaching asks for the first page.
            s.counts = {{"all", 0}, {"a5", 0}, {"c10", 0}};
            return 0;
        });
        if (c.filtered) {
            // The script ignores filters, so both collection cases get an empty page and only the
            // saved filter changes the message.
            LibraryFiltersDTO filters;
            filters.mediaType = MediaFilterDTO::photos;
            d.session().preferences().setFilters(filters);
        }
        d.open(c.scope);
        ASSERT_TRUE(d.browseLoaded());
        EXPECT_EQ(d.detail.contentState(), RemoteContentState::emptyScope);
        EXPECT_EQ(d.detail.message(), c.shown);
    }
}

TEST(DetailViewStateTests, TheContentAreaShowsTheFirstStateThatApplies) {
    DetailRig d;
    // open() would attach at once. Connecting by hand leaves room to hold page replies before the
    // first request is sent.
    d.session().connect();
    ASSERT_TRUE(d.rig.waitForState(ConnectionState::connected()));
    ASSERT_TRUE(eventually([&] { return d.session().snapshot().has_value(); }));
    d.hold({std::string(RemoteOp::browsePage)});
    d.attach(LibraryScope::archive(4, "Summer"));
    // The request is counted although its reply is held, so the state below is read while the page
    // is still on its way.
    ASSERT_TRUE(eventually([&] { return d.handled(RemoteOp::browsePage) == 1; }));
    EXPECT_EQ(d.detail.contentState(), RemoteContentState::loading);
    EXPECT_EQ(d.detail.message(), (RemoteCenteredMessage{"Loading\u2026", "photo.on.rectangle", ""}));
    d.release();
    ASSERT_TRUE(d.browseLoaded());
    EXPECT_EQ(d.detail.contentState(), RemoteContentState::browseGrid);

    // A search waiting for its answer, then its results over the browse grid.
    d.hold({std::string(RemoteOp::searchText)});
    d.read([](HostScript& s) {
        s.hits = {4001, 4002, 4003};
        return 0;
    });
    // Submitted directly, since DetailRig::search() waits for the search to complete, which cannot
    // happen while the reply is held.
    d.detail.submitSearch(QStringLiteral("boats"));
    ASSERT_TRUE(eventually([&] { return d.detail.search()->isSearching(); }));
    EXPECT_EQ(d.detail.contentState(), RemoteContentState::searching);
    EXPECT_EQ(d.detail.message(), (RemoteCenteredMessage{"Searching\u2026", "magnifyingglass", ""}));
    d.release();
    ASSERT_TRUE(d.searchIdle());
    EXPECT_EQ(d.detail.contentState(), RemoteContentState::searchResults);
    // Counts the three hits, not the 250 photos of archive 4.
    EXPECT_EQ(d.detail.visibleCount(), 3);

    // An answered search without hits has a state of its own, apart from an empty scope.
    d.search(QStringLiteral("unicorns"), {});
    EXPECT_EQ(d.detail.contentState(), RemoteContentState::noResults);
    d.detail.clearSearch();
    EXPECT_EQ(d.detail.contentState(), RemoteContentState::browseGrid);
    // Clearing brings back the scope's own count, the 250 scripted for "a4".
    EXPECT_EQ(d.detail.visibleCount(), 250);
}

TEST(DetailViewStateTests, ABrowseErrorShowsOnlyWhileConnected) {
    DetailRig d;
    d.read([](HostScript& s) {
        // Set before open(), so the very first page fails and no photos are there to show instead.
        s.pageStatus = 500;
        return 0;
    });
    d.open(LibraryScope::archive(4, "Summer"));
    // browseLoaded() would wait for a first page that does not come, so the error itself is
    // awaited.
    ASSERT_TRUE(eventually([&] { return d.detail.browse()->lastError().has_value(); }));
    EXPECT_EQ(d.detail.contentState(), RemoteContentState::browseError);
    const auto shown = d.detail.message();
    EXPECT_EQ(shown.title, "Couldn't load this");
    EXPECT_EQ(shown.symbol, "exclamationmark.triangle");
    EXPECT_FALSE(shown.detail.isEmpty());
    // Dials are refused before connect() is called, so the new attempt cannot succeed and the
    // detail can be checked without a connection.
    d.rig.local->otherwise = testing::Dial::refuse;
    d.session().connect();
    ASSERT_TRUE(eventually([&] { return !d.session().state().is(ConnectionState::Case::connected); }));
    // Without a connection the detail reports loading instead of the page's error.
    EXPECT_EQ(d.detail.contentState(), RemoteContentState::loading);
}

TEST(DetailViewStateTests, TitlesFollowTheScope) {
    struct Case {
        LibraryScope scope;
        QString title;
        QString subtitle;
    };
    // A folder takes the last part of its path as its title and names the archive in the subtitle:
    // "2019/Trip" in Summer gives "Trip" and "Summer · Studio". A path without a slash, such as
    // "Scans", is used whole.
    const std::vector<Case> cases = {
        {LibraryScope::all(), "All Photos", "Studio"},
        {LibraryScope::archive(4, "Summer"), "Summer", "Studio"},
        {LibraryScope::folder(4, "Summer", "2019/Trip"), "Trip", "Summer · Studio"},
        {LibraryScope::folder(4, "Summer", "Scans"), "Scans", "Summer · Studio"},
        {LibraryScope::collection(9, "Trips"), "Trips", "Collection · Studio"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(remoteScopeTitle(c.scope), c.title);
        EXPECT_EQ(remoteScopeSubtitle(c.scope, QStringLiteral("Studio")), c.subtitle);
    }
}

// A real photo and a text file in a private folder.
struct DropFiles {
    // Deletes its files when it is destroyed. The tests create DropFiles before the rig, so the
    // files are still there while a detail may read them.
    QTemporaryDir folder;
    // Both photos are real, so dropping the two together is refused for their number and not for
    // their content.
    QUrl photo, second, text;
    DropFiles() {
        QImage image(32, 24, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        // QImage chooses the JPEG format from the file suffix.
        image.save(folder.filePath("beach.jpg"));
        image.save(folder.filePath("dunes.jpg"));
        // Closed when the constructor ends, which writes the text out before a test uses the path.
        QFile file(folder.filePath("notes.txt"));
        file.open(QIODevice::WriteOnly);
        file.write("not a photo");
        photo = QUrl::fromLocalFile(folder.filePath("beach.jpg"));
        second = QUrl::fromLocalFile(folder.filePath("dunes.jpg"));
        text = QUrl::fromLocalFile(folder.filePath("notes.txt"));
    }
};

// A refusal can come at two points. dropURLs() answers at once for what the URLs and the host
// already tell; what is in the file is judged later and can only lead to a report.
TEST(DetailViewStateTests, APhotoDropSearchesByItOrSaysWhyNot) {
    const DropFiles files;
    LibrarySnapshotDTO noSearch = librarySnapshot();
    noSearch.canSearch = false;
    struct Case {
        const char* name;
        QList<QUrl> urls;
        std::set<std::string> features;
        LibrarySnapshotDTO snapshot;
        LibraryScope scope;
        // The drop's answer, given before the file is read.
        bool accepted;
        // Empty where a search must start; otherwise the single message expected.
        QString report;
    };
    // The text file is the one case that is accepted and still reported: a single local URL passes
    // the first check, and the file is turned down once it has been read.
    const std::vector<Case> cases = {
        {"none",
         {},
         RemoteProtocol::features(),
         librarySnapshot(),
         LibraryScope::all(),
         false,
         "Drop one photo at a time to find similar images."},
        {"web address",
         {QUrl("https://example.org/beach.jpg")},
         RemoteProtocol::features(),
         librarySnapshot(),
         LibraryScope::all(),
         false,
         "Drop one photo at a time to find similar images."},
        {"two",
         {files.photo, files.second},
         RemoteProtocol::features(),
         librarySnapshot(),
         LibraryScope::all(),
         false,
         "Drop one photo at a time to find similar images."},
        {"text file",
         {files.text},
         RemoteProtocol::features(),
         librarySnapshot(),
         LibraryScope::all(),
         true,
         "Drop one photo at a time to find similar images."},
        {"no search",
         {files.photo},
         RemoteProtocol::features(),
         noSearch,
         LibraryScope::all(),
         false,
         "Search isn't ready on Studio yet."},
        {"no image search",
         {files.photo},
         featuresWithout(RemoteProtocol::featureImageSearch),
         librarySnapshot(),
         LibraryScope::all(),
         false,
         "Update Paxellon on Studio to use Find by Photo."},
        {"archive",
         {files.photo},
         RemoteProtocol::features(),
         librarySnapshot(),
         LibraryScope::archive(4, "Summer"),
         true,
         ""},
        {"collection",
         {files.photo},
         RemoteProtocol::features(),
         librarySnapshot(),
         LibraryScope::collection(9, "Trips"),
         true,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DetailRig d(c.features, c.snapshot);
        d.read([](HostScript& s) {
            s.hits = {4001, 4002};
            return 0;
        });
        d.open(c.scope);
        ASSERT_TRUE(d.browseLoaded());
        // Puts the detail in the state of a drag hovering over it, so the check after the drop
        // shows that refused drops clear it too.
        d.detail.setImageDropTargeted(true);
        EXPECT_EQ(d.detail.dropURLs(c.urls), c.accepted);
        EXPECT_FALSE(d.detail.isImageDropTargeted());
        if (!c.report.isEmpty()) {
            // The wait matters for the text file, whose report comes after dropURLs() has
            // returned.
            ASSERT_TRUE(eventually([&] { return !d.reports.empty(); }));
            EXPECT_EQ(d.reports, std::vector<QString>{c.report});
            // Gives a search started by mistake time to show up before its absence is checked.
            SessionRig::settle();
            EXPECT_FALSE(d.detail.search()->isPreparingImage());
            EXPECT_EQ(d.read([](HostScript& s) { return s.imageSearches; }), 0);
            continue;
        }
        // Exactly one request, even where the scope changes on the way from an archive or
        // collection to the whole library.
        ASSERT_TRUE(eventually([&] { return d.read([](HostScript& s) { return s.imageSearches; }) == 1; }));
        EXPECT_TRUE(d.reports.empty());
        // The search widens to the whole library, and the sidebar shows it.
        EXPECT_EQ(d.shown, std::vector<LibraryScope>{LibraryScope::all()});
        // The detail's own scope moves because the rig's showScope hook hands the scope back
        // through setScope().
        EXPECT_EQ(d.detail.scope(), LibraryScope::all());
        ASSERT_TRUE(eventually([&] { return d.detail.showsSearchResults(); }));
        EXPECT_EQ(d.detail.search()->scope(), LibraryScope::all());
        EXPECT_TRUE(d.detail.showsSimilarityBanner());
        // The banner uses the file's name without its folder.
        EXPECT_EQ(d.detail.similarityTitle(), "Photos like beach.jpg");
        EXPECT_FALSE(d.detail.showsSuggestions());

        // Clearing from the banner: the subject goes and the grid returns to its top.
        d.detail.setSelectedIDs({4001});
        // Kept for comparison: what counts is that the token grows, not which number it has.
        const auto top = d.detail.scrollTopToken();
        d.detail.clearSearch();
        EXPECT_FALSE(d.detail.showsSimilarityBanner());
        EXPECT_TRUE(d.detail.selectedIDs().empty());
        EXPECT_GT(d.detail.scrollTopToken(), top);
        // Awaited, because the suggestions need not be back by the time clearSearch() returns.
        ASSERT_TRUE(eventually([&] { return d.detail.showsSuggestions(); }));
    }
}

// A photo on a drive that does not answer: the detail goes on while a worker
// waits for the file, and the search starts once it answers.
TEST(DetailViewStateTests, ADroppedPhotoIsExaminedOffTheMainThread) {
    const DropFiles files;
    DetailRig d;
    d.read([](HostScript& s) {
        s.hits = {4001};
        return 0;
    });
    d.open(LibraryScope::all());
    ASSERT_TRUE(d.browseLoaded());
    // Shared with the worker, which may still be in the handler when a failed test returns.
    auto examinedOnMainThread = std::make_shared<std::atomic<bool>>(false);
    // The first latch tells the test that the worker is inside the handler; the second keeps it
    // there until the test lets the file answer.
    auto reached = std::make_shared<testing::Latch>(1);
    auto answers = std::make_shared<testing::Latch>(1);
    ScopedAccess::setHandlersForTesting({[=](const std::string&) {
                                             // Waiting on the main thread would block the very
                                             // test that has to end the wait, so the handler only
                                             // notes the call and returns.
                                             if (isMainThread()) {
                                                 *examinedOnMainThread = true;
                                                 return true;
                                             }
                                             reached->countDown();
                                             return answers->wait();
                                         },
                                         {}});
    // Also runs when a failed ASSERT returns early. The worker is let go first, so it is not left
    // waiting after the test.
    const auto restore = qScopeGuard([answers] {
        answers->countDown();
        ScopedAccess::setHandlersForTesting({});
    });

    EXPECT_TRUE(d.detail.dropURLs({files.photo}));
    // Read straight after the call, so it covers work done inside dropURLs() itself.
    EXPECT_FALSE(*examinedOnMainThread);
    ASSERT_TRUE(eventually([&] { return reached->isReached(); }));
    // The worker is blocked here. Settling shows that the main thread still runs and that no
    // search begins early.
    SessionRig::settle();
    EXPECT_FALSE(d.detail.search()->isPreparingImage()) << "nothing starts before the file answers";
    answers->countDown();
    ASSERT_TRUE(eventually([&] { return d.read([](HostScript& s) { return s.imageSearches; }) == 1; }));
    EXPECT_TRUE(d.reports.empty());
}

// Answers the photo chooser with what the test put, and keeps what it was asked.
class AnsweringPanels final : public PanelPresenter {
public:
    // Empty at first, which is how a cancelled chooser answers.
    std::vector<std::string> answer;
    std::vector<OpenFilesRequest> asked;
    QCoro::Task<std::optional<std::string>> chooseFolder(FolderRequest) override { co_return std::nullopt; }
    QCoro::Task<std::optional<std::string>> chooseSaveTarget(SaveRequest) override { co_return std::nullopt; }
    // Answers without suspending, so the caller goes straight on with the result.
    QCoro::Task<std::vector<std::string>> chooseFilesToOpen(OpenFilesRequest request) override {
        asked.push_back(request);
        co_return answer;
    }
};

TEST(DetailViewStateTests, FindByPhotoAsksForOnePhotoAndSearchesOnlyWhenChosen) {
    const DropFiles files;
    DetailRig d;
    d.open(LibraryScope::collection(9, "Trips"));
    ASSERT_TRUE(d.browseLoaded());
    AnsweringPanels panels;
    d.detail.setPanelPresenter(&panels);
    EXPECT_TRUE(d.detail.findByPhotoEnabled());
    EXPECT_EQ(d.detail.findByPhotoHelp(), "Choose a photo or drop one here to find similar photos on Studio");

    // Cancelled: nothing starts.
    testing::runToEnd(d.detail.chooseSearchPhoto());
    // An ASSERT, because the lines below index the first request.
    ASSERT_EQ(panels.asked.size(), 1u);
    EXPECT_EQ(panels.asked[0].title, "Find Similar from Photo");
    EXPECT_EQ(panels.asked[0].prompt, "Find Similar");
    EXPECT_EQ(panels.asked[0].message,
              "Choose a photo to search Studio's library. It is not added to the library.");
    EXPECT_FALSE(panels.asked[0].allowsMultipleSelection);
    SessionRig::settle();
    // Cancelling must leave the scope alone too: widening to the whole library waits for a chosen
    // photo.
    EXPECT_TRUE(d.shown.empty());
    EXPECT_EQ(d.read([](HostScript& s) { return s.imageSearches; }), 0);

    // A plain path, unlike the URLs that dropURLs() takes.
    panels.answer = {files.photo.toLocalFile().toStdString()};
    testing::runToEnd(d.detail.chooseSearchPhoto());
    // The scope has been widened by the time the task ends, so it is checked at once. The search
    // request may reach the host later and is awaited.
    EXPECT_EQ(d.shown, std::vector<LibraryScope>{LibraryScope::all()});
    ASSERT_TRUE(eventually([&] { return d.read([](HostScript& s) { return s.imageSearches; }) == 1; }));
}

// Answers the photo chooser once the test gives the answer.
class HeldPanels final : public PanelPresenter {
public:
    // The test completes this with setValue(), which lets the waiting chooser go on.
    std::shared_ptr<Completion<std::vector<std::string>>> answer =
        Completion<std::vector<std::string>>::make();
    // Raised before the wait, so a count of 1 means that the chooser was asked and may still be
    // unanswered.
    int asked = 0;
    QCoro::Task<std::optional<std::string>> chooseFolder(FolderRequest) override { co_return std::nullopt; }
    QCoro::Task<std::optional<std::string>> chooseSaveTarget(SaveRequest) override { co_return std::nullopt; }
    QCoro::Task<std::vector<std::string>> chooseFilesToOpen(OpenFilesRequest) override {
        ++asked;
        co_return co_await answer->wait();
    }
};

// The detail's work is its own: Find by Photo waiting at the chooser keeps the
// detail from idle. A detail that goes meanwhile neither shows the whole
// library nor searches once the chooser answers, and its idle() ends; one that
// stays does both and is idle once its search ended.
TEST(DetailViewStateTests, FindByPhotoWaitingWhenTheDetailGoesRunsNoneOfIt) {
    const DropFiles files;
    // Both runs take the same steps except for the reset. The run that stays proves that the
    // answer does lead to a search, which gives the other run's zero its meaning.
    for (const bool goes : {false, true}) {
        SCOPED_TRACE(goes ? "the detail goes" : "the detail stays");
        DetailRig d;
        d.open();
        ASSERT_TRUE(d.browseLoaded());
        // Declared before the second detail, so the presenter outlives the detail that points to
        // it.
        HeldPanels panels;
        std::vector<LibraryScope> shown;
        // A second detail on the rig's session. It can be destroyed alone, while the session and
        // the host stay to receive any search it might still start.
        auto other = std::make_unique<RemoteDetailModel>();
        other->setPanelPresenter(&panels);
        RemoteDetailModel::Hooks hooks;
        hooks.showScope = [&shown](const LibraryScope& scope) { shown.push_back(scope); };
        // Starts in a collection, so widening to the whole library shows up as a change.
        other->attach(d.rig.session, std::move(hooks), LibraryScope::collection(9, "Trips"));
        // Runs in the detail's own task scope and returns without waiting for the chooser.
        other->chooseSearchPhotoLater();
        ASSERT_TRUE(eventually([&] { return panels.asked == 1; }));

        bool idle = false;
        // The lambda takes what it needs as parameters and captures nothing. A coroutine keeps its
        // parameters in its frame, but captures live in the lambda object, which is gone at the
        // end of this statement while the coroutine is still waiting.
        auto waitIdle = [](TaskScope& scope, bool& idle) -> QCoro::Task<> {
            co_await scope.idle();
            idle = true;
        }(other->taskScope(), idle);
        SessionRig::settle();
        EXPECT_FALSE(idle) << "the chooser still waits";

        // The reset comes before the answer, so the answer arrives for a detail that no longer
        // exists.
        if (goes) other.reset();
        panels.answer->setValue({files.photo.toLocalFile().toStdString()});
        const auto imageSearches = [&] { return d.read([](HostScript& s) { return s.imageSearches; }); };
        if (goes) {
            // Destroying the detail has to end idle() as well, or whoever waits for it would hang.
            ASSERT_TRUE(eventually([&] { return idle; }));
            EXPECT_TRUE(shown.empty());
            EXPECT_EQ(imageSearches(), 0);
        } else {
            // The search count below is read without a wait of its own, so an idle() that ended
            // too soon would show as 0 instead of 1.
            ASSERT_TRUE(eventually([&] { return idle; }));
            EXPECT_EQ(shown, std::vector<LibraryScope>{LibraryScope::all()});
            EXPECT_EQ(imageSearches(), 1) << "idle came before the search it started ended";
        }
    }
}

TEST(DetailViewStateTests, FindByPhotoIsOfferedOnlyByHostsThatSearchByImage) {
    struct Case {
        const char* name;
        std::set<std::string> features;
        bool canSearch;
        bool enabled;
        QString help;
        QString placeholder;
    };
    // A host without image search loses only Find by Photo and keeps the usual placeholder. A host
    // that cannot search at all changes both texts.
    const std::vector<Case> cases = {
        {"image search", RemoteProtocol::features(), true, true,
         "Choose a photo or drop one here to find similar photos on Studio",
         "Describe the photo you\u2019re looking for on Studio\u2026"},
        {"older host", featuresWithout(RemoteProtocol::featureImageSearch), true, false,
         "Update Paxellon on Studio to use Find by Photo",
         "Describe the photo you\u2019re looking for on Studio\u2026"},
        {"no search", RemoteProtocol::features(), false, false, "Search isn't ready on Studio yet.",
         "Search isn't available on Studio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LibrarySnapshotDTO snapshot = librarySnapshot();
        snapshot.canSearch = c.canSearch;
        DetailRig d(c.features, snapshot);
        d.open();
        EXPECT_EQ(d.detail.findByPhotoEnabled(), c.enabled);
        EXPECT_EQ(d.detail.findByPhotoHelp(), c.help);
        EXPECT_EQ(d.detail.searchPlaceholder(), c.placeholder);
        // The field takes the focus on opening only where a search is possible.
        EXPECT_EQ(d.detail.searchFocused(), c.canSearch);
        // A submit from code is refused too: the text reaches neither the detail's submitted query
        // nor the search model.
        if (!c.canSearch) {
            d.detail.submitSearch(QStringLiteral("boats"));
            EXPECT_TRUE(d.detail.submitted().isEmpty());
            EXPECT_TRUE(d.detail.search()->query().empty());
        }
    }
}

TEST(DetailViewStateTests, TheFieldIsPendingOnlyForANewTrimmedQuery) {
    DetailRig d;
    d.open(LibraryScope::archive(4, "Summer"));
    ASSERT_TRUE(d.browseLoaded());
    ASSERT_TRUE(eventually([&] { return d.detail.showsSuggestions(); }));
    EXPECT_EQ(d.detail.suggestions(), (QStringList{"beach", "snow"}));
    EXPECT_FALSE(d.detail.searchPending());
    // setQuery() only fills the field, so the new text is pending until it is submitted.
    d.detail.setQuery(QStringLiteral("beach"));
    EXPECT_TRUE(d.detail.searchPending());
    // A picked suggestion in an archive searches there; the sidebar stays.
    d.search(QStringLiteral("beach"), {4001});
    EXPECT_TRUE(d.shown.empty());
    EXPECT_EQ(d.detail.search()->scope(), LibraryScope::archive(4, "Summer"));
    EXPECT_EQ(d.detail.submitted(), "beach");
    EXPECT_FALSE(d.detail.showsSuggestions());
    struct Case {
        QString typed;
        bool pending;
    };
    // The typed text is trimmed and compared with the submitted "beach": "  beach \n" becomes
    // "beach" and is not pending, while " snow" becomes "snow" and is. Blank text is not pending
    // although it differs.
    for (const auto& c : std::vector<Case>{{"  beach \n", false},
                                           {"beach", false},
                                           {"", false},
                                           {"   ", false},
                                           {"beaches", true},
                                           {" snow", true}}) {
        d.detail.setQuery(c.typed);
        EXPECT_EQ(d.detail.searchPending(), c.pending) << c.typed.toStdString();
    }
}

TEST(DetailViewStateTests, AFailedSearchShowsItsErrorLineUnlessAPhotoIsTheSubject) {
    DetailRig d;
    d.open();
    ASSERT_TRUE(d.browseLoaded());
    // Replaces the answer that serve() installed for text searches; the other operations keep
    // theirs.
    d.rig.host.delegate->with([](State& state) {
        state.answers[std::string(RemoteOp::searchText)] = [](const RemoteRequest&) {
            return RemoteReply::failure(500, "index rebuilding");
        };
    });
    // DetailRig::search() waits for a completed query, so this failing one is submitted directly
    // and its error awaited.
    d.detail.submitSearch(QStringLiteral("boats"));
    ASSERT_TRUE(eventually([&] { return d.detail.search()->lastError().has_value(); }));
    EXPECT_TRUE(d.detail.showsErrorLine());
    EXPECT_FALSE(d.detail.searchError().isEmpty());
    EXPECT_FALSE(d.detail.showsSimilarityBanner());
}

TEST(DetailViewStateTests, TheSortMenuFollowsTheSearchAndTheHost) {
    using S = PhotoSortDTO;
    // In menu order. Relevance is left out, as there is nothing to rank without a search.
    const std::vector<S> browsing = {S::dateAddedNewest, S::dateAddedOldest, S::captureNewest,
                                     S::captureOldest,   S::nameAZ,          S::nameZA,
                                     S::largest,         S::smallest};
    // The first argument tells whether a search is active, the second whether the host sorts
    // search results. Without a search the second makes no difference.
    EXPECT_EQ(remoteSortChoices(false, true), browsing);
    EXPECT_EQ(remoteSortChoices(false, false), browsing);
    EXPECT_EQ(remoteSortChoices(true, false), std::vector<S>{S::relevance});
    const auto searching = remoteSortChoices(true, true);
    // The eight browsing orders with relevance in front.
    ASSERT_EQ(searching.size(), 9u);
    EXPECT_EQ(searching.front(), S::relevance);
    EXPECT_EQ(std::vector<S>(searching.begin() + 1, searching.end()), browsing);
    struct Case {
        S saved;
        bool searchActive, sortsSearch;
        S shown;
    };
    // A saved relevance shows as newest capture first while browsing. A saved name order is shown
    // as it is, except during a search on a host that cannot sort results, where relevance is
    // shown instead.
    for (const auto& c : std::vector<Case>{{S::relevance, false, true, S::captureNewest},
                                           {S::nameZA, false, false, S::nameZA},
                                           {S::nameZA, true, true, S::nameZA},
                                           {S::nameZA, true, false, S::relevance},
                                           {S::relevance, true, true, S::relevance}})
        EXPECT_EQ(remoteSortSelection(c.saved, c.searchActive, c.sortsSearch), c.shown);
    EXPECT_EQ(remoteSortLabel(S::captureNewest), "Date taken (newest)");
    EXPECT_EQ(remoteSortLabel(S::nameAZ), "Name (A-Z)");
    EXPECT_EQ(remoteSortLabel(S::smallest), "Smallest first");

    // On a host that does not sort search results, a search pins relevance and ignores picks.
    DetailRig d(featuresWithout(RemoteProtocol::featureSearchSort));
    d.open(LibraryScope::archive(4, "Summer"));
    ASSERT_TRUE(d.browseLoaded());
    EXPECT_FALSE(d.detail.showsResetButton());
    EXPECT_EQ(d.detail.sortSelection(), S::captureNewest);
    EXPECT_EQ(d.detail.sortHelp(), "Sort by the other computer's ordering");
    d.detail.setSortSelection(S::captureOldest);
    EXPECT_EQ(d.session().preferences().sort(), S::captureOldest);
    EXPECT_TRUE(d.detail.showsResetButton());
    ASSERT_TRUE(eventually([&] { return d.detail.browse()->sort() == S::captureOldest; }));
    // The model's new sort alone would not prove that the host was asked again; the latest page
    // request does.
    ASSERT_TRUE(eventually([&] {
        return d.read([](HostScript& s) { return s.pageRequests.back().sort; }) == S::captureOldest;
    }));
    d.search(QStringLiteral("boats"), {4001});
    EXPECT_TRUE(d.detail.isSearchActive());
    EXPECT_EQ(d.detail.sortChoices(), std::vector<S>{S::relevance});
    EXPECT_EQ(d.detail.sortSelection(), S::relevance);
    EXPECT_EQ(d.detail.sortHelp(), "Studio ranks search results by relevance");
    d.detail.setSortSelection(S::nameAZ);
    // Relevance was only displayed during the search. The saved order is still the one picked
    // while browsing, and the ignored pick left it alone.
    EXPECT_EQ(d.session().preferences().sort(), S::captureOldest);

    // Reset: relevance and no filters; the button goes and the filter icon loses its fill.
    LibraryFiltersDTO filters;
    filters.lenses = std::set<std::string>{"35mm"};
    d.session().preferences().setFilters(filters);
    EXPECT_EQ(d.detail.filterSymbol(), "line.3.horizontal.decrease.circle.fill");
    // Puts back the sort and the filters together, here while the search is still active.
    d.detail.resetView();
    EXPECT_EQ(d.session().preferences().sort(), S::relevance);
    EXPECT_EQ(d.session().preferences().filters(), LibraryFiltersDTO::empty());
    EXPECT_FALSE(d.detail.showsResetButton());
    EXPECT_EQ(d.detail.filterSymbol(), "line.3.horizontal.decrease.circle");
}

TEST(DetailViewStateTests, TheResetButtonShowsForAnyNonDefaultView) {
    using S = PhotoSortDTO;
    LibraryFiltersDTO videos;
    videos.mediaType = MediaFilterDTO::videos;
    LibraryFiltersDTO photosLibrary;
    // Left unset, the host's own setting decides, so a saved false already differs from the
    // default.
    photosLibrary.includePhotosLibrary = false;
    EXPECT_FALSE(remoteViewDiffersFromDefault(S::relevance, LibraryFiltersDTO::empty()));
    // Newest capture first is how relevance shows while browsing, so it does not count as a
    // difference.
    EXPECT_FALSE(remoteViewDiffersFromDefault(S::captureNewest, LibraryFiltersDTO::empty()));
    EXPECT_TRUE(remoteViewDiffersFromDefault(S::captureOldest, LibraryFiltersDTO::empty()));
    EXPECT_TRUE(remoteViewDiffersFromDefault(S::relevance, videos));
    EXPECT_TRUE(remoteViewDiffersFromDefault(S::relevance, photosLibrary));
}

TEST(DetailViewStateTests, FacetWritesSaveNoRestrictionForEverythingAndRefuseTooMany) {
    DetailRig d;
    d.open(LibraryScope::archive(4, "Summer"));
    // The filter choices come from a request of their own, so an attached detail may not have them
    // yet.
    ASSERT_TRUE(eventually([&] { return !d.detail.filterOptions().cameras.empty(); }));
    auto& preferences = d.session().preferences();
    RemoteFilterPopoverModel& popover = *d.detail.filterPopover();

    // Nothing saved: the host's choices, sorted, all selected.
    EXPECT_EQ(d.detail.facetChoices(0), (std::vector<std::string>{"dng", "jpg"}));
    // Facets go by number: 0 is formats, 1 cameras and 2 lenses.
    EXPECT_EQ(d.detail.facetSelection(0), (std::set<std::string>{"dng", "jpg"}));
    popover.setValue(RemoteFilterPopoverModel::Format, QStringLiteral("dng"), false);
    // Turning one value off replaces "no restriction" with an explicit list of the values that are
    // left.
    EXPECT_EQ(preferences.filters().extensions, std::set<std::string>{"jpg"});
    // Everything selected again saves no restriction, not the full list.
    popover.setValue(RemoteFilterPopoverModel::Format, QStringLiteral("dng"), true);
    EXPECT_EQ(preferences.filters().extensions, std::nullopt);
    popover.selectNone(RemoteFilterPopoverModel::Format);
    // An empty set selects nothing, while nullopt restricts nothing; the two must stay distinct.
    EXPECT_EQ(preferences.filters().extensions, std::set<std::string>{});
    popover.selectAll(RemoteFilterPopoverModel::Format);
    EXPECT_EQ(preferences.filters().extensions, std::nullopt);

    // A value saved earlier that the host no longer reports is still offered, in plain text order.
    LibraryFiltersDTO saved;
    saved.cameras = std::set<std::string>{"Z9", "Alpha"};
    preferences.setFilters(saved);
    // Plain text order puts upper case before lower case, so "Z9" comes ahead of "camera-a4".
    EXPECT_EQ(d.detail.facetChoices(1), (std::vector<std::string>{"Alpha", "Z9", "camera-a4"}));
    EXPECT_EQ(d.detail.facetSelection(1), (std::set<std::string>{"Alpha", "Z9"}));
    const auto rows = popover.cameraValues();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[2].toMap().value("value").toString(), "camera-a4");
    // A saved list selects only its own values, so the host's camera is offered but switched off.
    EXPECT_FALSE(rows[2].toMap().value("on").toBool());
    EXPECT_TRUE(rows[0].toMap().value("on").toBool());

    // No choices and nothing saved: nothing offered, read as all selected.
    EXPECT_EQ(d.detail.facetChoices(2), std::vector<std::string>{"with"});
    // The new answer is installed before setScope(), because the change of scope is what makes the
    // detail ask for the choices again.
    d.rig.host.delegate->with([](State& state) {
        state.answers[std::string(RemoteOp::browseFilterOptions)] = [](const RemoteRequest&) {
            return RemoteReply::json(FilterOptionsDTO{});
        };
    });
    d.detail.setScope(LibraryScope::archive(5, "Winter"));
    ASSERT_TRUE(eventually([&] { return d.detail.filterOptions().lenses.empty(); }));
    EXPECT_TRUE(d.detail.facetChoices(2).empty());
    EXPECT_TRUE(d.detail.facetSelection(2).empty());
    EXPECT_TRUE(popover.lensValues().isEmpty());

    // 4,096 values are accepted; 4,097 are refused with a message and nothing saved.
    std::set<std::string> many;
    // Makes "L0" to "L4095", which are 4,096 different values.
    for (int i = 0; i < 4096; ++i) many.insert("L" + std::to_string(i));
    d.detail.setFacetSelection(2, many);
    EXPECT_EQ(preferences.filters().lenses, many);
    EXPECT_TRUE(d.reports.empty());
    const auto before = preferences.filters();
    many.insert("one too many");
    d.detail.setFacetSelection(2, many);
    // Compares the filters as a whole, so a refused write that kept part of the list or touched
    // another field would show.
    EXPECT_EQ(preferences.filters(), before);
    EXPECT_EQ(d.reports,
              std::vector<QString>{"Too many filter values selected. Choose fewer values and try again."});
}

TEST(DetailViewStateTests, ThePopoverWritesTheSavedFilters) {
    DetailRig d;
    d.open();
    auto& preferences = d.session().preferences();
    RemoteFilterPopoverModel& popover = *d.detail.filterPopover();
    // Fixes the current date at 5 March 2026, from which the default date range is worked out.
    popover.clock = [] { return QDateTime(QDate(2026, 3, 5), QTime(15, 0)); };
    EXPECT_FALSE(popover.canReset());
    // Index 2 selects videos.
    popover.setMediaType(2);
    EXPECT_EQ(preferences.filters().mediaType, MediaFilterDTO::videos);
    EXPECT_TRUE(popover.canReset());
    // Without a saved choice the host's own setting (on) shows.
    EXPECT_TRUE(popover.includePhotosLibrary());
    popover.setIncludePhotosLibrary(false);
    // An unset optional does not equal false, so this also proves that the choice was saved.
    EXPECT_EQ(preferences.filters().includePhotosLibrary, false);
    EXPECT_FALSE(popover.includePhotosLibrary());
    popover.setDateFilterOn(true);
    // Switching the date filter on fills in a range from one year before the clock's date up to
    // that date.
    EXPECT_EQ(popover.fromDate(), QDate(2025, 3, 5));
    EXPECT_EQ(popover.toDate(), QDate(2026, 3, 5));
    popover.pickFrom(QDate(2024, 1, 2));
    EXPECT_EQ(popover.fromDate(), QDate(2024, 1, 2));
    popover.setDateFilterOn(false);
    // Switching it off clears both ends, including the one just picked.
    EXPECT_FALSE(preferences.filters().capturedAfter || preferences.filters().capturedBefore);
    popover.reset();
    // Reset also drops the media type and the Photos choice saved above.
    EXPECT_EQ(preferences.filters(), LibraryFiltersDTO::empty());

    // The sections start closed each time the popover opens.
    popover.setProperty("cameraExpanded", true);
    // Closed first, so the toggle is certain to open the popover, and opening is what closes the
    // camera section.
    d.detail.setShowingFilters(false);
    d.detail.toggleFilters();
    EXPECT_TRUE(d.detail.showingFilters());
    EXPECT_FALSE(popover.property("cameraExpanded").toBool());
}

}  // namespace
}  // namespace pax
