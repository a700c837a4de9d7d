#pragma once

// The one update checker of the process. It reads an update feed over HTTPS
// and reports a newer build; it never downloads or runs anything. A check of
// its own runs at start and every six hours; a check the user asks for ends
// in a dialog whose button opens the release page.

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace pax {

class CancellationSource;

struct OperatingSystemVersion {
    long long major = 0;
    long long minor = 0;
    long long patch = 0;
};

// What a feed says about the running build.
struct FeedEvaluation {
    bool newer = false;
    std::optional<QString> displayVersion;  // only when newer
};

class SoftwareUpdateController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the update controller.")
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY availableUpdateChanged)
    Q_PROPERTY(QString availableVersion READ availableVersionText NOTIFY availableUpdateChanged)
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
    Q_PROPERTY(QString currentBuild READ currentBuild CONSTANT)
    Q_PROPERTY(bool dialogShown READ dialogShown NOTIFY dialogChanged)
    Q_PROPERTY(QString dialogTitle READ dialogTitle NOTIFY dialogChanged)
    Q_PROPERTY(QString dialogMessage READ dialogMessage NOTIFY dialogChanged)
    Q_PROPERTY(bool dialogOffersReleasePage READ dialogOffersReleasePage NOTIFY dialogChanged)

public:
    struct Options {
        // Empty: checks are impossible (the build names no feed).
        QUrl feedUrl = configuredFeedUrl();
        QUrl releasePageUrl = configuredReleasePageUrl();
        // When set, the only authorities a feed server's certificate may chain to.
        QList<QSslCertificate> caCertificates;
        std::optional<QString> currentBuild;  // the configured build when unset
        QString osReleasePath = QStringLiteral("/etc/os-release");
        // Own checks: one at start, then every `pollInterval`. Off under a test host.
        bool checkOnStart = true;
        std::chrono::milliseconds timeout{15'000};
        std::chrono::milliseconds pollInterval = std::chrono::hours(6);
        qint64 maximumFeedBytes = 1 << 20;
    };

    explicit SoftwareUpdateController(QObject* parent = nullptr);
    SoftwareUpdateController(Options options, QObject* parent = nullptr);
    ~SoftwareUpdateController() override;

    bool canCheckForUpdates() const { return canCheckForUpdates_; }
    // The last failure of a check the user asked for; never cleared.
    QString lastError() const { return lastError_; }
    bool updateAvailable() const { return updateAvailable_; }
    std::optional<QString> availableVersion() const { return availableVersion_; }
    QString availableVersionText() const { return availableVersion_.value_or(QString()); }
    // The project's version and the build number set when it was configured.
    static QString currentVersion();
    static QString currentBuild();
    static QUrl configuredFeedUrl();
    static QUrl configuredReleasePageUrl();

    // A check the user asked for: at once, its outcome in the dialog.
    Q_INVOKABLE void checkForUpdates();
    // A quiet check: a failure changes nothing and says nothing.
    void checkFeed();
    // Takes in what a check found.
    void applyEvaluation(const FeedEvaluation& evaluation);

    bool dialogShown() const { return dialogShown_; }
    QString dialogTitle() const { return dialogTitle_; }
    QString dialogMessage() const { return dialogMessage_; }
    bool dialogOffersReleasePage() const { return dialogOffersReleasePage_; }
    Q_INVOKABLE void openReleasePage();
    Q_INVOKABLE void dismissDialog();

    // Reads a feed's build number, minimum system version and display
    // version; nothing when the build numbers cannot be compared.
    static std::optional<FeedEvaluation> evaluateFeed(const QString& feed, const QString& currentBuild,
                                                      const OperatingSystemVersion& system);
    static bool systemMeetsMinimum(const QString& minimum, const OperatingSystemVersion& system);
    // VERSION_ID of an os-release file, read as major.minor.patch (zeros when missing).
    static OperatingSystemVersion systemVersion(const QString& osReleasePath);

Q_SIGNALS:
    void canCheckForUpdatesChanged();
    void lastErrorChanged();
    void availableUpdateChanged();
    void dialogChanged();
    // A check ended (either kind), after its outcome was applied.
    void checkFinished();

protected:
    void setLastError(const QString& text);

private:
    void startCheck(bool userInitiated);
    void finishCheck(QNetworkReply* reply);
    void failUserCheck(const QString& description);
    void showDialog(QString title, QString message, bool offerReleasePage);
    void setCanCheck(bool value);
    void startPolling();

    Options options_;
    bool canCheckForUpdates_ = false;
    QString lastError_;
    bool updateAvailable_ = false;
    std::optional<QString> availableVersion_;
    bool dialogShown_ = false;
    QString dialogTitle_;
    QString dialogMessage_;
    bool dialogOffersReleasePage_ = false;
    std::unique_ptr<QNetworkAccessManager> network_;
    QPointer<QNetworkReply> reply_;
    bool userWaiting_ = false;
    bool tooLarge_ = false;
    std::unique_ptr<CancellationSource> polling_;
};

}  // namespace pax
