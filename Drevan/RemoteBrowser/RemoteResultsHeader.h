#pragma once

// The row above a remote library's search results and the view of a search
// that found nothing: the result count with its suffix, the note for hosts
// whose ranking may stop at 5,000 matches, the depth note, the relevance
// slider's rules, and the no-results detail. Pure functions over what the
// search model and the host's hello say, and a small model that reads them
// for the view. Main thread only.

#include <QtQml/qqmlregistration.h>
#include <QLocale>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace pax {

class HostSession;
class SearchModel;

// What the header reads, taken from the search model and the session.
struct ResultsHeaderFacts {
    bool hasSearch = false;
    // The matches above the relevance cut of a scored answer, else the
    // search's total (0 without a search).
    std::int64_t count = 0;
    // The search snapshot is marked approximate.
    bool approximate = false;
    // The host's hello lists "searchSnapshots" / "searchRelevance".
    bool hostSnapshots = false;
    bool hostRelevance = false;
    std::optional<std::int64_t> depthCap;
    // The search holds a photo as its subject.
    bool imageSubject = false;
    QString hostName;
    bool operator==(const ResultsHeaderFacts&) const = default;
};

namespace resultsHeader {
inline constexpr double lowestRelevance = 0.3;
inline constexpr double highestRelevance = 0.95;
inline constexpr double sliderMaximumWidth = 240;
inline constexpr const char* olderHostAccessibleName =
    "Older host search may be limited to 5,000 ranked matches";
inline constexpr const char* noMatchesTitle = "No matches";
}  // namespace resultsHeader

// "1,234 results", "1 result", "12 candidate matches", "40 returned matches".
QString resultCountText(const ResultsHeaderFacts& facts, const QLocale& locale = QLocale());
// Present when a search exists and the host neither pages snapshots nor capped the depth.
bool showsOlderHostNote(const ResultsHeaderFacts& facts);
QString olderHostHelp(const QString& hostName);
// "Showing the top 5000 matches" (plain digits), when the host capped the depth.
std::optional<QString> depthNoteText(const ResultsHeaderFacts& facts);
QString relevanceHelp(bool hostRelevance, const QString& hostName);
QString noResultsDetail(const ResultsHeaderFacts& facts);

// The facts as the models hold them now; without a search only the host's
// features and name.
ResultsHeaderFacts readResultsHeaderFacts(const SearchModel* search, const HostSession& session);

// The header and no-results texts for one detail, following the search model
// and the session as they change. The slider writes the chosen relevance on
// every move and runs the search's cut again only when the user lets go.
class RemoteResultsHeaderModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The remote detail makes its results header.")
    Q_PROPERTY(QString countText READ countText NOTIFY changed)
    Q_PROPERTY(bool olderHostNoteShown READ olderHostNoteShown NOTIFY changed)
    Q_PROPERTY(QString olderHostHelp READ olderHostHelpText NOTIFY changed)
    Q_PROPERTY(QString olderHostAccessibleName READ olderHostAccessibleName CONSTANT)
    Q_PROPERTY(bool depthNoteShown READ depthNoteShown NOTIFY changed)
    Q_PROPERTY(QString depthNote READ depthNote NOTIFY changed)
    Q_PROPERTY(bool sliderShown READ sliderShown NOTIFY changed)
    Q_PROPERTY(bool sliderEnabled READ sliderEnabled NOTIFY changed)
    Q_PROPERTY(double relevance READ relevance NOTIFY changed)
    Q_PROPERTY(QString relevanceHelp READ relevanceHelpText NOTIFY changed)
    Q_PROPERTY(QString noResultsDetail READ noResultsDetailText NOTIFY changed)

public:
    explicit RemoteResultsHeaderModel(std::shared_ptr<HostSession> session, QObject* parent = nullptr);

    // The detail's current search model; null when it has none.
    void setSearch(SearchModel* search);

    const ResultsHeaderFacts& facts() const { return facts_; }
    QString countText() const { return resultCountText(facts_); }
    bool olderHostNoteShown() const { return showsOlderHostNote(facts_); }
    QString olderHostHelpText() const { return olderHostHelp(facts_.hostName); }
    QString olderHostAccessibleName() const {
        return QString::fromUtf8(resultsHeader::olderHostAccessibleName);
    }
    bool depthNoteShown() const { return depthNoteText(facts_).has_value(); }
    QString depthNote() const { return depthNoteText(facts_).value_or(QString()); }
    bool sliderShown() const { return facts_.hasSearch; }
    bool sliderEnabled() const { return facts_.hostRelevance; }
    double relevance() const;
    QString relevanceHelpText() const { return relevanceHelp(facts_.hostRelevance, facts_.hostName); }
    QString noResultsDetailText() const { return noResultsDetail(facts_); }

    // The slider moved: stored as the chosen relevance (clamped; a value
    // that is not finite is ignored). Nothing runs again yet.
    Q_INVOKABLE void setRelevance(double value);
    // The user let go of the slider: the search applies the new cut.
    Q_INVOKABLE void commitRelevance();

Q_SIGNALS:
    void changed();

private:
    void refresh();

    std::shared_ptr<HostSession> session_;
    QPointer<SearchModel> search_;
    std::vector<QMetaObject::Connection> searchConnections_;
    ResultsHeaderFacts facts_;
    double shownRelevance_ = 0;
};

}  // namespace pax
