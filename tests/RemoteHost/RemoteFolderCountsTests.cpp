#include "DispatcherTestSupport.h"
#include "support/Eventually.h"

#include "Platform/Completion.h"
#include "RemoteHost/RemoteFolderCounts.h"

#include <deque>

using namespace pax;
using namespace pax::testing;

namespace {

// Reads the test releases by hand, one answer each, counting how many started.
class ManualReads {
public:
    RemoteFolderCounts::Read read() {
        return [this](std::shared_ptr<AppDatabase>,
                      std::int64_t archiveID) -> QCoro::Task<RemoteFolderCounts::Counts> {
            auto gate = std::make_shared<Completion<bool>>();
            pending.push_back({archiveID, gate});
            const int order = ++started;
            const bool succeed = co_await gate->take();
            if (!succeed) throw std::runtime_error("the read failed");
            co_return RemoteFolderCounts::Counts{{"folder", archiveID * 10 + order}};
        };
    }
    // Answers the oldest read still waiting.
    void answer(bool succeed = true) {
        auto next = pending.front();
        pending.pop_front();
        next.second->setValue(succeed);
    }

    int started = 0;
    std::deque<std::pair<std::int64_t, std::shared_ptr<Completion<bool>>>> pending;
};

class FolderCountsTest : public DispatcherTest {
protected:
    using Result = RemoteFolderCounts::Result;
    QCoro::Task<Result> ask(std::int64_t archiveID) { return counts.counts(store(), archiveID); }

    ManualReads reads;
    RemoteFolderCounts counts{reads.read()};
};

}  // namespace

TEST_F(FolderCountsTest, CallersOfOneRevisionShareOneRead) {
    auto first = ask(1);
    auto second = ask(1);
    ASSERT_TRUE(eventually([&] { return reads.pending.size() == 1; }));
    reads.answer();
    const auto a = runToEnd(std::move(first));
    const auto b = runToEnd(std::move(second));
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a, b);
    EXPECT_EQ(runToEnd(ask(1)), a);  // finished: answered without a read
    EXPECT_EQ(reads.started, 1);
}

TEST_F(FolderCountsTest, ANewRevisionCountsAgainWhileTheOldCountStillRuns) {
    auto old = ask(1);
    ASSERT_TRUE(eventually([&] { return reads.pending.size() == 1; }));
    reload();
    auto fresh = ask(1);
    ASSERT_TRUE(eventually([&] { return reads.pending.size() == 2; }));
    reads.answer();
    reads.answer();
    EXPECT_EQ(runToEnd(std::move(old)), (Result{{{"folder", 11}}}));
    EXPECT_EQ(runToEnd(std::move(fresh)), (Result{{{"folder", 12}}}));
    EXPECT_EQ(counts.revisionOf(store(), 1), store().libraryRevision());
}

TEST_F(FolderCountsTest, ANinthArchiveEmptiesTheTableAndAHeldOneDoesNot) {
    for (std::int64_t archive = 1; archive <= 8; ++archive) {
        auto task = ask(archive);
        ASSERT_TRUE(eventually([&] { return !reads.pending.empty(); }));
        reads.answer();
        runToEnd(std::move(task));
    }
    EXPECT_EQ(counts.size(), 8u);
    reload();
    auto held = ask(3);  // held key, newer revision: replaced in place
    ASSERT_TRUE(eventually([&] { return !reads.pending.empty(); }));
    reads.answer();
    runToEnd(std::move(held));
    EXPECT_EQ(counts.size(), 8u);
    auto ninth = ask(9);
    ASSERT_TRUE(eventually([&] { return !reads.pending.empty(); }));
    reads.answer();
    runToEnd(std::move(ninth));
    EXPECT_EQ(counts.size(), 1u);
    EXPECT_TRUE(counts.revisionOf(store(), 9).has_value());
}

TEST_F(FolderCountsTest, AFailedReadAnswersNothingAndOnlyItsOwnRevisionIsForgotten) {
    auto first = ask(1);
    auto second = ask(1);
    ASSERT_TRUE(eventually([&] { return reads.pending.size() == 1; }));
    reads.answer(false);
    EXPECT_EQ(runToEnd(std::move(first)), std::nullopt);
    EXPECT_EQ(runToEnd(std::move(second)), std::nullopt);
    EXPECT_EQ(counts.size(), 0u);
    auto retry = ask(1);
    ASSERT_TRUE(eventually([&] { return reads.pending.size() == 1; }));
    EXPECT_EQ(reads.started, 2);

    // The retry's revision is older than the next caller's: its failure leaves the newer entry.
    reload();
    auto newer = ask(1);
    ASSERT_TRUE(eventually([&] { return reads.pending.size() == 2; }));
    reads.answer(false);
    EXPECT_EQ(runToEnd(std::move(retry)), std::nullopt);
    EXPECT_EQ(counts.revisionOf(store(), 1), store().libraryRevision());
    reads.answer();
    EXPECT_TRUE(runToEnd(std::move(newer)).has_value());
}

TEST_F(FolderCountsTest, WithoutAnOpenLibraryNothingIsCounted) {
    LibraryStore closed(settings, store::Services{}, LibraryStore::Options{true});
    EXPECT_EQ(runToEnd(counts.counts(closed, 1)), std::nullopt);
    EXPECT_EQ(counts.size(), 0u);
    EXPECT_EQ(reads.started, 0);
}

TEST_F(FolderCountsTest, AnotherLibraryAtTheSameRevisionIsCountedForItself) {
    auto mine = ask(1);
    ASSERT_TRUE(eventually([&] { return !reads.pending.empty(); }));
    reads.answer();
    runToEnd(std::move(mine));
    // Another library's database under the same store object and revision
    // number: the first library's counts must not answer for it.
    const auto revision = store().libraryRevision();
    const auto kept = store().db();
    const auto otherFolder = makeScratchFolder("paxellon-other-library-");
    store().setDb(AppDatabase::open(otherFolder / "index.sqlite"));
    store().setLibraryRevision(revision);
    auto theirs = ask(1);
    ASSERT_TRUE(eventually([&] { return !reads.pending.empty(); }));
    reads.answer();
    EXPECT_EQ(runToEnd(std::move(theirs)), (Result{{{"folder", 12}}}));
    EXPECT_EQ(reads.started, 2);
    store().setDb(kept);
    std::filesystem::remove_all(otherFolder);
}

TEST_F(DispatcherTest, FolderCountsOfTheLibraryCountCompleteOriginalsUnderEveryFolder) {
    addArchive("Alpha", "/lib/a");
    addArchive("Beta", "/lib/b");
    const auto ids =
        addPhotos({{0, "a/b/1.jpg"},
                   {0, "a/2.jpg"},
                   {0, "c/3.jpg"},
                   {0, "a/4.jpg", 0, 0, std::nullopt, std::nullopt, false, ProcessingState::pending},
                   {0, "a/5.jpg"},
                   {1, "a/6.jpg"}});
    sql("UPDATE photo SET sourceRelativePath = 'clip.mov' WHERE id = " + std::to_string(ids[4]));
    reload();
    RemoteFolderCounts counts;
    const auto result = runToEnd(counts.counts(store(), archives[0]));
    EXPECT_EQ(result, (RemoteFolderCounts::Result{{{"a", 2}, {"a/b", 1}, {"c", 1}}}));
}
