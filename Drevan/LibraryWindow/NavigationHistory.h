#pragma once

// The library window's back and forward history: the places visited in one
// window (a sidebar location with its search, filters, sort and position), a
// bounded trail with a cursor, and the numbered tickets that keep an
// overtaken restore from being applied. Main thread only; nothing is saved.

#include "Database/MediaFilter.h"
#include "Database/PhotoSort.h"
#include "LibraryWindow/SidebarItem.h"
#include "Platform/Date.h"
#include "Search/SearchSessionSnapshot.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace pax {

struct NavigationEntry {
    SidebarItem location;
    QString title;
    SearchSessionSnapshot search;
    PhotoSort sort{};
    MediaFilter mediaType = MediaFilter::all;
    // Absent: no restriction.
    std::optional<QSet<QString>> extensions;
    std::optional<QSet<QString>> cameras;
    std::optional<QSet<QString>> lenses;
    std::optional<Date> dateFrom;
    std::optional<Date> dateTo;
    double relevance = 0;
    std::optional<std::int64_t> positionID;
    std::int64_t positionIndex = 0;
    std::optional<std::int64_t> browsePositionID;
    std::int64_t browsePositionIndex = 0;

    // Where the browse grid goes back to before the search is restored.
    std::pair<std::optional<std::int64_t>, std::int64_t> browseRestorePosition() const;
    // Location and search key: what makes two entries one place.
    bool isSamePlace(const NavigationEntry& other) const;
};

// The title of an entry: "Similar to <name>", a “query”, or the scope's title,
// with " — <scope>" after an active search; at most 160 user-perceived characters.
QString navigationEntryTitle(const SearchSessionSnapshot& search, const QString& similarityName,
                             const QString& scopeTitle);
inline constexpr qsizetype navigationTitleLimit = 160;

// A bounded list with a cursor; the oldest entries go beyond the capacity.
template <class T>
class NavigationTrail {
public:
    explicit NavigationTrail(std::size_t capacity) : capacity_(capacity) {}

    const std::vector<T>& entries() const { return entries_; }
    int index() const { return index_; }
    std::size_t capacity() const { return capacity_; }

    void push(T entry) {
        if (index_ + 1 < static_cast<int>(entries_.size()))
            entries_.resize(static_cast<std::size_t>(index_ + 1));
        entries_.push_back(std::move(entry));
        if (entries_.size() > capacity_)
            entries_.erase(entries_.begin(),
                           entries_.begin() + static_cast<std::ptrdiff_t>(entries_.size() - capacity_));
        index_ = static_cast<int>(entries_.size()) - 1;
    }
    void replaceCurrent(T entry) {
        if (index_ >= 0 && index_ < static_cast<int>(entries_.size()))
            entries_[static_cast<std::size_t>(index_)] = std::move(entry);
        else
            push(std::move(entry));
    }
    std::optional<T> move(int to) {
        if (to < 0 || to >= static_cast<int>(entries_.size()) || to == index_) return std::nullopt;
        index_ = to;
        return entries_[static_cast<std::size_t>(to)];
    }

private:
    std::vector<T> entries_;
    int index_ = -1;
    std::size_t capacity_;
};

class NavigationHistory : public QObject {
    Q_OBJECT
    Q_PROPERTY(int index READ index NOTIFY trailChanged)
    Q_PROPERTY(int count READ count NOTIFY trailChanged)
    Q_PROPERTY(bool isRestoring READ isRestoring NOTIFY isRestoringChanged)
    Q_PROPERTY(int restoreRevision READ restoreRevision NOTIFY restoreRevisionChanged)

public:
    static constexpr std::size_t capacity = 50;

    struct IntentStamp {
        std::int64_t revision = -1;
        QString draft;
        friend bool operator==(const IntentStamp&, const IntentStamp&) = default;
    };

    explicit NavigationHistory(QObject* parent = nullptr);

    const NavigationTrail<NavigationEntry>& trail() const { return trail_; }
    int index() const { return trail_.index(); }
    int count() const { return static_cast<int>(trail_.entries().size()); }
    const std::optional<NavigationEntry>& pendingRestore() const { return pendingRestore_; }
    int restoreRevision() const { return restoreRevision_; }
    bool isRestoring() const { return isRestoring_; }
    const std::optional<IntentStamp>& pendingIntent() const { return pendingIntent_; }
    void setPendingIntent(std::optional<IntentStamp> stamp);
    // Set by the detail pane: its search's intent at the moment of asking.
    std::function<IntentStamp()> readCurrentIntent;

    // The same place as the current entry replaces it; another one is pushed.
    // Nothing while restoring.
    void record(NavigationEntry entry);
    // Accepts a navigation to `index` and starts its restore; nothing while
    // restoring, for the current index or outside the trail.
    std::optional<NavigationEntry> go(int index);
    void clearPendingRestore();

    // Recent Locations: titles newest first, each with its trail index.
    Q_INVOKABLE QStringList recentTitles() const;
    Q_INVOKABLE int recentIndex(int row) const { return count() - 1 - row; }

Q_SIGNALS:
    void trailChanged();
    void pendingRestoreChanged();
    void isRestoringChanged();
    void restoreRevisionChanged();
    void pendingIntentChanged();

private:
    void setRestoring(bool restoring);

    NavigationTrail<NavigationEntry> trail_{capacity};
    std::optional<NavigationEntry> pendingRestore_;
    int restoreRevision_ = 0;
    bool isRestoring_ = false;
    std::optional<IntentStamp> pendingIntent_;
};

// Tickets of the detail pane's restore steps: a step ends the active ticket
// only if it is still its own.
struct NavigationRestoreGate {
    struct Ticket {
        int generation = 0;
        int requestRevision = 0;
        QString scopeKey;
        std::int64_t intentRevision = -1;
        QString draftQuery;
        friend bool operator==(const Ticket&, const Ticket&) = default;
    };

    std::optional<Ticket> active;
    int generation = 0;

    Ticket begin(int requestRevision, QString scopeKey, std::int64_t intentRevision, QString draftQuery) {
        ++generation;
        active =
            Ticket{generation, requestRevision, std::move(scopeKey), intentRevision, std::move(draftQuery)};
        return *active;
    }
    void finish(const Ticket& ticket) {
        if (active == ticket) active.reset();
    }
    void drop() { active.reset(); }
};

// The first index from `target` on, stepping away from `current`, whose place
// still exists; none when the walk runs off the trail.
std::optional<int> reachableHistoryIndex(const std::vector<NavigationEntry>& entries, int current, int target,
                                         const std::function<bool(const SidebarItem&)>& exists);

}  // namespace pax
