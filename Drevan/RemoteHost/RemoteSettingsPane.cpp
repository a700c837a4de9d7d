/*
 * Turns the state of a remote host model and a library's settings into the texts, rows and flags
 * of a settings pane, and passes the user's actions back to them. The functions in
 * RemoteSettingsTexts work from their arguments, so locale and current time are handed in. The
 * pane model is pointed at its host and library by attach, which drops the old signal connections,
 * makes new ones and republishes the pane; getters such as statusHeader and devices then read the
 * current state when called. Host work that must be awaited runs as coroutines in tasks_, while
 * simple preferences are set and saved at once. The activity list is an item model of its own,
 * updated by row differences to keep frequent changes cheap for its view.
 */
#include "RemoteHost/RemoteSettingsPane.h"

#include "PaxellonKit/Core/RemoteIdentity.h"
#include "PaxellonKit/Core/TrustVault.h"
#include "Platform/ByteCount.h"
#include "Platform/MainThread.h"
#include "RemoteHost/RemoteHostRelay.h"
#include "RemoteHost/RemotePairingSheet.h"
#include "RemoteHost/RemoteRelayLink.h"
#include "Shell/MacDescription.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QSet>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <memory>

namespace pax {

namespace {

// The activity list shows at most this many entries, taken from the front of the host's list.
constexpr std::size_t shownActivityRows = 12;
// A submitted name must satisfy both limits, one in visible characters and one in UTF-8 bytes;
// whichever is reached first cuts it.
constexpr int hostNameCharacterLimit = 64;
constexpr int hostNameByteLimit = 128;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

icu::Locale icuLocale(const QLocale& locale) {
    // The C locale has no names of its own; English stands in.
    const QString name = locale.language() == QLocale::C ? QStringLiteral("en_US") : locale.name();
    return icu::Locale(name.toUtf8().constData());
}

// ICU and Qt both hold UTF-16, so the code units can be copied as they are. The length is passed
// because the ICU buffer need not be null-terminated, and QString makes its own copy, which
// outlives the ICU string.
QString fromUnicode(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// Rounds down to a whole millisecond, also for dates before the epoch: 1.9996 s gives 1999 and
// -0.0004 s gives -1. The result is a double because ICU takes dates that way; callers cast it to
// qint64 for Qt.
double millisecondsOf(RemoteDate date) {
    return std::floor(remoteSeconds(date) * 1000.0);
}

}  // namespace

// ---- texts

namespace RemoteSettingsTexts {

// A stored name wins even when it is an empty string; the description stands in only when nothing
// is stored.
QString displayName(const std::optional<QString>& storedName, const QString& description) {
    return storedName ? *storedName : description;
}

// Picks icon, colour role, title and detail, in that order. The addresses matter only for the
// serving case, and the display name only appears there too.
RemoteStatusHeader statusHeader(const RemoteHostStatus& status, const std::optional<std::string>& vaultError,
                                const QString& displayName, const std::vector<std::string>& addresses) {
    using Case = RemoteHostStatus::Case;
    // A storage error outranks the host's status, so it is shown even if the status says serving.
    if (vaultError)
        return {QStringLiteral("exclamationmark.triangle"), QStringLiteral("warning"),
                QStringLiteral("Remote access storage unavailable"), qs(*vaultError)};
    switch (status.which) {
        case Case::blocked:
            return {QStringLiteral("lock.fill"), QStringLiteral("secondary"), QStringLiteral("Not available"),
                    status.denial == RemoteHostDenial::disabled
                        ? QStringLiteral("Turn on sharing below.")
                        : QStringLiteral("This build cannot host a library.")};
        case Case::serving: {
            QString detail;
            // Serving without an address is still a success header; only the detail line says that
            // there is nothing to connect to yet.
            if (addresses.empty()) {
                detail = QStringLiteral("No local network address right now.");
            } else {
                QStringList endpoints;
                // Every address gets the same port, so addresses A and B with port 8000 read
                // "A:8000, B:8000".
                for (const auto& address : addresses)
                    endpoints.push_back(qs(address) + QLatin1Char(':') + QString::number(status.port));
                detail = QStringLiteral("Reachable at ") + endpoints.join(QStringLiteral(", ")) +
                         QStringLiteral(" on this network.");
            }
            return {QStringLiteral("antenna.radiowaves.left.and.right"), QStringLiteral("success"),
                    QStringLiteral("Sharing as “") + displayName + QStringLiteral("”"), detail};
        }
        case Case::failed:
            return {QStringLiteral("exclamationmark.triangle"), QStringLiteral("secondary"),
                    QStringLiteral("Couldn't start"), qs(status.message)};
        case Case::off:
            return {
                QStringLiteral("antenna.radiowaves.left.and.right.slash"), QStringLiteral("secondary"),
                QStringLiteral("Remote access is off"),
                QStringLiteral("Pair a device to browse and search this library on your local network. Turn "
                               "on internet access separately to connect from elsewhere.")};
        // Starting leaves the switch and shares the final return, which also gives the function a
        // result for a value that matches no case.
        case Case::starting:
            break;
    }
    return {QStringLiteral("antenna.radiowaves.left.and.right"), QStringLiteral("secondary"),
            QStringLiteral("Starting…"), QStringLiteral("Opening the encrypted listener.")};
}

// Trims the text and cuts it to the longest run of whole characters that fits both limits. Blank
// text gives nullopt rather than an empty name, which submitHostName passes on to the settings.
std::optional<QString> submittedHostName(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    // Boundaries are counted by grapheme, so an emoji or accented letter built from several code
    // points counts as one character and is not cut in the middle.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
    int characters = 0;
    qsizetype end = 0;
    // Whole characters only, while both limits hold.
    while (characters < hostNameCharacterLimit) {
        const qsizetype next = finder.toNextBoundary();
        // The finder returns -1 once it has passed the end of the text, so a short name ends the
        // loop here with its full length in end.
        if (next < 0) break;
        // The whole prefix is measured before it is accepted. With three-byte characters, 42 of
        // them take 126 bytes and pass, the 43rd would make 129, and the name stays at 42 although
        // 64 characters are allowed.
        if (trimmed.left(next).toUtf8().size() > hostNameByteLimit) break;
        end = next;
        ++characters;
    }
    return trimmed.left(end);
}

// Formats the leading entries for display, keeping the order of the input. The texts are fixed for
// the given locale at this point, so a change of locale needs a new call.
std::vector<RemoteActivityRow> activityRows(const std::vector<RemoteActivity>& activity,
                                            const QLocale& locale) {
    std::vector<RemoteActivityRow> rows;
    const auto count = std::min(activity.size(), shownActivityRows);
    rows.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        const auto& entry = activity[index];
        const auto when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(millisecondsOf(entry.date)));
        // The values follow the member order of RemoteActivityRow: id, time, peer name, operation,
        // colour role, bytes. A denied request takes the warning role, and an entry that moved no
        // bytes gets a blank size instead of a zero.
        rows.push_back({qs(entry.id), locale.toString(when.time(), QLocale::ShortFormat), qs(entry.peerName),
                        qs(entry.op), entry.denied ? QStringLiteral("warning") : QStringLiteral("secondary"),
                        entry.bytes >= 1 ? formattedByteCount(entry.bytes) : QString()});
    }
    return rows;
}

// Expresses the distance between the two dates in the largest fitting unit, cut down to a whole
// number. A date 90 seconds back gives -90: it is past the 60 limit but under 3600, so 90 / 60
// becomes 1 minute, passed to ICU as -1 for the past.
QString relativeDateText(RemoteDate date, RemoteDate now, const QLocale& locale) {
    const double seconds = remoteSeconds(date) - remoteSeconds(now);
    const double magnitude = std::fabs(seconds);
    // limit is the exclusive upper bound in seconds for using the unit, and size is the length of
    // one unit in seconds.
    struct Step {
        double limit;
        double size;
        URelativeDateTimeUnit unit;
    };
    // The steps must stay in ascending order, since the first limit above the magnitude wins. Ten
    // days miss the 7-day limit but fall under 30 days, so they count as 10 / 7, cut to 1 week.
    // Months are taken as 30 days and years as 365.
    static constexpr Step steps[] = {
        {60, 1, UDAT_REL_UNIT_SECOND},
        {3600, 60, UDAT_REL_UNIT_MINUTE},
        {86400, 3600, UDAT_REL_UNIT_HOUR},
        {7 * 86400, 86400, UDAT_REL_UNIT_DAY},
        {30 * 86400, 7 * 86400, UDAT_REL_UNIT_WEEK},
        {365 * 86400, 30 * 86400, UDAT_REL_UNIT_MONTH},
    };
    // Years are the starting value and remain when no step matches: 800 days give 800 / 365, cut
    // to 2.
    double amount = std::trunc(magnitude / (365 * 86400));
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_YEAR;
    for (const auto& step : steps) {
        if (magnitude < step.limit) {
            amount = std::trunc(magnitude / step.size);
            unit = step.unit;
            break;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(icuLocale(locale), nullptr, UDAT_STYLE_LONG,
                                             UDISPCTX_CAPITALIZATION_NONE, status);
    icu::UnicodeString text;
    // ICU functions report through status instead of throwing. Formatting is skipped if the
    // formatter could not be made, and a failure at either point falls through to Qt's absolute
    // date and time below.
    if (U_SUCCESS(status)) formatter.format(seconds < 0 ? -amount : amount, unit, text, status);
    if (U_FAILURE(status))
        return locale.toString(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(millisecondsOf(date))),
                               QLocale::ShortFormat);
    return fromUnicode(text);
}

// The separator is part of the result, so a peer without a last-seen date adds nothing and the
// caller can append the text without a check.
QString lastSeenText(const std::optional<RemoteDate>& lastSeen, RemoteDate now, const QLocale& locale) {
    if (!lastSeen) return {};
    return QStringLiteral(" · last seen ") + relativeDateText(*lastSeen, now, locale);
}

QString abbreviatedDate(RemoteDate date, const QLocale& locale) {
    // The factory hands over ownership of the format and may return null, in which case Qt's short
    // date is used.
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, icuLocale(locale)));
    const auto when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(millisecondsOf(date)));
    if (!format) return locale.toString(when.date(), QLocale::ShortFormat);
    icu::UnicodeString text;
    format->format(millisecondsOf(date), text);
    return fromUnicode(text);
}

// Builds a complete row from the stored peer, the open sessions and one reference time. The row
// holds finished text, so it does not follow later changes of the peer or its sessions.
RemotePeerRow peerRow(const TrustedPeer& peer, const std::vector<RemoteSessionInfo>& sessions, RemoteDate now,
                      const QLocale& locale) {
    RemotePeerRow row;
    row.id = qs(peer.id);
    row.name = qs(peer.name);
    // The device class is matched without regard to case and anywhere in the text; a class that
    // does not mention an iPad, or is empty, gets the phone icon.
    row.icon = qs(peer.deviceClass).toLower().contains(QStringLiteral("ipad")) ? QStringLiteral("ipad")
                                                                               : QStringLiteral("iphone");
    // Connected means that at least one session carries this peer's id, so several sessions of one
    // device still make one connected row.
    row.connected = std::any_of(sessions.begin(), sessions.end(),
                                [&](const RemoteSessionInfo& session) { return session.peerID == peer.id; });
    row.identityLine = qs(RemoteIdentity::fingerprint(peer.identity.signingKey)) +
                       QStringLiteral(" · paired ") + abbreviatedDate(peer.pairedAt, locale) +
                       lastSeenText(peer.lastSeenAt, now, locale);
    row.canEdit = peer.canEditCollections();
    row.accessLine =
        row.canEdit
            ? QStringLiteral("Access: view everything, and create and edit collections")
            : QStringLiteral("Access: view only (browse, search, full-size images, originals, video)");
    row.helpText = QStringLiteral("Lets ") + row.name +
                   QStringLiteral(
                       " create, rename and delete collections and add or remove photos. Everything "
                       "else it can do is read-only.");
    return row;
}

QString keepAwakeCaption(bool keepingAwake) {
    QString text = QStringLiteral(
        "A sleeping computer can't be reached. This only stops idle sleep: a closed laptop without an "
        "external "
        "display still sleeps, as does choosing Sleep. Paired devices reconnect by themselves after the "
        "computer "
        "wakes.");
    if (keepingAwake) text += QStringLiteral(" This computer is being kept awake now.");
    return text;
}

}  // namespace RemoteSettingsTexts

// ---- the activity list

int RemoteActivityListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant RemoteActivityListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || std::size_t(index.row()) >= rows_.size()) return {};
    const auto& row = rows_[std::size_t(index.row())];
    switch (role) {
        case ActivityIDRole:
            return row.id;
        case TimeRole:
            return row.time;
        case PeerNameRole:
            return row.peerName;
        case OpRole:
            return row.op;
        case OpColorRole:
            return row.opRole;
        case BytesRole:
            return row.bytes;
        default:
            return {};
    }
}

// These names are how a QML delegate reaches the roles. The opRole name carries the colour role of
// the operation, while op carries its text.
QHash<int, QByteArray> RemoteActivityListModel::roleNames() const {
    return {{ActivityIDRole, "activityID"}, {TimeRole, "time"},  {PeerNameRole, "peerName"}, {OpRole, "op"},
            {OpColorRole, "opRole"},        {BytesRole, "bytes"}};
}

// Brings the held rows to the new ones with the smallest signals it can. Held A B C and new D A B
// first lose C, then gain D in front, while A and B keep their places in the view. Where that
// cannot reach the new list, a full reset puts it in place.
void RemoteActivityListModel::setRows(std::vector<RemoteActivityRow> rows) {
    const int before = count();
    removeMissing(rows);
    // insertNew may stop halfway, but each change it made has been announced by then, so a reset
    // from that state is valid. It copies from rows, which therefore is still intact for the move.
    if (!insertNew(rows)) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }
    // The count is compared over the whole update, so removing one row and adding another does not
    // report a change of count.
    if (count() != before) Q_EMIT countChanged();
}

// Drops the rows whose id is absent from the new list, which leaves insertNew with held rows that
// all occur in it. With A B C D held and A D kept, the scan passes D, removes B and C as one run
// at 1 to 2, and goes on at A.
void RemoteActivityListModel::removeMissing(const std::vector<RemoteActivityRow>& rows) {
    QSet<QString> kept;
    for (const auto& row : rows) kept.insert(row.id);
    // From the end, a run of gone rows at a time, so the indexes ahead stay right.
    int last = count() - 1;
    while (last >= 0) {
        if (kept.contains(rows_[std::size_t(last)].id)) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && !kept.contains(rows_[std::size_t(first - 1)].id)) --first;
        // Qt takes an inclusive range and needs it before the data changes, whereas erase takes an
        // exclusive end, hence the + 1.
        beginRemoveRows({}, first, last);
        rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
        endRemoveRows();
        last = first - 1;
    }
}

// Walks both lists side by side, updating rows that match and inserting runs of new ones. Returns
// false when the new list cannot be reached that way; the caller must then reset the model.
bool RemoteActivityListModel::insertNew(const std::vector<RemoteActivityRow>& rows) {
    QSet<QString> held;
    for (const auto& row : rows_) held.insert(row.id);
    // Repeated ids would make matching by id ambiguous, so they are ruled out before a row is
    // touched here.
    QSet<QString> seen;
    for (const auto& row : rows) {
        if (seen.contains(row.id)) return false;
        seen.insert(row.id);
    }
    std::size_t at = 0;
    while (at < rows.size()) {
        if (at < rows_.size() && rows_[at].id == rows[at].id) {
            // Same id but different content: the row is replaced in place and stays where it is in
            // the view. Leaving out the role list tells views that all roles may have changed.
            if (!(rows_[at] == rows[at])) {
                rows_[at] = rows[at];
                Q_EMIT dataChanged(index(int(at)), index(int(at)));
            }
            ++at;
            continue;
        }
        // A row already held further down: the order changed.
        if (held.contains(rows[at].id)) return false;
        // Takes in the whole run of unheld ids, so it becomes one insertion. The row at this
        // position is known to be new, so the run has at least one row and end - 1 is a valid last
        // index.
        std::size_t end = at;
        while (end < rows.size() && !held.contains(rows[end].id)) ++end;
        beginInsertRows({}, int(at), int(end - 1));
        rows_.insert(rows_.begin() + std::ptrdiff_t(at), rows.begin() + std::ptrdiff_t(at),
                     rows.begin() + std::ptrdiff_t(end));
        endInsertRows();
        at = end;
    }
    // Held rows left over at the end make the sizes differ. This can happen after a reset with
    // repeated ids: held A A and new A match at the first row, yet one row too many remains, so
    // false asks for another reset.
    return rows_.size() == rows.size();
}

// ---- the pane's model

RemoteSettingsPaneModel::RemoteSettingsPaneModel(QObject* parent) : QObject(parent) {}

// Takes the host directly instead of asking the library for it, as setLibraryObject does.
RemoteSettingsPaneModel::RemoteSettingsPaneModel(RemoteHostModel& host, LibraryStore& library,
                                                 QObject* parent)
    : QObject(parent) {
    attach(&host, &library);
}

RemoteSettingsPaneModel::~RemoteSettingsPaneModel() {
    // The sheet goes with the pane; its offers are withdrawn as on any close.
    if (pairingSheet_) pairingClosed();
}

QObject* RemoteSettingsPaneModel::libraryObject() const {
    return library_;
}

// An object of another type casts to null and so detaches the pane, as null itself does. A library
// whose remote host is not a RemoteHostModel is still attached, but without a host, so its
// settings keep working and the host's parts stay blank.
void RemoteSettingsPaneModel::setLibraryObject(QObject* object) {
    auto* library = qobject_cast<LibraryStore*>(object);
    if (library == library_) return;
    auto* host = library ? dynamic_cast<RemoteHostModel*>(library->remoteHost()) : nullptr;
    attach(host, library);
    Q_EMIT libraryChanged();
}

// Both pointers may be null, and getters and actions check for that. The old connections go first,
// since otherwise a former host or library would keep refreshing this pane; the new pointers are
// set before settings() is called, because it reads library_.
void RemoteSettingsPaneModel::attach(RemoteHostModel* host, LibraryStore* library) {
    for (const auto& connection : connections_) disconnect(connection);
    connections_.clear();
    host_ = host;
    library_ = library;
    auto refresh = [this] { Q_EMIT changed(); };
    auto refreshDevices = [this] { Q_EMIT devicesChanged(); };
    if (host_) {
        for (auto signal : {&RemoteHostModel::statusChanged, &RemoteHostModel::isKeepingAwakeChanged,
                            &RemoteHostModel::vaultErrorChanged, &RemoteHostModel::relayStatusChanged,
                            &RemoteHostModel::relayProblemChanged, &RemoteHostModel::localAddressesChanged})
            connections_.push_back(connect(host_, signal, this, refresh));
        // Rows arrive often while serving: only the activity list is made again.
        connections_.push_back(connect(host_, &RemoteHostModel::activityChanged, this,
                                       &RemoteSettingsPaneModel::updateActivity));
        // A vault error is connected here as well as above, because both the status header and the
        // text for an empty device list depend on it.
        for (auto signal : {&RemoteHostModel::pairedPeersChanged, &RemoteHostModel::sessionsChanged,
                            &RemoteHostModel::vaultErrorChanged})
            connections_.push_back(connect(host_, signal, this, refreshDevices));
        // New diagnostics make an earlier copy out of date, so the button returns to its first
        // title.
        connections_.push_back(connect(host_, &RemoteHostModel::vaultDiagnosticsChanged, this, [this] {
            setCopiedDiagnostics(false);
            Q_EMIT changed();
        }));
        connections_.push_back(connect(&host_->relayPart(), &RemoteHostRelay::serviceChanged, this,
                                       [this] { Q_EMIT relayServiceChanged(); }));
    }
    if (auto* appSettings = settings()) {
        for (auto signal : {&AppSettings::remoteHostEnabledChanged, &AppSettings::remoteHostNameChanged,
                            &AppSettings::remoteDiscoverableChanged, &AppSettings::remoteRelayEnabledChanged,
                            &AppSettings::remoteSharePhotosLibraryChanged,
                            &AppSettings::remoteKeepAwakeChanged, &AppSettings::remoteShowMenuBarItemChanged})
            connections_.push_back(connect(appSettings, signal, this, refresh));
    }
    // The Photos toggle depends on which archives the library holds.
    if (library_) connections_.push_back(connect(library_, &LibraryStore::archivesChanged, this, refresh));
    // Appearing: the fields show the stored name and relay address.
    setHostName(settings() ? settings()->remoteHostNameText() : QString());
    // The relay fields are set directly and announced by one signal below. A key or problem text
    // left from the former host is dropped, so it cannot be saved to the new one.
    relayAddress_ = host_ ? qs(host_->relayPart().serviceAddress()) : QString();
    relayKey_.clear();
    relayServiceProblem_.clear();
    Q_EMIT relayServiceChanged();
    Q_EMIT changed();
    updateActivity();
    Q_EMIT devicesChanged();
}

// Null without a library, which the callers turn into off, the first index or no action.
AppSettings* RemoteSettingsPaneModel::settings() const {
    return library_ ? &library_->settings() : nullptr;
}

// A clock set in now_ replaces the system clock, so relative dates can be made repeatable. System
// time is cut to the resolution of RemoteDate.
RemoteDate RemoteSettingsPaneModel::now() const {
    if (now_) return now_();
    return std::chrono::time_point_cast<RemoteDate::duration>(std::chrono::system_clock::now());
}

// Without a host the pane reads as switched off rather than empty. Addresses are fetched only
// while serving, as the other headers do not show them.
RemoteStatusHeader RemoteSettingsPaneModel::statusHeader() const {
    if (!host_)
        return RemoteSettingsTexts::statusHeader(RemoteHostStatus::off(), std::nullopt, displayName(), {});
    const auto& status = host_->status();
    const auto addresses = status.which == RemoteHostStatus::Case::serving ? host_->localAddresses()
                                                                           : std::vector<std::string>{};
    return RemoteSettingsTexts::statusHeader(status, host_->vaultError(), displayName(), addresses);
}

bool RemoteSettingsPaneModel::sharingEnabled() const {
    return settings() && settings()->remoteHostEnabled();
}

bool RemoteSettingsPaneModel::storageRowVisible() const {
    return host_ && host_->vaultError().has_value();
}

// Retrying is offered only when the error left no vault at all. storageRowVisible has already
// ruled out a null host, so the order of the two tests matters.
bool RemoteSettingsPaneModel::retryStorageVisible() const {
    return storageRowVisible() && host_->vault() == nullptr;
}

bool RemoteSettingsPaneModel::copyDiagnosticsEnabled() const {
    return host_ && host_->vaultDiagnostics().has_value();
}

QString RemoteSettingsPaneModel::copyDiagnosticsTitle() const {
    return copiedDiagnostics_ ? QStringLiteral("Diagnostics Copied") : QStringLiteral("Copy Diagnostics");
}

void RemoteSettingsPaneModel::setCopiedDiagnostics(bool copied) {
    if (copiedDiagnostics_ == copied) return;
    copiedDiagnostics_ = copied;
    Q_EMIT copiedDiagnosticsChanged();
}

void RemoteSettingsPaneModel::setHostName(const QString& text) {
    if (hostName_ == text) return;
    hostName_ = text;
    Q_EMIT hostNameChanged();
}

// The description is looked up on the first call and kept for the life of this model, so the
// getters that use it, such as the header and the caption, do not repeat the lookup.
QString RemoteSettingsPaneModel::hostNamePlaceholder() const {
    if (!description_) description_ = QString::fromStdString(macDeviceDescription());
    return *description_;
}

QString RemoteSettingsPaneModel::displayName() const {
    return RemoteSettingsTexts::displayName(settings() ? settings()->remoteHostName() : std::nullopt,
                                            hostNamePlaceholder());
}

bool RemoteSettingsPaneModel::discoverable() const {
    return settings() && settings()->remoteDiscoverable();
}

QString RemoteSettingsPaneModel::discoverabilityCaption() const {
    return QStringLiteral("Advertises “") + displayName() +
           QStringLiteral(
               "” with DNS-SD (Avahi) so paired devices can find this computer without typing an "
               "address. Turn off in a café; paired devices then use the last known address.");
}

bool RemoteSettingsPaneModel::reachFromAnywhere() const {
    return settings() && settings()->remoteRelayEnabled();
}

// A relay problem is shown even when the setting is off. The success text needs both the setting
// and a relay that is up; between those states the line is blank.
QString RemoteSettingsPaneModel::reachStatusText() const {
    if (!host_) return {};
    if (const auto problem = host_->relayProblem()) return qs(*problem);
    if (reachFromAnywhere() && host_->relayUp())
        return QStringLiteral("Reachable from outside this network.");
    return {};
}

// The check mark follows the text, so a blank status line has no icon either.
QString RemoteSettingsPaneModel::reachStatusIcon() const {
    if (host_ && host_->relayProblem()) return QStringLiteral("exclamationmark.triangle");
    return reachStatusText().isEmpty() ? QString() : QStringLiteral("checkmark.circle");
}

QString RemoteSettingsPaneModel::reachStatusRole() const {
    return host_ && host_->relayProblem() ? QStringLiteral("warning") : QStringLiteral("secondary");
}

void RemoteSettingsPaneModel::setRelayAddress(const QString& text) {
    if (relayAddress_ == text) return;
    relayAddress_ = text;
    Q_EMIT relayServiceChanged();
}

void RemoteSettingsPaneModel::setRelayKey(const QString& text) {
    if (relayKey_ == text) return;
    relayKey_ = text;
    Q_EMIT relayServiceChanged();
}

bool RemoteSettingsPaneModel::relayKeySaved() const {
    return host_ && host_->relayPart().hasServiceKey();
}

QString RemoteSettingsPaneModel::relayKeyPlaceholder() const {
    return relayKeySaved() ? QStringLiteral("Saved (type to replace)")
                           : QStringLiteral("The relay's public key");
}

// Compares the trimmed address with the saved one. The saved key is not available for comparison
// here, so a key field that is not blank counts as an edit, even if the same key was typed again.
bool RemoteSettingsPaneModel::relayServiceEdited() const {
    if (!host_) return false;
    return !relayKey_.trimmed().isEmpty() ||
           relayAddress_.trimmed() != qs(host_->relayPart().serviceAddress());
}

// Checks the trimmed fields, then either shows a problem and leaves what was typed, or tidies the
// fields and starts the save. The result of the save itself is not awaited here.
void RemoteSettingsPaneModel::saveRelayService() {
    assertMainThread("RemoteSettingsPaneModel");
    if (!host_) return;
    const std::string address = relayAddress_.trimmed().toStdString();
    const std::string key = relayKey_.trimmed().toStdString();
    // An empty key field keeps the saved key, unless the service is cleared.
    const bool clearing = address.empty() && key.empty();
    // The service's own check of the pair runs first; the second test then catches an address
    // entered without a key when none is saved.
    if (const auto problem = RemoteHostRelay::serviceProblem(address, key)) {
        relayServiceProblem_ = qs(*problem);
    } else if (!clearing && key.empty() && !relayKeySaved()) {
        relayServiceProblem_ = QStringLiteral("Enter the relay service's key too.");
    } else {
        relayServiceProblem_.clear();
        relayAddress_ = qs(address);
        relayKey_.clear();
        std::optional<std::string> newKey;
        // No value means that the saved key stays, while an empty string is a value and goes with
        // clearing. With an address and a blank key field newKey stays unset; with both fields
        // blank it holds "".
        if (clearing || !key.empty()) newKey = key;
        // The address and key are captured as copies, since the fields can change while the save
        // is suspended. relayKey_ has already been cleared by now.
        tasks_.start([this, address, newKey]() -> ScopedTask<> {
            if (host_) co_await host_->relayPart().setService(address, newKey);
        });
    }
    Q_EMIT relayServiceChanged();
}

bool RemoteSettingsPaneModel::photosToggleVisible() const {
    return library_ && library_->hasPhotosLibraryArchive();
}

bool RemoteSettingsPaneModel::sharePhotosLibrary() const {
    return settings() && settings()->remoteSharePhotosLibrary();
}

QString RemoteSettingsPaneModel::fingerprint() const {
    auto* vault = host_ ? host_->vault() : nullptr;
    if (!vault) return {};
    // An identity that cannot be read hides the row; nothing is reported.
    try {
        return qs(vault->identity().fingerprint());
    } catch (...) {
        return {};
    }
}

// A fingerprint that is not empty proves that both host and vault exist, which is why they are
// used below without a null check. A protection that cannot be read hides the caption.
bool RemoteSettingsPaneModel::fileProtectionCaptionVisible() const {
    if (fingerprint().isEmpty()) return false;
    try {
        return host_->vault()->protection() != "enclave";
    } catch (...) {
        return false;
    }
}

// The numbers are positions in the pane's choice and must match the modes array in
// setKeepAwakeIndex. Without settings the first choice is shown.
int RemoteSettingsPaneModel::keepAwakeIndex() const {
    if (!settings()) return 0;
    switch (settings()->remoteKeepAwake()) {
        case RemoteKeepAwakeMode::onPower:
            return 0;
        case RemoteKeepAwakeMode::always:
            return 1;
        case RemoteKeepAwakeMode::never:
            return 2;
    }
    return 0;
}

QString RemoteSettingsPaneModel::keepAwakeCaption() const {
    return RemoteSettingsTexts::keepAwakeCaption(host_ && host_->isKeepingAwake());
}

bool RemoteSettingsPaneModel::showMenuBarItem() const {
    return settings() && settings()->remoteShowMenuBarItem();
}

// Activity rows hold text already formatted for the old locale, so they are built again.
void RemoteSettingsPaneModel::setLocale(const QLocale& locale) {
    locale_ = locale;
    updateActivity();
}

// Without a host an empty list is passed, which clears the rows of the former one.
void RemoteSettingsPaneModel::updateActivity() {
    activityRows_->setRows(host_ ? RemoteSettingsTexts::activityRows(host_->activity(), locale_)
                                 : std::vector<RemoteActivityRow>{});
    Q_EMIT activityChanged();
}

std::vector<RemotePeerRow> RemoteSettingsPaneModel::devices() const {
    std::vector<RemotePeerRow> rows;
    if (!host_) return rows;
    // The time is read once, so the relative dates of all rows are measured from the same moment.
    const auto date = now();
    for (const auto& peer : host_->pairedPeers())
        rows.push_back(RemoteSettingsTexts::peerRow(peer, host_->sessions(), date, locale_));
    return rows;
}

// The same rows as devices(), as maps whose keys are the names the view reads; renaming a key here
// breaks the view's bindings.
QVariantList RemoteSettingsPaneModel::deviceList() const {
    QVariantList list;
    for (const auto& row : devices())
        list.push_back(QVariantMap{{QStringLiteral("peerID"), row.id},
                                   {QStringLiteral("name"), row.name},
                                   {QStringLiteral("icon"), row.icon},
                                   {QStringLiteral("connected"), row.connected},
                                   {QStringLiteral("identityLine"), row.identityLine},
                                   {QStringLiteral("accessLine"), row.accessLine},
                                   {QStringLiteral("canEdit"), row.canEdit},
                                   {QStringLiteral("helpText"), row.helpText}});
    return list;
}

// Blank as soon as one device is paired. Otherwise a storage error is named first, because an
// empty list then does not prove that nothing was paired.
QString RemoteSettingsPaneModel::devicesEmptyText() const {
    if (host_ && !host_->pairedPeers().empty()) return {};
    if (host_ && host_->vaultError())
        return QStringLiteral("Paired devices can’t be loaded while remote access storage is unavailable.");
    return QStringLiteral("No paired devices yet.");
}

bool RemoteSettingsPaneModel::pairButtonEnabled() const {
    return host_ && host_->status().which == RemoteHostStatus::Case::serving;
}

// While sharing is on but the host is still starting or has failed, the button is disabled without
// this hint, since turning sharing on would not be the answer.
bool RemoteSettingsPaneModel::pairHintVisible() const {
    return !pairButtonEnabled() && !sharingEnabled();
}

// The generic word keeps the title readable when no candidate is set.
QString RemoteSettingsPaneModel::removeAlertTitle() const {
    return QStringLiteral("Remove ") +
           (removeCandidate_ ? qs(removeCandidate_->name) : QStringLiteral("device")) + QStringLiteral("?");
}

// ---- actions

void RemoteSettingsPaneModel::setSharingEnabled(bool enabled) {
    assertMainThread("RemoteSettingsPaneModel");
    tasks_.start([this, enabled]() -> ScopedTask<> {
        if (host_) co_await host_->setSharingEnabled(enabled);
    });
}

void RemoteSettingsPaneModel::retryStorage() {
    assertMainThread("RemoteSettingsPaneModel");
    tasks_.start([this]() -> ScopedTask<> {
        if (host_) co_await host_->retryStorage();
    });
}

// The title changes to copied only if the text is known to have been written; a failed attempt
// also takes back an earlier success.
void RemoteSettingsPaneModel::copyDiagnostics() {
    assertMainThread("RemoteSettingsPaneModel");
    if (!host_ || !host_->vaultDiagnostics()) return;
    const QString text = qs(*host_->vaultDiagnostics());
    bool written = false;
    if (writeClipboard_) {
        // A writer set from outside replaces the system clipboard and reports its own success.
        // Otherwise a GUI application is needed, because the clipboard belongs to it; without one,
        // written stays false.
        written = writeClipboard_(text);
    } else if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        auto* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(text);
        // setText returns nothing, so the text is read back to learn whether it arrived.
        written = clipboard->text() == text;
    }
    setCopiedDiagnostics(written);
}

void RemoteSettingsPaneModel::submitHostName() {
    assertMainThread("RemoteSettingsPaneModel");
    auto* appSettings = settings();
    if (!appSettings) return;
    appSettings->setRemoteHostName(RemoteSettingsTexts::submittedHostName(hostName_));
    appSettings->save();
    // The field is loaded from the settings again, so it shows the name as stored, without the
    // blanks or the excess that were cut off.
    setHostName(appSettings->remoteHostNameText());
}

void RemoteSettingsPaneModel::setDiscoverable(bool on) {
    assertMainThread("RemoteSettingsPaneModel");
    if (auto* appSettings = settings()) {
        appSettings->setRemoteDiscoverable(on);
        appSettings->save();
    }
}

void RemoteSettingsPaneModel::setReachFromAnywhere(bool on) {
    assertMainThread("RemoteSettingsPaneModel");
    tasks_.start([this, on]() -> ScopedTask<> {
        if (host_) co_await host_->setReachFromAnywhere(on);
    });
}

void RemoteSettingsPaneModel::setSharePhotosLibrary(bool on) {
    assertMainThread("RemoteSettingsPaneModel");
    if (auto* appSettings = settings()) {
        appSettings->setRemoteSharePhotosLibrary(on);
        appSettings->save();
    }
}

void RemoteSettingsPaneModel::setKeepAwakeIndex(int index) {
    assertMainThread("RemoteSettingsPaneModel");
    auto* appSettings = settings();
    // The range check must come before the array access, as the index comes from the caller.
    if (!appSettings || index < 0 || index > 2) return;
    static constexpr RemoteKeepAwakeMode modes[] = {RemoteKeepAwakeMode::onPower, RemoteKeepAwakeMode::always,
                                                    RemoteKeepAwakeMode::never};
    const auto mode = modes[index];
    if (appSettings->remoteKeepAwake() == mode) return;
    appSettings->setRemoteKeepAwake(mode);
    appSettings->save();
    // The host is asked to apply the mode after it has been stored; choosing the current mode
    // again returned earlier and causes neither a save nor a refresh.
    if (host_) host_->refreshKeepAwake();
}

void RemoteSettingsPaneModel::setShowMenuBarItem(bool on) {
    assertMainThread("RemoteSettingsPaneModel");
    if (auto* appSettings = settings()) {
        appSettings->setRemoteShowMenuBarItem(on);
        appSettings->save();
    }
}

void RemoteSettingsPaneModel::setCollectionEditing(const QString& peerID, bool allowed) {
    assertMainThread("RemoteSettingsPaneModel");
    // The id is copied into the task as a std::string, so it does not depend on the caller's
    // QString.
    tasks_.start([this, peer = peerID.toStdString(), allowed]() -> ScopedTask<> {
        if (host_) co_await host_->setCollectionEditing(allowed, peer);
    });
    // The box shows the stored right until the model republishes the devices.
    Q_EMIT devicesChanged();
}

// First of two steps: it only remembers the peer and lets the view ask. confirmRemoval does the
// removing and cancelRemoval forgets the peer. An unknown id changes nothing.
void RemoteSettingsPaneModel::requestRemoval(const QString& peerID) {
    assertMainThread("RemoteSettingsPaneModel");
    if (!host_) return;
    const auto& peers = host_->pairedPeers();
    const auto found = std::find_if(peers.begin(), peers.end(),
                                    [&](const TrustedPeer& peer) { return qs(peer.id) == peerID; });
    if (found == peers.end()) return;
    // A copy, so the candidate stays valid if the host's list of peers changes while the question
    // is open.
    removeCandidate_ = *found;
    Q_EMIT removeCandidateChanged();
}

// The id is copied into the task before cancelRemoval clears the candidate, so the removal does
// not need it any more. Without a candidate nothing happens.
void RemoteSettingsPaneModel::confirmRemoval() {
    assertMainThread("RemoteSettingsPaneModel");
    if (removeCandidate_)
        tasks_.start([this, peer = removeCandidate_->id]() -> ScopedTask<> {
            if (host_) co_await host_->removePeer(peer);
        });
    cancelRemoval();
}

void RemoteSettingsPaneModel::cancelRemoval() {
    assertMainThread("RemoteSettingsPaneModel");
    if (!removeCandidate_) return;
    removeCandidate_.reset();
    Q_EMIT removeCandidateChanged();
}

// Does nothing while a sheet is already open or the host is not serving, so there is at most one
// sheet at a time. The sheet is a child of the pane.
void RemoteSettingsPaneModel::openPairing() {
    assertMainThread("RemoteSettingsPaneModel");
    if (pairingSheet_ || !host_ || !pairButtonEnabled()) return;
    pairingSheet_ = new RemotePairingSheetModel(*host_, this);
    // The writer has to be in place before start, and pairingSheet_ is set before the signal, so
    // that a handler already finds the new sheet.
    if (writeClipboard_) pairingSheet_->setClipboardWriter(writeClipboard_);
    Q_EMIT showPairingChanged();
    pairingSheet_->start();
}

// Reached both on closing the sheet and from the destructor; a second call finds no sheet and
// returns.
void RemoteSettingsPaneModel::pairingClosed() {
    assertMainThread("RemoteSettingsPaneModel");
    if (!pairingSheet_) return;
    // The member is cleared before stop runs, so a nested call ends at the check above.
    // deleteLater lets a call that came from the sheet itself return before the sheet is
    // destroyed.
    auto* sheet = std::exchange(pairingSheet_, nullptr);
    sheet->stop();
    sheet->deleteLater();
    Q_EMIT showPairingChanged();
    // The withdrawal is the host model's work: it runs on when the pane goes with its sheet.
    if (host_) host_->withdrawPairingOffers();
}

}  // namespace pax
