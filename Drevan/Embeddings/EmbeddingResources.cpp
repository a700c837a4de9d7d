/*
 * Resolves the folder on each call: the first of three candidates that applies wins, and only the
 * one beside the executable is checked for existence.
 */
#include "Embeddings/EmbeddingResources.h"

#include <QCoreApplication>

#include <cstdlib>

namespace pax {

std::filesystem::path resourcesFolder() {
    if (const char* overridden = std::getenv("PAXELLON_RESOURCES"); overridden && *overridden)
        return overridden;
    // applicationDirPath needs a live application object.
    if (QCoreApplication::instance()) {
        std::filesystem::path beside =
            std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "resources";
        std::error_code error;
        if (std::filesystem::is_directory(beside, error)) return beside;
    }
    return PAXELLON_SOURCE_RESOURCES;
}

}  // namespace pax
