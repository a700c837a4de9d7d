/*
 * Wraps the library's similarity search in two coroutine closures, one for an indexed photo and
 * one for an image file on disk. withQueryImageFile supplies that file: it writes the JPEG into a
 * fresh folder, runs the given body on the path and lets a scope guard delete the folder
 * afterwards. The size and format check is separate and is not called on the way, so a caller has
 * to make it first.
 */
#include "RemoteHost/RemoteImageSearchProvider.h"

#include "Platform/Error.h"
#include "Platform/Uuid.h"
#include "Previews/QueryImage.h"
#include "Store/LibraryStore.h"

#include <QPointer>
#include <QString>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace pax {

namespace {

// The private folder and the file in it, removed when this goes.
struct QueryFolder {
    // Stays empty until mkdtemp has succeeded, so a failed creation leaves the destructor nothing
    // to remove.
    std::filesystem::path folder;
    ~QueryFolder() {
        // The error_code overload is used because a removal failure must not throw out of a
        // destructor.
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
};

// write may take fewer bytes than offered, so the loop goes on from the count so far. A zero step
// is treated as a failure, since repeating it might never end.
void writeAll(int descriptor, const std::vector<std::uint8_t>& bytes, const std::filesystem::path& file) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const auto step = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (step < 0 && errno == EINTR) continue;
        if (step <= 0)
            throw Error("the query image could not be written", file.string() + ": " + std::strerror(errno));
        written += static_cast<std::size_t>(step);
    }
}

}  // namespace

RemoteImageSearchProvider RemoteImageSearchProvider::library(LibraryStore& store,
                                                             std::optional<bool> includePhotosLibrary) {
    // The closures can outlive the store; a QPointer turns null when its object is destroyed, and
    // the query then answers nothing.
    QPointer<LibraryStore> held(&store);
    RemoteImageSearchProvider provider;
    provider.indexed = [held, includePhotosLibrary](Photo photo, Scope scope,
                                                    Folder folder) -> QCoro::Task<Hits> {
        if (!held) co_return std::nullopt;
        co_return co_await held->searchSimilarToPhoto(std::move(photo), scope, std::move(folder),
                                                      includePhotosLibrary);
    };
    provider.uploaded = [held, includePhotosLibrary](std::filesystem::path file, Scope scope,
                                                     Folder folder) -> QCoro::Task<Hits> {
        if (!held) co_return std::nullopt;
        const auto url = QUrl::fromLocalFile(QString::fromStdString(file.string()));
        co_return co_await held->searchSimilarToImageFile(url, scope, std::move(folder),
                                                          includePhotosLibrary);
    };
    return provider;
}

bool RemoteImageSearchProvider::isAcceptableQueryJPEG(std::span<const std::uint8_t> bytes) {
    // The qualifier matters: the bare name would find this member and recurse.
    return pax::isAcceptableQueryJPEG(bytes);
}

QCoro::Task<RemoteImageSearchProvider::Hits> withQueryImageFile(
    std::filesystem::path folder, std::vector<std::uint8_t> jpeg,
    std::function<QCoro::Task<RemoteImageSearchProvider::Hits>(std::filesystem::path)> body) {
    // Declared before anything is created, so each throw below still removes what exists by then.
    QueryFolder held;
    std::string pattern = (folder / "paxellon-image-query-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw Error("the query image could not be written", pattern + ": " + std::strerror(errno));
    held.folder = pattern;
    const auto file = held.folder / ("paxellon-image-query-" + makeUuidString() + ".jpg");
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        throw Error("the query image could not be written", file.string() + ": " + std::strerror(errno));
    // The descriptor has no guard of its own, so a failed write closes it here before passing the
    // error on.
    try {
        writeAll(descriptor, jpeg, file);
    } catch (...) {
        ::close(descriptor);
        throw;
    }
    // Closed before the body runs, and checked, because close can report a write error that write
    // did not.
    if (::close(descriptor) != 0)
        throw Error("the query image could not be written", file.string() + ": " + std::strerror(errno));
    // Awaited here instead of returning the body's task, which keeps the folder guard alive until
    // the body has finished with the file.
    co_return co_await body(file);
}

}  // namespace pax
