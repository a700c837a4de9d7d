#pragma once

// What a remote library tab shows: one archive, a folder of an archive, a
// collection, or everything. Equal when the case and all its values are.

#include <cstdint>
#include <string>
#include <variant>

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

    std::variant<All, Archive, Folder, Collection> value;

    static LibraryScope archive(std::int64_t id, std::string name) { return {Archive{id, std::move(name)}}; }
    static LibraryScope folder(std::int64_t archiveID, std::string archiveName, std::string path) {
        return {Folder{archiveID, std::move(archiveName), std::move(path)}};
    }
    static LibraryScope collection(std::int64_t id, std::string name) {
        return {Collection{id, std::move(name)}};
    }
    static LibraryScope all() { return {All{}}; }

    const Archive* asArchive() const { return std::get_if<Archive>(&value); }
    const Folder* asFolder() const { return std::get_if<Folder>(&value); }
    bool operator==(const LibraryScope&) const = default;
};

}  // namespace pax
