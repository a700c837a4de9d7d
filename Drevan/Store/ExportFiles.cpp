/*
 * Copies originals, temporary files and bytes into a folder through a FilePublisher and answers
 * the published path or nothing. copyOriginal, copyFile and writeBytes run inside attempt, which
 * turns an Error into a logged empty answer, and copyInto and writeInto wrap the latter two with a
 * publisher of their own. prepareOriginal stops one step earlier and hands over an unpublished
 * partial.
 */
#include "Store/ExportFiles.h"

#include "Platform/Cancellation.h"
#include "Platform/FilePublisher.h"
#include "Platform/Logging.h"
#include "Platform/UniqueFd.h"
#include "Sources/OpenBeneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <string>

namespace pax::exportfiles {

namespace {

struct NameParts {
    std::string base;
    std::string extension;  // without the dot; may be empty
};

NameParts split(const std::string& name) {
    const auto dot = name.rfind('.');
    // The last dot divides the name: "scan.tar.gz" gives "scan.tar" and "gz". A leading dot
    // doesn't divide, so ".profile" is all base and its second form is ".profile-2".
    if (dot == std::string::npos || dot == 0) return {name, {}};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string numbered(const NameParts& parts, std::int64_t n) {
    std::string name = parts.base + "-" + std::to_string(n);
    if (!parts.extension.empty()) name += "." + parts.extension;
    return name;
}

std::function<void(std::int64_t)>& copyProgressHook() {
    // One hook for the whole process, read at each copy of an original.
    static std::function<void(std::int64_t)> hook;
    return hook;
}

template <class Publish>
std::optional<std::string> attempt(std::string_view name, Publish publish) {
    try {
        return publish().string();
    } catch (const CancelledError&) {
        // Cancellation goes on to the caller as an exception, so it isn't mistaken for a file that
        // merely failed.
        throw;
    } catch (const Error& error) {
        qCInfo(lcStore) << "a file was not exported:" << QString::fromStdString(std::string(name))
                        << error.what();
    }
    return std::nullopt;
}

}  // namespace

std::string safeComponent(std::string_view name) {
    std::string result;
    result.reserve(name.size());
    for (const char c : name) {
        // A NUL would cut the name short where it is passed on as a C string.
        if (c == '\0') continue;
        result.push_back(c == '/' ? '-' : c);
    }
    // These would name nothing, the folder itself or its parent; with the prefix they become the
    // ordinary names "_", "_." and "_..".
    if (result.empty() || result == "." || result == "..") result.insert(result.begin(), '_');
    return result;
}

std::string uniqueDestination(std::string_view requested, const std::string& folder) {
    const std::string name = safeComponent(requested);
    const NameParts parts = split(name);
    for (std::int64_t n = 1;; ++n) {
        const std::string candidate = folder + "/" + (n == 1 ? name : numbered(parts, n));
        struct stat status {};
        // The name is free only at this moment, since nothing is created to reserve it. With
        // "a.jpg" and "a-2.jpg" present, n reaches 3 and the answer is "a-3.jpg".
        if (::lstat(candidate.c_str(), &status) != 0 && errno == ENOENT) return candidate;
    }
}

std::optional<std::string> makeChildFolder(const std::string& parent, std::string_view requested) {
    const std::string name = safeComponent(requested);
    UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return std::nullopt;
    // An existing entry isn't yet a success: it may be a file or a link, which the check below
    // tells apart. Both calls use the open descriptor, so they act on the same folder even if the
    // parent is renamed in between.
    if (::mkdirat(folder.get(), name.c_str(), 0755) != 0 && errno != EEXIST) return std::nullopt;
    struct stat status {};
    if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode))
        return std::nullopt;
    return parent + "/" + name;
}

std::optional<std::string> copyOriginal(FilePublisher& into, const std::string& root,
                                        const std::string& relativePath, std::string_view name,
                                        const CancellationToken* cancellation) {
    return attempt(name, [&] {
        // Opened before the partial is begun, so an original that can't be opened starts nothing
        // in the destination.
        const UniqueFd source = openBeneath(root, relativePath);
        auto partial = into.begin(safeComponent(name));
        partial.copyFrom(source.get(), cancellation, copyProgressHook());
        return partial.publish();
    });
}

std::optional<FilePublisher::Partial> prepareOriginal(FilePublisher& into, const std::string& root,
                                                      const std::string& relativePath,
                                                      std::string_view name) {
    try {
        const UniqueFd source = openBeneath(root, relativePath);
        auto partial = into.begin(safeComponent(name));
        // No token is passed, so this copy can't be cancelled through one, unlike copyOriginal's.
        partial.copyFrom(source.get(), nullptr, copyProgressHook());
        partial.flush();
        return partial;
    } catch (const Error& error) {
        qCInfo(lcStore) << "a file was not exported:" << QString::fromStdString(std::string(name))
                        << error.what();
    }
    return std::nullopt;
}

void setCopyProgressForTesting(std::function<void(std::int64_t)> observer) {
    copyProgressHook() = std::move(observer);
}

std::optional<std::string> copyFile(FilePublisher& into, const std::string& source, std::string_view name,
                                    const CancellationToken* cancellation) {
    return attempt(name, [&] {
        const UniqueFd file = openRegularFile(source);
        return into.publishCopy(file.get(), safeComponent(name), {}, cancellation);
    });
}

std::optional<std::string> writeBytes(FilePublisher& into, std::span<const std::uint8_t> bytes,
                                      std::string_view name) {
    return attempt(name, [&] { return into.publishBytes(bytes, safeComponent(name)); });
}

std::optional<std::string> copyInto(const std::string& source, std::string_view name,
                                    const std::string& folder) {
    try {
        // An Error in the copy itself is already caught by attempt; the handler below is for a
        // publisher that can't be made.
        FilePublisher publisher(folder);
        return copyFile(publisher, source, name);
    } catch (const Error& error) {
        qCInfo(lcStore) << "a destination folder could not be opened:" << error.what();
    }
    return std::nullopt;
}

std::optional<std::string> writeInto(std::span<const std::uint8_t> bytes, std::string_view name,
                                     const std::string& folder) {
    try {
        FilePublisher publisher(folder);
        return writeBytes(publisher, bytes, name);
    } catch (const Error& error) {
        qCInfo(lcStore) << "a destination folder could not be opened:" << error.what();
    }
    return std::nullopt;
}

}  // namespace pax::exportfiles
