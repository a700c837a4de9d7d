/*
 * Loads one host's sort order, filters and relevance from its preference suite, then keeps
 * members, change signals and storage in step. The constructor reads the suite once and has a
 * fallback for each value. The storing setters change the member, emit, and write last, so an
 * observer reads the new value from this object while the suite may still hold the old one.
 * chooseRelevance is built on the two memory-only setters and adds the clamping and the write.
 */
#include "RemoteClient/HostPreferences.h"

#include "Platform/MainThread.h"

#include "PaxellonKit/Core/RemoteJSONFields.h"
#include "PaxellonKit/Core/TrustRecords.h"
#include "Platform/AssignIfChanged.h"

#include <algorithm>
#include <cmath>

namespace pax {

namespace {

constexpr const char* filterDates[] = {"capturedAfter", "capturedBefore"};

// Gives 0.3 for 0.1 and 0.95 for 1.0. Callers rule out NaN first, since std::clamp would pass it
// through.
double clampedRelevance(double value) {
    return std::clamp(value, HostPreferences::lowestRelevance, HostPreferences::highestRelevance);
}

UserDefaults openSuite(const std::string& name) {
    try {
        return UserDefaults(name);
    } catch (const Error&) {
        // A suite that cannot be opened does not stop construction: the standard defaults take its
        // place.
        return UserDefaults::standard();
    }
}

}  // namespace

const std::array<PhotoSortDTO, 9>& HostPreferences::searchSorts() {
    return allPhotoSortDTOs;
}

const std::array<PhotoSortDTO, 8>& HostPreferences::browseSorts() {
    static const std::array<PhotoSortDTO, 8> sorts = [] {
        std::array<PhotoSortDTO, 8> list{};
        // Relies on relevance being the first of the nine orders: skipping one leaves exactly the
        // eight that `list` holds.
        std::copy(allPhotoSortDTOs.begin() + 1, allPhotoSortDTOs.end(), list.begin());
        return list;
    }();
    return sorts;
}

std::optional<std::string> HostPreferences::encodeFilters(const LibraryFiltersDTO& filters) {
    nlohmann::json json;
    toJSON(json, filters);
    for (const char* key : filterDates)
        if (auto found = json.find(key); found != json.end() && found->is_number())
            *found = secondsSince2001(remoteDate(found->get<double>()));
    try {
        return writeJSON(json);
    } catch (const RemoteJSONError&) {
        return std::nullopt;
    }
}

std::optional<LibraryFiltersDTO> HostPreferences::decodeFilters(std::string_view text) {
    try {
        nlohmann::json json = readJSON(text);
        if (!json.is_object()) return std::nullopt;
        // The dates go back to the protocol's count before fromJSON reads them. Members that are
        // absent or not numbers are left for fromJSON to judge.
        for (const char* key : filterDates)
            if (auto found = json.find(key); found != json.end() && found->is_number())
                *found = remoteSeconds(dateFromSecondsSince2001(found->get<double>()));
        LibraryFiltersDTO filters;
        fromJSON(json, filters);
        return filters;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

HostPreferences::HostPreferences(const std::string& hostID, QObject* parent)
    : QObject(parent), suiteName_(suitePrefix + hostID), defaults_(openSuite(suiteName_)) {
    if (const auto name = defaults_.stringValue(sortKey))
        sort_ = photoSortFromName(*name).value_or(PhotoSortDTO::relevance);
    std::optional<LibraryFiltersDTO> stored;
    if (const auto data = defaults_.dataValue(filtersKey)) stored = decodeFilters(*data);
    if (stored) {
        filters_ = std::move(*stored);
    } else {
        // Asked only when no filters could be read. An absent value equals neither name and so
        // gives `all`.
        const auto legacy = defaults_.stringValue(legacyMediaFilterKey);
        filters_.mediaType = legacy == "photos"   ? MediaFilterDTO::photos
                             : legacy == "videos" ? MediaFilterDTO::videos
                                                  : MediaFilterDTO::all;
    }
    // Only a number is a choice: a value no one could have chosen leaves the host's own relevance in force.
    const double storedRelevance = defaults_.doubleValue(relevanceKey, std::nan(""));
    // NaN stands for nothing stored, so this one test covers a missing value and an infinite one.
    // A stored 2.0 does count as a choice and is read as 0.95.
    hasSearchRelevance_ = std::isfinite(storedRelevance);
    chosenRelevance_ = hasSearchRelevance_ ? clampedRelevance(storedRelevance) : defaultRelevance;
}

void HostPreferences::setSort(PhotoSortDTO order) {
    assertMainThread("HostPreferences");
    if (sort_ != order) {
        sort_ = order;
        Q_EMIT sortChanged();
    }
    // Stored by name, so the saved choice does not depend on the order of the enum.
    defaults_.setString(sortKey, std::string(caseName(order)));
}

void HostPreferences::setFilters(LibraryFiltersDTO filters) {
    assertMainThread("HostPreferences");
    if (!(filters_ == filters)) {
        filters_ = std::move(filters);
        Q_EMIT filtersChanged();
    }
    // Runs for equal filters too, which also writes a media type taken from the legacy key in the
    // present form.
    storeFilters();
}

void HostPreferences::storeFilters() {
    assertMainThread("HostPreferences");
    // Filters that cannot be written leave the previously stored ones in place.
    if (const auto json = encodeFilters(filters_)) defaults_.setData(filtersKey, *json);
}

void HostPreferences::chooseRelevance(double value) {
    assertMainThread("HostPreferences");
    if (!std::isfinite(value)) return;
    const double clamped = clampedRelevance(value);
    // Both tests are needed: a first choice of 0.6 equals the default held in memory, yet must
    // still be recorded as a choice.
    if (clamped == chosenRelevance_ && hasSearchRelevance_) return;
    // The value goes first, so an observer told that a choice now exists already reads the chosen
    // number.
    setChosenRelevance(clamped);
    setHasSearchRelevance(true);
    defaults_.setDouble(relevanceKey, clamped);
}

void HostPreferences::setChosenRelevance(double value) {
    assertMainThread("HostPreferences");
    if (!assignIfChanged(chosenRelevance_, value)) return;
    Q_EMIT chosenRelevanceChanged();
}

void HostPreferences::setHasSearchRelevance(bool value) {
    assertMainThread("HostPreferences");
    if (!assignIfChanged(hasSearchRelevance_, value)) return;
    Q_EMIT hasSearchRelevanceChanged();
}

}  // namespace pax
