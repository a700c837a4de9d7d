// Reads messages the way a peer sends them and writes back what the kit makes
// of them, for the independent reader (independent_reader.py). One request
// per line on standard input, "<kind>\t<payload>"; one answer per line:
//   <record name>\t<JSON>   -> the kit's JSON of the decoded record
//   scoredEncode\t<JSON [[id, score], ...]>    -> hex of the scored-id body
//   scoredDecode\t<hex>                        -> JSON [[id, score bits], ...]
//   previewEncode\t<JSON [[id, base64 or null], ...]>  -> hex of the batch body
//   previewDecode\t<hex>                       -> JSON [[id, base64 or null], ...]
// A failure answers "error\t<message>".

#include "PaxellonKit/Core/Base64.h"
#include "PaxellonKit/Core/CollectionEditMessages.h"
#include "PaxellonKit/Core/FolderMessages.h"
#include "PaxellonKit/Core/FrameCodec.h"
#include "PaxellonKit/Core/ImageSearchRequest.h"
#include "PaxellonKit/Core/LibrarySnapshotMessages.h"
#include "PaxellonKit/Core/MediaDescription.h"
#include "PaxellonKit/Core/PhotoMessages.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/Core/SearchMessages.h"
#include "PaxellonKit/Core/SearchSnapshotMessages.h"
#include "PaxellonKit/Core/SessionMessages.h"

#include <nlohmann/json.hpp>

#include <bit>
#include <functional>
#include <iostream>
#include <map>
#include <string>

using namespace pax;

namespace {

// Decodes the payload as T and encodes the decoded record again, so the answer shows what survived
// the decoding, not the text that came in. A payload that decodeBody rejects with an exception
// ends in main's catch and becomes an error line.
template <class T>
std::string echo(const std::string& payload) {
    // The copy into std::string matters: the encoded body is a temporary that dies at the end of
    // this statement, and a view of it would dangle.
    return std::string(
        asStringView(RemoteProtocol::encodeBody(RemoteProtocol::decodeBody<T>(std::string_view(payload)))));
}

// Two lowercase digits a byte, high half first: 0x3f becomes "3f". No bytes give an empty string.
std::string hex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Reads digits in pairs, so "0aff" gives 0x0a and 0xff. std::stoi throws when a pair starts with
// no hex digit, and main reports that as an error answer.
Bytes unhex(const std::string& text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// The table is built on the first call and then shared, so main can compare find() with end() from
// separate calls. The keys are the request kinds, and a new record type needs an entry here before
// it can be asked for.
const std::map<std::string, std::function<std::string(const std::string&)>>& handlers() {
    static const std::map<std::string, std::function<std::string(const std::string&)>> map = {
        {"FrameHeader", echo<FrameHeader>},
        {"ClientHello", echo<ClientHello>},
        {"HostHello", echo<HostHello>},
        {"HostEventDTO", echo<HostEventDTO>},
        {"PairingRequest", echo<PairingRequest>},
        {"PairingResult", echo<PairingResult>},
        {"LibrarySnapshotDTO", echo<LibrarySnapshotDTO>},
        {"ArchiveDTO", echo<ArchiveDTO>},
        {"PlaybackStatusDTO", echo<PlaybackStatusDTO>},
        {"CollectionNameDTO", echo<CollectionNameDTO>},
        {"CollectionRefDTO", echo<CollectionRefDTO>},
        {"CollectionMembersDTO", echo<CollectionMembersDTO>},
        {"CollectionEditResultDTO", echo<CollectionEditResultDTO>},
        {"PhotoDTO", echo<PhotoDTO>},
        {"PhotoList", echo<std::vector<PhotoDTO>>},
        {"BrowseQueryDTO", echo<BrowseQueryDTO>},
        {"BrowsePageDTO", echo<BrowsePageDTO>},
        {"BrowseCountDTO", echo<BrowseCountDTO>},
        {"ScopeRequestDTO", echo<ScopeRequestDTO>},
        {"FilterOptionsDTO", echo<FilterOptionsDTO>},
        {"IDListDTO", echo<IDListDTO>},
        {"SearchRequestDTO", echo<SearchRequestDTO>},
        {"SuggestionsRequestDTO", echo<SuggestionsRequestDTO>},
        {"ImageSearchRequestDTO", echo<ImageSearchRequestDTO>},
        {"LibraryFiltersDTO", echo<LibraryFiltersDTO>},
        {"SearchSnapshotOpenDTO", echo<SearchSnapshotOpenDTO>},
        {"SearchSnapshotRefineDTO", echo<SearchSnapshotRefineDTO>},
        {"SearchSnapshotPageRequestDTO", echo<SearchSnapshotPageRequestDTO>},
        {"SearchSnapshotInfoDTO", echo<SearchSnapshotInfoDTO>},
        {"FolderRequestDTO", echo<FolderRequestDTO>},
        {"FolderListDTO", echo<FolderListDTO>},
        {"MediaDescriptionDTO", echo<MediaDescriptionDTO>},
        {"RelayRoute", echo<RelayRoute>},
        {"Suggestions", echo<std::vector<std::string>>},
        {"scoredEncode",
         [](const std::string& payload) {
             // Each item is an [id, score] pair, and its score is narrowed to a float before
             // encoding.
             std::vector<ScoredIDDTO> hits;
             for (const auto& item : nlohmann::json::parse(payload))
                 hits.push_back({item[0].get<std::int64_t>(), item[1].get<float>()});
             return hex(ScoredIDDTO::encodeList(hits));
         }},
        {"scoredDecode",
         [](const std::string& payload) {
             // Starting as an array makes an empty list answer "[]" rather than "null".
             nlohmann::json out = nlohmann::json::array();
             // Scores go out as the bits of the float, so the reader can compare them exactly
             // without decimal rounding: 1.0 is written as 1065353216.
             for (const auto& hit : ScoredIDDTO::decodeList(unhex(payload)))
                 out.push_back({hit.id, std::bit_cast<std::uint32_t>(hit.score)});
             return out.dump();
         }},
        {"previewEncode",
         [](const std::string& payload) {
             Bytes body;
             for (const auto& item : nlohmann::json::parse(payload)) {
                 // A JSON null leaves this optional empty, which keeps "no image" apart from an
                 // image of zero bytes.
                 std::optional<Bytes> image;
                 if (!item[1].is_null()) image = toBytes(*base64Decode(item[1].get<std::string>()));
                 const Bytes entry = PreviewBatchCodec::appendEntry(item[0].get<std::int64_t>(), image);
                 // The batch body is the entries one after another, in request order.
                 body.insert(body.end(), entry.begin(), entry.end());
             }
             return hex(body);
         }},
        {"previewDecode",
         [](const std::string& payload) {
             nlohmann::json out = nlohmann::json::array();
             for (const auto& entry : PreviewBatchCodec::decode(unhex(payload))) {
                 // Stays null for an entry without an image, mirroring the input form of
                 // previewEncode.
                 nlohmann::json image = nullptr;
                 if (entry.image) image = base64Encode(asStringView(*entry.image));
                 out.push_back({entry.id, image});
             }
             return out.dump();
         }},
    };
    return map;
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        // Only the first tab separates, so later tabs stay in the payload. Without a tab, find
        // gives npos: substr then takes the whole line as the kind, and the payload is empty.
        const std::size_t tab = line.find('\t');
        const std::string kind = line.substr(0, tab);
        const std::string payload = tab == std::string::npos ? std::string() : line.substr(tab + 1);
        // The try covers one request, so a failure costs one error line and the loop goes on with
        // the next.
        try {
            const auto found = handlers().find(kind);
            if (found == handlers().end()) throw std::runtime_error("unknown kind " + kind);
            // The handler returns its full text before anything is printed, so an exception leaves
            // no partial answer ahead of the error line.
            std::cout << found->second(payload) << '\n';
        } catch (const std::exception& error) {
            std::cout << "error\t" << error.what() << '\n';
        }
        // A requester that waits for each answer before sending the next line would hang if the
        // answer stayed in the buffer of a pipe.
        std::cout.flush();
    }
    return 0;
}
