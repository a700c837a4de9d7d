/*
 * Holds the handshake prologue and the feature set as statics built once, and the untyped half of
 * the body coder. The header's templates pass a value as a void pointer together with a function
 * that casts it back, so the JSON text is written and parsed here.
 */
#include "PaxellonKit/Core/RemoteProtocol.h"

#include "PaxellonKit/Core/RemoteJSONFields.h"

namespace pax {
namespace RemoteProtocol {

const Bytes& sessionPrologue() {
    static const Bytes prologue = [] {
        // Eleven characters of label and one digit make the 12 bytes; a two-digit version would
        // lengthen the prologue.
        const std::string text = "PaxellonRA-" + std::to_string(version);
        return toBytes(text);
    }();
    return prologue;
}

const std::set<std::string>& features() {
    static const std::set<std::string> set = {
        std::string(featurePreviews),        std::string(featureRender),
        std::string(featureSearch),          std::string(featureEvents),
        std::string(featurePlayback),        std::string(featureMediaInfo),
        std::string(featureFolders),         std::string(featureCollectionEditing),
        std::string(featureSearchSort),      std::string(featureSearchRelevance),
        std::string(featureImageSearch),     std::string(featureLibraryFilters),
        std::string(featureSearchSnapshots), std::string(featureAvifPreviews),
    };
    return set;
}

namespace detail {

Bytes encodeWith(const void* value, Writer writer) {
    nlohmann::json json;
    writer(json, value);
    return toBytes(writeJSON(json));
}

// Parsing finishes before the reader runs, so unparsable bytes leave the value untouched. The
// reader must match the value's real type, since nothing here can check it.
void decodeWith(std::string_view bytes, void* value, Reader reader) {
    const nlohmann::json json = readJSON(bytes);
    reader(json, value);
}

}  // namespace detail
}  // namespace RemoteProtocol

void toJSON(nlohmann::json& json, const std::vector<std::string>& texts) {
    jsonfield::write(json, texts);
}

void fromJSON(const nlohmann::json& json, std::vector<std::string>& texts) {
    texts = jsonfield::readStringList(json);
}

}  // namespace pax
