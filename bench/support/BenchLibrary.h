#pragma once

// A library for the benchmarks that read one: a scratch data folder holding
// one "Bench" archive of generated photos, each with a preview as indexing
// leaves it (the store queues complete photos without one for indexing again
// when it opens) and grouped into stacks as indexing leaves them, and the
// LibraryStore opened over it. The folder goes with the object.

#include "Database/AppDatabase.h"
#include "Database/StackGrouping.h"
#include "Platform/Coroutines.h"
#include "Platform/Date.h"
#include "Platform/TestHost.h"
#include "Platform/UserDefaults.h"
#include "Previews/PreviewStore.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"

#include <QDir>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pax::bench {

struct BenchLibrary {
    static constexpr std::int64_t photosPerFolder = 1000;

    // Photo i sits in folder "f<i / 1000>" as "IMG_<i>.JPG"; `adjust`, when
    // given, reshapes each photo before it is stored.
    BenchLibrary(const std::string& scratchPrefix, std::int64_t photos,
                 const std::function<void(std::int64_t index, Photo&)>& adjust = {}) {
        std::string pattern =
            (std::filesystem::path(QDir::tempPath().toStdString()) / (scratchPrefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        folder = pattern;
        overrideTestDataDirectoryForTesting(folder / "data");
        {
            const auto database = AppDatabase::open();
            Archive archive;
            archive.name = "Bench";
            archive.lastResolvedPath = "/bench";
            archive.createdAt = now();
            archive.updatedAt = archive.createdAt;
            archiveID = *database->insertArchive(archive).id;
            const auto previews = PreviewStore::open();
            auto insert = [&](std::vector<Photo> batch) {
                std::vector<PreviewRecord> records;
                for (const auto id : database->insertPhotos(batch))
                    records.push_back(PreviewRecord{id, archiveID, Blob{'J', 'P', 'E', 'G'}});
                previews->savePreviews(records);
            };
            std::vector<Photo> batch;
            for (std::int64_t i = 0; i < photos; ++i) {
                Photo photo;
                photo.archiveId = archiveID;
                photo.folderPath = "f" + std::to_string(i / photosPerFolder);
                photo.fileName = "IMG_" + std::to_string(i) + ".JPG";
                photo.fileExtension = "JPG";
                photo.fileSize = 1'000'000 + (i * 7919) % 5'000'000;
                photo.cameraModel = i % 3 == 0 ? "A" : "B";
                photo.fileModifiedAt = archive.createdAt - std::chrono::seconds(i);
                photo.capturedAt = archive.createdAt - std::chrono::seconds((i * 31) % 100'000);
                photo.processingState = ProcessingState::complete;
                photo.createdAt = archive.createdAt;
                photo.updatedAt = archive.createdAt;
                if (adjust) adjust(i, photo);
                photo.relativePath = photo.folderPath + "/" + photo.fileName;
                batch.push_back(std::move(photo));
                if (batch.size() == 5000) insert(std::exchange(batch, {}));
            }
            if (!batch.empty()) insert(std::move(batch));
            // Opening then finds nothing to regroup: a regrouping would race
            // the first measurements and leave the database's caches cold.
            database->groupStacks(archiveID, true, std::nullopt, true, now(), 0.93f, 4.0);
        }
        UserDefaults::standard().setInteger("stackAlgorithmVersion", 5);
        UserDefaults::standard().setInteger("tagAlgorithmVersion", 2);
        settings = std::make_unique<AppSettings>(UserDefaults::standard());
        store = std::make_unique<LibraryStore>(*settings, store::Services{}, LibraryStore::Options{true});
        pax::waitFor(store->open());
    }
    ~BenchLibrary() {
        store.reset();
        overrideTestDataDirectoryForTesting({});
        std::filesystem::remove_all(folder);
    }
    BenchLibrary(const BenchLibrary&) = delete;
    BenchLibrary& operator=(const BenchLibrary&) = delete;

    std::filesystem::path folder;
    std::int64_t archiveID = 0;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<LibraryStore> store;
};

}  // namespace pax::bench
