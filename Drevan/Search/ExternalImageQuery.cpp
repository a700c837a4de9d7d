/*
 * Lets an image file from outside the library serve as a search query. A check by file type tells
 * whether the file is worth trying, and embedImage then makes a preview, decodes it and hands the
 * pixels to the embedder. Failures up to the decoded pixels are thrown as cannotRead, those of the
 * embedder as cannotEmbed.
 */
#include "Search/ExternalImageQuery.h"

#include "Embeddings/PhotoEmbedder.h"
#include "Indexing/PreviewGenerator.h"
#include "Platform/Coroutines.h"
#include "Platform/ThreadPools.h"
#include "Previews/PreviewImage.h"
#include "Previews/PreviewJPEG.h"
#include "Sources/MediaFileTypes.h"
#include "Sources/ScopedAccess.h"

#include <QMimeDatabase>
#include <QUrl>

#include <sys/stat.h>

namespace pax::ExternalImageQuery {
namespace {

const char* description(QueryError::Kind kind) {
    switch (kind) {
        case QueryError::Kind::cannotRead:
            return "Paxellon couldn't read that image. Choose a supported photo file.";
        case QueryError::Kind::cannotEmbed:
            return "Paxellon couldn't analyze that image. Try another photo.";
    }
    return "";
}

bool isImageType(const QMimeType& type) {
    if (!type.isValid()) return false;
    if (type.name().startsWith(QLatin1String("image/"))) return true;
    // A type can be an image by descent while its own name starts otherwise, so its ancestors are
    // looked at too.
    for (const auto& ancestor : type.allAncestors())
        if (ancestor.startsWith(QLatin1String("image/"))) return true;
    return false;
}

}  // namespace

QueryError::QueryError(Kind kind)
    : Error(description(kind), kind == Kind::cannotRead ? "cannotRead" : "cannotEmbed"), kind_(kind) {}

bool isSupportedImage(const QUrl& url) {
    if (!url.isLocalFile()) return false;
    const QString path = url.toLocalFile();
    // Held until the function returns, so that it spans both the stat and the type detection,
    // which may read the file's content.
    ScopedAccess access(path.toStdString());
    // Only a regular file is looked into: reading a pipe could block for ever.
    struct stat attributes {};
    if (::stat(path.toLocal8Bit().constData(), &attributes) != 0) return false;
    if (!S_ISREG(attributes.st_mode)) return false;
    const QMimeDatabase types;
    if (isImageType(types.mimeTypeForFile(path, QMimeDatabase::MatchDefault))) return true;
    // The extension decides when the MIME database does not recognise an image, as may happen with
    // raw formats. A yes is therefore no promise that the file decodes.
    const auto extension = MediaFileTypes::lowercasedExtension(url.fileName().toStdString());
    return MediaFileTypes::imageExtensions().contains(extension) ||
           MediaFileTypes::rawExtensions().contains(extension);
}

// Runs the check on the probe pool because stat and content detection can block on a slow disk.
// The closure owns its copy of the URL.
QCoro::Task<bool> checkSupportedImage(QUrl url) {
    auto examine = [url = std::move(url)] { return isSupportedImage(url); };
    co_return co_await runOnPool(Pool::probes, examine);
}

std::vector<float> embedImage(const QUrl& url, PhotoEmbedder& embedder,
                              const CancellationToken& cancellation) {
    // Cancellation is reported as cannotRead, like an unreadable file, so a caller that must tell
    // them apart has to look at its token.
    if (cancellation.isCancelled()) throw QueryError(QueryError::Kind::cannotRead);
    if (!url.isLocalFile()) throw QueryError(QueryError::Kind::cannotRead);
    PreviewResult preview;
    try {
        preview = PreviewGenerator::forSearchQuery().generateFromURL(url.toLocalFile().toStdString(), false,
                                                                     cancellation);
    } catch (const std::exception&) {
        throw QueryError(QueryError::Kind::cannotRead);
    }
    const auto image = PreviewJPEG::decode(preview.previewJPEG);
    if (!image) throw QueryError(QueryError::Kind::cannotRead);
    try {
        return embedder.embedImage(*image);
    } catch (const std::exception&) {
        throw QueryError(QueryError::Kind::cannotEmbed);
    }
}

}  // namespace pax::ExternalImageQuery
