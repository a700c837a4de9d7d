/*
 * Checks how the cache shares, keeps and drops answers, with a fetch that the test answers by
 * hand. ask() starts a lookup and returns an Outcome that collect() fills in later, while the
 * fetch leaves a request holding the completion to answer and the token to inspect. Tests wait for
 * the request to appear before they answer it, and for the outcome to be done before they read it.
 * The number of requests shows whether an answer came from the cache or from a new fetch.
 */
#include "RemoteClient/RemoteFilterOptionsCache.h"

#include "Platform/Completion.h"

#include "PaxellonKit/Core/RemoteError.h"

#include "support/Eventually.h"
#include "support/HandledSoFar.h"

#include <gtest/gtest.h>

namespace pax {
namespace {

using testing::eventually;
using Key = RemoteFilterOptionsCache::Key;

// A fetch whose requests the test answers one by one.
struct ScriptedFetch {
    struct Request {
        std::shared_ptr<Completion<FilterOptionsDTO>> answer =
            std::make_shared<Completion<FilterOptionsDTO>>();
        CancellationToken token;
    };
    // In the order the fetches began, so requests[1] is the second one the cache really made. The
    // shared pointers keep a request at its place while the vector grows.
    std::vector<std::shared_ptr<Request>> requests;

    // The returned function holds a pointer to this object, so the script has to outlive the
    // fetches started from it.
    RemoteFilterOptionsCache::Fetch fetch() {
        return [this](CancellationToken token) -> QCoro::Task<FilterOptionsDTO> {
            auto request = std::make_shared<Request>();
            // The token is recorded but not obeyed: a cancelled request goes on waiting until the
            // test answers it, which lets a test deliver an answer too late.
            request->token = token;
            requests.push_back(request);
            co_return co_await request->answer->wait();
        };
    }
};

struct Outcome {
    std::optional<FilterOptionsDTO> value;
    std::exception_ptr error;
    bool done = false;
};

// Both parameters are taken by value because the coroutine runs on after ask() has returned;
// references to the caller's variables would dangle.
QCoro::Task<> collect(QCoro::Task<FilterOptionsDTO> task, std::shared_ptr<Outcome> outcome) {
    try {
        outcome->value = co_await task;
    } catch (...) {
        outcome->error = std::current_exception();
    }
    // Set last on both paths, so a test that sees done can read the value or the error.
    outcome->done = true;
}

std::shared_ptr<Outcome> ask(RemoteFilterOptionsCache& cache, Key key, ScriptedFetch& fetch) {
    auto outcome = std::make_shared<Outcome>();
    // The returned task is dropped on purpose. A QCoro task starts at once and runs on without its
    // handle, so an answer already held makes the outcome done before ask() returns.
    collect(cache.value(std::move(key), fetch.fetch()), outcome);
    return outcome;
}

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError&) {
        return true;
    } catch (...) {
        return false;
    }
}

Key keyFor(std::int64_t archive, std::int64_t connection = 1) {
    return Key{LibraryScope::archive(archive, "Card"), connection, true};
}

// The one extension serves as a label, telling by comparison which request an answer came from.
FilterOptionsDTO options(std::string extension) {
    FilterOptionsDTO value;
    value.extensions = {std::move(extension)};
    return value;
}

TEST(RemoteFilterOptionsCacheTests, CallersOfOneKeyShareOneRequestAndTheAnswerStays) {
    RemoteFilterOptionsCache cache;
    ScriptedFetch fetch;
    const auto first = ask(cache, keyFor(1), fetch);
    const auto second = ask(cache, keyFor(1), fetch);
    ASSERT_TRUE(eventually([&] { return fetch.requests.size() == 1; }));
    // Everything queued to the main thread has run: no second request appears.
    ASSERT_TRUE(testing::handledSoFar());
    EXPECT_EQ(fetch.requests.size(), 1u);
    fetch.requests[0]->answer->setValue(options("dng"));
    ASSERT_TRUE(eventually([&] { return first->done && second->done; }));
    EXPECT_EQ(first->value, options("dng"));
    EXPECT_EQ(second->value, options("dng"));
    EXPECT_EQ(cache.pendingCount(), 0u);

    const auto third = ask(cache, keyFor(1), fetch);
    EXPECT_TRUE(third->done);  // answered without a wait
    EXPECT_EQ(third->value, options("dng"));
    // An answer from the cache leaves it there for the next caller.
    const auto fourth = ask(cache, keyFor(1), fetch);
    EXPECT_TRUE(fourth->done);
    EXPECT_EQ(fourth->value, options("dng"));
    // A new connection asks again though the old answer is held.
    const auto reconnected = ask(cache, keyFor(1, 2), fetch);
    ASSERT_TRUE(eventually([&] { return fetch.requests.size() == 2; }));
    fetch.requests[1]->answer->setValue(options("heic"));
    ASSERT_TRUE(eventually([&] { return reconnected->done; }));
    EXPECT_EQ(reconnected->value, options("heic"));
}

TEST(RemoteFilterOptionsCacheTests, AFailureReachesEveryWaiterAndIsNotRemembered) {
    RemoteFilterOptionsCache cache;
    ScriptedFetch fetch;
    const auto first = ask(cache, keyFor(1), fetch);
    const auto second = ask(cache, keyFor(1), fetch);
    ASSERT_TRUE(eventually([&] { return fetch.requests.size() == 1; }));
    fetch.requests[0]->answer->setError(std::make_exception_ptr(RemoteError(RemoteError::Case::timeout)));
    ASSERT_TRUE(eventually([&] { return first->done && second->done; }));
    // Both callers waited on the single request, so its one error has to arrive twice.
    for (const auto& outcome : {first, second}) {
        ASSERT_TRUE(outcome->error);
        EXPECT_THROW(std::rethrow_exception(outcome->error), RemoteError);
    }
    EXPECT_EQ(cache.pendingCount(), 0u);
    EXPECT_EQ(cache.answerCount(), 0u);
    const auto retry = ask(cache, keyFor(1), fetch);
    ASSERT_TRUE(eventually([&] { return fetch.requests.size() == 2; }));
    fetch.requests[1]->answer->setValue(options("jpg"));
    ASSERT_TRUE(eventually([&] { return retry->done; }));
    EXPECT_EQ(retry->value, options("jpg"));
}

// The two requests end differently after the same invalidation: a value that arrives late turns
// into a cancellation for its caller, while an error of the fetch's own is passed on as it is.
TEST(RemoteFilterOptionsCacheTests, AnInvalidationCancelsTheRequestAndStoresNothingOfIt) {
    RemoteFilterOptionsCache cache;
    ScriptedFetch fetch;
    const auto late = ask(cache, keyFor(1), fetch);
    const auto failing = ask(cache, keyFor(2), fetch);
    ASSERT_TRUE(eventually([&] { return fetch.requests.size() == 2; }));
    cache.invalidateAll();
    // Both fetches are still waiting here, so the cache lets go of them at once and not when they
    // end.
    EXPECT_EQ(cache.pendingCount(), 0u);
    EXPECT_TRUE(fetch.requests[0]->token.isCancelled());
    EXPECT_TRUE(fetch.requests[1]->token.isCancelled());
    // One request still delivers its answer, the other fails on its own.
    fetch.requests[0]->answer->setValue(options("dng"));
    fetch.requests[1]->answer->setError(
        std::make_exception_ptr(RemoteError(RemoteError::Case::disconnected)));
    ASSERT_TRUE(eventually([&] { return late->done && failing->done; }));
    EXPECT_TRUE(isCancellation(late->error));
    ASSERT_TRUE(failing->error);
    EXPECT_THROW(std::rethrow_exception(failing->error), RemoteError);
    EXPECT_EQ(cache.answerCount(), 0u);

    // The key of the late answer again: a third request shows that its value was not kept.
    const auto again = ask(cache, keyFor(1), fetch);
    ASSERT_TRUE(eventually([&] { return fetch.requests.size() == 3; }));
    fetch.requests[2]->answer->setValue(options("raf"));
    ASSERT_TRUE(eventually([&] { return again->done; }));
    EXPECT_EQ(again->value, options("raf"));
}

TEST(RemoteFilterOptionsCacheTests, ANinthAnswerEmptiesTheCacheFirst) {
    RemoteFilterOptionsCache cache;
    ScriptedFetch fetch;
    for (int i = 1; i <= 9; ++i) {
        const auto outcome = ask(cache, keyFor(i), fetch);
        ASSERT_TRUE(eventually([&] { return fetch.requests.size() == std::size_t(i); }));
        fetch.requests.back()->answer->setValue(options(std::to_string(i)));
        ASSERT_TRUE(eventually([&] { return outcome->done; }));
        // The count climbs from 1 to 8; storing the ninth answer clears those eight first and
        // leaves 1.
        EXPECT_EQ(cache.answerCount(), i <= 8 ? std::size_t(i) : 1u);
    }
    EXPECT_TRUE(cache.holdsAnswer(keyFor(9)));
    EXPECT_FALSE(cache.holdsAnswer(keyFor(8)));
}

// The script is declared outside the inner block because its request is answered after the cache
// is gone.
TEST(RemoteFilterOptionsCacheTests, ARequestOutlivingItsCacheEndsCancelled) {
    ScriptedFetch fetch;
    std::shared_ptr<Outcome> outcome;
    {
        RemoteFilterOptionsCache cache;
        outcome = ask(cache, keyFor(1), fetch);
        ASSERT_TRUE(eventually([&] { return fetch.requests.size() == 1; }));
    }
    EXPECT_TRUE(fetch.requests[0]->token.isCancelled());
    fetch.requests[0]->answer->setValue(options("dng"));
    ASSERT_TRUE(eventually([&] { return outcome->done; }));
    EXPECT_TRUE(isCancellation(outcome->error));
}

}  // namespace
}  // namespace pax
