// Sharing this computer's library in the real application: the sharing item
// in a system tray (trayer on the virtual display) and the two actions of its
// menu, the Remote Access settings it opens as a screen reader reads them, the pairing
// code read from a screenshot by zbarimg and from the clipboard by xclip, a
// device in another process (the client test program in its own home)
// pairing with that code over the network, one that never paired refused,
// the listener and the sleep inhibitor held while sharing and let go when
// it pauses, and a second running application (its own home, display and
// session bus) pairing through its own window and browsing the shared library,
// on this machine's network and, in a network of the test's own where the
// host's address is closed to it, through a fake relay. The device hears the
// host's owner remove it or turn sharing off, directly and through the relay,
// and finds the host again on a machine whose only address is its loopback;
// a host named with markup shows its name as written, and a tab left open
// shows what the host adds at once and what it removes at the next reload.

#include "AppLog.h"
#include "AppTrustStore.h"
#include "FakeRelay.h"
#include "LineProgram.h"

#include "support/EventLoopPinger.h"
#include "support/Eventually.h"
#include "support/FakeFileManager.h"
#include "support/LibraryAppRun.h"
#include "support/LogindDouble.h"
#include "support/NetworkManagerDouble.h"

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QSysInfo>

#include "PaxellonKit/Core/Crypto.h"
#include "PaxellonKit/Core/RelayAdmission.h"
#include "PaxellonKit/RelayKeys.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace pax::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An "&" a menu would read as a mnemonic marker.
constexpr char kHostName[] = "Studio & Archive";

QString iniPath(const fs::path& home) {
    return QString::fromStdString((home / ".config/Paxellon/Paxellon.ini").string());
}

// The library shared from the start: sharing on, no DNS-SD (the test machine
// runs no Avahi daemon), keep-awake off (no power supply to ask), a name of
// its own, and the host's trust store with its key in a file.
LibraryAppRun::Options sharingOptions(bool systemTray = true) {
    LibraryAppRun::Options options;
    options.library.archives = {{"Trips", "Photos/Trips", 3}};
    options.library.withModel = false;
    options.systemTray = systemTray;
    options.moreHome = [](const fs::path& home) {
        QSettings settings(iniPath(home), QSettings::IniFormat);
        settings.setValue(QStringLiteral("remoteHostEnabled"), true);
        settings.setValue(QStringLiteral("remoteDiscoverable"), false);
        settings.setValue(QStringLiteral("remoteKeepAwake"), QStringLiteral("never"));
        settings.setValue(QStringLiteral("remoteHostName"), QString::fromUtf8(kHostName));
        settings.sync();
        makeTrustStore(home, home / ".local/share/Drevan/Remote/trust");
    };
    return options;
}

// The sharing item's icon in the tray, once the tray holds one.
QPoint trayIcon(LibraryAppRun& run) {
    QRect area;
    const bool shown = eventually(
        [&] {
            area = run.app().trayArea();
            return area.width() >= 16;
        },
        60s);
    if (!shown) throw std::runtime_error("no icon came to the tray:\n" + run.app().output());
    return area.center();
}

// Right-clicks the tray icon and, once its menu shows, chooses an entry with
// the keys, counting up from the bottom (the lines above the two actions take
// no choice). A popup menu is not in the tree a screen reader walks.
void chooseFromTrayMenu(LibraryAppRun& run, int upFromBottom) {
    const auto windows = run.app().windowIds(QStringLiteral("Paxellon")).size();
    clickAt(run.display(), trayIcon(run), true);
    const bool shown =
        eventually([&] { return run.app().windowIds(QStringLiteral("Paxellon")).size() > windows; }, 30s);
    if (!shown) throw std::runtime_error("the tray icon showed no menu:\n" + run.app().output());
    QStringList keys{QStringLiteral("key")};
    for (int i = 0; i < upFromBottom; ++i) keys << QStringLiteral("Up");
    keys << QStringLiteral("Return");
    runTool(QStringLiteral("xdotool"), keys, run.display());
}

std::string trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

// The first showing node whose name begins with `prefix`.
const AccessibleNode* findStarting(const AccessibleTree& tree, const std::string& prefix) {
    for (const auto& node : tree.nodes)
        if (node.showing && node.name.starts_with(prefix)) return &node;
    return nullptr;
}

// The first node whose name begins with `prefix`, on the screen or scrolled away.
const AccessibleNode* findAnyStarting(const AccessibleTree& tree, const std::string& prefix) {
    for (const auto& node : tree.nodes)
        if (node.name.starts_with(prefix)) return &node;
    return nullptr;
}

// The client test program pairing from a link, in a home of its own without
// a session bus (its key in a file); it prints its fingerprint first and keeps
// the paired session until it quits.
class PairingDevice : public LineProgram {
public:
    // `mode` "--unpaired": a device that never paired dials the host the link names.
    PairingDevice(const fs::path& home, const QString& link, const char* mode = "--pair")
        : LineProgram(QStringLiteral(PAXELLON_REMOTE_CLIENT_PROGRAM), {QString::fromLatin1(mode), link},
                      home) {}
};

// The TCP ports the process listens on, as `ss` reads them from the kernel.
std::vector<int> listeningPorts(qint64 process) {
    const auto listed = runTool(QStringLiteral("ss"), {QStringLiteral("-Hltnp")});
    std::vector<int> ports;
    const std::string owner = "pid=" + std::to_string(process) + ",";
    for (const QString& line : QString::fromStdString(listed.output).split(QLatin1Char('\n'))) {
        if (!line.contains(QString::fromStdString(owner))) continue;
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        // State, queues, then the local address and port.
        if (fields.size() > 3) ports.push_back(fields[3].section(QLatin1Char(':'), -1).toInt());
    }
    return ports;
}

// The pairing sheet's code as a phone's camera reads it from the screen,
// its screenshot kept as `kept` where view shots are asked for; empty when
// no code reads.
std::string codeOnTheSheet(LibraryAppRun& run, const QString& settings, const QString& kept) {
    std::string fromQr;
    const bool read = eventually(
        [&] {
            run.shotOf(settings, "pairing-sheet");
            const auto zbar = runTool(QStringLiteral("zbarimg"),
                                      {QStringLiteral("--raw"), QStringLiteral("-q"),
                                       QString::fromStdString((run.home() / "pairing-sheet.png").string())});
            // The code's text is its last line; libraries may complain before it.
            const QStringList lines = QString::fromStdString(zbar.output).trimmed().split(QLatin1Char('\n'));
            fromQr = lines.last().trimmed().toStdString();
            return zbar.exitCode == 0 && !fromQr.empty();
        },
        30s);
    if (const QString folder = qEnvironmentVariable("PAXELLON_VIEW_SHOTS"); !folder.isEmpty())
        QImage(QString::fromStdString((run.home() / "pairing-sheet.png").string())).save(folder + "/" + kept);
    return read ? fromQr : std::string();
}

// What the display's clipboard holds once it holds something; empty if nothing comes.
std::string clipboardOf(const QString& display) {
    std::string copied;
    eventually(
        [&] {
            copied = trimmed(
                runTool(QStringLiteral("xclip"),
                        {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")},
                        display)
                    .output);
            return !copied.empty();
        },
        30s);
    return copied;
}

TEST(AppRemoteAccessPeersTests, PauseSharingFromTheTrayTakesTheItemAwayAndKeepsSharingOff) {
    LibraryAppRun run(sharingOptions());
    run.sidebarShown();
    // Sharing listens for devices; paused, it listens no more.
    EXPECT_TRUE(eventually([&] { return !listeningPorts(run.app().processId()).empty(); }, 60s))
        << run.app().output();

    // "Pause Sharing", right above "Open Remote Access Settings…".
    chooseFromTrayMenu(run, 2);
    // Not serving, the item leaves the tray, the setting is kept off, and the
    // application goes on with its window.
    EXPECT_TRUE(eventually([&] { return run.app().trayArea().width() < 16; }, 60s)) << run.app().output();
    EXPECT_TRUE(eventually(
        [&] {
            return !QSettings(iniPath(run.home()), QSettings::IniFormat)
                        .value(QStringLiteral("remoteHostEnabled"))
                        .toBool();
        },
        30s));
    EXPECT_TRUE(eventually([&] { return listeningPorts(run.app().processId()).empty(); }, 30s));
    EXPECT_TRUE(run.app().windowShown());
    EXPECT_EQ(run.stop(), 0);
}

// While it shares, the application keeps the computer from idle sleep as its
// keep-awake setting asks, through logind: here a logind double on a bus of
// the test's own, so the machine's logind is never asked. Pausing sharing
// lets go of it. Faults caught: an inhibitor never taken, or taken from
// another bus, or held after sharing stopped.
TEST(AppRemoteAccessPeersTests, SharingHoldsTheSleepInhibitorUntilPaused) {
    PrivateSessionBus systemBus(false);
    LogindDouble logind(systemBus.address());
    auto options = sharingOptions();
    options.moreHome = [sharing = options.moreHome](const fs::path& home) {
        sharing(home);
        QSettings settings(iniPath(home), QSettings::IniFormat);
        settings.setValue(QStringLiteral("remoteKeepAwake"), QStringLiteral("always"));
    };
    options.environment.emplace_back(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), systemBus.address());
    LibraryAppRun run(options);
    run.sidebarShown();

    // Indexing may hold one of its own meanwhile: only sharing's is looked for.
    const auto sharingHold = [&]() -> std::optional<LogindDouble::Inhibitor> {
        for (const auto& inhibitor : logind.inhibitors())
            if (inhibitor.why == QStringLiteral("Sharing this library with paired devices")) return inhibitor;
        return std::nullopt;
    };
    std::optional<LogindDouble::Inhibitor> held;
    ASSERT_TRUE(eventually([&] { return (held = sharingHold()).has_value(); }, 60s)) << run.app().output();
    EXPECT_EQ(held->what, QStringLiteral("sleep:idle"));
    EXPECT_EQ(held->who, QStringLiteral("Paxellon"));
    EXPECT_EQ(held->mode, QStringLiteral("block"));

    // "Pause Sharing" in the tray's menu.
    chooseFromTrayMenu(run, 2);
    EXPECT_TRUE(eventually([&] { return !sharingHold().has_value(); }, 60s)) << run.app().output();
    EXPECT_EQ(run.stop(), 0);
}

TEST(AppRemoteAccessPeersTests, TheSettingsCodePairsADeviceThatShowsConnectedWithTheRightGranted) {
    LibraryAppRun run(sharingOptions());
    run.sidebarShown();
    const QString& display = run.display();

    // The tray's way to the settings leaves them in front, on the Remote Access page.
    chooseFromTrayMenu(run, 1);
    QStringList settingsWindows;
    ASSERT_TRUE(eventually(
        [&] {
            settingsWindows = run.app().windowIds(QStringLiteral("Paxellon Settings"));
            return !settingsWindows.isEmpty();
        },
        60s))
        << run.app().output();
    ASSERT_EQ(settingsWindows.size(), 1) << run.app().output();
    const QString settings = settingsWindows.front();
    EXPECT_TRUE(eventually(
        [&] {
            const auto focused =
                runTool(QStringLiteral("xdotool"),
                        {QStringLiteral("getwindowfocus"), QStringLiteral("getwindowname")}, display);
            return trimmed(focused.output) == "Paxellon Settings";
        },
        30s));
    auto tree = run.waitFor([](const AccessibleTree& tree) {
        const auto* page = tree.find("page tab", "Remote Access");
        return page != nullptr && page->selected &&
               findAnyStarting(tree, "This computer's fingerprint: ") != nullptr &&
               findAnyStarting(tree, "No paired devices yet.") != nullptr;
    });
    const std::string fingerprintLabel = "This computer's fingerprint: ";
    const std::string hostFingerprint =
        findAnyStarting(tree, fingerprintLabel)->name.substr(fingerprintLabel.size());
    ASSERT_FALSE(hostFingerprint.empty());

    tree = run.scrollTo(settings, "push button", "Pair a Device…");
    ASSERT_TRUE(tree.find("push button", "Pair a Device…")->enabled) << tree.describe();

    // The sheet's code: the QR image on the screen and the copied link are the same link.
    clickAt(display, tree.find("push button", "Pair a Device…")->extents.center());
    tree = run.waitFor([](const AccessibleTree& tree) {
        const auto* copy = tree.find("push button", "Copy Link");
        return copy != nullptr && !copy->extents.isEmpty();
    });
    const std::string fromQr = codeOnTheSheet(run, settings, QStringLiteral("app-pairing-sheet.png"));
    ASSERT_FALSE(fromQr.empty()) << "zbarimg read no code";
    clickAt(display, tree.find("push button", "Copy Link")->extents.center());
    const std::string copied = clipboardOf(display);
    EXPECT_EQ(fromQr, copied);

    // The device asks with that link; the owner sees its fingerprint, lets it
    // edit collections and allows it.
    PairingDevice device(run.home() / "device", QString::fromStdString(copied));
    const std::string deviceFingerprint = device.waitForLine("identity ");
    ASSERT_FALSE(deviceFingerprint.empty());
    tree = run.waitFor([&](const AccessibleTree& tree) {
        const auto* allow = tree.find("push button", "Allow");
        return allow != nullptr && !allow->extents.isEmpty() &&
               tree.find("", "Fingerprint " + deviceFingerprint) != nullptr;
    });
    const auto* grant = tree.find("check box", "Can edit collections");
    ASSERT_NE(grant, nullptr) << tree.describe();
    EXPECT_FALSE(grant->checked) << tree.describe();
    clickAt(display, grant->extents.center());
    tree = run.waitFor([](const AccessibleTree& tree) {
        const auto* box = tree.find("check box", "Can edit collections");
        return box != nullptr && box->checked;
    });
    // Allowed as a screen reader's user does: its Press action.
    ASSERT_TRUE(run.bus().doAction(display, "push button", "Allow")) << tree.describe();

    // The device has paired with this computer, the one of the fingerprint shown.
    EXPECT_EQ(device.waitForLine("paired "), hostFingerprint);
    // Its row: connected, its fingerprint, the right to edit granted.
    tree = run.waitFor([&](const AccessibleTree& tree) {
        return tree.find("push button", "Allow") == nullptr &&
               findAnyStarting(tree, deviceFingerprint) != nullptr;
    });
    // The row's last line in view, its first ones above it.
    tree = run.scrollTo(settings, "check box", "Can edit collections");
    EXPECT_NE(tree.find("label", "Connected"), nullptr) << tree.describe();
    EXPECT_NE(findStarting(tree, deviceFingerprint), nullptr) << tree.describe();
    const auto* right = tree.find("check box", "Can edit collections");
    ASSERT_NE(right, nullptr) << tree.describe();
    EXPECT_TRUE(right->checked) << tree.describe();

    const QImage shot = run.shotOf(settings, "paired-device");
    if (const QString folder = qEnvironmentVariable("PAXELLON_VIEW_SHOTS"); !folder.isEmpty())
        shot.save(folder + "/app-paired-device.png");

    // Its name is the one it gave: this machine's, as the test runs on it.
    EXPECT_NE(tree.find("label", QSysInfo::machineHostName().toStdString()), nullptr) << tree.describe();

    // A device this computer never paired with, dialling it from what the link
    // names, is refused and never listed.
    PairingDevice stranger(run.home() / "stranger", QString::fromStdString(copied), "--unpaired");
    const std::string strangerFingerprint = stranger.waitForLine("identity ");
    // The host ends the handshake of a key it does not know: the device only
    // ever retries.
    EXPECT_EQ(stranger.waitForLine("failure "), "The computer closed the connection without answering.");
    stranger.waitForLine("state reconnecting(2)");
    EXPECT_EQ(stranger.seen().find("state connected"), std::string::npos) << stranger.seen();
    tree = run.waitFor([](const AccessibleTree&) { return true; });
    EXPECT_EQ(findAnyStarting(tree, strangerFingerprint), nullptr) << tree.describe();
    EXPECT_NE(findAnyStarting(tree, deviceFingerprint), nullptr) << tree.describe();
    EXPECT_EQ(run.stop(), 0);
}

// The share of a region's pixels close to the colour.
double shareOf(const QImage& image, const QRect& region, const QColor& colour) {
    const QRect inside = region.intersected(image.rect());
    if (inside.isEmpty()) return 0;
    int close = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (closeTo(image.pixel(x, y), colour)) ++close;
    return double(close) / (inside.width() * inside.height());
}

std::string photoFile(int index) {
    return "IMG_" + std::to_string(1000 + index) + ".jpg";
}

// The host's photo `index` as a camera would leave it: 1500 × 1000 in the
// photo's colour with a band of black and white stripes two pixels wide in
// the middle, which a preview of a few hundred pixels averages to grey and
// only the full-resolution render shows.
fs::path writeStripedPhoto(const fs::path& home, int index) {
    const fs::path file = home / "Photos/Trips" / photoFile(index);
    QImage image(1500, 1000, QImage::Format_RGB32);
    image.fill(photoFill(index));
    for (int x = 450; x < 1050; ++x)
        for (int y = 300; y < 700; ++y)
            image.setPixel(x, y, (x / 2) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    if (!image.save(QString::fromStdString(file.string()), "JPEG", 95))
        throw std::runtime_error("could not write " + file.string());
    return file;
}

// The library's row of a striped photo told the file's size and pixels now.
void recordStripedPhoto(const fs::path& home, int index) {
    const fs::path file = home / "Photos/Trips" / photoFile(index);
    const auto updated =
        runTool(QStringLiteral("sqlite3"),
                {QString::fromStdString((home / ".local/share/Drevan/index.sqlite").string()),
                 QString::fromStdString("UPDATE photo SET fileSize = " + std::to_string(fs::file_size(file)) +
                                        ", pixelWidth = 1500, pixelHeight = 1000 WHERE fileName = '" +
                                        photoFile(index) + "'")});
    if (updated.exitCode != 0) throw std::runtime_error("sqlite3 failed: " + updated.output);
}

// The host's IMG_1001.jpg striped, its exposure written by exiftool.
void writeDetailedPhoto(const fs::path& home) {
    const fs::path file = writeStripedPhoto(home, 1);
    const auto tagged =
        runTool(QStringLiteral("exiftool"),
                {QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-Make=Lumetra"),
                 QStringLiteral("-Model=LX 24"), QStringLiteral("-FNumber=2.0"),
                 QStringLiteral("-ExposureTime=1/250"), QStringLiteral("-ISO=200"),
                 QStringLiteral("-FocalLength=24"), QString::fromStdString(file.string())});
    if (tagged.exitCode != 0) throw std::runtime_error("exiftool failed: " + tagged.output);
    recordStripedPhoto(home, 1);
}

// The mean step in brightness between neighbouring pixels across the region:
// large over the render's stripes, small over a preview's grey.
double stripeContrast(const QImage& image, const QRect& region) {
    const QRect inside = region.intersected(image.rect());
    if (inside.width() < 2) return 0;
    double steps = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x < inside.right(); ++x)
            steps += std::abs(qGray(image.pixel(x + 1, y)) - qGray(image.pixel(x, y)));
    return steps / (double(inside.width() - 1) * inside.height());
}

// The middle of the photo drawn in the region: a fifth of its width and a
// tenth of its height about its centre, where its stripes lie. The photo is
// found along the region's middle row and its first column of the colour.
QRect stripesOf(const QImage& image, const QRect& region, const QColor& fill) {
    const QRect inside = region.intersected(image.rect());
    int left = -1, right = -1, top = -1, bottom = -1;
    for (int x = inside.left(); x <= inside.right(); ++x)
        if (closeTo(image.pixel(x, inside.center().y() - inside.height() / 3), fill)) {
            if (left < 0) left = x;
            right = x;
        }
    if (left < 0) return {};
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        if (closeTo(image.pixel(left + 2, y), fill)) {
            if (top < 0) top = y;
            bottom = y;
        }
    const QPoint centre((left + right) / 2, (top + bottom) / 2);
    const int width = (right - left) / 5, height = (bottom - top) / 10;
    return QRect(centre.x() - width / 2, centre.y() - height / 2, width, height);
}

// Photo `index` drawn in the region by its full-resolution render: its
// colour, and the stripes in its middle that its preview averages to grey.
bool drawsItsRender(const QImage& image, const QRect& region, int index) {
    return shareOf(image, region, photoFill(index)) > 0.2 &&
           stripeContrast(image, stripesOf(image, region, photoFill(index))) > 40;
}

// The grid's tile that reads this file name, placed on the screen.
const AccessibleNode* tileOf(const AccessibleTree& tree, const std::string& name) {
    for (const auto& node : tree.nodes)
        if (node.showing && node.role == "push button" && node.name == name && !node.extents.isEmpty())
            return &node;
    return nullptr;
}

// The link the Remote Access page's pairing sheet puts on the clipboard, the
// settings opened with Ctrl+, and the page chosen as a user does; with
// `overInternet` the sheet's internet invite, which names no address of the
// host and so pairs only through the relay.
std::string pairingLinkFromSettings(LibraryAppRun& run, bool overInternet = false) {
    const QString& display = run.display();
    const QString settings = run.openSettings("Remote Access");
    auto tree = run.scrollTo(settings, "push button", "Pair a Device…");
    clickAt(display, tree.find("push button", "Pair a Device…")->extents.center());
    tree = run.waitFor([](const AccessibleTree& tree) {
        const auto* copy = tree.find("push button", "Copy Link");
        return copy != nullptr && !copy->extents.isEmpty();
    });
    if (overInternet) {
        // Enabled once the host's relay connection is up.
        tree = run.waitFor([](const AccessibleTree& tree) {
            const auto* invite = tree.find("push button", "Invite over the Internet…");
            return invite != nullptr && invite->enabled && !invite->extents.isEmpty();
        });
        clickAt(display, tree.find("push button", "Invite over the Internet…")->extents.center());
        tree = run.waitFor([](const AccessibleTree& tree) {
            const auto* copy = tree.find("push button", "Copy Link");
            const auto* sameNetwork = tree.find("push button", "Use a Same-Network Code Instead");
            return copy != nullptr && !copy->extents.isEmpty() && sameNetwork != nullptr &&
                   !sameNetwork->extents.isEmpty();
        });
    }
    // The code on the screen reads back whole, as a phone's camera reads it.
    const std::string fromQr = codeOnTheSheet(run, settings,
                                              overInternet ? QStringLiteral("app-pairing-sheet-internet.png")
                                                           : QStringLiteral("app-pairing-sheet-local.png"));
    if (fromQr.empty()) throw std::runtime_error("zbarimg read no code in the pairing sheet");
    clickAt(display, tree.find("push button", "Copy Link")->extents.center());
    const std::string link = clipboardOf(display);
    if (link.empty()) throw std::runtime_error("Copy Link put nothing on the clipboard");
    if (fromQr != link) throw std::runtime_error("the code reads " + fromQr + ", the link is " + link);
    return link;
}

// The host of the two-application checks: sharing "Trips" (three photos) and
// the collection "Family", its window without a tray.
LibraryAppRun::Options sharingHostOptions() {
    LibraryAppRun::Options options = sharingOptions(false);
    options.library.collections = {"Family"};
    options.keepPhotosWithoutCamera = true;
    return options;
}

// The client of the two-application checks: a library of its own ("Home")
// and a client trust store with its key in a file.
LibraryAppRun::Options clientOptions() {
    LibraryAppRun::Options options;
    options.library.archives = {{"Home", "Photos/Home", 1}};
    options.library.withModel = false;
    options.moreHome = [](const fs::path& home) {
        makeTrustStore(home, home / ".local/share/Drevan/RemoteClient/trust");
    };
    return options;
}

// The host's tab selected and connected, over the shared library: its
// archive and collection in the sidebar and its three photos in the grid.
bool showsTheLibraryOf(const AccessibleTree& tree, const std::string& hostName) {
    const auto* tab = tree.find("push button", hostName);
    if (tab == nullptr || !tab->selected || !tab->description.empty()) return false;
    if (tree.find("list item", "Trips") == nullptr || tree.find("list item", "Family") == nullptr)
        return false;
    for (int i = 1; i <= 3; ++i)
        if (tileOf(tree, photoFile(i)) == nullptr) return false;
    return true;
}

bool showsTheSharedLibrary(const AccessibleTree& tree) {
    return showsTheLibraryOf(tree, kHostName);
}

// The client pairs with the host as a user does: the host's link copied from
// its Remote Access page, the client's strip's plus button, Pair Another
// Computer…, the link typed (an internet link pasted), Pair; the host's owner
// allows it (and lets it edit collections when asked). Returns the client's
// tree once its sheet has closed and the host's tab, named `hostName`, shows
// the shared library.
AccessibleTree pairThroughTheStrip(LibraryAppRun& host, LibraryAppRun& client, bool grantEditing,
                                   bool overInternet = false, const std::string& hostName = kHostName) {
    const QString& display = client.display();
    const std::string link = pairingLinkFromSettings(host, overInternet);

    auto tree = client.waitFor([](const AccessibleTree& tree) {
        return tree.find("push button", "Open another computer's library") != nullptr;
    });
    clickAt(display, tree.find("push button", "Open another computer's library")->extents.center());
    tree = client.waitFor([](const AccessibleTree& tree) {
        const auto* item = tree.find("menu item", "Pair Another Computer…");
        return item != nullptr && !item->extents.isEmpty();
    });
    clickAt(display, tree.find("menu item", "Pair Another Computer…")->extents.center());
    tree =
        client.waitFor([](const AccessibleTree& tree) { return tree.find("", "Pairing link") != nullptr; });
    clickAt(display, tree.find("", "Pairing link")->extents.center());
    if (overInternet)
        client.paste(link);
    else
        typeText(display, client.window(), QString::fromStdString(link));
    tree = client.waitFor([](const AccessibleTree& tree) {
        const auto* pair = tree.find("push button", "Pair");
        return pair != nullptr && pair->enabled;
    });
    clickAt(display, tree.find("push button", "Pair")->extents.center());
    // Where the pairing stands is read out as well as shown.
    client.waitFor(
        [](const AccessibleTree& tree) { return findAnyStarting(tree, "Waiting for ") != nullptr; });
    {
        const QImage asked = client.shot("device-pairing-sheet");
        if (const QString folder = qEnvironmentVariable("PAXELLON_VIEW_SHOTS"); !folder.isEmpty())
            asked.save(folder +
                       (overInternet ? "/app-device-pairing-internet.png" : "/app-device-pairing.png"));
    }

    AccessibleTree hostTree;
    try {
        hostTree = host.waitFor([](const AccessibleTree& tree) {
            const auto* allow = tree.find("push button", "Allow");
            return allow != nullptr && !allow->extents.isEmpty();
        });
    } catch (const std::runtime_error& error) {
        // What the client showed when the request never reached the host.
        const auto now = client.waitFor([](const AccessibleTree&) { return true; });
        throw std::runtime_error(std::string(error.what()) + "\n--- the client read:\n" + now.describe() +
                                 "\n--- the client's output:\n" + client.app().output());
    }
    if (!overInternet) {
        // The owner is asked to compare the fingerprint shown there with the
        // client's: the client shows its own while it waits.
        const std::string label = "Fingerprint ";
        const auto* shown = findAnyStarting(hostTree, label);
        if (shown == nullptr || shown->name.size() != label.size() + 16)
            throw std::runtime_error("the host shows no fingerprint:\n" + hostTree.describe());
        const std::string wanted = "This computer's fingerprint: " + shown->name.substr(label.size());
        client.waitFor([&](const AccessibleTree& tree) { return tree.find("", wanted) != nullptr; });
        const QImage waiting = client.shot("pairing-waiting-fingerprint");
        if (const QString folder = qEnvironmentVariable("PAXELLON_VIEW_SHOTS"); !folder.isEmpty())
            waiting.save(folder + "/app-pairing-waiting-fingerprint.png");
    }
    if (grantEditing) {
        const auto* grant = hostTree.find("check box", "Can edit collections");
        if (grant == nullptr) throw std::runtime_error("no editing grant to tick:\n" + hostTree.describe());
        clickAt(host.display(), grant->extents.center());
        hostTree = host.waitFor([](const AccessibleTree& tree) {
            const auto* box = tree.find("check box", "Can edit collections");
            return box != nullptr && box->checked;
        });
    }
    clickAt(host.display(), hostTree.find("push button", "Allow")->extents.center());

    return client.waitFor([&](const AccessibleTree& tree) {
        return tree.find("", "Pairing link") == nullptr && showsTheLibraryOf(tree, hostName);
    });
}

// Waits for each of the host's three tiles in the client's grid to draw its
// photo's preview and saves the grid as `name` among the view shots; a tile
// left undrawn fails.
void drawnGrid(const LibraryAppRun& client, const AccessibleTree& tree, const std::string& name) {
    const QPoint origin = client.geometry().topLeft();
    const auto share = [&](const QImage& image, int i) {
        return shareOf(image, tileOf(tree, photoFile(i))->extents.translated(-origin), photoFill(i));
    };
    const QImage grid = client.shotWhen(name, [&](const QImage& image) {
        for (int i = 1; i <= 3; ++i)
            if (share(image, i) < 0.3) return false;
        return true;
    });
    if (const QString folder = qEnvironmentVariable("PAXELLON_VIEW_SHOTS"); !folder.isEmpty())
        grid.save(folder + "/app-" + QString::fromStdString(name) + ".png");
    for (int i = 1; i <= 3; ++i) EXPECT_GT(share(grid, i), 0.3) << photoFile(i) << " is not drawn";
}

// Two running applications, each with its own home, display and session bus:
// the second pairs with the first through its tab strip's sheet, the owner
// of the first allows it, and the second's tab shows the shared library: its
// archive and collection in the sidebar, a tile per photo with the photo
// drawn in it, and a photo opened in the viewer: its full-resolution render
// drawn, its exposure read, and a clip played.
TEST(AppRemoteAccessPeersTests, AnotherRunningApplicationPairsThroughItsWindowAndBrowsesTheSharedLibrary) {
    LibraryAppRun::Options hostOptions = sharingHostOptions();
    hostOptions.library.archives.front().videos = 1;
    hostOptions.moreHome = [sharing = hostOptions.moreHome](const fs::path& home) {
        sharing(home);
        writeDetailedPhoto(home);
    };
    LibraryAppRun host(hostOptions);
    host.sidebarShown();
    // The start-up run reads the photo's exposure before the client asks for it.
    const std::string exposure =
        "SELECT aperture, shutterSeconds, focalLength FROM photo WHERE fileName = '" + photoFile(1) + "'";
    std::vector<std::string> read;
    EXPECT_TRUE(eventually(
        [&] { return (read = host.sql(exposure)) == std::vector<std::string>{"2.0|0.004|24.0"}; }, 60s))
        << (read.empty() ? "no row" : read.front());

    LibraryAppRun::Options withoutSound = clientOptions();
    // No sound server, as on the test machine: the clip plays without one.
    withoutSound.environment = {{QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/pulse")},
                                {QStringLiteral("PIPEWIRE_REMOTE"), QStringLiteral("/nonexistent/pipewire")}};
    LibraryAppRun client(withoutSound);
    client.sidebarShown("Home");
    const QString& display = client.display();

    auto tree = pairThroughTheStrip(host, client, false);
    // The host's count of the archive's photos is read with its row.
    EXPECT_TRUE(tree.find("list item", "Trips")->description.starts_with("3 photos")) << tree.describe();
    // This computer's own archive is not what shows.
    EXPECT_EQ(tree.find("list item", "Home"), nullptr) << tree.describe();
    EXPECT_EQ(tileOf(tree, photoFile(4)), nullptr) << tree.describe();

    // Each tile draws its photo's preview, sent by the host.
    drawnGrid(client, tree, "remote-grid");
    const QPoint origin = client.geometry().topLeft();

    // A photo opens in the viewer, which places it in the host's list and draws it.
    clickAt(display, tileOf(tree, photoFile(1))->extents.center());
    tree = client.waitFor([](const AccessibleTree& tree) {
        const auto* content = tree.find("panel", photoFile(1));
        return content != nullptr && !content->extents.isEmpty() &&
               tree.find("push button", "Close") != nullptr;
    });
    // A screen reader hears where in the host's four items it is, and the
    // steps to either side are offered as far as there are items there.
    int position = 0;
    for (int at = 1; at <= 4; ++at)
        if (tree.find("label", std::to_string(at) + " of 4") != nullptr) position = at;
    ASSERT_NE(position, 0) << tree.describe();
    EXPECT_EQ(tree.find("push button", "Previous")->enabled, position > 1) << tree.describe();
    EXPECT_EQ(tree.find("push button", "Next")->enabled, position < 4) << tree.describe();
    const auto closeButtons = tree.names("push button");
    EXPECT_EQ(std::count(closeButtons.begin(), closeButtons.end(), "Close"), 1) << tree.describe();
    const QRect content = tree.find("panel", photoFile(1))->extents.translated(-origin);
    // The render replaces the preview: the stripes in the middle of the photo,
    // which the preview averages to grey, are drawn.
    const auto rendered = [&](const QImage& image) { return drawsItsRender(image, content, 1); };
    const QImage viewer = client.shotWhen("remote-viewer", rendered);
    const QRect middle = stripesOf(viewer, content, photoFill(1));
    if (const QString folder = qEnvironmentVariable("PAXELLON_VIEW_SHOTS"); !folder.isEmpty())
        viewer.save(folder + "/app-remote-viewer.png");
    EXPECT_GT(shareOf(viewer, content, photoFill(1)), 0.2) << "the viewer does not draw the photo";
    EXPECT_GT(stripeContrast(viewer, middle), 40) << "the full-resolution render is not drawn";
    // The card is drawn where its parts are: the photo, fitted to the width of
    // its area, reaches that area's right edge. A shrunken copy of the card
    // drawn over it (a second Close button and toolbar, the information
    // column over the photo's edge) leaves no photo there.
    const QRect rightEdge(content.right() - 9, content.center().y() - 40, 8, 80);
    EXPECT_GT(shareOf(viewer, rightEdge, photoFill(1)), 0.9) << "the card is not drawn where its parts are";

    // The information the host read from the photo's EXIF, read by a screen
    // reader; Ctrl+I hides it and shows it again.
    const auto informed = [](const AccessibleTree& tree) { return tree.find("label", "f/2.0") != nullptr; };
    tree = client.waitFor(informed);
    for (const char* line : {"Lumetra LX 24", "f/2.0", "1/250s", "ISO 200", "24 mm", "1500 × 1000"})
        EXPECT_NE(tree.find("label", line), nullptr) << line << "\n" << tree.describe();
    pressKeys(display, client.window(), QStringLiteral("ctrl+i"));
    client.waitFor([&](const AccessibleTree& tree) { return !informed(tree); });
    pressKeys(display, client.window(), QStringLiteral("ctrl+i"));
    tree = client.waitFor(informed);

    // Save a Copy, answered in Qt's own panel, writes the host's original
    // byte for byte; a file of that name already in the folder chosen, which
    // the panel does not ask about, is kept and the copy takes the next name.
    const fs::path chosen = client.home() / "Saved Copies" / photoFile(1);
    const fs::path saved = client.home() / "Saved Copies" / ("IMG_1001 2.jpg");
    fs::create_directories(chosen.parent_path());
    std::ofstream(chosen) << "an older file";
    const std::string older = sha256Of(chosen);
    clickAt(display, tree.find("push button", "Save a Copy…")->extents.center());
    client.chooseSaveTarget(chosen);
    const std::string original = sha256Of(host.home() / "Photos/Trips" / photoFile(1));
    ASSERT_FALSE(original.empty());
    EXPECT_TRUE(eventually([&] { return sha256Of(saved) == original; }, 60s))
        << "the copy is not the host's original";
    EXPECT_EQ(sha256Of(chosen), older) << "the copy replaced the file already there";
    EXPECT_EQ(std::distance(fs::directory_iterator(saved.parent_path()), fs::directory_iterator()), 2);

    // Escape closes it over the grid it came from.
    pressKeys(display, client.window(), QStringLiteral("Escape"));
    tree = client.waitFor([](const AccessibleTree& tree) {
        return tree.find("panel", photoFile(1)) == nullptr && tileOf(tree, photoFile(1)) != nullptr &&
               tileOf(tree, "CLIP_1.mp4") != nullptr;
    });

    // The clip: Play fetches it from the host and plays it, the toolbar then
    // offering its frames instead, with no failure said.
    clickAt(display, tileOf(tree, "CLIP_1.mp4")->extents.center());
    tree = client.waitFor([](const AccessibleTree& tree) {
        const auto* play = tree.find("push button", "Play CLIP_1.mp4");
        return play != nullptr && !play->extents.isEmpty() && tree.find("panel", "CLIP_1.mp4") != nullptr;
    });
    {
        // The player's time moves on with the clip, as the screen reader hears
        // it: the time label is renamed at each second the clip passes, three
        // times over its 3 s, where a time that stays at 0:00 until the end is
        // renamed twice at most (when the player comes, and at the end). The
        // reader reads each new name after the change, and on a busy machine
        // that may already be a later time: what it cannot miss is the changes.
        AccessibilityListener reader(client.bus(), display);
        clickAt(display, tree.find("push button", "Play CLIP_1.mp4")->extents.center());
        tree = client.waitFor([](const AccessibleTree& tree) {
            return tree.find("push button", "Frames") != nullptr &&
                   tree.find("push button", "Play CLIP_1.mp4") == nullptr;
        });
        const auto isTime = [](std::string_view name) {
            return std::regex_match(name.begin(), name.end(), std::regex("[0-9]+:[0-5][0-9]"));
        };
        reader.waitForNames(isTime, 3);
    }
    EXPECT_FALSE(tree.mentions("couldn't be played")) << tree.describe();
    // Its frames reach the screen: the clip starts grey and turns to its
    // colour half a second in; the still it started from stays only until
    // its first frame is on screen.
    const QRect clipArea = tree.find("panel", "CLIP_1.mp4")->extents.translated(-origin);
    const auto clipDrawn = [&](const QImage& image) { return shareOf(image, clipArea, videoFill(1)) > 0.3; };
    const QImage played = client.shotWhen("remote-clip-playing", clipDrawn);
    EXPECT_GT(shareOf(played, clipArea, videoFill(1)), 0.3) << "the clip's frames are not drawn\n"
                                                            << client.app().output();
    if (const QString folder = qEnvironmentVariable("PAXELLON_VIEW_SHOTS"); !folder.isEmpty())
        played.save(folder + "/app-remote-clip-playing.png");
    pressKeys(display, client.window(), QStringLiteral("Escape"));
    client.waitFor([](const AccessibleTree& tree) {
        return tree.find("panel", "CLIP_1.mp4") == nullptr && tileOf(tree, "CLIP_1.mp4") != nullptr;
    });

    EXPECT_EQ(client.stop(), 0);
    EXPECT_EQ(host.stop(), 0);
}

// The log categories of the two sides of the viewer: the host's renders and
// the photos the device's viewer shows.
constexpr char kHostLog[] = "paxellon.remotehost";
constexpr char kViewerLog[] = "paxellon.remote.viewer";

// The number after "name=" in a log line; -1 without one.
long long logField(const std::string& text, const std::string& name) {
    const auto at = text.find(name + "=");
    if (at == std::string::npos || (at > 0 && text[at - 1] != ' ')) return -1;
    return std::stoll(text.substr(at + name.size() + 1));
}

// The index of the host's photo of this file name ("IMG_1003.jpg" → 3).
int photoIndex(const std::string& file) {
    return std::stoi(file.substr(4, 4)) - 1000;
}

// The viewer's content, named by the file it shows, once it reads "at of count".
const AccessibleNode* viewerAt(const AccessibleTree& tree, int at, int count) {
    if (tree.find("label", std::to_string(at) + " of " + std::to_string(count)) == nullptr) return nullptr;
    for (const auto& node : tree.nodes)
        if (node.showing && node.role == "panel" && node.name.starts_with("IMG_") && !node.extents.isEmpty())
            return &node;
    return nullptr;
}

// Eight photos shared, each with stripes only its render shows. The viewer
// opens on the first and draws its render; then the right arrow is pressed
// seven times in quick succession. The host is asked to render, at 2048
// pixels, only photos the viewer showed for the pause or longer, the last
// once; none paged past sooner is asked for. The last photo's render is what
// is drawn, and the viewer still answers: Escape returns to the grid.
TEST(AppRemoteAccessPeersTests, FastPagingInTheRemoteViewerAsksTheHostToRenderOnlyThePhotosItStoppedOn) {
    constexpr int photos = 8;
    LibraryAppRun::Options hostOptions = sharingHostOptions();
    hostOptions.library.archives.front().photos = photos;
    hostOptions.environment = stampedLog({kHostLog});
    hostOptions.moreHome = [sharing = hostOptions.moreHome](const fs::path& home) {
        sharing(home);
        // Alike but for their colour, grouped they would make a stack instead of eight items.
        QSettings(iniPath(home), QSettings::IniFormat).setValue(QStringLiteral("burstStacking"), false);
        for (int i = 1; i <= photos; ++i) {
            writeStripedPhoto(home, i);
            recordStripedPhoto(home, i);
        }
    };
    LibraryAppRun host(hostOptions);
    host.sidebarShown();
    LibraryAppRun::Options options = clientOptions();
    options.environment = stampedLog({kViewerLog});
    LibraryAppRun client(options);
    client.sidebarShown("Home");
    const QString& display = client.display();
    const QPoint origin = client.geometry().topLeft();

    std::map<long long, std::string> fileOf;
    for (const auto& row : host.sql("SELECT id, fileName FROM photo"))
        fileOf[std::stoll(row.substr(0, row.find('|')))] = row.substr(row.find('|') + 1);
    const auto named = [&](long long id) {
        return fileOf.contains(id) ? fileOf[id] : "#" + std::to_string(id);
    };
    const auto renders = [&](double after) {
        return linesStarting(logLines(host.app().output(), kHostLog), "render photo=", after);
    };
    const auto rendersOf = [&](const std::string& file, double after) {
        std::vector<LogLine> found;
        for (const auto& line : renders(after))
            if (named(logField(line.text, "photo")) == file) found.push_back(line);
        return found;
    };

    auto tree = pairThroughTheStrip(host, client, false);
    tree = client.waitFor([](const AccessibleTree& tree) {
        for (int i = 1; i <= photos; ++i)
            if (tileOf(tree, photoFile(i)) == nullptr) return false;
        return true;
    });
    // The grid's first photo is the list's first.
    const std::string first = tree.tilesInReadingOrder().front();
    clickAt(display, tileOf(tree, first)->extents.center());
    tree = client.waitFor([&](const AccessibleTree& tree) {
        const auto* content = viewerAt(tree, 1, photos);
        return content != nullptr && content->name == first;
    });
    QRect content = viewerAt(tree, 1, photos)->extents.translated(-origin);
    // Shown for longer than the pause: the host renders it, and the render is drawn.
    ASSERT_TRUE(eventually([&] { return !rendersOf(first, 0).empty(); }, 60s))
        << "the host was never asked to render " << first << "\n"
        << host.app().output();
    const QImage opened = client.shotWhen("remote-viewer-opened", [&](const QImage& image) {
        return drawsItsRender(image, content, photoIndex(first));
    });
    ASSERT_TRUE(drawsItsRender(opened, content, photoIndex(first))) << first << "'s render is not drawn";

    // Seven steps, each key sent 30 ms after the last: faster than the pause.
    const double paging = monotonicSeconds();
    runTool(QStringLiteral("xdotool"),
            {QStringLiteral("windowfocus"), QStringLiteral("--sync"), client.window()}, display);
    QStringList keys{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("30")};
    for (int step = 1; step < photos; ++step) keys << QStringLiteral("Right");
    const auto pressed = runTool(QStringLiteral("xdotool"), keys, display);
    ASSERT_EQ(pressed.exitCode, 0) << pressed.output;
    tree =
        client.waitFor([](const AccessibleTree& tree) { return viewerAt(tree, photos, photos) != nullptr; });
    const std::string last = viewerAt(tree, photos, photos)->name;
    content = viewerAt(tree, photos, photos)->extents.translated(-origin);
    ASSERT_TRUE(eventually([&] { return !rendersOf(last, paging).empty(); }, 60s))
        << "the host was never asked to render " << last << "\n"
        << host.app().output();
    const QImage paged = client.shotWhen("remote-viewer-paged", [&](const QImage& image) {
        return drawsItsRender(image, content, photoIndex(last));
    });
    if (const QString folder = qEnvironmentVariable("PAXELLON_VIEW_SHOTS"); !folder.isEmpty())
        paged.save(folder + "/app-remote-viewer-paged.png");
    // The last photo's own render, not one asked for on the way.
    EXPECT_TRUE(drawsItsRender(paged, content, photoIndex(last))) << last << "'s render is not drawn";

    // Escape closes the viewer over the grid: the viewer answered the keys
    // and answers still.
    pressKeys(display, client.window(), QStringLiteral("Escape"));
    client.waitFor([&](const AccessibleTree& tree) {
        return viewerAt(tree, photos, photos) == nullptr && tileOf(tree, last) != nullptr;
    });

    // When the viewer showed each photo, beside the renders the host was asked for.
    const auto shown = linesStarting(logLines(client.app().output(), kViewerLog), "shows photo=", paging);
    const auto asked = renders(paging);
    std::ostringstream timeline;
    timeline << std::fixed << std::setprecision(3);
    for (const auto& line : shown)
        timeline << line.time << " shows " << named(logField(line.text, "photo")) << "\n";
    for (const auto& line : asked)
        timeline << line.time << " host renders " << named(logField(line.text, "photo")) << " at "
                 << logField(line.text, "maxPixel") << "\n";
    SCOPED_TRACE("the viewer and the host on one clock:\n" + timeline.str());
    // Each of the seven photos after the first was shown once, in turn.
    ASSERT_EQ(shown.size(), std::size_t(photos - 1));
    EXPECT_EQ(named(logField(shown.back().text, "photo")), last);
    std::set<std::string> passed;
    for (const auto& line : shown) passed.insert(named(logField(line.text, "photo")));
    EXPECT_EQ(passed.size(), shown.size());
    EXPECT_FALSE(passed.contains(first));

    int pagedPastQuickly = 0;
    for (std::size_t at = 0; at + 1 < shown.size(); ++at) {
        const std::string file = named(logField(shown[at].text, "photo"));
        // Stamps are whole milliseconds; the pause is 180 of them.
        const bool stayed = shown[at + 1].time - shown[at].time >= 0.178;
        if (stayed) continue;
        ++pagedPastQuickly;
        EXPECT_TRUE(rendersOf(file, paging).empty()) << file << " was paged past";
    }
    // Had every photo stayed for the pause, nothing here would have shown fast paging.
    EXPECT_GT(pagedPastQuickly, 0) << "no photo was paged past within the pause";
    EXPECT_EQ(rendersOf(last, paging).size(), 1u);
    for (const auto& line : asked) {
        EXPECT_EQ(logField(line.text, "maxPixel"), 2048);
        EXPECT_TRUE(passed.contains(named(logField(line.text, "photo"))));
    }

    EXPECT_EQ(client.stop(), 0);
    EXPECT_EQ(host.stop(), 0);
}

// The host's CLIP_1.mp4 made undecodable: its first box (the file type)
// kept, every byte after it replaced by noise, its size and time unchanged.
void spoilClip(const fs::path& home) {
    const fs::path clip = home / "Photos/Trips/CLIP_1.mp4";
    const auto modified = fs::last_write_time(clip);
    std::string bytes;
    {
        std::ifstream in(clip, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (bytes.size() < 64) throw std::runtime_error("no clip to spoil at " + clip.string());
    const std::size_t header =
        (std::size_t(std::uint8_t(bytes[0])) << 24) | (std::size_t(std::uint8_t(bytes[1])) << 16) |
        (std::size_t(std::uint8_t(bytes[2])) << 8) | std::size_t(std::uint8_t(bytes[3]));
    std::uint32_t state = 0x9e3779b9u;
    for (std::size_t at = std::min(header, bytes.size()); at < bytes.size(); ++at) {
        state = state * 1664525u + 1013904223u;
        bytes[at] = char(state >> 24);
    }
    std::ofstream(clip, std::ios::binary | std::ios::trunc) << bytes;
    fs::last_write_time(clip, modified);
}

// The button of this name on the screen (others of the name may be hidden).
const AccessibleNode* shownButton(const AccessibleTree& tree, const std::string& name) {
    for (const auto& node : tree.nodes)
        if (node.showing && node.role == "push button" && node.name == name && !node.extents.isEmpty())
            return &node;
    return nullptr;
}

// A clip the host shares that nothing can decode: played, the device's
// player fails on it, the clip goes to the host's conversion, which fails
// too, and the viewer says so, read by a screen reader, with nothing left to
// press: the host answers the same for that clip until it quits.
TEST(AppRemoteAccessPeersTests, AnUndecodableSharedClipEndsInTheHostsConversionMessage) {
    LibraryAppRun::Options hostOptions = sharingHostOptions();
    hostOptions.library.archives.front().videos = 1;
    LibraryAppRun host(hostOptions);
    host.sidebarShown();
    LibraryAppRun::Options withoutSound = clientOptions();
    withoutSound.environment = {{QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/pulse")},
                                {QStringLiteral("PIPEWIRE_REMOTE"), QStringLiteral("/nonexistent/pipewire")}};
    LibraryAppRun client(withoutSound);
    client.sidebarShown("Home");
    const QString& display = client.display();
    // Spoiled once the host has it as read: a clip it cannot read at all it
    // would not share.
    const std::string clipState = "SELECT processingState FROM photo WHERE fileName = 'CLIP_1.mp4'";
    std::vector<std::string> state;
    ASSERT_TRUE(
        eventually([&] { return (state = host.sql(clipState)) == std::vector<std::string>{"4"}; }, 60s))
        << (state.empty() ? "no row" : state.front());
    auto tree = pairThroughTheStrip(host, client, false);
    spoilClip(host.home());

    tree = client.waitFor([](const AccessibleTree& tree) { return tileOf(tree, "CLIP_1.mp4") != nullptr; });
    clickAt(display, tileOf(tree, "CLIP_1.mp4")->extents.center());
    tree = client.waitFor([](const AccessibleTree& tree) { return shownButton(tree, "Play CLIP_1.mp4"); });
    clickAt(display, shownButton(tree, "Play CLIP_1.mp4")->extents.center());
    const std::string unconverted =
        "The computer couldn't convert this video for playback. Save still gives you the original.";
    tree = client.waitFor([&](const AccessibleTree& tree) { return tree.find("label", unconverted); });
    EXPECT_EQ(shownButton(tree, "Try Again"), nullptr) << tree.describe();
    EXPECT_EQ(shownButton(tree, "Play CLIP_1.mp4"), nullptr) << tree.describe();
    const QImage shot = client.shot("remote-clip-unconverted");
    if (const QString folder = qEnvironmentVariable("PAXELLON_VIEW_SHOTS"); !folder.isEmpty())
        shot.save(folder + "/app-remote-clip-unconverted.png");
    EXPECT_EQ(client.stop(), 0);
    EXPECT_EQ(host.stop(), 0);
}

// A middle click, as a user closes a tab with the wheel.
void middleClickAt(const QString& display, QPoint point) {
    runTool(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
             QStringLiteral("click"), QStringLiteral("2")},
            display);
}

// The strip reads This Computer selected and no tab of the host.
bool showsThisComputerAlone(const AccessibleTree& tree) {
    const auto* local = tree.find("push button", "This Computer");
    return local != nullptr && local->selected && tree.find("push button", kHostName) == nullptr &&
           tree.find("list item", "Home") != nullptr;
}

// The host's tab opened again from the plus button's menu, which offers the
// paired computer whose tab is closed.
AccessibleTree reopenTheHostsTab(LibraryAppRun& client) {
    auto tree = client.waitFor([](const AccessibleTree& tree) {
        return tree.find("push button", "Open another computer's library") != nullptr;
    });
    clickAt(client.display(), tree.find("push button", "Open another computer's library")->extents.center());
    tree = client.waitFor([](const AccessibleTree& tree) {
        const auto* item = tree.find("menu item", kHostName);
        return item != nullptr && !item->extents.isEmpty();
    });
    clickAt(client.display(), tree.find("menu item", kHostName)->extents.center());
    return client.waitFor(showsTheSharedLibrary);
}

// The pixels of the tab drawn in the warning colour: the unreachable dot.
int amberPixels(const QImage& shot, const QRect& tab) {
    const QColor amber(255, 204, 0);
    int amberCount = 0;
    const QRect inside = tab.intersected(shot.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (closeTo(shot.pixel(x, y), amber, 40)) ++amberCount;
    return amberCount;
}

// The client with the host's tab beside its own: the tab answers Ctrl+Tab,
// Ctrl+W and the middle button; a collection made in it lands in the host's
// library file; and with the host killed the tab shows the connection lost,
// then connected again once the host is back.
// The question before a metered download, open in the device's window.
bool asksAboutTheMeteredConnection(const AccessibleTree& tree) {
    return tree.find("", "Download over a metered connection?") != nullptr &&
           shownButton(tree, "Download") != nullptr && shownButton(tree, "Not now") != nullptr;
}

// Saves the shown photo from the device's viewer to `file` through the save
// panel; the tree once the viewer asks about the metered connection.
AccessibleTree saveACopyOnAMeteredNetwork(LibraryAppRun& client, const AccessibleTree& viewer,
                                          const fs::path& file) {
    clickAt(client.display(), shownButton(viewer, "Save a Copy…")->extents.center());
    client.chooseSaveTarget(file);
    return client.waitFor(asksAboutTheMeteredConnection);
}

// A device whose network is metered (its NetworkManager says so) saves from
// the host. Save a Copy asks in the viewer, where the user is: "Not now"
// downloads nothing, "Download" writes the host's original. A download of
// the three photos asks on its strip and, allowed, brings them all, which
// the tab then needs not ask about again. A save waiting for a host that
// stopped answering ends with its tab, which closes at once; opened again,
// the tab asks anew and saves.
TEST(AppRemoteAccessPeersTests, OnAMeteredNetworkSavesAskWhereTheUserIsAndClosingTheTabEndsAWaitingSave) {
    LibraryAppRun host(sharingHostOptions());
    host.sidebarShown();
    PrivateSessionBus systemBus(false);
    NetworkManagerDouble networkManager(systemBus.address(), true);
    LibraryAppRun::Options options = clientOptions();
    options.environment.emplace_back(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), systemBus.address());
    LibraryAppRun client(options);
    client.sidebarShown("Home");
    const QString& display = client.display();
    auto tree = pairThroughTheStrip(host, client, false);
    const auto original = [&](int index) {
        return sha256Of(host.home() / "Photos/Trips" / photoFile(index));
    };
    const auto viewerOf = [&](int index) {
        return client.waitFor([index](const AccessibleTree& tree) {
            const auto* content = tree.find("panel", photoFile(index));
            return content != nullptr && !content->extents.isEmpty() && shownButton(tree, "Save a Copy…");
        });
    };
    const fs::path folder = client.home() / "Saved Copies";
    fs::create_directories(folder);

    clickAt(display, tileOf(tree, photoFile(1))->extents.center());
    tree = viewerOf(1);
    tree = saveACopyOnAMeteredNetwork(client, tree, folder / photoFile(1));
    const auto* message = findAnyStarting(tree, photoFile(1) + " needs ");
    ASSERT_NE(message, nullptr) << tree.describe();
    EXPECT_TRUE(message->name.ends_with(" downloaded to save.")) << message->name;
    EXPECT_NE(tree.find("push button", "Saving…"), nullptr) << tree.describe();
    const QImage asked = client.shot("remote-save-metered");
    if (const QString shots = qEnvironmentVariable("PAXELLON_VIEW_SHOTS"); !shots.isEmpty())
        asked.save(shots + "/app-remote-save-metered.png");
    // Not now: the save ends with nothing said and nothing written.
    clickAt(display, shownButton(tree, "Not now")->extents.center());
    tree = client.waitFor([](const AccessibleTree& tree) {
        const auto* save = shownButton(tree, "Save a Copy…");
        return save != nullptr && save->enabled && !asksAboutTheMeteredConnection(tree);
    });
    EXPECT_FALSE(tree.mentions("didn't arrive")) << tree.describe();
    EXPECT_TRUE(fs::is_empty(folder));
    // Download: the host's original arrives.
    tree = saveACopyOnAMeteredNetwork(client, tree, folder / photoFile(1));
    clickAt(display, shownButton(tree, "Download")->extents.center());
    EXPECT_TRUE(eventually([&] { return sha256Of(folder / photoFile(1)) == original(1); }, 60s))
        << "the copy is not the host's original\n"
        << client.app().output();
    tree = client.waitFor(
        [](const AccessibleTree& tree) { return shownButton(tree, "Save a Copy…") != nullptr; });

    // The three photos downloaded into a folder: the strip asks once for all.
    pressKeys(display, client.window(), QStringLiteral("Escape"));
    tree = client.waitFor([](const AccessibleTree& tree) {
        return tree.find("panel", photoFile(1)) == nullptr && shownButton(tree, "Select") != nullptr;
    });
    clickAt(display, shownButton(tree, "Select")->extents.center());
    for (int i = 1; i <= 3; ++i) {
        tree =
            client.waitFor([](const AccessibleTree& tree) { return shownButton(tree, "Done") != nullptr; });
        clickAt(display, tileOf(tree, photoFile(i))->extents.center());
    }
    tree = client.waitFor([](const AccessibleTree& tree) {
        const auto* download = shownButton(tree, "Download");
        return download != nullptr && download->enabled && tree.find("", "3 selected") != nullptr;
    });
    clickAt(display, shownButton(tree, "Download")->extents.center());
    const fs::path batchFolder = client.home() / "Batch";
    fs::create_directories(batchFolder);
    client.chooseFolder(batchFolder, "Download Here");
    tree = client.waitFor(asksAboutTheMeteredConnection);
    EXPECT_NE(findAnyStarting(tree, "3 items come to "), nullptr) << tree.describe();
    clickAt(display, shownButton(tree, "Download")->extents.center());
    tree = client.waitFor([](const AccessibleTree& tree) {
        return tree.find("", std::string("Downloaded 3 originals from ") + kHostName) != nullptr;
    });
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(sha256Of(batchFolder / photoFile(i)), original(i)) << photoFile(i);

    // A save waiting for a host that has stopped: closing the tab ends it.
    tree = client.waitFor([](const AccessibleTree& tree) { return shownButton(tree, "Done") != nullptr; });
    clickAt(display, shownButton(tree, "Done")->extents.center());
    tree = client.waitFor([](const AccessibleTree& tree) { return shownButton(tree, "Select") != nullptr; });
    clickAt(display, tileOf(tree, photoFile(2))->extents.center());
    tree = viewerOf(2);
    ASSERT_EQ(::kill(pid_t(host.app().processId()), SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{pid_t(host.app().processId())};
    // The batch's yes holds for its photos as long as the tab: no question.
    clickAt(display, shownButton(tree, "Save a Copy…")->extents.center());
    client.chooseSaveTarget(folder / photoFile(2));
    tree = client.waitFor([](const AccessibleTree& tree) { return shownButton(tree, "Saving…") != nullptr; });
    EXPECT_FALSE(asksAboutTheMeteredConnection(tree)) << tree.describe();
    // Ctrl+W closes the host's tab, viewer and all.
    pressKeys(display, client.window(), QStringLiteral("ctrl+w"));
    client.waitFor(showsThisComputerAlone);
    EXPECT_FALSE(fs::exists(folder / photoFile(2)));
    ::kill(pid_t(host.app().processId()), SIGCONT);
    tree = reopenTheHostsTab(client);
    clickAt(display, tileOf(tree, photoFile(2))->extents.center());
    tree = viewerOf(2);
    tree = saveACopyOnAMeteredNetwork(client, tree, folder / photoFile(2));
    clickAt(display, shownButton(tree, "Download")->extents.center());
    EXPECT_TRUE(eventually([&] { return sha256Of(folder / photoFile(2)) == original(2); }, 60s))
        << client.app().output();

    EXPECT_EQ(client.stop(), 0);
    EXPECT_EQ(host.stop(), 0);
}

TEST(AppRemoteAccessPeersTests,
     TheHostsTabClosesAndCyclesItsEditsReachTheHostAndItComesBackAfterTheHostDies) {
    LibraryAppRun host(sharingHostOptions());
    host.sidebarShown();
    LibraryAppRun client(clientOptions());
    client.sidebarShown("Home");
    const QString& display = client.display();
    auto tree = pairThroughTheStrip(host, client, true);

    // Ctrl+Tab from the last tab goes round to This Computer, and on to the host's again.
    pressKeys(display, client.window(), QStringLiteral("ctrl+Tab"));
    tree = client.waitFor([](const AccessibleTree& tree) {
        const auto* local = tree.find("push button", "This Computer");
        const auto* remote = tree.find("push button", kHostName);
        return local != nullptr && local->selected && remote != nullptr && !remote->selected &&
               tree.find("list item", "Home") != nullptr;
    });
    EXPECT_EQ(tree.find("list item", "Trips"), nullptr) << tree.describe();
    pressKeys(display, client.window(), QStringLiteral("ctrl+Tab"));
    client.waitFor(showsTheSharedLibrary);

    // Ctrl+W closes the host's tab, not the window.
    pressKeys(display, client.window(), QStringLiteral("ctrl+w"));
    client.waitFor(showsThisComputerAlone);
    EXPECT_TRUE(client.app().windowShown()) << client.app().output();

    // A middle click on the tab closes it too.
    tree = reopenTheHostsTab(client);
    middleClickAt(display, tree.find("push button", kHostName)->extents.center());
    client.waitFor(showsThisComputerAlone);
    tree = reopenTheHostsTab(client);

    // A collection made here, its name typed with spaces around it: the host
    // keeps it trimmed, and the new row is the one selected.
    clickAt(display, tree.find("list item", "New Collection…")->extents.center());
    tree = client.waitFor([](const AccessibleTree& tree) {
        const auto* field = tree.find("text", "Name");
        return field != nullptr && !field->extents.isEmpty();
    });
    clickAt(display, tree.find("text", "Name")->extents.center());
    typeText(display, client.window(), QStringLiteral("  Harbour Walks  "));
    tree = client.waitFor([](const AccessibleTree& tree) {
        const auto* create = tree.find("push button", "Create");
        return create != nullptr && create->enabled;
    });
    clickAt(display, tree.find("push button", "Create")->extents.center());
    tree = client.waitFor([](const AccessibleTree& tree) {
        const auto* made = tree.find("list item", "Harbour Walks");
        return made != nullptr && made->selected && tree.find("push button", "Create") == nullptr;
    });
    std::vector<std::string> names;
    EXPECT_TRUE(eventually(
        [&] {
            names = host.sql("SELECT name FROM collection ORDER BY id");
            return names.size() == 2;
        },
        30s));
    EXPECT_EQ(names, (std::vector<std::string>{"Family", "Harbour Walks"}));

    // Connected, the tab shows no warning.
    const QPoint origin = client.geometry().topLeft();
    QRect tab = tree.find("push button", kHostName)->extents.translated(-origin);
    const QImage connected = client.shot("host-connected");
    EXPECT_EQ(amberPixels(connected, tab), 0);

    // The host killed: the session's second attempt to reach it is heard on
    // the host's badge as it comes, the tab reads as not reachable and draws
    // its amber dot.
    {
        AccessibilityListener reader(client.bus(), display);
        host.kill();
        reader.waitForName(std::string(kHostName) + ", Reconnecting (attempt 2)…, Can edit collections",
                           120s);
    }
    tree = client.waitFor([](const AccessibleTree& tree) {
        const auto* tab = tree.find("push button", kHostName);
        return tab != nullptr && tab->description == "Not reachable";
    });
    tab = tree.find("push button", kHostName)->extents.translated(-origin);
    const QImage unreachable =
        client.shotWhen("host-unreachable", [&](const QImage& shot) { return amberPixels(shot, tab) >= 12; });
    if (const QString folder = qEnvironmentVariable("PAXELLON_VIEW_SHOTS"); !folder.isEmpty())
        unreachable.save(folder + "/app-remote-unreachable.png");
    EXPECT_GE(amberPixels(unreachable, tab), 12) << "no amber dot on the tab";

    // The host started again on its home: the tab connects by itself and
    // shows the library with the collection made before.
    host.relaunch();
    tree = client.waitFor([](const AccessibleTree& tree) {
        const auto* tab = tree.find("push button", kHostName);
        return tab != nullptr && tab->selected && tab->description.empty() &&
               tree.find("list item", "Trips") != nullptr &&
               tree.find("list item", "Harbour Walks") != nullptr && !tree.mentions("Reconnecting");
    });
    const QImage back =
        client.shotWhen("host-back", [&](const QImage& shot) { return amberPixels(shot, tab) == 0; });
    EXPECT_EQ(amberPixels(back, tab), 0);

    EXPECT_EQ(client.stop(), 0);
    EXPECT_EQ(host.stop(), 0);
}

// The host reachable from anywhere through the fake relay at `origin`: its
// relay switched on, the relay's key and the lease service it asks.
LibraryAppRun::Options sharingThroughTheRelay(const std::string& origin,
                                              LibraryAppRun::Options options = sharingHostOptions()) {
    options.moreHome = [sharing = options.moreHome, origin](const fs::path& home) {
        sharing(home);
        QSettings settings(iniPath(home), QSettings::IniFormat);
        settings.setValue(QStringLiteral("remoteRelayEnabled"), true);
        settings.setValue(QString::fromLatin1(pax::RelayAdmission::relayKeySetting),
                          QString::fromStdString(pax::RelayAdmission::base64URL(
                              pax::crypto::ed25519PublicKey(pax::kittest::FakeRelay::relaySeed()))));
        settings.setValue(QString::fromLatin1(pax::RelayAdmission::leaseServiceSetting),
                          QString::fromStdString(origin));
        settings.sync();
    };
    return options;
}

// The network a test runs in when the host's own address must be closed to
// the client: a namespace of its own (the suite runs as root), its loopback
// carrying the relay, and one link giving the host an address of its own
// that a routing rule prohibits, as when the two computers are on different
// networks. Other tests on the machine see none of it.
constexpr char kOwnNetworkVariable[] = "PAXELLON_TEST_OWN_NETWORK";
constexpr char kHostOwnAddress[] = "198.51.100.7";

std::string networkNamespace() {
    return fs::read_symlink("/proc/self/ns/net").string();
}

// Runs `ip` with each list of arguments in turn; throws at the first that fails.
void runIp(const std::vector<QStringList>& steps) {
    for (const auto& arguments : steps) {
        QProcess ip;
        ip.setProcessChannelMode(QProcess::MergedChannels);
        ip.start(QStringLiteral("ip"), arguments);
        if (!ip.waitForFinished(30000) || ip.exitStatus() != QProcess::NormalExit || ip.exitCode() != 0)
            throw std::runtime_error("ip " + arguments.join(' ').toStdString() + " failed: " +
                                     ip.readAll().toStdString() + ip.errorString().toStdString());
    }
}

void closeTheHostsOwnAddress() {
    const QString address = QString::fromLatin1(kHostOwnAddress);
    // The machine's own addresses are looked up by the rule of preference 0;
    // the prohibiting rule goes before that lookup.
    runIp({
        {"link", "set", "lo", "up"},
        {"link", "add", "eth0", "type", "veth", "peer", "name", "eth1"},
        {"addr", "add", address + "/24", "dev", "eth0"},
        {"link", "set", "eth1", "up"},
        {"link", "set", "eth0", "up"},
        {"rule", "add", "pref", "100", "table", "local"},
        {"rule", "del", "pref", "0", "table", "local"},
        {"rule", "add", "pref", "10", "to", address, "prohibit"},
    });
}

// A machine with no network but its loopback: 127.0.0.1 is its only address.
void keepOnlyTheLoopback() {
    runIp({{"link", "set", "lo", "up"}});
}

// True in the run inside the test's own network, set up by `arrange` by
// then. Else runs the current test again there, in a child of this binary
// whose output is this one's, checks that it passed and returns false.
bool runsInItsOwnNetwork(void (*arrange)() = closeTheHostsOwnAddress) {
    if (const QByteArray outside = qgetenv(kOwnNetworkVariable); !outside.isEmpty()) {
        // Never rearrange the routing of the network the child was started from.
        if (outside.toStdString() == networkNamespace())
            throw std::runtime_error("the child shares its parent's network");
        arrange();
        return true;
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kOwnNetworkVariable), QString::fromStdString(networkNamespace()));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.setChildProcessModifier([] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::unshare(CLONE_NEWNET) != 0) ::_exit(126);
    });
    child.start(QString::fromStdString(fs::read_symlink("/proc/self/exe").string()),
                {QStringLiteral("--gtest_filter=") + QString::fromUtf8(test->test_suite_name()) +
                 QLatin1Char('.') + QString::fromUtf8(test->name())});
    EXPECT_TRUE(child.waitForFinished(-1)) << child.errorString().toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << "the run in its own network failed; its output is above";
    return false;
}

// A folder made empty for a test and removed after everything that writes to it.
struct LogFolder {
    explicit LogFolder(fs::path at) : path(std::move(at)) {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~LogFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

// A host reachable through the fake relay only, its own address closed to
// the client, and a second application paired with it from an internet
// invite, which names no address of the host: the pairing goes through the
// relay alone. `tree` is the client's once its sheet has closed on the
// host's tab, connected, with the shared library shown.
struct PairedThroughTheRelay {
    explicit PairedThroughTheRelay(LibraryAppRun::Options hostOptions = sharingHostOptions())
        : logs(fs::path(::testing::TempDir()) / ("relay-pairing-" + std::to_string(::getpid()))),
          relay(R"({"dialLog":")" + (logs.path / "relay-dials").string() + R"("})"),
          host(sharingThroughTheRelay(relay.origin(), std::move(hostOptions))) {
        host.sidebarShown();
        client.emplace(clientOptions());
        client->sidebarShown("Home");
        tree = pairThroughTheStrip(host, *client, false, true);
    }
    // The relay's log of the dials it put through.
    std::string dials() const {
        std::stringstream text;
        text << std::ifstream(logs.path / "relay-dials").rdbuf();
        return text.str();
    }

    LogFolder logs;
    pax::kittest::FakeRelay relay;
    LibraryAppRun host;
    std::optional<LibraryAppRun> client;
    AccessibleTree tree;
};

// What the host's badge reads while the session goes through the relay.
const std::string kOverTheInternet = std::string(kHostName) + ", Over the internet, View only";

// Paired through the relay, the client's sidebar lists the host's archive
// and collection. The host's own address, learnt from its greeting, is
// closed to it: the session stays on the relay, the badge reads so, and the
// library browses through it.
TEST(AppRemoteAccessPeersTests, AnotherRunningApplicationPairsFromAnInternetInviteThroughTheRelay) {
    if (!runsInItsOwnNetwork()) return;
    PairedThroughTheRelay paired;
    LibraryAppRun& client = *paired.client;
    auto tree = paired.tree;
    EXPECT_TRUE(tree.find("list item", "Trips")->description.starts_with("3 photos")) << tree.describe();
    EXPECT_EQ(tree.find("list item", "Home"), nullptr) << tree.describe();
    EXPECT_NE(paired.dials().find("/pair"), std::string::npos) << paired.dials();

    tree = client.waitFor(
        [](const AccessibleTree& tree) { return tree.find("label", kOverTheInternet) != nullptr; });
    // Each tile draws its photo's preview, sent by the host through the relay.
    drawnGrid(client, tree, "remote-relay-paired");
    // Still on the relay once the previews came.
    const auto after = client.waitFor([](const AccessibleTree&) { return true; });
    EXPECT_NE(after.find("label", kOverTheInternet), nullptr) << after.describe();

    EXPECT_EQ(client.stop(), 0);
    EXPECT_EQ(paired.host.stop(), 0);
}

// Through the relay alone, a photo opens in the remote viewer and its
// full-resolution render is drawn over the preview.
TEST(AppRemoteAccessPeersTests, TheRemoteViewerDrawsAPhotosRenderThroughTheRelay) {
    if (!runsInItsOwnNetwork()) return;
    LibraryAppRun::Options hostOptions = sharingHostOptions();
    hostOptions.moreHome = [sharing = hostOptions.moreHome](const fs::path& home) {
        sharing(home);
        writeDetailedPhoto(home);
    };
    PairedThroughTheRelay paired(std::move(hostOptions));
    LibraryAppRun& client = *paired.client;
    clickAt(client.display(), tileOf(paired.tree, photoFile(1))->extents.center());
    const auto tree = client.waitFor([](const AccessibleTree& tree) {
        const auto* content = tree.find("panel", photoFile(1));
        return content != nullptr && !content->extents.isEmpty() &&
               tree.find("push button", "Close") != nullptr;
    });
    const QRect content = tree.find("panel", photoFile(1))->extents.translated(-client.geometry().topLeft());
    // The stripes in the middle of the photo, which the preview averages to
    // grey, are drawn only by the render.
    const auto rendered = [&](const QImage& image) { return drawsItsRender(image, content, 1); };
    const QImage viewer = client.shotWhen("relay-viewer", rendered);
    if (const QString folder = qEnvironmentVariable("PAXELLON_VIEW_SHOTS"); !folder.isEmpty())
        viewer.save(folder + "/app-remote-relay-viewer.png");
    EXPECT_GT(shareOf(viewer, content, photoFill(1)), 0.2) << "the viewer does not draw the photo";
    EXPECT_GT(stripeContrast(viewer, stripesOf(viewer, content, photoFill(1))), 40)
        << "the full-resolution render is not drawn";
    // It came through the relay: the badge still says so.
    const auto after = client.waitFor([](const AccessibleTree&) { return true; });
    EXPECT_NE(after.find("label", kOverTheInternet), nullptr) << after.describe();

    EXPECT_EQ(client.stop(), 0);
    EXPECT_EQ(paired.host.stop(), 0);
}

// What a device's banner reads once the host named `host` has removed it.
std::string removedFrom(const std::string& host) {
    return "This computer was removed from " + host +
           ". To use it again, pair with a fresh link from the computer.";
}

// The host's owner removes its one paired device: Remove on the device's row
// in Settings > Remote Access, then Remove in the alert that asks. Returns
// once the page lists no device.
void removeTheDevice(LibraryAppRun& host) {
    const QString settings = host.openSettings("Remote Access");
    auto tree = host.scrollTo(settings, "push button", "Remove");
    clickAt(host.display(), tree.find("push button", "Remove")->extents.center());
    tree = host.waitFor(
        [](const AccessibleTree& tree) { return tree.findInAlert("push button", "Remove") != nullptr; });
    clickAt(host.display(), tree.findInAlert("push button", "Remove")->extents.center());
    host.waitFor([](const AccessibleTree& tree) {
        return tree.findInAlert("push button", "Remove") == nullptr &&
               findAnyStarting(tree, "No paired devices yet.") != nullptr;
    });
}

// The plus button's menu, open; the tree once it offers to pair another
// computer, its last entry.
AccessibleTree openThePlusMenu(LibraryAppRun& client) {
    auto tree = client.waitFor([](const AccessibleTree& tree) {
        return tree.find("push button", "Open another computer's library") != nullptr;
    });
    clickAt(client.display(), tree.find("push button", "Open another computer's library")->extents.center());
    return client.waitFor([](const AccessibleTree& tree) {
        const auto* item = tree.find("menu item", "Pair Another Computer…");
        return item != nullptr && !item->extents.isEmpty();
    });
}

// Talking through the relay, the device is removed by the host's owner. The
// host closes its session and refuses it when it dials the relay again; the
// device says it was removed, offers no Try Again (nothing it could try
// would work) and drops the host's photos it showed. Started again, it no
// longer offers that host in its plus menu: only a fresh pairing brings it back.
TEST(AppRemoteAccessPeersTests, ADeviceRemovedWhileOnTheRelaySaysSoAndNoLongerOffersTheHost) {
    if (!runsInItsOwnNetwork()) return;
    PairedThroughTheRelay paired;
    LibraryAppRun& client = *paired.client;
    const QString& display = client.display();
    client.waitFor(
        [](const AccessibleTree& tree) { return tree.find("label", kOverTheInternet) != nullptr; });

    removeTheDevice(paired.host);
    auto tree = client.waitFor([](const AccessibleTree& tree) {
        return tree.find("label", removedFrom(kHostName)) != nullptr && tileOf(tree, photoFile(1)) == nullptr;
    });
    const QImage told = client.shot("removed-through-relay");
    if (const QString folder = qEnvironmentVariable("PAXELLON_VIEW_SHOTS"); !folder.isEmpty())
        told.save(folder + "/app-removed-through-relay.png");
    EXPECT_EQ(shownButton(tree, "Try Again"), nullptr) << tree.describe();
    const auto* tab = tree.find("push button", kHostName);
    ASSERT_NE(tab, nullptr) << tree.describe();
    EXPECT_EQ(tab->description, "Not reachable") << tree.describe();
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(tileOf(tree, photoFile(i)), nullptr) << tree.describe();

    EXPECT_EQ(client.stop(), 0);
    client.relaunch();
    client.sidebarShown("Home");
    tree = openThePlusMenu(client);
    EXPECT_EQ(tree.find("menu item", kHostName), nullptr) << tree.describe();
    EXPECT_EQ(tree.find("push button", kHostName), nullptr) << tree.describe();
    pressKeys(display, client.window(), QStringLiteral("Escape"));
    client.waitFor([](const AccessibleTree& tree) {
        return tree.find("menu item", "Pair Another Computer…") == nullptr;
    });

    EXPECT_EQ(client.stop(), 0);
    EXPECT_EQ(paired.host.stop(), 0);
}

// The host's owner switches sharing on or off in its Remote Access settings;
// returns once the switch reads so and, switched on, the host serves again
// (its page offers to pair a device).
void switchSharing(LibraryAppRun& host, bool on) {
    const std::string name = "Share this library with paired devices";
    const auto toggle = [&](const AccessibleTree& tree) -> const AccessibleNode* {
        for (const auto& node : tree.nodes)
            if (node.name == name && node.role != "label") return &node;
        return nullptr;
    };
    const QString settings = host.openSettings("Remote Access");
    auto tree = host.scrollTo(settings, toggle);
    clickAt(host.display(), toggle(tree)->extents.center());
    // The button may lie below what the page shows.
    const auto serving = [](const AccessibleTree& tree) {
        return std::any_of(tree.nodes.begin(), tree.nodes.end(), [](const AccessibleNode& node) {
            return node.role == "push button" && node.name == "Pair a Device…" && node.enabled;
        });
    };
    host.waitFor([&](const AccessibleTree& tree) {
        const auto* node = toggle(tree);
        return node != nullptr && node->checked == on && (!on || serving(tree));
    });
}

// The host's owner turns sharing off while the device shows the library. The
// device says the host is not sharing (not that it lost the connection, nor
// that it was removed) and offers Try Again; with sharing on again, Try
// Again brings the library back.
void turnSharingOffAndOnAgain(LibraryAppRun& host, LibraryAppRun& client, const std::string& shot) {
    switchSharing(host, false);
    const std::string notSharing =
        std::string(kHostName) +
        " is not sharing its library right now. Turn on remote access on the computer "
        "to use it from here.";
    auto tree = client.waitFor([&](const AccessibleTree& tree) {
        return tree.find("label", notSharing) != nullptr && shownButton(tree, "Try Again") != nullptr;
    });
    const QImage told = client.shot(shot);
    if (const QString folder = qEnvironmentVariable("PAXELLON_VIEW_SHOTS"); !folder.isEmpty())
        told.save(folder + "/app-" + QString::fromStdString(shot) + ".png");
    EXPECT_FALSE(tree.mentions("Reconnecting")) << tree.describe();
    EXPECT_FALSE(tree.mentions("was removed")) << tree.describe();
    const auto* tab = tree.find("push button", kHostName);
    ASSERT_NE(tab, nullptr) << tree.describe();
    EXPECT_EQ(tab->description, "Not reachable") << tree.describe();

    switchSharing(host, true);
    clickAt(client.display(), shownButton(tree, "Try Again")->extents.center());
    client.waitFor([](const AccessibleTree& tree) {
        return showsTheSharedLibrary(tree) && !tree.mentions("is not sharing");
    });
}

TEST(AppRemoteAccessPeersTests, SharingTurnedOffReachesTheDeviceAsNotSharingAndTryAgainReconnects) {
    LibraryAppRun host(sharingHostOptions());
    host.sidebarShown();
    LibraryAppRun client(clientOptions());
    client.sidebarShown("Home");
    pairThroughTheStrip(host, client, false);
    turnSharingOffAndOnAgain(host, client, "host-not-sharing");
    EXPECT_EQ(client.stop(), 0);
    EXPECT_EQ(host.stop(), 0);
}

// The same through the relay alone: the session there hears why it ends as
// well as a direct one does, and comes back through the relay.
TEST(AppRemoteAccessPeersTests, SharingTurnedOffReachesADeviceOnTheRelayAsNotSharing) {
    if (!runsInItsOwnNetwork()) return;
    PairedThroughTheRelay paired;
    LibraryAppRun& client = *paired.client;
    client.waitFor(
        [](const AccessibleTree& tree) { return tree.find("label", kOverTheInternet) != nullptr; });
    turnSharingOffAndOnAgain(paired.host, client, "host-not-sharing-relay");
    client.waitFor(
        [](const AccessibleTree& tree) { return tree.find("label", kOverTheInternet) != nullptr; });
    EXPECT_EQ(client.stop(), 0);
    EXPECT_EQ(paired.host.stop(), 0);
}

// On a machine whose only address is 127.0.0.1, two applications pair over
// it (the host's link names no other) and the device keeps finding the host:
// stopped and started again, then killed and started again, the host comes
// back in the device's tab by itself, its library shown.
TEST(AppRemoteAccessPeersTests, OnALoopbackOnlyMachineTheDeviceReconnectsAfterTheHostRestarts) {
    if (!runsInItsOwnNetwork(keepOnlyTheLoopback)) return;
    LibraryAppRun host(sharingHostOptions());
    host.sidebarShown();
    LibraryAppRun client(clientOptions());
    client.sidebarShown("Home");
    auto tree = pairThroughTheStrip(host, client, false);
    const auto backAgain = [](const AccessibleTree& tree) {
        return showsTheSharedLibrary(tree) && !tree.mentions("Reconnecting") &&
               !tree.mentions("No network path");
    };

    // Stopped as its user quits it: the device sees it gone, then back.
    EXPECT_EQ(host.stop(), 0);
    client.waitFor([](const AccessibleTree& tree) {
        const auto* tab = tree.find("push button", kHostName);
        return tab != nullptr && !tab->description.empty();
    });
    host.relaunch();
    tree = client.waitFor(backAgain);

    // Killed: the connection drops without a word.
    host.kill();
    client.waitFor([](const AccessibleTree& tree) {
        const auto* tab = tree.find("push button", kHostName);
        return tab != nullptr && !tab->description.empty();
    });
    host.relaunch();
    tree = client.waitFor(backAgain);
    drawnGrid(client, tree, "loopback-reconnected");

    EXPECT_EQ(client.stop(), 0);
    EXPECT_EQ(host.stop(), 0);
}

// The tiles of these files in the order the grid shows them: row by row,
// left to right.
std::vector<std::string> tileOrder(const AccessibleTree& tree, const std::vector<std::string>& files) {
    std::vector<std::pair<QPoint, std::string>> placed;
    for (const auto& file : files)
        if (const auto* tile = tileOf(tree, file)) placed.push_back({tile->extents.center(), file});
    std::sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) {
        return a.first.y() != b.first.y() ? a.first.y() < b.first.y() : a.first.x() < b.first.x();
    });
    std::vector<std::string> order;
    for (const auto& [point, file] : placed) order.push_back(file);
    return order;
}

// A second application allowed to edit the host's collections, as a user
// meets it: a photo chosen in the grid and added to a collection is
// confirmed in the library's notice, as the local library confirms it; a
// photo the host's owner scans in shows in the device's grid where the host
// lists it, first, not after the rows shown; and in the viewer, its long
// name beside the information column, every button stays whole (Show in
// Location and Info were drawn under the column).
TEST(AppRemoteAccessPeersTests, AGridAddIsConfirmedAScanKeepsTheHostsOrderAndTheViewersButtonsStayWhole) {
    LibraryAppRun host(sharingHostOptions());
    host.sidebarShown();
    LibraryAppRun client(clientOptions());
    client.sidebarShown("Home");
    const QString& display = client.display();
    auto tree = pairThroughTheStrip(host, client, true);

    // Select, photo 2, Add to Collection, Family: the notice says what was added.
    clickAt(display, tree.find("push button", "Select")->extents.center());
    tree = client.waitFor(
        [](const AccessibleTree& tree) { return tree.find("push button", "Done") != nullptr; });
    clickAt(display, tileOf(tree, photoFile(2))->extents.center());
    tree = client.waitFor([](const AccessibleTree& tree) {
        const auto* add = tree.find("push button", "Add to Collection");
        return tree.find("label", "1 selected") != nullptr && add != nullptr && add->enabled;
    });
    clickAt(display, tree.find("push button", "Add to Collection")->extents.center());
    tree = client.waitFor([](const AccessibleTree& tree) {
        const auto* family = tree.find("push button", "Family");
        return family != nullptr && !family->extents.isEmpty();
    });
    clickAt(display, tree.find("push button", "Family")->extents.center());
    tree = client.waitFor([](const AccessibleTree& tree) {
        return tree.find("label", "Added 1 to Family.") != nullptr &&
               tree.find("push button", "OK") != nullptr;
    });
    const QImage notice = client.shot("remote-grid-add-notice");
    if (const QString folder = qEnvironmentVariable("PAXELLON_VIEW_SHOTS"); !folder.isEmpty())
        notice.save(folder + "/app-remote-grid-add-notice.png");
    EXPECT_TRUE(eventually(
        [&] {
            return host.sql(
                       "SELECT count(*) FROM collectionphoto JOIN collection ON collection.id = "
                       "collectionphoto.collectionId WHERE collection.name = 'Family'") ==
                   std::vector<std::string>{"2"};
        },
        30s));
    clickAt(display, tree.find("push button", "OK")->extents.center());
    tree = client.waitFor([](const AccessibleTree& tree) {
        return tree.find("push button", "OK") == nullptr && tileOf(tree, photoFile(1)) != nullptr;
    });

    std::vector<std::string> files = {photoFile(1), photoFile(2), photoFile(3)};
    const std::vector<std::string> before = tileOrder(tree, files);
    ASSERT_EQ(before.size(), 3u) << tree.describe();

    // The host's owner adds a photo taken after every other and scans it in.
    const std::string addedName = "P1010001 Harbour at dusk, from the end of the pier.jpg";
    QImage added(96, 64, QImage::Format_RGB32);
    added.fill(QColor(20, 160, 90));
    ASSERT_TRUE(
        added.save(QString::fromStdString((host.home() / "Photos/Trips" / addedName).string()), "JPEG"));
    // Over the settings window the pairing left open, as its owner would bring it up.
    const auto raised =
        runTool(QStringLiteral("xdotool"), {QStringLiteral("windowraise"), host.window()}, host.display());
    ASSERT_EQ(raised.exitCode, 0) << raised.output;
    host.chooseFromRowMenu("Trips", "Scan for New Files");
    const auto hostOrder = [&] {
        return host.sql(
            "SELECT group_concat(fileName) FROM (SELECT fileName FROM photo WHERE processingState = 4 "
            "AND fileName NOT LIKE 'CLIP%' ORDER BY capturedAt DESC, id DESC)");
    };
    ASSERT_TRUE(eventually([&] { return hostOrder().front().starts_with(addedName + ","); }, 120s))
        << hostOrder().front();
    files.push_back(addedName);
    tree = client.waitFor([&](const AccessibleTree& tree) { return tileOrder(tree, files).size() == 4; });
    std::vector<std::string> expected = {addedName};
    expected.insert(expected.end(), before.begin(), before.end());
    EXPECT_EQ(tileOrder(tree, files), expected) << tree.describe();
    std::string listed;
    for (const auto& file : expected) listed += (listed.empty() ? "" : ",") + file;
    EXPECT_EQ(hostOrder().front(), listed);
    const QImage rescanned = client.shot("remote-grid-after-rescan");
    if (const QString folder = qEnvironmentVariable("PAXELLON_VIEW_SHOTS"); !folder.isEmpty())
        rescanned.save(folder + "/app-remote-grid-after-rescan.png");

    // The new photo in the viewer, its long name beside the information
    // column: every button on the toolbar's side of the column, whole.
    clickAt(display, tileOf(tree, addedName)->extents.center());
    const std::string source = std::string("On ") + kHostName;
    tree = client.waitFor([&](const AccessibleTree& tree) {
        const auto* info = tree.find("push button", "Info");
        const auto* line = tree.find("label", source);
        return info != nullptr && !info->extents.isEmpty() && line != nullptr && !line->extents.isEmpty();
    });
    // The column's first line stands 16 px inside it.
    const int infoLeft = tree.find("label", source)->extents.left() - 16;
    for (const char* button : {"Save a Copy…", "Add to Collection", "Show in Location", "Info"}) {
        const auto* node = tree.find("push button", button);
        ASSERT_NE(node, nullptr) << button << "\n" << tree.describe();
        EXPECT_LE(node->extents.right(), infoLeft) << button << " reaches under the information column";
        EXPECT_GT(node->extents.width(), 20) << button;
    }
    const QImage viewer = client.shot("remote-viewer-toolbar");
    if (const QString folder = qEnvironmentVariable("PAXELLON_VIEW_SHOTS"); !folder.isEmpty())
        viewer.save(folder + "/app-remote-viewer-toolbar.png");
    pressKeys(display, client.window(), QStringLiteral("Escape"));
    client.waitFor([](const AccessibleTree& tree) { return tree.find("push button", "Info") == nullptr; });

    EXPECT_EQ(client.stop(), 0);
    EXPECT_EQ(host.stop(), 0);
}

// A clip as cameras write it, about 30 MB with its index at its end, played
// on the remote viewer: the player reads the end of the file before its first
// frame, and those bytes come over the host's session while the window keeps
// answering, before and while the clip plays.
TEST(AppRemoteAccessPeersTests, ACameraClipWithItsIndexAtItsEndPlaysRemotelyWhileTheWindowAnswers) {
    LibraryAppRun::Options hostOptions = sharingHostOptions();
    hostOptions.library.archives.front().videos = 1;
    hostOptions.library.archives.front().cameraLikeLastClip = true;
    LibraryAppRun host(hostOptions);
    host.sidebarShown();
    LibraryAppRun::Options withoutSound = clientOptions();
    withoutSound.environment = {{QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/pulse")},
                                {QStringLiteral("PIPEWIRE_REMOTE"), QStringLiteral("/nonexistent/pipewire")}};
    LibraryAppRun client(withoutSound);
    client.sidebarShown("Home");
    const QString& display = client.display();

    auto tree = pairThroughTheStrip(host, client, false);
    clickAt(display, tileOf(tree, "CLIP_1.mp4")->extents.center());
    tree = client.waitFor([](const AccessibleTree& tree) {
        const auto* play = tree.find("push button", "Play CLIP_1.mp4");
        return play != nullptr && !play->extents.isEmpty() && tree.find("panel", "CLIP_1.mp4") != nullptr;
    });
    AccessibilityListener reader(client.bus(), display);
    EventLoopPinger pinger(display, client.window());
    ASSERT_TRUE(pinger.ping(std::chrono::seconds(10))) << "the window never answers a ping";
    clickAt(display, tree.find("push button", "Play CLIP_1.mp4")->extents.center());
    // From the click on, through the opening of the clip and into its
    // playing, every ping is answered: a window waiting for the clip's bytes
    // answers none until they come, which here is never.
    const auto clicked = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - clicked < std::chrono::seconds(8)) {
        const auto echo = pinger.ping(std::chrono::seconds(10));
        ASSERT_TRUE(echo.has_value()) << "the window stopped answering after Play";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // The clip plays: its time moves on, as a screen reader hears it.
    reader.waitForName("0:02");
    tree = client.waitFor([](const AccessibleTree& tree) {
        return tree.find("push button", "Frames") != nullptr &&
               tree.find("push button", "Play CLIP_1.mp4") == nullptr;
    });
    EXPECT_FALSE(tree.mentions("couldn't be played")) << tree.describe();
    EXPECT_FALSE(tree.mentions("connection dropped")) << tree.describe();
    // Its frames are drawn: the test pattern's colours fill the clip's area.
    const QRect clipArea = tree.find("panel", "CLIP_1.mp4")->extents.translated(-client.geometry().topLeft());
    const auto drawn = [&](const QImage& image) { return distinctColours(image, clipArea) > 200; };
    const QImage played = client.shotWhen("remote-camera-clip-playing", drawn);
    if (const QString folder = qEnvironmentVariable("PAXELLON_VIEW_SHOTS"); !folder.isEmpty())
        played.save(folder + "/app-remote-camera-clip-playing.png");
    EXPECT_GT(distinctColours(played, clipArea), 200u) << "the clip's frames are not drawn";
    EXPECT_TRUE(pinger.ping(std::chrono::seconds(10)).has_value());

    pressKeys(display, client.window(), QStringLiteral("Escape"));
    client.waitFor([](const AccessibleTree& tree) {
        return tree.find("panel", "CLIP_1.mp4") == nullptr && tileOf(tree, "CLIP_1.mp4") != nullptr;
    });
    EXPECT_EQ(client.stop(), 0);
    EXPECT_EQ(host.stop(), 0);
}

// The pixels of a region close to the colour.
int pixelsOf(const QImage& image, const QRect& region, const QColor& colour) {
    int count = 0;
    const QRect inside = region.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (closeTo(image.pixel(x, y), colour, 40)) ++count;
    return count;
}

// A host whose computer name holds markup, paired by a second application:
// the tab, the detail's title line, the host's badge, the search field, the
// Window menu and the plus menu all give the name as it is written, to the
// eye and to a screen reader. Read as rich text, its font tag would paint "Studio" blue (a
// colour the theme has nowhere) and its entities would turn into the
// characters they stand for.
TEST(AppRemoteAccessPeersTests, AHostNamedWithMarkupShowsItsNameAsWrittenOnTheDevice) {
    const std::string name = R"(<font color="#2040ff">Studio</font> <b>&amp;</b> &lt;Archive&gt;)";
    const QColor blue(32, 64, 255);
    LibraryAppRun::Options hostOptions = sharingHostOptions();
    hostOptions.moreHome = [sharing = hostOptions.moreHome, name](const fs::path& home) {
        sharing(home);
        QSettings(iniPath(home), QSettings::IniFormat)
            .setValue(QStringLiteral("remoteHostName"), QString::fromStdString(name));
    };
    LibraryAppRun host(hostOptions);
    host.sidebarShown();
    LibraryAppRun client(clientOptions());
    client.sidebarShown("Home");
    const QString& display = client.display();
    auto tree = pairThroughTheStrip(host, client, false, false, name);

    // The title line names the host under the scope's title; the badge reads
    // the host first; the search field says whose search it cannot offer
    // (the host has no image–text model).
    const std::string noSearch = "Search isn't available on " + name;
    tree = client.waitFor([&](const AccessibleTree& tree) {
        return tree.find("heading", "All Photos") != nullptr && tree.find("label", name) != nullptr &&
               findStarting(tree, name + ", ") != nullptr && tree.find("text", noSearch) != nullptr;
    });
    const QPoint origin = client.geometry().topLeft();
    const QRect tab = tree.find("push button", name)->extents.translated(-origin);
    const QRect subtitle = tree.find("label", name)->extents.translated(-origin);
    const QRect badge = findStarting(tree, name + ", ")->extents.translated(-origin);
    const QRect search = tree.find("text", noSearch)->extents.translated(-origin);
    const std::vector<QRect> named = {tab, subtitle, badge, search};
    // The name's letters drawn in each place: the tree can run ahead of the paint.
    const QImage shot = client.shotWhen("markup-host-tab", [&](const QImage& image) {
        return std::all_of(named.begin(), named.end(),
                           [&](const QRect& where) { return distinctColours(image, where, 1) > 2; });
    });
    if (const QString folder = qEnvironmentVariable("PAXELLON_VIEW_SHOTS"); !folder.isEmpty())
        shot.save(folder + "/app-markup-host-tab.png");
    for (const QRect& where : named) {
        // The name's letters are drawn there, none of them blue.
        EXPECT_GT(distinctColours(shot, where, 1), 2u)
            << "no text drawn at " << where.x() << "," << where.y();
        EXPECT_EQ(pixelsOf(shot, where, blue), 0)
            << "markup drawn as rich text at " << where.x() << "," << where.y();
    }

    // The Window menu's entry for the tab.
    const auto bar =
        client.waitFor([](const AccessibleTree& tree) { return tree.find("", "Window") != nullptr; });
    clickAt(display, bar.find("", "Window")->extents.center());
    client.waitFor([&](const AccessibleTree& tree) {
        const auto* item = tree.find("", "Show " + name);
        return item != nullptr && !item->extents.isEmpty();
    });
    pressKeys(display, client.window(), QStringLiteral("Escape"));
    client.waitFor([&](const AccessibleTree& tree) { return tree.find("", "Show " + name) == nullptr; });

    // Closed, the tab's host is offered by the plus menu under that name.
    pressKeys(display, client.window(), QStringLiteral("ctrl+w"));
    client.waitFor([&](const AccessibleTree& tree) {
        const auto* local = tree.find("push button", "This Computer");
        return local != nullptr && local->selected && tree.find("push button", name) == nullptr;
    });
    tree = openThePlusMenu(client);
    ASSERT_NE(tree.find("menu item", name), nullptr) << tree.describe();
    clickAt(display, tree.find("menu item", name)->extents.center());
    client.waitFor([&](const AccessibleTree& tree) { return showsTheLibraryOf(tree, name); });

    EXPECT_EQ(client.stop(), 0);
    EXPECT_EQ(host.stop(), 0);
}

// The device shows the host's library while the host's owner changes it:
// two photos added to the archive's folder and one taken out of it, then
// Scan for New Files. The tab, left open, refreshes quietly: the new photos
// are drawn, and the removed one stays where it was, as nothing the user
// looks at moves away under the pointer. Choosing the archive again reloads
// it: then the tab shows what the host lists, the removed photo gone.
TEST(AppRemoteAccessPeersTests, ATabLeftOpenShowsAddedPhotosAtOnceAndRemovedOnesGoAtTheNextReload) {
    LibraryAppRun::Options hostOptions = sharingHostOptions();
    hostOptions.moreHome = [sharing = hostOptions.moreHome](const fs::path& home) {
        sharing(home);
        // Taken together, the two new photos would make one burst's stack instead of two tiles.
        QSettings(iniPath(home), QSettings::IniFormat).setValue(QStringLiteral("burstStacking"), false);
    };
    LibraryAppRun host(hostOptions);
    host.sidebarShown();
    LibraryAppRun client(clientOptions());
    client.sidebarShown("Home");
    const QString& display = client.display();
    auto tree = pairThroughTheStrip(host, client, false);

    const std::vector<std::pair<std::string, QColor>> added = {{"P1010001 Harbour.jpg", QColor(20, 160, 90)},
                                                               {"P1010002 Pier.jpg", QColor(200, 60, 170)}};
    for (std::size_t i = 0; i < added.size(); ++i) {
        const auto& [file, colour] = added[i];
        // Shapes of their own, so that no two look alike enough to be grouped.
        QImage image(96, 64, QImage::Format_RGB32);
        image.fill(colour);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 96; ++x)
                if (i == 0 ? x < 24 : y >= 48) image.setPixel(x, y, qRgb(0, 0, 0));
        ASSERT_TRUE(
            image.save(QString::fromStdString((host.home() / "Photos/Trips" / file).string()), "JPEG"));
    }
    fs::remove(host.home() / "Photos/Trips" / photoFile(2));
    const auto raised =
        runTool(QStringLiteral("xdotool"), {QStringLiteral("windowraise"), host.window()}, host.display());
    ASSERT_EQ(raised.exitCode, 0) << raised.output;
    host.chooseFromRowMenu("Trips", "Scan for New Files");
    const auto shared = [&] {
        return host.sql(
            "SELECT group_concat(fileName, '|') FROM (SELECT fileName FROM photo WHERE processingState = 4 "
            "AND fileName NOT LIKE 'CLIP%' ORDER BY fileName)");
    };
    const std::string expected =
        photoFile(1) + "|" + photoFile(3) + "|" + added[0].first + "|" + added[1].first;
    ASSERT_TRUE(eventually([&] { return shared().front() == expected; }, 120s)) << shared().front();

    const std::vector<std::string> files = {photoFile(1), photoFile(2), photoFile(3), added[0].first,
                                            added[1].first};
    tree = client.waitFor([&](const AccessibleTree& tree) { return tileOrder(tree, files).size() == 5; });
    std::vector<std::string> shown = tileOrder(tree, files);
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, files) << tree.describe();
    // The new photos' previews come from the host.
    const QPoint origin = client.geometry().topLeft();
    const QImage grid = client.shotWhen("remote-grid-after-change", [&](const QImage& image) {
        for (const auto& [file, colour] : added)
            if (shareOf(image, tileOf(tree, file)->extents.translated(-origin), colour) < 0.3) return false;
        return true;
    });
    if (const QString folder = qEnvironmentVariable("PAXELLON_VIEW_SHOTS"); !folder.isEmpty())
        grid.save(folder + "/app-remote-grid-after-change.png");
    for (const auto& [file, colour] : added)
        EXPECT_GT(shareOf(grid, tileOf(tree, file)->extents.translated(-origin), colour), 0.3) << file;
    EXPECT_FALSE(tree.mentions("Reconnecting")) << tree.describe();

    // Away to the collection and back to the archive, as a user reloads it.
    clickAt(display, tree.find("list item", "Family")->extents.center());
    tree = client.waitFor([](const AccessibleTree& tree) {
        const auto* family = tree.find("list item", "Family");
        return family != nullptr && family->selected;
    });
    clickAt(display, tree.find("list item", "Trips")->extents.center());
    tree = client.waitFor([&](const AccessibleTree& tree) {
        const auto* trips = tree.find("list item", "Trips");
        return trips != nullptr && trips->selected && tileOf(tree, photoFile(2)) == nullptr &&
               tileOrder(tree, files).size() == 4;
    });
    shown = tileOrder(tree, files);
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{photoFile(1), photoFile(3), added[0].first, added[1].first}));
    EXPECT_TRUE(tree.find("list item", "Trips")->description.starts_with("4 photos")) << tree.describe();

    EXPECT_EQ(client.stop(), 0);
    EXPECT_EQ(host.stop(), 0);
}

}  // namespace
