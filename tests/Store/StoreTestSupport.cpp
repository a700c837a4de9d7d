#include "StoreTestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace pax::testing {

std::vector<std::string> sqlite3Lines(const std::filesystem::path& database, const std::string& sql) {
    QProcess process;
    process.start(QStringLiteral("sqlite3"),
                  {QString::fromStdString(database.string()), QString::fromStdString(sql)});
    EXPECT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    std::vector<std::string> lines;
    for (const auto& line :
         QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        lines.push_back(line.toStdString());
    return lines;
}

}  // namespace pax::testing
