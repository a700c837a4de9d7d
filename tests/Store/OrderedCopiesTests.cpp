/*
 * Checks that copies filled at the same time on a thread pool still take their names in the order
 * they were added, and that the callback hears the results in that order. Each test builds Fill
 * callables that write a partial through a FilePublisher, passes them to addAll, and blocks in
 * pax::waitFor until that task ends. Only then does it compare the folder's contents and the
 * results heard with what is expected.
 */
#include "Platform/Coroutines.h"
#include "Platform/FilePublisher.h"
#include "Platform/ThreadPools.h"
#include "Store/OrderedCopies.h"

#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

QThreadPool& pool() {
    return pax::threadPool(pax::Pool::blocking);
}

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// The fill runs later on another thread, so it holds its own copies of the name and bytes. A
// default-made future is not valid, so a fill without one skips the wait. sawAfter is a plain
// pointer and must outlive the fill.
pax::OrderedCopies::Fill writing(std::string name, std::string bytes, std::shared_future<void> after = {},
                                 std::atomic<bool>* sawAfter = nullptr) {
    return [name, bytes, after,
            sawAfter](pax::FilePublisher& into) -> std::optional<pax::FilePublisher::Partial> {
        if (after.valid()) {
            // The limit keeps a one-at-a-time run from hanging: if the awaited fill cannot start
            // until this one returns, the wait times out, false is recorded and the bytes are
            // written anyway.
            const bool came = after.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
            if (sawAfter) *sawAfter = came;
        }
        auto partial = into.begin(name);
        partial.write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        partial.flush();
        return partial;
    };
}

// Takes the fills by value so that the coroutine owns them across its suspensions; copies is held
// by reference and must outlive the task. Each add is awaited before the next, which makes the
// vector's order the order given.
QCoro::Task<> addAll(pax::OrderedCopies& copies, std::vector<pax::OrderedCopies::Fill> fills, bool abandon) {
    for (auto& fill : fills) co_await copies.add(std::move(fill));
    if (abandon)
        co_await copies.abandon();
    else
        co_await copies.finish();
}

}  // namespace

// The first copy finishes last, yet takes the name first: a second file of the
// same name is always the "-2" one, as in a one-at-a-time export.
TEST(OrderedCopiesTests, NamesGoInTheOrderGivenWhateverOrderCopiesFinishIn) {
    QTemporaryDir dir;
    auto publisher = std::make_shared<pax::FilePublisher>(dir.path().toStdString());
    std::promise<void> lastFilled;
    std::atomic<bool> firstSawLast{false};
    std::vector<bool> heard;
    pax::OrderedCopies copies(publisher, pool(), 3, [&](bool named) { heard.push_back(named); });

    std::vector<pax::OrderedCopies::Fill> fills;
    // The first fill waits for the third, so this passes only if all three can be under way
    // together.
    fills.push_back(writing("IMG.JPG", "first", lastFilled.get_future().share(), &firstSawLast));
    fills.push_back(writing("IMG.JPG", "second"));
    auto last = writing("IMG.JPG", "third");
    // The promise is set after the partial is written, so the first fill is released only once the
    // third is done. lastFilled is captured by reference and stays alive because waitFor blocks
    // this test.
    fills.push_back([&, last](pax::FilePublisher& into) {
        auto made = last(into);
        lastFilled.set_value();
        return made;
    });
    pax::waitFor(addAll(copies, std::move(fills), false));

    EXPECT_TRUE(firstSawLast.load()) << "the copies ran one after another";
    EXPECT_EQ(heard, (std::vector<bool>{true, true, true}));
    const fs::path folder = dir.path().toStdString();
    // The number goes before the extension, and the contents below show which copy got which name.
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"IMG.JPG", "IMG-2.JPG", "IMG-3.JPG"}));
    EXPECT_EQ(contents(folder / "IMG.JPG"), "first");
    EXPECT_EQ(contents(folder / "IMG-2.JPG"), "second");
    EXPECT_EQ(contents(folder / "IMG-3.JPG"), "third");
}

// A copy that could not be had and one whose name is refused are heard as not
// named, in their places, and leave no partial behind.
TEST(OrderedCopiesTests, FailedCopiesAndRefusedNamesAreHeardInOrderAndLeaveNothing) {
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    // The temporary stream closes at the end of the statement, so the name is taken before any
    // fill runs.
    std::ofstream(folder / "TAKEN.JPG") << "already here";
    auto publisher = std::make_shared<pax::FilePublisher>(folder);
    std::vector<bool> heard;
    pax::OrderedCopies copies(publisher, pool(), 2, [&](bool named) { heard.push_back(named); });

    std::vector<pax::OrderedCopies::Fill> fills;
    fills.push_back(
        [](pax::FilePublisher&) -> std::optional<pax::FilePublisher::Partial> { return std::nullopt; });
    // With refuse, a taken name fails the copy instead of moving on to a "-2" name.
    fills.push_back([](pax::FilePublisher& into) -> std::optional<pax::FilePublisher::Partial> {
        pax::PublishOptions refuse;
        refuse.existing = pax::PublishOptions::Existing::refuse;
        auto partial = into.begin("TAKEN.JPG", refuse);
        partial.write({reinterpret_cast<const std::uint8_t*>("new"), 3});
        return partial;
    });
    fills.push_back(writing("OK.JPG", "ok"));
    pax::waitFor(addAll(copies, std::move(fills), false));

    EXPECT_EQ(heard, (std::vector<bool>{false, false, true}));
    // Comparing the whole listing also catches a partial left in the folder.
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"TAKEN.JPG", "OK.JPG"}));
    EXPECT_EQ(contents(folder / "TAKEN.JPG"), "already here");
}

// Abandoned copies (a cancelled export) are named nowhere and their partials go.
TEST(OrderedCopiesTests, AbandonedCopiesLeaveNoFileAndAreNotHeard) {
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    auto publisher = std::make_shared<pax::FilePublisher>(folder);
    int heard = 0;
    pax::OrderedCopies copies(publisher, pool(), 4, [&](bool) { ++heard; });

    std::vector<pax::OrderedCopies::Fill> fills;
    for (const char* name : {"A.JPG", "B.JPG", "C.JPG"}) fills.push_back(writing(name, name));
    pax::waitFor(addAll(copies, std::move(fills), true));

    EXPECT_EQ(heard, 0);
    // addAll has awaited abandon by now, so no copy may still be counted.
    EXPECT_EQ(copies.underWay(), 0u);
    EXPECT_TRUE(namesIn(folder).empty());
}
