// Storage figures of archives and folders, the data folder's size, clearing
// previews and the space a compaction would free.

#include "Database/DataFolder.h"
#include "Platform/Coroutines.h"
#include "Store/LibraryStore.h"

#include <filesystem>

namespace pax {

std::int64_t LibraryStore::folderUsageBytes(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error);
    if (error) return 0;
    std::int64_t total = 0;
    for (auto end = fs::recursive_directory_iterator(); walk != end; walk.increment(error)) {
        if (error) {
            error.clear();
            continue;
        }
        std::error_code entryError;
        // Links are counted as themselves, never followed.
        if (!walk->is_regular_file(entryError) || walk->is_symlink(entryError)) continue;
        const auto size = walk->file_size(entryError);
        if (!entryError) total += static_cast<std::int64_t>(size);
    }
    return total;
}

QCoro::Task<std::int64_t> LibraryStore::appDataUsageBytes() {
    auto measure = [] {
        try {
            return folderUsageBytes(applicationDataDirectory());
        } catch (const std::exception&) {
            return std::int64_t{0};
        }
    };
    co_return co_await runOnPool(Pool::background, measure);
}

}  // namespace pax
