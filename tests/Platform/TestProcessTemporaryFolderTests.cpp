// Test processes run side by side under CTest; code under test clears its own
// kind of entries from the temporary folder (the store's photos folders), so a
// shared one lets one test delete another's files mid-run.

#include "support/Subprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

const pax::testing::SubprocessEntry reportTemporaryFolder("ReportTemporaryFolder", [] {
    const std::string folder = QDir::tempPath().toStdString();
    std::ofstream(fs::path(folder) / "paxellon-photos-left") << "x";
    std::printf("%s\n", folder.c_str());
    return 0;
});

}  // namespace

TEST(TestProcessTemporaryFolder, EachProcessHasItsOwnAndRemovesItAtTheEnd) {
    const fs::path mine = QDir::tempPath().toStdString();
    EXPECT_EQ(mine.filename().string().rfind("paxellon-process-", 0), 0u) << mine;
    EXPECT_EQ(fs::status(mine).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::temp_directory_path(), mine);

    QProcess child;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(pax::testing::subprocessVariable),
                       QStringLiteral("ReportTemporaryFolder"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    ASSERT_TRUE(child.waitForFinished(60'000));
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    const fs::path theirs = child.readAllStandardOutput().trimmed().toStdString();
    ASSERT_FALSE(theirs.empty());
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(theirs.parent_path(), mine);
    EXPECT_FALSE(fs::exists(theirs));
}
