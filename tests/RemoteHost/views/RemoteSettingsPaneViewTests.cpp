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

#include <QtQml/qqmlextensionplugin.h>
#include <QAccessible>
#include <QQuickItem>

#include <cstdlib>
#include <set>

Q_IMPORT_QML_PLUGIN(Paxellon_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Paxellon_RemoteHostPlugin)

namespace pax::testing {
namespace {

// Colours Qt's controls draw with when nothing styles them.
int unstyledPixels(const QImage& image) {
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

class RemotePaneView : public HostModelTest {
protected:
    void SetUp() override {
        HostModelTest::SetUp();
        pane = std::make_unique<RemoteSettingsPaneModel>(*model, store());
        pane->setComputerDescription(QStringLiteral("Framework · Intel Core i7"));
        pane->setClipboardWriter([this](QString text) {
            copied = text;
            return true;
        });
        applyApplicationTheme(view->engine());
        view->setContextObject(QStringLiteral("paneModel"), pane.get());
        view->load(
            QStringLiteral("import QtQuick\nimport Paxellon.Shell\nimport Paxellon.RemoteHost\n"
                           "Rectangle { color: DrevanTheme.background; width: 540; height: 1500\n"
                           "RemoteSettingsPane { anchors.fill: parent; model: paneModel } }"));
        settle();
    }
    void TearDown() override {
        view.reset();
        pane.reset();
        HostModelTest::TearDown();
    }
    void settle() {
        for (int round = 0; round < 3; ++round) {
            ViewHarness::settle();
            view->grab();
        }
    }
    QString text(const char* name) { return view->text(QString::fromLatin1(name)); }
    bool visible(const char* name) { return view->visible(QString::fromLatin1(name)); }
    QString accessibleName(const char* name) {
        auto* face = QAccessible::queryAccessibleInterface(view->item(QString::fromLatin1(name)));
        return face ? face->text(QAccessible::Name) : QString();
    }
    QImage keep(const char* name) {
        const QImage frame = view->grab();
        if (const char* folder = std::getenv("PAXELLON_SCREENSHOT_DIR"); folder && *folder)
            frame.save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + QString::fromLatin1(name) +
                       QStringLiteral(".png"));
        return frame;
    }

    std::unique_ptr<RemoteSettingsPaneModel> pane;
    std::unique_ptr<ViewHarness> view = std::make_unique<ViewHarness>();
    QString copied;
};

TEST_F(RemotePaneView, OffShowsTheOffStateAndNothingToPair) {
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
    EXPECT_EQ(view->property(QStringLiteral("hostName"), "placeholderText").toString(),
              QStringLiteral("Framework · Intel Core i7"));
    EXPECT_EQ(accessibleName("shareLibrary"), QStringLiteral("Share this library with paired devices"));
    const QImage frame = keep("remote-pane-off");
    EXPECT_EQ(unstyledPixels(frame), 0);
}

TEST_F(RemotePaneView, ReturnSavesTheNameTypingAloneDoesNot) {
    view->click(QStringLiteral("hostName"));
    view->typeText(QStringLiteral("  Den & <b>Co</b>"));
    settle();
    EXPECT_FALSE(settings.remoteHostName().has_value()) << "typing stores nothing";
    EXPECT_EQ(pane->hostName(), QStringLiteral("  Den & <b>Co</b>"));
    view->key(Qt::Key_Return);
    settle();
    EXPECT_EQ(settings.remoteHostName(), std::optional<QString>(QStringLiteral("Den & <b>Co</b>")));
    EXPECT_EQ(view->property(QStringLiteral("hostName"), "text").toString(),
              QStringLiteral("Den & <b>Co</b>"));
    EXPECT_TRUE(text("discoverableCaption").startsWith(QStringLiteral("Advertises “Den & <b>Co</b>” with")));
    EXPECT_EQ(view->property(QStringLiteral("discoverableCaption"), "textFormat").toInt(), Qt::PlainText);
}

TEST_F(RemotePaneView, SharingOpensTheSheetAndEscapeWithdrawsItsCode) {
    model->setLocalAddressesOverride(std::vector<std::string>{"192.168.1.5"});
    const RemoteIdentity laptop;
    storePeer(laptop, "Ben & <i>Co</i>", true);
    model->logActivity("Ana's iPad", "library.snapshot", 4096, false);
    model->logActivity("Ana's iPad", "create collection refused (view only)", 0, true);
    view->click(QStringLiteral("shareLibrary"));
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
    EXPECT_FALSE(visible("deviceConnected-0"));
    EXPECT_TRUE(view->property(QStringLiteral("deviceEdit-0"), "checked").toBool());
    EXPECT_EQ(text("deviceAccess-0"),
              QStringLiteral("Access: view everything, and create and edit collections"));
    auto session = openSession(laptop);
    ASSERT_TRUE(eventually([&] {
        ViewHarness::settle();
        return visible("deviceConnected-0");
    }));
    EXPECT_EQ(text("activityOp-2"), QStringLiteral("library.snapshot"));
    EXPECT_TRUE(visible("activityBytes-2"));
    EXPECT_FALSE(visible("activityBytes-1"));
    EXPECT_EQ(text("activityOp-0"), QStringLiteral("connected"));
    EXPECT_EQ(view->property(QStringLiteral("activityOp-1"), "color").value<QColor>(), QColor(255, 204, 0))
        << "a denied operation in the warning colour";
    EXPECT_EQ(unstyledPixels(keep("remote-pane-serving")), 0);

    ASSERT_TRUE(view->enabled(QStringLiteral("pairDevice")));
    view->click(QStringLiteral("pairDevice"));
    ASSERT_TRUE(eventually([&] { return model->invite().has_value(); }));
    settle();
    EXPECT_TRUE(view->property(QStringLiteral("pairingSheet"), "opened").toBool() ||
                view->property(QStringLiteral("pairingSheet"), "visible").toBool());
    EXPECT_EQ(view->property(QStringLiteral("pairingSheet"), "width").toReal(), 460);
    EXPECT_EQ(text("inviteTitle"), QStringLiteral("Pair a Device"));
    EXPECT_TRUE(text("inviteCountdown").startsWith(QStringLiteral("Works once · expires in ")));
    EXPECT_TRUE(view->property(QStringLiteral("inviteQR"), "valid").toBool());
    EXPECT_EQ(accessibleName("inviteQR"), QStringLiteral("Pairing QR code"));
    EXPECT_EQ(accessibleName("inviteCountdown"), text("inviteCountdown"));
    EXPECT_FALSE(view->enabled(QStringLiteral("inviteOverInternet")));
    view->click(QStringLiteral("copyLink"));
    settle();
    EXPECT_EQ(copied, model->inviteLink());
    EXPECT_EQ(text("copyLink"), QStringLiteral("Copied"));
    // The sheet is drawn on the raised surface, the code on white with its quiet zone.
    const QImage sheetFrame = keep("remote-pairing-sheet");
    const QPoint qrCorner = view->scenePoint(QStringLiteral("inviteQR"), QPointF(3, 3));
    EXPECT_EQ(sheetFrame.pixel(qrCorner), qRgb(255, 255, 255));
    const QPoint title = view->scenePoint(QStringLiteral("inviteTitle"), QPointF(2, 2));
    EXPECT_EQ(sheetFrame.pixel(title), qRgb(36, 36, 38));

    view->key(Qt::Key_Escape);
    settle();
    EXPECT_FALSE(pane->showPairing());
    EXPECT_FALSE(view->property(QStringLiteral("pairingSheet"), "visible").toBool());
    ASSERT_TRUE(eventually([&] { return !model->invite().has_value(); })) << "the clean-up ran";
}

}  // namespace
}  // namespace pax::testing
