#pragma once

// The image and text encoders behind a boundary free of libtorch. libtorch
// lives in a module of its own, loaded when models are first loaded: linked
// into a program it costs every start seconds of operator registration, also
// in the many processes that never embed anything.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pax {

class TorchScriptEncoders {
public:
    virtual ~TorchScriptEncoders() = default;

    virtual int imageHeight() const = 0;
    virtual int imageWidth() const = 0;
    // The values of the "final_emb_1" output as float, row after row; none
    // when the encoder answered without it. libtorch's errors pass through.
    virtual std::optional<std::vector<float>> encodeText(std::vector<std::int32_t> ids) = 0;
    // `count` inputs of 3 × height × width floats; the encoder may write into them.
    virtual std::optional<std::vector<float>> encodeImages(float* inputs, std::int64_t count) = 0;
};

struct TorchScriptLoad {
    std::unique_ptr<TorchScriptEncoders> encoders;
    std::string failure;  // the cause in one line when `encoders` is none
};

// The module's one entry point, by this name.
inline constexpr const char* kLoadTorchScriptEncoders = "paxellonLoadTorchScriptEncoders";
using LoadTorchScriptEncoders = void (*)(const char* imageModel, const char* textModel, TorchScriptLoad* result);

// Loads the module once per process and the two encoders through it.
TorchScriptLoad loadTorchScriptEncoders(const std::string& imageModel, const std::string& textModel);

}  // namespace pax
