#pragma once

// The benchmarks' library of 1,000,000 photos in 20 archives: bursts of 1 to 4
// shots two seconds apart, scenes a minute apart, about 2% exact duplicates,
// three cameras, mostly JPEG with some HEIC and DNG files and MP4 videos.
// The same library can be made smaller (a benchmark that sets a grid beside
// one of another size): the same rows, fewer per archive.
//
// Built once into <build>/bench/million-photo-library/ (a smaller one into
// <build>/bench/photo-library-<photos>/) and shared by every benchmark
// program that reads it (delete the folder to rebuild it).

#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Database/Photo.h"
#include "Database/Sqlite.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace pax::bench {

inline constexpr std::int64_t kLibraryPhotos = 1'000'000;
inline constexpr std::int64_t kLibraryArchives = 20;
inline constexpr std::int64_t kPhotosPerArchive = kLibraryPhotos / kLibraryArchives;
inline constexpr int kEmbeddingDimension = 512;
inline constexpr int kLibraryScenes = 1000;
// Raised whenever the rows built change, so an older library is built again.
inline constexpr const char* kLibraryVersion = "3";

// <build>/bench/million-photo-library, or photo-library-<photos> for another
// size, whichever bench folder the program is in.
inline std::filesystem::path photoLibraryFolder(std::int64_t photos) {
    const auto benchFolder = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
    if (photos == kLibraryPhotos) return benchFolder / "million-photo-library";
    return benchFolder / ("photo-library-" + std::to_string(photos));
}
inline std::filesystem::path photoLibraryFile(std::int64_t photos) {
    return photoLibraryFolder(photos) / "index.sqlite";
}
inline std::filesystem::path millionPhotoLibraryFolder() {
    return photoLibraryFolder(kLibraryPhotos);
}
inline std::filesystem::path millionPhotoLibraryFile() {
    return photoLibraryFile(kLibraryPhotos);
}

inline Date libraryBaseDate() {
    return Date(std::chrono::milliseconds(1'500'000'000'000LL));
}

// The extension of the library's photo number `i`: 1 in 10 HEIC, 1 in 20 DNG,
// 1 in 25 an MP4 video.
inline const char* libraryExtension(std::int64_t i) {
    if (i % 25 == 11) return "mp4";
    if (i % 10 == 3) return "heic";
    if (i % 20 == 7) return "dng";
    return "jpg";
}

namespace detail {

// One unit vector per scene; shots of one burst share their scene.
inline std::vector<std::vector<std::uint8_t>> sceneEmbeddings() {
    std::mt19937 random(7);
    std::normal_distribution<float> normal;
    std::vector<std::vector<std::uint8_t>> scenes;
    for (int s = 0; s < kLibraryScenes; ++s) {
        std::vector<float> v(kEmbeddingDimension);
        float norm = 0;
        for (auto& x : v) {
            x = normal(random);
            norm += x * x;
        }
        norm = std::sqrt(norm);
        std::vector<std::uint8_t> bytes(2 * kEmbeddingDimension);
        for (int i = 0; i < kEmbeddingDimension; ++i) {
            const _Float16 h = static_cast<_Float16>(v[static_cast<std::size_t>(i)] / norm);
            std::memcpy(&bytes[static_cast<std::size_t>(2 * i)], &h, 2);
        }
        scenes.push_back(std::move(bytes));
    }
    return scenes;
}

// `photos` is a multiple of the archives.
inline void buildLibrary(std::int64_t photos) {
    const std::int64_t perArchive = photos / kLibraryArchives;
    std::filesystem::remove_all(photoLibraryFolder(photos));
    std::filesystem::create_directories(photoLibraryFolder(photos));
    std::cerr << "building the " << photos << "-photo library in " << photoLibraryFolder(photos) << " (once)\n";
    const auto started = std::chrono::steady_clock::now();
    auto db = AppDatabase::open(photoLibraryFile(photos));
    const auto scenes = sceneEmbeddings();
    const Date base = libraryBaseDate();
    std::mt19937_64 random(11);
    for (std::int64_t a = 0; a < kLibraryArchives; ++a) {
        db->dbWriter().write([&](Connection& c) {
            c.execute("INSERT INTO archive (name, createdAt, updatedAt) VALUES (?, ?, ?)",
                      "Archive " + std::to_string(a), base, base);
            const auto archiveId = c.lastInsertRowId();
            std::int64_t seconds = 0;
            int scene = 0;
            int shotsLeft = 0;
            std::int64_t previousHash = 0;
            std::int64_t previousSize = 0;
            for (std::int64_t k = 0; k < perArchive; ++k) {
                const std::int64_t i = a * perArchive + k;
                if (shotsLeft == 0) {
                    shotsLeft = 1 + static_cast<int>(random() % 4);
                    scene = static_cast<int>(random() % kLibraryScenes);
                    seconds += 60;
                } else {
                    seconds += 2;
                }
                --shotsLeft;
                const std::string extension = libraryExtension(i);
                Photo p;
                p.archiveId = archiveId;
                p.relativePath = "d" + std::to_string(k / 1000) + "/" + std::to_string(i) + "." + extension;
                p.folderPath = "d" + std::to_string(k / 1000);
                p.fileName = "IMG_" + std::to_string(i % 100000) + "." + extension;
                p.fileExtension = extension;
                p.fileSize = 1'000'000 + static_cast<std::int64_t>(random() % 5'000'000);
                if (random() % 100 != 0)
                    p.fileModifiedAt =
                        base + std::chrono::seconds(static_cast<std::int64_t>(random() % 300'000'000));
                if (random() % 20 != 0) p.capturedAt = base + std::chrono::seconds(seconds);
                if (k > 0 && random() % 50 == 0) {
                    p.perceptualHash = previousHash;
                    p.fileSize = previousSize;
                } else {
                    p.perceptualHash = static_cast<std::int64_t>(random());
                }
                previousHash = *p.perceptualHash;
                previousSize = p.fileSize;
                p.embedding = scenes[static_cast<std::size_t>(scene)];
                p.cameraModel = "Camera " + std::to_string(a % 3);
                if (extension == "mp4") {
                    p.videoTimeSeconds = 0;
                    p.metadataJSON = R"({"durationSeconds": 14.5})";
                }
                p.processingState = ProcessingState::complete;
                p.createdAt = base;
                p.updatedAt = base;
                p.insert(c);
            }
        });
        std::cerr << "  archive " << (a + 1) << "/" << kLibraryArchives << "\n";
    }
    db->dbWriter().write([](Connection& c) {
        c.execute("INSERT OR REPLACE INTO setting (key, value) VALUES ('benchmarkLibrary', ?)",
                  std::string(kLibraryVersion));
    });
    db->dbWriter().writeWithoutTransaction(
        [](Connection& c) { c.execute("PRAGMA wal_checkpoint(TRUNCATE)"); });
    std::cerr << "built in "
              << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
                     .count()
              << " s\n";
}

}  // namespace detail

// Builds the library of `photos` when it is missing, incomplete or of an
// older version.
inline void ensurePhotoLibrary(std::int64_t photos) {
    static std::set<std::int64_t> checked;
    if (!checked.insert(photos).second) return;
    bool current = false;
    if (std::filesystem::exists(photoLibraryFile(photos))) {
        // The first open after a schema change applies its migrations: timed,
        // so that their cost at a million photos shows.
        const auto started = std::chrono::steady_clock::now();
        auto db = AppDatabase::open(photoLibraryFile(photos));
        std::cerr << "library opened in "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()
                  << " s\n";
        current = db->dbWriter().read([photos](Connection& c) {
            return c.fetchOne<std::string>("SELECT value FROM setting WHERE key = 'benchmarkLibrary'")
                           .value_or("") == kLibraryVersion &&
                   c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM photo").value_or(0) == photos;
        });
    }
    if (!current) detail::buildLibrary(photos);
}

inline std::shared_ptr<AppDatabase> openPhotoLibrary(std::int64_t photos) {
    ensurePhotoLibrary(photos);
    return AppDatabase::open(photoLibraryFile(photos));
}

inline void ensureMillionPhotoLibrary() {
    ensurePhotoLibrary(kLibraryPhotos);
}

inline std::shared_ptr<AppDatabase> openMillionPhotoLibrary() {
    return openPhotoLibrary(kLibraryPhotos);
}

}  // namespace pax::bench
