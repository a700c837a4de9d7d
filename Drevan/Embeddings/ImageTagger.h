#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pax {

class PhotoEmbedder;

// The fixed vocabulary of 557 lower-case labels; a label's position decides ties.
const std::vector<std::string>& tagVocabulary();

// Names what a photo shows with up to 8 labels: each label's prompt
// "a photo of <label>" is embedded once; a photo's tags are the labels whose
// prompt vectors score best against its image vector. Immutable once built.
class ImageTagger {
public:
    using Tag = std::pair<std::string, float>;
    using TextEmbedding = std::function<std::vector<float>(std::string_view)>;

    // The embedder's retained tagger for these labels when it keeps one,
    // otherwise one built through its text side. None when no label embeds.
    static std::shared_ptr<const ImageTagger> init(PhotoEmbedder& embedder,
                                                   const std::vector<std::string>& labels);
    // Labels whose prompt fails to embed, or embeds to another length, are left out.
    static std::shared_ptr<const ImageTagger> build(const std::vector<std::string>& labels, std::int64_t dim,
                                                    const TextEmbedding& embed);

    // At least 1 and at most 8 tags, best first.
    std::vector<Tag> tags(std::span<const float> vector) const;

    const std::vector<std::string>& labels() const { return labels_; }
    std::int64_t dim() const { return dim_; }

private:
    std::vector<std::string> labels_;
    std::vector<float> matrix_;
    std::int64_t dim_ = 0;
};

}  // namespace pax
