// libFuzzer target over one of the secure transport's entry points, chosen at
// build time by SECURE_FUZZ_TARGET (a name of KitEntryPoints.h).

#include "KitEntryPoints.h"

#include <cstdlib>
#include <fstream>
#include <string>

#define SECURE_FUZZ_STRING2(x) #x
#define SECURE_FUZZ_STRING(x) SECURE_FUZZ_STRING2(x)

namespace {
constexpr std::string_view kTarget = SECURE_FUZZ_STRING(SECURE_FUZZ_TARGET);
}

// Writes the target's seeds into the corpus folder named by KIT_FUZZ_CORPUS.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* corpus = std::getenv("KIT_FUZZ_CORPUS")) {
        int n = 0;
        for (const auto& seed : pax::kitfuzz::seeds(kTarget)) {
            std::ofstream out(std::string(corpus) + "/seed-" + std::to_string(n++), std::ios::binary);
            out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!pax::kitfuzz::run(kTarget, data, size)) std::abort();
    return 0;
}
