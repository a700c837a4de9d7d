/*
 * Maps the stored sort order to the rows of a menu and a chosen row back to an order. The list is
 * rebuilt from the pane's searching state on each call, so labels, current index and choice agree
 * only while that state stays the same. A change of the setting or of the searching state makes
 * the menu read all of them again through one signal.
 */
#include "Detail/DetailSortMenu.h"

#include "Browse/BrowsePager.h"
#include "Detail/DetailPaneWatch.h"
#include "Store/AppSettings.h"

#include <algorithm>

namespace pax {

QString sortLabel(PhotoSort sort) {
    switch (sort) {
        case PhotoSort::relevance:
            return QStringLiteral("Relevance");
        case PhotoSort::dateAddedNewest:
            return QStringLiteral("Date added (newest)");
        case PhotoSort::dateAddedOldest:
            return QStringLiteral("Date added (oldest)");
        case PhotoSort::captureNewest:
            return QStringLiteral("Date taken (newest)");
        case PhotoSort::captureOldest:
            return QStringLiteral("Date taken (oldest)");
        case PhotoSort::nameAZ:
            return QStringLiteral("Name (A-Z)");
        case PhotoSort::nameZA:
            return QStringLiteral("Name (Z-A)");
        case PhotoSort::largest:
            return QStringLiteral("Largest first");
        case PhotoSort::smallest:
            return QStringLiteral("Smallest first");
    }
    // Reached only for a value outside the cases above.
    return {};
}

std::vector<PhotoSort> sortChoices(bool searching) {
    std::vector<PhotoSort> choices;
    for (const auto sort : allPhotoSorts())
        if (searching || sort != PhotoSort::relevance) choices.push_back(sort);
    return choices;
}

PhotoSort shownSort(PhotoSort stored, bool searching) {
    // Only the display is replaced. The stored relevance is untouched, so the menu marks it again
    // when a search begins.
    if (!searching && stored == PhotoSort::relevance) return PhotoSort::captureNewest;
    return stored;
}

void writeSort(AppSettings& settings, PhotoSort sort) {
    settings.setBrowseSort(sort);  // tells observers only of a change
    settings.save();
}

DetailSortMenu::DetailSortMenu(AppSettings& settings, BrowsePager& pane, QObject* parent)
    : QObject(parent), settings_(settings), pane_(pane) {
    connect(&settings_, &AppSettings::browseSortChanged, this, &DetailSortMenu::changed);
    // Starting or ending a search adds or removes a row, so the labels and the index must be read
    // anew.
    watchSearching(this, pane_, [this] { Q_EMIT changed(); });
}

QStringList DetailSortMenu::labels() const {
    QStringList result;
    for (const auto sort : sortChoices(pane_.isSearching())) result << sortLabel(sort);
    return result;
}

int DetailSortMenu::currentIndex() const {
    const bool searching = pane_.isSearching();
    const auto choices = sortChoices(searching);
    const auto found =
        std::find(choices.begin(), choices.end(), shownSort(settings_.browseSort(), searching));
    // -1 means no row is marked.
    return found == choices.end() ? -1 : int(found - choices.begin());
}

QString DetailSortMenu::currentLabel() const {
    return sortLabel(shownSort(settings_.browseSort(), pane_.isSearching()));
}

void DetailSortMenu::choose(int row) {
    const auto choices = sortChoices(pane_.isSearching());
    // A row that no longer fits the current list is ignored and nothing is saved.
    if (row < 0 || row >= int(choices.size())) return;
    writeSort(settings_, choices[std::size_t(row)]);
}

}  // namespace pax
