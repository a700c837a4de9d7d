/*
 * Reads the search and its host session into one plain set of facts, from which free functions
 * make the header's texts without touching either object. The model keeps the last facts and the
 * relevance shown with them, reads both again when a signal it follows fires, and reports a change
 * only if something differs. A new relevance goes to the host's preferences and returns through
 * their signal; applying it to the search is a separate step.
 */
#include "RemoteBrowser/RemoteResultsHeader.h"

#include "Platform/MainThread.h"

#include "RemoteClient/HostPreferences.h"
#include "RemoteClient/HostSession.h"
#include "RemoteClient/SearchModel.h"

#include "PaxellonKit/Core/RemoteProtocol.h"

#include <cmath>

namespace pax {

// The wording says how exact the number is, and an approximate count takes precedence over what
// the host supports. With snapshots, 1 gives "1 result" and 0 gives "0 results"; an approximate 12
// gives "12 candidate matches". Without a search the number is 0.
QString resultCountText(const ResultsHeaderFacts& facts, const QLocale& locale) {
    const std::int64_t n = facts.hasSearch ? facts.count : 0;
    QString text = locale.toString(static_cast<qlonglong>(n));
    if (facts.approximate) return text + QStringLiteral(" candidate matches");
    if (facts.hostSnapshots) return text + (n == 1 ? QStringLiteral(" result") : QStringLiteral(" results"));
    return text + QStringLiteral(" returned matches");
}

// Needs a missing depth cap, while depthNoteText needs one, so the two notes never show together.
bool showsOlderHostNote(const ResultsHeaderFacts& facts) {
    return facts.hasSearch && !facts.hostSnapshots && !facts.depthCap;
}

QString olderHostHelp(const QString& hostName) {
    return QStringLiteral("Older host searches can be limited to 5,000 ranked matches. Update Paxellon on ") +
           hostName + QStringLiteral(" for complete paging.");
}

std::optional<QString> depthNoteText(const ResultsHeaderFacts& facts) {
    if (!facts.hasSearch || !facts.depthCap) return std::nullopt;
    // A cap of 200 reads "Showing the top 200 matches".
    return QStringLiteral("Showing the top ") + QString::number(*facts.depthCap) + QStringLiteral(" matches");
}

QString relevanceHelp(bool hostRelevance, const QString& hostName) {
    if (hostRelevance)
        return QStringLiteral(
            "Show more matches or only the best matches. This changes search on this device.");
    return QStringLiteral("Update Paxellon on ") + hostName +
           QStringLiteral(" to adjust relevance here. The host computer controls the current cutoff.");
}

QString noResultsDetail(const ResultsHeaderFacts& facts) {
    // Checked first, because a search by photo has no words to change.
    if (facts.imageSubject) return QStringLiteral("Try another photo or lower relevance.");
    if (facts.hostRelevance) return QStringLiteral("Lower relevance or try different or simpler words.");
    return QStringLiteral("Try different or simpler words.");
}

// `search` may be null: the facts about the host are still filled in, and those about the search
// keep their defaults.
ResultsHeaderFacts readResultsHeaderFacts(const SearchModel* search, const HostSession& session) {
    ResultsHeaderFacts facts;
    facts.hostName = session.hostNameText();
    // Until the host has said hello, both features keep their default values.
    if (const auto hello = session.hostHello()) {
        facts.hostSnapshots = hello->features.count(std::string(RemoteProtocol::featureSearchSnapshots)) > 0;
        facts.hostRelevance = hello->features.count(std::string(RemoteProtocol::featureSearchRelevance)) > 0;
    }
    if (!search) return facts;
    facts.hasSearch = true;
    // With a scored answer the count is what passes the current relevance, so it moves with the
    // slider: of 40 hits with 12 passing, it is 12. Otherwise the search's own total is used.
    if (const auto& answer = search->scoredAnswer())
        facts.count = std::int64_t(search->idsAboveRelevance(answer->hits, answer->relevanceAnchor).size());
    else
        facts.count = search->totalCount();
    // No snapshot information counts as not approximate.
    facts.approximate = search->snapshotInfo() && search->snapshotInfo()->approximate;
    facts.depthCap = search->depthCap();
    facts.imageSubject = search->imageSubjectName().has_value();
    return facts;
}

// --- The model

RemoteResultsHeaderModel::RemoteResultsHeaderModel(std::shared_ptr<HostSession> session, QObject* parent)
    : QObject(parent), session_(std::move(session)) {
    HostSession* s = session_.get();
    // The model shares ownership of the session, so the session and its signals last as long as
    // the model does.
    connect(s, &HostSession::hostChanged, this, &RemoteResultsHeaderModel::refresh);
    connect(s, &HostSession::hostHelloChanged, this, &RemoteResultsHeaderModel::refresh);
    // The scored count and the slider's value follow the chosen relevance.
    connect(&s->preferences(), &HostPreferences::chosenRelevanceChanged, this,
            &RemoteResultsHeaderModel::refresh);
    connect(&s->preferences(), &HostPreferences::hasSearchRelevanceChanged, this,
            &RemoteResultsHeaderModel::refresh);
    // Sets the starting point that refresh() compares with; no signal is needed, as nothing can be
    // connected yet.
    facts_ = readResultsHeaderFacts(nullptr, *session_);
    shownRelevance_ = relevance();
}

void RemoteResultsHeaderModel::setSearch(SearchModel* search) {
    assertMainThread("RemoteResultsHeaderModel");
    // Setting the same search again must not connect its signals twice.
    if (search == search_) return;
    // Cut before the pointer changes, so the earlier search can no longer refresh this header.
    for (const auto& connection : searchConnections_) disconnect(connection);
    searchConnections_.clear();
    search_ = search;
    if (search) {
        // One list can hold these only because the signals share a signature; one with other
        // parameters needs its own connect.
        for (auto signal : {&SearchModel::resultsChanged, &SearchModel::rankedIDsChanged,
                            &SearchModel::snapshotInfoChanged, &SearchModel::imageSubjectNameChanged,
                            &SearchModel::completedQueryChanged, &SearchModel::intentRevisionChanged})
            searchConnections_.push_back(connect(search, signal, this, &RemoteResultsHeaderModel::refresh));
        searchConnections_.push_back(
            connect(search, &QObject::destroyed, this, [this] { setSearch(nullptr); }));
    }
    refresh();
}

double RemoteResultsHeaderModel::relevance() const {
    // Without a search the slider stands at the default.
    return search_ ? search_->effectiveRelevance() : SearchModel::defaultRelevance;
}

void RemoteResultsHeaderModel::setRelevance(double value) {
    assertMainThread("RemoteResultsHeaderModel");
    // A host that lacks the feature keeps control of its cutoff, so the value is dropped here. NaN
    // and infinity are dropped too, before they can reach the preferences; the range is not
    // checked here.
    if (!facts_.hostRelevance || !std::isfinite(value)) return;
    // Sends no signal of its own: the preferences' change signal leads to refresh(), which reports
    // the new value.
    session_->preferences().chooseRelevance(value);
}

void RemoteResultsHeaderModel::commitRelevance() {
    assertMainThread("RemoteResultsHeaderModel");
    // setRelevance() does not call the search, so dragging can move the preference many times
    // before this applies it once.
    if (search_) search_->applyRelevanceChange();
}

// Several signals can fire for one event, and the comparison below keeps repeats from reaching
// QML.
void RemoteResultsHeaderModel::refresh() {
    ResultsHeaderFacts facts = readResultsHeaderFacts(search_.data(), *session_);
    const double shown = relevance();
    // The relevance is compared apart from the facts, because the slider can move while the count
    // stays at 12.
    if (facts == facts_ && shown == shownRelevance_) return;
    // Both values are stored before the signal, so its receivers read the new ones.
    facts_ = std::move(facts);
    shownRelevance_ = shown;
    Q_EMIT changed();
}

}  // namespace pax
