#include "KitFuzzEntries.h"

#include <cstdlib>
#include <fstream>
#include <string>

// Writes the target's seeds into the corpus folder named by KIT_FUZZ_CORPUS
// before libFuzzer reads it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* corpus = std::getenv("KIT_FUZZ_CORPUS")) {
        int n = 0;
        for (const auto& seed : pax::fuzz::seeds(pax::fuzz::Target::KIT_FUZZ_TARGET)) {
            std::ofstream out(std::string(corpus) + "/seed-" + std::to_string(n++), std::ios::binary);
            out.write(seed.data(), static_cast<std::streamsize>(seed.size()));
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pax::fuzz::run(pax::fuzz::Target::KIT_FUZZ_TARGET, data, size);
    return 0;
}
