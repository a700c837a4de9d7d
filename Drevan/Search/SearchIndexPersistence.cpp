#include "Search/SearchIndexPersistence.h"

#include "Database/AppDatabase.h"
#include "Embeddings/EmbeddingIndex.h"
#include "Platform/Coroutines.h"
#include "Platform/ThreadPools.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

namespace pax {
namespace {

const char* const stampedFiles[] = {"search-evidence-v2.vec",
                                    "search-evidence-v2.ivf",
                                    "search-evidence-v2.delta",
                                    "vectors.vec",
                                    "vectors.ivf",
                                    "vectors.delta"};

[[noreturn]] void throwFileError(const std::filesystem::path& path, int code) {
    throw FileSystemError("The search index could not be written.", path.string(), code, std::strerror(code));
}

std::string shortest(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string integerText(std::int64_t value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

void syncFolder(const std::filesystem::path& folder) {
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) throwFileError(folder, errno);
    const int status = ::fsync(descriptor);
    const int code = errno;
    ::close(descriptor);
    if (status != 0) throwFileError(folder, code);
}

}  // namespace

PublicationError::PublicationError(Kind) : Error({}, "databaseChanged"), kind_(Kind::databaseChanged) {}

SearchIndexPersistence::SearchIndexPersistence(std::shared_ptr<AppDatabase> database,
                                               std::filesystem::path directory, std::int64_t dimension)
    : db_(std::move(database)), directory_(std::move(directory)), dimension_(dimension) {}

SearchIndexPersistence::~SearchIndexPersistence() = default;

std::string SearchIndexPersistence::encodeCertificate(const Certificate& certificate) {
    std::string text = "{\"layoutVersion\":" + integerText(certificate.layoutVersion) +
                       ",\"dimension\":" + integerText(certificate.dimension) +
                       ",\"revision\":{\"identity\":" + nlohmann::json(certificate.revision.identity).dump() +
                       ",\"revision\":" + integerText(certificate.revision.revision) +
                       ",\"destructiveRevision\":" + integerText(certificate.revision.destructiveRevision) +
                       "},\"files\":{";
    bool first = true;
    for (const auto& [name, stamp] : certificate.files) {
        if (!first) text += ',';
        first = false;
        char size[32];
        const auto end = std::to_chars(size, size + sizeof size, stamp.size).ptr;
        text += nlohmann::json(name).dump() + ":{\"size\":" + std::string(size, end) +
                ",\"modified\":" + shortest(stamp.modified) + "}";
    }
    text += "}}";
    return text;
}

std::optional<SearchIndexPersistence::Certificate> SearchIndexPersistence::decodeCertificate(
    const std::string& text) {
    try {
        const auto json = nlohmann::json::parse(text);
        Certificate certificate;
        certificate.layoutVersion = json.at("layoutVersion").get<std::int64_t>();
        certificate.dimension = json.at("dimension").get<std::int64_t>();
        const auto& revision = json.at("revision");
        certificate.revision.identity = revision.at("identity").get<std::string>();
        certificate.revision.revision = revision.at("revision").get<std::int64_t>();
        certificate.revision.destructiveRevision = revision.at("destructiveRevision").get<std::int64_t>();
        for (const auto& [name, stamp] : json.at("files").items()) {
            const auto& size = stamp.at("size");
            const auto& modified = stamp.at("modified");
            if (!size.is_number_integer() || !modified.is_number()) return std::nullopt;
            certificate.files[name] = FileStamp{size.get<std::uint64_t>(), modified.get<double>()};
        }
        return certificate;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::map<std::string, SearchIndexPersistence::FileStamp> SearchIndexPersistence::fileStamps() const {
    std::map<std::string, FileStamp> stamps;
    for (const char* name : stampedFiles) {
        const auto path = directory_ / name;
        struct stat attributes {};
        if (::stat(path.c_str(), &attributes) != 0) {
            if (errno == ENOENT) continue;
            throwFileError(path, errno);
        }
        const double modified = static_cast<double>(attributes.st_mtim.tv_sec - referenceDateOffset) +
                                static_cast<double>(attributes.st_mtim.tv_nsec) / 1e9;
        stamps[name] = FileStamp{static_cast<std::uint64_t>(attributes.st_size), modified};
    }
    return stamps;
}

void SearchIndexPersistence::writeCertificate(const Certificate& certificate) const {
    const std::string text = encodeCertificate(certificate);
    std::string pattern = (directory_ / ".search-index-revision.json.XXXXXX").string();
    const int descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor < 0) throwFileError(directory_, errno);
    std::size_t written = 0;
    while (written < text.size()) {
        const auto step = ::write(descriptor, text.data() + written, text.size() - written);
        if (step < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            ::close(descriptor);
            ::unlink(pattern.c_str());
            throwFileError(pattern, code);
        }
        written += static_cast<std::size_t>(step);
    }
    if (::fsync(descriptor) != 0 || ::close(descriptor) != 0) {
        const int code = errno;
        ::unlink(pattern.c_str());
        throwFileError(pattern, code);
    }
    const auto target = directory_ / certificateName;
    if (::rename(pattern.c_str(), target.c_str()) != 0) {
        const int code = errno;
        ::unlink(pattern.c_str());
        throwFileError(target, code);
    }
    syncFolder(directory_);
}

std::optional<SearchIndexPersistence::Certificate> SearchIndexPersistence::validCertificate() const {
    std::ifstream file(directory_ / certificateName, std::ios::binary);
    if (!file) return std::nullopt;
    std::stringstream contents;
    contents << file.rdbuf();
    auto certificate = decodeCertificate(contents.str());
    if (!certificate || certificate->layoutVersion != 1 || certificate->dimension != dimension_)
        return std::nullopt;
    try {
        if (fileStamps() != certificate->files) return std::nullopt;
    } catch (const Error&) {
        return std::nullopt;
    }
    return certificate;
}

void SearchIndexPersistence::removeCertificate() const {
    const auto path = directory_ / certificateName;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throwFileError(path, errno);
}

SearchIndexPersistence::Pair SearchIndexPersistence::openPair() const {
    Pair pair{std::make_shared<EmbeddingIndex>(directory_, dimension_, true),
              std::make_shared<EmbeddingIndex>(directory_, dimension_, false)};
    pair.evidence->open();
    pair.legacy->open();
    return pair;
}

SearchIndexPersistence::Pair SearchIndexPersistence::cachedOrOpenedPair(
    const Certificate& certificate) const {
    if (cachedPair_ && cachedCertificate_ && cachedCertificate_->dimension == certificate.dimension &&
        cachedCertificate_->revision == certificate.revision &&
        cachedCertificate_->files == certificate.files)
        return *cachedPair_;
    return openPair();
}

namespace {
std::shared_ptr<EmbeddingIndex> searchable(const SearchIndexPersistence::Pair& pair) {
    return pair.evidence->hasVectors() ? pair.evidence : nullptr;
}
}  // namespace

std::shared_ptr<EmbeddingIndex> SearchIndexPersistence::publishCertificate(
    const Pair& pair, const SearchIndexRevision& revision) {
    Certificate certificate;
    certificate.dimension = dimension_;
    certificate.revision = revision;
    certificate.files = fileStamps();
    writeCertificate(certificate);
    if (db_->searchIndexRevision() != revision)
        throw PublicationError(PublicationError::Kind::databaseChanged);
    cachedPair_ = pair;
    cachedCertificate_ = std::move(certificate);
    return searchable(pair);
}

std::shared_ptr<EmbeddingIndex> SearchIndexPersistence::rebuildNow() {
    removeCertificate();
    EmbeddingIndex evidence(directory_, dimension_, true);
    EmbeddingIndex legacy(directory_, dimension_, false);
    const SearchIndexRevision revision = db_->rebuildSearchIndexes(evidence, legacy);
    const Pair pair = openPair();
    return publishCertificate(pair, revision);
}

std::shared_ptr<EmbeddingIndex> SearchIndexPersistence::openNow() {
    const auto certificate = validCertificate();
    if (!certificate) return rebuildNow();
    if (db_->searchIndexRevision() != certificate->revision) return rebuildNow();
    Pair pair;
    try {
        pair = cachedOrOpenedPair(*certificate);
    } catch (const Error&) {
        return rebuildNow();
    }
    if (db_->searchIndexRevision() != certificate->revision) return rebuildNow();
    cachedPair_ = pair;
    cachedCertificate_ = certificate;
    return searchable(pair);
}

std::shared_ptr<EmbeddingIndex> SearchIndexPersistence::loadNow(const std::vector<std::int64_t>& ids,
                                                                bool forceRebuild) {
    if (forceRebuild || static_cast<std::int64_t>(ids.size()) > maximumDeltaIDs) return rebuildNow();
    const auto certificate = validCertificate();
    if (!certificate) return rebuildNow();
    Pair pair;
    try {
        pair = cachedOrOpenedPair(*certificate);
    } catch (const Error&) {
        return rebuildNow();
    }
    const auto snapshot = db_->searchIndexAppendSnapshot(ids, certificate->dimension);
    const auto& now = snapshot.revision;
    const auto& then = certificate->revision;
    if (now.identity != then.identity || now.destructiveRevision != then.destructiveRevision ||
        now.revision < then.revision)
        return rebuildNow();
    if (now.revision == then.revision) {
        if (db_->searchIndexRevision() != now)
            throw PublicationError(PublicationError::Kind::databaseChanged);
        return searchable(pair);
    }
    // Equal identity and destructive revision with exactly n new vectors prove
    // that the files miss nothing but those vectors.
    const auto added = now.revision - then.revision;
    const auto evidenceCount = static_cast<std::int64_t>(snapshot.evidence.size());
    const auto legacyCount = static_cast<std::int64_t>(snapshot.legacy.size());
    const auto idsAbove = [](const auto& entries, const EmbeddingIndex& index) {
        const auto largest = index.maximumID();
        if (!largest) return true;
        return std::all_of(entries.begin(), entries.end(),
                           [&](const auto& entry) { return entry.first > *largest; });
    };
    if (added != evidenceCount || pair.evidence->count() < 1 ||
        (legacyCount > 0 && pair.legacy->count() < 1) ||
        maximumDeltaIDs - static_cast<std::int64_t>(pair.evidence->deltaIDs().size()) < evidenceCount ||
        maximumDeltaIDs - static_cast<std::int64_t>(pair.legacy->deltaIDs().size()) < legacyCount ||
        !idsAbove(snapshot.evidence, *pair.evidence) || !idsAbove(snapshot.legacy, *pair.legacy))
        return rebuildNow();

    removeCertificate();
    const auto entries = [](const std::vector<std::pair<std::int64_t, Blob>>& rows) {
        std::vector<EmbeddingIndex::Entry> result;
        result.reserve(rows.size());
        for (const auto& [id, bytes] : rows)
            result.emplace_back(id, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        return result;
    };
    EmbeddingIndex::appendDelta(entries(snapshot.legacy), directory_, dimension_, false);
    EmbeddingIndex::appendDelta(entries(snapshot.evidence), directory_, dimension_, true);
    const Pair reopened{pair.evidence->reloadingDelta(), pair.legacy->reloadingDelta()};
    return publishCertificate(reopened, now);
}

QCoro::Task<std::shared_ptr<EmbeddingIndex>> SearchIndexPersistence::openPublishedIndex() {
    auto work = [this] { return openNow(); };
    co_return co_await runOnPool(Pool::background, work);
}

QCoro::Task<std::shared_ptr<EmbeddingIndex>> SearchIndexPersistence::loadPublishedIndex(
    std::vector<std::int64_t> ids, bool forceRebuild) {
    auto work = [this, &ids, forceRebuild] { return loadNow(ids, forceRebuild); };
    co_return co_await runOnPool(Pool::background, work);
}

QCoro::Task<std::shared_ptr<EmbeddingIndex>> SearchIndexPersistence::rebuildIndexFiles() {
    auto work = [this] { return rebuildNow(); };
    co_return co_await runOnPool(Pool::background, work);
}

}  // namespace pax
