/*
 * Gives a filter popover its values and writes each edit straight back to the session's
 * preferences, keeping no copy of the filters here. Facet ticks pass through RemoteDetailModel,
 * which translates between a full selection and no restriction; media type, photo library and
 * dates go through editFilters. The detail's `changed` signal is passed on so that bound views
 * read again. Without a session the getters fall back to defaults and the edits do nothing.
 */
#include "RemoteBrowser/RemoteFilterPopoverModel.h"

#include "Platform/MainThread.h"

#include "RemoteBrowser/RemoteDetailModel.h"
#include "RemoteClient/HostPreferences.h"
#include "RemoteClient/HostSession.h"

#include <QVariantMap>

namespace pax {

namespace {

RemoteDate dateOf(const QDateTime& moment) {
    // Dividing as double keeps the milliseconds: 1500 ms becomes 1.5 seconds.
    return remoteDate(double(moment.toMSecsSinceEpoch()) / 1000.0);
}

QDate dayOf(RemoteDate date) {
    // Qt takes the milliseconds as local time here, the same zone startOfDay() uses when a day is
    // picked.
    return QDateTime::fromMSecsSinceEpoch(qint64(remoteSeconds(date) * 1000.0)).date();
}

}  // namespace

RemoteFilterPopoverModel::RemoteFilterPopoverModel(RemoteDetailModel& detail, QObject* parent)
    : QObject(parent), detail_(detail) {
    // detail_ is a plain reference, so the detail must outlive this object.
    connect(&detail_, &RemoteDetailModel::changed, this, &RemoteFilterPopoverModel::changed);
}

namespace {

// The saved filters changed through `change`, stored at once.
template <class F>
void editFilters(RemoteDetailModel& detail, F change) {
    if (!detail.session()) return;
    auto& preferences = detail.session()->preferences();
    // The change works on a copy of all the filters, so the fields it does not touch are stored
    // back with their old values.
    LibraryFiltersDTO filters = preferences.filters();
    change(filters);
    preferences.setFilters(std::move(filters));
}

}  // namespace

int RemoteFilterPopoverModel::mediaType() const {
    return detail_.session() ? int(detail_.session()->preferences().filters().mediaType) : 0;
}

void RemoteFilterPopoverModel::setMediaType(int index) {
    assertMainThread("RemoteFilterPopoverModel");
    // The range is tested before the cast, so no number outside 0 to 2 is stored as a media type.
    if (index < 0 || index > 2) return;
    editFilters(detail_, [&](LibraryFiltersDTO& filters) { filters.mediaType = MediaFilterDTO(index); });
}

bool RemoteFilterPopoverModel::includePhotosLibrary() const {
    const auto& session = detail_.session();
    if (!session) return true;
    // The user's saved choice comes first, then the host's own setting from its hello, then true.
    // A saved false therefore wins over a host that says true.
    if (const auto saved = session->preferences().filters().includePhotosLibrary) return *saved;
    if (const auto hello = session->hostHello()) return hello->settings.includePhotosLibrary;
    return true;
}

void RemoteFilterPopoverModel::setIncludePhotosLibrary(bool include) {
    assertMainThread("RemoteFilterPopoverModel");
    editFilters(detail_, [&](LibraryFiltersDTO& filters) { filters.includePhotosLibrary = include; });
}

bool RemoteFilterPopoverModel::showSources() const {
    return detail_.session() && detail_.session()->hasPhotosLibraryArchive();
}

QVariantList RemoteFilterPopoverModel::rows(int facet) const {
    // With no restriction saved, facetSelection returns every choice, so all rows show as ticked.
    const auto selected = detail_.facetSelection(facet);
    QVariantList result;
    for (const auto& choice : detail_.facetChoices(facet)) {
        const QString value = QString::fromStdString(choice);
        QVariantMap row;
        row[QStringLiteral("value")] = value;
        // Only the label is put in capitals: jpg shows as JPG, while "value" keeps the spelling
        // that setValue needs to find it again.
        row[QStringLiteral("label")] = facet == Format ? value.toUpper() : value;
        row[QStringLiteral("on")] = selected.contains(choice);
        result.push_back(row);
    }
    return result;
}

QVariantList RemoteFilterPopoverModel::formatValues() const {
    return rows(Format);
}
QVariantList RemoteFilterPopoverModel::cameraValues() const {
    return rows(Camera);
}
QVariantList RemoteFilterPopoverModel::lensValues() const {
    return rows(Lens);
}

void RemoteFilterPopoverModel::setValue(int facet, const QString& value, bool on) {
    assertMainThread("RemoteFilterPopoverModel");
    // Starting from the full set when nothing is restricted makes the first untick work: with jpg,
    // png and raw, removing raw stores {jpg, png}. Ticking raw again completes the set, and
    // setFacetSelection goes back to no restriction.
    auto selection = detail_.facetSelection(facet);
    if (on)
        selection.insert(value.toStdString());
    else
        selection.erase(value.toStdString());
    detail_.setFacetSelection(facet, std::move(selection));
}

void RemoteFilterPopoverModel::selectAll(int facet) {
    assertMainThread("RemoteFilterPopoverModel");
    const auto choices = detail_.facetChoices(facet);
    // Passing every choice makes setFacetSelection store no restriction instead of a list.
    detail_.setFacetSelection(facet, {choices.begin(), choices.end()});
}

void RemoteFilterPopoverModel::selectNone(int facet) {
    assertMainThread("RemoteFilterPopoverModel");
    detail_.setFacetSelection(facet, {});
}

bool RemoteFilterPopoverModel::dateFilterOn() const {
    if (!detail_.session()) return false;
    const auto& filters = detail_.session()->preferences().filters();
    // One bound is enough for the date filter to count as on.
    return filters.capturedAfter || filters.capturedBefore;
}

void RemoteFilterPopoverModel::setDateFilterOn(bool on) {
    assertMainThread("RemoteFilterPopoverModel");
    // The clock is read once, so when both bounds are missing they are set exactly one year apart.
    // A bound that is already there is kept.
    const QDateTime now = clock();
    editFilters(detail_, [&](LibraryFiltersDTO& filters) {
        if (!on) {
            filters.capturedAfter.reset();
            filters.capturedBefore.reset();
            return;
        }
        if (!filters.capturedAfter) filters.capturedAfter = dateOf(now.addYears(-1));
        if (!filters.capturedBefore) filters.capturedBefore = dateOf(now);
    });
}

QDate RemoteFilterPopoverModel::fromDate() const {
    const auto& session = detail_.session();
    if (session && session->preferences().filters().capturedAfter)
        return dayOf(*session->preferences().filters().capturedAfter);
    // With no lower bound saved, the picker shows today by the same clock.
    return clock().date();
}

QDate RemoteFilterPopoverModel::toDate() const {
    const auto& session = detail_.session();
    if (session && session->preferences().filters().capturedBefore)
        return dayOf(*session->preferences().filters().capturedBefore);
    return clock().date();
}

void RemoteFilterPopoverModel::pickFrom(QDate date) {
    assertMainThread("RemoteFilterPopoverModel");
    // An invalid date leaves the saved bound as it was. startOfDay() gives the first local moment
    // of the day, also where a clock change skips midnight.
    if (!date.isValid()) return;
    editFilters(detail_,
                [&](LibraryFiltersDTO& filters) { filters.capturedAfter = dateOf(date.startOfDay()); });
}

void RemoteFilterPopoverModel::pickTo(QDate date) {
    assertMainThread("RemoteFilterPopoverModel");
    if (!date.isValid()) return;
    editFilters(detail_,
                [&](LibraryFiltersDTO& filters) { filters.capturedBefore = dateOf(date.startOfDay()); });
}

bool RemoteFilterPopoverModel::canReset() const {
    return detail_.session() && detail_.session()->preferences().filters() != LibraryFiltersDTO::empty();
}

void RemoteFilterPopoverModel::reset() {
    assertMainThread("RemoteFilterPopoverModel");
    // Only the filters are cleared; unlike the detail's resetView, the saved sort stays.
    if (detail_.session()) detail_.session()->preferences().setFilters(LibraryFiltersDTO::empty());
}

void RemoteFilterPopoverModel::collapseAll() {
    // All four flags are cleared before the one signal, so a listener never sees some sections
    // still open.
    formatExpanded_ = cameraExpanded_ = lensExpanded_ = dateExpanded_ = false;
    Q_EMIT expansionChanged();
}

}  // namespace pax
