/*
 * Checks an example-picture search and converts it to and from JSON, borrowing the text search's
 * rules for the fields the two share.
 */
#include "PaxellonKit/Core/ImageSearchRequest.h"

#include "PaxellonKit/Core/RemoteJSONFields.h"
#include "PaxellonKit/Core/RemoteOp.h"

namespace pax {

bool ImageSearchRequestDTO::isValid() const {
    // Equal presence means both or neither: exactly one of photoID and jpeg must be set.
    if (photoID.has_value() == jpeg.has_value()) return false;
    if (photoID && *photoID <= 0) return false;
    if (jpeg && (jpeg->empty() || jpeg->size() > static_cast<std::size_t>(RemoteLimits::maxImageQueryBytes)))
        return false;
    if (!asSearchRequest().isValid()) return false;
    // The request is also measured as written JSON, picture included; one that writeJSON refuses
    // counts as invalid instead of throwing.
    nlohmann::json json;
    toJSON(json, *this);
    try {
        return writeJSON(json).size() <= static_cast<std::size_t>(RemoteLimits::maxFilterBytes);
    } catch (const RemoteJSONError&) {
        return false;
    }
}

SearchRequestDTO ImageSearchRequestDTO::asSearchRequest() const {
    return SearchRequestDTO{"image", scope, folderPath, limit, sort, relevance, filters};
}

using namespace jsonfield;

void toJSON(nlohmann::json& json, const ImageSearchRequestDTO& v) {
    json = Value::object();
    put(json, "photoID", v.photoID);
    put(json, "jpeg", v.jpeg);
    put(json, "scope", v.scope);
    put(json, "folderPath", v.folderPath);
    put(json, "limit", v.limit);
    put(json, "sort", v.sort);
    put(json, "relevance", v.relevance);
    put(json, "filters", v.filters);
}

// Reads the fields without weighing them against each other: a request with both photoID and jpeg
// is refused by isValid, not here.
void fromJSON(const nlohmann::json& json, ImageSearchRequestDTO& v) {
    object(json);
    v.photoID = optional<std::int64_t>(json, "photoID");
    v.jpeg = optional<Bytes>(json, "jpeg");
    v.scope = optional<std::int64_t>(json, "scope");
    v.folderPath = optional<std::string>(json, "folderPath");
    v.limit = required<std::int64_t>(json, "limit");
    v.sort = optional<PhotoSortDTO>(json, "sort");
    v.relevance = optional<double>(json, "relevance");
    v.filters = optional<LibraryFiltersDTO>(json, "filters");
}

}  // namespace pax
