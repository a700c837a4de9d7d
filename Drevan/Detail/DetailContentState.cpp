/*
 * Decides what the detail pane shows and says, through functions that keep no state and depend
 * only on their arguments. Two of them pick a case, one for the pane and one for the search area,
 * and each has a partner that turns the case into a centred message or into none. The remaining
 * functions build the subtitle, the notice about the search model and the search header. Where
 * several conditions hold at once, the order of the tests decides which one wins.
 */
#include "Detail/DetailContentState.h"

#include <QDir>

namespace pax {

// A missing preview store outranks everything, and an active search stays up while the browse list
// loads. Loading is tested before the total, so a list still loading with a total of 0 shows the
// loading message, not an empty one.
DetailContent detailContent(const DetailContentInputs& in) {
    if (!in.hasPreviewStore) return DetailContent::nothing;
    if (in.searchActive) return DetailContent::search;
    if (in.isLoadingBrowse) return DetailContent::loading;
    if (in.browseTotal == 0) {
        if (in.showsCollection)
            return in.hasActiveFilters ? DetailContent::collectionNoMatch : DetailContent::collectionEmpty;
        // The filter wording belongs to collections only.
        return DetailContent::nothingHere;
    }
    return DetailContent::browseGrid;
}

std::optional<CenteredMessage> contentMessage(DetailContent content) {
    switch (content) {
        case DetailContent::loading:
            return CenteredMessage{QStringLiteral("photo.on.rectangle"), QStringLiteral("Loading\u2026"), {}};
        case DetailContent::collectionNoMatch:
            return CenteredMessage{QStringLiteral("rectangle.stack"),
                                   QStringLiteral("Nothing matches these filters"),
                                   QStringLiteral("Clear the filters to see everything in it.")};
        case DetailContent::collectionEmpty:
            return CenteredMessage{QStringLiteral("rectangle.stack"),
                                   QStringLiteral("This collection is empty"),
                                   QStringLiteral("Add photos from the grid or the viewer.")};
        case DetailContent::nothingHere:
            return CenteredMessage{QStringLiteral("photo"), QStringLiteral("Nothing here yet"),
                                   QStringLiteral("Index a drive to see your photos.")};
        // These cases are listed without a default, so a compiler can warn when a new enumerator
        // is not handled.
        case DetailContent::nothing:
        case DetailContent::search:
        case DetailContent::browseGrid:
            break;
    }
    return std::nullopt;
}

SearchArea searchArea(const SearchAreaInputs& in) {
    // Hits win over a running search, so results already there stay visible while more are
    // fetched.
    if (in.hasHits) return SearchArea::grid;
    if (in.isSearching || in.isHydratingSearch) return SearchArea::searching;
    if (in.rankedEmpty) return SearchArea::noMatches;
    // What remains is no hits, nothing running and a ranking that is not empty, hence the advice
    // to move the relevance bar.
    return SearchArea::nothingAboveRelevance;
}

std::optional<CenteredMessage> searchAreaMessage(SearchArea area, bool hasSimilarSubject) {
    switch (area) {
        case SearchArea::grid:
            return std::nullopt;
        case SearchArea::searching:
            return CenteredMessage{QStringLiteral("magnifyingglass"), QStringLiteral("Searching\u2026"), {}};
        case SearchArea::noMatches:
            return CenteredMessage{QStringLiteral("questionmark.circle"), QStringLiteral("No matches"),
                                   hasSimilarSubject ? QStringLiteral("Try another photo.")
                                                     : QStringLiteral("Try different or simpler words.")};
        case SearchArea::nothingAboveRelevance:
            return CenteredMessage{
                QStringLiteral("slider.horizontal.3"), QStringLiteral("Nothing above this relevance"),
                QStringLiteral("Drag the relevance bar toward \u201CAll\u201D, or try different words.")};
    }
    return std::nullopt;
}

QString navigationSubtitle(bool showsCollection, bool showsFolder,
                           const std::optional<QString>& archiveName) {
    // A collection wins over a folder. A folder without an archive name gets an empty subtitle.
    if (showsCollection) return QStringLiteral("Collection");
    // The title already names the folder.
    if (showsFolder && archiveName) return *archiveName;
    return {};
}

// With home "/home/u/" and folder "/home/u/models/", cleaning drops the trailing slashes, the
// prefix "/home/u/" matches and the text shows "~/models/".
QString searchModelNoticeText(const QString& modelFolder, const QString& home) {
    QString shown = QDir::cleanPath(modelFolder);
    const QString homeFolder = QDir::cleanPath(home);
    // The home folder reads as "~", as the user types it.
    if (!homeFolder.isEmpty() && homeFolder != QStringLiteral("/") &&
        shown.startsWith(homeFolder + QLatin1Char('/')))
        shown = QStringLiteral("~") + shown.mid(homeFolder.size());
    return QStringLiteral(
               "Search model not found. Put mobileclip_s2_image.pt and mobileclip_s2_text.pt in ") +
           shown + QStringLiteral("/, then restart.");
}

SearchHeaderState searchHeaderState(const SearchHeaderInputs& in) {
    SearchHeaderState state;
    state.showsField = in.hasSearch;
    if (in.transcriptMode)
        state.placeholder = QStringLiteral("Search spoken words in videos\u2026");
    else if (!in.hasEmbedder)
        state.placeholder = QStringLiteral("Search unavailable");
    else
        state.placeholder = QStringLiteral("Describe the photo you\u2019re looking for\u2026");
    state.symbol = in.transcriptMode ? QStringLiteral("waveform") : QStringLiteral("magnifyingglass");
    state.symbolHighlighted = in.transcriptMode;
    state.disabled = !in.hasEmbedder;
    // With "cat" submitted, typing "cats" is pending, and going back to "cat" is not. An empty
    // field is never pending.
    state.pending = !in.trimmedQuery.isEmpty() && in.trimmedQuery != in.submittedQuery;
    state.searching = in.isSearching;
    state.showsTranscriptToggle = in.hasSearch && in.transcriptSearchAvailable;
    state.transcriptToggleHelp = in.transcriptMode
                                     ? QStringLiteral("Searching spoken words \u2014 tap for visual search")
                                     : QStringLiteral("Search the spoken words in your videos");
    // The banner takes precedence over the chips, which need an embedder and no active search. If
    // neither applies, below keeps its default.
    if (in.hasSearch && in.similarSubjectName) {
        state.below = SearchHeaderState::Below::banner;
        // The error replaces the whole title.
        state.bannerTitle = in.similarErrorMessage ? *in.similarErrorMessage
                                                   : QStringLiteral("Photos like ") + *in.similarSubjectName;
        state.bannerUnavailable = in.similarUnavailable;
    } else if (in.hasSearch && !in.hasActiveSearch && in.hasEmbedder) {
        state.below = SearchHeaderState::Below::chips;
    }
    // Does not depend on hasSearch, so the notice can show even when the field is hidden.
    state.showsModelNotice = !in.hasEmbedder;
    return state;
}

}  // namespace pax
