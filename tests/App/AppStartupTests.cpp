// Starts the real application under xvfb-run with fresh data, settings and
// temporary folders, as a user's first launch would.

#include "support/TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string contentsOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class FreshHome {
public:
    FreshHome() : root_(pax::testing::makeScratchFolder("paxellon-app-")) {
        for (const char* folder : {"data", "config", "tmp", "runtime"})
            fs::create_directories(root_ / folder);
        fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    }
    ~FreshHome() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    fs::path dataFolder() const { return root_ / "data" / "Drevan"; }
    fs::path temporaryFolder() const { return root_ / "tmp"; }

    // Runs the application until it reports the library's phase, then ends it.
    // Returns what it logged.
    QString runUntilPhase() const {
        QProcess process;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("PAXELLON_TEST_HOST"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"),
                           QString::fromStdString((root_ / "data").string()));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           QString::fromStdString((root_ / "config").string()));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                           QString::fromStdString((root_ / "runtime").string()));
        environment.insert(QStringLiteral("TMPDIR"), QString::fromStdString(temporaryFolder().string()));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("paxellon.shell.info=true"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("xvfb-run"),
                      {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1280x900x24"),
                       QStringLiteral(PAXELLON_APP_PATH)});
        EXPECT_TRUE(process.waitForStarted(10000));
        QByteArray log;
        while (!log.contains("library phase:") && process.state() == QProcess::Running) {
            if (!process.waitForReadyRead(60000)) break;
            log += process.readAll();
        }
        // Let the rest of the line arrive, then end the run.
        process.waitForReadyRead(1000);
        log += process.readAll();
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
        }
        log += process.readAll();
        return QString::fromUtf8(log);
    }

private:
    fs::path root_;
};

}  // namespace

TEST(AppStartupTests, AFirstLaunchMakesBothDatabasesAndShowsTheEmptyLibrary) {
    FreshHome home;
    const QString log = home.runUntilPhase();
    EXPECT_TRUE(log.contains(QStringLiteral("library phase: 2"))) << log.toStdString();
    EXPECT_TRUE(fs::exists(home.dataFolder() / "index.sqlite"));
    EXPECT_TRUE(fs::exists(home.dataFolder() / "previews.sqlite"));
    // Nothing at a fixed name in the temporary folder (xvfb-run keeps its own
    // randomly named folder there).
    std::vector<std::string> leftovers;
    for (const auto& entry : fs::directory_iterator(home.temporaryFolder())) {
        const auto name = entry.path().filename().string();
        if (name.rfind("paxellon-photos-", 0) != 0 && name.rfind("xvfb-run.", 0) != 0)
            leftovers.push_back(name);
    }
    EXPECT_TRUE(leftovers.empty()) << leftovers.front();
}

TEST(AppStartupTests, AGarbageIndexShowsTheTwoLineFailureAndIsLeftAsItWas) {
    FreshHome home;
    fs::create_directories(home.dataFolder());
    const auto index = home.dataFolder() / "index.sqlite";
    std::ofstream(index, std::ios::binary) << std::string(16384, 'z');
    const auto before = contentsOf(index);
    const QString log = home.runUntilPhase();
    EXPECT_TRUE(log.contains(QStringLiteral("library phase: failed: Couldn't open the local index.\n")))
        << log.toStdString();
    EXPECT_EQ(contentsOf(index), before);
    EXPECT_FALSE(fs::exists(home.dataFolder() / "previews.sqlite"));
}
