// The idle preview upgrade made from JPEG originals, beside the preview
// generator's upgrade operation alone on the same files: the pass's own cost
// (records, access, checks, the swap) should be small (generator time / pass
// time of at least 0.9).
//   PreviewUpgradeOriginalsBenchmark [--originals=N] [--megapixels=M] [benchmark flags]
// Defaults: 8 originals of 2 megapixels; the figure worth quoting is
// --originals=500 --megapixels=12.

#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Indexing/PreviewGenerator.h"
#include "Platform/Coroutines.h"
#include "Previews/PreviewStore.h"
#include "Previews/PreviewUpgradeCoordinator.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/PreviewUpgradeOutputs.h"

#include <QCoreApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

using namespace pax;
namespace fs = std::filesystem;

// Two benchmarks run over the same set of JPEG files: one drives a complete upgrade pass through
// the coordinator and its hooks, the other calls the generator directly on each file. A shared
// library, built on first use, holds the files, their database records, the old previews and the
// generator. The pass replaces the previews it works on, so the old ones are put back before every
// iteration, outside the timed part. Both report items per second over the same count, so their
// rates can be compared. The two settings below shape the library and must be set before it is
// first used.
int originalCount = 8;
double megapixels = 2.0;

// Fixed answers for the output maker: the upgrade may run, no archive is offline or needs
// relinking, and there is no separate photo source. The public fields are filled in by the
// library's constructor.
class Context : public PreviewUpgradeOutputContext {
public:
    bool canRunPreviewUpgrade() const override { return true; }
    std::shared_ptr<AppDatabase> database() const override { return db; }
    std::vector<Archive> archives() const override { return archiveList; }
    std::set<std::int64_t> offlineArchiveIDs() const override { return {}; }
    std::set<std::int64_t> playbackReachableArchiveIDs() const override { return reachable; }
    std::set<std::int64_t> needsRelinkArchiveIDs() const override { return {}; }
    std::shared_ptr<const PreviewUpgradePhotoSource> photoSource() const override { return nullptr; }

    std::shared_ptr<AppDatabase> db;
    std::vector<Archive> archiveList;
    std::set<std::int64_t> reachable;
};

class Library {
public:
    Library() {
        std::string pattern = (fs::temp_directory_path() / "paxellon-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        folder = pattern;
        const fs::path root = folder / "originals";
        fs::create_directories(root);
        context->db = AppDatabase::open(folder / "index.sqlite");
        previews = PreviewStore::open(folder / "previews.sqlite");
        Archive archive;
        archive.name = "Benchmark";
        archive.rootBookmark = SecurityScopedBookmarkStore::makeBookmark(root.string());
        archive.createdAt = archive.updatedAt = now();
        // The archive is replaced by the inserted one because the lines after it dereference its
        // id.
        archive = context->db->insertArchive(archive);
        context->archiveList = {archive};
        context->reachable = {*archive.id};

        // One noisy photo-sized picture, written once per original.
        const int width = int(std::lround(std::sqrt(megapixels * 1e6 * 4 / 3)));
        const int height = width * 3 / 4;
        QImage picture(width, height, QImage::Format_RGB32);
        // The fixed seed repeats the noise from run to run, and the noise keeps the JPEG from
        // shrinking to the size of a smooth gradient. Red wraps at 256: 254 + 31 = 285 becomes 29.
        std::mt19937 random(7);
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < width; ++x)
                row[x] = qRgb((x * 255 / width + int(random() % 32)) & 255, (y * 255 / height) & 255,
                              int(random() % 256));
        }
        for (int i = 0; i < originalCount; ++i) {
            const fs::path file = root / ("IMG_" + std::to_string(i) + ".JPG");
            if (!picture.save(QString::fromStdString(file.string()), "JPEG", 90)) std::abort();
            // Size and modification time are read back after the save, so the record describes the
            // file as it is on disk. The time is cut to whole milliseconds: 10 s and 250,900,000
            // ns become 10,250.
            struct stat status {};
            ::stat(file.c_str(), &status);
            Photo photo;
            photo.archiveId = *archive.id;
            photo.relativePath = photo.fileName = file.filename().string();
            photo.fileExtension = "JPG";
            photo.fileSize = status.st_size;
            photo.fileModifiedAt = Date(std::chrono::milliseconds(std::int64_t(status.st_mtim.tv_sec) * 1000 +
                                                                  status.st_mtim.tv_nsec / 1'000'000));
            photo.processingState = ProcessingState::complete;
            photo.createdAt = photo.updatedAt = now();
            const auto id = context->db->insertPhotos({photo}).front();
            // The old preview is a filler, not a decodable picture: 2,000 bytes of the id's low
            // byte (id 300 gives 44) behind the two bytes that open a JPEG.
            Blob legacy(2'000, std::uint8_t(id));
            legacy[0] = 0xFF;
            legacy[1] = 0xD8;
            legacyPreviews.push_back({id, *archive.id, legacy});
            files.push_back(file);
        }
    }
    // The store and the context, with its database, are let go before the folder that holds their
    // files is removed.
    ~Library() {
        previews.reset();
        context.reset();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    fs::path folder;
    std::shared_ptr<Context> context = std::make_shared<Context>();
    std::shared_ptr<PreviewStore> previews;
    // Kept for the whole run, because each iteration of the pass writes these records back.
    std::vector<PreviewRecord> legacyPreviews;
    std::vector<fs::path> files;
    PreviewGenerator generator = PreviewGenerator::forQuality(PreviewQuality::standard);
};

Library& library() {
    static Library instance;
    return instance;
}

void UpgradeFromOriginals(benchmark::State& state) {
    auto& lib = library();
    // The hook holds the context weakly; the static library keeps it alive through the benchmark.
    const std::weak_ptr<PreviewUpgradeOutputContext> context = lib.context;
    const PreviewGenerator generator = lib.generator;
    PreviewUpgradeHooks hooks;
    hooks.mayContinue = []() -> QCoro::Task<bool> { co_return true; };
    hooks.sourceAvailable = [](PreviewUpgradeCandidate) -> QCoro::Task<bool> { co_return true; };
    hooks.makeOutput = [context, generator](PreviewUpgradeCandidate candidate, CancellationToken token) {
        return PreviewUpgradeOutputs::makeOutput(context, generator, std::move(candidate), std::move(token));
    };
    hooks.publishStatus = [](PreviewUpgradeStatus) -> QCoro::Task<> { co_return; };
    hooks.previewReplaced = [](std::int64_t) -> QCoro::Task<> { co_return; };
    for (auto _ : state) {
        state.PauseTiming();
        // Without these two steps a later iteration would meet the checkpoints and upgraded
        // previews of the one before and have less to do.
        lib.previews->deleteCheckpoints();
        lib.previews->savePreviews(lib.legacyPreviews);
        auto coordinator = PreviewUpgradeCoordinator::create(lib.previews, 32, std::chrono::seconds(0));
        state.ResumeTiming();
        const auto status = pax::waitFor(coordinator->run("bench", false, hooks));
        // A pass that skipped an original would look faster than it is, so the count must match
        // exactly.
        if (status.upgraded != originalCount) state.SkipWithError("not every preview was upgraded");
    }
    state.SetItemsProcessed(state.iterations() * originalCount);
}
BENCHMARK(UpgradeFromOriginals)->UseRealTime()->Unit(benchmark::kMillisecond);

// The baseline uses the library's own generator, which the pass has a copy of, and reads the file
// size inside the timed loop. If this takes 380 ms where the pass takes 400 ms, the ratio is 0.95.
void GeneratorAlone(benchmark::State& state) {
    auto& lib = library();
    for (auto _ : state) {
        for (std::size_t i = 0; i < lib.files.size(); ++i)
            benchmark::DoNotOptimize(lib.generator.upgradedPreviewData(
                lib.files[i], true, std::int64_t(fs::file_size(lib.files[i]))));
    }
    state.SetItemsProcessed(state.iterations() * originalCount);
}
BENCHMARK(GeneratorAlone)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        bool used = false;
        if (std::strncmp(argv[i], "--originals=", 12) == 0) {
            // atoi yields 0 for text that is not a number, so such a value ends up as 1.
            originalCount = std::max(1, std::atoi(argv[i] + 12));
            used = true;
        } else if (std::strncmp(argv[i], "--megapixels=", 13) == 0) {
            megapixels = std::max(0.1, std::atof(argv[i] + 13));
            used = true;
        }
        if (used) {
            // The flag is taken out before the benchmark library parses the rest. The move
            // includes the closing null pointer: with argc 3 and i 1, two pointers shift down.
            // Stepping i back lets the argument that moved into this place be examined too.
            std::memmove(argv + i, argv + i + 1, sizeof(char*) * std::size_t(argc - i));
            --argc;
            --i;
        }
    }
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
