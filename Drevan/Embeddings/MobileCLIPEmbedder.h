#pragma once

#include "Embeddings/PhotoEmbedder.h"
#include "Embeddings/TextVectorCache.h"
#include "Platform/Error.h"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pax {

class CLIPTokenizer;
class ImageTagger;
class TorchScriptEncoders;

// Why an embedding could not be made. No text of its own: callers word it.
class EmbedderError : public Error {
public:
    enum class Kind { modelsMissing, badImageInput, missingOutput, stopped };
    explicit EmbedderError(Kind kind);
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// The image–text embedder: two TorchScript encoders ("mobileclip_s2_image.pt",
// "mobileclip_s2_text.pt") and the byte-pair tokenizer. Every vector it returns
// is L2-normalised. Thread-safe: predictions run concurrently, the text cache
// and the retained tagger have their own locks.
class MobileCLIPEmbedder final : public PhotoEmbedder {
public:
    // Models from `<data folder>/Models`, else `<resources>/Models`. None when a
    // model or the vocabulary is missing or unusable; the reason is logged once.
    static std::shared_ptr<MobileCLIPEmbedder> create();
    // Models from one folder (tests, tools).
    static std::shared_ptr<MobileCLIPEmbedder> create(const std::filesystem::path& modelFolder);
    // The folder where a user puts the model files: `<data folder>/Models`.
    static std::filesystem::path userModelFolder();
    // Whether both model files are in one of the folders `create()` reads.
    // A few looks at the file system, in the data and resources folders.
    static bool modelFilesInstalled();

    ~MobileCLIPEmbedder() override;

    std::int64_t dimension() const override { return 512; }
    std::vector<std::vector<float>> embedImages(const std::vector<PreviewImage>& images) override;
    std::vector<float> embedImage(const PreviewImage& image) override;
    std::vector<float> embedText(std::string_view text) override;
    // Embeds an input already in model form (3 × height × width floats in 0…1).
    std::vector<float> embedPrepared(const std::vector<float>& input);

    void runAsCall(const std::function<void()>& work) override;

    TextVectorCache& textVectors() { return textVectors_; }
    TextVectorCache* textVectorCache() override { return &textVectors_; }
    // The cache first; on a miss the text encoder, whose answer is then cached.
    std::optional<std::vector<float>> cachedTextEmbedding(std::string_view text);

    // The tagger for these labels: the retained one when it was made for the same
    // list, otherwise a new one, retained when it kept every label and fits the budget.
    std::shared_ptr<const ImageTagger> retainedTagger(const std::vector<std::string>& labels);

    int imageWidth() const { return imageWidth_; }
    int imageHeight() const { return imageHeight_; }
    const CLIPTokenizer& tokenizer() const { return *tokenizer_; }

    // Output values to a normalised vector: widened from float16 when needed.
    static std::vector<float> normalised(std::vector<float> values);

    // For the end of the process, before libtorch's and OpenBLAS's own
    // teardown and while the pools still run: blocks until no call is inside
    // the models or runAsCall, and makes every later call fail with `stopped`
    // at once. Not from inside a call.
    void shutDown();

private:
    MobileCLIPEmbedder();
    class ModelUse;  // admits one call into the models, or throws `stopped`

    std::mutex useLock_;
    std::condition_variable useEnded_;
    int inUse_ = 0;
    bool shutDown_ = false;

    std::unique_ptr<TorchScriptEncoders> encoders_;
    int imageWidth_ = 0;
    int imageHeight_ = 0;
    std::shared_ptr<const CLIPTokenizer> tokenizer_;
    TextVectorCache textVectors_;
    std::mutex tagVocabularyLock_;
    std::optional<std::pair<std::vector<std::string>, std::shared_ptr<const ImageTagger>>>
        retainedTagVocabulary_;
};

}  // namespace pax
