#pragma once

// Keys and values of the store's revision read caches: one count read, one
// filter-choice read, and the four-list filter catalogue served to remote
// clients. Plain values; equality and hashing cover every field in order, and
// each key estimates the bytes a cache is charged for holding it.

#include "Platform/Date.h"
#include "Platform/Error.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pax {

using ReadKeyIDs = std::optional<std::vector<std::int64_t>>;
using ReadKeyTexts = std::optional<std::vector<QString>>;

// Sum over the texts of 64 + twice their UTF-8 length.
std::int64_t estimatedStringListCost(const std::vector<QString>& texts);

struct LibraryCountReadKey {
    std::string database;  // the open database's read-cache identity
    ReadKeyIDs roots;      // sorted ascending; absent: no restriction
    std::optional<std::int64_t> scope;
    std::optional<QString> folder;
    std::optional<std::int64_t> collection;
    std::optional<std::int64_t> collectionRevision;
    bool duplicates = false;
    ReadKeyTexts extensions;  // each list sorted; absent: filter not in effect
    ReadKeyTexts cameras;
    ReadKeyTexts lenses;
    std::optional<Date> after;
    std::optional<Date> before;
    ReadKeyTexts tags;
    QString media = QStringLiteral("all");

    std::int64_t estimatedCost() const;
    friend bool operator==(const LibraryCountReadKey&, const LibraryCountReadKey&) = default;
};

struct LibraryCatalogReadKey {
    std::string database;
    QString kind;  // "extensions", "cameras", "lenses" or "remote"
    ReadKeyIDs roots;
    std::optional<std::int64_t> scope;
    std::optional<QString> folder;
    std::optional<std::int64_t> collection;
    std::optional<std::int64_t> collectionRevision;

    std::int64_t estimatedCost() const;
    friend bool operator==(const LibraryCatalogReadKey&, const LibraryCatalogReadKey&) = default;
};

struct LibraryFilterCatalog {
    std::vector<QString> extensions;
    std::vector<QString> cameras;
    std::vector<QString> lenses;
    std::vector<QString> tags;

    std::int64_t estimatedCost() const;
    friend bool operator==(const LibraryFilterCatalog&, const LibraryFilterCatalog&) = default;
};

// A count of which one database read failed; `fallback` is the sum of the
// reads that succeeded, and readers show it as the count.
class LibraryCountReadFailure : public Error {
public:
    explicit LibraryCountReadFailure(std::int64_t fallback);
    std::int64_t fallback() const { return fallback_; }

private:
    std::int64_t fallback_;
};

// Sorted copies, as every key builder stores its lists.
std::vector<std::int64_t> sortedIDs(std::vector<std::int64_t> ids);
std::vector<QString> sortedTexts(std::vector<QString> texts);

}  // namespace pax

template <>
struct std::hash<pax::LibraryCountReadKey> {
    std::size_t operator()(const pax::LibraryCountReadKey& key) const;
};
template <>
struct std::hash<pax::LibraryCatalogReadKey> {
    std::size_t operator()(const pax::LibraryCatalogReadKey& key) const;
};
