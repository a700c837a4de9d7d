/*
 * Runs the image and text encoders and returns their output as normalised vectors. Each path into
 * the encoders first takes a ModelUse, which counts the call under useLock_; shutDown refuses new
 * uses and waits for that count to reach zero. Images pass through prepareModelInput and text
 * through the tokenizer, and rows then splits and normalises the output. Instances come from
 * create, which sets the encoders, input size and tokenizer before anyone can call the object.
 */
#include "Embeddings/MobileCLIPEmbedder.h"

#include "Database/DataFolder.h"
#include "Embeddings/CLIPTokenizer.h"
#include "Embeddings/EmbeddingResources.h"
#include "Embeddings/ImagePreparation.h"
#include "Embeddings/ImageTagger.h"
#include "Embeddings/TorchScriptEncoders.h"
#include "Platform/Logging.h"
#include "Platform/ThreadPools.h"

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace pax {

namespace {

constexpr std::size_t kStripes = 4;

const char* kindName(EmbedderError::Kind kind) {
    switch (kind) {
        case EmbedderError::Kind::modelsMissing:
            return "modelsMissing";
        case EmbedderError::Kind::badImageInput:
            return "badImageInput";
        case EmbedderError::Kind::missingOutput:
            return "missingOutput";
        case EmbedderError::Kind::stopped:
            return "stopped";
    }
    return "";
}

// One flag serves every reason, so only the first failure in the process is logged, whichever it
// is.
void logOnce(const std::string& reason) {
    static std::once_flag once;
    std::call_once(once, [&] { qCWarning(lcEmbeddings, "no image–text embedder: %s", reason.c_str()); });
}

// The error_code overload makes an unreadable folder count as one without models instead of
// throwing.
bool hasBothModels(const std::filesystem::path& folder) {
    std::error_code error;
    return std::filesystem::is_regular_file(folder / "mobileclip_s2_image.pt", error) &&
           std::filesystem::is_regular_file(folder / "mobileclip_s2_text.pt", error);
}

}  // namespace

EmbedderError::EmbedderError(Kind kind) : Error({}, kindName(kind)), kind_(kind) {}

namespace {

// Rows of the encoder's output as normalised vectors.
std::vector<std::vector<float>> rows(std::optional<std::vector<float>> values, std::size_t expected) {
    if (!values) throw EmbedderError(EmbedderError::Kind::missingOutput);
    const std::size_t total = values->size();
    // Testing for zero first protects the remainder. The vector width follows from the output:
    // 1024 values for 2 inputs give 2 rows of 512.
    if (expected == 0 || total % expected != 0) throw EmbedderError(EmbedderError::Kind::missingOutput);
    const std::size_t width = total / expected;
    const float* data = values->data();
    std::vector<std::vector<float>> result;
    result.reserve(expected);
    for (std::size_t i = 0; i < expected; ++i)
        result.push_back(
            MobileCLIPEmbedder::normalised(std::vector<float>(data + i * width, data + (i + 1) * width)));
    return result;
}

}  // namespace

MobileCLIPEmbedder::MobileCLIPEmbedder() = default;
MobileCLIPEmbedder::~MobileCLIPEmbedder() = default;

// Scope guard for one call. Uses may nest, as when work given to runAsCall embeds text: the count
// is then 2, and shutDown waits for both to end.
class MobileCLIPEmbedder::ModelUse {
public:
    explicit ModelUse(MobileCLIPEmbedder& embedder) : embedder_(embedder) {
        std::lock_guard guard(embedder_.useLock_);
        // Thrown before the increment; the destructor does not run for a refused use, so the count
        // stays balanced.
        if (embedder_.shutDown_) throw EmbedderError(EmbedderError::Kind::stopped);
        ++embedder_.inUse_;
    }
    ~ModelUse() {
        std::lock_guard guard(embedder_.useLock_);
        if (--embedder_.inUse_ == 0) embedder_.useEnded_.notify_all();
    }
    ModelUse(const ModelUse&) = delete;
    ModelUse& operator=(const ModelUse&) = delete;

private:
    MobileCLIPEmbedder& embedder_;
};

void MobileCLIPEmbedder::runAsCall(const std::function<void()>& work) {
    const ModelUse use(*this);
    work();
}

void MobileCLIPEmbedder::shutDown() {
    std::unique_lock lock(useLock_);
    // Set before the wait, so from here on the count can only fall. A thread that holds a ModelUse
    // itself would wait here for its own use to end.
    shutDown_ = true;
    useEnded_.wait(lock, [this] { return inUse_ == 0; });
}

namespace {

// Folders in order of preference: models in the user's folder win over those in the resources. The
// list is never empty, which the call to front() in create() depends on.
std::vector<std::filesystem::path> modelFolderCandidates() {
    std::vector<std::filesystem::path> candidates;
    try {
        candidates.push_back(MobileCLIPEmbedder::userModelFolder());
    } catch (const Error&) {
        // No data folder: the resources still may hold the models.
    }
    candidates.push_back(resourcesFolder() / "Models");
    return candidates;
}

}  // namespace

std::filesystem::path MobileCLIPEmbedder::userModelFolder() {
    return applicationDataDirectory() / "Models";
}

bool MobileCLIPEmbedder::modelFilesInstalled() {
    for (const auto& folder : modelFolderCandidates())
        if (hasBothModels(folder)) return true;
    return false;
}

std::shared_ptr<MobileCLIPEmbedder> MobileCLIPEmbedder::create() {
    const auto candidates = modelFolderCandidates();
    for (const auto& folder : candidates)
        if (hasBothModels(folder)) return create(folder);
    logOnce("model files missing (mobileclip_s2_image.pt and mobileclip_s2_text.pt in " +
            candidates.front().string() + ")");
    return nullptr;
}

std::shared_ptr<MobileCLIPEmbedder> MobileCLIPEmbedder::create(const std::filesystem::path& modelFolder) {
    if (!hasBothModels(modelFolder)) {
        logOnce("model files missing in " + modelFolder.string());
        return nullptr;
    }
    auto tokenizer = CLIPTokenizer::fromBundle();
    if (!tokenizer) {
        logOnce("byte-pair vocabulary missing");
        return nullptr;
    }
    auto load = loadTorchScriptEncoders((modelFolder / "mobileclip_s2_image.pt").string(),
                                        (modelFolder / "mobileclip_s2_text.pt").string());
    if (!load.encoders) {
        logOnce(load.failure);
        return nullptr;
    }
    // The constructor is private, so make_shared cannot reach it.
    std::shared_ptr<MobileCLIPEmbedder> embedder(new MobileCLIPEmbedder());
    // The sizes are read before the encoders are moved out of load.
    embedder->imageHeight_ = load.encoders->imageHeight();
    embedder->imageWidth_ = load.encoders->imageWidth();
    embedder->encoders_ = std::move(load.encoders);
    embedder->tokenizer_ = std::move(tokenizer);
    return embedder;
}

// The sum is kept in double so that squares of large floats do not overflow; (3, 4) has the root 5
// and becomes (0.6, 0.8). A vector of zeros, or one with NaN or infinity, comes back unchanged.
std::vector<float> MobileCLIPEmbedder::normalised(std::vector<float> values) {
    double sum = 0;
    for (const float v : values) sum += static_cast<double>(v) * v;
    if (sum > 0 && std::isfinite(sum)) {
        const double root = std::sqrt(sum);
        for (auto& v : values) v = static_cast<float>(v / root);
    }
    return values;
}

std::vector<float> MobileCLIPEmbedder::embedText(std::string_view text) {
    const ModelUse use(*this);
    return rows(encoders_->encodeText(tokenizer_->tokenize(text, 77)), 1)[0];
}

std::optional<std::vector<float>> MobileCLIPEmbedder::cachedTextEmbedding(std::string_view text) {
    // A hit needs no ModelUse, so cached texts are still answered after shutDown.
    if (auto hit = textVectors_.lookup(text)) return hit;
    try {
        auto vector = embedText(text);
        textVectors_.insert(vector, text);
        return vector;
    } catch (const std::exception&) {
        // Failures are not cached, so the next call for this text tries the encoder again.
        return std::nullopt;
    }
}

std::vector<float> MobileCLIPEmbedder::embedPrepared(const std::vector<float>& input) {
    const ModelUse use(*this);
    // A copy: the encoder may write into its input, and this one is the caller's.
    auto copy = input;
    return rows(encoders_->encodeImages(copy.data(), 1), 1)[0];
}

std::vector<float> MobileCLIPEmbedder::embedImage(const PreviewImage& image) {
    // Preparation happens before the ModelUse is taken, so shutDown does not wait for it.
    return embedPrepared(prepareModelInput(image, imageWidth_, imageHeight_));
}

std::vector<std::vector<float>> MobileCLIPEmbedder::embedImages(const std::vector<PreviewImage>& images) {
    const std::size_t n = images.size();
    if (n == 0) return {};
    // Held for the whole batch, which also covers the stripes on the pool, since this call
    // outlasts them.
    const ModelUse use(*this);
    const std::size_t plane = static_cast<std::size_t>(3) * imageWidth_ * imageHeight_;
    std::vector<float> batch(n * plane);
    const auto prepare = [&](std::size_t i) {
        const auto input = prepareModelInput(images[i], imageWidth_, imageHeight_);
        std::copy(input.begin(), input.end(), batch.begin() + static_cast<std::ptrdiff_t>(i * plane));
    };
    if (n < 8) {
        for (std::size_t i = 0; i < n; ++i) prepare(i);
    } else {
        // Four stripes; each fills only its own slots. The first failure recorded is raised.
        std::mutex lock;
        std::exception_ptr failure;
        std::vector<bool> filled(n, false);
        const auto stripe = [&](std::size_t s) {
            // Integer bounds cover every image once even when n is not a multiple of 4: for n = 10
            // the stripes are 0–2, 2–5, 5–7 and 7–10, ends excluded.
            const std::size_t begin = s * n / kStripes, end = (s + 1) * n / kStripes;
            try {
                for (std::size_t i = begin; i < end; ++i) prepare(i);
                // vector<bool> packs its flags into shared words, so marking them needs the lock;
                // the float slots in batch are separate and do not.
                std::lock_guard guard(lock);
                for (std::size_t i = begin; i < end; ++i) filled[i] = true;
            } catch (...) {
                std::lock_guard guard(lock);
                if (!failure) failure = std::current_exception();
            }
        };
        std::vector<QFuture<void>> others;
        for (std::size_t s = 1; s < kStripes; ++s)
            others.push_back(QtConcurrent::run(&threadPool(Pool::imageDecode), [&stripe, s] { stripe(s); }));
        // The calling thread takes the first stripe itself. A stripe catches its own exceptions,
        // so control surely reaches the wait below.
        stripe(0);
        // The tasks refer to locals of this call, so all must end before anything is thrown or
        // returned.
        for (auto& future : others) future.waitForFinished();
        if (failure) std::rethrow_exception(failure);
        // A stripe that never ran records no failure, and its zeroed slots would otherwise be
        // embedded as black images.
        if (std::find(filled.begin(), filled.end(), false) != filled.end())
            throw EmbedderError(EmbedderError::Kind::badImageInput);
    }
    return rows(encoders_->encodeImages(batch.data(), static_cast<std::int64_t>(n)), n);
}

std::shared_ptr<const ImageTagger> MobileCLIPEmbedder::retainedTagger(
    const std::vector<std::string>& labels) {
    // Held while building, so callers that arrive together share one build. embedText takes
    // useLock_ inside this lock; code that holds useLock_ must therefore not call in here.
    std::lock_guard guard(tagVocabularyLock_);
    if (retainedTagVocabulary_ && retainedTagVocabulary_->first == labels)
        return retainedTagVocabulary_->second;
    auto tagger = ImageTagger::build(labels, 512, [this](std::string_view text) { return embedText(text); });
    if (!tagger) return nullptr;
    std::size_t keyBytes = 0;
    for (const auto& label : labels) keyBytes += label.size();
    // A tagger that lost labels is returned but not retained, so a later call can try them again.
    // 512 floats take 2048 bytes, so 557 labels need 1140736 bytes plus their text, within the
    // budget of 2097152.
    if (tagger->labels().size() == labels.size() && labels.size() <= 1024 &&
        2048 * labels.size() + keyBytes <= 2097152)
        retainedTagVocabulary_ = std::make_pair(labels, tagger);
    return tagger;
}

}  // namespace pax
