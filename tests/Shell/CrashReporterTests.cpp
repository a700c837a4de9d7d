/*
 * These tests drive the crash reporter through its three jobs: writing the summary, choosing
 * records and composing the mail. What lies outside it is replaced through its options or
 * constructor: a shell script for xdg-email, recording callbacks for opening a URL and revealing
 * files, a fake for the file panels, and scratch folders for the temporary, hardware and log
 * folders. The mail tests cover both routes, the program that takes the whole draft and the mailto
 * link used when that program does not succeed.
 */
#include "Shell/CrashReporter.h"
#include "Store/PanelPresenter.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using pax::CrashReporter;
using pax::testing::makeScratchFolder;
using pax::testing::runToEnd;

// A missing file gives an empty string here, so it shows up as a failed comparison and not as an
// exception.
std::string contentsOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

QString q(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// Stands in for xdg-email: records its arguments, one per NUL-terminated
// field, and ends with the given code.
fs::path fakeXdgEmail(const fs::path& folder, int exitCode) {
    const auto script = folder / "xdg-email";
    // The shell's printf repeats its format for each argument, and an argument can never contain a
    // NUL, so spaces and line feeds inside one survive. The stream is a temporary, closed at the
    // end of this statement, so the script is complete before anything runs it.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"" << (folder / "arguments").string()
                          << "\"\nexit " << exitCode << "\n";
    // Without the execute permission the program could not be started, and each case would turn
    // into the missing one.
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

QStringList recordedArguments(const fs::path& folder) {
    const std::string text = contentsOf(folder / "arguments");
    QStringList arguments;
    std::size_t start = 0;
    // Each NUL closes one field, so "--utf8", NUL, "--subject", NUL gives two entries. An empty
    // argument is kept as an empty entry.
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        arguments << QString::fromUtf8(text.substr(start, end - start));
    return arguments;
}

// The reporter's callbacks point back into this object, so it must outlive the reporter and stay
// where it is.
struct MailWorld {
    fs::path folder = makeScratchFolder("paxellon-mail-");
    std::vector<QUrl> opened;
    std::vector<QStringList> revealed;
    bool urlOpens = true;

    // An empty address stands for a build without a support address.
    CrashReporter reporter(const QString& xdgEmail, QString address = QStringLiteral("help@example.org")) {
        CrashReporter::Options options;
        options.xdgEmail = xdgEmail;
        options.supportAddress = std::move(address);
        options.openUrl = [this](const QUrl& url) {
            opened.push_back(url);
            return urlOpens;
        };
        options.reveal = [this](const QStringList& files) { revealed.push_back(files); };
        // No panels are passed, so a reporter made here is for composing mail and not for choosing
        // records.
        return CrashReporter(std::move(options), nullptr);
    }
};

class FakePanels final : public pax::PanelPresenter {
public:
    QCoro::Task<std::optional<std::string>> chooseFolder(FolderRequest) override { co_return std::nullopt; }
    QCoro::Task<std::optional<std::string>> chooseSaveTarget(SaveRequest) override { co_return std::nullopt; }
    // Hands back `answer` unfiltered, whatever the request says, so any name missing from the
    // result was dropped by the reporter.
    QCoro::Task<std::vector<std::string>> chooseFilesToOpen(OpenFilesRequest request) override {
        requests.push_back(request);
        auto copy = answer;
        co_return copy;
    }
    std::vector<std::string> answer;
    std::vector<OpenFilesRequest> requests;
};

}  // namespace

TEST(CrashReporterTests, OnlyPaxellonFilesCanBeTakenWhileEveryFolderStaysOpen) {
    const auto folder = makeScratchFolder("paxellon-records-");
    struct Case {
        const char* name;
        bool isFolder;
        bool enabled;
    };
    // The name must begin with "paxellon" in any letter case; the extension does not matter and
    // may be absent. "mypaxellon.log" has the word in the wrong place. Folders are enabled
    // whatever their name, so that the user can walk through them.
    for (const auto& c : std::vector<Case>{{"paxellon-20260301T100000Z.log", false, true},
                                           {"PAXELLON.crash", false, true},
                                           {"Paxellon", false, true},
                                           {"mypaxellon.log", false, false},
                                           {"pax.log", false, false},
                                           {"kernel.ips", false, false},
                                           {"Other", true, true},
                                           {"paxellon-folder", true, true}}) {
        const auto path = folder / c.name;
        if (c.isFolder)
            fs::create_directory(path);
        else
            std::ofstream(path) << "x";
        // The entry has to exist on disk by now, since that is how a file is told from a folder.
        EXPECT_EQ(pax::PaxellonReportFilter::shouldEnable(QFileInfo(q(path))), c.enabled) << c.name;
    }
}

TEST(CrashReporterTests, TheSummaryHasFourLinesThenTheCallersWithNoFinalLineFeed) {
    const auto temporary = makeScratchFolder("paxellon-tmp-");
    const auto dmi = makeScratchFolder("paxellon-dmi-");
    // The file ends with a line feed, which must not reach the summary: the expected text has just
    // one break after the model name.
    std::ofstream(dmi / "product_name") << "ThinkPad X1 Carbon Gen 11\n";
    CrashReporter::Options options;
    options.temporaryFolder = q(temporary);
    options.dmiFolder = q(dmi);
    CrashReporter reporter(std::move(options), nullptr);

    // Times taken on both sides of the call bound the seconds in the file name without fixing the
    // clock.
    const auto before = QDateTime::currentSecsSinceEpoch();
    const auto written =
        reporter.writeDiagnosticSummary(QStringLiteral("1.4"), QStringLiteral("212"),
                                        {QStringLiteral("Context: one"), QStringLiteral("two")});
    const auto after = QDateTime::currentSecsSinceEpoch();
    ASSERT_TRUE(written.has_value());
    const QFileInfo file(*written);
    // A private folder of its own under the temporary folder.
    EXPECT_EQ(file.dir().absolutePath().section(u'/', 0, -2), QFileInfo(q(temporary)).absoluteFilePath());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(file.absolutePath()).constData(), &info), 0);
    // Only the owner may enter the folder, since the summary describes the user's machine.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_TRUE(file.fileName().startsWith(QStringLiteral("Paxellon-diagnostic-")));
    ASSERT_TRUE(file.fileName().endsWith(QStringLiteral(".txt")));
    // "Paxellon-diagnostic-" is 20 characters and ".txt" is 4, so "Paxellon-diagnostic-1.txt"
    // would leave "1". The two assertions above make sure this cut is valid.
    const auto seconds = file.fileName().mid(20).chopped(4).toLongLong();
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);

    // The system line differs between machines, so it is taken from the reporter itself; its form
    // is checked separately below.
    const std::string expected = "Paxellon crash report summary\nApp: 1.4 (build 212)\n" +
                                 CrashReporter::systemLine().toStdString() +
                                 "\nHardware: ThinkPad X1 Carbon Gen 11\nContext: one\ntwo";
    EXPECT_EQ(contentsOf(written->toStdString()), expected);
    EXPECT_TRUE(CrashReporter::systemLine().startsWith(QStringLiteral("Linux: ")));
    EXPECT_TRUE(CrashReporter::systemLine().contains(QSysInfo::kernelVersion()));
}

TEST(CrashReporterTests, NoDmiLeavesTheHardwareLineEmptyAndAnUnwritableFolderGivesNoSummary) {
    const auto empty = makeScratchFolder("paxellon-dmi-");
    // The folder has no product_name file, which gives an empty model and not an error.
    EXPECT_EQ(CrashReporter::hardwareModel(q(empty)), QString());
    // The hardware line stays, with its label and trailing space, so the summary has its four
    // lines even when the model is unknown.
    EXPECT_EQ(CrashReporter::summaryLines(QStringLiteral("?"), QStringLiteral("?"),
                                          QStringLiteral("Linux: x"), QString(), {})
                  .join(u'\n'),
              QStringLiteral("Paxellon crash report summary\nApp: ? (build ?)\nLinux: x\nHardware: "));

    CrashReporter::Options options;
    // This folder is never created. The reporter has to report the failure as an empty optional,
    // which the apology takes as "no summary".
    options.temporaryFolder = q(empty / "missing");
    CrashReporter reporter(std::move(options), nullptr);
    EXPECT_FALSE(reporter.writeDiagnosticSummary(QStringLiteral("1"), QStringLiteral("2"), {}).has_value());
}

TEST(CrashReporterTests, XdgEmailGetsTheWholeDraftAsOneArgumentList) {
    MailWorld world;
    const auto script = fakeXdgEmail(world.folder, 0);
    auto reporter = world.reporter(q(script));
    // Names a shell would split or expand arrive as they are.
    const QStringList attachments{QStringLiteral("/tmp/a b/Paxellon-diagnostic-1.txt"),
                                  QStringLiteral("/tmp/$(touch x)/paxellon-1.log")};
    // The task must have ended before the recorded arguments are read.
    runToEnd(reporter.composeCrashMail(attachments, QStringLiteral("1.4"), QStringLiteral("212")));

    // Spelled out here and not taken from `mailBody`, so a change of wording shows up. The
    // adjacent literals join into one string.
    const QString body = QStringLiteral(
        "Hi,\n\nPaxellon crashed on my computer. The crash records are attached.\n\nAnything you remember "
        "about "
        "what you were doing right before it happened helps a lot:\n\n");
    // Each file follows an "--attach" of its own, and the address comes last, after the options.
    EXPECT_EQ(recordedArguments(world.folder),
              (QStringList{QStringLiteral("--utf8"), QStringLiteral("--subject"),
                           QStringLiteral("Paxellon crash report (1.4, build 212)"), QStringLiteral("--body"),
                           body, QStringLiteral("--attach"), attachments[0], QStringLiteral("--attach"),
                           attachments[1], QStringLiteral("help@example.org")}));
    // Exit code 0 means the draft was handed over, so neither part of the fallback may run as
    // well.
    EXPECT_TRUE(world.opened.empty());
    EXPECT_TRUE(world.revealed.empty());
}

TEST(CrashReporterTests, WithoutAWorkingXdgEmailTheMailtoDraftOpensAndTheAttachmentsAreShown) {
    struct Case {
        const char* what;
        bool programExists;
        int exitCode;
    };
    // The first case has no program to start, so its exit code is never used; the others start the
    // script and get a non-zero code. All three must end in the same fallback.
    for (const auto& c :
         std::vector<Case>{{"missing", false, 0}, {"no mail tool", true, 3}, {"failed", true, 4}}) {
        SCOPED_TRACE(c.what);
        MailWorld world;
        const auto program =
            c.programExists ? fakeXdgEmail(world.folder, c.exitCode) : world.folder / "absent";
        auto reporter = world.reporter(q(program));
        const QStringList attachments{QStringLiteral("/tmp/r/Paxellon-diagnostic-1.txt")};
        // The ampersand is there to test the escaping: left bare in the link, it would cut the
        // subject short and add a third query item.
        runToEnd(reporter.composeCrashMail(attachments, QStringLiteral("1.4 & co"), QStringLiteral("7")));

        ASSERT_EQ(world.opened.size(), 1u);
        const QUrl& url = world.opened.front();
        EXPECT_EQ(url.scheme(), QStringLiteral("mailto"));
        EXPECT_EQ(url.path(), QStringLiteral("help@example.org"));
        const QUrlQuery query(url);
        EXPECT_EQ(query.queryItems().size(), 2);
        // Full decoding turns "%26" back into "&", so the comparison is with the text a mail
        // program would show.
        EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
                  QStringLiteral("Paxellon crash report (1.4 & co, build 7)"));
        EXPECT_EQ(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded),
                  CrashReporter::mailBody());
        // A mailto link has no standard way to carry files, so they are shown for the user to
        // attach by hand.
        ASSERT_EQ(world.revealed.size(), 1u);
        EXPECT_EQ(world.revealed.front(), attachments);
    }
}

TEST(CrashReporterTests, TheFallbackRevealsNothingWithoutAttachmentsAndOnlyRevealsWithoutAnAddress) {
    MailWorld world;
    // The address is set here, so the draft still opens; with an empty list there is nothing to
    // reveal.
    auto bare = world.reporter(q(world.folder / "absent"));
    runToEnd(bare.composeCrashMail({}, QStringLiteral("1"), QStringLiteral("2")));
    EXPECT_EQ(world.opened.size(), 1u);
    EXPECT_TRUE(world.revealed.empty());

    MailWorld noAddress;
    // Without an address no draft is opened, but the records are still revealed, so the user can
    // get at them.
    auto reporter = noAddress.reporter(q(noAddress.folder / "absent"), QString());
    runToEnd(reporter.composeCrashMail({QStringLiteral("/tmp/paxellon-1.log")}, QStringLiteral("1"),
                                       QStringLiteral("2")));
    EXPECT_TRUE(noAddress.opened.empty());
    ASSERT_EQ(noAddress.revealed.size(), 1u);
}

TEST(CrashReporterTests, ThePanelStartsInTheLogsAndOnlyPaxellonFilesAreTaken) {
    const auto logs = makeScratchFolder("paxellon-records-");
    for (const char* name : {"paxellon-1.log", "Paxellon-2.log", "other.log"})
        std::ofstream(logs / name) << "x";
    // The filter enables folders for browsing, yet a folder may not end up as an attachment, even
    // with a matching name.
    fs::create_directory(logs / "paxellon-dir");
    FakePanels panels;
    // The answer mixes two good files with a foreign file and a folder, and puts 2 before 1 to
    // show that the order of the choice is kept.
    panels.answer = {(logs / "Paxellon-2.log").string(), (logs / "other.log").string(),
                     (logs / "paxellon-dir").string(), (logs / "paxellon-1.log").string()};
    CrashReporter::Options options;
    options.logsFolder = q(logs);
    CrashReporter reporter(std::move(options), &panels);

    const auto chosen = runToEnd(reporter.chooseCrashRecords());
    EXPECT_EQ(chosen, (QStringList{q(logs / "Paxellon-2.log"), q(logs / "paxellon-1.log")}));
    // Checked with an assertion because the lines below read the first request, which must exist.
    ASSERT_EQ(panels.requests.size(), 1u);
    EXPECT_EQ(panels.requests.front().folder, q(logs));
    EXPECT_EQ(panels.requests.front().prompt, QStringLiteral("Attach"));
    EXPECT_TRUE(panels.requests.front().allowsMultipleSelection);

    // An empty answer is what a cancelled panel gives; it must come back as an empty list.
    panels.answer.clear();
    EXPECT_TRUE(runToEnd(reporter.chooseCrashRecords()).isEmpty());
}
