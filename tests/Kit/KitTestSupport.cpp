/*
 * Converts bytes to and from hex, builds constant byte strings and keys, and runs a Python fixture
 * script through the shell, handing back what it prints.
 */
#include "KitTestSupport.h"

#include "support/TestSupport.h"

#include <sys/wait.h>

#include <cstdio>
#include <stdexcept>

namespace pax::kittest {

// An odd length throws before anything is decoded. "0a10" gives the bytes 10 and 16, and empty
// text gives no bytes.
Bytes fromHex(const std::string& hex) {
    if (hex.size() % 2) throw std::invalid_argument("odd hex");
    Bytes bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string toHex(const Bytes& bytes) {
    return hexDigestString(bytes);
}

SecretBytes fixedKey(std::uint8_t value) {
    return SecretBytes(Bytes(32, value));
}

Bytes repeated(std::uint8_t value, std::size_t count) {
    return Bytes(count, value);
}

namespace {

// Inside single quotes the shell takes every character literally except the quote itself, which
// has to close, be escaped and reopen: it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

}  // namespace

std::string runPythonScript(const std::string& fixtureScript, const std::string& argument) {
    const std::string command = "/usr/bin/python3 " +
                                shellQuoted(pax::testing::fixturePath(fixtureScript).string()) + " " +
                                shellQuoted(argument);
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot start python");
    std::string output;
    char buffer[4096];
    // The output is drained to its end before pclose, so the script is not cut off while still
    // writing.
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    const int status = ::pclose(pipe);
    // A missing interpreter also ends here, because popen only starts the shell. WEXITSTATUS has a
    // meaning only once WIFEXITED holds, hence the order.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("script failed: " + fixtureScript);
    return output;
}

}  // namespace pax::kittest
