/*
 * Decides what counts as a new place in the history and runs the handshake that restores an old
 * one. record adds or replaces the current entry, while go moves the cursor, publishes the entry
 * as pending and raises the restoring flag. Until clearPendingRestore lowers that flag, both
 * record and go do nothing, so a restore can't write itself into the trail.
 */
#include "LibraryWindow/NavigationHistory.h"

#include <QTextBoundaryFinder>

namespace pax {

std::pair<std::optional<std::int64_t>, std::int64_t> NavigationEntry::browseRestorePosition() const {
    // Without a query or subject the entry's own position is the browse position; with a search
    // active, the separately kept one is used.
    if (search.submittedQuery.isEmpty() && !search.subject) return {positionID, positionIndex};
    return {browsePositionID, browsePositionIndex};
}

bool NavigationEntry::isSamePlace(const NavigationEntry& other) const {
    return location == other.location && search.cacheKey() == other.search.cacheKey();
}

namespace {

// The first `limit` grapheme clusters of `text`.
QString leadingCharacters(const QString& text, qsizetype limit) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype clusters = 0;
    // With limit 3, "abcd" reaches its third boundary at 3 and gives "abc". Text with fewer
    // clusters runs to -1 and is returned whole.
    for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary())
        if (++clusters == limit) return text.left(at);
    return text;
}

}  // namespace

QString navigationEntryTitle(const SearchSessionSnapshot& search, const QString& similarityName,
                             const QString& scopeTitle) {
    QString base;
    bool active = false;
    if (search.subject) {
        base = QStringLiteral("Similar to ") + similarityName;
        active = true;
    } else if (!search.submittedQuery.isEmpty()) {
        base = QStringLiteral("\u201C") + search.submittedQuery + QStringLiteral("\u201D");
        active = true;
    } else {
        base = scopeTitle;
    }
    if (active) base += QStringLiteral(" \u2014 ") + scopeTitle;
    return leadingCharacters(base, navigationTitleLimit);
}

NavigationHistory::NavigationHistory(QObject* parent) : QObject(parent) {}

void NavigationHistory::setPendingIntent(std::optional<IntentStamp> stamp) {
    if (pendingIntent_ == stamp) return;
    pendingIntent_ = std::move(stamp);
    Q_EMIT pendingIntentChanged();
}

void NavigationHistory::setRestoring(bool restoring) {
    if (isRestoring_ == restoring) return;
    isRestoring_ = restoring;
    Q_EMIT isRestoringChanged();
}

void NavigationHistory::record(NavigationEntry entry) {
    if (isRestoring_) return;
    const auto& entries = trail_.entries();
    const int current = trail_.index();
    if (current >= 0 && current < count() && entries[static_cast<std::size_t>(current)].isSamePlace(entry))
        trail_.replaceCurrent(std::move(entry));
    else
        trail_.push(std::move(entry));
    Q_EMIT trailChanged();
}

std::optional<NavigationEntry> NavigationHistory::go(int index) {
    if (isRestoring_) return std::nullopt;
    auto entry = trail_.move(index);
    if (!entry) return std::nullopt;
    Q_EMIT trailChanged();
    pendingRestore_ = entry;
    Q_EMIT pendingRestoreChanged();
    // The intent is stamped before restoreRevisionChanged fires, so a listener to that signal
    // finds the entry, the stamp and the flag all in place.
    setPendingIntent(readCurrentIntent ? std::optional(readCurrentIntent()) : std::nullopt);
    setRestoring(true);
    ++restoreRevision_;
    Q_EMIT restoreRevisionChanged();
    return entry;
}

void NavigationHistory::clearPendingRestore() {
    pendingRestore_.reset();
    Q_EMIT pendingRestoreChanged();
    setPendingIntent(std::nullopt);
    setRestoring(false);
}

QStringList NavigationHistory::recentTitles() const {
    QStringList titles;
    const auto& entries = trail_.entries();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) titles.append(it->title);
    return titles;
}

std::optional<int> reachableHistoryIndex(const std::vector<NavigationEntry>& entries, int current, int target,
                                         const std::function<bool(const SidebarItem&)>& exists) {
    // With current 4 and target 3, missing places at 3 and 2 lead to index 1. A target equal to
    // current walks forward.
    const int step = target < current ? -1 : 1;
    const int count = static_cast<int>(entries.size());
    while (target >= 0 && target < count) {
        if (exists(entries[static_cast<std::size_t>(target)].location)) return target;
        target += step;
    }
    return std::nullopt;
}

}  // namespace pax
