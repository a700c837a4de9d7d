#pragma once

// Entry points for hostile input into the kit's Qt-free core, shared by the
// libFuzzer targets (tests/Kit/fuzz) and the seeded mutation test. Each entry
// accepts any bytes; it aborts when a decoder crashes through, fails with an
// error other than its own, or decodes something that does not write back to
// bytes that decode equal.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pax::fuzz {

enum class Target { frame, body, metaNumber, pageContract, binaryBodies, count };

void run(Target target, const std::uint8_t* data, std::size_t size);

// Valid inputs of a target for a fuzzer or a mutator to start from.
std::vector<std::string> seeds(Target target);

}  // namespace pax::fuzz
