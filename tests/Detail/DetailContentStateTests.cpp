// The body's decisions: which content shows under the header, what the search
// results area shows, the subtitle, and every state of the search header.

#include "Detail/DetailContentState.h"

#include <gtest/gtest.h>

namespace pax {
namespace {

// The functions tested here take plain input values and return what to show, with no pane, store
// or event loop, so each rule can be checked as a table row. The rows of this first table run in
// the order in which the rules win: a missing preview store, a search, loading, and then the empty
// messages. Several rows also set inputs of weaker rules, so a changed order of checks shows up as
// a wrong result.
TEST(DetailContentStateTests, TheFirstMatchingRuleChoosesTheContent) {
    struct Case {
        const char* name;
        DetailContentInputs in;
        DetailContent expected;
    };
    // The values in a row are: preview store present, searching, loading, total, collection shown,
    // filters active. With a total of 0 a shown collection gives collectionEmpty without filters
    // and collectionNoMatch with them; outside a collection the filters make no difference.
    const Case cases[] = {
        {"no preview store, even while searching",
         {false, true, false, 10, false, false},
         DetailContent::nothing},
        {"a search hides every empty message", {true, true, false, 0, true, true}, DetailContent::search},
        {"loading wins over an empty total", {true, false, true, 0, true, false}, DetailContent::loading},
        {"an empty collection", {true, false, false, 0, true, false}, DetailContent::collectionEmpty},
        {"a filtered collection", {true, false, false, 0, true, true}, DetailContent::collectionNoMatch},
        {"an archive its filters empty", {true, false, false, 0, false, true}, DetailContent::nothingHere},
        {"an empty library", {true, false, false, 0, false, false}, DetailContent::nothingHere},
        {"rows", {true, false, false, 3, true, true}, DetailContent::browseGrid},
    };
    for (const auto& c : cases) EXPECT_EQ(detailContent(c.in), c.expected) << c.name;
}

TEST(DetailContentStateTests, EachMessageHasItsTitleSymbolAndDetail) {
    struct Case {
        DetailContent content;
        CenteredMessage expected;
    };
    // The message fields are symbol, title and detail. Loading has an empty detail.
    const Case cases[] = {
        {DetailContent::loading, {"photo.on.rectangle", "Loading\u2026", ""}},
        {DetailContent::collectionNoMatch,
         {"rectangle.stack", "Nothing matches these filters", "Clear the filters to see everything in it."}},
        {DetailContent::collectionEmpty,
         {"rectangle.stack", "This collection is empty", "Add photos from the grid or the viewer."}},
        {DetailContent::nothingHere, {"photo", "Nothing here yet", "Index a drive to see your photos."}},
    };
    // The function returns an optional. Comparing it with a plain message fails when it is empty,
    // so no separate check is needed.
    for (const auto& c : cases)
        EXPECT_EQ(contentMessage(c.content), c.expected) << c.expected.title.toStdString();
    // The contents that have no centred message must return an empty optional, not a message with
    // empty texts.
    for (const auto content : {DetailContent::nothing, DetailContent::search, DetailContent::browseGrid})
        EXPECT_FALSE(contentMessage(content));
}

TEST(DetailContentStateTests, TheSearchAreaShowsTheGridOrWhyNot) {
    struct Case {
        const char* name;
        SearchAreaInputs in;
        std::optional<CenteredMessage> expected;
    };
    // The first value, hits to show, wins over all the others. Next come searching and preparing,
    // which share one message, then an empty ranking. With all of them false, there were ranked
    // hits but the relevance limit cut them. The last value, a similarity subject, changes just
    // the advice under "No matches".
    const Case cases[] = {
        {"hits", {true, true, true, false, false}, std::nullopt},
        {"searching wins over an empty ranking",
         {false, true, false, true, false},
         CenteredMessage{"magnifyingglass", "Searching\u2026", ""}},
        {"preparing the hits",
         {false, false, true, false, false},
         CenteredMessage{"magnifyingglass", "Searching\u2026", ""}},
        {"a text search found nothing",
         {false, false, false, true, false},
         CenteredMessage{"questionmark.circle", "No matches", "Try different or simpler words."}},
        {"a similarity search found nothing",
         {false, false, false, true, true},
         CenteredMessage{"questionmark.circle", "No matches", "Try another photo."}},
        {"ranked hits all cut",
         {false, false, false, false, false},
         CenteredMessage{"slider.horizontal.3", "Nothing above this relevance",
                         "Drag the relevance bar toward \u201CAll\u201D, or try different words."}},
    };
    for (const auto& c : cases) {
        // Two steps: searchArea() picks the area and searchAreaMessage() words it. The similarity
        // flag is passed again because the area alone doesn't tell which advice fits.
        EXPECT_EQ(searchAreaMessage(searchArea(c.in), c.in.hasSimilarSubject), c.expected) << c.name;
        // Ties the two together: the area is the grid exactly when there is no message.
        EXPECT_EQ(searchArea(c.in) == SearchArea::grid, !c.expected) << c.name;
    }
}

// The flags are collection and folder. The name counts only when the folder flag is set, so the
// fourth call drops "Card A", and a folder without a name gives an empty subtitle.
TEST(DetailContentStateTests, OnlyAFolderOrACollectionHasASubtitle) {
    EXPECT_EQ(navigationSubtitle(true, false, std::nullopt), QStringLiteral("Collection"));
    EXPECT_EQ(navigationSubtitle(false, true, QStringLiteral("Card A")), QStringLiteral("Card A"));
    EXPECT_EQ(navigationSubtitle(false, true, std::nullopt), QString());
    EXPECT_EQ(navigationSubtitle(false, false, QStringLiteral("Card A")), QString());
    EXPECT_EQ(navigationSubtitle(false, false, std::nullopt), QString());
}

// The base the rows start from: search, model and transcripts are there and no query or search is
// set. A test copies it and changes just the fields its case is about, so a new input needs its
// normal value set here.
SearchHeaderInputs idle() {
    SearchHeaderInputs in;
    in.hasSearch = true;
    in.hasEmbedder = true;
    in.transcriptSearchAvailable = true;
    return in;
}

// A query is pending when it is not empty and differs from the submitted one. The area below the
// field shows chips until a search is active, a banner for a similarity search, and nothing
// otherwise.
TEST(DetailContentStateTests, SearchHeaderStates) {
    using Below = SearchHeaderState::Below;
    struct Case {
        const char* name;
        SearchHeaderInputs in;
        QString placeholder;
        bool pending;
        bool disabled;
        Below below;
        bool notice;
    };
    // A vector, because later rows are built from copies of earlier inputs.
    std::vector<Case> cases;
    cases.push_back({"idle", idle(), "Describe the photo you\u2019re looking for\u2026", false, false,
                     Below::chips, false});
    auto typed = idle();
    typed.trimmedQuery = "red car";
    cases.push_back({"typed, not submitted", typed, "Describe the photo you\u2019re looking for\u2026", true,
                     false, Below::chips, false});
    // The submitted text now equals the typed text, so nothing is pending, and the active search
    // takes the chips away.
    auto shown = typed;
    shown.submittedQuery = "red car";
    shown.hasActiveSearch = true;
    cases.push_back({"submitted and shown", shown, "Describe the photo you\u2019re looking for\u2026", false,
                     false, Below::nothing, false});
    // "red cars" differs from the submitted "red car", so it is pending again. The old search is
    // still active, so the chips don't come back.
    auto retyped = shown;
    retyped.trimmedQuery = "red cars";
    cases.push_back({"typed again after a search", retyped,
                     "Describe the photo you\u2019re looking for\u2026", true, false, Below::nothing, false});
    // The trimmed text differs from "old" but is empty, and the empty text decides.
    auto blank = idle();
    blank.trimmedQuery = "";
    blank.submittedQuery = "old";
    blank.hasActiveSearch = true;
    cases.push_back({"only white space is never pending", blank,
                     "Describe the photo you\u2019re looking for\u2026", false, false, Below::nothing,
                     false});
    auto transcript = idle();
    transcript.transcriptMode = true;
    cases.push_back({"transcript mode", transcript, "Search spoken words in videos\u2026", false, false,
                     Below::chips, false});
    // Without the model the field stays visible but disabled, with the notice shown and the chips
    // gone.
    auto noModel = idle();
    noModel.hasEmbedder = false;
    cases.push_back({"no model", noModel, "Search unavailable", false, true, Below::nothing, true});
    // Transcript mode keeps its own placeholder in place of "Search unavailable", but the field is
    // still disabled, although transcript search is marked as available.
    auto noModelTranscript = noModel;
    noModelTranscript.transcriptMode = true;
    cases.push_back({"no model in transcript mode", noModelTranscript, "Search spoken words in videos\u2026",
                     false, true, Below::nothing, true});
    // An active search with a subject name and no typed query is what brings up the banner.
    auto similar = idle();
    similar.hasActiveSearch = true;
    similar.similarSubjectName = "IMG_0042.HEIC";
    cases.push_back({"similarity", similar, "Describe the photo you\u2019re looking for\u2026", false, false,
                     Below::banner, false});
    for (const auto& c : cases) {
        const auto state = searchHeaderState(c.in);
        EXPECT_TRUE(state.showsField) << c.name;
        EXPECT_EQ(state.placeholder, c.placeholder) << c.name;
        EXPECT_EQ(state.pending, c.pending) << c.name;
        EXPECT_EQ(state.disabled, c.disabled) << c.name;
        EXPECT_EQ(state.below, c.below) << c.name;
        EXPECT_EQ(state.showsModelNotice, c.notice) << c.name;
        // Not a column in the table, because the symbol and its highlight depend on the mode
        // alone, whatever the rest of the row says.
        EXPECT_EQ(state.symbol,
                  c.in.transcriptMode ? QStringLiteral("waveform") : QStringLiteral("magnifyingglass"))
            << c.name;
        EXPECT_EQ(state.symbolHighlighted, c.in.transcriptMode) << c.name;
    }
}

TEST(DetailContentStateTests, WithoutASearchModelOnlyTheNoticeFollowsTheStore) {
    // Starts from the defaults and not from idle(), so hasSearch is not set. A subject name is
    // given as well, to show that it brings up no banner by itself.
    SearchHeaderInputs in;
    in.hasEmbedder = false;
    in.similarSubjectName = "a.jpg";
    const auto state = searchHeaderState(in);
    EXPECT_FALSE(state.showsField);
    EXPECT_FALSE(state.showsTranscriptToggle);
    EXPECT_EQ(state.below, SearchHeaderState::Below::nothing);
    EXPECT_TRUE(state.showsModelNotice);
}

TEST(DetailContentStateTests, TheBannerNamesTheSubjectOrShowsTheErrorInstead) {
    auto in = idle();
    in.hasActiveSearch = true;
    in.similarSubjectName = "pier.jpg";
    EXPECT_EQ(searchHeaderState(in).bannerTitle, QStringLiteral("Photos like pier.jpg"));
    // The subject name stays set, so this shows that the error text wins over it.
    in.similarErrorMessage = QStringLiteral("This image could not be read.");
    in.similarUnavailable = true;
    const auto state = searchHeaderState(in);
    EXPECT_EQ(state.bannerTitle, QStringLiteral("This image could not be read."));
    EXPECT_TRUE(state.bannerUnavailable);
}

TEST(DetailContentStateTests, TheTranscriptToggleNeedsTranscriptSearchAndExplainsItsMode) {
    auto in = idle();
    // Everything else is as in idle(), so the toggle's visibility hangs on this one input.
    in.transcriptSearchAvailable = false;
    EXPECT_FALSE(searchHeaderState(in).showsTranscriptToggle);
    in.transcriptSearchAvailable = true;
    EXPECT_TRUE(searchHeaderState(in).showsTranscriptToggle);
    EXPECT_EQ(searchHeaderState(in).transcriptToggleHelp,
              QStringLiteral("Search the spoken words in your videos"));
    in.transcriptMode = true;
    EXPECT_EQ(searchHeaderState(in).transcriptToggleHelp,
              QStringLiteral("Searching spoken words \u2014 tap for visual search"));
}

// The home folder is shortened to "~" only where it ends at a folder boundary: "/home/anna" starts
// with "/home/ann" but is another folder and stays in full. The shown path ends in exactly one
// slash, whether or not the inputs had one.
TEST(DetailContentStateTests, TheNoticeNamesTheFolderTheModelsAreReadFrom) {
    struct Case {
        const char* folder;
        const char* home;
        const char* shown;
    };
    for (const Case& c :
         {Case{"/home/ann/.local/share/Drevan/Models", "/home/ann", "~/.local/share/Drevan/Models/"},
          Case{"/data/xdg/Drevan/Models", "/home/ann", "/data/xdg/Drevan/Models/"},
          Case{"/home/anna/Drevan/Models", "/home/ann", "/home/anna/Drevan/Models/"},
          Case{"/home/ann/xdg/Drevan/Models/", "/home/ann/", "~/xdg/Drevan/Models/"}}) {
        const QString text = searchModelNoticeText(QString::fromUtf8(c.folder), QString::fromUtf8(c.home));
        EXPECT_EQ(text, QStringLiteral("Search model not found. Put mobileclip_s2_image.pt and "
                                       "mobileclip_s2_text.pt in ") +
                            QString::fromUtf8(c.shown) + QStringLiteral(", then restart."))
            << c.folder;
    }
}

}  // namespace
}  // namespace pax
