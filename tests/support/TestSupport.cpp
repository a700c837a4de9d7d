/*
 * Creates uniquely named scratch folders and resolves fixture paths.
 */
#include "support/TestSupport.h"

#include <QDir>

#include <stdexcept>
#include <stdlib.h>

namespace pax::testing {

std::filesystem::path makeScratchFolder(const std::string& prefix) {
    // mkdtemp overwrites the six X characters in place, so pattern afterwards holds the created
    // folder's real name.
    std::string pattern = (std::filesystem::path(QDir::tempPath().toStdString()) / (prefix + "XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    return pattern;
}

std::filesystem::path fixturePath(const std::string& relative) {
    return std::filesystem::path(PAXELLON_FIXTURES_DIR) / relative;
}

}  // namespace pax::testing
