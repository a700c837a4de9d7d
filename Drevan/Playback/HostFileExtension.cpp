/*
 * Lower-cases an extension, then checks its length and characters.
 */
#include "Playback/HostFileExtension.h"

namespace pax {

namespace {
constexpr std::size_t longestExtension = 16;

bool isPlainCharacter(char character) {
    return (character >= 'a' && character <= 'z') || (character >= '0' && character <= '9');
}
}  // namespace

// Upper-case letters fail here, as nothing is lowered.
bool isHostFileExtension(std::string_view extension) {
    if (extension.size() > longestExtension) return false;
    for (const char character : extension)
        if (!isPlainCharacter(character)) return false;
    return true;
}

// "MP4" becomes "mp4", while ".mp4" gives an empty string because of its dot.
std::string hostFileExtension(std::string_view extension) {
    std::string lowered(extension);
    // Plain ASCII arithmetic, so the locale has no influence.
    for (char& character : lowered)
        if (character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
    if (lowered.empty() || !isHostFileExtension(lowered)) return {};
    return lowered;
}

}  // namespace pax
