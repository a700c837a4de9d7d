/*
 * Scores an image vector against a matrix of label prompt vectors and picks the labels that stand
 * out. build fills the labels and the matrix in step, so that row i belongs to label i, and tags
 * relies on that pairing. A MobileCLIPEmbedder supplies its retained tagger, which comes from the
 * same build.
 */
#include "Embeddings/ImageTagger.h"

#include "Embeddings/MobileCLIPEmbedder.h"
#include "Embeddings/PhotoEmbedder.h"

#include <cblas.h>

#include <algorithm>
#include <numeric>

namespace pax {

std::shared_ptr<const ImageTagger> ImageTagger::init(PhotoEmbedder& embedder,
                                                     const std::vector<std::string>& labels) {
    if (auto* clip = dynamic_cast<MobileCLIPEmbedder*>(&embedder)) return clip->retainedTagger(labels);
    // The lambda holds a reference to the embedder, which is enough because build calls it only
    // before returning.
    return build(labels, 512, [&embedder](std::string_view text) { return embedder.embedText(text); });
}

std::shared_ptr<const ImageTagger> ImageTagger::build(const std::vector<std::string>& labels,
                                                      std::int64_t dim, const TextEmbedding& embed) {
    auto tagger = std::make_shared<ImageTagger>();
    tagger->dim_ = dim;
    tagger->matrix_.reserve(labels.size() * static_cast<std::size_t>(dim));
    for (const auto& label : labels) {
        std::vector<float> vector;
        try {
            vector = embed("a photo of " + label);
        } catch (...) {
            continue;  // a label that cannot be embedded is left out
        }
        // One row of another length would shift all rows after it in the flat matrix.
        if (static_cast<std::int64_t>(vector.size()) != dim) continue;
        tagger->labels_.push_back(label);
        tagger->matrix_.insert(tagger->matrix_.end(), vector.begin(), vector.end());
    }
    if (tagger->labels_.empty()) return nullptr;
    return tagger;
}

std::vector<ImageTagger::Tag> ImageTagger::tags(std::span<const float> vector) const {
    const auto count = labels_.size();
    if (count == 0 || static_cast<std::int64_t>(vector.size()) != dim_) return {};
    std::vector<float> scores(count);
    cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(count), static_cast<int>(dim_), 1.0f,
                matrix_.data(), static_cast<int>(dim_), vector.data(), 1, 0.0f, scores.data(), 1);
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    // The stable sort leaves equal scores in label order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
    std::vector<Tag> result;
    const float best = scores[order[0]];
    result.emplace_back(labels_[order[0]], best);
    // The cut-off follows the best score but has a floor: 0.30 gives 0.21, while 0.15 gives 0.13
    // instead of 0.105. The best label is already in the result, so it stays even below the floor.
    const float threshold = std::max(0.7f * best, 0.13f);
    for (std::size_t i = 1; i < std::min<std::size_t>(8, count); ++i)
        if (scores[order[i]] >= threshold) result.emplace_back(labels_[order[i]], scores[order[i]]);
    return result;
}

}  // namespace pax
