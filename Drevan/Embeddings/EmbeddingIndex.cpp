/*
 * Stores half-precision vectors by record ID in a base file, with an optional cluster sidecar that
 * narrows searches and a delta file for rows added since the last rebuild. open() maps and checks
 * the base, takes the sidecar only if it fits that base, then loads the delta; search() scores
 * base and delta into one top list. rebuild() and appendDelta() change only files on disk, writing
 * temporaries that are renamed into place, so an instance sees new data only after open(), or
 * reloadingDelta() for the delta alone. Base and delta share one layout: a 16-byte header (row
 * count, dimension, tag), all IDs, then all vectors.
 */
#include "Embeddings/EmbeddingIndex.h"

#include "Database/SearchTopK.h"
#include "Platform/HalfFloat.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>

namespace pax {

namespace {

// Output is gathered in memory and written once it reaches this many bytes. With 1,000-byte rows
// that is one write per 4,000 rows.
constexpr std::size_t kFlushBytes = 4000000;
// Rows scored per step of a full scan. It sets the size of the score buffer and also how often a
// scan looks at its cancellation token.
constexpr std::int64_t kScanBlock = 8192;
// First 8 bytes of a cluster file that belongs to a base with a nonzero tag; the 4-byte tag
// follows, so the block starts at byte 12.
constexpr char kEvidencePrefix[8] = {'Q', 'X', 'E', 'V', 'I', 'D', 'F', '2'};

// Guards stepHook, which is shared by every index in the process.
std::mutex hookLock;
std::function<void(std::string_view)> stepHook;

// Copies the hook under the lock and calls it after release, so a hook may itself call
// setStepHook() without deadlock. Whatever the hook throws leaves through the caller at the named
// point, which makes each step a place where a failure can be raised.
void step(std::string_view name) {
    std::function<void(std::string_view)> hook;
    {
        std::lock_guard guard(hookLock);
        hook = stepHook;
    }
    if (hook) hook(name);
}

[[noreturn]] void throwFileError(const std::filesystem::path& path, int code) {
    throw FileSystemError("The search index could not be written.", path.string(), code,
                          std::generic_category().message(code));
}

[[noreturn]] void throwCorrupt(const std::filesystem::path& path) {
    throw VectorStoreError(VectorStoreError::Kind::corrupt, path.string());
}

// Adds to the full name instead of replacing the extension: "a.vec" with "ids.tmp" gives
// "a.vec.ids.tmp". The temporary therefore stays in the same folder as its target, which the later
// rename relies on.
std::filesystem::path withExtension(const std::filesystem::path& path, const char* extension) {
    auto result = path;
    result += ".";
    result += extension;
    return result;
}

// For clean-up, where a file that is already gone is the normal case; the result of unlink is
// ignored.
void removeQuietly(const std::filesystem::path& path) {
    ::unlink(path.c_str());
}

// A file opened for writing; closed (errors ignored) when dropped.
class WriteFile {
public:
    // With `truncate` false an existing file keeps its contents, which syncFile() needs; either
    // way a missing file is created.
    explicit WriteFile(const std::filesystem::path& path, bool truncate = true) : path_(path) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0644);
        if (fd_ < 0) throwFileError(path_, errno);
    }
    WriteFile(const WriteFile&) = delete;
    WriteFile& operator=(const WriteFile&) = delete;
    ~WriteFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    void write(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        // write() may take fewer bytes than asked, so the loop moves on by what was accepted and
        // repeats. A size of zero writes nothing, so callers can flush an empty buffer.
        while (size > 0) {
            const auto written = ::write(fd_, bytes, size);
            if (written < 0) {
                if (errno == EINTR) continue;
                throwFileError(path_, errno);
            }
            bytes += written;
            size -= static_cast<std::size_t>(written);
        }
    }
    void write(const std::vector<std::uint8_t>& buffer) { write(buffer.data(), buffer.size()); }
    void sync() {
        if (::fsync(fd_) != 0) throwFileError(path_, errno);
    }
    // Reports a failed close, unlike the destructor.
    void close() {
        const int fd = fd_;
        // Cleared before the close so that the destructor cannot close the same number again,
        // which might by then belong to another file. An interrupted close counts as done, since
        // Linux has already released the descriptor.
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) throwFileError(path_, errno);
    }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

// Appends the value's bytes in the machine's own byte order, which read() below expects.
template <class T>
void append(std::vector<std::uint8_t>& buffer, T value) {
    const auto at = buffer.size();
    buffer.resize(at + sizeof value);
    std::memcpy(buffer.data() + at, &value, sizeof value);
}

// Copies through memcpy, so `at` needs no alignment. The range is not checked: callers compare the
// file size first.
template <class T>
T read(const std::uint8_t* bytes, std::size_t at) {
    T value;
    std::memcpy(&value, bytes + at, sizeof value);
    return value;
}

// Returns nothing when the file cannot be opened or read, and an empty vector for an empty file.
// The error code is stored only on failure and only if the caller passed a place for it.
std::optional<std::vector<std::uint8_t>> readWhole(const std::filesystem::path& path,
                                                   int* errorCode = nullptr) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errorCode) *errorCode = errno;
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    struct stat info {};
    // The reported size only reserves memory; the loop below reads until end of file, so a size
    // that is out of date does no harm.
    if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t chunk[65536];
    for (;;) {
        const auto got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errorCode) *errorCode = errno;
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    ::close(fd);
    return bytes;
}

// Puts `from` at `to` (rename replaces atomically) and makes the folder entry durable.
void replaceItem(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) throwFileError(to, errno);
    const auto folder = to.parent_path().empty() ? std::filesystem::path(".") : to.parent_path();
    // A rename is durable only once the folder itself is synchronised. Failure here is ignored,
    // because the new file is already in place under its name.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Size of a store file with n rows of d values, or nothing on overflow or out-of-range values.
std::optional<std::int64_t> expectedSize(std::int64_t n, std::int64_t d) {
    if (n < 0 || d < 1 || n >= (std::int64_t{1} << 60)) return std::nullopt;
    std::int64_t values;
    if (__builtin_mul_overflow(n, d, &values) || values >= (std::int64_t{1} << 62)) return std::nullopt;
    std::int64_t size;
    if (__builtin_add_overflow(16 + 8 * n, 2 * values, &size)) return std::nullopt;
    return size;
}

// Gives a value from 1 to 2^31-1. Zero is drawn again because it marks an untagged base, and the
// sign bit is masked off because open() refuses tags below 1 for an evidence index.
std::int32_t randomTag() {
    for (;;) {
        std::uint32_t value = 0;
        if (::getrandom(&value, sizeof value, 0) != sizeof value) continue;
        value &= 0x7fffffffu;
        if (value != 0) return static_cast<std::int32_t>(value);
    }
}

}  // namespace

// The first text is general; the second names the path and, when errorCode is not zero, the
// system's message for it. `corrupt` means the file was read but its contents were refused.
VectorStoreError::VectorStoreError(Kind kind, std::string path, int errorCode)
    : Error("The search index could not be read.",
            (kind == Kind::corrupt ? "corrupt vector store: " : "unreadable vector store: ") + path +
                (errorCode ? std::string(" (") + std::generic_category().message(errorCode) + ")"
                           : std::string())),
      kind_(kind),
      errorCode_(errorCode) {}

// Bytes of one file, backed either by a mapping or by `copy`, and valid as long as this object
// lives; holders share it through shared_ptr. An empty file gives size 0 and a null `bytes`, so
// the size must be checked before any read.
struct EmbeddingIndex::MappedFile {
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    std::vector<std::uint8_t> copy;  // when the file could not be mapped
    void* mapping = nullptr;

    // `size` must still be the mapped length here; it is changed after opening only when there is
    // no mapping.
    ~MappedFile() {
        if (mapping) ::munmap(mapping, size);
    }

    // Maps the whole file read-only; reads it when mapping is refused.
    static std::shared_ptr<MappedFile> open(const std::filesystem::path& path, int& errorCode) {
        auto file = std::make_shared<MappedFile>();
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            errorCode = errno;
            return nullptr;
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            errorCode = errno;
            ::close(fd);
            return nullptr;
        }
        // The descriptor can be closed after mapping, because a mapping outlives it. It also
        // outlives a rename over the path, so an index that is already open keeps reading the old
        // base while a rebuild puts a new one in place.
        file->size = static_cast<std::size_t>(info.st_size);
        if (file->size > 0) {
            void* mapping = ::mmap(nullptr, file->size, PROT_READ, MAP_SHARED, fd, 0);
            if (mapping != MAP_FAILED) {
                file->mapping = mapping;
                file->bytes = static_cast<const std::uint8_t*>(mapping);
            }
        }
        ::close(fd);
        if (!file->mapping && file->size > 0) {
            auto bytes = readWhole(path, &errorCode);
            if (!bytes) return nullptr;
            file->copy = std::move(*bytes);
            file->size = file->copy.size();
            file->bytes = file->copy.data();
        }
        return file;
    }
};

void EmbeddingIndex::setStepHook(std::function<void(std::string_view)> hook) {
    std::lock_guard guard(hookLock);
    stepHook = std::move(hook);
}

// Only works out the three paths; nothing is read until open().
EmbeddingIndex::EmbeddingIndex(const std::filesystem::path& folder, std::int64_t dim, bool searchEvidence)
    : dim_(dim),
      vectorsURL_(folder / (std::string(stem(searchEvidence)) + ".vec")),
      ivfURL_(folder / (std::string(stem(searchEvidence)) + ".ivf")),
      deltaURL_(folder / (std::string(stem(searchEvidence)) + ".delta")),
      searchEvidence_(searchEvidence) {}

EmbeddingIndex::~EmbeddingIndex() = default;

// Row 3 has its ID at byte 16 + 24 = 40. Needs a mapped base and a row from 0 to count_ - 1;
// neither is checked.
std::int64_t EmbeddingIndex::baseID(std::int64_t row) const {
    return read<std::int64_t>(mapped_->bytes, static_cast<std::size_t>(16 + 8 * row));
}

// Checks the whole header before touching any member, so a file that is refused leaves the
// previous state as it was. The sidecars are optional: a missing or unfit one never makes this
// throw.
void EmbeddingIndex::open() {
    int errorCode = 0;
    const auto file = MappedFile::open(vectorsURL_, errorCode);
    if (!file) throw VectorStoreError(VectorStoreError::Kind::unreadable, vectorsURL_.string(), errorCode);
    if (file->size < 16) throwCorrupt(vectorsURL_);
    const auto n = read<std::int64_t>(file->bytes, 0);
    const auto d = static_cast<std::int64_t>(read<std::int32_t>(file->bytes, 8));
    const auto tag = read<std::int32_t>(file->bytes, 12);
    const auto size = expectedSize(n, d);
    // The size must match exactly, so a truncated base or one with extra bytes is refused, and
    // later reads by row can rely on count_ and dim_.
    if (d != dim_ || !size || *size != static_cast<std::int64_t>(file->size) || (searchEvidence_ && tag < 1))
        throwCorrupt(vectorsURL_);
    // An empty base clears everything and returns before loadDelta(), so no delta rows are
    // searched on top of it.
    if (n == 0) {
        reset();
        return;
    }
    std::int64_t largest = std::numeric_limits<std::int64_t>::min();
    for (std::int64_t row = 0; row < n; ++row)
        largest = std::max(largest, read<std::int64_t>(file->bytes, static_cast<std::size_t>(16 + 8 * row)));
    baseMaximumID_ = largest;
    count_ = n;
    vectorOffset_ = 16 + 8 * n;
    mapped_ = file;
    // Dropped first, so that if the sidecar is refused below, ivf_ stays empty and search() falls
    // back to scanning every base row.
    ivf_.reset();

    if (const auto contents = readWhole(ivfURL_)) {
        if (const auto block = decodeIVFFile(*contents, tag)) {
            // Two encodings are accepted: the block that encodeIVFFile() writes, and a property
            // list when the block does not parse.
            auto parsed = IVFIndex::parseBlock(*block);
            if (!parsed) parsed = IVFIndex::parsePropertyList(*block);
            // The lists hold row numbers, so the index is kept only if it has the base's dimension
            // and is valid for exactly its n rows.
            if (parsed && parsed->dim == d && parsed->isValid(n)) ivf_ = std::move(parsed);
        }
    }
    loadDelta();
}

bool EmbeddingIndex::hasVectors() const {
    return (mapped_ && count_ > 0) || !deltaIDs_.empty();
}

void EmbeddingIndex::reset() {
    mapped_.reset();
    baseMaximumID_.reset();
    ivf_.reset();
    count_ = 0;
    vectorOffset_ = 0;
    maximumID_.reset();
    deltaIDs_.clear();
    deltaVectors_.clear();
}

// Starts from an empty delta, so a missing or refused file means no delta rows. maximumID_ is then
// worked out again from both parts: base 90 and delta 95 give 95, base 90 alone gives 90.
void EmbeddingIndex::loadDelta() {
    deltaIDs_.clear();
    deltaVectors_.clear();
    if (auto delta = readDelta(deltaURL_, dim_)) {
        deltaIDs_ = std::move(delta->first);
        deltaVectors_ = std::move(delta->second);
    }
    maximumID_ = baseMaximumID_;
    if (!deltaIDs_.empty()) {
        const auto largest = *std::max_element(deltaIDs_.begin(), deltaIDs_.end());
        maximumID_ = maximumID_ ? std::max(*maximumID_, largest) : largest;
    }
}

// Returns a new index over the same mapping, without checking the base again, and reads only the
// delta from disk. This object is not changed, so searches running on it are not disturbed. Use
// open() after a rebuild, since the base here is still the old one.
std::shared_ptr<EmbeddingIndex> EmbeddingIndex::reloadingDelta() const {
    auto copy = std::make_shared<EmbeddingIndex>(vectorsURL_.parent_path(), dim_, searchEvidence_);
    copy->mapped_ = mapped_;
    copy->count_ = count_;
    copy->vectorOffset_ = vectorOffset_;
    copy->ivf_ = ivf_;
    copy->baseMaximumID_ = baseMaximumID_;
    copy->loadDelta();
    return copy;
}

// Returns the IDs and the values, row after row, or nothing if the file is missing, empty of rows,
// of another dimension or not exactly the expected size. Two rows of 3 values must be 16 + 16 + 12
// = 44 bytes. `headerSize` is only a lower bound on the file size; IDs are read from byte 16
// whatever it is.
std::optional<std::pair<std::vector<std::int64_t>, std::vector<std::uint16_t>>> EmbeddingIndex::readDelta(
    const std::filesystem::path& location, std::int64_t dim, std::int64_t headerSize) {
    const auto bytes = readWhole(location);
    if (!bytes || static_cast<std::int64_t>(bytes->size()) < headerSize || headerSize < 16)
        return std::nullopt;
    if (read<std::int32_t>(bytes->data(), 8) != dim) return std::nullopt;
    const auto n = read<std::int64_t>(bytes->data(), 0);
    if (n < 1) return std::nullopt;
    const auto size = expectedSize(n, dim);
    if (!size || *size != static_cast<std::int64_t>(bytes->size())) return std::nullopt;
    std::vector<std::int64_t> ids(static_cast<std::size_t>(n));
    std::memcpy(ids.data(), bytes->data() + 16, ids.size() * 8);
    std::vector<std::uint16_t> vectors(static_cast<std::size_t>(n * dim));
    std::memcpy(vectors.data(), bytes->data() + 16 + 8 * n, vectors.size() * 2);
    return std::make_pair(std::move(ids), std::move(vectors));
}

// Writes the header, all IDs, then all vectors in the same order, and synchronises. Each entry
// must hold 2 * dim bytes; this is not checked here, and a wrong length would make readDelta()
// refuse the whole file.
void EmbeddingIndex::writeDelta(const std::vector<Entry>& entries, std::int64_t dim,
                                const std::filesystem::path& location, std::int32_t thirdField) {
    step("delta.open");
    WriteFile file(location);
    if (dim > std::numeric_limits<std::int32_t>::max()) throwFileError(location, EOVERFLOW);
    std::vector<std::uint8_t> buffer;
    buffer.reserve(16 + 8 * entries.size());
    append<std::int64_t>(buffer, static_cast<std::int64_t>(entries.size()));
    append<std::int32_t>(buffer, static_cast<std::int32_t>(dim));
    append<std::int32_t>(buffer, thirdField);
    for (const auto& entry : entries) append<std::int64_t>(buffer, entry.first);
    step("delta.write");
    file.write(buffer);
    buffer.clear();
    for (const auto& entry : entries) {
        buffer.insert(buffer.end(), entry.second.begin(), entry.second.end());
        if (buffer.size() >= kFlushBytes) {
            file.write(buffer);
            buffer.clear();
        }
    }
    file.write(buffer);
    step("delta.sync");
    file.sync();
    try {
        file.close();
    } catch (const FileSystemError&) {
        // The data is already synchronised; a failed close loses nothing.
    }
}

// Rewrites the whole delta, old rows first, into a temporary and renames it, so a reader finds
// either the old file or the complete new one. The cost grows with the delta's size. IDs are not
// compared, so one that is already there is stored twice.
void EmbeddingIndex::appendDelta(const std::vector<Entry>& entries, const std::filesystem::path& folder,
                                 std::int64_t dim, bool searchEvidence) {
    if (entries.empty()) return;
    const auto location = folder / (std::string(stem(searchEvidence)) + ".delta");
    const auto temporary = withExtension(location, "tmp");
    removeQuietly(temporary);
    std::vector<Entry> all;
    if (const auto existing = readDelta(location, dim)) {
        const auto& [ids, vectors] = *existing;
        all.reserve(ids.size() + entries.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(2 * dim));
            // Row i starts at value i * dim, and its 2 * dim bytes are copied unchanged.
            std::memcpy(bytes.data(), vectors.data() + i * static_cast<std::size_t>(dim), bytes.size());
            all.emplace_back(ids[i], std::move(bytes));
        }
    }
    all.insert(all.end(), entries.begin(), entries.end());
    try {
        writeDelta(all, dim, temporary, 0);
        step("delta.replace");
        replaceItem(temporary, location);
    } catch (...) {
        removeQuietly(temporary);
        throw;
    }
}

// With tag 0 the file is the bare block. Otherwise it must carry the prefix and the same tag as
// the base, which rejects a sidecar left from another rebuild: its row numbers would point at the
// wrong vectors.
std::optional<std::vector<std::uint8_t>> EmbeddingIndex::decodeIVFFile(std::span<const std::uint8_t> contents,
                                                                       std::int32_t tag) {
    if (tag == 0) return std::vector<std::uint8_t>(contents.begin(), contents.end());
    if (contents.size() < 12) return std::nullopt;
    if (std::memcmp(contents.data(), kEvidencePrefix, 8) != 0) return std::nullopt;
    if (read<std::int32_t>(contents.data(), 8) != tag) return std::nullopt;
    return std::vector<std::uint8_t>(contents.begin() + 12, contents.end());
}

// The counterpart of decodeIVFFile(): 8 bytes of prefix, 4 of tag, then the block, or just the
// block for tag 0.
std::vector<std::uint8_t> EmbeddingIndex::encodeIVFFile(const IVFIndex& index, std::int32_t tag) {
    auto block = index.encodeBlock();
    if (tag == 0) return block;
    std::vector<std::uint8_t> out(12 + block.size());
    std::memcpy(out.data(), kEvidencePrefix, 8);
    std::memcpy(out.data() + 8, &tag, 4);
    std::memcpy(out.data() + 12, block.data(), block.size());
    return out;
}

// Opens without truncating, so the contents stay and only the flush to disk happens. A failed sync
// throws; a failed close after it is ignored.
void EmbeddingIndex::syncFile(const std::filesystem::path& location) {
    WriteFile file(location, false);
    file.sync();
    try {
        file.close();
    } catch (const FileSystemError&) {
    }
}

// An index without evidence has tag 0, so nothing ties its sidecars to one base. They must go
// before the base is replaced, or an interruption could leave a new base beside old cluster lists.
// An evidence index relies on the tag instead. Failures throw, except for a file that is already
// absent.
void EmbeddingIndex::removeLegacySidecars() const {
    if (searchEvidence_) return;
    for (const auto& path : {ivfURL_, deltaURL_}) {
        step("legacy.remove");
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) throwFileError(path, errno);
    }
}

void EmbeddingIndex::rebuild(const RowSource& source, std::int64_t clusterThreshold) {
    rebuild(source, clusterThreshold, CancellationToken{});
}

// Builds a new base from the rows of `source`, clusters it when it is large enough, and puts the
// files in place at the end. No member changes. The token is passed on only to reorderByCluster().
void EmbeddingIndex::rebuild(const RowSource& source, std::int64_t clusterThreshold,
                             const CancellationToken& token) {
    const auto baseTemporary = withExtension(vectorsURL_, "tmp");
    const auto idsTemporary = withExtension(vectorsURL_, "ids.tmp");
    const auto bodyTemporary = withExtension(vectorsURL_, "body.tmp");
    const auto ivfTemporary = withExtension(ivfURL_, "tmp");
    const std::filesystem::path temporaries[] = {baseTemporary, idsTemporary, bodyTemporary, ivfTemporary};
    for (const auto& path : temporaries) removeQuietly(path);
    // Runs on every way out, including exceptions. After success the renamed temporaries no longer
    // exist under these names, so removing them does nothing.
    struct Cleanup {
        const std::filesystem::path* paths;
        ~Cleanup() {
            for (int i = 0; i < 4; ++i) removeQuietly(paths[i]);
        }
    } cleanup{temporaries};

    const auto rowBytes = static_cast<std::size_t>(2 * dim_);
    // The row count is unknown until the source ends, yet the header and all IDs come before the
    // first vector. IDs and vectors therefore go to separate part files, which are joined once n
    // is known.
    std::int64_t n = 0;
    {
        step("rebuild.create");
        WriteFile ids(idsTemporary);
        WriteFile body(bodyTemporary);
        std::vector<std::uint8_t> idBuffer, bodyBuffer;
        bodyBuffer.reserve(kFlushBytes + rowBytes);
        for (;;) {
            step("rebuild.source");
            auto row = source();
            if (!row) break;
            // A vector that is not finite is no embedding, and would spoil the clusters.
            if (row->second.size() != rowBytes || !storedHalfsAreFinite(row->second)) continue;
            // Reached only by accepted rows, so n counts exactly what both parts hold; a skipped
            // row leaves no gap.
            append<std::int64_t>(idBuffer, row->first);
            bodyBuffer.insert(bodyBuffer.end(), row->second.begin(), row->second.end());
            ++n;
            if (bodyBuffer.size() >= kFlushBytes) {
                step("rebuild.write");
                ids.write(idBuffer);
                body.write(bodyBuffer);
                idBuffer.clear();
                bodyBuffer.clear();
            }
        }
        step("rebuild.write");
        ids.write(idBuffer);
        body.write(bodyBuffer);
        ids.close();
        body.close();
    }

    // A fresh tag for each rebuild is written to both the base and its cluster file, which is how
    // open() recognises the pair.
    const std::int32_t tag = searchEvidence_ ? randomTag() : 0;
    {
        step("rebuild.base");
        WriteFile base(baseTemporary);
        std::vector<std::uint8_t> header;
        append<std::int64_t>(header, n);
        append<std::int32_t>(header, static_cast<std::int32_t>(dim_));
        append<std::int32_t>(header, tag);
        base.write(header);
        std::vector<std::uint8_t> chunk(kFlushBytes);
        // The order matters: the layout has IDs first, then vectors.
        for (const auto& part : {idsTemporary, bodyTemporary}) {
            const int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) throwFileError(part, errno);
            for (;;) {
                const auto got = ::read(fd, chunk.data(), chunk.size());
                if (got < 0) {
                    if (errno == EINTR) continue;
                    const int code = errno;
                    ::close(fd);
                    throwFileError(part, code);
                }
                if (got == 0) break;
                try {
                    base.write(chunk.data(), static_cast<std::size_t>(got));
                } catch (...) {
                    ::close(fd);
                    throw;
                }
            }
            ::close(fd);
        }
        step("rebuild.sync");
        // The base must be on disk before it is renamed over the old one, or a crash could leave
        // the final name on incomplete data. The parts above need no sync, as they are only copied
        // from.
        base.sync();
        base.close();
    }
    step("rebuild.removeParts");
    for (const auto& part : {idsTemporary, bodyTemporary})
        if (::unlink(part.c_str()) != 0) throwFileError(part, errno);

    bool indexed = false;
    // Strictly greater: with a threshold of 1000, 1000 rows stay unclustered and 1001 are
    // clustered.
    if (n > clusterThreshold) {
        int errorCode = 0;
        const auto file = MappedFile::open(baseTemporary, errorCode);
        if (!file) throwFileError(baseTemporary, errorCode);
        const auto size = expectedSize(n, dim_);
        if (!size || *size != static_cast<std::int64_t>(file->size)) throwCorrupt(baseTemporary);
        step("rebuild.index");
        const auto built = IVFIndex::build(reinterpret_cast<const std::uint16_t*>(file->bytes + 16 + 8 * n),
                                           n, dim_, 0, true, 8, 50000);
        // Rewrites the temporary base in cluster order and returns lists for the new row numbers.
        // These, not the lists in `built`, must be encoded, since the old numbers no longer match
        // the file.
        const auto reordered = reorderByCluster(baseTemporary, built, n, token);
        const auto encoded = encodeIVFFile(reordered, tag);
        {
            step("rebuild.ivf");
            WriteFile ivf(ivfTemporary);
            ivf.write(encoded);
            ivf.close();
        }
        syncFile(ivfTemporary);
        indexed = true;
    }
    removeLegacySidecars();
    step("rebuild.replaceBase");
    replaceItem(baseTemporary, vectorsURL_);
    // An unclustered base must not keep an earlier cluster file.
    if (!indexed) {
        removeQuietly(ivfURL_);
    } else {
        step("rebuild.replaceIVF");
        replaceItem(ivfTemporary, ivfURL_);
    }
    removeQuietly(deltaURL_);
}

// Writes the rows of each cluster next to each other, so probing a cluster reads one stretch of
// the file. Lists {2,0} and {1} put old rows 2, 0, 1 in the file and return {0,1} and {2}. `base`
// is replaced only after the copy is complete and synchronised.
IVFIndex EmbeddingIndex::reorderByCluster(const std::filesystem::path& base, const IVFIndex& index,
                                          std::int64_t rowCount, const CancellationToken& token) const {
    // Lists store 32-bit row numbers, which bounds the row count.
    if (rowCount > std::numeric_limits<std::int32_t>::max() || !index.isValid(rowCount)) throwCorrupt(base);
    const auto clustered = withExtension(base, "clusters.tmp");
    removeQuietly(clustered);
    struct Cleanup {
        const std::filesystem::path& path;
        ~Cleanup() { removeQuietly(path); }
    } cleanup{clustered};

    int errorCode = 0;
    const auto file = MappedFile::open(base, errorCode);
    if (!file) throwFileError(base, errorCode);
    const auto size = expectedSize(rowCount, index.dim);
    if (index.dim < 1 || !size || *size != static_cast<std::int64_t>(file->size)) throwCorrupt(base);

    step("reorder.open");
    WriteFile out(clustered);
    // The header is copied as it is, since count, dimension and tag do not change.
    out.write(file->bytes, 16);
    std::vector<std::uint8_t> buffer;
    buffer.reserve(kFlushBytes + static_cast<std::size_t>(2 * index.dim));
    // The token is checked only when a full buffer is about to be written, so a base too small to
    // fill one finishes regardless. CancelledError leaves `base` untouched, and the clean-up
    // removes the partial copy.
    const auto flushIfFull = [&] {
        if (buffer.size() < kFlushBytes) return;
        if (token.isCancelled()) throw CancelledError();
        step("reorder.write");
        out.write(buffer);
        buffer.clear();
    };
    for (const auto& list : index.lists)
        for (const auto row : list) {
            buffer.insert(buffer.end(), file->bytes + 16 + 8 * row, file->bytes + 16 + 8 * row + 8);
            flushIfFull();
        }
    out.write(buffer);
    buffer.clear();
    const auto rowBytes = static_cast<std::size_t>(2 * index.dim);
    const std::uint8_t* vectors = file->bytes + 16 + 8 * rowCount;
    // Must walk the lists in the same order as the ID pass above; otherwise IDs and vectors would
    // no longer belong together.
    for (const auto& list : index.lists)
        for (const auto row : list) {
            buffer.insert(buffer.end(), vectors + rowBytes * static_cast<std::size_t>(row),
                          vectors + rowBytes * (static_cast<std::size_t>(row) + 1));
            flushIfFull();
        }
    out.write(buffer);
    step("reorder.sync");
    out.sync();
    out.close();

    IVFIndex result;
    result.dim = index.dim;
    result.clusterCount = index.clusterCount;
    result.centroids = index.centroids;
    result.lists.reserve(index.lists.size());
    // Each new list is a run of consecutive rows that starts where the previous one ended.
    std::int32_t start = 0;
    for (const auto& list : index.lists) {
        std::vector<std::int32_t> run(list.size());
        for (std::size_t i = 0; i < run.size(); ++i) run[i] = start + static_cast<std::int32_t>(i);
        start += static_cast<std::int32_t>(list.size());
        result.lists.push_back(std::move(run));
    }
    step("reorder.replace");
    replaceItem(clustered, base);
    return result;
}

// Returns at most `limit` hits, best score first. A limit below 1, a query of the wrong length, an
// index without vectors or a cancelled token gives an empty result, not an error.
std::vector<std::pair<std::int64_t, float>> EmbeddingIndex::search(std::span<const float> query,
                                                                   std::int64_t limit,
                                                                   const SearchProjection& projection,
                                                                   std::optional<std::int64_t> excludedKey,
                                                                   bool widen, Report report,
                                                                   const CancellationToken& token) const {
    if (limit <= 0 || static_cast<std::int64_t>(query.size()) != dim_ || !hasVectors() || token.isCancelled())
        return {};
    SearchTopK top(limit);
    // Caps only the memory reserved in advance, so a huge limit does not allocate for rows that
    // may not exist.
    top.reserve(static_cast<std::size_t>(std::min<std::int64_t>(limit, 50000)));
    // Every scored row, from base or delta, comes through here. Rows without a key in the
    // projection and the excluded key are dropped before insertion, so they take no place among
    // the `limit` results.
    const auto hit = [&](std::int64_t storedID, float score) {
        const auto key = lookupKey(storedID, projection);
        if (!key || (excludedKey && *key == *excludedKey)) return;
        top.insert(*key, storedID, score);
    };

    std::vector<float> scores;
    // Scores all rows in blocks: 20,000 rows go as 8,192, 8,192 and 3,616. `idOf` turns a row
    // number into its stored ID, which differs between base and delta.
    const auto scan = [&](const std::uint16_t* rows, std::int64_t rowCount, const auto& idOf) {
        scores.resize(static_cast<std::size_t>(std::min(kScanBlock, rowCount)));
        for (std::int64_t start = 0; start < rowCount; start += kScanBlock) {
            if (token.isCancelled()) return;
            const std::int64_t count = std::min(kScanBlock, rowCount - start);
            scoreHalfRows(rows + start * dim_, static_cast<std::size_t>(count),
                          static_cast<std::size_t>(dim_), query.data(), scores.data());
            for (std::int64_t r = 0; r < count; ++r)
                hit(idOf(start + r), scores[static_cast<std::size_t>(r)]);
        }
    };

    if (mapped_ && count_ > 0) {
        const auto* rows = reinterpret_cast<const std::uint16_t*>(mapped_->bytes + vectorOffset_);
        if (ivf_) {
            auto probes = IVFIndex::standardProbeCount(ivf_->clusterCount);
            // Widening looks at three times as many clusters, but never more than exist: 10 probes
            // of 24 clusters become 24, not 30. More probes find more near matches at a higher
            // cost.
            if (widen) probes = std::min(probes * 3, ivf_->clusterCount);
            ivf_->probe(
                rows, query, probes, [](std::int32_t) { return true; },
                [&](std::int32_t row, float score) { hit(baseID(row), score); }, token);
        } else {
            scan(rows, count_, [&](std::int64_t row) { return baseID(row); });
        }
    }
    // Delta rows belong to no cluster, so they are scanned in full even when the base is probed.
    if (!deltaIDs_.empty() && !token.isCancelled())
        scan(deltaVectors_.data(), static_cast<std::int64_t>(deltaIDs_.size()),
             [&](std::int64_t row) { return deltaIDs_[static_cast<std::size_t>(row)]; });
    // A cancelled pass has seen only some rows, so its partial hits are discarded.
    if (token.isCancelled()) return {};

    auto entries = top.heap();
    // The heap is not in result order. Equal scores are ordered by smaller ID, so ties come out
    // the same way whatever order the rows were scanned in.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const SearchTopK::Entry& a, const SearchTopK::Entry& b) {
                         return a.score > b.score || (a.score == b.score && a.id < b.id);
                     });
    std::vector<std::pair<std::int64_t, float>> result;
    result.reserve(entries.size());
    for (const auto& entry : entries)
        result.emplace_back(report == Report::keys ? entry.key : entry.id, entry.score);
    return result;
}

}  // namespace pax
