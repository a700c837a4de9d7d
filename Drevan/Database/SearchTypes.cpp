#include "Database/SearchTypes.h"

#include "Database/Sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace pax {

SearchCancelledError::SearchCancelledError() : Error({}, "search read cancelled") {}

bool isInterruption(const DatabaseError& error) {
    return error.primaryResultCode() == SQLITE_INTERRUPT;
}

namespace {
const char* loadErrorName(SearchLoadError::Kind kind) {
    return kind == SearchLoadError::Kind::overCapacity ? "overCapacity" : "invalidDimension";
}
}  // namespace

SearchLoadError::SearchLoadError(Kind kind) : Error({}, loadErrorName(kind)), kind_(kind) {}

SearchProjection SearchProjection::make(std::vector<std::int64_t> evidenceIDs,
                                        std::vector<std::int64_t> tileIDs,
                                        std::optional<SearchProjectionRevision> revision) {
    SearchProjection projection;
    projection.revision = std::move(revision);
    const auto count = static_cast<std::int64_t>(evidenceIDs.size());
    projection.count = count;
    bool dense = count > 0 && evidenceIDs.front() > 0 &&
                 std::none_of(tileIDs.begin(), tileIDs.end(), [](std::int64_t tile) { return tile == 0; });
    if (dense) {
        // Both ids are positive, so the difference cannot overflow.
        const std::int64_t span = evidenceIDs.back() - evidenceIDs.front();
        dense = span < 2 * count;
    }
    if (dense) {
        Dense storage;
        storage.firstID = evidenceIDs.front();
        storage.tiles.assign(static_cast<std::size_t>(evidenceIDs.back() - evidenceIDs.front() + 1), 0);
        for (std::size_t i = 0; i < evidenceIDs.size(); ++i)
            storage.tiles[static_cast<std::size_t>(evidenceIDs[i] - storage.firstID)] = tileIDs[i];
        projection.retainedBytes = 8 * static_cast<std::int64_t>(storage.tiles.size());
        projection.storage = std::move(storage);
    } else {
        projection.retainedBytes = 16 * count;
        projection.storage = Sparse{std::move(evidenceIDs), std::move(tileIDs)};
    }
    return projection;
}

std::optional<std::int64_t> SearchProjection::tile(std::int64_t evidenceID) const {
    if (const auto* dense = std::get_if<Dense>(&storage)) {
        if (evidenceID < dense->firstID) return std::nullopt;
        const auto index = static_cast<std::uint64_t>(evidenceID - dense->firstID);
        if (index >= dense->tiles.size() || dense->tiles[index] == 0) return std::nullopt;
        return dense->tiles[index];
    }
    const auto& sparse = std::get<Sparse>(storage);
    const auto it = std::lower_bound(sparse.ids.begin(), sparse.ids.end(), evidenceID);
    if (it == sparse.ids.end() || *it != evidenceID) return std::nullopt;
    return sparse.tiles[static_cast<std::size_t>(it - sparse.ids.begin())];
}

namespace ExternalImageQuery {
std::vector<float> floatVector(std::span<const std::uint8_t> bytes) {
    return widenStoredHalfs(bytes);
}

std::vector<float> floatVector(const std::optional<std::vector<std::uint8_t>>& bytes) {
    if (!bytes) return {};
    return floatVector(std::span<const std::uint8_t>(*bytes));
}
}  // namespace ExternalImageQuery

// ---- vector store files ------------------------------------------------------

namespace {

constexpr std::array<char, 4> kVectorMagic{'P', 'X', 'V', '1'};
constexpr std::array<char, 4> kInvertedMagic{'P', 'X', 'I', '1'};
// Coarse lists keyed by the signs of the first dimensions: cheap to build in one
// pass, and enough to keep a probe away from most of a large store.
constexpr int kInvertedSignBits = 8;

[[noreturn]] void throwFileError(const std::filesystem::path& path, int code) {
    throw FileSystemError("The search index could not be written.", path.string(), code,
                          std::generic_category().message(code));
}

class OutputFile {
public:
    explicit OutputFile(std::filesystem::path path) : path_(std::move(path)) {
        stream_.open(path_, std::ios::binary | std::ios::trunc);
        if (!stream_) throwFileError(path_, errno ? errno : EIO);
    }
    void write(const void* data, std::size_t size) {
        stream_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!stream_) throwFileError(path_, errno ? errno : EIO);
    }
    template <class T>
    void writeValue(T value) {
        write(&value, sizeof value);
    }
    void close() {
        stream_.close();
        if (!stream_) throwFileError(path_, errno ? errno : EIO);
    }

private:
    std::filesystem::path path_;
    std::ofstream stream_;
};

std::filesystem::path withSuffix(const std::filesystem::path& path, const char* suffix) {
    auto result = path;
    result += suffix;
    return result;
}

void appendFile(OutputFile& out, const std::filesystem::path& from) {
    std::ifstream in(from, std::ios::binary);
    if (!in) throwFileError(from, errno ? errno : EIO);
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0) out.write(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) throwFileError(from, errno ? errno : EIO);
}

void replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    std::filesystem::rename(from, to, error);
    if (error) throwFileError(to, error.value());
}

}  // namespace

std::filesystem::path EmbeddingIndex::invertedFilePath() const {
    return withSuffix(path, ".ivf");
}

void EmbeddingIndex::rebuild(const RowSource& source, std::int64_t flatLimit, EmbeddingIndex& store) {
    const auto rowBytes = static_cast<std::size_t>(2 * store.dim);
    const auto tmpPath = withSuffix(store.path, ".tmp");
    const auto idsPath = withSuffix(store.path, ".ids.tmp");
    const auto bodyPath = withSuffix(store.path, ".body.tmp");
    struct Cleanup {
        std::vector<std::filesystem::path> paths;
        ~Cleanup() {
            std::error_code ignored;
            for (const auto& p : paths) std::filesystem::remove(p, ignored);
        }
    } cleanup{{tmpPath, idsPath, bodyPath}};

    const int buckets = 1 << kInvertedSignBits;
    std::vector<std::vector<std::uint32_t>> lists(static_cast<std::size_t>(buckets));
    std::uint64_t count = 0;
    {
        OutputFile ids(idsPath);
        OutputFile body(bodyPath);
        while (auto row = source()) {
            if (row->second.size() != rowBytes) continue;
            ids.writeValue<std::int64_t>(row->first);
            body.write(row->second.data(), rowBytes);
            unsigned bucket = 0;
            for (int bit = 0; bit < kInvertedSignBits && bit < store.dim; ++bit)
                if (row->second[static_cast<std::size_t>(2 * bit + 1)] & 0x80) bucket |= 1u << bit;
            lists[bucket].push_back(static_cast<std::uint32_t>(count));
            ++count;
        }
        ids.close();
        body.close();
    }
    {
        OutputFile out(tmpPath);
        out.write(kVectorMagic.data(), kVectorMagic.size());
        out.writeValue<std::int64_t>(store.dim);
        out.writeValue<std::uint64_t>(count);
        appendFile(out, idsPath);
        appendFile(out, bodyPath);
        out.close();
    }
    replaceFile(tmpPath, store.path);

    const auto ivfPath = store.invertedFilePath();
    if (static_cast<std::int64_t>(count) > flatLimit) {
        const auto ivfTmp = withSuffix(ivfPath, ".tmp");
        cleanup.paths.push_back(ivfTmp);
        OutputFile out(ivfTmp);
        out.write(kInvertedMagic.data(), kInvertedMagic.size());
        out.writeValue<std::int32_t>(buckets);
        for (const auto& list : lists) {
            out.writeValue<std::uint64_t>(list.size());
            if (!list.empty()) out.write(list.data(), list.size() * sizeof(std::uint32_t));
        }
        out.close();
        replaceFile(ivfTmp, ivfPath);
    } else {
        std::error_code error;
        std::filesystem::remove(ivfPath, error);
        if (error) throwFileError(ivfPath, error.value());
    }
}

std::vector<std::int64_t> EmbeddingIndex::readIDs() const {
    std::ifstream in(path, std::ios::binary);
    if (!in) throwFileError(path, errno ? errno : ENOENT);
    std::array<char, 4> magic{};
    std::int64_t dimension = 0;
    std::uint64_t count = 0;
    in.read(magic.data(), 4);
    in.read(reinterpret_cast<char*>(&dimension), sizeof dimension);
    in.read(reinterpret_cast<char*>(&count), sizeof count);
    if (!in || magic != kVectorMagic) throwFileError(path, EILSEQ);
    std::vector<std::int64_t> ids(count);
    in.read(reinterpret_cast<char*>(ids.data()), static_cast<std::streamsize>(count * sizeof(std::int64_t)));
    if (!in) throwFileError(path, EILSEQ);
    return ids;
}

}  // namespace pax
