// The one file that includes libtorch, built as a module of its own.
#include "Embeddings/TorchScriptEncoders.h"

#include <ATen/Parallel.h>
#include <torch/script.h>

#include <mutex>

namespace pax {
namespace {

constexpr const char* kOutput = "final_emb_1";

// libtorch's errors carry a backtrace of many lines, and the script compiler's
// the source around the fault: the cause is the first line.
std::string causeOf(const std::exception& error) {
    // c10::Error can give its message without the backtrace, which other exceptions cannot, hence
    // the cast.
    const auto* torchError = dynamic_cast<const c10::Error*>(&error);
    std::string text = torchError ? torchError->what_without_backtrace() : error.what();
    const auto start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return "unknown error";
    // "\n  bad file \r\nat x" starts at the b, ends before the \r and loses its trailing space:
    // "bad file".
    const auto end = text.find_first_of("\r\n", start);
    text = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    return text;
}

// Both encoders answer through here. An output that is no dictionary, lacks the key or holds
// something other than a tensor gives nothing rather than an exception.
std::optional<std::vector<float>> outputValues(const c10::IValue& output) {
    if (!output.isGenericDict()) return std::nullopt;
    const auto dict = output.toGenericDict();
    const auto it = dict.find(c10::IValue(std::string(kOutput)));
    if (it == dict.end() || !it->value().isTensor()) return std::nullopt;
    const auto tensor = it->value().toTensor().contiguous().to(torch::kCPU);
    // data_ptr<float> needs float elements in one run, so another element type, such as half
    // precision, is widened first. The returned vector is a copy and outlives the tensor.
    const auto widened = tensor.scalar_type() == torch::kFloat ? tensor : tensor.to(torch::kFloat).contiguous();
    const float* data = widened.data_ptr<float>();
    return std::vector<float>(data, data + widened.numel());
}

class Encoders final : public TorchScriptEncoders {
public:
    torch::jit::Module image;
    torch::jit::Module text;
    int height = 0;
    int width = 0;

    int imageHeight() const override { return height; }
    int imageWidth() const override { return width; }

    std::optional<std::vector<float>> encodeText(std::vector<std::int32_t> ids) override {
        c10::InferenceMode inference;
        // from_blob borrows the memory. ids is this call's own copy and lives until the output has
        // been copied out. Seven ids make a tensor of shape {1, 7}.
        auto input = torch::from_blob(ids.data(), {1, static_cast<std::int64_t>(ids.size())}, torch::kInt32);
        return outputValues(text.forward({input}));
    }

    std::optional<std::vector<float>> encodeImages(float* inputs, std::int64_t count) override {
        c10::InferenceMode inference;
        // Also borrowed: the caller's buffer must hold count × 3 × height × width floats and stay
        // alive until this returns.
        auto tensor = torch::from_blob(inputs, {count, 3, height, width}, torch::kFloat);
        return outputValues(image.forward({tensor}));
    }
};

// Works on a local object and hands it over as the last step, so a failure on the way sets the
// cause and passes on no half-loaded encoders.
void load(const char* imageModel, const char* textModel, TorchScriptLoad* result) {
    auto encoders = std::make_unique<Encoders>();
    try {
        // Inference threads come from the callers; the runtime's own pool stays at one.
        static std::once_flag threads;
        std::call_once(threads, [] { at::set_num_threads(1); });
        encoders->image = torch::jit::load(imageModel, torch::kCPU);
        encoders->text = torch::jit::load(textModel, torch::kCPU);
        encoders->image.eval();
        encoders->text.eval();
        // Argument 0 of a module's forward is self, so the image is argument 1 and the schema
        // needs at least two.
        const auto& schema = encoders->image.get_method("forward").function().getSchema();
        if (schema.arguments().size() < 2 || schema.arguments()[1].name() != "image") {
            result->failure = "the image model's forward takes no argument named image";
            return;
        }
        const auto& image = encoders->image;
        if (!image.hasattr("image_height") || !image.hasattr("image_width") ||
            !image.attr("image_height").isInt() || !image.attr("image_width").isInt()) {
            result->failure = "the image model has no integer image_height and image_width";
            return;
        }
        const auto height = image.attr("image_height").toInt();
        const auto width = image.attr("image_width").toInt();
        // Checked while still 64 bits wide, so the narrowing to int below cannot change the value.
        if (height < 1 || width < 1 || height > 4096 || width > 4096) {
            result->failure = "the image model's input size is out of range";
            return;
        }
        encoders->height = static_cast<int>(height);
        encoders->width = static_cast<int>(width);
    } catch (const std::exception& error) {
        result->failure = "the models could not be loaded: " + causeOf(error);
        return;
    }
    result->encoders = std::move(encoders);
}

}  // namespace
}  // namespace pax

// C linkage keeps the name unmangled and default visibility exports it: dlsym looks it up by the
// string in kLoadTorchScriptEncoders, and the two must match.
extern "C" __attribute__((visibility("default"))) void paxellonLoadTorchScriptEncoders(
    const char* imageModel, const char* textModel, pax::TorchScriptLoad* result) {
    pax::load(imageModel, textModel, result);
}
