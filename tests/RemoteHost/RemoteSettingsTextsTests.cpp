// What the remote-access pane, the pairing sheet and the tray menu show, as
// tables over their inputs: the status header, the submitted name, activity
// rows, device rows, the countdown and article, the QR image read back by a
// real scanner, and the tray's lines.

#include "PaxellonKit/Core/RemoteIdentity.h"
#include "Platform/ByteCount.h"
#include "RemoteHost/RemoteMenuBarContent.h"
#include "RemoteHost/RemotePairingSheet.h"
#include "RemoteHost/RemoteSettingsPane.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace pax::testing {
namespace {

using Case = RemoteHostStatus::Case;

// Formatting is pinned to US English, so month names and the 12-hour clock below don't depend on
// the locale of the machine running the tests.
const QLocale english(QLocale::English, QLocale::UnitedStates);

// Takes seconds since the Unix epoch: 1'765'897'445 is 16 December 2025, 15:04:05 UTC, the moment
// most cases below use as now.
RemoteDate at(double seconds) {
    return remoteDate(seconds);
}

// A storage error outranks the host's own status: the first row is serving with an address and
// still expects the warning. Without an error the status alone picks the row.
TEST(RemoteSettingsTexts, StatusHeaderTakesTheFirstRowThatApplies) {
    struct Row {
        const char* what;
        RemoteHostStatus status;
        std::optional<std::string> vaultError;
        std::vector<std::string> addresses;
        RemoteStatusHeader expected;
    };
    const QString offDetail = QStringLiteral(
        "Pair a device to browse and search this library on your local network. Turn on internet access "
        "separately to connect from elsewhere.");
    const std::vector<Row> rows{
        {"storage failure wins over serving",
         RemoteHostStatus::serving(5123),
         std::string("vault broke"),
         {"192.168.1.5"},
         {"exclamationmark.triangle", "warning", "Remote access storage unavailable", "vault broke"}},
        {"sharing switched off",
         RemoteHostStatus::blocked(RemoteHostDenial::disabled),
         std::nullopt,
         {},
         {"lock.fill", "secondary", "Not available", "Turn on sharing below."}},
        {"build may not host",
         RemoteHostStatus::blocked(RemoteHostDenial::unsupported),
         std::nullopt,
         {},
         {"lock.fill", "secondary", "Not available", "This build cannot host a library."}},
        {"serving, two addresses",
         RemoteHostStatus::serving(5123),
         std::nullopt,
         {"192.168.1.5", "10.0.0.2"},
         {"antenna.radiowaves.left.and.right", "success", "Sharing as “Studio”",
          "Reachable at 192.168.1.5:5123, 10.0.0.2:5123 on this network."}},
        {"serving, one address",
         RemoteHostStatus::serving(80),
         std::nullopt,
         {"10.1.2.3"},
         {"antenna.radiowaves.left.and.right", "success", "Sharing as “Studio”",
          "Reachable at 10.1.2.3:80 on this network."}},
        {"serving, no address",
         RemoteHostStatus::serving(5123),
         std::nullopt,
         {},
         {"antenna.radiowaves.left.and.right", "success", "Sharing as “Studio”",
          "No local network address right now."}},
        {"failed",
         RemoteHostStatus::failed("port in use"),
         std::nullopt,
         {},
         {"exclamationmark.triangle", "secondary", "Couldn't start", "port in use"}},
        {"off",
         RemoteHostStatus::off(),
         std::nullopt,
         {},
         {"antenna.radiowaves.left.and.right.slash", "secondary", "Remote access is off", offDetail}},
        {"starting",
         RemoteHostStatus::starting(),
         std::nullopt,
         {},
         {"antenna.radiowaves.left.and.right", "secondary", "Starting…", "Opening the encrypted listener."}},
    };
    for (const auto& row : rows) {
        // The name goes in for each row, yet only the serving titles may contain it.
        const auto header = RemoteSettingsTexts::statusHeader(row.status, row.vaultError,
                                                              QStringLiteral("Studio"), row.addresses);
        // Non-fatal checks, so one wrong row reports all its differing fields and the rows after
        // it still run.
        EXPECT_EQ(header.icon, row.expected.icon) << row.what;
        EXPECT_EQ(header.iconRole, row.expected.iconRole) << row.what;
        EXPECT_EQ(header.title, row.expected.title) << row.what;
        EXPECT_EQ(header.detail, row.expected.detail) << row.what;
    }
}

// Two limits apply together, 64 characters and 128 UTF-8 bytes, and whichever is reached first
// decides the cut. The cut falls between user-visible characters, never inside a joined emoji or
// between a letter and its combining accent.
TEST(RemoteSettingsTexts, SubmittedNameIsTrimmedAndCutAtCharactersAndBytes) {
    // Three emoji of 4 bytes and two joiners of 3 bytes make the 18. In UTF-16 the same character
    // is 8 units, so counting QChars would give a wrong limit.
    const QString family = QStringLiteral("👨‍👩‍👧");  // one character, 18 bytes
    const QString decomposed = QStringLiteral("e\u0301");         // one character, 3 bytes
    struct Row {
        const char* what;
        QString input;
        std::optional<QString> expected;
    };
    // The precomposed accent takes 2 bytes, so 64 of them fill 128 bytes exactly and both limits
    // meet. At 3 bytes a character, 42 make 126 and a 43rd would make 129. Seven families also
    // make 126 bytes, and an eighth would make 144.
    const std::vector<Row> rows{
        {"spaces only clear the name", QStringLiteral("    "), std::nullopt},
        {"line breaks and tabs only", QStringLiteral("\n\t \r\n"), std::nullopt},
        {"trimmed at both ends", QStringLiteral("  Studio Tower \n"), QStringLiteral("Studio Tower")},
        {"70 letters keep 64", QString(70, QLatin1Char('a')), QString(64, QLatin1Char('a'))},
        {"64 precomposed accents fit 128 bytes", QString(70, QChar(0x00E9)), QString(64, QChar(0x00E9))},
        {"decomposed accents stop at the byte limit", decomposed.repeated(70), decomposed.repeated(42)},
        {"family emoji stay whole", family.repeated(10), family.repeated(7)},
        {"60 CJK characters stop at 42", QString(60, QChar(0x5199)), QString(42, QChar(0x5199))},
        {"markup kept as text", QStringLiteral("<b>Den</b> & Co"), QStringLiteral("<b>Den</b> & Co")},
    };
    for (const auto& row : rows) {
        // No value means the name is cleared, which differs from an empty string: input that is
        // blank after trimming must come back as nullopt.
        const auto name = RemoteSettingsTexts::submittedHostName(row.input);
        EXPECT_EQ(name, row.expected) << row.what;
        // Checks the byte limit on the result itself, so a mistaken expected value in the table
        // can't hide a name that is too long.
        if (name) {
            EXPECT_LE(name->toUtf8().size(), 128) << row.what;
        }
    }
}

TEST(RemoteSettingsTexts, ActivityShowsTheTwelveNewestWithSizesAndDenials) {
    // Activity times are shown in local time, so the zone is fixed before the first one is
    // formatted. tzset makes the C library pick up the new value.
    qputenv("TZ", "UTC");
    tzset();
    std::vector<RemoteActivity> activity;
    // Thirteen entries, one more than the list shows, each a minute older than the one before.
    // Entry 1 alone has a size and entry 2 alone is denied, so each special case can be told from
    // its neighbours.
    for (int index = 0; index < 13; ++index)
        activity.push_back({"row-" + std::to_string(index), at(1'765'897'445 - index * 60), "iPad <i>",
                            "op-" + std::to_string(index), index == 1 ? 2048 : 0, index == 2});
    const auto rows = RemoteSettingsTexts::activityRows(activity, english);
    // Fatal, because the indexing below needs the rows to exist. The oldest entry, row-12, is the
    // one left out.
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows.front().id, QStringLiteral("row-0"));
    EXPECT_EQ(rows.back().id, QStringLiteral("row-11"));
    QString time = rows[0].time;
    // Locale data may put a narrow or an ordinary no-break space before PM. Both become a plain
    // space so the comparison doesn't depend on which one is in use.
    time.replace(QChar(0x202F), QLatin1Char(' ')).replace(QChar(0x00A0), QLatin1Char(' '));
    EXPECT_EQ(time, QStringLiteral("3:04 PM")) << "a time of day only, no date";
    EXPECT_EQ(rows[0].peerName, QStringLiteral("iPad <i>"));
    EXPECT_EQ(rows[0].bytes, QString()) << "no size for 0 bytes";
    // Compared with the shared formatter rather than a fixed text, so the wording of sizes can
    // change in one place. The next check keeps two empty strings from passing as equal.
    EXPECT_EQ(rows[1].bytes, formattedByteCount(2048));
    EXPECT_FALSE(rows[1].bytes.isEmpty());
    EXPECT_EQ(rows[0].opRole, QStringLiteral("secondary"));
    EXPECT_EQ(rows[2].opRole, QStringLiteral("warning")) << "denied";
    EXPECT_TRUE(RemoteSettingsTexts::activityRows({}, english).empty());
}

// A view's copy of the list, kept only through the model's change signals:
// it matches the model only if every change was announced where it happened.
struct ActivityMirror {
    // The lambdas capture this and are connected without a context object, so the connections last
    // as long as the model. The mirror must not be moved, and the model must not change after the
    // mirror is gone. Declaring the mirror after the model gives that order.
    explicit ActivityMirror(RemoteActivityListModel& model) : model(model) {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                         [this](const QModelIndex&, int first, int last) {
                             // Reads the new texts from the model while the signal is handled, so
                             // the rows must already be in place when it is emitted. Going upward
                             // keeps each insert position right: for rows 0 to 1, the second lands
                             // just after the first.
                             for (int row = first; row <= last; ++row) ops.insert(row, text(row));
                             ++inserts;
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                         [this](const QModelIndex&, int first, int last) {
                             // Both ends of the range are included, hence the + 1: removing rows 2
                             // to 3 takes two entries.
                             ops.remove(first, last - first + 1);
                             ++removes;
                         });
        QObject::connect(&model, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                             // Overwrites entries in place and counts nothing. A range reaching
                             // past the mirrored rows would index outside the list, so size
                             // changes have to be announced before it.
                             for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
                                 ops[row] = text(row);
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] {
            ops.clear();
            // Inside the constructor the bare name means the parameter, which the lambda doesn't
            // capture, so the member is reached through this.
            for (int row = 0; row < this->model.rowCount(); ++row) ops.push_back(text(row));
            ++resets;
        });
    }
    // Joins id and operation as "a:op", the same form activityTexts produces, so the two lists
    // compare directly. It goes through data() and the roles, as a view would.
    QString text(int row) const {
        const auto index = model.index(row);
        return model.data(index, RemoteActivityListModel::ActivityIDRole).toString() + QLatin1Char(':') +
               model.data(index, RemoteActivityListModel::OpRole).toString();
    }
    RemoteActivityListModel& model;
    QStringList ops;
    // These count signals, not rows: two rows inserted as one range add one.
    int inserts = 0;
    int removes = 0;
    int resets = 0;
};

std::vector<RemoteActivityRow> activityList(const QString& spec) {
    // "a b:x c": ids, with an optional operation text after a colon.
    std::vector<RemoteActivityRow> rows;
    // Skipping empty parts makes an empty spec an empty list instead of one row with an empty id.
    for (const auto& word : spec.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const auto parts = word.split(QLatin1Char(':'));
        // A word without a colon gets the operation "op", so "a b:refused" gives a:op and
        // b:refused. Two specs that differ only after the colon describe the same entry with
        // changed text.
        rows.push_back({parts[0], {}, QStringLiteral("iPad"), parts.value(1, QStringLiteral("op")), {}, {}});
    }
    return rows;
}

// Must keep the same format as ActivityMirror::text, or each comparison with the mirror fails.
QStringList activityTexts(const std::vector<RemoteActivityRow>& rows) {
    QStringList texts;
    for (const auto& row : rows) texts.push_back(row.id + QLatin1Char(':') + row.op);
    return texts;
}

// Small edits have to arrive as inserts, removals and data changes; a reset is accepted only where
// the surviving ids change order or an id repeats.
TEST(RemoteSettingsTexts, ActivityListChangesOnlyTheRowsThatChanged) {
    struct Row {
        const char* what;
        QString before;
        QString after;
        int inserts;
        int removes;
        int resets;
    };
    // Neighbouring rows go in one signal: "a b c d e" to "a b e" drops c and d as a single
    // removal. With "b c d" to "a b c" the insert at the top and the removal at the end are
    // separate signals. A changed text moves no counter, so only the mirror's contents show that
    // it was announced.
    const std::vector<Row> rows{
        {"first entry", "", "a", 1, 0, 0},
        {"newest on top while full: one in, the oldest out", "b c d", "a b c", 1, 1, 0},
        {"two new at once", "c d", "a b c d", 1, 0, 0},
        {"a gap in the middle", "a b c d e", "a b e", 0, 1, 0},
        {"cleared", "a b", "", 0, 1, 0},
        {"same ids, a text changed", "a b", "a b:refused", 0, 0, 0},
        {"unchanged", "a b c", "a b c", 0, 0, 0},
        {"order changed", "a b c", "c a b", 0, 0, 1},
        {"a repeated id", "a", "b b a", 0, 0, 1},
    };
    for (const auto& row : rows) {
        RemoteActivityListModel model;
        // Filled before the mirror and the spy attach, so the starting rows count neither as
        // inserts nor as a size change.
        model.setRows(activityList(row.before));
        ActivityMirror mirror(model);
        // The mirror has seen no signals yet, so it is given the starting rows by hand. From here
        // on it changes only through signals.
        mirror.ops = activityTexts(model.rows());
        QSignalSpy count(&model, &RemoteActivityListModel::countChanged);
        model.setRows(activityList(row.after));
        EXPECT_EQ(activityTexts(model.rows()), activityTexts(activityList(row.after))) << row.what;
        // The model can hold the right rows and still fail here, if a change was not announced or
        // was announced at the wrong position.
        EXPECT_EQ(mirror.ops, activityTexts(model.rows())) << row.what;
        EXPECT_EQ(mirror.inserts, row.inserts) << row.what;
        EXPECT_EQ(mirror.removes, row.removes) << row.what;
        EXPECT_EQ(mirror.resets, row.resets) << row.what;
        // The size signal follows the net result. One in and one out keeps three rows and stays
        // silent, as does the reset for a new order, while the repeated id goes from one row to
        // three and signals once.
        const bool resized = activityList(row.before).size() != activityList(row.after).size();
        EXPECT_EQ(count.count(), resized ? 1 : 0) << row.what;
    }
}

TEST(RemoteSettingsTexts, DeviceRowsFollowClassSessionsDatesAndRights) {
    const RemoteIdentity tablet;
    const RemoteIdentity laptop;
    const auto now = at(1'765'897'445);  // 16 Dec 2025 15:04:05 UTC
    // No last-seen date and the default rights, which don't include editing collections. The
    // pairing moment is noon UTC on 15 December 2025, so its month and year are the same in any
    // time zone.
    TrustedPeer ipad{"peer-ipad",
                     "Ana's iPad",
                     "iPad",
                     tablet.publicIdentity(),
                     at(1'765'800'000),
                     std::nullopt,
                     TrustedPeer::defaultRights()};
    TrustedPeer mac{"peer-mac",
                    "Desk & Co",
                    "Mac",
                    laptop.publicIdentity(),
                    at(1'765'800'000),
                    now - std::chrono::minutes(5),
                    TrustedPeer::defaultRights()};
    // The call returns the changed peer, so the result has to be assigned back.
    mac = mac.withCollectionEditing(true);
    // Both sessions belong to the Mac and carry the name "Desk", while the stored peer is "Desk &
    // Co". The row must match by peer id and show the stored name.
    const std::vector<RemoteSessionInfo> sessions{{"s1", "peer-mac", "Desk", now, "10.0.0.9:1"},
                                                  {"s2", "peer-mac", "Desk", now, "10.0.0.9:2"}};

    const auto tabletRow = RemoteSettingsTexts::peerRow(ipad, sessions, now, english);
    EXPECT_EQ(tabletRow.icon, QStringLiteral("ipad"));
    EXPECT_FALSE(tabletRow.connected);
    const QString pairedDate = RemoteSettingsTexts::abbreviatedDate(ipad.pairedAt, english);
    // The whole line is compared, so a stray separator or an empty last-seen part would fail.
    EXPECT_EQ(tabletRow.identityLine,
              QString::fromStdString(tablet.fingerprint()) + QStringLiteral(" · paired ") + pairedDate)
        << "never seen: the line ends after the pairing date";
    EXPECT_TRUE(pairedDate.contains(QStringLiteral("Dec"))) << pairedDate.toStdString();
    EXPECT_TRUE(pairedDate.contains(QStringLiteral("2025"))) << pairedDate.toStdString();
    EXPECT_FALSE(pairedDate.contains(QLatin1Char(':'))) << "no time";
    EXPECT_FALSE(tabletRow.canEdit);
    EXPECT_EQ(tabletRow.accessLine,
              QStringLiteral("Access: view only (browse, search, full-size images, originals, video)"));
    // The help text takes in the device name as plain text, apostrophe included.
    EXPECT_EQ(tabletRow.helpText,
              QStringLiteral("Lets Ana's iPad create, rename and delete collections and add "
                             "or remove photos. Everything else it can do is read-only."));

    const auto laptopRow = RemoteSettingsTexts::peerRow(mac, sessions, now, english);
    EXPECT_EQ(laptopRow.icon, QStringLiteral("iphone")) << "any other class, a computer too";
    EXPECT_TRUE(laptopRow.connected) << "two sessions, one badge";
    EXPECT_TRUE(laptopRow.identityLine.endsWith(QStringLiteral(" · last seen 5 minutes ago")))
        << laptopRow.identityLine.toStdString();
    EXPECT_TRUE(laptopRow.canEdit);
    EXPECT_EQ(laptopRow.accessLine,
              QStringLiteral("Access: view everything, and create and edit collections"));
    EXPECT_EQ(laptopRow.name, QStringLiteral("Desk & Co"));

    // The icon follows the device class alone and stays the same with no sessions.
    EXPECT_EQ(RemoteSettingsTexts::peerRow(ipad, {}, now, english).icon, QStringLiteral("ipad"));
    TrustedPeer pro = ipad;
    // The class is matched whatever its case and with further words after it.
    pro.deviceClass = "IPAD PRO";
    EXPECT_EQ(RemoteSettingsTexts::peerRow(pro, {}, now, english).icon, QStringLiteral("ipad"));
}

// Each text begins with its own separator, so it can be appended straight to the pairing date. A
// device that was never seen gives an empty string and leaves no dangling dot.
TEST(RemoteSettingsTexts, LastSeenIsNamedAndWide) {
    const auto now = at(1'765'897'445);
    struct Row {
        std::chrono::seconds ago;
        const char* expected;
    };
    // A distance of one day or one year gets a name instead of a number: 30 hours is "yesterday"
    // and 400 days is "last year". Other distances keep the number with the unit written out.
    for (const auto& row : std::vector<Row>{{std::chrono::minutes(5), " · last seen 5 minutes ago"},
                                            {std::chrono::hours(30), " · last seen yesterday"},
                                            {std::chrono::hours(3), " · last seen 3 hours ago"},
                                            {std::chrono::days(3), " · last seen 3 days ago"},
                                            {std::chrono::days(400), " · last seen last year"}})
        EXPECT_EQ(RemoteSettingsTexts::lastSeenText(now - row.ago, now, english),
                  QString::fromUtf8(row.expected));
    EXPECT_EQ(RemoteSettingsTexts::lastSeenText(std::nullopt, now, english), QString());
}

TEST(RemoteSettingsTexts, KeepAwakeCaptionAddsTheNoteWhileKeptAwake) {
    const QString plain = RemoteSettingsTexts::keepAwakeCaption(false);
    EXPECT_TRUE(plain.startsWith(QStringLiteral("A sleeping computer can't be reached.")));
    // The note is added to the unchanged caption and brings its own leading space.
    EXPECT_EQ(RemoteSettingsTexts::keepAwakeCaption(true),
              plain + QStringLiteral(" This computer is being kept awake now."));
}

TEST(RemotePairingSheetTexts, CountdownAndArticle) {
    const auto now = at(1'765'897'445);
    struct Countdown {
        double left;
        const char* expected;
    };
    // Part seconds are dropped, not rounded: 599.9 shows 9:59 and 0.5 already shows 0:00. Times
    // past the end stay at 0:00. Minutes don't roll over into hours, so 3725 seconds is 62 minutes
    // and 5 seconds, "62:05".
    for (const auto& row : std::vector<Countdown>{
             {600, "10:00"}, {599.9, "9:59"}, {59, "0:59"}, {0.5, "0:00"}, {-30, "0:00"}, {3725, "62:05"}})
        EXPECT_EQ(RemotePairingSheetModel::remainingText(now + std::chrono::duration<double>(row.left), now),
                  QString::fromLatin1(row.expected))
            << row.left;
    struct Article {
        const char* deviceClass;
        const char* expected;
    };
    // The first letter decides, in either case, and Y counts as a consonant. An empty class gives
    // "A " with its trailing space instead of failing.
    for (const auto& row : std::vector<Article>{{"iPad", "An iPad"},
                                                {"Mac", "A Mac"},
                                                {"", "A "},
                                                {"Umbrella", "An Umbrella"},
                                                {"ereader", "An ereader"},
                                                {"Yoke", "A Yoke"}})
        EXPECT_EQ(RemotePairingSheetModel::deviceWithArticle(QString::fromLatin1(row.deviceClass)),
                  QString::fromLatin1(row.expected));
}

TEST(RemotePairingSheetTexts, QRImageReadsBackAsExactlyTheLink) {
    const QString link = QStringLiteral(
        "paxellon://pair#eyJ2IjoiNCIsImhvc3QiOiJTdHVkaW8iLCJlbmRwb2ludHMiOlsiMTAuMC4wLjI6NTEyMyJdfQ");
    const QImage image = RemotePairingSheetModel::qrImage(link);
    // Fatal, since the pixel reads below need a real image.
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), image.height());
    EXPECT_EQ(image.width() % 8, 0) << "8 pixels a module";
    // The four-module quiet zone is white all round.
    for (int offset = 0; offset < 32; ++offset) {
        // Four modules of 8 pixels make the 32 offsets. The middle row is sampled from the left
        // edge here and from the right edge in the next check.
        EXPECT_EQ(image.pixel(offset, image.height() / 2), qRgb(255, 255, 255));
        EXPECT_EQ(image.pixel(image.width() - 1 - offset, image.height() / 2), qRgb(255, 255, 255));
    }
    EXPECT_EQ(image.pixel(32, 32), qRgb(0, 0, 0)) << "a finder pattern's corner right after the quiet zone";
    const auto folder = makeScratchFolder("paxellon-qr-");
    const QString file = QString::fromStdString((folder / "invite.png").string());
    // The scanner reads from disk, so nothing after this makes sense unless the file was written.
    ASSERT_TRUE(image.save(file, "PNG"));
    QProcess scanner;
    // The raw option prints the bare content without the code type in front, and -q drops the
    // status messages, so the output can be compared with the link. zbarimg has to be on the PATH.
    scanner.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), file});
    // Gives up after 30 seconds, and also fails if the program could not be started. The exit code
    // is read only once the process has ended.
    ASSERT_TRUE(scanner.waitForFinished(30'000));
    EXPECT_EQ(scanner.exitCode(), 0) << scanner.readAllStandardError().toStdString();
    // The scanner ends its output with a line break, which is trimmed before comparing.
    EXPECT_EQ(QString::fromUtf8(scanner.readAllStandardOutput()).trimmed(), link);

    EXPECT_TRUE(RemotePairingSheetModel::qrImage(QString()).isNull());
    // Lowercase letters need byte mode, where the largest QR code holds 2953 bytes, so 8000 can't
    // fit and the result is a null image.
    EXPECT_TRUE(RemotePairingSheetModel::qrImage(QString(8000, QLatin1Char('x'))).isNull())
        << "too long for a code";
}

TEST(RemoteMenuBarContentTests, ConnectedNamesOnePerDevice) {
    const RemoteIdentity one;
    const RemoteIdentity two;
    // The id "a" appears twice on purpose: the first entry's name must win.
    std::vector<TrustedPeer> peers{
        {"a", "Ana's iPad", "iPad", one.publicIdentity(), at(0), std::nullopt, {}},
        {"b", "Ben & Co", "Mac", two.publicIdentity(), at(0), std::nullopt, {}},
        {"a", "Second name", "iPad", one.publicIdentity(), at(0), std::nullopt, {}},
    };
    // Device "a" has two sessions but is listed once. "gone" matches no stored peer, so its
    // session name is used, and "b" has an empty session name, so the stored one must be found.
    const std::vector<RemoteSessionInfo> sessions{{"1", "a", "session name", at(0), ""},
                                                  {"2", "a", "session name", at(0), ""},
                                                  {"3", "gone", "Old Phone", at(0), ""},
                                                  {"4", "b", "", at(0), ""}};
    const auto names = RemoteMenuBarContent::connectedDeviceNames(peers, sessions);
    // The order is that of each device's first session.
    EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("Ana's iPad"), QStringLiteral("Old Phone"),
                                           QStringLiteral("Ben & Co")}));
    // Stored peers without a session are not listed.
    EXPECT_TRUE(RemoteMenuBarContent::connectedDeviceNames(peers, {}).empty());
}

// Dividers become "---", so their number and position are compared along with the texts.
QStringList menuTexts(const QList<SharingMenuLine>& lines) {
    QStringList texts;
    for (const auto& line : lines) texts.push_back(line.divider ? QStringLiteral("---") : line.text);
    return texts;
}

TEST(RemoteMenuBarContentTests, LinesFollowTheTable) {
    using Inputs = RemoteMenuBarContent::Inputs;
    struct Row {
        const char* what;
        Inputs inputs;
        QStringList expected;
    };
    // The base case for both network lines: serving with an address, and the relay enabled and up
    // with no problem text.
    Inputs servingOne{QStringLiteral("Studio"),
                      Case::serving,
                      true,
                      true,
                      std::nullopt,
                      true,
                      {QStringLiteral("Ana's iPad")},
                      true,
                      RemoteKeepAwakeMode::onPower};
    // Differs from the case above in the relay and the address. An enabled relay that is not up
    // and has no problem text reads as "connecting…", and serving without an address has its own
    // wording.
    Inputs failedRelay{QStringLiteral("Framework · Intel Core i7"),
                       Case::serving,
                       false,
                       true,
                       std::nullopt,
                       false,
                       {},
                       false,
                       RemoteKeepAwakeMode::always};
    // A problem text is present, yet the disabled relay wins and the line says "off". The host is
    // still starting, so the local line says "not sharing" although there is an address.
    Inputs relayOff{QStringLiteral("Studio"),
                    Case::starting,
                    false,
                    false,
                    std::string("lease refused"),
                    true,
                    {QStringLiteral("A"), QStringLiteral("B")},
                    false,
                    RemoteKeepAwakeMode::never};
    // Both relay flags are true as in the first case, so the problem text alone turns the line
    // into "unavailable".
    Inputs problem{QStringLiteral("Studio"),     Case::off, true, true,
                   std::string("lease refused"), true,      {},   false,
                   RemoteKeepAwakeMode::onPower};
    // When the computer is not being kept awake, the mode supplies the reason: onPower adds "(on
    // battery)", never adds "(keep-awake is off)", and always adds nothing. Device names are
    // indented by four spaces, and with no devices the count line is followed directly by the
    // divider.
    const std::vector<Row> rows{
        {"serving, reachable, one device",
         servingOne,
         {"Sharing as “Studio”", "Local network: reachable", "Internet: reachable", "---",
          "1 device connected", "    Ana's iPad", "---", "Keeping this computer awake", "---"}},
        {"relay enabled but failed without a problem, no address",
         failedRelay,
         {"Sharing as “Framework · Intel Core i7”", "Local network: no address right now",
          "Internet: connecting…", "---", "No devices connected", "---", "Computer may sleep", "---"}},
        {"relay off whatever its state",
         relayOff,
         {"Sharing as “Studio”", "Local network: not sharing", "Internet: off", "---", "2 devices connected",
          "    A", "    B", "---", "Computer may sleep (keep-awake is off)", "---"}},
        {"a relay problem",
         problem,
         {"Sharing as “Studio”", "Local network: not sharing", "Internet: unavailable", "---",
          "No devices connected", "---", "Computer may sleep (on battery)", "---"}},
    };
    // Whole lists are compared, so an extra, missing or misplaced line fails, including the
    // divider that closes each list.
    for (const auto& row : rows)
        EXPECT_EQ(menuTexts(RemoteMenuBarContent::lines(row.inputs)), row.expected) << row.what;
}

}  // namespace
}  // namespace pax::testing
