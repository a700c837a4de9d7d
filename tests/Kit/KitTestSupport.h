#pragma once

// Helpers of the kit's tests: hex, fixed keys, and running the interop scripts.

#include "PaxellonKit/Core/Bytes.h"
#include "PaxellonKit/Core/Crypto.h"

#include <cstdint>
#include <string>

namespace pax::kittest {

Bytes fromHex(const std::string& hex);
std::string toHex(const Bytes& bytes);
// 32 bytes of `value`, as a fixed secret key.
SecretBytes fixedKey(std::uint8_t value);
Bytes repeated(std::uint8_t value, std::size_t count);

// Runs `/usr/bin/python3 <fixture script> <argument>` and returns its standard
// output; fails the test (throws) when it exits non-zero.
std::string runPythonScript(const std::string& fixtureScript, const std::string& argument);

}  // namespace pax::kittest
