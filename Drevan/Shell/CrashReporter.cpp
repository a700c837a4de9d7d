/*
 * Gathers what a crash mail needs and hands it to a mail program. The static helpers build the
 * texts, arguments and addresses; writeDiagnosticSummary puts the summary on disk,
 * chooseCrashRecords returns the files the user picked, and composeCrashMail takes such a list as
 * attachments. The three steps share only the options and the panel presenter, so the caller
 * carries paths from one to the next. Failures are logged and come back as an empty result or lead
 * to the mailto: draft.
 */
#include "Shell/CrashReporter.h"

#include "Platform/Logging.h"
#include "Store/FileManagerReveal.h"
#include "Store/PanelPresenter.h"

#include <QCoro/QCoroProcess>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QSysInfo>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#ifndef PAXELLON_SUPPORT_EMAIL
// A build's own value must be a string literal too, since QStringLiteral below joins a prefix to
// it at compile time.
#define PAXELLON_SUPPORT_EMAIL "support@paxellon.app"
#endif

namespace pax {

namespace {

// A file that is missing or unreadable gives an empty string, the same as a blank one. Trimming
// drops the newline that ends sysfs values.
QString readTrimmed(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.read(4096)).trimmed();
}

}  // namespace

// Folders pass whatever their name, so a caller that wants files only must also test isFile(), as
// chooseCrashRecords does.
bool PaxellonReportFilter::shouldEnable(const QFileInfo& entry) {
    if (entry.isDir()) return true;
    return entry.fileName().toLower().startsWith(QStringLiteral("paxellon"));
}

CrashReporter::CrashReporter(Options options, PanelPresenter* panels)
    : options_(std::move(options)), panels_(panels) {
    // Filled in once here so that later code can call both functions without a test; calling an
    // empty std::function throws.
    if (!options_.openUrl) options_.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    if (!options_.reveal)
        options_.reveal = [](const QStringList& files) {
            std::vector<std::string> paths;
            for (const auto& file : files) paths.push_back(file.toStdString());
            FileManagerReveal().reveal(paths);
        };
}

QString CrashReporter::defaultSupportAddress() {
    return QStringLiteral(PAXELLON_SUPPORT_EMAIL);
}

QString CrashReporter::hardwareModel(const QString& dmiFolder) {
    return readTrimmed(dmiFolder + QStringLiteral("/product_name"));
}

QString CrashReporter::systemLine() {
    return QStringLiteral("Linux: %1 (kernel %2)")
        .arg(QSysInfo::prettyProductName(), QSysInfo::kernelVersion());
}

QStringList CrashReporter::summaryLines(const QString& appVersion, const QString& build,
                                        const QString& systemLine, const QString& hardware,
                                        const QStringList& extraLines) {
    // Version "1.2" and build "34" give "App: 1.2 (build 34)". The two-argument arg() substitutes
    // in one pass, so a "%2" inside the version stays as it is.
    QStringList lines{QStringLiteral("Paxellon crash report summary"),
                      QStringLiteral("App: %1 (build %2)").arg(appVersion, build), systemLine,
                      QStringLiteral("Hardware: ") + hardware};
    lines << extraLines;
    return lines;
}

QString CrashReporter::mailSubject(const QString& appVersion, const QString& build) {
    return QStringLiteral("Paxellon crash report (%1, build %2)").arg(appVersion, build);
}

QString CrashReporter::mailBody() {
    return QStringLiteral(
        "Hi,\n\nPaxellon crashed on my computer. The crash records are attached.\n\nAnything you remember "
        "about "
        "what you were doing right before it happened helps a lot:\n\n");
}

QStringList CrashReporter::xdgEmailArguments(const QString& address, const QString& subject,
                                             const QString& body, const QStringList& attachments) {
    // Each value is a list element of its own and QProcess starts no shell, so spaces and line
    // breaks need no quoting. Files a and b become "--attach a --attach b", with the address last.
    QStringList arguments{QStringLiteral("--utf8"), QStringLiteral("--subject"), subject,
                          QStringLiteral("--body"), body};
    for (const auto& file : attachments) arguments << QStringLiteral("--attach") << file;
    arguments << address;
    return arguments;
}

QUrl CrashReporter::mailtoUrl(const QString& address, const QString& subject, const QString& body) {
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty()) return {};
    // Encoding keeps "&", "?" and line breaks in the texts from being read as part of the address:
    // "\n" becomes "%0A" and a space "%20".
    const QByteArray text = "mailto:" + QUrl::toPercentEncoding(trimmed, "@") +
                            "?subject=" + QUrl::toPercentEncoding(subject) +
                            "&body=" + QUrl::toPercentEncoding(body);
    QUrl url = QUrl::fromEncoded(text, QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

std::optional<QString> CrashReporter::writeDiagnosticSummary(const QString& appVersion, const QString& build,
                                                             const QStringList& extraLines) {
    const QString base = options_.temporaryFolder.isEmpty() ? QDir::tempPath() : options_.temporaryFolder;
    QByteArray pattern = QFile::encodeName(base + QStringLiteral("/paxellon-report-XXXXXX"));
    // mkdtemp replaces the X's inside this buffer, so from here on the pattern holds the real
    // folder's path, open to its owner only.
    if (!::mkdtemp(pattern.data())) {
        qCWarning(lcShell) << "no folder for the crash summary:" << std::strerror(errno);
        return std::nullopt;
    }
    // Seconds are unique enough for the name, because every call gets a new folder.
    const QString name = QStringLiteral("Paxellon-diagnostic-%1.txt").arg(QDateTime::currentSecsSinceEpoch());
    const QString path = QFile::decodeName(pattern) + u'/' + name;
    const QString text =
        summaryLines(appVersion, build, systemLine(), hardwareModel(options_.dmiFolder), extraLines)
            .join(u'\n');
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        qCWarning(lcShell) << "the crash summary could not be written:" << file.errorString();
        return std::nullopt;
    }
    return path;
}

QCoro::Task<QStringList> CrashReporter::chooseCrashRecords() {
    // Without a presenter the answer is the same as a cancelled panel.
    if (!panels_) co_return QStringList{};
    PanelPresenter::OpenFilesRequest request;
    request.prompt = QStringLiteral("Attach");
    request.message = QStringLiteral("Attach Crash Reports");
    request.allowsMultipleSelection = true;
    request.folder = options_.logsFolder;
    request.nameFilters = {QStringLiteral("Paxellon crash records (paxellon* Paxellon* PAXELLON*)")};
    const auto chosen = co_await panels_->chooseFilesToOpen(std::move(request));
    QStringList records;
    for (const auto& path : chosen) {
        const QString file = QString::fromStdString(path);
        const QFileInfo entry(file);
        // A name typed into the panel can reach past its filter.
        if (entry.isFile() && PaxellonReportFilter::shouldEnable(entry)) records << file;
    }
    co_return records;
}

// The parameters are taken by value because the coroutine's frame must own them across its
// suspensions.
QCoro::Task<> CrashReporter::composeCrashMail(QStringList attachments, QString appVersion, QString build) {
    const QString subject = mailSubject(appVersion, build);
    const QString body = mailBody();
    const QString address = options_.supportAddress;

    // A missing program is found out here: starting it would only fail
    // after QCoro's start timeout.
    const QString program = QStandardPaths::findExecutable(options_.xdgEmail);
    bool handedOver = false;
    if (program.isEmpty()) {
        qCInfo(lcShell) << "no xdg-email; the draft opens as a mailto: address";
    } else {
        // On the heap because the process may outlive this coroutine. It is freed either by its
        // own finished signal or by the delete below.
        auto* process = new QProcess;
        process->setProgram(program);
        process->setArguments(xdgEmailArguments(address, subject, body, attachments));
        process->setStandardInputFile(QProcess::nullDevice());
        {
            // The inner scope ends the wrapper before the process it refers to is deleted.
            auto wrapped = qCoro(process);
            if (co_await wrapped.start()) {
                // With the default 15000 ms, exit code 0 after two seconds counts as handed over,
                // exit code 3 leads to the mailto: draft, and a process still running at the limit
                // counts as an open draft.
                const bool finished = co_await wrapped.waitForFinished(
                    std::chrono::milliseconds(options_.handOverMilliseconds));
                if (!finished) {
                    // The mail program runs in the foreground of xdg-email: the
                    // draft is open, the process stays with it.
                    handedOver = true;
                    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
                    // Ownership has passed to the connection above; the delete below then does
                    // nothing.
                    process = nullptr;
                } else {
                    handedOver = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
                    if (!handedOver)
                        qCInfo(lcShell)
                            << "xdg-email could not open a draft, exit code" << process->exitCode();
                }
            } else {
                qCInfo(lcShell) << "xdg-email could not be started:" << process->errorString();
            }
        }
        delete process;
    }
    if (handedOver) co_return;

    const QUrl url = mailtoUrl(address, subject, body);
    // A blank support address gives an invalid URL and skips the draft. The attachments are shown
    // in either case, even when nothing could open the address.
    if (url.isValid() && !options_.openUrl(url)) qCInfo(lcShell) << "no program opens mail addresses";
    if (!attachments.isEmpty()) options_.reveal(attachments);
}

}  // namespace pax
