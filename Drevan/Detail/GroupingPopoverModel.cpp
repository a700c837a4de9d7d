/*
 * Keeps the stacking switch live but holds the grouping strength as a draft until apply(). shown()
 * must run when the popover opens, otherwise the draft is the built-in start value or a leftover
 * one.
 */
#include "Detail/GroupingPopoverModel.h"

#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"

#include <algorithm>
#include <cmath>

namespace pax {

GroupingPopoverModel::GroupingPopoverModel(AppSettings& settings, LibraryStore& store, QObject* parent)
    : QObject(parent),
      requestRegroup([&store] { store.requestRestack(); }),
      settings_(settings),
      store_(store) {
    const auto notify = [this] { Q_EMIT changed(); };
    connect(&settings_, &AppSettings::burstStackingChanged, this, notify);
    connect(&settings_, &AppSettings::stackingLeniencyChanged, this, notify);
    connect(&store_, &LibraryStore::isRestackingChanged, this, notify);
}

bool GroupingPopoverModel::grouping() const {
    return settings_.burstStacking();
}

void GroupingPopoverModel::setGrouping(bool on) {
    if (settings_.burstStacking() == on) return;
    settings_.setBurstStacking(on);
    settings_.save();
}

void GroupingPopoverModel::setDraftLeniency(double value) {
    // Clamped before the comparison: with the draft at 1.0, a value of 1.4 changes and emits
    // nothing.
    value = std::clamp(value, 0.0, 1.0);
    if (draft_ == value) return;
    draft_ = value;
    Q_EMIT changed();
}

bool GroupingPopoverModel::isRestacking() const {
    return store_.isRestacking();
}

bool GroupingPopoverModel::draftChanged() const {
    // With 0.5 stored, a draft of 0.50005 differs by 0.00005 and counts as unchanged.
    return std::abs(draft_ - settings_.stackingLeniency()) > sameStrength;
}

QString GroupingPopoverModel::applyLabel() const {
    if (isRestacking()) return QStringLiteral("Regrouping… (see Activity)");
    return draftChanged() ? QStringLiteral("Apply New Grouping") : QStringLiteral("Regroup Now");
}

void GroupingPopoverModel::shown() {
    draft_ = settings_.stackingLeniency();
    Q_EMIT changed();
}

void GroupingPopoverModel::apply() {
    if (isRestacking()) return;
    // The strength is stored before the regroup is requested. An unchanged draft writes nothing
    // but still regroups.
    if (draftChanged()) {
        settings_.setStackingLeniency(draft_);
        settings_.save();
    }
    if (requestRegroup) requestRegroup();
}

}  // namespace pax
