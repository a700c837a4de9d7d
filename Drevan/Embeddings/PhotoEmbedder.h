#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pax {

struct PreviewImage;
class ImageTagger;
class TextVectorCache;

// What the embedding run, the tagger and search need of an image–text
// embedder: L2-normalised vectors for images and texts. Implementations may be
// called from several threads at once.
class PhotoEmbedder {
public:
    virtual ~PhotoEmbedder() = default;
    virtual std::int64_t dimension() const { return 512; }
    // One vector per image, in order; throws on the first failure.
    virtual std::vector<std::vector<float>> embedImages(const std::vector<PreviewImage>& images) = 0;
    virtual std::vector<float> embedImage(const PreviewImage& image) = 0;
    virtual std::vector<float> embedText(std::string_view text) = 0;
    // The embedder's cache of text vectors, when it keeps one.
    virtual TextVectorCache* textVectorCache() { return nullptr; }
    // Runs work that scores against this embedder's vectors (tagging) as one
    // of its calls: an embedder shut down for the end of the process waits
    // for it, and refuses it afterwards as it refuses the models' calls.
    virtual void runAsCall(const std::function<void()>& work) { work(); }
};

}  // namespace pax
