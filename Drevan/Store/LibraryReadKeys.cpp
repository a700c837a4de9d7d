/*
 * Prices and hashes the keys under which library counts and filter choices are cached. Costs are
 * estimates built from list lengths and UTF-8 text lengths, while a hash runs the fields of a key
 * one after another through a single running seed. The two sort helpers bring ids and texts into
 * one order, so that the same selection made in a different order gives an equal key and an equal
 * hash.
 */
#include "Store/LibraryReadKeys.h"

#include "Platform/Hash.h"
#include "Store/RevisionReadCache.h"

#include <QHashFunctions>

#include <algorithm>

namespace pax {

namespace {

std::int64_t utf8Length(const QString& text) {
    return text.toUtf8().size();
}

// An absent list and an empty list both cost 0, although they make different keys.
std::int64_t listCost(const ReadKeyTexts& texts) {
    return texts ? estimatedStringListCost(*texts) : 0;
}

// Three roots and the folder "2024" cost 256 + 3 * 8 + 2 * 4 = 288; with neither, the flat 256
// remains.
std::int64_t rootsAndFolderCost(const ReadKeyIDs& roots, const std::optional<QString>& folder) {
    std::int64_t cost = 256;
    if (roots) cost += 8 * static_cast<std::int64_t>(roots->size());
    if (folder) cost += 2 * utf8Length(*folder);
    return cost;
}

// An optional field adds a marker, then its value when present; a list adds
// its length, then its elements.
struct KeyHasher {
    std::size_t seed = 0;

    void add(std::int64_t value) { hashCombine(seed, value); }
    void add(bool value) { hashCombine(seed, value); }
    void add(const std::string& value) { hashCombine(seed, value); }
    void add(const QString& value) { hashCombine(seed, static_cast<std::size_t>(qHash(value))); }
    void add(const Date& value) {
        hashCombine(seed, static_cast<std::int64_t>(value.time_since_epoch().count()));
    }
    template <class T>
    void add(const std::vector<T>& values) {
        // The length keeps neighbouring lists apart: "a" then "b", "c" would otherwise feed the
        // same texts in the same order as "a", "b" then "c".
        add(static_cast<std::int64_t>(values.size()));
        for (const auto& value : values) add(value);
    }
    template <class T>
    void add(const std::optional<T>& value) {
        add(value.has_value());
        if (value) add(*value);
    }
};

}  // namespace

ReadCacheOverloadedError::ReadCacheOverloadedError()
    : Error("The library is busy with other reads. Try again in a moment.") {}

std::int64_t estimatedStringListCost(const std::vector<QString>& texts) {
    std::int64_t cost = 0;
    for (const auto& text : texts) cost += 64 + 2 * utf8Length(text);
    return cost;
}

std::int64_t LibraryCountReadKey::estimatedCost() const {
    return rootsAndFolderCost(roots, folder) + listCost(extensions) + listCost(cameras) + listCost(lenses) +
           listCost(tags);
}

std::int64_t LibraryCatalogReadKey::estimatedCost() const {
    return rootsAndFolderCost(roots, folder) + 2 * utf8Length(kind);
}

std::int64_t LibraryFilterCatalog::estimatedCost() const {
    return estimatedStringListCost(extensions) + estimatedStringListCost(cameras) +
           estimatedStringListCost(lenses) + estimatedStringListCost(tags);
}

LibraryCountReadFailure::LibraryCountReadFailure(std::int64_t fallback)
    : Error("Part of the count could not be read."), fallback_(fallback) {}

// Duplicates stay: 2, 1, 2 becomes 1, 2, 2, which does not equal 1, 2.
std::vector<std::int64_t> sortedIDs(std::vector<std::int64_t> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<QString> sortedTexts(std::vector<QString> texts) {
    std::sort(texts.begin(), texts.end());
    return texts;
}

}  // namespace pax

// Equality compares all fields, so a field left out here would cause more collisions, not wrong
// matches.
std::size_t std::hash<pax::LibraryCountReadKey>::operator()(const pax::LibraryCountReadKey& key) const {
    pax::KeyHasher hasher;
    hasher.add(key.database);
    hasher.add(key.roots);
    hasher.add(key.scope);
    hasher.add(key.folder);
    hasher.add(key.collection);
    hasher.add(key.collectionRevision);
    hasher.add(key.duplicates);
    hasher.add(key.extensions);
    hasher.add(key.cameras);
    hasher.add(key.lenses);
    hasher.add(key.after);
    hasher.add(key.before);
    hasher.add(key.tags);
    hasher.add(key.media);
    return hasher.seed;
}

std::size_t std::hash<pax::LibraryCatalogReadKey>::operator()(const pax::LibraryCatalogReadKey& key) const {
    pax::KeyHasher hasher;
    hasher.add(key.database);
    hasher.add(key.kind);
    hasher.add(key.roots);
    hasher.add(key.scope);
    hasher.add(key.folder);
    hasher.add(key.collection);
    hasher.add(key.collectionRevision);
    return hasher.seed;
}
