// Whole runs over a real library: indexed from camera photos (AVIF previews),
// then embedded and tagged with the tiny model.

#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Database/Photo.h"
#include "Database/StackGrouping.h"
#include "Embeddings/EmbeddingCoordinator.h"
#include "Embeddings/ImageTagger.h"
#include "Embeddings/MobileCLIPEmbedder.h"
#include "Indexing/IndexCoordinator.h"
#include "Platform/ThreadPools.h"
#include "Previews/PreviewStore.h"
#include "Previews/StoredPreviewPolicy.h"
#include "Sources/MediaFileTypes.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

namespace pax {
namespace {

// One loop over pointers to the three tables merges them without copying any, so a scan with this
// configuration admits raw files, ordinary images and videos alike.
ScanConfiguration mediaConfiguration() {
    ScanConfiguration configuration;
    for (const auto* table : {&MediaFileTypes::rawExtensions(), &MediaFileTypes::imageExtensions(),
                              &MediaFileTypes::videoExtensions()})
        configuration.allowedExtensions.insert(table->begin(), table->end());
    return configuration;
}

class LibraryEmbedding : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, so the scratch folder has to come
    // first: the archive root and both databases are built from its path. googletest makes a new
    // fixture for each test, which gives every test its own empty library.
    std::filesystem::path scratch = testing::makeScratchFolder("paxellon-library-");
    std::filesystem::path root = scratch / "archive";
    std::shared_ptr<AppDatabase> db = AppDatabase::open(scratch / "library.sqlite");
    std::shared_ptr<PreviewStore> previews = PreviewStore::open(scratch / "previews.sqlite");
    // Null when the models cannot be loaded, which is why the tests assert it before they embed.
    std::shared_ptr<MobileCLIPEmbedder> embedder =
        MobileCLIPEmbedder::create(std::filesystem::path(PAXELLON_TEST_MODELS) / "good");
    // Holds the record that insertArchive returned, not the one passed in, because the queries
    // below dereference its id.
    Archive archive;

    void SetUp() override {
        std::filesystem::create_directories(root);
        Archive a;
        a.name = "Camera";
        a.rootBookmark = SecurityScopedBookmarkStore::makeBookmark(root.string());
        a.createdAt = a.updatedAt = pax::now();
        archive = db->insertArchive(a);
    }
    void TearDown() override { std::filesystem::remove_all(scratch); }

    // Indexes the archive on a pool thread while the test thread drains the progress stream. The
    // loop ends when the stream does, and the values themselves are not needed.
    void index() {
        IndexCoordinator coordinator(db, previews, mediaConfiguration(),
                                     PreviewGenerator::forQuality(PreviewQuality::standard), 4,
                                     [] { return false; });
        auto running = QtConcurrent::run(&threadPool(Pool::blocking),
                                         [&] { coordinator.run(archive, false, std::nullopt); });
        while (coordinator.progressStream().next()) {
        }
        // The task refers to the local coordinator, so it must have finished before this method
        // returns and destroys it.
        running.waitForFinished();
    }

    // The reverse of index(): the run is driven from the test thread and the progress is read on a
    // pool thread. Only the reader writes the last value, and it is returned after the reader has
    // finished, so no lock is needed.
    EmbeddingProgress embed(std::vector<std::int64_t>* ids = nullptr) {
        EmbeddingCoordinator coordinator(libraryCatalog(db, previews), embedder, false);
        EmbeddingProgress last;
        auto reader = QtConcurrent::run(&threadPool(Pool::blocking), [&] {
            while (auto value = coordinator.progressStream().next()) last = *value;
        });
        testing::runToEnd(coordinator.run());
        reader.waitForFinished();
        if (ids) *ids = coordinator.embeddedIDs();
        return last;
    }

    std::vector<Photo> photos() {
        return db->dbWriter().read([&](Connection& c) {
            return c.fetchRecords<Photo>("SELECT * FROM photo WHERE archiveId = ? ORDER BY relativePath",
                                         *archive.id);
        });
    }
    // Rows arrive by photo and then by falling score, so each list starts with the strongest tag.
    // A photo without tags has no key at all, so callers have to use find.
    std::map<std::int64_t, std::vector<std::string>> tags() {
        return db->dbWriter().read([](Connection& c) {
            std::map<std::int64_t, std::vector<std::string>> byPhoto;
            Statement statement = c.prepare("SELECT photoId, tag FROM phototag ORDER BY photoId, score DESC");
            while (statement.step()) byPhoto[statement.int64(0)].push_back(statement.text(1));
            return byPhoto;
        });
    }
    // copy_file throws when the target already exists, so a test can use each name only once.
    void copy(const std::string& fixture, const std::string& as) {
        std::filesystem::copy_file(testing::fixturePath("Indexing/camera/" + fixture), root / as);
    }
    // The overwrite option keeps exiftool from leaving a backup beside the photo in the folder
    // about to be indexed. A failed assertion leaves only this helper; the calling test goes on,
    // though it is marked as failed.
    void exiftool(const QStringList& arguments) {
        QProcess process;
        process.start("exiftool", QStringList{"-q", "-overwrite_original"} + arguments);
        ASSERT_TRUE(process.waitForFinished(60000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }
};

TEST_F(LibraryEmbedding, EveryCompleteRecordGetsAnEmbeddingAndTagsOnce) {
    ASSERT_TRUE(embedder);
    for (const auto& entry : std::filesystem::directory_iterator(testing::fixturePath("Indexing/camera")))
        copy(entry.path().filename().string(), entry.path().filename().string());
    index();
    const auto before = photos();
    std::int64_t complete = 0;
    for (const auto& photo : before) {
        // Adds one for a complete record and nothing for any other; this count is what the number
        // of embedded ids is compared with.
        complete += photo.processingState == ProcessingState::complete;
        // A photo may have no stored preview; the format is checked only where there is one.
        const auto stored = previews->previewData(*photo.id);
        if (stored) {
            EXPECT_TRUE(StoredPreviewPolicy::isAVIF(*stored)) << photo.relativePath;
        }
    }
    // Keeps the rest from passing on nothing: with no complete records, zero embedded ids would
    // match and the loop below would check no photo.
    ASSERT_GE(complete, 6);

    std::vector<std::int64_t> embedded;
    const auto last = embed(&embedded);
    EXPECT_EQ(last.phase, EmbeddingProgress::Phase::completed) << last.message;
    EXPECT_EQ(static_cast<std::int64_t>(embedded.size()), complete);
    const auto allTags = tags();
    const auto& vocabulary = tagVocabulary();
    const std::set<std::string> known(vocabulary.begin(), vocabulary.end());
    for (const auto& photo : photos()) {
        if (photo.processingState != ProcessingState::complete) continue;
        ASSERT_TRUE(photo.embedding) << photo.relativePath;
        // The vector has 512 values and is stored as half floats of two bytes each, which makes
        // 1024 bytes.
        EXPECT_EQ(photo.embedding->size(), 1024u);
        const auto it = allTags.find(*photo.id);
        // Must be fatal, because the iterator is dereferenced on the next lines.
        ASSERT_NE(it, allTags.end()) << photo.relativePath;
        EXPECT_GE(it->second.size(), 1u);
        EXPECT_LE(it->second.size(), 8u);
        for (const auto& tag : it->second) EXPECT_TRUE(known.count(tag)) << tag;
    }

    // A second run finds nothing to do.
    std::vector<std::int64_t> again;
    // embed() builds a new coordinator, so what is already done can only be known from the
    // library, not from the memory of the first run.
    const auto second = embed(&again);
    EXPECT_EQ(second.phase, EmbeddingProgress::Phase::completed);
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(second.total, 0);
}

TEST_F(LibraryEmbedding, BurstStacksOnceEmbeddingsExist) {
    ASSERT_TRUE(embedder);
    // Three near-identical shots a second apart (sizes differ, so they are not
    // duplicates) and an unrelated photo from the same camera a second later.
    for (int i = 0; i < 3; ++i) {
        const auto name = "burst" + std::to_string(i) + ".jpg";
        copy("DSCN0010.jpg", name);
        // The shots get the times 10:00:00, 10:00:01 and 10:00:02, and descriptions of 10, 20 and
        // 30 characters, which is what makes the file sizes differ.
        exiftool({QString("-DateTimeOriginal=2021:06:01 10:00:0%1").arg(i),
                  QString("-ImageDescription=%1").arg(QString(10 * (i + 1), 'x')),
                  QString::fromStdString((root / name).string())});
    }
    copy("landscape_6.jpg", "other.jpg");
    // Make and Model are copied from the burst's source and the time follows the last shot by one
    // second, so neither the camera nor a longer gap sets this photo apart from the burst.
    exiftool({"-TagsFromFile",
              QString::fromStdString(testing::fixturePath("Indexing/camera/DSCN0010.jpg").string()), "-Make",
              "-Model", "-DateTimeOriginal=2021:06:01 10:00:03",
              QString::fromStdString((root / "other.jpg").string())});
    index();
    // Maps each path to its stack, leaving out records that name a source path. It is called again
    // after grouping because it reads a snapshot.
    const auto stackOf = [&] {
        std::map<std::string, std::optional<std::int64_t>> stacks;
        for (const auto& photo : photos())
            if (!photo.sourceRelativePath) stacks[photo.relativePath] = photo.stackId;
        return stacks;
    };
    auto stacks = stackOf();
    // Also protects the lookups below: operator[] would quietly add an empty entry for a missing
    // name.
    ASSERT_EQ(stacks.size(), 4u);
    // Without embeddings indexing could not stack the burst.
    EXPECT_FALSE(stacks["burst0.jpg"] && stacks["burst0.jpg"] == stacks["burst1.jpg"]);

    const auto last = embed();
    ASSERT_EQ(last.phase, EmbeddingProgress::Phase::completed) << last.message;
    // Regrouping after an embedding pass belongs to the library store; until it
    // exists the test runs the catalogue's grouping as that store would.
    const GroupingPolicy policy = GroupingPolicy::defaultPolicy();
    db->groupStacks(*archive.id, true, std::nullopt, policy.groupBursts, pax::now(), policy.cosineThreshold,
                    policy.timeWindowSeconds);
    stacks = stackOf();
    // Needed before the comparisons, since two empty optionals are equal and unstacked shots would
    // pass as one stack.
    ASSERT_TRUE(stacks["burst0.jpg"]);
    EXPECT_EQ(stacks["burst0.jpg"], stacks["burst1.jpg"]);
    EXPECT_EQ(stacks["burst1.jpg"], stacks["burst2.jpg"]);
    // Holds whether the other photo has a stack of its own or none.
    EXPECT_NE(stacks["other.jpg"], stacks["burst0.jpg"]);
}

TEST(LibraryEmbeddingAvailability, NoModelsMeansNoEmbedderAndNoCrash) {
    const auto folder = testing::makeScratchFolder("paxellon-models-");
    EXPECT_FALSE(MobileCLIPEmbedder::create(folder));
    // Garbage of the right names.
    for (const char* name : {"mobileclip_s2_image.pt", "mobileclip_s2_text.pt"}) {
        // The stream closes at the end of each pass, so both files are fully written before the
        // next create() looks at them.
        std::ofstream out(folder / name, std::ios::binary);
        out << "PK\x03\x04 not really a model";
    }
    EXPECT_FALSE(MobileCLIPEmbedder::create(folder));
    // The application's own lookup: data folder, then resources; neither holds models here.
    EXPECT_FALSE(MobileCLIPEmbedder::create());
}

}  // namespace
}  // namespace pax
