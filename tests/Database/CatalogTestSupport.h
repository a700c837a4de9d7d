/*
 * Gives each catalogue test its own library, lets it build rows directly in SQL, and reads back
 * what the code under test changed. The helpers rest on write and read, which pass a body to the
 * writer pool of the database in db. Builders return the new row ids, which later calls take as
 * arguments, so an archive comes first, then photos, then stacks and tags. Helpers that need
 * several related rows make them inside a single write.
 */
#pragma once

// A fresh library per test with small helpers to build rows with plain SQL and
// to read back what the catalogue writes did.

#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Database/Photo.h"
#include "Database/Sqlite.h"
#include "LibraryTestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pax::testing {

class CatalogTest : public ::testing::Test {
protected:
    void SetUp() override { db = AppDatabase::open(); }

    // Passes on whatever the body returns. The plain auto return type drops references, so the
    // result comes back as a value.
    template <class F>
    auto write(F&& body) {
        return db->dbWriter().write(std::forward<F>(body));
    }
    template <class F>
    auto read(F&& body) {
        return db->dbWriter().read(std::forward<F>(body));
    }

    void sql(const std::string& text) {
        write([&](Connection& c) { c.execute(text); });
    }
    // Returns 0 when there is no value, so a query that finds no row looks the same as a count of
    // zero.
    template <class... A>
    std::int64_t count(const std::string& text, const A&... args) {
        return read([&](Connection& c) { return c.fetchOne<std::int64_t>(text, args...).value_or(0); });
    }
    template <class... A>
    std::optional<std::string> text(const std::string& query, const A&... args) {
        return read([&](Connection& c) { return c.fetchOne<std::string>(query, args...); });
    }
    template <class... A>
    std::vector<std::int64_t> ids(const std::string& query, const A&... args) {
        return read([&](Connection& c) { return c.fetchColumn<std::int64_t>(query, args...); });
    }
    // An empty result means the key has no value stored.
    std::optional<std::string> setting(const std::string& key) {
        return text("SELECT value FROM setting WHERE key = ?", key);
    }

    std::int64_t addArchive(const std::string& name = "Archive") {
        return write([&](Connection& c) { return insertArchiveRow(c, name); });
    }
    // The extension is not taken from the path: "a.mov" without a fourth argument is still
    // inserted with "jpg". The state goes in as a raw number.
    std::int64_t addPhoto(std::int64_t archiveId, const std::string& relativePath, int state = 4,
                          std::string_view extension = "jpg") {
        return write(
            [&](Connection& c) { return insertPhotoRow(c, archiveId, relativePath, state, extension); });
    }
    // A video row, and its frames (derived rows) in a video stack.
    struct VideoRows {
        std::int64_t video = 0;
        std::int64_t stack = 0;
        std::vector<std::int64_t> frames;
    };
    // With "clip.mov" and 2 frames this makes three photo rows: the video, "clip.mov#frame0" at
    // second 1 and "clip.mov#frame1" at second 2. The stack's photoCount is 3, as it includes the
    // video.
    VideoRows addVideoWithFrames(std::int64_t archiveId, const std::string& relativePath, int frames,
                                 int state = 4) {
        return write([&](Connection& c) {
            VideoRows rows;
            // The video goes in first because the stack row needs its id as representative. The
            // stack's id is then written back to the video.
            rows.video = insertPhotoRow(c, archiveId, relativePath, state, "mov");
            c.execute("UPDATE photo SET videoTimeSeconds = 0 WHERE id = ?", rows.video);
            c.execute(
                "INSERT INTO stack (archiveId, representativePhotoId, photoCount, createdAt, kind) "
                "VALUES (?, ?, ?, '2024-01-01 00:00:00.000', 1)",
                archiveId, rows.video, frames + 1);
            // Must be read before the frames are inserted, as each insert replaces the last row
            // id.
            rows.stack = c.lastInsertRowId();
            c.execute("UPDATE photo SET stackId = ? WHERE id = ?", rows.stack, rows.video);
            for (int i = 0; i < frames; ++i) {
                const auto frame =
                    insertPhotoRow(c, archiveId, relativePath + "#frame" + std::to_string(i), state, "jpg");
                // The frame points back to its video through sourceRelativePath. Order starts at 1
                // and it is never the representative.
                c.execute(
                    "UPDATE photo SET videoTimeSeconds = ?, sourceRelativePath = ?, stackId = ?, "
                    "isRepresentative = 0, stackOrder = ? WHERE id = ?",
                    double(i + 1), relativePath, rows.stack, i + 1, frame);
                rows.frames.push_back(frame);
            }
            return rows;
        });
    }
    // An automatic stack over the photos, the first one its representative.
    std::int64_t addStack(std::int64_t archiveId, const std::vector<std::int64_t>& members) {
        return write([&](Connection& c) {
            // Needs at least one member, because front() on an empty vector is undefined. Kind 0
            // sets this stack apart from the video stacks above, which use 1.
            c.execute(
                "INSERT INTO stack (archiveId, representativePhotoId, photoCount, createdAt, kind) "
                "VALUES (?, ?, ?, '2024-01-01 00:00:00.000', 0)",
                archiveId, members.front(), static_cast<std::int64_t>(members.size()));
            const auto stack = c.lastInsertRowId();
            // Members {7, 8, 9} get the orders 0, 1 and 2, and only 7 is marked representative.
            for (std::size_t i = 0; i < members.size(); ++i)
                c.execute("UPDATE photo SET stackId = ?, isRepresentative = ?, stackOrder = ? WHERE id = ?",
                          stack, i == 0, static_cast<std::int64_t>(i), members[i]);
            return stack;
        });
    }
    // The archive id is stored as passed, so the caller has to give the one the photo belongs to.
    void addTag(std::int64_t photoId, std::int64_t archiveId, const std::string& tag, double score = 0.9) {
        write([&](Connection& c) {
            c.execute("INSERT INTO phototag (photoId, archiveId, tag, score) VALUES (?, ?, ?, ?)", photoId,
                      archiveId, tag, score);
        });
    }
    Photo photo(std::int64_t id) {
        auto found =
            read([&](Connection& c) { return c.fetchRecord<Photo>("SELECT * FROM photo WHERE id = ?", id); });
        // An unknown id ends the test with a message naming it instead of dereferencing an empty
        // optional.
        if (!found) throw std::runtime_error("no photo " + std::to_string(id));
        return *found;
    }
    // Lowers the writer connection's limit of bound variables, so that a statement
    // with one "?" per id fails past it as it would on hosts with a smaller limit.
    void limitWriterVariables(int limit) {
        // The limit belongs to this one connection and lasts until it is closed or changed again.
        // With a limit of 10, a statement with 11 placeholders no longer prepares.
        write([&](Connection& c) { sqlite3_limit(c.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, limit); });
    }

    // A test may reset this and open the library again, but the helpers dereference it, so it must
    // be set before any of them is called.
    std::shared_ptr<AppDatabase> db;
};

}  // namespace pax::testing
