#pragma once

// The decisions of the detail pane's body: which content the area under the
// search header holds, what the search results area shows around its grid,
// the pane's subtitle, and what the search header offers. Plain values in,
// plain values out; the pane's QML element binds them.

#include <QString>

#include <cstdint>
#include <optional>

namespace pax {

// One centred message: its symbol, title and optional detail line.
struct CenteredMessage {
    QString symbol;
    QString title;
    QString detail;
    friend bool operator==(const CenteredMessage&, const CenteredMessage&) = default;
};

enum class DetailContent {
    nothing,  // no preview store: the grids cannot draw tiles
    search,
    loading,
    collectionNoMatch,
    collectionEmpty,
    nothingHere,
    browseGrid,
};

struct DetailContentInputs {
    bool hasPreviewStore = false;
    bool searchActive = false;
    bool isLoadingBrowse = true;
    std::int64_t browseTotal = 0;
    bool showsCollection = false;
    bool hasActiveFilters = false;
};

DetailContent detailContent(const DetailContentInputs& inputs);
// The message of a content that is one; nothing for the others.
std::optional<CenteredMessage> contentMessage(DetailContent content);

enum class SearchArea { grid, searching, noMatches, nothingAboveRelevance };

struct SearchAreaInputs {
    bool hasHits = false;            // the prepared hits are not empty
    bool isSearching = false;        // the search itself runs
    bool isHydratingSearch = false;  // its hits are being prepared
    bool rankedEmpty = true;         // the search ranked nothing at all
    bool hasSimilarSubject = false;
};

SearchArea searchArea(const SearchAreaInputs& inputs);
std::optional<CenteredMessage> searchAreaMessage(SearchArea area, bool hasSimilarSubject);

// "Collection" for a collection, the archive's name for a folder of it,
// nothing otherwise.
QString navigationSubtitle(bool showsCollection, bool showsFolder, const std::optional<QString>& archiveName);

struct SearchHeaderInputs {
    bool hasSearch = false;
    QString trimmedQuery;
    QString submittedQuery;
    bool isSearching = false;
    bool transcriptMode = false;
    bool hasEmbedder = false;
    bool transcriptSearchAvailable = false;
    bool hasActiveSearch = false;
    // The similarity subject's name (a file name, never a path), when one is set.
    std::optional<QString> similarSubjectName;
    std::optional<QString> similarErrorMessage;
    bool similarUnavailable = false;
};

struct SearchHeaderState {
    enum class Below { nothing, banner, chips };

    bool showsField = false;
    QString placeholder;
    QString symbol;
    bool symbolHighlighted = false;
    bool disabled = false;
    bool pending = false;
    bool searching = false;
    bool showsTranscriptToggle = false;
    QString transcriptToggleHelp;
    Below below = Below::nothing;
    QString bannerTitle;
    bool bannerUnavailable = false;
    bool showsModelNotice = false;
};

SearchHeaderState searchHeaderState(const SearchHeaderInputs& inputs);

// Where the model notice sends the user for the missing model files: the
// folder the application reads them from, the home folder written as "~".
QString searchModelNoticeText(const QString& modelFolder, const QString& home);

}  // namespace pax
