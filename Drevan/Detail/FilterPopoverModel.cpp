/*
 * Turns the pane's filter fields and the settings into values QML can bind to, and writes user
 * choices straight back to them. No filter value is cached here: getters read the pane, settings
 * or store afresh, and a signal from any of the three is passed on as the single changed(), after
 * which QML reads again. The three value lists share one row builder, and the facet number picks
 * which pane fields a call touches; an unknown facet yields no rows and changes nothing.
 */
#include "Detail/FilterPopoverModel.h"

#include "Browse/BrowsePager.h"
#include "Detail/DetailPaneWatch.h"
#include "Detail/DetailViewState.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"

#include <QTimeZone>
#include <QVariantMap>

namespace pax {

namespace {

// Keeps millisecond precision, so momentOf gives back the same instant.
Date dateOf(const QDateTime& moment) {
    return Date(std::chrono::milliseconds(moment.toMSecsSinceEpoch()));
}

// The result is in local time, so its date() is the local day, matching the local midnight that
// dayOf stores.
QDateTime momentOf(Date date) {
    return QDateTime::fromMSecsSinceEpoch(date.time_since_epoch().count());
}

// A picked day as the start of that day in local time.
Date dayOf(QDate day) {
    return dateOf(day.startOfDay());
}

}  // namespace

FilterPopoverModel::FilterPopoverModel(BrowsePager& pane, AppSettings& settings, LibraryStore& store,
                                       QObject* parent)
    : QObject(parent), pane_(pane), settings_(settings), store_(store) {
    // All properties but the expansion flags notify through changed(), so one slot serves each
    // source.
    const auto notify = [this] { Q_EMIT changed(); };
    connect(&pane_, &BrowsePager::filtersChanged, this, notify);
    connect(&settings_, &AppSettings::browseMediaTypeChanged, this, notify);
    connect(&settings_, &AppSettings::browseSortChanged, this, notify);
    connect(&settings_, &AppSettings::includePhotosLibraryChanged, this, notify);
    connect(&store_, &LibraryStore::archivesChanged, this, notify);
    watchSearching(this, pane_, notify);
}

int FilterPopoverModel::mediaType() const {
    return static_cast<int>(settings_.browseMediaType());
}

void FilterPopoverModel::setMediaType(int index) {
    // Checked before the cast, so a number outside the three choices never becomes a MediaFilter.
    if (index < 0 || index > 2) return;
    writeMediaType(settings_, static_cast<MediaFilter>(index));
}

bool FilterPopoverModel::includePhotosLibrary() const {
    return settings_.includePhotosLibrary();
}

void FilterPopoverModel::setIncludePhotosLibrary(bool include) {
    writeIncludePhotosLibrary(settings_, include);
}

bool FilterPopoverModel::showSources() const {
    return store_.hasPhotosLibraryArchive();
}

QVariantList FilterPopoverModel::rows(int facet) const {
    std::vector<QString> available;
    // Points into the pane's own set and is used only within this call; the available values are
    // copied.
    const std::set<QString>* selected = nullptr;
    switch (facet) {
        case Format:
            available = extensionsForMediaType(pane_.availableExtensions(), settings_.browseMediaType());
            selected = &pane_.selectedExtensions();
            break;
        case Camera:
            available = pane_.availableCameras();
            selected = &pane_.selectedCameras();
            break;
        case Lens:
            available = pane_.availableLenses();
            selected = &pane_.selectedLenses();
            break;
        default:
            return {};
    }
    QVariantList result;
    for (const auto& value : available) {
        QVariantMap row;
        row[QStringLiteral("value")] = value;
        // Only the label is upper-cased. For "cr3" the row holds value "cr3" and label "CR3";
        // setValue must get the value back, as the sets match exact text.
        row[QStringLiteral("label")] = facet == Format ? value.toUpper() : value;
        row[QStringLiteral("on")] = selected->contains(value);
        result.push_back(row);
    }
    return result;
}

QVariantList FilterPopoverModel::formatValues() const {
    return rows(Format);
}
QVariantList FilterPopoverModel::cameraValues() const {
    return rows(Camera);
}
QVariantList FilterPopoverModel::lensValues() const {
    return rows(Lens);
}

void FilterPopoverModel::setValue(int facet, const QString& value, bool on) {
    // Works on a copy of the facet's set and hands the whole set to the pane's setter, passed as a
    // member pointer. Adding a value already present, or removing one that is absent, leaves the
    // set's content as it was.
    auto apply = [&](std::set<QString> selection, auto setter) {
        if (on)
            selection.insert(value);
        else
            selection.erase(value);
        (pane_.*setter)(std::move(selection));
    };
    switch (facet) {
        case Format:
            apply(pane_.selectedExtensions(), &BrowsePager::setSelectedExtensions);
            break;
        case Camera:
            apply(pane_.selectedCameras(), &BrowsePager::setSelectedCameras);
            break;
        case Lens:
            apply(pane_.selectedLenses(), &BrowsePager::setSelectedLenses);
            break;
        default:
            break;
    }
}

void FilterPopoverModel::selectAll(int facet) {
    switch (facet) {
        case Format: {
            // The values offered: what fits the media type.
            const auto offered =
                extensionsForMediaType(pane_.availableExtensions(), settings_.browseMediaType());
            // The new set replaces the old one, so extensions outside the current media type are
            // dropped from the selection. The list sits in a local because both iterators must
            // come from the same container.
            pane_.setSelectedExtensions({offered.begin(), offered.end()});
            break;
        }
        case Camera:
            pane_.setSelectedCameras({pane_.availableCameras().begin(), pane_.availableCameras().end()});
            break;
        case Lens:
            pane_.setSelectedLenses({pane_.availableLenses().begin(), pane_.availableLenses().end()});
            break;
        default:
            break;
    }
}

// Writes an empty set, which for formats also clears extensions the current media type hides from
// the list.
void FilterPopoverModel::selectNone(int facet) {
    switch (facet) {
        case Format:
            pane_.setSelectedExtensions({});
            break;
        case Camera:
            pane_.setSelectedCameras({});
            break;
        case Lens:
            pane_.setSelectedLenses({});
            break;
        default:
            break;
    }
}

// One bound is enough to count as on, so picking a single date switches the filter on.
bool FilterPopoverModel::dateFilterOn() const {
    return pane_.dateFrom() || pane_.dateTo();
}

void FilterPopoverModel::setDateFilterOn(bool on) {
    if (!on) {
        pane_.setDateRange(std::nullopt, std::nullopt);
        return;
    }
    // One clock reading serves both defaults, which puts them exactly one calendar year apart. A
    // bound that is already set is kept; only a missing one is filled in.
    const auto moment = clock();
    auto from = pane_.dateFrom();
    auto to = pane_.dateTo();
    if (!from) from = dateOf(moment.addYears(-1));
    if (!to) to = dateOf(moment);
    pane_.setDateRange(from, to);
}

QDate FilterPopoverModel::fromDate() const {
    // The fallback is for display only: nothing is written to the pane, so the bound stays unset
    // until a day is picked or the filter is switched on.
    return pane_.dateFrom() ? momentOf(*pane_.dateFrom()).date() : clock().date();
}

QDate FilterPopoverModel::toDate() const {
    return pane_.dateTo() ? momentOf(*pane_.dateTo()).date() : clock().date();
}

void FilterPopoverModel::pickFrom(QDate date) {
    if (!date.isValid()) return;
    // setDateRange takes both bounds, so the other one is passed back as it stands, even when
    // unset.
    pane_.setDateRange(dayOf(date), pane_.dateTo());
}

void FilterPopoverModel::pickTo(QDate date) {
    if (!date.isValid()) return;
    pane_.setDateRange(pane_.dateFrom(), dayOf(date));
}

bool FilterPopoverModel::canReset() const {
    return isNonDefaultView(pane_, settings_);
}

void FilterPopoverModel::reset() {
    // Emits nothing itself; changed() comes through the signals connected in the constructor.
    resetView(pane_, settings_);
}

}  // namespace pax
