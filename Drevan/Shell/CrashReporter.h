#pragma once

// The work behind the crash mail: a short diagnostic summary in a private
// temporary folder, the user's pick of this application's run logs, and a mail
// draft to the support address through xdg-email. Nothing leaves the computer
// unless the user sends the draft. Main thread only.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QFileInfo;

namespace pax {

class PanelPresenter;

// Which entries the crash-record panel lets the user take: folders (to move
// around) and files whose name, in any letter case, begins with "paxellon".
class PaxellonReportFilter {
public:
    static bool shouldEnable(const QFileInfo& entry);
};

// What the apology sheet asks of the crash reporter; tests stand in for it.
class CrashReportServices {
public:
    virtual ~CrashReportServices() = default;
    virtual std::optional<QString> writeDiagnosticSummary(const QString& appVersion, const QString& build,
                                                          const QStringList& extraLines) = 0;
    // Empty when the user cancelled.
    virtual QCoro::Task<QStringList> chooseCrashRecords() = 0;
    virtual QCoro::Task<> composeCrashMail(QStringList attachments, QString appVersion, QString build) = 0;
};

class CrashReporter : public CrashReportServices {
public:
    struct Options {
        // Where the machine's DMI strings are (product_name, product_family …).
        QString dmiFolder = QStringLiteral("/sys/class/dmi/id");
        // Where the summary's private folder is made; empty: QDir::tempPath().
        QString temporaryFolder;
        // This application's run logs, where the panel starts.
        QString logsFolder;
        QString xdgEmail = QStringLiteral("xdg-email");
        QString supportAddress = defaultSupportAddress();
        // Opens a mailto: address; false when nothing could open it.
        std::function<bool(const QUrl&)> openUrl;
        // Shows files in the file manager.
        std::function<void(const QStringList&)> reveal;
        // How long xdg-email may take before its mail program counts as started.
        int handOverMilliseconds = 15000;
    };

    CrashReporter(Options options, PanelPresenter* panels);

    // The address configured at build time (PAXELLON_SUPPORT_EMAIL).
    static QString defaultSupportAddress();
    // The machine's product name from DMI; empty when there is none.
    static QString hardwareModel(const QString& dmiFolder);
    // "Linux: " + the distribution's name and the kernel version.
    static QString systemLine();
    static QStringList summaryLines(const QString& appVersion, const QString& build,
                                    const QString& systemLine, const QString& hardware,
                                    const QStringList& extraLines);
    static QString mailSubject(const QString& appVersion, const QString& build);
    static QString mailBody();
    static QStringList xdgEmailArguments(const QString& address, const QString& subject, const QString& body,
                                         const QStringList& attachments);
    // "mailto:" + address with subject and body percent-encoded; invalid when
    // the address cannot form one.
    static QUrl mailtoUrl(const QString& address, const QString& subject, const QString& body);

    // "Paxellon-diagnostic-<seconds since 1970>.txt" in a new private folder
    // under the temporary folder, written atomically; none when it could not be
    // written.
    std::optional<QString> writeDiagnosticSummary(const QString& appVersion, const QString& build,
                                                  const QStringList& extraLines) override;
    QCoro::Task<QStringList> chooseCrashRecords() override;
    // xdg-email with the draft; when it is missing or fails, the mailto:
    // address (subject and body only) and the attachments shown in the file
    // manager, so they can be dragged into the draft.
    QCoro::Task<> composeCrashMail(QStringList attachments, QString appVersion, QString build) override;

private:
    Options options_;
    PanelPresenter* panels_;
};

}  // namespace pax
