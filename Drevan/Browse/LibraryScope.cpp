/*
 * Derives three things from a scope's variant: a hash for use in keys, the fields a request
 * carries, and the trail of scopes leading down to it. The hash takes folder paths exactly as
 * stored, while the other two pass them through FolderTree::normalizedPath first.
 */
#include "Browse/LibraryScope.h"

#include "PaxellonKit/Core/FolderMessages.h"
#include "Platform/Hash.h"

namespace pax {

std::size_t LibraryScope::hash() const {
    std::size_t seed = 0;
    // The case number keeps an archive and a collection with equal id and name apart. Names are
    // hashed because operator== compares them, so two scopes that samePlace() matches may still
    // hash differently.
    hashCombine(seed, value.index());
    std::visit(
        [&seed](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, Archive> || std::is_same_v<T, Collection>) {
                hashCombine(seed, payload.id);
                hashCombine(seed, payload.name);
            } else if constexpr (std::is_same_v<T, Folder>) {
                hashCombine(seed, payload.archiveID);
                hashCombine(seed, payload.archiveName);
                hashCombine(seed, payload.path);
            }
        },
        value);
    return seed;
}

LibraryScope::RequestFields LibraryScope::requestFields() const {
    RequestFields fields;
    if (const auto* archive = asArchive()) {
        fields.scope = archive->id;
    } else if (const auto* folder = asFolder()) {
        fields.scope = folder->archiveID;
        fields.folderPath = FolderTree::normalizedPath(folder->path);
    } else if (const auto* collection = asCollection()) {
        fields.collectionID = collection->id;
    }
    return fields;
}

std::vector<LibraryScope> LibraryScope::breadcrumbs() const {
    std::vector<LibraryScope> crumbs;
    if (asArchive()) {
        crumbs.push_back(*this);
    } else if (const auto* folder = asFolder()) {
        crumbs.push_back(LibraryScope::archive(folder->archiveID, folder->archiveName));
        const std::string path = FolderTree::normalizedPath(folder->path).value_or(std::string());
        std::string running;
        std::size_t start = 0;
        // For 2023//Rome the running path grows to 2023 and then 2023/Rome, the empty piece being
        // skipped. An empty path adds no folder, which leaves the archive alone.
        while (start <= path.size()) {
            const auto end = std::min(path.find('/', start), path.size());
            if (end > start) {
                if (!running.empty()) running += '/';
                running.append(path, start, end - start);
                crumbs.push_back(LibraryScope::folder(folder->archiveID, folder->archiveName, running));
            }
            start = end + 1;
        }
    }
    return crumbs;
}

}  // namespace pax
