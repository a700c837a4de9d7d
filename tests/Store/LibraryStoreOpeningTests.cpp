/*
 * Checks what opening a library store leaves behind, on success and on failure: its phase,
 * databases, selection, search service, remote host and temporary folder. The tests put files into
 * the data folder or factories into Services first, then build a harness and run open(), since the
 * opening is what reads the files and calls the factories. A library that should already exist is
 * written through a database handle in an inner block, which lets go of it before the store opens
 * the same file. Some tests then go on to a second opening, a reload or a search on the opened
 * store.
 */
#include "StoreTestSupport.h"

#include "Database/DataFolder.h"
#include "Embeddings/PhotoEmbedder.h"
#include "Embeddings/TextVectorCache.h"
#include "Platform/Coroutines.h"
#include "Platform/HalfFloat.h"
#include "Previews/PreviewStore.h"
#include "Search/SearchService.h"
#include "support/Eventually.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

using namespace pax;
using pax::testing::runToEnd;
using pax::testing::StoreHarness;

namespace {

// Reads the bytes without translation, so two results can be compared exactly. A file that cannot
// be opened gives an empty string.
std::string contentsOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Counts the calls in integers that belong to the test, because the store owns the host and the
// test keeps no pointer to it. The integers must outlive the store, so they are declared before
// the harness.
class FakeRemoteHost final : public store::RemoteHost {
public:
    FakeRemoteHost(std::optional<bool> supported, int& armed, int& reconciled)
        : supported_(supported), armed_(armed), reconciled_(reconciled) {}
    // Three answers are possible: yes, no, or no value, which leaves the decision to the store.
    std::optional<bool> supportedOverride() const override { return supported_; }
    void startObserving() override { ++armed_; }
    QCoro::Task<> reconcile() override {
        ++reconciled_;
        co_return;
    }

private:
    std::optional<bool> supported_;
    int& armed_;
    int& reconciled_;
};

// TMPDIR pointed at a private folder for one test.
class TemporaryFolderOverride {
public:
    TemporaryFolderOverride() : folder_(pax::testing::makeScratchFolder("paxellon-tmp-")) {
        // Copied into a string at once, because the setenv below may invalidate the pointer that
        // getenv returned.
        if (const char* previous = std::getenv("TMPDIR")) previous_ = previous;
        setenv("TMPDIR", folder_.c_str(), 1);
    }
    // A variable that was not set before is removed again and not left empty, as the two mean
    // different things to code that reads it. The folder's removal reports through an error code,
    // so the destructor does not throw.
    ~TemporaryFolderOverride() {
        if (previous_)
            setenv("TMPDIR", previous_->c_str(), 1);
        else
            unsetenv("TMPDIR");
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::optional<std::string> previous_;
};

}  // namespace

TEST(LibraryStoreOpeningTests, ATestHostOpensNothing) {
    StoreHarness harness({}, /*opens=*/false);
    runToEnd(harness.store->open());
    // The opening returns without leaving the launching phase and creates no index file.
    EXPECT_EQ(harness.store->phase(), LibraryPhase::launching());
    EXPECT_EQ(harness.store->db(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(applicationDataDirectory() / "index.sqlite"));
}

TEST(LibraryStoreOpeningTests, AnEmptyLibraryOpensToTheEmptyPhaseWithBothDatabases) {
    StoreHarness harness;
    auto& store = *harness.store;
    QSignalSpy phases(&store, &LibraryStore::phaseChanged);
    runToEnd(store.open());
    EXPECT_EQ(store.phase(), LibraryPhase::empty());
    // One change only: the phase goes straight from launching to empty, with no step in between.
    EXPECT_EQ(phases.count(), 1);
    ASSERT_NE(store.db(), nullptr);
    EXPECT_NE(store.previewStore(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(applicationDataDirectory() / "index.sqlite"));
    EXPECT_EQ(store.embedder(), nullptr);
    EXPECT_EQ(store.searchService(), nullptr);
    EXPECT_EQ(store.searchIndexGeneration(), 0);
    EXPECT_FALSE(store.brawSDKAvailable());
    EXPECT_TRUE(store.scanNewQueue().empty());

    // A second call changes nothing.
    const auto database = store.db();
    // Created after the first opening, so it counts only what the second call signals.
    QSignalSpy databases(&store, &LibraryStore::dbChanged);
    runToEnd(store.open());
    EXPECT_EQ(store.db(), database);
    EXPECT_EQ(databases.count(), 0);
}

TEST(LibraryStoreOpeningTests, ALibraryWithArchivesOpensToTheLibraryPhase) {
    {
        // The handle must be gone before the store opens the same file, hence the inner block.
        const auto database = AppDatabase::open();
        database->insertArchive(pax::testing::makeArchive("Studio"));
        database->insertArchive(pax::testing::makeArchive("Travel"));
    }
    StoreHarness harness;
    runToEnd(harness.store->open());
    EXPECT_EQ(harness.store->phase(), LibraryPhase::library());
    ASSERT_EQ(harness.store->archives().size(), 2u);
    EXPECT_EQ(harness.store->selectedArchiveID(), harness.store->archives().back().id);
}

TEST(LibraryStoreOpeningTests, AGarbageIndexGivesTheTwoLineFailureAndStaysUntouched) {
    const auto file = applicationDataDirectory() / "index.sqlite";
    // These bytes lack the SQLite header, so the file is rejected as not being a database. The
    // copy taken next proves that the failed opening neither repaired nor replaced it.
    std::ofstream(file, std::ios::binary) << std::string(8192, 'x');
    const auto before = contentsOf(file);
    StoreHarness harness;
    runToEnd(harness.store->open());
    const auto phase = harness.store->phase();
    ASSERT_EQ(phase.kind, LibraryPhase::Kind::failed);
    EXPECT_TRUE(phase.message.startsWith(QStringLiteral("Couldn't open the local index.\n")))
        << phase.message.toStdString();
    // The text goes on after the line break: the second line carries the reason.
    EXPECT_GT(phase.message.size(), QStringLiteral("Couldn't open the local index.\n").size());
    EXPECT_EQ(harness.store->db(), nullptr);
    EXPECT_EQ(harness.store->previewStore(), nullptr);
    EXPECT_EQ(contentsOf(file), before);

    // A reload never leaves the failed phase, even with a database.
    harness.store->setDb(AppDatabase::open(applicationDataDirectory() / "other.sqlite"));
    // The store now has a working database, yet the whole phase, message included, must stay as it
    // was.
    runToEnd(harness.store->reloadArchives());
    EXPECT_EQ(harness.store->phase(), phase);
}

TEST(LibraryStoreOpeningTests, ABrokenPreviewDatabaseFailsTheOpeningWithoutKeepingTheLibrary) {
    std::filesystem::create_directories(applicationDataDirectory());
    // Only the preview database is broken here; nothing is wrong with the index. The store must
    // still end with neither database, so that no caller meets a library without its previews.
    std::ofstream(applicationDataDirectory() / "previews.sqlite", std::ios::binary) << std::string(8192, 'y');
    StoreHarness harness;
    runToEnd(harness.store->open());
    EXPECT_EQ(harness.store->phase().kind, LibraryPhase::Kind::failed);
    EXPECT_TRUE(
        harness.store->phase().message.startsWith(QStringLiteral("Couldn't open the local index.\n")));
    EXPECT_EQ(harness.store->db(), nullptr);
    EXPECT_EQ(harness.store->previewStore(), nullptr);
}

TEST(LibraryStoreOpeningTests, AMissingModelStillOpensTheLibraryWithoutSearch) {
    int made = 0;
    store::Services services;
    // The throw must not reach the phase, which is still empty and not failed. The counter shows
    // that the factory was called, and called once.
    services.makeEmbedder = [&]() -> std::shared_ptr<PhotoEmbedder> {
        ++made;
        throw std::runtime_error("no model");
    };
    StoreHarness harness(std::move(services));
    runToEnd(harness.store->open());
    EXPECT_EQ(made, 1);
    EXPECT_EQ(harness.store->phase(), LibraryPhase::empty());
    EXPECT_EQ(harness.store->embedder(), nullptr);
    EXPECT_EQ(harness.store->searchService(), nullptr);
    EXPECT_EQ(harness.store->searchIndexGeneration(), 0);
}

TEST(LibraryStoreOpeningTests, TheRemoteHostIsArmedUnlessItsOverrideSaysNo) {
    struct Case {
        std::optional<bool> override;
        int expected;
    };
    // No override counts as a yes: only an explicit false leaves the host unarmed and
    // unreconciled.
    for (const auto& c : std::vector<Case>{{std::nullopt, 1}, {true, 1}, {false, 0}}) {
        int armed = 0;
        int reconciled = 0;
        store::Services services;
        services.makeRemoteHost = [&](LibraryStore&) {
            return std::make_unique<FakeRemoteHost>(c.override, armed, reconciled);
        };
        StoreHarness harness(std::move(services));
        runToEnd(harness.store->open());
        // Lets work queued by the opening run before the counts are read, which also gives an
        // unwanted call in the false case the chance to show itself.
        QCoreApplication::processEvents();
        EXPECT_EQ(armed, c.expected);
        EXPECT_EQ(reconciled, c.expected);
    }
}

TEST(LibraryStoreOpeningTests, OpeningRemovesThisLibrarysEarlierPhotosFoldersOnlyAndFollowsNoLink) {
    // Must come before any harness, because the store makes its photos folder under TMPDIR. Being
    // declared first, it is also destroyed last, after the stores are gone.
    TemporaryFolderOverride temporary;
    std::string ownPrefix;
    {
        StoreHarness first;
        runToEnd(first.store->open());
        const auto name = std::filesystem::path(first.store->photosTemporaryFolder()).filename().string();
        ASSERT_EQ(name.rfind("paxellon-photos-", 0), 0u) << name;
        // A name ending in "-AB12cd" keeps everything up to and including the dash. This prefix is
        // how a library recognises its own folders, so the test learns it from a real opening.
        ownPrefix = name.substr(0, name.size() - 6);  // without mkdtemp's six characters
    }
    const auto old = temporary.folder() / (ownPrefix + "OLD123");
    std::filesystem::create_directories(old / "inner");
    std::ofstream(old / "inner" / "a.jpg") << "x";
    // Another instance's, on another data folder: in use, kept.
    const auto foreign = temporary.folder() / "paxellon-photos-0123456789abcdef-BUSY12";
    std::filesystem::create_directories(foreign);
    std::ofstream(foreign / "b.jpg") << "y";
    const auto outside = pax::testing::makeScratchFolder("paxellon-keep-");
    std::ofstream(outside / "precious.jpg") << "keep";
    // The link carries this library's prefix and so looks like one of its old folders. Following
    // it while deleting would take the photo in the folder outside.
    std::filesystem::create_directory_symlink(outside, temporary.folder() / (ownPrefix + "LINK99"));
    const auto unrelated = temporary.folder() / "DrevanPhotos-not-ours";
    std::filesystem::create_directories(unrelated);

    StoreHarness harness;
    runToEnd(harness.store->open());
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_TRUE(std::filesystem::exists(foreign / "b.jpg"));
    EXPECT_TRUE(std::filesystem::exists(outside / "precious.jpg"));
    EXPECT_TRUE(std::filesystem::exists(unrelated));

    const auto mine = std::filesystem::path(harness.store->photosTemporaryFolder());
    EXPECT_EQ(mine.parent_path(), temporary.folder());
    EXPECT_EQ(mine.filename().string().rfind(ownPrefix, 0), 0u);
    // Only the owner may enter the folder. The mask drops the set-user, set-group and sticky bits,
    // leaving the nine ordinary permission bits to compare.
    EXPECT_EQ(std::filesystem::status(mine).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    std::filesystem::remove_all(outside);
}

TEST(LibraryStoreOpeningTests, ReloadKeepsAValidSelectionOrPicksTheLastArchive) {
    StoreHarness harness;
    auto& store = *harness.store;
    runToEnd(store.open());
    const auto database = store.db();
    const auto first = database->insertArchive(pax::testing::makeArchive("A"));
    const auto second = database->insertArchive(pax::testing::makeArchive("B"));

    // The first archive is chosen on purpose: the fallback picks the last one, so a kept selection
    // cannot be mistaken for it.
    store.setSelectedArchiveID(first.id);
    runToEnd(store.reloadArchives());
    EXPECT_EQ(store.selectedArchiveID(), first.id);
    EXPECT_EQ(store.phase(), LibraryPhase::library());

    // No archive has this identifier, so the reload falls back to the last archive, B.
    store.setSelectedArchiveID(999);
    runToEnd(store.reloadArchives());
    EXPECT_EQ(store.selectedArchiveID(), second.id);

    database->deleteArchive(*first.id);
    database->deleteArchive(*second.id);
    // With nothing left to select, the selection is cleared and the phase goes back from library
    // to empty.
    runToEnd(store.reloadArchives());
    EXPECT_EQ(store.selectedArchiveID(), std::nullopt);
    EXPECT_EQ(store.phase(), LibraryPhase::empty());
}

TEST(LibraryStoreOpeningTests, WithAModelTheLibrarysOwnSearchServiceIsMadeOverTheModelsTextCache) {
    // A model whose answer is known in advance: each text becomes a vector with a single 1 in slot
    // 3, the same vector the stored photo gets. It counts the texts it embeds but does not fill
    // the cache, so an entry found there was put there by the search service. The mutex guards the
    // count, which a search may raise from another thread.
    struct Embedder : PhotoEmbedder {
        std::vector<std::vector<float>> embedImages(const std::vector<PreviewImage>&) override { return {}; }
        std::vector<float> embedImage(const PreviewImage&) override { return std::vector<float>(512, 0.0f); }
        std::vector<float> embedText(std::string_view text) override {
            {
                std::lock_guard lock(mutex);
                ++timesEmbedded[std::string(text)];
            }
            std::vector<float> vector(512, 0.0f);
            vector[3] = 1.0f;
            return vector;
        }
        TextVectorCache* textVectorCache() override { return &cache; }
        int embeddings(const std::string& text) {
            std::lock_guard lock(mutex);
            // A text that was not embedded has no entry yet; the lookup creates one holding 0,
            // which is the answer wanted.
            return timesEmbedded[text];
        }
        std::mutex mutex;
        std::map<std::string, int> timesEmbedded;
        TextVectorCache cache;
    };
    {
        const auto database = AppDatabase::open();
        const auto archive = *database->insertArchive(pax::testing::makeArchive("Studio")).id;
        auto photo = pax::testing::makePhoto(archive, "sky.jpg");
        std::vector<float> vector(512, 0.0f);
        vector[3] = 1.0f;
        // Stored as half floats, which hold 0 and 1 exactly, so the photo matches the model's text
        // vector without rounding.
        photo.embedding = storedHalfs(vector);
        database->insertPhotos({photo});
    }
    auto embedder = std::make_shared<Embedder>();
    store::Services services;
    // The factory shares the test's own model, so the counts and the cache can still be read after
    // the store has taken it.
    services.makeEmbedder = [embedder] { return embedder; };
    StoreHarness harness(std::move(services));
    runToEnd(harness.store->open());
    ASSERT_EQ(harness.store->embedder(), embedder);
    const auto service = harness.store->searchService();
    ASSERT_NE(service, nullptr);
    EXPECT_GE(harness.store->searchIndexGeneration(), 1);

    const auto fresh = runToEnd(service->inspect());
    // The service's own counter is still 0 although the store's index generation is at least 1:
    // the two count separately.
    EXPECT_EQ(fresh.generation, 0);
    EXPECT_EQ(fresh.jobs, 0u);
    EXPECT_EQ(fresh.queued, 0u);
    EXPECT_FALSE(fresh.active);
    EXPECT_FALSE(fresh.cachedMatrixScope);
    EXPECT_TRUE(fresh.centroidOrder.empty());

    // The service embeds through the model's own cache: what it embedded is
    // there for the store's other searches, and a cached text is not embedded again.
    const auto hits = runToEnd(service->searchText("sky", SearchService::Scope{}));
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ(embedder->embeddings("sky"), 1);
    EXPECT_TRUE(embedder->cache.lookup("sky"));
    // Put in the cache by hand before the search. The service must find it there, so the model's
    // count for this text stays at 0.
    embedder->cache.insert(std::vector<float>(512, 0.0f), "sea");
    ASSERT_TRUE(runToEnd(service->searchText("sea", SearchService::Scope{})));
    EXPECT_EQ(embedder->embeddings("sea"), 0);
    // The index work begun by the opening must finish by itself and leave no mutation pending.
    EXPECT_TRUE(pax::testing::eventually([&] { return !harness.store->embeddingIndexMutation(); }));
}
