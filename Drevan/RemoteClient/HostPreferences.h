#pragma once

// How the user last browsed and searched one paired host's library: the sort
// order, the library filters and the chosen search relevance, kept in a
// preference suite of the host's own ("com.orvick.drevan.ios.host." + host id)
// so they survive restarts and never mix between hosts. Read once at
// creation; from then on the values here are the truth and each storing
// operation writes through at once. Unreadable stored values read as the
// defaults. Main thread only.

#include "PaxellonKit/Core/LibraryFilters.h"
#include "PaxellonKit/Core/PhotoSort.h"

#include "Platform/UserDefaults.h"

#include <QObject>

#include <array>
#include <string>

namespace pax {

class HostPreferences final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasSearchRelevance READ hasSearchRelevance NOTIFY hasSearchRelevanceChanged)
    Q_PROPERTY(double chosenRelevance READ chosenRelevance NOTIFY chosenRelevanceChanged)

public:
    static constexpr const char* suitePrefix = "com.orvick.drevan.ios.host.";
    static constexpr const char* sortKey = "browse.sort";
    static constexpr const char* filtersKey = "library.filters";
    static constexpr const char* relevanceKey = "search.relevance";
    static constexpr const char* legacyMediaFilterKey = "browse.mediaFilter";
    static constexpr double defaultRelevance = 0.6;
    static constexpr double lowestRelevance = 0.3;
    static constexpr double highestRelevance = 0.95;

    // Every order, for a host that sorts search results; the same without relevance for browsing.
    static const std::array<PhotoSortDTO, 9>& searchSorts();
    static const std::array<PhotoSortDTO, 8>& browseSorts();

    explicit HostPreferences(const std::string& hostID, QObject* parent = nullptr);

    const std::string& suiteName() const { return suiteName_; }
    UserDefaults& defaults() { return defaults_; }
    PhotoSortDTO sort() const { return sort_; }
    const LibraryFiltersDTO& filters() const { return filters_; }
    bool hasSearchRelevance() const { return hasSearchRelevance_; }
    double chosenRelevance() const { return chosenRelevance_; }

    // Set and store (also when unchanged; observers hear only of a change).
    void setSort(PhotoSortDTO order);
    void setFilters(LibraryFiltersDTO filters);
    void storeFilters();
    // Clamps to 0.3–0.95, sets and stores; a value that is not finite is ignored.
    void chooseRelevance(double value);
    // In memory only.
    void setChosenRelevance(double value);
    void setHasSearchRelevance(bool value);

    // The filters' stored JSON (dates in seconds since 2001), and back; none
    // when it cannot be read (a missing "mediaType" included).
    static std::optional<std::string> encodeFilters(const LibraryFiltersDTO& filters);
    static std::optional<LibraryFiltersDTO> decodeFilters(std::string_view json);

Q_SIGNALS:
    void sortChanged();
    void filtersChanged();
    void hasSearchRelevanceChanged();
    void chosenRelevanceChanged();

private:
    std::string suiteName_;
    UserDefaults defaults_;
    PhotoSortDTO sort_ = PhotoSortDTO::relevance;
    LibraryFiltersDTO filters_;
    bool hasSearchRelevance_ = false;
    double chosenRelevance_ = defaultRelevance;
};

}  // namespace pax
