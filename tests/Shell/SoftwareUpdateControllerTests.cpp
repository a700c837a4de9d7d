/*
 * Checks the update controller in three steps: judging feed text by itself, reading the system
 * version from an os-release file, and running whole checks over HTTPS against a local server.
 * feed() builds the XML for the first and the last. For the HTTPS tests the fixture makes
 * certificates, starts the server and learns its port; serve() then places responses in the site
 * folder and controller() points an updater at one of them. check() runs one check to its end,
 * after which a test reads the error, the dialog and the known version.
 */
#include "Shell/SoftwareUpdateController.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace pax;
using pax::testing::eventually;

namespace {

// The build goes in unchecked, so a test can pass an empty or malformed one. Both values are
// filled in by one arg() call, so a percent sign followed by a digit inside them is not taken for
// a placeholder.
QString feed(const QString& build, const QString& extra = {}) {
    return QStringLiteral(
               "<?xml version=\"1.0\"?>\n<rss "
               "xmlns:paxellon=\"http://www.example.org/xml-namespaces/paxellon\">"
               "<channel><item><title>Paxellon</title>\n"
               "<paxellon:version>%1</paxellon:version>%2</item></channel></rss>\n")
        .arg(build, extra);
}

// Padded with spaces and a line break so that trimming shows: the expected version is plain "2.1".
const QString display = QStringLiteral("<paxellon:shortVersionString>  2.1 \n</paxellon:shortVersionString>");

TEST(SoftwareUpdateFeedTests, TheFeedIsComparedByBuildNumberAndSystemVersion) {
    const OperatingSystemVersion system{15, 1, 2};
    struct Case {
        const char* name;
        QString feed;
        QString running;
        std::optional<FeedEvaluation> expected;
    };
    const auto newer = [](std::optional<QString> version) {
        return FeedEvaluation{true, std::move(version)};
    };
    const FeedEvaluation none{false, std::nullopt};
    const auto minimum = [](const char* value) {
        return QStringLiteral("<paxellon:minimumSystemVersion>%1</paxellon:minimumSystemVersion>")
            .arg(QLatin1String(value));
    };
    // An expected nullopt means that the feed or the running build could not be judged, while none
    // means that they were judged and there is nothing to offer. A newer build whose minimum
    // system is too high also ends as none. The minimum "16.x" would block version 15 if its
    // number were used, so the update offered there shows that the whole value is ignored.
    const Case cases[] = {
        {"same build, other display version", feed("100", display), "100", none},
        {"newer, display trimmed", feed("101", display), "100", newer("2.1")},
        {"newer, no display version", feed("101"), "100", newer(std::nullopt)},
        {"older", feed("99", display), "100", none},
        {"empty display version kept",
         feed("101", "<paxellon:shortVersionString> </paxellon:shortVersionString>"), "100",
         newer(QString())},
        {"minimum 99", feed("101", minimum("99")), "100", none},
        {"minimum 15.1.2.9 read as 15.1.2", feed("101", minimum("15.1.2.9")), "100", newer(std::nullopt)},
        {"minimum 15.1.3", feed("101", minimum("15.1.3")), "100", none},
        {"minimum 14..2", feed("101", minimum("14..2")), "100", newer(std::nullopt)},
        {"minimum with letters counts as absent", feed("101", minimum("16.x")), "100", newer(std::nullopt)},
        {"tags in capitals", QStringLiteral("<PAXELLON:VERSION>101</PAXELLON:VERSION>"), "100",
         newer(std::nullopt)},
        {"first match counts", feed("101") + feed("90"), "100", newer(std::nullopt)},
        {"build as an attribute", QStringLiteral("<item paxellon:version=\"101\"/>"), "100", std::nullopt},
        {"attribute on the element", QStringLiteral("<paxellon:version kind=\"x\">101</paxellon:version>"),
         "100", std::nullopt},
        {"no build", QStringLiteral("<rss/>"), "100", std::nullopt},
        {"build with a space", feed(" 101"), "100", std::nullopt},
        {"30-digit build", feed("123456789012345678901234567890"), "100", std::nullopt},
        {"running build 1.2", feed("101"), "1.2", std::nullopt},
        {"running build with a sign", feed("101"), "+100", newer(std::nullopt)},
        {"running build with two signs", feed("101"), "+-100", std::nullopt},
        {"running build with white space", feed("101"), " 100", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = SoftwareUpdateController::evaluateFeed(c.feed, c.running, system);
        // Has to come before the fields are read: it ends the test on a mismatch, so past the next
        // line both optionals hold a value.
        ASSERT_EQ(result.has_value(), c.expected.has_value());
        if (!result) continue;
        EXPECT_EQ(result->newer, c.expected->newer);
        // Compares optionals, so a display version that is present but empty differs from one that
        // is absent. The case with a blank version element depends on this.
        EXPECT_EQ(result->displayVersion, c.expected->displayVersion);
    }
}

TEST(SoftwareUpdateFeedTests, TheSystemVersionComesFromOsRelease) {
    const auto folder = pax::testing::makeScratchFolder("paxellon-osrelease-");
    struct Case {
        const char* name;
        const char* content;  // nullptr: no file
        OperatingSystemVersion expected;
    };
    // Parts that are not given count as 0, and "22.04" becomes 22 and 4 because the parts are read
    // as numbers. Without a VERSION_ID, or without a file, the result is 0.0.0.
    const Case cases[] = {
        {"Debian",
         "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\nID=debian\n",
         {12, 0, 0}},
        {"Ubuntu", "NAME=\"Ubuntu\"\nVERSION_ID=\"22.04\"\n", {22, 4, 0}},
        {"unquoted, three parts", "VERSION_ID=39.1.7\n", {39, 1, 7}},
        {"rolling release", "NAME=Arch\nID=arch\n", {0, 0, 0}},
        {"no file", nullptr, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder / c.name;
        // The case name doubles as the file name. Where the content is null nothing is written, so
        // the path passed on does not exist.
        if (c.content) std::ofstream(path) << c.content;
        const auto version = SoftwareUpdateController::systemVersion(QString::fromStdString(path.string()));
        EXPECT_EQ(version.major, c.expected.major);
        EXPECT_EQ(version.minor, c.expected.minor);
        EXPECT_EQ(version.patch, c.expected.patch);
    }
    std::filesystem::remove_all(folder);
}

TEST(SoftwareUpdateFeedTests, WithoutAnHttpsFeedNothingCanBeChecked) {
    for (const char* address : {"", "http://127.0.0.1:1/feed.xml", "file:///etc/passwd", "not a url"}) {
        SCOPED_TRACE(address);
        SoftwareUpdateController::Options options;
        options.feedUrl = QUrl(QString::fromLatin1(address));
        SoftwareUpdateController controller(options);
        EXPECT_FALSE(controller.canCheckForUpdates());
        // Called although checking is not possible: the call has to pass quietly, with no dialog
        // and no error text.
        controller.checkForUpdates();
        EXPECT_FALSE(controller.dialogShown());
        EXPECT_TRUE(controller.lastError().isEmpty());
    }
}

// ---- over HTTPS, from a local server ----

bool run(const QString& program, const QStringList& arguments, const std::filesystem::path& folder) {
    // True only if the program ends by itself within a minute with code 0. A program that cannot
    // be started fails at the wait. Its error output goes to the test's own, so the reason for a
    // failure can be read there.
    QProcess process;
    process.setWorkingDirectory(QString::fromStdString(folder.string()));
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(60'000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// An authority made for the test, the server's certificate from it for
// 127.0.0.1, and a second authority the server has nothing to do with.
bool makeCertificates(const std::filesystem::path& folder) {
    const QString openssl = QStringLiteral("openssl");
    const auto authority = [&](const QString& name) {
        return run(
            openssl,
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             name + ".key", "-out", name + ".pem", "-days", "2", "-subj", "/CN=Paxellon test " + name},
            folder);
    };
    // The updater connects by IP address, so the certificate has to name that address as an
    // alternative name. The file must be written before the signing step below reads it.
    std::ofstream(folder / "server.ext") << "subjectAltName=IP:127.0.0.1\n";
    // The order matters: signing needs ca.pem and ca.key from the first call and server.csr from
    // the request. The chain stops at the first step that fails.
    return authority("ca") && authority("other-ca") &&
           run(openssl,
               {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"},
               folder) &&
           run(openssl,
               {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-out", "server.pem", "-days", "2", "-extfile", "server.ext"},
               folder);
}

class UpdateFeedServerTest : public ::testing::Test {
protected:
    // Certificates and the site folder must exist before the server starts, as their paths are its
    // arguments. The first line it prints is its port. Text that is not a number reads as 0, which
    // the last check refuses.
    void SetUp() override {
        folder = pax::testing::makeScratchFolder("paxellon-feed-");
        ASSERT_TRUE(makeCertificates(folder));
        std::filesystem::create_directory(folder / "site");
        server.start(QStringLiteral("/usr/bin/python3"),
                     {QString::fromStdString(pax::testing::fixturePath("update-feed/serve.py").string()),
                      path("server.pem"), path("server.key"), path("site")});
        ASSERT_TRUE(server.waitForStarted());
        ASSERT_TRUE(eventually([&] { return server.canReadLine(); }));
        port = server.readLine().trimmed().toInt();
        ASSERT_GT(port, 0);
    }
    // The server gets ten seconds to end after its input closes and is killed otherwise. The
    // second wait covers the killed process, so that the folder is removed after it has gone.
    void TearDown() override {
        server.closeWriteChannel();
        if (!server.waitForFinished(10'000)) server.kill();
        server.waitForFinished();
        std::filesystem::remove_all(folder);
    }

    QString path(const char* name) const { return QString::fromStdString((folder / name).string()); }
    // The status and the redirect target go into files beside the body, written only when they
    // differ from the defaults. A later call for the same name does not remove them, so a name
    // once served with an error status keeps that file.
    void serve(const std::string& name, const QByteArray& body, int status = 200,
               const QString& location = {}) {
        std::ofstream(folder / "site" / name, std::ios::binary).write(body.constData(), body.size());
        if (status != 200) std::ofstream(folder / "site" / (name + ".status")) << status;
        if (!location.isEmpty())
            std::ofstream(folder / "site" / (name + ".location")) << location.toStdString();
    }
    QUrl address(const QString& name) const {
        return QUrl(QStringLiteral("https://127.0.0.1:%1/%2").arg(port).arg(name));
    }
    // The running build is 100, so feeds naming 101 are newer. The two-second timeout and the 64
    // KiB limit are small enough for a test to reach. The size check catches a certificate file
    // that was not read, which would otherwise surface later as a handshake error.
    std::unique_ptr<SoftwareUpdateController> controller(const QString& name,
                                                         const char* authority = "ca.pem") {
        SoftwareUpdateController::Options options;
        options.feedUrl = address(name);
        options.caCertificates = QSslCertificate::fromPath(path(authority));
        EXPECT_EQ(options.caCertificates.size(), 1);
        options.currentBuild = QStringLiteral("100");
        options.timeout = std::chrono::seconds(2);
        options.maximumFeedBytes = 64 * 1024;
        return std::make_unique<SoftwareUpdateController>(options);
    }
    // Runs a check to its end.
    static bool check(SoftwareUpdateController& updater, bool userInitiated) {
        // The spy is attached before the check starts, so a check that finishes at once is counted
        // too.
        QSignalSpy finished(&updater, &SoftwareUpdateController::checkFinished);
        if (userInitiated)
            updater.checkForUpdates();
        else
            updater.checkFeed();
        return eventually([&] { return finished.count() == 1; });
    }

    std::filesystem::path folder;
    QProcess server;
    int port = 0;
};

TEST_F(UpdateFeedServerTest, ANewerBuildIsReportedAndShownInTheDialog) {
    serve("feed.xml", feed("101", display).toUtf8());
    auto updater = controller("feed.xml");
    EXPECT_TRUE(updater->canCheckForUpdates());
    QSignalSpy canCheck(updater.get(), &SoftwareUpdateController::canCheckForUpdatesChanged);
    ASSERT_TRUE(check(*updater, true));
    EXPECT_EQ(canCheck.count(), 2) << "off while the check runs, on again after";
    EXPECT_TRUE(updater->canCheckForUpdates());
    EXPECT_TRUE(updater->updateAvailable());
    EXPECT_EQ(updater->availableVersion(), QStringLiteral("2.1"));
    EXPECT_TRUE(updater->lastError().isEmpty());
    EXPECT_TRUE(updater->dialogShown());
    EXPECT_TRUE(updater->dialogOffersReleasePage());
    EXPECT_TRUE(updater->dialogMessage().contains(QStringLiteral("2.1")));
    updater->dismissDialog();
    EXPECT_FALSE(updater->dialogShown());
}

TEST_F(UpdateFeedServerTest, NoNewerBuildClearsAnEarlierReportWithoutAnError) {
    serve("feed.xml", feed("100", display).toUtf8());
    auto updater = controller("feed.xml");
    // Puts an earlier report in place, so that the empty version below shows it was cleared and
    // not merely never set.
    updater->applyEvaluation({true, QStringLiteral("9.9")});
    ASSERT_TRUE(check(*updater, true));
    EXPECT_FALSE(updater->updateAvailable());
    EXPECT_EQ(updater->availableVersion(), std::nullopt);
    EXPECT_TRUE(updater->lastError().isEmpty());
    // A check the user asked for answers even when there is nothing new; the dialog then offers no
    // release page.
    EXPECT_TRUE(updater->dialogShown());
    EXPECT_FALSE(updater->dialogOffersReleasePage());
}

TEST_F(UpdateFeedServerTest, AFailedCheckKeepsWhatWasKnownAndOnlyTheUsersCheckSaysWhy) {
    // The bytes 0xFF and 0xFE never occur in UTF-8. The build before them is well formed, so the
    // failure can come only from the decoding.
    QByteArray notText("<paxellon:version>101</paxellon:version>\xff\xfe");
    serve("not-utf8.xml", notText);
    serve("missing.xml", "gone", 404);
    // 200 KiB against the limit of 64 KiB set in controller().
    serve("huge.xml", QByteArray(200 * 1024, 'a'));
    serve("no-build.xml", feed("").toUtf8());
    serve("to-http.xml", "", 302, QStringLiteral("http://127.0.0.1:%1/feed.xml").arg(port));
    serve("feed.xml", feed("101").toUtf8());
    struct Case {
        const char* name;
        const char* authority;
        const char* cause;  // in the error text
    };
    // No response is placed for "silent", so that case waits out the timeout. The last row uses a
    // good feed and changes just the trusted authority.
    const Case cases[] = {
        {"missing.xml", "ca.pem", "Not Found"},
        {"not-utf8.xml", "ca.pem", "not readable text"},
        {"huge.xml", "ca.pem", "larger than expected"},
        {"no-build.xml", "ca.pem", "names no build"},
        {"to-http.xml", "ca.pem", "Insecure redirect"},
        {"silent", "ca.pem", "did not answer in time"},
        {"feed.xml", "other-ca.pem", "SSL handshake failed"},  // no trusted authority signed it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " trusting " + c.authority);
        auto updater = controller(QString::fromLatin1(c.name), c.authority);
        // Sets the known version before the spy is attached, so the signal count below covers the
        // two failed checks alone.
        updater->applyEvaluation({true, QStringLiteral("3.0")});
        QSignalSpy changed(updater.get(), &SoftwareUpdateController::availableUpdateChanged);

        // The quiet check runs first because an error text stays once it is set; after the user's
        // check an empty one could no longer be expected.
        ASSERT_TRUE(check(*updater, false));
        EXPECT_TRUE(updater->lastError().isEmpty()) << "a quiet check says nothing";
        EXPECT_FALSE(updater->dialogShown());

        ASSERT_TRUE(check(*updater, true));
        EXPECT_TRUE(updater->lastError().contains(QLatin1String(c.cause)))
            << updater->lastError().toStdString();
        EXPECT_TRUE(updater->dialogShown());
        EXPECT_EQ(changed.count(), 0);
        EXPECT_TRUE(updater->updateAvailable());
        EXPECT_EQ(updater->availableVersion(), QStringLiteral("3.0"));
    }
}

TEST_F(UpdateFeedServerTest, AnErrorStaysAfterALaterGoodCheck) {
    serve("feed.xml", feed("101").toUtf8());
    // No response has been placed under this name yet, so the first check fails. The same name
    // gets a good feed further down.
    auto failing = controller("missing.xml");
    ASSERT_TRUE(check(*failing, true));
    const QString error = failing->lastError();
    ASSERT_FALSE(error.isEmpty());

    auto updater = controller("feed.xml");
    ASSERT_TRUE(check(*updater, true));
    EXPECT_TRUE(updater->updateAvailable());
    // The failing controller's text is its own; a good check on it later leaves it.
    serve("missing.xml", feed("101").toUtf8());
    ASSERT_TRUE(check(*failing, true));
    EXPECT_TRUE(failing->updateAvailable());
    EXPECT_EQ(failing->lastError(), error);
}

}  // namespace
