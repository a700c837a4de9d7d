/*
 * Holds the extension and folder name tables as function-local statics, each built on first use,
 * and the name helpers that produce keys for them. Lookups are exact, so a file name should pass
 * through lowercasedExtension before its extension is looked up.
 */
#include "Sources/MediaFileTypes.h"

#include <algorithm>

namespace pax::MediaFileTypes {

const Table& rawExtensions() {
    static const Table table{"3fr", "arw", "axr", "cr2", "cr3", "crw", "dcr",  "dng", "dxo",
                             "erf", "fff", "iiq", "mos", "mrw", "nef", "nefx", "nrw", "orf",
                             "ori", "pef", "raf", "raw", "rw2", "rwl", "sr2",  "srf", "srw"};
    return table;
}

const Table& imageExtensions() {
    static const Table table{"jpg",  "jpeg", "jpe", "png", "tif", "tiff", "heic", "heif", "hif", "heics",
                             "webp", "avif", "jxl", "jp2", "j2k", "psd",  "mpo",  "gif",  "bmp"};
    return table;
}

const Table& containerVideoExtensions() {
    static const Table table{"mxf", "avi", "m2ts", "mts", "ts", "mpg", "mpeg", "3gp", "3g2", "cine"};
    return table;
}

const Table& videoExtensions() {
    // Calling containerVideoExtensions() here builds that table first if needed, so the result
    // does not depend on initialization order. A container added there becomes a video extension
    // as well.
    static const Table table = [] {
        Table videos{"mov", "mp4", "m4v", "braw"};
        videos.insert(containerVideoExtensions().begin(), containerVideoExtensions().end());
        return videos;
    }();
    return table;
}

const Table& mediaToolVideoExtensions() {
    static const Table table{"mxf", "cine"};
    return table;
}

const Table& playbackCopyVideoExtensions() {
    // Each entry is also a container extension; "avi", "3gp" and "3g2" are the containers left
    // out.
    static const Table table{"mxf", "m2ts", "mts", "mpg", "mpeg", "ts", "cine"};
    return table;
}

const Table& skippedFolderNames() {
    static const Table table{".Trashes",        ".Spotlight-V100", ".fseventsd", ".DocumentRevisions-V100",
                             ".TemporaryItems", ".thumbnails",     ".cache",     "@eaDir",
                             "#recycle",        "#snapshot"};
    return table;
}

namespace {
std::string lowercased(std::string_view text) {
    std::string result(text);
    // Changes only A to Z, independent of locale; bytes of UTF-8 letters outside ASCII pass
    // through unchanged.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    return result;
}
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
}  // namespace

bool isDeclarationFileName(std::string_view fileName) {
    // "Index.D.TS" matches after lower-casing, while lowercasedExtension would give just "ts", a
    // video container.
    const std::string name = lowercased(fileName);
    return endsWith(name, ".d.ts") || endsWith(name, ".d.mts") || endsWith(name, ".d.cts");
}

std::string lowercasedExtension(std::string_view fileName) {
    const auto dot = fileName.rfind('.');
    // "IMG.CR2" gives "cr2" and "a.tar.gz" gives "gz"; a name ending in a dot, such as "name.",
    // gives "".
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == fileName.size()) return {};
    return lowercased(fileName.substr(dot + 1));
}

}  // namespace pax::MediaFileTypes
