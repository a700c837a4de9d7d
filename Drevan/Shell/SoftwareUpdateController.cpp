/*
 * Fetches an update feed over https, compares the build it offers with the running one, and keeps
 * the result and a dialog's content for the views. Checks by the user and by the timer share
 * startCheck and finishCheck, with one request in flight at most; userWaiting_ records whether the
 * outcome must be shown. finishCheck turns the reply into either an evaluation or a failure text.
 * An evaluation updates the availability for both kinds of check, while a failure leaves the
 * earlier availability as it was. The static functions do the comparing without touching the
 * object.
 */
#include "Shell/SoftwareUpdateController.h"

#include "Platform/Cancellation.h"
#include "Platform/Clocks.h"
#include "Platform/Logging.h"
#include "Platform/TestHost.h"

#include <QDesktopServices>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QStringDecoder>

#include <charconv>
#include <utility>

namespace pax {

namespace {

// The first match of <paxellon:NAME>(content)</paxellon:NAME>, in any letter
// case, trimmed; nothing inside the tags but the content.
std::optional<QString> element(const QString& feed, const QString& name, const QString& content) {
    // The name goes into the pattern as it is, and the content is itself a pattern. An opening tag
    // with attributes does not match, nor does content with other characters around it, such as
    // spaces around a number.
    const QString tag = QStringLiteral("paxellon:") + name;
    const QRegularExpression expression(QStringLiteral("<%1>(%2)</%1>").arg(tag, content),
                                        QRegularExpression::CaseInsensitiveOption);
    if (!expression.isValid()) return std::nullopt;
    const auto match = expression.match(feed);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1).trimmed();
}

// A plain decimal integer that fits in 64 bits, one leading sign allowed.
std::optional<long long> integer(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    if (text.isEmpty() || text.size() != bytes.size()) return std::nullopt;
    // from_chars takes a minus but no plus, so the plus is skipped by hand, and "+-5" is refused
    // rather than read as -5.
    if (*begin == '+') {
        ++begin;
        if (begin == end || *begin == '-') return std::nullopt;
    }
    long long value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    // The whole text must be used up: "42" and "+42" give 42, while "12a" and a number beyond 64
    // bits give nothing.
    if (error != std::errc() || stop != end || begin == end) return std::nullopt;
    return value;
}

OperatingSystemVersion parseVersion(const QString& text) {
    const auto parts = text.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    long long numbers[3] = {0, 0, 0};
    // Missing or unreadable parts count as 0 and those after the third are ignored: "24.04"
    // becomes 24, 4, 0, the same as "24.4".
    for (qsizetype i = 0; i < parts.size() && i < 3; ++i) numbers[i] = integer(parts[i]).value_or(0);
    return {numbers[0], numbers[1], numbers[2]};
}

}  // namespace

SoftwareUpdateController::SoftwareUpdateController(QObject* parent)
    : SoftwareUpdateController(Options{}, parent) {}

SoftwareUpdateController::SoftwareUpdateController(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), network_(std::make_unique<QNetworkAccessManager>()) {
    // Only an https feed is read; any other address leaves checks off.
    const bool usable = options_.feedUrl.isValid() && options_.feedUrl.scheme() == QStringLiteral("https");
    if (!options_.feedUrl.isEmpty() && !usable)
        qCWarning(lcShell) << "update feed address is not https; update checks are off";
    // An empty address is the one mark for checks being off; both check functions test it, so
    // startCheck can rely on an https address.
    if (!usable) options_.feedUrl.clear();
    canCheckForUpdates_ = !options_.feedUrl.isEmpty();
    if (canCheckForUpdates_ && options_.checkOnStart && !isRunningTests()) {
        // Checked here first because the polling loop sleeps before each of its own checks.
        checkFeed();
        startPolling();
    }
}

SoftwareUpdateController::~SoftwareUpdateController() {
    if (polling_) polling_->cancel();
    if (reply_) {
        // abort emits finished at once, which would run finishCheck on an object already being
        // destroyed; the connections must go first.
        disconnect(reply_, nullptr, this, nullptr);
        reply_->abort();
    }
}

QString SoftwareUpdateController::currentVersion() {
    return QStringLiteral(PAXELLON_VERSION);
}

QString SoftwareUpdateController::currentBuild() {
    return QStringLiteral(PAXELLON_BUILD_NUMBER);
}

QUrl SoftwareUpdateController::configuredFeedUrl() {
    return QUrl(QStringLiteral(PAXELLON_UPDATE_FEED_URL));
}

QUrl SoftwareUpdateController::configuredReleasePageUrl() {
    return QUrl(QStringLiteral(PAXELLON_RELEASE_PAGE_URL));
}

void SoftwareUpdateController::setLastError(const QString& text) {
    if (lastError_ == text) return;
    lastError_ = text;
    Q_EMIT lastErrorChanged();
}

void SoftwareUpdateController::setCanCheck(bool value) {
    if (canCheckForUpdates_ == value) return;
    canCheckForUpdates_ = value;
    Q_EMIT canCheckForUpdatesChanged();
}

void SoftwareUpdateController::checkForUpdates() {
    if (options_.feedUrl.isEmpty()) return;
    startCheck(true);
}

void SoftwareUpdateController::checkFeed() {
    if (options_.feedUrl.isEmpty()) return;
    startCheck(false);
}

void SoftwareUpdateController::startCheck(bool userInitiated) {
    // One request at a time; a user's check joins one already running.
    userWaiting_ = userWaiting_ || userInitiated;
    // A joined check adds only its flag: when the user asks while a background request runs, that
    // request's result is shown in a dialog.
    if (reply_) return;
    QNetworkRequest request(options_.feedUrl);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Redirects are followed, but not from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(static_cast<int>(options_.timeout.count()));
    if (!options_.caCertificates.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Replaces the system's certificate authorities for this request; it does not add to them.
        tls.setCaCertificates(options_.caCertificates);
        request.setSslConfiguration(tls);
    }
    tooLarge_ = false;
    // Stored before setCanCheck announces the change, so that a check asked for by a listener
    // joins this request instead of starting another.
    reply_ = network_->get(request);
    setCanCheck(false);
    QNetworkReply* reply = reply_;
    const qint64 limit = options_.maximumFeedBytes;
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this, reply, limit](qint64 received, qint64 total) {
                // The total is -1 while the length is unknown, so the received bytes are counted
                // too; an announced length over the limit ends the transfer early.
                if (received > limit || total > limit) {
                    // Must be set before abort, which runs finishCheck within the call.
                    tooLarge_ = true;
                    reply->abort();
                }
            });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finishCheck(reply); });
}

void SoftwareUpdateController::finishCheck(QNetworkReply* reply) {
    // Deleted later, because this runs inside a signal of the reply itself.
    reply->deleteLater();
    // While this pointer is set, startCheck sends nothing; it is cleared before listeners hear
    // that checks are possible again.
    reply_.clear();
    const bool userInitiated = std::exchange(userWaiting_, false);
    setCanCheck(true);

    std::optional<QString> failure;
    std::optional<FeedEvaluation> evaluation;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Tested first, since an abort for size also reports OperationCanceledError and would
    // otherwise be described as a time-out.
    if (tooLarge_) {
        failure = QStringLiteral("The update feed is larger than expected.");
    } else if (reply->error() == QNetworkReply::OperationCanceledError) {
        // Only the transfer time-out cancels a request here.
        failure = QStringLiteral("The update server did not answer in time.");
    } else if (reply->error() != QNetworkReply::NoError) {
        failure = reply->errorString();
    } else if (status != 200) {
        failure = QStringLiteral("The update server answered with status %1.").arg(status);
    } else {
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString body = decoder.decode(reply->readAll());
        if (decoder.hasError()) {
            failure = QStringLiteral("The update feed is not readable text.");
        } else {
            evaluation = evaluateFeed(body, options_.currentBuild.value_or(currentBuild()),
                                      systemVersion(options_.osReleasePath));
            if (!evaluation)
                failure = QStringLiteral("The update feed names no build this version can compare.");
        }
    }

    // From here exactly one of the two is set, which is why the other branches can read the
    // failure text without testing it.
    if (evaluation) {
        applyEvaluation(*evaluation);
        if (userInitiated) {
            if (evaluation->newer) {
                const QString version = evaluation->displayVersion.value_or(QStringLiteral("A new version"));
                showDialog(QStringLiteral("A new version of Paxellon is available"),
                           QStringLiteral("%1 is out; you have %2.").arg(version, currentVersion()), true);
            } else {
                showDialog(
                    QStringLiteral("You're up to date"),
                    QStringLiteral("Paxellon %1 is the newest version available.").arg(currentVersion()),
                    false);
            }
        }
    } else if (userInitiated) {
        failUserCheck(*failure);
    } else {
        // Nobody asked for this check, so its failure goes to the log and neither opens a dialog
        // nor sets the last error.
        qCDebug(lcShell).noquote() << "update check found nothing usable:" << *failure;
    }
    Q_EMIT checkFinished();
}

void SoftwareUpdateController::applyEvaluation(const FeedEvaluation& evaluation) {
    const bool changed =
        updateAvailable_ != evaluation.newer || availableVersion_ != evaluation.displayVersion;
    updateAvailable_ = evaluation.newer;
    // The name is kept only along with an available update, so a feed that goes back to the
    // running build clears it.
    availableVersion_ = evaluation.newer ? evaluation.displayVersion : std::nullopt;
    if (changed) Q_EMIT availableUpdateChanged();
}

void SoftwareUpdateController::failUserCheck(const QString& description) {
    setLastError(description);
    showDialog(QStringLiteral("Update Error"), description, false);
}

void SoftwareUpdateController::showDialog(QString title, QString message, bool offerReleasePage) {
    // Replaces a dialog that is still open and signals even when the texts are the same, so a
    // repeated check is answered again.
    dialogShown_ = true;
    dialogTitle_ = std::move(title);
    dialogMessage_ = std::move(message);
    dialogOffersReleasePage_ = offerReleasePage;
    Q_EMIT dialogChanged();
}

void SoftwareUpdateController::dismissDialog() {
    if (!dialogShown_) return;
    // Only the flag changes; the texts stay until the next dialog.
    dialogShown_ = false;
    Q_EMIT dialogChanged();
}

void SoftwareUpdateController::openReleasePage() {
    // Only the page built into the application, never an address a feed named.
    const QUrl& page = options_.releasePageUrl;
    if (page.isValid() && page.scheme() == QStringLiteral("https")) QDesktopServices::openUrl(page);
    dismissDialog();
}

void SoftwareUpdateController::startPolling() {
    polling_ = std::make_unique<CancellationSource>();
    const CancellationToken token = polling_->token();
    const auto interval = options_.pollInterval;
    QPointer<SoftwareUpdateController> guard(this);
    // The coroutine outlives this call and the lambda object, so its state comes as parameters,
    // which are copied into the coroutine frame; captures would dangle after the first suspension.
    [](QPointer<SoftwareUpdateController> guard, CancellationToken token,
       std::chrono::milliseconds interval) -> QCoro::Task<> {
        while (!token.isCancelled()) {
            try {
                co_await sleepFor<ContinuousClock>(interval, token);
            } catch (const CancelledError&) {
                // The destructor's cancel ends the sleep this way, and with it the loop.
                co_return;
            }
            if (guard) guard->checkFeed();
        }
    }(guard, token, interval);
}

std::optional<FeedEvaluation> SoftwareUpdateController::evaluateFeed(const QString& feed,
                                                                     const QString& currentBuild,
                                                                     const OperatingSystemVersion& system) {
    // The first occurrence in the whole feed counts; later entries are not searched for a higher
    // number.
    const auto offeredText = element(feed, QStringLiteral("version"), QStringLiteral("[0-9]+"));
    if (!offeredText) return std::nullopt;
    const auto offered = integer(*offeredText);
    if (!offered) return std::nullopt;
    const auto running = integer(currentBuild);
    if (!running) return std::nullopt;
    bool newer = *offered > *running;
    const auto minimum = element(feed, QStringLiteral("minimumSystemVersion"), QStringLiteral("[0-9.]+"));
    // With build 120 offered to a running 118 and a minimum of "24.04", a 22.04 system gets newer
    // as false and is told it is up to date. A feed without a minimum sets no such condition.
    if (minimum) newer = newer && systemMeetsMinimum(*minimum, system);
    FeedEvaluation evaluation;
    evaluation.newer = newer;
    if (newer)
        evaluation.displayVersion =
            element(feed, QStringLiteral("shortVersionString"), QStringLiteral("[^<]+"));
    return evaluation;
}

bool SoftwareUpdateController::systemMeetsMinimum(const QString& minimum,
                                                  const OperatingSystemVersion& system) {
    const auto wanted = parseVersion(minimum);
    // Compares numbers part by part, the first difference deciding: 24.10 meets 24.4 because 10 is
    // above 4, although as text it would sort lower. Equal versions meet the minimum.
    if (system.major != wanted.major) return system.major > wanted.major;
    if (system.minor != wanted.minor) return system.minor > wanted.minor;
    return system.patch >= wanted.patch;
}

OperatingSystemVersion SoftwareUpdateController::systemVersion(const QString& osReleasePath) {
    QFile file(osReleasePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    while (!file.atEnd()) {
        QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (!line.startsWith(QStringLiteral("VERSION_ID="))) continue;
        QString value = line.mid(11);
        // The value may be quoted or bare: VERSION_ID="24.04" and VERSION_ID=24.04 give the same
        // result. Quotes are removed only as a matching pair.
        if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
            value.back() == value.front()) {
            value = value.mid(1, value.size() - 2);
        }
        return parseVersion(value);
    }
    return {};
}

}  // namespace pax
