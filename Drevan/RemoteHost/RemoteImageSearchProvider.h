#pragma once

// Find by photo for a paired device: the provider of ranked hits for a photo
// of the library or for a small JPEG the device sent, the check that JPEG
// passes first, and the short-lived file it is analysed from.

#include "Database/Photo.h"
#include "Database/SearchTypes.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pax {

class LibraryStore;

struct RemoteImageSearchProvider {
    // Nothing: the similarity search cannot serve the query yet (an empty list is an answer).
    using Hits = std::optional<std::vector<ScoredID>>;
    using Scope = std::optional<std::int64_t>;
    using Folder = std::optional<std::string>;

    std::function<QCoro::Task<Hits>(Photo, Scope, Folder)> indexed;
    std::function<QCoro::Task<Hits>(std::filesystem::path, Scope, Folder)> uploaded;

    // Over the library's similarity search, with the request's Photos-library choice.
    static RemoteImageSearchProvider library(LibraryStore& store, std::optional<bool> includePhotosLibrary);
    // One JPEG image of 1 to 32,768 bytes, each side 1 to 1,024 pixels; the header alone is read.
    static bool isAcceptableQueryJPEG(std::span<const std::uint8_t> bytes);
};

// Runs `body` with a file holding `jpeg`: "paxellon-image-query-<UUID>.jpg",
// mode 0600, created new (never through a link) in a private folder made
// under `folder`. The file and its folder are removed however the body ends,
// also when the waiting coroutine is destroyed. A file that cannot be written
// throws.
QCoro::Task<RemoteImageSearchProvider::Hits> withQueryImageFile(
    std::filesystem::path folder, std::vector<std::uint8_t> jpeg,
    std::function<QCoro::Task<RemoteImageSearchProvider::Hits>(std::filesystem::path)> body);

}  // namespace pax
