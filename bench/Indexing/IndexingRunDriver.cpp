// Runs one indexing run of a folder into a catalogue kept in a data folder,
// resuming whatever an earlier, killed run left behind. Used to look for
// crashes by killing it at random moments and starting it again (under
// AddressSanitizer or ThreadSanitizer):
//   IndexingRunDriver <data folder> <photo folder>
// Prints the run's last phase and exits 0 when the run ended.

#include "Database/AppDatabase.h"
#include "Indexing/IndexCoordinator.h"
#include "Indexing/PreviewGenerator.h"
#include "Platform/Coroutines.h"
#include "Previews/PreviewStore.h"
#include "Sources/MediaFileTypes.h"
#include "Sources/SecurityScopedBookmarkStore.h"

#include <QCoreApplication>

#include <filesystem>
#include <iostream>

using namespace pax;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        std::cerr << "usage: IndexingRunDriver <data folder> <photo folder>\n";
        return 2;
    }
    const fs::path data = argv[1];
    const fs::path photos = argv[2];
    fs::create_directories(data);
    auto db = AppDatabase::open(data / "index.sqlite");
    auto previews = PreviewStore::open(data / "previews.sqlite");
    std::optional<Archive> archive;
    for (const Archive& known : db->allArchives())
        if (known.name == "Driver") archive = known;
    if (!archive) {
        Archive fresh;
        fresh.name = "Driver";
        fresh.rootBookmark = SecurityScopedBookmarkStore::makeBookmark(photos.string());
        fresh.createdAt = fresh.updatedAt = pax::now();
        archive = db->insertArchive(fresh);
    }
    ScanConfiguration configuration;
    for (const auto* table : {&MediaFileTypes::rawExtensions(), &MediaFileTypes::imageExtensions(),
                              &MediaFileTypes::videoExtensions()})
        configuration.allowedExtensions.insert(table->begin(), table->end());
    IndexCoordinator coordinator(db, previews, configuration,
                                 PreviewGenerator::forQuality(PreviewQuality::standard), 4,
                                 [] { return false; });
    auto drive = [&]() -> QCoro::Task<IndexProgress> {
        auto runAndWatch = [&]() -> QCoro::Task<IndexProgress> {
            auto running = coordinator.runAsync(*archive, false, std::nullopt);
            IndexProgress last;
            while (auto value = co_await coordinator.progressStream().nextAsync()) last = *value;
            co_await running;
            co_return last;
        };
        co_return co_await runAndWatch();
    };
    const IndexProgress last = pax::waitFor(drive());
    std::cout << "phase " << static_cast<int>(last.phase.kind) << " indexed " << last.filesIndexed
              << " failed " << last.filesFailed << std::endl;
    return 0;
}
