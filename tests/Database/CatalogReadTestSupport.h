/*
 * Gives each read test its own library and short ways to fill and query it. A test adds an
 * archive, builds records for its id with makePhoto, inserts them with add or addAll, and uses the
 * returned ids to check what a read delivers. The fixture's helpers all go through the writer pool
 * of the database in db, which SetUp opens before the test body runs. The free functions touch no
 * database and produce predictable times, records and vector bytes.
 */
#pragma once

// A fresh library per test, filled through plain Photo records, for the browse,
// facet, collection, search and grouping reads.

#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Database/Photo.h"
#include "Database/Sqlite.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pax::testing {

// Counts from a fixed moment, not the clock, so orders and ranges by time come out the same in
// each run: at(5) lies 5000 ms after at(0), and negative values lie before it.
inline Date at(std::int64_t seconds) {
    return Date(std::chrono::milliseconds(1'700'000'000'000LL + seconds * 1000));
}

// Derives the name fields from the path: "trip/day1/a.jpg" gives folder "trip/day1", name "a.jpg"
// and extension "jpg", while "a" gives an empty folder and extension. The id is left for the
// insert to fill in.
inline Photo makePhoto(std::int64_t archiveId, const std::string& relativePath) {
    Photo photo;
    photo.archiveId = archiveId;
    photo.relativePath = relativePath;
    const auto slash = relativePath.rfind('/');
    photo.fileName = slash == std::string::npos ? relativePath : relativePath.substr(slash + 1);
    photo.folderPath = slash == std::string::npos ? std::string() : relativePath.substr(0, slash);
    // Searches the file name, not the path, so the dot in "v1.2/readme" does not produce an
    // extension.
    const auto dot = photo.fileName.rfind('.');
    photo.fileExtension = dot == std::string::npos ? std::string() : photo.fileName.substr(dot + 1);
    photo.fileSize = 1000;
    photo.processingState = ProcessingState::complete;
    photo.createdAt = at(0);
    photo.updatedAt = at(0);
    return photo;
}

// Little-endian half floats of the given values (exactly representable ones).
inline std::vector<std::uint8_t> halfBytes(const std::vector<float>& values) {
    std::vector<std::uint8_t> bytes;
    for (const float v : values) {
        // Values used by tests are 0, ±1, ±0.5, ±0.25 and similar powers of two.
        std::uint16_t bits = 0;
        // Zero has no leading one bit to normalise and would yield a negative mantissa below, so
        // it keeps the all-zero pattern.
        if (v != 0) {
            const std::uint16_t sign = v < 0 ? 0x8000 : 0;
            int exponent = 0;
            const float m = std::frexp(std::fabs(v), &exponent);  // m in [0.5, 1)
            // For 1.5, frexp gives m = 0.75 and exponent 1, so the mantissa is 512, the exponent
            // field 15 and the result 0x3E00, stored as 00 3E. Magnitudes must lie in the normal
            // half range, from 2^-14 to 65504, or the exponent no longer fits its five bits.
            const auto mantissa = static_cast<std::uint16_t>((m * 2 - 1) * 1024);
            bits = static_cast<std::uint16_t>(sign | ((exponent - 1 + 15) << 10) | mantissa);
        }
        bytes.push_back(static_cast<std::uint8_t>(bits & 0xff));
        bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
    }
    return bytes;
}

class CatalogReadTest : public ::testing::Test {
protected:
    void SetUp() override { db = AppDatabase::open(); }

    std::int64_t addArchive(const std::string& name, int kind = 0) {
        return db->dbWriter().write([&](Connection& c) {
            c.execute("INSERT INTO archive (name, kind, createdAt, updatedAt) VALUES (?, ?, ?, ?)", name,
                      kind, "2024-01-01 00:00:00.000", "2024-01-01 00:00:00.000");
            // Read inside the same write, before another insert can change it.
            return c.lastInsertRowId();
        });
    }

    // Works on a copy: the insert sets the id there, and the caller's record stays as it was.
    std::int64_t add(Photo photo) {
        return db->dbWriter().write([&](Connection& c) {
            photo.insert(c);
            return *photo.id;
        });
    }

    // Inserts all photos in one write and returns their ids in the order given.
    std::vector<std::int64_t> addAll(std::vector<Photo> photos) {
        return db->dbWriter().write([&](Connection& c) {
            std::vector<std::int64_t> ids;
            for (auto& photo : photos) {
                photo.insert(c);
                ids.push_back(*photo.id);
            }
            return ids;
        });
    }

    template <class... A>
    void sql(const std::string& text, const A&... args) {
        db->dbWriter().write([&](Connection& c) { c.execute(text, args...); });
    }
    template <class... A>
    std::vector<std::int64_t> ids(const std::string& query, const A&... args) {
        return db->dbWriter().read(
            [&](Connection& c) { return c.fetchColumn<std::int64_t>(query, args...); });
    }
    template <class... A>
    std::optional<std::string> text(const std::string& query, const A&... args) {
        return db->dbWriter().read([&](Connection& c) { return c.fetchOne<std::string>(query, args...); });
    }
    // Returns -1 when there is no value, which keeps a missing row apart from a real 0.
    template <class... A>
    std::int64_t number(const std::string& query, const A&... args) {
        return db->dbWriter().read(
            [&](Connection& c) { return c.fetchOne<std::int64_t>(query, args...).value_or(-1); });
    }

    // The id must exist, since the result is dereferenced without a check.
    Photo photo(std::int64_t id) {
        return db->dbWriter().read(
            [&](Connection& c) { return *c.fetchRecord<Photo>("SELECT * FROM photo WHERE id = ?", id); });
    }

    static std::vector<std::int64_t> idsOf(const std::vector<Photo>& photos) {
        std::vector<std::int64_t> result;
        for (const auto& p : photos) result.push_back(*p.id);
        return result;
    }

    std::shared_ptr<AppDatabase> db;
};

}  // namespace pax::testing
