#pragma once

// A small tmpfs mounted over a folder for one test (root only, as the tests
// run), which the test fills to its last byte and frees again: while it is
// full every write there fails with ENOSPC, and SQLite's with SQLITE_FULL.
//
//     FullVolume volume(pax::testDataDirectory());   // before the library opens there
//     volume.fill();
//     EXPECT_THROW(store.createCollection("Trips"), …);
//     volume.release();

#include <filesystem>
#include <string>

namespace pax::testing {

class FullVolume {
public:
    // Mounts a tmpfs of `size` (mount's units: "64m") over `folder`, made first
    // when missing; throws std::runtime_error when it cannot.
    explicit FullVolume(std::filesystem::path folder, const std::string& size = "64m");
    // Unmounts (lazily, should something still hold a file there).
    ~FullVolume();
    FullVolume(const FullVolume&) = delete;
    FullVolume& operator=(const FullVolume&) = delete;

    const std::filesystem::path& mountPoint() const { return mountPoint_; }
    // A ballast file takes every free byte.
    void fill();
    // The ballast goes: the volume has room again.
    void release();
    // Remounts with another size, keeping what it holds: a volume that grows
    // past the low-space threshold (a tmpfs costs only what it holds).
    void resize(const std::string& size);
    // Full as fill() leaves it, without a ballast as large as the volume: it
    // shrinks to what its files take, then the ballast takes the last pages.
    // resize() gives the room back.
    void shrinkToFull();

private:
    std::filesystem::path mountPoint_;
    std::filesystem::path ballast_;
};

// What `PRAGMA integrity_check` says of the database (sqlite3's output, "ok" when whole).
std::string integrityOf(const std::filesystem::path& database);

}  // namespace pax::testing
