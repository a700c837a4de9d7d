// The frames behind a stack's key photo, for the views that split or open a stack.

#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Platform/Coroutines.h"
#include "Platform/Logging.h"
#include "Platform/ThreadPools.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"

namespace pax {

ScopedTask<std::vector<Photo>> LibraryStore::stackMembers(Photo photo) {
    assertMainThread();
    const auto database = db_;
    if (!database || !photo.stackId) co_return std::vector<Photo>{};
    // A video's frame stack is always its own; a still's burst only while stacks are shown.
    const bool still = !photo.videoTimeSeconds.has_value();
    if (still && !(settings_.burstStacking() && !settings_.showDuplicates())) co_return std::vector<Photo>{};
    const std::int64_t stackID = *photo.stackId;
    try {
        auto frames = co_await database->stackMembersAsync(stackID);
        for (auto& frame : frames) frame.embedding.reset();
        co_return frames;
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "stack members could not be read:" << error.what();
    }
    co_return std::vector<Photo>{};
}

}  // namespace pax
