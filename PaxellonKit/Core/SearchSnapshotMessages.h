#pragma once

// Search snapshots: ranked results the host keeps for a while so a client can
// page, re-threshold, re-order and re-filter them without searching again.

#include "PaxellonKit/Core/FrameCodec.h"
#include "PaxellonKit/Core/ImageSearchRequest.h"
#include "PaxellonKit/Core/SearchMessages.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pax {

struct SearchSnapshotOpenDTO {
    std::optional<std::string> owner;  // UUID text of the client-side search
    std::optional<SearchRequestDTO> text;
    std::optional<ImageSearchRequestDTO> image;

    bool operator==(const SearchSnapshotOpenDTO&) const = default;

    static SearchSnapshotOpenDTO forText(SearchRequestDTO request,
                                         std::optional<std::string> owner = std::nullopt);
    static SearchSnapshotOpenDTO forImage(ImageSearchRequestDTO request,
                                          std::optional<std::string> owner = std::nullopt);
    bool isValid() const;
};

struct SearchSnapshotRefineDTO {
    std::string snapshot;
    double relevance = 0;
    PhotoSortDTO sort = PhotoSortDTO::relevance;
    LibraryFiltersDTO filters;

    bool operator==(const SearchSnapshotRefineDTO&) const = default;
    bool isValid() const;
};

struct SearchSnapshotPageRequestDTO {
    std::string snapshot;
    std::string view;
    std::int64_t offset = 0;
    std::int64_t limit = 0;

    bool operator==(const SearchSnapshotPageRequestDTO&) const = default;
    bool isValid() const;
};

struct SearchSnapshotInfoDTO {
    std::string snapshot;
    std::string view;
    std::int64_t total = 0;
    std::int64_t offset = 0;
    std::optional<std::int64_t> nextOffset;
    std::int64_t generation = 0;
    std::int64_t libraryRevision = 0;
    double expiresAt = 0;  // seconds since 1970
    bool approximate = false;
    std::optional<float> relevanceAnchor;

    // The reply meta entry that carries this record's JSON text.
    static constexpr std::string_view metaKey = "searchSnapshot";
    // Largest page of any snapshot reply.
    static constexpr std::int64_t maxPageHits = 200;

    bool operator==(const SearchSnapshotInfoDTO&) const = default;
    bool isValid() const;
};

struct SearchSnapshotPage {
    std::vector<ScoredIDDTO> hits;
    SearchSnapshotInfoDTO info;

    bool operator==(const SearchSnapshotPage&) const = default;

    // The page of a successful snapshot reply, or RemoteError(protocolViolation)
    // when the reply breaks the page contract.
    static SearchSnapshotPage fromReply(const FrameHeader& header, std::string_view body);
    static SearchSnapshotPage fromReply(const Frame& reply) {
        return fromReply(reply.header, asStringView(reply.body));
    }
};

void toJSON(nlohmann::json& json, const SearchSnapshotOpenDTO& value);
void fromJSON(const nlohmann::json& json, SearchSnapshotOpenDTO& value);
void toJSON(nlohmann::json& json, const SearchSnapshotRefineDTO& value);
void fromJSON(const nlohmann::json& json, SearchSnapshotRefineDTO& value);
void toJSON(nlohmann::json& json, const SearchSnapshotPageRequestDTO& value);
void fromJSON(const nlohmann::json& json, SearchSnapshotPageRequestDTO& value);
void toJSON(nlohmann::json& json, const SearchSnapshotInfoDTO& value);
void fromJSON(const nlohmann::json& json, SearchSnapshotInfoDTO& value);

}  // namespace pax
