/*
 * Does the store tests' heavier work: running SQL through the sqlite3 program, indexing an archive
 * to its end, and writing a photo.db catalogue. The catalogue is built as one SQL script and
 * handed to the same sqlite3 helper the tests can call, so its failures show up as test failures
 * there. The helpers block until their work is done.
 */
#include "StoreTestSupport.h"

#include "Indexing/IndexCoordinator.h"
#include "Indexing/PreviewGenerator.h"
#include "Platform/ThreadPools.h"

#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <future>

namespace pax::testing {

// The SQL is passed as one argument without a shell, so it needs no shell quoting. Empty output
// lines are dropped, and a failed run is reported as a test failure but still returns the lines it
// printed.
std::vector<std::string> sqlite3Lines(const std::filesystem::path& database, const std::string& sql) {
    QProcess process;
    // The open store may be writing (its opening's own jobs): wait for the lock
    // as any other reader of the file would, instead of failing at once.
    process.start(QStringLiteral("sqlite3"), {QStringLiteral("-cmd"), QStringLiteral(".timeout 10000"),
                                              QString::fromStdString(database.string()),
                                              QString::fromStdString(sql)});
    // Longer than the 10 seconds sqlite3 waits for a lock, so a lock that stays held ends in its
    // own error message and not in this timeout.
    EXPECT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    std::vector<std::string> lines;
    for (const auto& line :
         QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        lines.push_back(line.toStdString());
    return lines;
}

void indexArchive(LibraryStore& store, const Archive& archive) {
    IndexCoordinator indexing(store.db(), store.previewStore(), store.scanConfiguration(archive),
                              PreviewGenerator::forQuality(store.settings().previewQuality()), 4,
                              [] { return false; });
    std::promise<void> indexed;
    // The job uses this function's locals by reference, so the function must not return before the
    // job is done with them.
    threadPool(Pool::blocking).start([&] {
        indexing.run(archive, false, std::nullopt);
        indexed.set_value();
    });
    // Takes progress on this thread until the stream ends, while the run goes on in the pool.
    while (indexing.progressStream().next()) {
    }
    // The promise is set after run returns, which the end of the progress stream alone does not
    // tell.
    indexed.get_future().wait();
}

std::filesystem::path makePhotosLibrary(const std::filesystem::path& folder,
                                        const std::vector<std::filesystem::path>& stills) {
    const auto database = folder / "photo.db";
    std::string sql =
        "CREATE TABLE PhotoTable (id INTEGER PRIMARY KEY, filename TEXT UNIQUE NOT NULL, width INTEGER, "
        "height INTEGER, filesize INTEGER, timestamp INTEGER, exposure_time INTEGER, orientation INTEGER, "
        "original_orientation INTEGER, import_id INTEGER, event_id INTEGER, md5 TEXT, time_created "
        "INTEGER, flags INTEGER DEFAULT 0, rating INTEGER DEFAULT 0, title TEXT, comment TEXT);"
        "CREATE TABLE VideoTable (id INTEGER PRIMARY KEY, filename TEXT UNIQUE NOT NULL, width INTEGER, "
        "height INTEGER, clip_duration REAL, is_interpretable INTEGER, filesize INTEGER, timestamp "
        "INTEGER, exposure_time INTEGER, import_id INTEGER, event_id INTEGER, md5 TEXT, time_created "
        "INTEGER, rating INTEGER, title TEXT, flags INTEGER DEFAULT 0, comment TEXT);";
    // Also serves as timestamp and exposure time, so ordering by time gives the order of the
    // stills.
    int id = 0;
    for (const auto& still : stills) {
        ++id;
        // Read for its size; a file that cannot be decoded gives a null image and is listed as 0
        // by 0.
        const QImage image(QString::fromStdString(still.string()));
        std::string path = still.string();
        std::string quoted;
        // Doubles single quotes for the SQL literal: it's.jpg becomes it''s.jpg.
        for (const char c : path) quoted += c == '\'' ? std::string("''") : std::string(1, c);
        sql += "INSERT INTO PhotoTable (id, filename, width, height, timestamp, exposure_time) VALUES (" +
               std::to_string(id) + ", '" + quoted + "', " + std::to_string(image.width()) + ", " +
               std::to_string(image.height()) + ", " + std::to_string(id) + ", " + std::to_string(id) + ");";
    }
    // Tables and rows go in as one script, and sqlite3 creates the file. The file names are
    // UNIQUE, so a still listed twice makes the run fail.
    sqlite3Lines(database, sql);
    return database;
}

}  // namespace pax::testing
