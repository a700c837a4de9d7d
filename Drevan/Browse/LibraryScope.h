#pragma once

// What part of a paired host's library a remote browse, search, filter
// choices or folder listing covers: everything, one archive, a folder of an
// archive, or a collection. A plain value used inside cache keys: equal when
// the case and every value are, with no normalisation (folder paths that
// differ only by a leading or trailing "/" are different scopes). Paths are
// normalised only where they are used: request fields and breadcrumbs.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pax {

struct LibraryScope {
    struct Archive {
        std::int64_t id = 0;
        std::string name;
        bool operator==(const Archive&) const = default;
    };
    struct Folder {
        std::int64_t archiveID = 0;
        std::string archiveName;
        std::string path;
        bool operator==(const Folder&) const = default;
    };
    struct Collection {
        std::int64_t id = 0;
        std::string name;
        bool operator==(const Collection&) const = default;
    };
    struct All {
        bool operator==(const All&) const = default;
    };

    // The three fields a request naming a scope carries; absent ones are left out.
    struct RequestFields {
        std::optional<std::int64_t> scope;  // the archive id
        std::optional<std::string> folderPath;
        std::optional<std::int64_t> collectionID;
        bool operator==(const RequestFields&) const = default;
    };

    // The case order is the hash's case number: all 0, archive 1, folder 2, collection 3.
    std::variant<All, Archive, Folder, Collection> value;

    static LibraryScope archive(std::int64_t id, std::string name) { return {Archive{id, std::move(name)}}; }
    static LibraryScope folder(std::int64_t archiveID, std::string archiveName, std::string path) {
        return {Folder{archiveID, std::move(archiveName), std::move(path)}};
    }
    static LibraryScope collection(std::int64_t id, std::string name) {
        return {Collection{id, std::move(name)}};
    }
    static LibraryScope all() { return {All{}}; }

    bool isAll() const { return std::holds_alternative<All>(value); }
    const Archive* asArchive() const { return std::get_if<Archive>(&value); }
    const Folder* asFolder() const { return std::get_if<Folder>(&value); }
    const Collection* asCollection() const { return std::get_if<Collection>(&value); }
    bool operator==(const LibraryScope&) const = default;
    // The same part of the library whatever its names say: the case and what
    // a request names (a collection or archive renamed is still that place).
    bool samePlace(const LibraryScope& other) const {
        return value.index() == other.value.index() && requestFields() == other.requestFields();
    }

    // The case number, then every value in declaration order.
    std::size_t hash() const;
    // A folder's path with "/" trimmed at both ends (absent when nothing is left).
    RequestFields requestFields() const;
    // From the archive down to this scope: empty for all and collections; an
    // archive alone; a folder's archive, then one folder per path component
    // (empty components dropped), the last being the folder itself.
    std::vector<LibraryScope> breadcrumbs() const;
};

inline std::size_t qHash(const LibraryScope& scope, std::size_t seed = 0) noexcept {
    return scope.hash() ^ seed;
}

}  // namespace pax

template <>
struct std::hash<pax::LibraryScope> {
    std::size_t operator()(const pax::LibraryScope& scope) const noexcept { return scope.hash(); }
};
