// Settings > Remote Access through its view, over the real host model on
// 127.0.0.1: what each control shows, Return saves the name while typing
// alone does not, Pair a Device opens the sheet with its code, Escape closes
// it and withdraws the code, and the pane and sheet are drawn in the theme.
// With PAXELLON_SCREENSHOT_DIR set, the frames are kept there.

#include "../HostModelTestSupport.h"

#include "PaxellonKit/Core/TrustVault.h"
#include "RemoteHost/RemotePairingSheet.h"
#include "RemoteHost/RemoteSettingsPane.h"
#include "Shell/ApplicationTheme.h"
#include "support/Eventually.h"
#include "support/PlainTextChecks.h"
#include "support/ViewHarness.h"

#include "PaxellonKit/Core/RelayAdmission.h"
#include "RemoteHost/RemoteQrCode.h"
#include "support/TestSupport.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QAccessible>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>

#include <cstdlib>
#include <set>

// Drives the remote-access settings page and its pairing sheet in a rendered window: clicks and
// keys go in through the view harness, and results are read back from item properties, the pane
// model, the host model and the pixels of grabbed frames. One fixture loads the pane straight
// away; the one derived from it leaves loading to each test, so that window size and stored peers
// can be settled first. Host work finishes asynchronously, so tests wait with eventually on the
// model and then settle the view before reading items. Both static plugins have to be linked in
// here because the QML strings import their modules.
Q_IMPORT_QML_PLUGIN(Paxellon_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Paxellon_RemoteHostPlugin)

namespace pax::testing {
namespace {

// Colours Qt's controls draw with when nothing styles them.
int unstyledPixels(const QImage& image) {
    // These are exact values. An edge pixel blended between two colours is counted only if it
    // happens to land on one of them.
    static const std::set<QRgb> colours = {
        qRgb(0xe0, 0xe0, 0xe0), qRgb(0xf6, 0xf6, 0xf6), qRgb(0xe4, 0xe4, 0xe4), qRgb(0xbd, 0xbd, 0xbd),
        qRgb(0xef, 0xef, 0xef), qRgb(0xef, 0xeb, 0xe7), qRgb(0xfc, 0xfc, 0xfc), qRgb(0xf0, 0xf0, 0xf0)};
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (colours.contains(
                    qRgb(qRed(image.pixel(x, y)), qGreen(image.pixel(x, y)), qBlue(image.pixel(x, y)))))
                ++count;
    return count;
}

// Holds one pane model and one view for each test. The view's QML refers to the pane through a raw
// pointer, so the pane must outlive whatever the view has loaded.
class RemotePaneView : public HostModelTest {
protected:
    void SetUp() override {
        // The base class comes first because the pane model is built from its host model and its
        // store.
        HostModelTest::SetUp();
        pane = std::make_unique<RemoteSettingsPaneModel>(*model, store());
        pane->setComputerDescription(QStringLiteral("Framework · Intel Core i7"));
        // Stands in for the system clipboard. The text lands in a member that the test compares
        // with the invite link, and returning true reports success, after which the copy button is
        // expected to read "Copied".
        pane->setClipboardWriter([this](QString text) {
            copied = text;
            return true;
        });
        // Theme and context property are set before load, since the loaded text reads the theme's
        // background colour and binds paneModel as it is created.
        applyApplicationTheme(view->engine());
        view->setContextObject(QStringLiteral("paneModel"), pane.get());
        view->load(
            QStringLiteral("import QtQuick\nimport Paxellon.Shell\nimport Paxellon.RemoteHost\n"
                           "Rectangle { color: DrevanTheme.background; width: 540; height: 1500\n"
                           "RemoteSettingsPane { anchors.fill: parent; model: paneModel } }"));
        settle();
    }
    void TearDown() override {
        // Taken down in the reverse order of use: the view holds a pointer to the pane, and the
        // pane holds a reference to the host model that the base class cleans up.
        view.reset();
        pane.reset();
        HostModelTest::TearDown();
    }
    void settle() {
        // Rendering a frame polishes the items, and the new layout can itself post events or move
        // other items. Later rounds pick those up, so that positions and texts read afterwards
        // have come to rest.
        for (int round = 0; round < 3; ++round) {
            ViewHarness::settle();
            view->grab();
        }
    }
    QString text(const char* name) { return view->text(QString::fromLatin1(name)); }
    bool visible(const char* name) { return view->visible(QString::fromLatin1(name)); }
    QString accessibleName(const char* name) {
        auto* face = QAccessible::queryAccessibleInterface(view->item(QString::fromLatin1(name)));
        // An item without an accessible interface gives an empty string, so a comparison with the
        // expected name fails instead of crashing.
        return face ? face->text(QAccessible::Name) : QString();
    }
    QImage keep(const char* name) {
        // The frame is grabbed once and returned whether or not it is saved, so the pixels a test
        // checks are the same ones that end up in the folder. An unset or empty variable skips the
        // saving.
        const QImage frame = view->grab();
        if (const char* folder = std::getenv("PAXELLON_SCREENSHOT_DIR"); folder && *folder)
            frame.save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + QString::fromLatin1(name) +
                       QStringLiteral(".png"));
        return frame;
    }

    std::unique_ptr<RemoteSettingsPaneModel> pane;
    // Declared after the pane so that, with members destroyed in reverse order, the view also goes
    // first if TearDown has not reset them.
    std::unique_ptr<ViewHarness> view = std::make_unique<ViewHarness>();
    QString copied;
};

TEST_F(RemotePaneView, OffShowsTheOffStateAndNothingToPair) {
    // Nothing has turned sharing on, so these lines describe the resting state: the switch is
    // unchecked, pairing is disabled with a hint beside it, and the rows that need a running host
    // are hidden.
    EXPECT_EQ(text("statusTitle"), QStringLiteral("Remote access is off"));
    EXPECT_FALSE(view->property(QStringLiteral("shareLibrary"), "checked").toBool());
    EXPECT_FALSE(visible("storageRow"));
    EXPECT_FALSE(view->enabled(QStringLiteral("pairDevice")));
    EXPECT_TRUE(visible("pairHint"));
    EXPECT_EQ(text("devicesEmpty"), QStringLiteral("No paired devices yet."));
    EXPECT_TRUE(visible("activityEmpty"));
    EXPECT_FALSE(visible("fingerprintRow"));
    EXPECT_FALSE(visible("sharePhotos"));
    EXPECT_FALSE(visible("reachStatus"));
    // With no name stored, the computer description given in SetUp appears as the field's
    // placeholder, not as its text.
    EXPECT_EQ(view->property(QStringLiteral("hostName"), "placeholderText").toString(),
              QStringLiteral("Framework · Intel Core i7"));
    EXPECT_EQ(accessibleName("shareLibrary"), QStringLiteral("Share this library with paired devices"));
    const QImage frame = keep("remote-pane-off");
    // A single control that fell back to Qt's default drawing would put some of its greys into the
    // frame and raise the count above zero.
    EXPECT_EQ(unstyledPixels(frame), 0);
}

TEST_F(RemotePaneView, ReturnSavesTheNameTypingAloneDoesNot) {
    view->click(QStringLiteral("hostName"));
    // The two leading spaces test trimming, and the ampersand and tags test that a name is never
    // taken for markup.
    view->typeText(QStringLiteral("  Den & <b>Co</b>"));
    settle();
    // The draft lives in the pane model with its spaces intact while the stored setting is still
    // unset, so the two can be told apart until Return is pressed.
    EXPECT_FALSE(settings.remoteHostName().has_value()) << "typing stores nothing";
    EXPECT_EQ(pane->hostName(), QStringLiteral("  Den & <b>Co</b>"));
    view->key(Qt::Key_Return);
    settle();
    // Saving trims: "  Den & <b>Co</b>" is stored without its two leading spaces, and the field is
    // rewritten to the stored form. The tags stay as ordinary characters.
    EXPECT_EQ(settings.remoteHostName(), std::optional<QString>(QStringLiteral("Den & <b>Co</b>")));
    EXPECT_EQ(view->property(QStringLiteral("hostName"), "text").toString(),
              QStringLiteral("Den & <b>Co</b>"));
    EXPECT_TRUE(text("discoverableCaption").startsWith(QStringLiteral("Advertises “Den & <b>Co</b>” with")));
    // Qt's Text item detects markup by default and would turn the tags into bold type, so the
    // format has to be plain wherever a user's name is shown.
    EXPECT_EQ(view->property(QStringLiteral("discoverableCaption"), "textFormat").toInt(), Qt::PlainText);
}

TEST_F(RemotePaneView, SharingOpensTheSheetAndEscapeWithdrawsItsCode) {
    // Fixes the address the status line will name, so that the expected text does not depend on
    // the network interfaces of the machine running the test. Only the port is read from the
    // running host.
    model->setLocalAddressesOverride(std::vector<std::string>{"192.168.1.5"});
    const RemoteIdentity laptop;
    // The peer and two log entries are in place before sharing starts, so the first serving frame
    // already has a device row and activity to show.
    storePeer(laptop, "Ben & <i>Co</i>", true);
    model->logActivity("Ana's iPad", "library.snapshot", 4096, false);
    model->logActivity("Ana's iPad", "create collection refused (view only)", 0, true);
    view->click(QStringLiteral("shareLibrary"));
    // The click only begins the start-up. The port and the vault's identity are read below, so the
    // test stops here if the host never reaches the serving state.
    ASSERT_TRUE(eventually([&] { return model->status().which == RemoteHostStatus::Case::serving; }));
    settle();
    EXPECT_TRUE(view->property(QStringLiteral("shareLibrary"), "checked").toBool());
    EXPECT_EQ(text("statusTitle"), QStringLiteral("Sharing as “Framework · Intel Core i7”"));
    EXPECT_EQ(text("statusDetail"), QStringLiteral("Reachable at 192.168.1.5:") +
                                        QString::number(model->status().port) +
                                        QStringLiteral(" on this network."));
    EXPECT_TRUE(visible("fingerprintRow"));
    EXPECT_EQ(text("fingerprint"), QString::fromStdString(model->vault()->identity().fingerprint()));
    EXPECT_FALSE(visible("pairHint"));
    EXPECT_FALSE(visible("devicesEmpty"));
    EXPECT_EQ(text("deviceName-0"), QStringLiteral("Ben & <i>Co</i>"));
    EXPECT_EQ(view->property(QStringLiteral("deviceName-0"), "textFormat").toInt(), Qt::PlainText);
    // The edit box's help names the device as written.
    const QString peerName = QStringLiteral("Ben & <i>Co</i>");
    EXPECT_TRUE(
        drawnAsWritten(textItemShowing(view->find(QStringLiteral("deviceEditHelp-0")), peerName), peerName));
    // Checked before any session is opened, so that the mark appearing further down can be put
    // down to the connection.
    EXPECT_FALSE(visible("deviceConnected-0"));
    EXPECT_TRUE(view->property(QStringLiteral("deviceEdit-0"), "checked").toBool());
    EXPECT_EQ(text("deviceAccess-0"),
              QStringLiteral("Access: view everything, and create and edit collections"));
    auto session = openSession(laptop);
    // The condition settles the view on each try, because the row changes only after the view has
    // handled the host's news.
    ASSERT_TRUE(eventually([&] {
        ViewHarness::settle();
        return visible("deviceConnected-0");
    }));
    // The list runs newest first. The snapshot was logged first and the refusal second; the
    // connection then adds a third entry at index 0, which pushes the refusal to 1 and the
    // snapshot to 2.
    EXPECT_EQ(text("activityOp-2"), QStringLiteral("library.snapshot"));
    // The snapshot was logged with 4096 bytes and shows a size. The refusal was logged with 0, and
    // its size is hidden.
    EXPECT_TRUE(visible("activityBytes-2"));
    EXPECT_FALSE(visible("activityBytes-1"));
    EXPECT_EQ(text("activityOp-0"), QStringLiteral("connected"));
    EXPECT_EQ(view->property(QStringLiteral("activityOp-1"), "color").value<QColor>(), QColor(255, 204, 0))
        << "a denied operation in the warning colour";
    EXPECT_EQ(unstyledPixels(keep("remote-pane-serving")), 0);

    ASSERT_TRUE(view->enabled(QStringLiteral("pairDevice")));
    view->click(QStringLiteral("pairDevice"));
    // The invite is made asynchronously after the click, and the sheet's countdown, code and link
    // depend on it.
    ASSERT_TRUE(eventually([&] { return model->invite().has_value(); }));
    settle();
    // A Qt Quick popup is visible from the start of its enter transition but counts as opened only
    // at the end, so either one is accepted here.
    EXPECT_TRUE(view->property(QStringLiteral("pairingSheet"), "opened").toBool() ||
                view->property(QStringLiteral("pairingSheet"), "visible").toBool());
    EXPECT_GE(view->property(QStringLiteral("pairingSheet"), "width").toReal(), 460);
    EXPECT_EQ(text("inviteTitle"), QStringLiteral("Pair a Device"));
    EXPECT_TRUE(text("inviteCountdown").startsWith(QStringLiteral("Works once · expires in ")));
    EXPECT_TRUE(view->property(QStringLiteral("inviteQR"), "valid").toBool());
    EXPECT_EQ(accessibleName("inviteQR"), QStringLiteral("Pairing QR code"));
    EXPECT_EQ(accessibleName("inviteCountdown"), text("inviteCountdown"));
    EXPECT_FALSE(view->enabled(QStringLiteral("inviteOverInternet")));
    view->click(QStringLiteral("copyLink"));
    settle();
    // The captured text is compared with the model's own link, which proves that the button copies
    // the whole link and not a shortened form shown on the sheet.
    EXPECT_EQ(copied, model->inviteLink());
    EXPECT_EQ(text("copyLink"), QStringLiteral("Copied"));
    // The sheet is drawn on the raised surface, the code on white with its quiet zone.
    const QImage sheetFrame = keep("remote-pairing-sheet");
    // Three pixels in from the item's corner lies inside the quiet zone, the blank margin a
    // scanner needs, so the pixel is white whatever the code contains.
    const QPoint qrCorner = view->scenePoint(QStringLiteral("inviteQR"), QPointF(3, 3));
    EXPECT_EQ(sheetFrame.pixel(qrCorner), qRgb(255, 255, 255));
    // Two pixels in from the title's corner the expected colour is the sheet's surface, not the
    // text's, which shows what the title is drawn on.
    const QPoint title = view->scenePoint(QStringLiteral("inviteTitle"), QPointF(2, 2));
    EXPECT_EQ(sheetFrame.pixel(title), qRgb(36, 36, 38));

    view->key(Qt::Key_Escape);
    settle();
    // The flag and the sheet change as soon as the key is handled, while the invite is withdrawn
    // by asynchronous work. That is why the last check waits and these two do not.
    EXPECT_FALSE(pane->showPairing());
    EXPECT_FALSE(view->property(QStringLiteral("pairingSheet"), "visible").toBool());
    ASSERT_TRUE(eventually([&] { return !model->invite().has_value(); })) << "the clean-up ran";
}

// The settings window as the application makes it: 720 × 580, the pane
// beside the 185-pixel column of pages.
class SettingsWindowPaneView : public RemotePaneView {
protected:
    void SetUp() override {
        // Calls the grandparent's SetUp on purpose: the parent's would load the 540-pixel page
        // before a test could choose its size. The inherited TearDown still applies, as it resets
        // the same members.
        HostModelTest::SetUp();
        pane = std::make_unique<RemoteSettingsPaneModel>(*model, store());
        pane->setComputerDescription(QStringLiteral("Framework · Intel Core i7"));
        applyApplicationTheme(view->engine());
        view->setContextObject(QStringLiteral("paneModel"), pane.get());
    }
    // The Loader's width is bound to its parent's, so the pane gets 720 - 185 = 535 pixels at
    // first and follows when a test changes the root's width later.
    void load(int width = 720, int height = 580) {
        // Made by a loader of the page's size, as the settings window makes its pages.
        view->load(
            QStringLiteral("import QtQuick\nimport Paxellon.Shell\nimport Paxellon.RemoteHost\n"
                           "Rectangle { color: DrevanTheme.background; width: %1; height: %2\n"
                           "Loader { x: 185; width: parent.width - 185; height: parent.height\n"
                           "sourceComponent: Component { RemoteSettingsPane { model: paneModel } } } }")
                .arg(width)
                .arg(height));
        settle();
    }
    // The item's rectangle in the window.
    QRectF sceneRect(const char* name) {
        auto* item = view->item(QString::fromLatin1(name));
        // Items nested under different parents can be compared only in a common coordinate system,
        // so the rectangle is mapped to the scene.
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }
    // The pairing sheet's, which lies on the window's overlay.
    QRectF sheetRect() {
        // A popup is not an item and has no mapping to the scene. Its own x and y serve instead,
        // being relative to the overlay that covers the window.
        QObject* sheet = view->find(QStringLiteral("pairingSheet"));
        return QRectF(sheet->property("x").toReal(), sheet->property("y").toReal(),
                      sheet->property("width").toReal(), sheet->property("height").toReal());
    }
    // What zbarimg reads in a frame, as a phone's camera would see the screen.
    QString decoded(const QImage& frame) {
        const auto folder = makeScratchFolder("paxellon-pane-qr-");
        const QString file = QString::fromStdString((folder / "frame.png").string());
        EXPECT_TRUE(frame.save(file, "PNG"));
        QProcess scanner;
        // With --raw the scanner prints the bare data without the name of the code type in front,
        // and -q leaves out its statistics, so the output can be compared directly with a link.
        scanner.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), file});
        // This also fails when zbarimg cannot be started, so a machine without the tool gets a
        // failed expectation and not just an empty string.
        EXPECT_TRUE(scanner.waitForFinished(60'000));
        std::filesystem::remove_all(folder);
        // The scanner ends its output with a newline, which would spoil the exact comparison.
        return QString::fromUtf8(scanner.readAllStandardOutput()).trimmed();
    }
};

// An internet invite's link (about 1,460 characters: a relay route with its
// admission and a signed relay pass) drawn in the pairing sheet is read back
// whole by zbarimg from the window's own pixels: whole pixels a module, at
// least two, the sheet as wide as the code needs.
TEST_F(SettingsWindowPaneView, AnInternetInvitesCodeReadsBackFromTheScreen) {
    load();
    startSharing();
    pane->openPairing();
    // The pane's own invite must have arrived first. Otherwise it could come in later and replace
    // the one set by hand below.
    ASSERT_TRUE(eventually([&] { return model->invite().has_value(); }));
    const auto identity = model->vault()->identity();
    // The host ID is derived from the same identity that signs the invite. The filler pass has 6 +
    // 264 + 1 + 86 = 357 characters, which gives the link its length and so the code its density.
    const RelayRoute route{"https://relay.paxellon.example",
                           RelayAdmission::hostID(identity.signingPublicKey()),
                           "QXRA1." + std::string(264, 'a') + "." + std::string(86, 'b')};
    const auto invite = PairingInvite::relayInvite("Framework · Intel Core i7", model->status().port, route,
                                                   identity, model->now());
    model->setInvite(invite);
    settle();
    const QString link = QString::fromStdString(invite.linkText());
    ASSERT_EQ(text("inviteTitle"), QStringLiteral("Invite over the Internet"));
    EXPECT_GE(view->property(QStringLiteral("inviteQR"), "modulePixels").toInt(),
              RemoteQrCode::minimumModulePixels)
        << link.size() << " characters";
    const QImage frame = keep("remote-pairing-sheet-internet");
    EXPECT_EQ(decoded(frame), link) << link.size() << " characters";
    const QRectF sheet = sheetRect();
    // The sheet grows with the code, so its edges are checked against the 720-pixel window: a code
    // running off the side could not be scanned.
    EXPECT_GE(sheet.left(), 0);
    EXPECT_LE(sheet.right(), 720);

    // The same-network code is read back too.
    runToEnd(model->createInvite());
    settle();
    EXPECT_EQ(decoded(keep("remote-pairing-sheet-local")), model->inviteLink());
}

// The approval is as tall as what it shows: Deny and Allow end the sheet,
// with no room left under them beyond its padding.
TEST_F(SettingsWindowPaneView, TheApprovalSheetEndsUnderItsButtons) {
    load(720, 900);
    startSharing();
    pane->openPairing();
    ASSERT_TRUE(eventually([&] { return model->invite().has_value(); }));
    const RemoteIdentity laptop;
    // Shared between the test and the coroutine, so the place for the answer still exists if a
    // failed assertion ends the test while the approval is pending.
    auto decision = std::make_shared<std::optional<bool>>();
    // Everything is passed as a parameter and nothing is captured: parameters are copied into the
    // coroutine's frame, whereas captures would die with the temporary lambda at the end of this
    // statement, before the user's answer resumes it.
    [](RemoteHostModel* host, PairingCandidate candidate,
       std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<> {
        *out = co_await host->approvePairing(std::move(candidate));
    }(model.get(), PairingCandidate{laptop.publicIdentity(), "Ben's laptop", "laptop", false}, decision);
    settle();
    ASSERT_TRUE(visible("allow"));
    keep("remote-pairing-approval");
    const QRectF sheet = sheetRect();
    const QRectF allow = sceneRect("allow");
    // At most 28 + 4 = 32 pixels may lie between the bottom of the button and the bottom of the
    // sheet. A sheet that kept the height of the taller invite view would exceed that.
    EXPECT_LE(sheet.bottom() - allow.bottom(), 28 + 4)
        << "room under Allow: " << sheet.bottom() - allow.bottom();
    EXPECT_GE(sheet.top(), 0);
    // A screen reader's Press on Allow allows, as a click does.
    auto* face = QAccessible::queryAccessibleInterface(view->item(QStringLiteral("allow")));
    ASSERT_NE(face, nullptr);
    ASSERT_NE(face->actionInterface(), nullptr);
    EXPECT_TRUE(face->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The press resumes the waiting coroutine, which then fills in the answer. Below, the first
    // star reads the shared pointer and the second the optional.
    ASSERT_TRUE(eventually([&] { return decision->has_value(); }));
    EXPECT_TRUE(**decision);
}

// Widened to 900 pixels, the settings lay the paired devices out again: no
// row's lines run into the next row's.
TEST_F(SettingsWindowPaneView, PairedDeviceRowsStayApartWhenTheWindowWidens) {
    const RemoteIdentity one, two, three;
    // Seen a while ago, so that their identity lines wrap at one width and not at the other.
    const auto seen = [&](const RemoteIdentity& device, std::string name, bool canEdit) {
        TrustedPeer peer = storePeer(device, std::move(name), canEdit);
        // The peer is saved a second time with a last-seen time 50 hours back, counted from the
        // model's clock so that the age shown does not depend on the real time.
        peer.lastSeenAt = model->now() - std::chrono::hours(50);
        model->vault()->savePeer(peer);
    };
    seen(one, "Ana's iPad", true);
    seen(two, "Ben's laptop with a rather long name for a laptop", false);
    seen(three, "Studio", false);
    load(720, 1400);
    startSharing();
    // Rows are created as the list fills. Finding the name in the third row, index 2, means that
    // all three exist before any is measured.
    ASSERT_TRUE(eventually([&] {
        settle();
        return view->find(QStringLiteral("deviceName-2")) != nullptr;
    }));
    // Starts at the loaded width, then widens, narrows and widens again, so a row height left over
    // from the previous width shows up in either direction.
    for (const int width : {720, 900, 720, 900}) {
        // The root's width drives the Loader and with it the pane. The window is resized as well
        // so that the grabbed frame covers the whole page.
        view->root()->setProperty("width", width);
        view->window()->resize(width, 1400);
        settle();
        keep(("remote-pane-devices-" + std::to_string(width)).c_str());
        // Two neighbouring pairs are compared, 0 with 1 and 1 with 2. In each, the bottom of the
        // upper row's edit box must not pass the top of the next row's name.
        for (int row = 0; row + 1 < 3; ++row) {
            const auto lower = QStringLiteral("deviceName-%1").arg(row + 1).toLatin1();
            const auto box = QStringLiteral("deviceEdit-%1").arg(row).toLatin1();
            EXPECT_LE(sceneRect(box.constData()).bottom(), sceneRect(lower.constData()).top())
                << "row " << row << " at " << width << " pixels";
        }
    }
}

// The first frame of the pane: the status icon sits beside its title, clear
// of the Share switch under it.
TEST_F(SettingsWindowPaneView, TheStatusIconIsClearOfTheShareSwitchFromTheFirstFrame) {
    // Loads the page directly because the fixture's load also settles for three rounds, and those
    // extra layout passes could put right an icon that started out in the wrong place.
    view->load(
        QStringLiteral("import QtQuick\nimport Paxellon.Shell\nimport Paxellon.RemoteHost\n"
                       "Rectangle { color: DrevanTheme.background; width: 720; height: 580\n"
                       "Loader { x: 185; width: 535; height: 580\n"
                       "sourceComponent: Component { RemoteSettingsPane { model: paneModel } } } }"));
    view->grab();
    const QImage first = keep("remote-pane-first-frame");
    EXPECT_LE(sceneRect("statusIcon").bottom(), sceneRect("shareLibrary").top());
    EXPECT_LE(sceneRect("statusDetail").bottom(), sceneRect("shareLibrary").top());
}

}  // namespace
}  // namespace pax::testing
