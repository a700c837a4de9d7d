/*
 * Answers lookups of video extensions, which match only when given in lower case without the dot.
 */
#include "Database/ScannedFile.h"

namespace pax {

const std::unordered_set<std::string>& videoFileExtensions() {
    static const std::unordered_set<std::string> extensions{
        "mov", "mp4", "m4v", "braw", "mxf", "avi", "m2ts", "mts", "ts", "mpg", "mpeg", "3gp", "3g2", "cine"};
    return extensions;
}

}  // namespace pax
