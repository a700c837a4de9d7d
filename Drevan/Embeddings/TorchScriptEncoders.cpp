#include "Embeddings/TorchScriptEncoders.h"

#include <dlfcn.h>

#include <utility>

namespace pax {

namespace {

// Found through the program's run path, which the build sets to the module's folder.
constexpr const char* kModule = "libpaxellon-torch.so";

std::string lastLoaderError() {
    const char* text = dlerror();
    return text ? text : "unknown error";
}

}  // namespace

TorchScriptLoad loadTorchScriptEncoders(const std::string& imageModel, const std::string& textModel) {
    // Never closed: libtorch keeps threads and registries to the end of the process.
    static const auto entry = []() -> std::pair<LoadTorchScriptEncoders, std::string> {
        void* module = dlopen(kModule, RTLD_NOW | RTLD_LOCAL);
        if (!module) return {nullptr, lastLoaderError()};
        auto* load = reinterpret_cast<LoadTorchScriptEncoders>(dlsym(module, kLoadTorchScriptEncoders));
        if (!load) return {nullptr, lastLoaderError()};
        return {load, {}};
    }();
    TorchScriptLoad result;
    if (!entry.first) {
        result.failure = "the model runtime could not be loaded: " + entry.second;
        return result;
    }
    entry.first(imageModel.c_str(), textModel.c_str(), &result);
    return result;
}

}  // namespace pax
