/*
 * Builds the hello by picking a display name and filling in fixed fields. makeClientHello asks
 * computerName, which tries the machine-info file, then the host name source, then a fixed text,
 * and cuts the result with utf8Prefix.
 */
#include "RemoteClient/ClientHelloBuilder.h"

#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/Core/UnicodeText.h"

#include <unistd.h>

#include <climits>
#include <fstream>

namespace pax {

namespace {

constexpr std::size_t maximumNameBytes = 128;

// The value of PRETTY_HOSTNAME, read as the shell would: quotes removed and
// backslash escapes taken literally.
std::optional<std::string> prettyHostName(const std::filesystem::path& file) {
    std::ifstream input(file);
    std::string line;
    while (std::getline(input, line)) {
        static constexpr std::string_view key = "PRETTY_HOSTNAME=";
        // A line shorter than the key or with leading spaces doesn't match. A file that can't be
        // opened yields no lines, so the result is none.
        if (line.compare(0, key.size(), key) != 0) continue;
        std::string value;
        char quote = 0;
        for (std::size_t i = key.size(); i < line.size(); ++i) {
            const char c = line[i];
            if (quote == 0 && (c == '"' || c == '\'')) {
                quote = c;
            } else if (quote != 0 && c == quote) {
                quote = 0;
            } else if (c == '\\' && quote != '\'' && i + 1 < line.size()) {
                value += line[++i];
            } else {
                value += c;
            }
        }
        return value;
    }
    return std::nullopt;
}

std::optional<std::string> systemHostName() {
    char buffer[HOST_NAME_MAX + 1] = {};
    // One byte is held back so that the zeroed buffer stays terminated even if the name fills it.
    if (gethostname(buffer, sizeof buffer - 1) != 0) return std::nullopt;
    return std::string(buffer);
}

}  // namespace

std::string utf8Prefix(const std::string& text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    // text[end] is the first byte dropped. For "aé" (61 C3 A9) and 2 bytes, A9 is a continuation
    // byte, so end falls to 1 and "a" remains.
    std::size_t end = bytes;
    // Back off continuation bytes so the cut falls before a lead byte.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string computerName(const ComputerNameSources& sources) {
    std::optional<std::string> name = prettyHostName(sources.machineInfo);
    // A blank name counts as missing.
    if (!name || trimmedUnicodeWhitespace(*name).empty())
        name = sources.hostName ? sources.hostName() : systemHostName();
    if (!name || trimmedUnicodeWhitespace(*name).empty()) return "A computer";
    return utf8Prefix(std::string(trimmedUnicodeWhitespace(*name)), maximumNameBytes);
}

ClientHello makeClientHello(const ComputerNameSources& sources) {
    ClientHello hello;
    hello.name = computerName(sources);
    hello.deviceClass = "computer";
    hello.protocolMinor = 0;
    hello.features = RemoteProtocol::features();
    return hello;
}

}  // namespace pax
