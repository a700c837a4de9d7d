/*
 * Groups half-precision rows into clusters so that a query is scored against a few clusters
 * instead of the whole store. build trains unit-length centroids on a sample, then files each row
 * number under its best centroid; probe ranks the centroids against a query and scores the rows in
 * the top lists. The index holds row numbers, not vectors, so probe must get the same rows in the
 * same order as the lists were made for. encodeBlock and parseBlock turn an index into bytes and
 * back, and parsePropertyList reads an XML form. The two parsers check form only; isValid ties the
 * lists to a row count, which probe relies on when it indexes the rows.
 */
#include "Embeddings/IVFIndex.h"

#include "Platform/HalfFloat.h"

#include <QByteArray>
#include <QXmlStreamReader>

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <numeric>

namespace pax {

namespace {

// Rows per matrix product in build. It bounds the score buffer: with 4096 clusters, a full block
// takes 4096 × 4096 floats, or 64 MiB.
constexpr std::int64_t kBuildBlock = 4096;
// The most rows probe scores in one go, and so the most scoring done between two looks at the
// cancellation token.
constexpr std::int64_t kProbeBlock = 8192;
// Number of members in the probed lists from which probe merges them into row order instead of
// walking them one after another.
constexpr std::int64_t kMergeThreshold = 128000;

// OpenBLAS would otherwise start its own worker threads; the callers' threads
// come from the application's pools.
void singleThreadedBlas() {
    // The OpenBLAS setting holds for the whole process, so it is made once, by whichever thread
    // builds first.
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
}

// Scales a vector to unit length in place. A zero vector has no direction and stays as it is,
// which also avoids a division by zero. The sum is kept in double to limit rounding over many
// dimensions.
void normalise(float* values, std::int64_t count) {
    double sum = 0;
    for (std::int64_t i = 0; i < count; ++i) sum += static_cast<double>(values[i]) * values[i];
    if (sum > 0) {
        const float scale = static_cast<float>(1.0 / std::sqrt(sum));
        for (std::int64_t i = 0; i < count; ++i) values[i] *= scale;
    }
}

// Scores of `count` rows (dim floats each) against all centroids: count × C.
void scoreAgainstCentroids(const float* block, std::int64_t count, const IVFIndex& index, float* scores) {
    // The final factor of 0 makes the product overwrite `scores`, so one buffer can serve block
    // after block without being cleared. The scores of row r start at r × clusterCount.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(count),
                static_cast<int>(index.clusterCount), static_cast<int>(index.dim), 1.0f, block,
                static_cast<int>(index.dim), index.centroids.data(), static_cast<int>(index.dim), 0.0f,
                scores, static_cast<int>(index.clusterCount));
}

// The strict comparison gives ties to the lowest cluster number, so equal centroids do not share
// rows: the first takes them all.
std::int64_t bestCluster(const float* scores, std::int64_t clusterCount) {
    std::int64_t best = 0;
    for (std::int64_t j = 1; j < clusterCount; ++j)
        if (scores[j] > scores[best]) best = j;
    return best;
}

// Appends the value's bytes in the machine's own byte order; get reads them back the same way.
template <class T>
void put(std::vector<std::uint8_t>& out, T value) {
    const auto at = out.size();
    out.resize(at + sizeof value);
    std::memcpy(out.data() + at, &value, sizeof value);
}

// Does no bounds check: the caller must know that `at` plus the size of T lies within `bytes`. The
// copy lets `at` be unaligned.
template <class T>
T get(std::span<const std::uint8_t> bytes, std::size_t at) {
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

}  // namespace

// The square root of the row count, kept within 1 to 4096: 10,000 rows give 100 clusters, and the
// upper limit is reached at about 16.8 million rows.
std::int64_t IVFIndex::automaticClusterCount(std::int64_t rowCount) {
    const auto rounded = static_cast<std::int64_t>(
        std::llround(std::sqrt(static_cast<double>(std::max<std::int64_t>(rowCount, 1)))));
    return std::clamp<std::int64_t>(rounded, 1, 4096);
}

// One and a half times the square root of the cluster count: 100 clusters give 15 probes and 4096
// give 96. The cap matters for tiny indexes, as 1 cluster would round to 2 probes. The result is
// at least 1 even for no clusters.
std::int64_t IVFIndex::standardProbeCount(std::int64_t clusterCount) {
    auto count = static_cast<std::int64_t>(
        std::llround(1.5 * std::sqrt(static_cast<double>(std::max<std::int64_t>(clusterCount, 0)))));
    count = std::min(count, clusterCount);
    return std::max<std::int64_t>(count, 1);
}

// Runs `rounds` passes of k-means with the dot product as the measure of closeness, then assigns
// the rows in a separate pass. Nothing here is random, so the sample and the starting centroids
// depend only on the input. `requestedCount` is ignored when `automatic` is set.
IVFIndex IVFIndex::build(const std::uint16_t* rows, std::int64_t rowCount, std::int64_t dim,
                         std::int64_t requestedCount, bool automatic, int rounds,
                         std::int64_t trainingLimit) {
    singleThreadedBlas();
    if (automatic) requestedCount = automaticClusterCount(rowCount);
    IVFIndex index;
    index.dim = dim;
    // There are at most as many clusters as rows, whatever was requested.
    index.clusterCount = std::max<std::int64_t>(1, std::min(rowCount, requestedCount));
    const std::int64_t clusters = index.clusterCount;

    // Training rows at a fixed stride, widened, not renormalised.
    const std::int64_t sample = std::min(trainingLimit, rowCount);
    // Rounding down makes the whole sample fit within the rows: 10 rows with a limit of 4 give a
    // stride of 2 and take rows 0, 2, 4 and 6.
    const std::int64_t stride = std::max<std::int64_t>(1, rowCount / std::max<std::int64_t>(sample, 1));
    std::vector<float> training;
    std::int64_t taken = 0;
    training.reserve(static_cast<std::size_t>(sample * dim));
    for (std::int64_t row = 0; taken < sample && row < rowCount; row += stride, ++taken) {
        training.resize(static_cast<std::size_t>((taken + 1) * dim));
        widenHalfs(rows + row * dim, training.data() + taken * dim, static_cast<std::size_t>(dim));
    }

    index.centroids.assign(static_cast<std::size_t>(clusters * dim), 0.0f);
    for (std::int64_t j = 0; j < clusters; ++j) {
        // Starting centroids are spread evenly over the sample: 10 samples and 4 clusters use
        // samples 0, 2, 5 and 7. With fewer samples than clusters some start out equal, and the
        // later copies then get no rows in the first round.
        const std::int64_t source = std::min(j * taken / clusters, taken - 1);
        std::copy_n(training.data() + source * dim, dim, index.centroids.data() + j * dim);
        normalise(index.centroids.data() + j * dim, dim);
    }

    // Shared by the training rounds and the final assignment, so it is sized for the longer of the
    // two, up to one block.
    std::vector<float> scores(
        static_cast<std::size_t>(std::min(kBuildBlock, std::max<std::int64_t>(taken, rowCount)) * clusters));
    // Sums are kept in double because a cluster may add up very many rows, where float would lose
    // the small terms.
    std::vector<double> sums(static_cast<std::size_t>(clusters * dim));
    std::vector<std::int64_t> counts(static_cast<std::size_t>(clusters));
    for (int round = 0; round < rounds; ++round) {
        std::fill(sums.begin(), sums.end(), 0.0);
        std::fill(counts.begin(), counts.end(), 0);
        for (std::int64_t start = 0; start < taken; start += kBuildBlock) {
            const std::int64_t count = std::min(kBuildBlock, taken - start);
            const float* block = training.data() + start * dim;
            scoreAgainstCentroids(block, count, index, scores.data());
            for (std::int64_t r = 0; r < count; ++r) {
                const auto best = bestCluster(scores.data() + r * clusters, clusters);
                double* sum = sums.data() + best * dim;
                const float* row = block + r * dim;
                for (std::int64_t k = 0; k < dim; ++k) sum[k] += row[k];
                ++counts[static_cast<std::size_t>(best)];
            }
        }
        for (std::int64_t j = 0; j < clusters; ++j) {
            if (counts[static_cast<std::size_t>(j)] == 0) continue;  // an empty cluster keeps its centroid
            float* centroid = index.centroids.data() + j * dim;
            // The sum is not divided by the row count: normalise removes the length anyway, so the
            // sum and the mean give the same centroid.
            for (std::int64_t k = 0; k < dim; ++k)
                centroid[k] = static_cast<float>(sums[static_cast<std::size_t>(j * dim + k)]);
            normalise(centroid, dim);
        }
    }

    // The last round moved the centroids, so rows are assigned afresh here, and this time all of
    // them rather than the sample. Rows are visited in ascending order, which leaves each list
    // sorted; probe can merge lists only when they are.
    index.lists.assign(static_cast<std::size_t>(clusters), {});
    std::vector<float> block(static_cast<std::size_t>(std::min(kBuildBlock, rowCount) * dim));
    for (std::int64_t start = 0; start < rowCount; start += kBuildBlock) {
        const std::int64_t count = std::min(kBuildBlock, rowCount - start);
        widenHalfs(rows + start * dim, block.data(), static_cast<std::size_t>(count * dim));
        scoreAgainstCentroids(block.data(), count, index, scores.data());
        for (std::int64_t r = 0; r < count; ++r)
            index.lists[static_cast<std::size_t>(bestCluster(scores.data() + r * clusters, clusters))]
                .push_back(static_cast<std::int32_t>(start + r));
    }
    return index;
}

// True when the sizes agree and each row from 0 to rowCount - 1 stands in exactly one list. With
// the right total, no row out of range and no row twice, none can be absent. For 3 rows, {0, 2}
// and {1} pass, while {0, 2} and {2} have the right total but fail on the second 2.
bool IVFIndex::isValid(std::int64_t rowCount) const {
    if (rowCount < 0 || static_cast<std::int64_t>(lists.size()) != clusterCount) return false;
    if (dim < 0 || clusterCount < 0) return false;
    // Multiplied as unsigned, after the sign checks, because signed overflow would be undefined.
    if (static_cast<std::uint64_t>(dim) * static_cast<std::uint64_t>(clusterCount) != centroids.size())
        return false;
    std::int64_t total = 0;
    for (const auto& list : lists) total += static_cast<std::int64_t>(list.size());
    // Comparing totals first means the bitmap below is allocated only for a row count that the
    // lists really hold.
    if (total != rowCount) return false;
    std::vector<bool> seen(static_cast<std::size_t>(rowCount));
    for (const auto& list : lists)
        for (const auto row : list) {
            if (row < 0 || row >= rowCount || seen[static_cast<std::size_t>(row)]) return false;
            seen[static_cast<std::size_t>(row)] = true;
        }
    return true;
}

// Writes 32-bit fields throughout: magic, dim and cluster count, then the centroids, then each
// list as its length followed by its rows. The number of centroid values is not stored, as it
// follows from dim × clusterCount. With dim 2 and two lists of 3 and 0 rows, the block takes 12 +
// 16 + 16 + 4 = 48 bytes.
std::vector<std::uint8_t> IVFIndex::encodeBlock() const {
    std::vector<std::uint8_t> out;
    std::size_t size = 12 + centroids.size() * 4;
    for (const auto& list : lists) size += 4 + list.size() * 4;
    out.reserve(size);
    put<std::uint32_t>(out, magic);
    put<std::int32_t>(out, static_cast<std::int32_t>(dim));
    put<std::int32_t>(out, static_cast<std::int32_t>(clusterCount));
    const auto at = out.size();
    out.resize(at + centroids.size() * 4);
    if (!centroids.empty()) std::memcpy(out.data() + at, centroids.data(), centroids.size() * 4);
    for (const auto& list : lists) {
        put<std::int32_t>(out, static_cast<std::int32_t>(list.size()));
        const auto listAt = out.size();
        out.resize(listAt + list.size() * 4);
        if (!list.empty()) std::memcpy(out.data() + listAt, list.data(), list.size() * 4);
    }
    return out;
}

// Reads what encodeBlock writes and gives nullopt for a wrong magic, a bad header or a block that
// ends too soon. Row numbers are taken as they are, and bytes after the last list are not looked
// at.
std::optional<IVFIndex> IVFIndex::parseBlock(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4 || get<std::uint32_t>(bytes, 0) != magic) return std::nullopt;
    if (bytes.size() < 12) return std::nullopt;
    IVFIndex index;
    index.dim = get<std::int32_t>(bytes, 4);
    index.clusterCount = get<std::int32_t>(bytes, 8);
    if (index.dim < 1 || index.clusterCount < 0) return std::nullopt;
    // Both are below 2^31, so the product and its byte count fit 64 bits.
    const auto values =
        static_cast<std::uint64_t>(index.dim) * static_cast<std::uint64_t>(index.clusterCount);
    std::size_t at = 12;
    // Dividing the bytes left, rather than multiplying the count, cannot overflow. It comes before
    // the resize so that a damaged header cannot ask for more memory than the input justifies.
    if (values > (bytes.size() - at) / 4) return std::nullopt;
    index.centroids.resize(values);
    if (values) std::memcpy(index.centroids.data(), bytes.data() + at, values * 4);
    at += values * 4;
    // dim is at least 1, so the centroid check above also limits clusterCount, and with it this
    // allocation, to the size of the input.
    index.lists.resize(static_cast<std::size_t>(index.clusterCount));
    for (auto& list : index.lists) {
        // `at` has not passed the end after any earlier check, so this unsigned subtraction cannot
        // wrap.
        if (bytes.size() - at < 4) return std::nullopt;
        const auto length = get<std::int32_t>(bytes, at);
        at += 4;
        if (length < 0 || static_cast<std::uint64_t>(length) > (bytes.size() - at) / 4) return std::nullopt;
        list.resize(static_cast<std::size_t>(length));
        if (length) std::memcpy(list.data(), bytes.data() + at, static_cast<std::size_t>(length) * 4);
        at += static_cast<std::size_t>(length) * 4;
    }
    return index;
}

// Reads a dictionary whose keys may come in any order and gives nullopt unless dim, clusterCount,
// centroids and lists are all found. Whether their sizes agree is left to isValid.
std::optional<IVFIndex> IVFIndex::parsePropertyList(std::span<const std::uint8_t> bytes) {
    // fromRawData does not copy, so `bytes` must stay valid while the reader is in use, which here
    // is the length of this call.
    QXmlStreamReader xml(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<qsizetype>(bytes.size())));
    IVFIndex index;
    bool haveDim = false, haveCount = false, haveCentroids = false, haveLists = false;
    const auto readNumber = [&](bool integer, double& value) {
        if (!xml.readNextStartElement()) return false;
        const auto name = xml.name();
        if (name != u"integer" && !(name == u"real" && !integer)) return false;
        bool ok = false;
        const QString text = xml.readElementText();
        value = integer ? static_cast<double>(text.trimmed().toLongLong(&ok)) : text.trimmed().toDouble(&ok);
        return ok;
    };
    if (!xml.readNextStartElement() || xml.name() != u"plist") return std::nullopt;
    if (!xml.readNextStartElement() || xml.name() != u"dict") return std::nullopt;
    // readNextStartElement returns false at the closing tag of the current element. The array
    // loops below end that way, which leaves this loop ready for the next key.
    while (xml.readNextStartElement()) {
        if (xml.name() != u"key") return std::nullopt;
        const QString key = xml.readElementText();
        double value = 0;
        if (key == u"dim" || key == u"clusterCount") {
            if (!readNumber(true, value)) return std::nullopt;
            // The number went through a double, which holds every 32-bit integer exactly, so a
            // value that passes this range test is cast back without loss.
            if (value < std::numeric_limits<std::int32_t>::min() ||
                value > std::numeric_limits<std::int32_t>::max())
                return std::nullopt;
            (key == u"dim" ? index.dim : index.clusterCount) = static_cast<std::int64_t>(value);
            (key == u"dim" ? haveDim : haveCount) = true;
        } else if (key == u"centroids") {
            if (!xml.readNextStartElement() || xml.name() != u"array") return std::nullopt;
            while (xml.readNextStartElement()) {
                const auto name = xml.name();
                if (name != u"real" && name != u"integer") return std::nullopt;
                bool ok = false;
                index.centroids.push_back(static_cast<float>(xml.readElementText().trimmed().toDouble(&ok)));
                if (!ok) return std::nullopt;
            }
            // A flag rather than a test for emptiness, so that an empty array counts as present.
            haveCentroids = true;
        } else if (key == u"lists") {
            if (!xml.readNextStartElement() || xml.name() != u"array") return std::nullopt;
            while (xml.readNextStartElement()) {
                if (xml.name() != u"array") return std::nullopt;
                std::vector<std::int32_t> list;
                while (xml.readNextStartElement()) {
                    if (xml.name() != u"integer") return std::nullopt;
                    bool ok = false;
                    const auto number = xml.readElementText().trimmed().toLongLong(&ok);
                    if (!ok || number < std::numeric_limits<std::int32_t>::min() ||
                        number > std::numeric_limits<std::int32_t>::max())
                        return std::nullopt;
                    list.push_back(static_cast<std::int32_t>(number));
                }
                index.lists.push_back(std::move(list));
            }
            haveLists = true;
        } else {
            xml.skipCurrentElement();
        }
    }
    // Broken XML also makes readNextStartElement return false, so the loops above end on it as
    // they do on a normal close. Only hasError tells the two apart.
    if (xml.hasError() || !haveDim || !haveCount || !haveCentroids || !haveLists) return std::nullopt;
    return index;
}

// Numbers of the clusters with the highest dot products, best first; fewer than `probeCount` when
// the index has fewer. `query` must hold dim values, which probe checks before calling.
std::vector<std::int64_t> IVFIndex::probeSet(std::span<const float> query, std::int64_t probeCount) const {
    std::vector<float> scores(static_cast<std::size_t>(clusterCount));
    for (std::int64_t j = 0; j < clusterCount; ++j) {
        float sum = 0;
        const float* centroid = centroids.data() + j * dim;
        for (std::int64_t k = 0; k < dim; ++k) sum += centroid[k] * query[static_cast<std::size_t>(k)];
        scores[static_cast<std::size_t>(j)] = sum;
    }
    std::vector<std::int64_t> order(static_cast<std::size_t>(clusterCount));
    std::iota(order.begin(), order.end(), 0);
    // A stable sort keeps equal scores in cluster order, so a tie at the cut-off is settled the
    // same way each time.
    std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
        return scores[static_cast<std::size_t>(a)] > scores[static_cast<std::size_t>(b)];
    });
    order.resize(static_cast<std::size_t>(std::min(clusterCount, probeCount)));
    return order;
}

// Hands the consumer each row of the probed lists that passes the filter, with its score. Hits
// come in walking order, not by score, so picking the best is the consumer's job. A cancelled
// probe simply returns and hits already handed over stand, so a caller that needs to know must ask
// the token.
void IVFIndex::probe(const std::uint16_t* rows, std::span<const float> query, std::int64_t probeCount,
                     const RowFilter& filter, const HitConsumer& consumer,
                     const CancellationToken& token) const {
    if (static_cast<std::int64_t>(query.size()) != dim || clusterCount <= 0 || probeCount <= 0 ||
        token.isCancelled())
        return;
    const auto probed = probeSet(query, probeCount);
    std::int64_t total = 0;
    for (const auto cluster : probed)
        total += static_cast<std::int64_t>(lists[static_cast<std::size_t>(cluster)].size());
    if (total == 0) return;
    // Small probes get small buffers: 300 members need room for 300 scores, not for a full block.
    const std::int64_t block = std::min(total, kProbeBlock);
    std::vector<float> scores(static_cast<std::size_t>(block));

    // True when the list is consecutive rows, as {7, 8, 9} is and {7, 9} is not. Empty and
    // single-row lists count as runs.
    const auto isRun = [](const std::vector<std::int32_t>& list) {
        for (std::size_t i = 1; i < list.size(); ++i)
            if (list[i] != list[0] + static_cast<std::int32_t>(i)) return false;
        return true;
    };
    // When every probed list is a run, as after reordering the base by cluster, rows are scored
    // where they lie, with no copying.
    if (std::all_of(probed.begin(), probed.end(),
                    [&](std::int64_t c) { return isRun(lists[static_cast<std::size_t>(c)]); })) {
        for (const auto cluster : probed) {
            const auto& list = lists[static_cast<std::size_t>(cluster)];
            const auto length = static_cast<std::int64_t>(list.size());
            for (std::int64_t start = 0; start < length; start += block) {
                if (token.isCancelled()) return;
                const std::int64_t count = std::min(block, length - start);
                // An empty list does not get here, because the loop ends at once for length 0, so
                // list[0] exists.
                const std::int64_t first = list[0] + start;
                scoreHalfRows(rows + first * dim, static_cast<std::size_t>(count),
                              static_cast<std::size_t>(dim), query.data(), scores.data());
                // The filter comes after scoring here, since leaving rows out beforehand would
                // break up the run.
                for (std::int64_t r = 0; r < count; ++r) {
                    const auto row = static_cast<std::int32_t>(first + r);
                    if (filter(row)) consumer(row, scores[static_cast<std::size_t>(r)]);
                }
            }
        }
        return;
    }

    std::vector<std::int32_t> pending;
    pending.reserve(static_cast<std::size_t>(block));
    std::vector<std::uint16_t> gathered(static_cast<std::size_t>(block * dim));
    // scoreHalfRows takes rows that lie side by side, so scattered ones are first copied together.
    // The consumer sees them in the order they were queued.
    const auto flush = [&] {
        for (std::size_t i = 0; i < pending.size(); ++i)
            std::memcpy(gathered.data() + static_cast<std::int64_t>(i) * dim, rows + pending[i] * dim,
                        static_cast<std::size_t>(dim) * 2);
        scoreHalfRows(gathered.data(), pending.size(), static_cast<std::size_t>(dim), query.data(),
                      scores.data());
        for (std::size_t i = 0; i < pending.size(); ++i) consumer(pending[i], scores[i]);
        pending.clear();
    };
    // False when the walk must stop (cancelled with nothing pending).
    const auto visit = [&](std::int32_t member) {
        // The token is read only while nothing is queued, which spares a check per row once a
        // block is filling. If the filter rejects everything, it is read for each member.
        if (pending.empty() && token.isCancelled()) return false;
        if (filter(member)) pending.push_back(member);
        // Flushing as soon as the block is full keeps `pending` within the room that `gathered`
        // and `scores` have.
        if (static_cast<std::int64_t>(pending.size()) == block) flush();
        return true;
    };

    const bool ascending = std::all_of(probed.begin(), probed.end(), [&](std::int64_t c) {
        const auto& list = lists[static_cast<std::size_t>(c)];
        return std::is_sorted(list.begin(), list.end());
    });
    // The merge needs sorted lists, and a parsed index may hold unsorted ones, so those are walked
    // list by list whatever their size.
    if (total < kMergeThreshold || !ascending) {
        for (const auto cluster : probed)
            for (const auto member : lists[static_cast<std::size_t>(cluster)])
                if (!visit(member)) return;
    } else {
        // One place in each list, kept in a min-heap by row number. Taking the smallest each time
        // visits rows in ascending order across lists, so reads move forward through the rows: {1,
        // 5} and {2, 3} come out as 1, 2, 3, 5.
        struct Cursor {
            std::int32_t member;
            std::int64_t cluster;
            std::size_t offset;
        };
        std::vector<Cursor> heap;
        for (const auto cluster : probed) {
            const auto& list = lists[static_cast<std::size_t>(cluster)];
            if (!list.empty()) heap.push_back({list[0], cluster, 0});
        }
        // Restores the heap order below `at` when only that entry may be too large: smaller
        // children move up until the entry fits.
        const auto siftDown = [&](std::size_t at) {
            const Cursor cursor = heap[at];
            std::size_t child = 2 * at + 1;
            while (child < heap.size()) {
                if (child + 1 < heap.size() && heap[child + 1].member < heap[child].member) ++child;
                if (!(heap[child].member < cursor.member)) break;
                heap[at] = heap[child];
                at = child;
                child = 2 * at + 1;
            }
            heap[at] = cursor;
        };
        // Builds the heap from the last parent back to the root; with 5 entries that is 1, then 0.
        // Leaves need no work.
        for (std::size_t i = heap.size() / 2; i-- > 0;) siftDown(i);
        while (!heap.empty()) {
            Cursor& top = heap[0];
            if (!visit(top.member)) return;
            const auto& list = lists[static_cast<std::size_t>(top.cluster)];
            // The top cursor moves along its own list in place, and when that list runs out the
            // last cursor takes its slot. Either way only the root can be out of order, so one
            // siftDown is enough. `top` must not be used after the pop.
            if (top.offset + 1 < list.size()) {
                ++top.offset;
                top.member = list[top.offset];
            } else {
                heap[0] = heap.back();
                heap.pop_back();
            }
            if (!heap.empty()) siftDown(0);
        }
    }
    // Scores the last, partly filled block. After a cancellation its rows are dropped instead.
    if (!token.isCancelled() && !pending.empty()) flush();
}

}  // namespace pax
