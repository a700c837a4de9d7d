/*
 * Presents the host's pairing state as the texts and flags of a sheet, passes the owner's choices
 * back to the host, and paints the invite's QR code. start begins a one-second ticker and asks for
 * a same-network code. After that, host signals arrive in hostChanged, which resets per-request
 * state and asks for a new code when the shown offer disappears. The getters compute their answers
 * from the host on demand, and the countdown uses the time stored at the last tick. The QR item
 * gets its module count and image from the model's static functions.
 */
#include "RemoteHost/RemotePairingSheet.h"

#include "PaxellonKit/Core/PairingInvite.h"
#include "PaxellonKit/Core/RemoteIdentity.h"
#include "PaxellonKit/Core/TrustVault.h"
#include "Platform/AssignIfChanged.h"
#include "Platform/MainThread.h"
#include "RemoteHost/RemoteHostModel.h"
#include "RemoteHost/RemoteQrCode.h"

#include <qrencode.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>
#include <memory>

namespace pax {

namespace {

// Light margin on each side of the code, which scanners need to find its edges. It counts twice
// per dimension: a code 25 modules wide takes 33.
constexpr int qrQuietModules = 4;

using QrCodeRef = std::unique_ptr<QRcode, decltype(&QRcode_free)>;

// Returns null for text that can't be encoded, so callers must check before reading the width.
// Version 0 lets the library pick the smallest size that fits, and the last argument keeps the
// case of letters, which matters in a link.
QrCodeRef encodeQr(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    // The library reads a C string: a text with a NUL in it is not a link.
    if (bytes.isEmpty() || bytes.contains('\0')) return QrCodeRef(nullptr, &QRcode_free);
    return QrCodeRef(QRcode_encodeString(bytes.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
}

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

RemotePairingSheetModel::RemotePairingSheetModel(RemoteHostModel& host, QObject* parent)
    : QObject(parent), host_(&host) {
    ticker_.setInterval(1000);
    connect(&ticker_, &QTimer::timeout, this, &RemotePairingSheetModel::tick);
    // Six host signals share one slot because the sheet's getters draw on several pieces of host
    // state at once. The ticker is only connected here; it runs from start to stop.
    for (auto signal :
         {&RemoteHostModel::inviteChanged, &RemoteHostModel::pendingPairingChanged,
          &RemoteHostModel::internetInviteProblemChanged, &RemoteHostModel::mintingInternetInvitesChanged,
          &RemoteHostModel::statusChanged, &RemoteHostModel::pairedPeersChanged})
        connect(&host, signal, this, &RemotePairingSheetModel::hostChanged);
}

RemotePairingSheetModel::~RemotePairingSheetModel() = default;

// Goes by the first letter, not the sound: "e-reader" gives "An e-reader", "tablet" gives "A
// tablet". An empty class gives just "A ".
QString RemotePairingSheetModel::deviceWithArticle(const QString& deviceClass) {
    static const QString vowels = QStringLiteral("aeiou");
    const bool vowel = !deviceClass.isEmpty() && vowels.contains(deviceClass.front().toLower());
    return (vowel ? QStringLiteral("An ") : QStringLiteral("A ")) + deviceClass;
}

QString RemotePairingSheetModel::remainingText(RemoteDate expires, RemoteDate now) {
    // Rounded down and held at zero: 125.9 s left shows "2:05", and an expired invite shows
    // "0:00". Minutes don't roll over into hours, so 3700 s shows "61:40".
    const double difference = std::floor(remoteSeconds(expires) - remoteSeconds(now));
    const long long seconds = difference > 0 ? static_cast<long long>(difference) : 0;
    return QString::asprintf("%lld:%02lld", seconds / 60, seconds % 60);
}

// Counts modules per side including the margin; 0 means there is no code to draw.
int RemotePairingSheetModel::qrModules(const QString& text) {
    const auto code = encodeQr(text);
    if (!code || code->width <= 0) return 0;
    return code->width + 2 * qrQuietModules;
}

// Draws at a whole number of pixels per module so that all modules come out equal. A 25-module
// code at 3 pixels gives an image 99 pixels square, its first module starting at pixel 12. Text
// that can't be encoded, or a module size below 1, gives a null image.
QImage RemotePairingSheetModel::qrImage(const QString& text, int modulePixels) {
    const auto code = encodeQr(text);
    if (!code || code->width <= 0 || modulePixels < 1) return {};
    const int modules = code->width + 2 * qrQuietModules;
    QImage image(modules * modulePixels, modules * modulePixels, QImage::Format_RGB32);
    image.fill(Qt::white);
    const QRgb black = qRgb(0, 0, 0);
    for (int row = 0; row < code->width; ++row) {
        for (int column = 0; column < code->width; ++column) {
            // The low bit of each module says dark.
            if (!(code->data[row * code->width + column] & 1)) continue;
            const int left = (column + qrQuietModules) * modulePixels;
            const int top = (row + qrQuietModules) * modulePixels;
            for (int y = top; y < top + modulePixels; ++y) {
                // Format_RGB32 stores one 32-bit value per pixel, which is what lets a scan line
                // be written as QRgb.
                auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = left; x < left + modulePixels; ++x) line[x] = black;
            }
        }
    }
    return image;
}

// A date source, when set, replaces the system clock for the whole countdown.
RemoteDate RemotePairingSheetModel::currentDate() const {
    if (dateSource_) return dateSource_();
    return std::chrono::time_point_cast<RemoteDate::duration>(std::chrono::system_clock::now());
}

void RemotePairingSheetModel::start() {
    assertMainThread("RemotePairingSheetModel");
    if (running_ || !host_) return;
    running_ = true;
    now_ = currentDate();
    // Records how things stand before the first code is asked for. If no offer exists yet, a host
    // signal arriving meanwhile isn't taken for an offer that went away, which would ask for a
    // second code.
    offerAbsent_ = !host_->invite() && !host_->pendingPairing();
    overInternet_ = false;
    ticker_.start();
    tasks_.start([this]() -> ScopedTask<> {
        // The host is checked again because it may be gone by the time the task runs.
        if (host_) co_await host_->createInvite();
    });
}

// Ends the countdown and, through running_, the automatic renewal of codes. The host's invite
// isn't withdrawn here.
void RemotePairingSheetModel::stop() {
    assertMainThread("RemotePairingSheetModel");
    running_ = false;
    ticker_.stop();
}

// Only moves the displayed time on. An invite that reaches zero stays on the sheet until the host
// drops it.
void RemotePairingSheetModel::tick() {
    now_ = currentDate();
    Q_EMIT countdownChanged();
}

void RemotePairingSheetModel::hostChanged() {
    if (!host_) return;
    // Every request starts unticked.
    const auto& pending = host_->pendingPairing();
    std::optional<std::string> fingerprint;
    if (pending) fingerprint = RemoteIdentity::fingerprint(pending->identity.signingKey);
    // The editing choice is reset when the request on screen changes, not at every host signal, so
    // a status change doesn't undo the owner's tick.
    if (fingerprint != shownFingerprint_) {
        shownFingerprint_ = fingerprint;
        setGrantEditing(false);
    }
    // The shown offer went away (paired, denied, sharing stopped): a new one
    // of the same kind, unless a problem is on screen or an internet invite
    // is already being made.
    const bool absent = !host_->invite() && !pending;
    // Acts on the change from present to absent, not on absence itself. Several signals may follow
    // one lost offer, and only the first may ask for a new code. The flag is stored before the
    // signals below, so a nested call sees it up to date.
    const bool becameAbsent = absent && !offerAbsent_;
    offerAbsent_ = absent;
    Q_EMIT changed();
    Q_EMIT countdownChanged();
    // Making an internet invite takes the old one off the screen on purpose, hence the check of
    // the count. Asking for a new code clears the problem text, so an automatic request would
    // remove it before the owner had read it.
    if (running_ && becameAbsent && !host_->internetInviteProblem() && host_->mintingInternetInvites() <= 0)
        tasks_.start([this] { return requestFreshCode(); });
}

ScopedTask<> RemotePairingSheetModel::requestFreshCode() {
    // The link is about to change, so "Copied" would no longer be true of it.
    setCopied(false);
    // The host model may go first (the pane holds it weakly too).
    if (!host_) co_return;
    if (overInternet_)
        co_await host_->createInternetInvite();
    else
        co_await host_->createInvite();
}

// The order matters. A device waiting for an answer comes before the invite, which the desk keeps
// while the owner decides. An invite comes before a problem, which inviteProblem then supplies
// beside the code. A same-network attempt that yields nothing stays at "progress".
QString RemotePairingSheetModel::state() const {
    if (!host_) return QStringLiteral("progress");
    if (host_->pendingPairing()) return QStringLiteral("approval");
    if (host_->invite()) return QStringLiteral("invite");
    if (overInternet_ && host_->internetInviteProblem()) return QStringLiteral("problem");
    return QStringLiteral("progress");
}

QString RemotePairingSheetModel::progressTitle() const {
    return overInternet_ ? QStringLiteral("Creating an internet invite…")
                         : QStringLiteral("Creating a pairing code…");
}

// Goes by the relay pass of the invite on screen, not by overInternet_, which is the kind last
// asked for. The two can differ while a switch is under way.
bool RemotePairingSheetModel::internetInvite() const {
    return host_ && host_->invite() && host_->invite()->relayPass.has_value();
}

QString RemotePairingSheetModel::inviteTitle() const {
    return internetInvite() ? QStringLiteral("Invite over the Internet") : QStringLiteral("Pair a Device");
}

QString RemotePairingSheetModel::inviteExplanation() const {
    if (internetInvite())
        return QStringLiteral(
            "For a device that isn't on this Wi-Fi: send this link by message, or show the code on a video "
            "call. "
            "It pairs through Paxellon's relay, which only passes encrypted data along. After pairing, the "
            "device "
            "connects from anywhere.");
    return QStringLiteral(
        "Scan this code with Paxellon on the other device, or send it the link. This code works on the same "
        "Wi-Fi "
        "as this computer. After pairing, the device connects from anywhere.");
}

QString RemotePairingSheetModel::link() const {
    return host_ && host_->invite() ? qs(host_->invite()->linkText()) : QString();
}

QString RemotePairingSheetModel::qrAccessibleName() const {
    return internetInvite() ? QStringLiteral("Internet invite QR code") : QStringLiteral("Pairing QR code");
}

QString RemotePairingSheetModel::countdownText() const {
    if (!host_ || !host_->invite()) return {};
    // Uses the time of the last tick, so the text and countdownChanged stay in step.
    return QStringLiteral("Works once · expires in ") + remainingText(host_->invite()->expires, now_);
}

QString RemotePairingSheetModel::copyLinkTitle() const {
    return copied_ ? QStringLiteral("Copied") : QStringLiteral("Copy Link");
}

bool RemotePairingSheetModel::internetButtonEnabled() const {
    return host_ && !host_->internetInviteBlocker();
}

QString RemotePairingSheetModel::internetCaption() const {
    if (host_) {
        if (const auto blocker = host_->internetInviteBlocker()) return qs(*blocker);
    }
    return QStringLiteral(
        "Not on this Wi-Fi? An internet invite pairs a device from anywhere, through Paxellon's "
        "relay.");
}

QString RemotePairingSheetModel::problemText() const {
    return host_ && host_->internetInviteProblem() ? qs(*host_->internetInviteProblem()) : QString();
}

// The problem to show beside a code that is still valid, as when a new internet invite couldn't be
// made and the old one stayed. problemText gives the same text without these conditions.
QString RemotePairingSheetModel::inviteProblem() const {
    if (!host_ || !host_->invite() || !overInternet_ || !host_->internetInviteProblem()) return {};
    return qs(*host_->internetInviteProblem());
}

bool RemotePairingSheetModel::tryAgainEnabled() const {
    return internetButtonEnabled();
}

QString RemotePairingSheetModel::approvalIcon() const {
    return internetNoticeVisible() ? QStringLiteral("network") : QStringLiteral("iphone.badge.checkmark");
}

QString RemotePairingSheetModel::approvalTitle() const {
    if (!host_ || !host_->pendingPairing()) return {};
    return QStringLiteral("Allow “") + qs(host_->pendingPairing()->name) + QStringLiteral("”?");
}

bool RemotePairingSheetModel::internetNoticeVisible() const {
    // Taken from the request itself, so the wording fits the way this device came in, whichever
    // kind of code the sheet last asked for.
    return host_ && host_->pendingPairing() && host_->pendingPairing()->overInternet;
}

QString RemotePairingSheetModel::approvalText() const {
    if (!host_ || !host_->pendingPairing()) return {};
    const QString deviceClass = qs(host_->pendingPairing()->deviceClass);
    // A remote device can't be looked at, so the owner is told to compare codes by call or
    // message; for a nearby one, comparing the two screens is enough.
    if (internetNoticeVisible())
        return QStringLiteral("You can't see this ") + deviceClass +
               QStringLiteral(
                   " from here. Call or message the person you invited and check that the code on their "
                   "screen matches this one. If you didn't send an invite, or the code doesn't match, "
                   "choose Deny.");
    return deviceWithArticle(deviceClass) +
           QStringLiteral(
               " wants to pair with this computer. Check that its fingerprint matches the one on the ") +
           deviceClass + QStringLiteral(" before allowing.");
}

// Returns the value hostChanged computed for the current request, the same one that decides when
// the editing choice is reset.
QString RemotePairingSheetModel::approvalFingerprint() const {
    return shownFingerprint_ ? qs(*shownFingerprint_) : QString();
}

bool RemotePairingSheetModel::approvalOverLimit() const {
    if (!host_ || !host_->pendingPairing()) return false;
    const auto& candidate = host_->pendingPairing()->identity;
    const std::string id = RemoteIdentity::fingerprint(candidate.signingKey);
    // The stored devices decide, as they do when the device is saved; one
    // paired before takes its own place again.
    const auto peers = host_->vault() ? host_->vault()->peers() : host_->pairedPeers();
    // Counts the devices that would remain beside this one. A record matching on either its id or
    // its agreement key is taken as the same device. Were the limit 3, three others would block
    // the request, while two others plus this device's own record would not.
    const auto others = std::count_if(peers.begin(), peers.end(), [&](const TrustedPeer& peer) {
        return peer.id != id && peer.identity.agreementKey != candidate.agreementKey;
    });
    return static_cast<std::size_t>(others) >= TrustState::maxPeers;
}

QString RemotePairingSheetModel::approvalLimitText() const {
    if (!approvalOverLimit()) return {};
    return QStringLiteral(
               "This computer already has %1 paired devices, the most it can keep. Deny this "
               "request, remove a device in Paired Devices, then pair this one again.")
        .arg(TrustState::maxPeers);
}

bool RemotePairingSheetModel::allowEnabled() const {
    return host_ && host_->pendingPairing() && !approvalOverLimit();
}

// Called for the owner's tick and by hostChanged when the request changes; setting the same value
// again emits nothing.
void RemotePairingSheetModel::setGrantEditing(bool on) {
    assertMainThread("RemotePairingSheetModel");
    if (!assignIfChanged(grantEditing_, on)) return;
    Q_EMIT grantEditingChanged();
}

void RemotePairingSheetModel::setCopied(bool copied) {
    if (!assignIfChanged(copied_, copied)) return;
    Q_EMIT copiedChanged();
}

void RemotePairingSheetModel::copyLink() {
    assertMainThread("RemotePairingSheetModel");
    const QString text = link();
    // Without an invite there is no link, so the clipboard is left as it is and "Copied" isn't
    // shown.
    if (text.isEmpty()) return;
    // A writer, when set, takes the place of the system clipboard. Qt's clipboard needs a
    // QGuiApplication, so the other branch first checks that the running application is one.
    if (writeClipboard_) {
        writeClipboard_(text);
    } else if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QGuiApplication::clipboard()->clear();
        QGuiApplication::clipboard()->setText(text);
    }
    setCopied(true);
}

// Asks for another code of the kind currently chosen.
void RemotePairingSheetModel::newCode() {
    assertMainThread("RemotePairingSheetModel");
    tasks_.start([this] { return requestFreshCode(); });
}

void RemotePairingSheetModel::inviteOverInternet() {
    assertMainThread("RemotePairingSheetModel");
    // Set before the task starts, because requestFreshCode reads it to choose the kind. The signal
    // lets the progress title change at once.
    overInternet_ = true;
    Q_EMIT changed();
    tasks_.start([this] { return requestFreshCode(); });
}

void RemotePairingSheetModel::useSameNetworkCode() {
    assertMainThread("RemotePairingSheetModel");
    overInternet_ = false;
    Q_EMIT changed();
    tasks_.start([this] { return requestFreshCode(); });
}

void RemotePairingSheetModel::tryAgain() {
    assertMainThread("RemotePairingSheetModel");
    tasks_.start([this] { return requestFreshCode(); });
}

// The sheet stays open. Declining makes the host drop the invite too, and hostChanged then sees
// the offer gone and asks for a new code.
void RemotePairingSheetModel::deny() {
    assertMainThread("RemotePairingSheetModel");
    if (host_) host_->resolvePendingPairing(false);
}

void RemotePairingSheetModel::allow() {
    assertMainThread("RemotePairingSheetModel");
    // A device over the limit could not be stored: only Deny answers it.
    if (approvalOverLimit()) return;
    // The editing choice goes along with the answer, before the sheet is asked to close.
    if (host_) host_->allowPendingPairing(grantEditing_);
    Q_EMIT dismissRequested();
}

void RemotePairingSheetModel::done() {
    assertMainThread("RemotePairingSheetModel");
    Q_EMIT dismissRequested();
}

// ---- the QR item

RemoteQrCode::RemoteQrCode(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(false);
    setSmooth(false);
}

// Rounds to the nearest whole pixel: 33 modules in 400 pixels give 12, in 250 give 8. The code may
// therefore come out somewhat larger or smaller than asked, and larger still when the minimum
// applies. 0 stands for no code.
int RemoteQrCode::modulePixelsFor(int modules, qreal side) {
    if (modules <= 0) return 0;
    return std::max(minimumModulePixels, static_cast<int>(std::lround(side / modules)));
}

// Before the item is in a window the application's ratio is used; itemChange remakes the image if
// the window's differs.
qreal RemoteQrCode::devicePixelRatio() const {
    if (const auto* shown = window()) return shown->effectiveDevicePixelRatio();
    return qApp ? qApp->devicePixelRatio() : 1.0;
}

void RemoteQrCode::setText(const QString& text) {
    if (!assignIfChanged(text_, text)) return;
    remake();
    Q_EMIT textChanged();
}

void RemoteQrCode::setTargetSide(qreal side) {
    if (qFuzzyCompare(targetSide_, side)) return;
    targetSide_ = side;
    remake();
    Q_EMIT targetSideChanged();
}

void RemoteQrCode::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickPaintedItem::itemChange(change, value);
    // Moving to another window or screen matters only if the pixel ratio changes with it;
    // otherwise the image still fits and is kept.
    if (change == ItemSceneChange || change == ItemDevicePixelRatioHasChanged) {
        if (!qFuzzyCompare(madeForRatio_, devicePixelRatio())) remake();
    }
}

void RemoteQrCode::remake() {
    // Made once per invite and screen, not at each frame.
    const qreal ratio = devicePixelRatio();
    madeForRatio_ = ratio;
    const int modules = RemotePairingSheetModel::qrModules(text_);
    // The target side is in logical units, so it is scaled to device pixels before a module size
    // is chosen.
    const int pixels = modulePixelsFor(modules, targetSide_ * ratio);
    image_ = pixels > 0 ? RemotePairingSheetModel::qrImage(text_, pixels) : QImage();
    if (modulePixels_ != pixels) {
        modulePixels_ = pixels;
        Q_EMIT sizeChanged();
    }
    // Back to logical units, so one image pixel falls on one device pixel. At ratio 2 with 33
    // modules and a target of 200, modules of 12 pixels give a 396-pixel image and an item side of
    // 198.
    const qreal side = image_.isNull() ? 0 : image_.width() / ratio;
    setImplicitSize(side, side);
    update();
}

void RemoteQrCode::paint(QPainter* painter) {
    if (image_.isNull()) return;
    // Smoothing would blur the edges between dark and light modules whenever the item's size
    // differs from the image's.
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter->drawImage(QRectF(0, 0, width(), height()), image_);
}

}  // namespace pax
