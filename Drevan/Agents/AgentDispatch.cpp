// Request dispatch and the sixteen tool handlers of AgentAccess.

#include "Agents/AgentAccess.h"
#include "Agents/AgentExport.h"
#include "Agents/AgentExportJobs.h"
#include "Agents/AgentLibrary.h"
#include "Agents/AgentShapes.h"
#include "Database/AppDatabase.h"
#include "Database/Archive.h"
#include "Database/CollectionReads.h"
#include "Database/Photo.h"
#include "PaxellonKit/Core/Base64.h"
#include "Platform/AsyncLimiter.h"
#include "Platform/Coroutines.h"
#include "Previews/PreviewStore.h"
#include "Previews/StoredPreviewJPEG.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"

#include "AgentProtocol.h"

#include <QLocale>
#include <QTime>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <set>

namespace pax {

using nlohmann::json;

// What a handler needs to ask again, after a wait, whether its request may go on: the generation
// it arrived under and its connection's cancellation token. Both are passed to requireAccess().
struct AgentAccess::RequestContext {
    QUuid generation;
    CancellationToken cancellation;
};

namespace {

// These tools skip the busy flag in handleRequest(), so a client can poll or cancel an export
// while another tool is at work.
const std::set<std::string>& statusTools() {
    static const std::set<std::string> tools = {"get_status", "get_export", "cancel_export", "list_exports",
                                                "get_export_items"};
    return tools;
}

std::string jsonErrorDetail(const json::exception& error) {
    std::string_view message = error.what();
    if (auto end = message.find("] ");
        message.starts_with("[json.exception.") && end != std::string_view::npos)
        message.remove_prefix(end + 2);
    return std::string(message);
}

// Turns any exception into the text of a failure reply. Handlers are tried in order, so the
// std::exception one has to follow the two specific types, or it could take errors whose own
// message is meant for the user.
std::string failureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const AgentError& error) {
        return error.message();
    } catch (const Error& error) {
        return error.userMessage();
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "Unknown failure";
    }
}

// Compares all characters without stopping at the first difference, so the time taken does not
// tell how much of a guess was right. An empty expected token matches nothing, which covers the
// state after stop() has cleared it.
bool tokensMatch(const std::string& given, const std::string& expected) {
    if (given.size() != expected.size() || expected.empty()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(expected[i]);
    return difference == 0;
}

// Clears the busy flag of a work tool however its handler ends.
class BusyRelease {
public:
    // The flag is a member of the owner, and a coroutine can outlive that object. The QPointer
    // tells the destructor whether the flag still exists before it is written.
    BusyRelease(QPointer<QObject> owner, bool& flag) : owner_(std::move(owner)), flag_(&flag) {}
    // Copying is ruled out because a second instance would clear the flag while the first request
    // is still running.
    BusyRelease(const BusyRelease&) = delete;
    BusyRelease& operator=(const BusyRelease&) = delete;
    ~BusyRelease() {
        if (owner_) *flag_ = false;
    }

private:
    QPointer<QObject> owner_;
    bool* flag_;
};

// Builds the tool result by hand, with the JPEG as base64 text. Base64 turns three bytes into
// four, so against the 4194304-byte reply limit in respond() an image has to stay below about 3 MB
// to be delivered.
json imageResult(const std::vector<std::uint8_t>& jpeg) {
    return {
        {"content", json::array({{{"type", "image"},
                                  {"mimeType", "image/jpeg"},
                                  {"data", base64Encode(std::string_view(
                                               reinterpret_cast<const char*>(jpeg.data()), jpeg.size()))}}})},
        {"isError", false}};
}

}  // namespace

std::optional<std::int64_t> AgentAccess::int64Argument(const std::string& name, const json& arguments) {
    if (!arguments.is_object()) return std::nullopt;
    const auto found = arguments.find(name);
    if (found == arguments.end() || !found->is_number()) return std::nullopt;
    if (found->is_number_integer()) return found->get<std::int64_t>();
    const double value = found->get<double>();
    // The bounds lie just inside the 64-bit range, which ends near 9.22e18, because converting a
    // double outside that range is undefined. Inside it the fraction is cut off: 3.0 gives 3.
    if (!std::isfinite(value) || value < -9.2e18 || value > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

void AgentAccess::requireAccess(const QUuid& generation, const CancellationToken& cancellation,
                                bool collections) const {
    // Called before work starts and again after waits, since stop() may have run in between. The
    // generation check catches a stop followed by a new start, where enabled_ alone would be true
    // again.
    if (!enabled_ || generation != generation_ || cancellation.isCancelled())
        throw AgentError("Agent access has been disabled");
    if (collections && !allowCollections_) throw AgentError("Enable collection changes in Settings > Agents");
}

Blob AgentAccess::requireExportDestination(const QUuid& generation,
                                           const CancellationToken& cancellation) const {
    // Checks run from the general to the particular: access, export permission, a chosen folder,
    // and a folder that could be resolved. The returned bookmark is a copy, so the caller keeps it
    // if the setting changes.
    requireAccess(generation, cancellation, false);
    if (!allowExports_) throw AgentError("Enable exports in Settings > Agents (permission_disabled)");
    if (!exportBookmark_)
        throw AgentError("Choose an export folder in Settings > Agents (destination_not_configured)");
    if (exportFolderError_) throw AgentError(exportFolderError_->toStdString());
    return *exportBookmark_;
}

AgentLibrary& AgentAccess::libraryReads(LibraryStore& library) {
    // The reader is kept between requests and rebuilt when a different store is passed, because it
    // is made for one particular store.
    if (!libraryReads_ || libraryReadsOwner_ != &library) {
        libraryReads_ = options_.makeLibrary ? options_.makeLibrary(library) : makeStoreAgentLibrary(library);
        libraryReadsOwner_ = &library;
    }
    return *libraryReads_;
}

json AgentAccess::sourceObjects(LibraryStore& library) const {
    json sources = json::array();
    for (const auto& archive : library.archives())
        sources.push_back(agentshapes::sourceObject(library, archive));
    return sources;
}

json AgentAccess::photoObject(LibraryStore& library, const Photo& photo) const {
    return agentshapes::photoObject(library, photo);
}

QCoro::Task<json> AgentAccess::handleRequest(std::string line, QUuid generation,
                                             CancellationToken cancellation) {
    try {
        // Refused before the line is even parsed, so a request that arrives as access goes off
        // gets a plain reply.
        requireAccess(generation, cancellation, false);
    } catch (const AgentError& error) {
        co_return AgentProtocol::failure(error.message());
    }
    json request;
    try {
        request = json::parse(line);
    } catch (const json::exception& error) {
        co_return AgentProtocol::failure("The request is not valid JSON: " + jsonErrorDetail(error));
    }
    // A bare string or number is not a request document.
    if (!request.is_object() && !request.is_array())
        co_return AgentProtocol::failure(
            "The request is not valid JSON: the top level must be an object or an array");
    if (!request.is_object() || request.empty()) co_return AgentProtocol::failure("Unauthorized");
    // The token is checked before the library, the tool name and the arguments, so a caller
    // without it learns nothing about them.
    const auto token = request.find("token");
    if (token == request.end() || !token->is_string() ||
        !tokensMatch(token->get_ref<const std::string&>(), token_))
        co_return AgentProtocol::failure("Unauthorized");
    LibraryStore* library = this->library();
    if (!library || !library->db()) co_return AgentProtocol::failure("Library is still starting");
    const auto name = request.find("name");
    const auto arguments = request.find("arguments");
    if (name == request.end() || !name->is_string() || arguments == request.end() || !arguments->is_object())
        co_return AgentProtocol::failure("Invalid request");
    const std::string tool = name->get<std::string>();
    // Tool name and argument shapes are checked here, before the busy flag is taken. The handlers
    // rely on it when they read required members with at() and get() or fall back to 0 for an id.
    try {
        AgentProtocol::validate(tool, *arguments);
    } catch (const AgentError& error) {
        co_return AgentProtocol::failure(error.message());
    }
    const bool status = statusTools().count(tool) > 0;
    std::optional<BusyRelease> release;
    if (!status) {
        // One work tool runs at a time, and a second is turned away rather than queued. There is
        // no wait between this test and setting the flag, so two requests on the main thread
        // cannot both pass.
        if (busy_) co_return AgentProtocol::failure("Another agent request is running; retry shortly");
        busy_ = true;
        release.emplace(QPointer<QObject>(this), busy_);
    }
    setLastActivity(QString::fromStdString(tool) + QStringLiteral(" · ") +
                    QLocale().toString(QTime::currentTime(), QLocale::ShortFormat));
    const auto limitArgument = int64Argument("limit", *arguments);
    // A missing limit means 20; given values are held to 1..100, so 0 would become 1 and 250 would
    // become 100. The clamp runs on 64 bits before the cast, so a huge number cannot wrap.
    const int limit = limitArgument ? static_cast<int>(std::clamp<std::int64_t>(*limitArgument, 1, 100)) : 20;
    // The context and the copied arguments live in this coroutine's frame. route() and the
    // handlers take them by reference, which holds because this frame waits until they finish.
    const RequestContext context{generation, cancellation};
    const json args = *arguments;
    std::exception_ptr failure;
    try {
        // Handlers report problems by throwing; every exception ends up as a failure reply here,
        // so respond() has an object to send.
        co_return co_await route(tool, args, limit, *library, context);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return AgentProtocol::failure(failureText(failure));
}

QCoro::Task<json> AgentAccess::route(const std::string& name, const json& arguments, int limit,
                                     LibraryStore& library, const RequestContext& context) {
    // Both photo tools share getPhoto(), told apart by the last argument, and the export tools
    // share startExport() or followExport(), which look at the name again.
    if (name == "get_status") co_return co_await getStatus(library);
    if (name == "list_sources") co_return co_await listSources(library);
    if (name == "search") co_return co_await search(arguments, limit, library, context);
    if (name == "get_photo") co_return co_await getPhoto(arguments, library, false);
    if (name == "get_preview") co_return co_await getPhoto(arguments, library, true);
    if (name == "list_collections") co_return co_await listCollections(library);
    if (name == "get_collection") co_return co_await getCollection(arguments, limit, library);
    if (name == "create_collection") co_return co_await createCollection(arguments, library, context);
    if (name == "add_to_collection") co_return co_await addToCollection(arguments, library, context);
    if (name == "export_photo" || name == "export_photos" || name == "export_collection")
        co_return co_await startExport(name, arguments, library, context);
    if (name == "list_exports" || name == "get_export" || name == "cancel_export" ||
        name == "get_export_items")
        co_return co_await followExport(name, arguments, limit);
    throw AgentError("Unknown tool");
}

// ---- library tools ----

QCoro::Task<json> AgentAccess::listSources(LibraryStore& library) {
    co_return AgentProtocol::text(json{{"sources", sourceObjects(library)}});
}

QCoro::Task<json> AgentAccess::search(const json& arguments, int limit, LibraryStore& library,
                                      const RequestContext& context) {
    QPointer<AgentAccess> self(this);
    const std::string query = arguments.at("query").get<std::string>();
    const auto sourceID = int64Argument("source_id", arguments);
    // An unknown source is an error of its own; otherwise the caller could take it for a search
    // without matches.
    if (sourceID && !agentshapes::hasSource(*sourceID, library.archives()))
        throw AgentError("Source not found");
    AgentLibrary& reads = libraryReads(library);
    const bool ready = co_await reads.isTextSearchReady(sourceID);
    // self is tested before requireAccess() because that reads members, which are gone if the
    // service was destroyed during the wait.
    if (!self) throw AgentError("Agent access has been disabled");
    if (!ready)
        throw AgentError(
            "Semantic search is preparing; retry after the app finishes loading its search index");
    requireAccess(context.generation, context.cancellation, false);
    const auto hits = co_await reads.searchByText(query, sourceID);
    if (!self) throw AgentError("Agent access has been disabled");
    requireAccess(context.generation, context.cancellation, false);
    std::vector<ScoredID> kept;
    if (!hits.empty()) {
        // The cut-off is relative to the first hit, so it depends on hits arriving best first: a
        // top score of 0.30 with a relevance setting of 0.8 gives 0.24. The empty case is excluded
        // above because front() needs an element.
        const float threshold = hits.front().score * static_cast<float>(library.settings().searchRelevance());
        kept = agentshapes::hitsAtOrAbove(hits, threshold);
    }
    // Applied after the relevance cut, so limit is an upper bound and fewer results may come back.
    // resize() keeps the front of the list, which holds the best hits.
    if (kept.size() > static_cast<std::size_t>(limit)) kept.resize(static_cast<std::size_t>(limit));
    std::vector<std::int64_t> ids;
    for (const auto& hit : kept) ids.push_back(hit.id);
    const auto photos = co_await reads.photos(ids);
    co_return AgentProtocol::text(
        json{{"results", agentshapes::hitObjects(library, kept, agentshapes::photosWithIDs(photos))}});
}

QCoro::Task<json> AgentAccess::getPhoto(const json& arguments, LibraryStore& library, bool preview) {
    const auto photoID = int64Argument("photo_id", arguments).value_or(0);
    std::vector<std::int64_t> ids{photoID};
    // The id goes in as a list of one, so a photo that does not exist shows up as an empty result
    // rather than an exception.
    const auto photos = co_await libraryReads(library).photos(std::move(ids));
    if (photos.empty()) throw AgentError("Photo not found");
    if (!preview) co_return AgentProtocol::text(photoObject(library, photos.front()));
    const std::string unavailable = "Cached preview unavailable; its preview storage may be offline";
    auto previews = library.previewStore();
    // A missing preview store and a missing stored preview give the same message, since the caller
    // can do no more about one than the other.
    if (!previews) throw AgentError(unavailable);
    const auto stored = co_await previews->previewDataAsync(photoID);
    if (!stored) throw AgentError(unavailable);
    co_return imageResult(makePreviewJPEG(*stored));
}

// ---- collection tools ----

QCoro::Task<json> AgentAccess::listCollections(LibraryStore& library) {
    auto database = library.db();
    if (!database) throw AgentError("Library is still starting");
    // The closure holds the database handle by value and does not touch the store, which belongs
    // to the main thread. The JSON is built after the wait, back in the coroutine.
    auto read = [database] { return database->collectionsWithCovers(); };
    const auto collections = co_await runOnPool(Pool::blocking, read);
    json objects = json::array();
    for (const auto& metadata : collections) objects.push_back(agentshapes::collectionObject(metadata));
    co_return AgentProtocol::text(json{{"collections", std::move(objects)}});
}

QCoro::Task<json> AgentAccess::getCollection(const json& arguments, int limit, LibraryStore& library) {
    auto database = library.db();
    if (!database) throw AgentError("Library is still starting");
    const auto id = int64Argument("collection_id", arguments).value_or(0);
    const auto offset = int64Argument("offset", arguments).value_or(0);
    auto read = [database, id, limit, offset] { return database->collectionReadPage(id, limit, offset); };
    CollectionReadPage page;
    try {
        page = co_await runOnPool(Pool::blocking, read);
    } catch (const CollectionReadError& error) {
        // Only the missing collection gets a message of its own; other read errors travel on to
        // handleRequest(), which words them through failureText().
        if (error.kind() == CollectionReadError::Kind::notFound) throw AgentError("Collection not found");
        throw;
    }
    json object = agentshapes::collectionObject(page.metadata);
    json items = json::array();
    // Positions count within the whole collection, not the page: with an offset of 40, the third
    // photo returned gets position 42.
    for (std::size_t i = 0; i < page.photos.size(); ++i)
        items.push_back(
            agentshapes::memberObject(library, page.photos[i], page.offset + static_cast<std::int64_t>(i)));
    object["items"] = std::move(items);
    object["offset"] = page.offset;
    object["count"] = static_cast<std::int64_t>(page.photos.size());
    co_return AgentProtocol::text(object);
}

QCoro::Task<json> AgentAccess::createCollection(const json& arguments, LibraryStore& library,
                                                const RequestContext& context) {
    // There is no wait between this check and the store call, so the permission still holds when
    // the collection is created.
    requireAccess(context.generation, context.cancellation, true);
    const auto created =
        co_await library.createCollection(QString::fromStdString(arguments.at("name").get<std::string>()));
    if (!created) throw AgentError("Collection could not be created");
    co_return AgentProtocol::text(json{{"collection_id", *created}});
}

QCoro::Task<json> AgentAccess::addToCollection(const json& arguments, LibraryStore& library,
                                               const RequestContext& context) {
    QPointer<AgentAccess> self(this);
    requireAccess(context.generation, context.cancellation, true);
    std::vector<std::int64_t> photoIDs;
    // JSON numbers such as 7.0 are accepted as ids and converted, since some clients write whole
    // numbers with a fraction part.
    for (const auto& element : arguments.at("photo_ids"))
        photoIDs.push_back(element.is_number_integer() ? element.get<std::int64_t>()
                                                       : static_cast<std::int64_t>(element.get<double>()));
    const auto collectionID = int64Argument("collection_id", arguments).value_or(0);
    if (!agentshapes::hasCollection(library.collections(), arguments))
        throw AgentError("Collection not found");
    const auto photos = co_await libraryReads(library).photos(photoIDs);
    if (!self) throw AgentError("Agent access has been disabled");
    std::set<std::int64_t> found;
    for (const auto& photo : photos)
        if (photo.id) found.insert(*photo.id);
    // All or nothing: if 4, 7 and 9 were asked for and only 4 and 9 exist, the sets differ and
    // nothing is added. Comparing sets makes the order in which the photos were loaded irrelevant.
    if (found != std::set<std::int64_t>(photoIDs.begin(), photoIDs.end()))
        throw AgentError("One or more photos no longer exist; no items added");
    // Asked again because the user may have withdrawn the permission while the photos were
    // loading, and the next call changes the library.
    requireAccess(context.generation, context.cancellation, true);
    const auto added = co_await library.addPhotosToCollection(photoIDs, collectionID);
    co_return AgentProtocol::text(json{{"added", added}, {"collection_id", collectionID}});
}

// ---- status ----

QCoro::Task<json> AgentAccess::getStatus(LibraryStore& library) {
    QPointer<AgentAccess> self(this);
    std::vector<std::string> blockers;
    // Codes are kept unique because "history_unavailable" can be found twice, once from the
    // storage error and once from a failed read.
    auto block = [&blockers](const std::string& code) {
        if (std::find(blockers.begin(), blockers.end(), code) == blockers.end()) blockers.push_back(code);
    };
    if (!allowExports_) block("permission_disabled");
    if (exportBookmark_) {
        if (exportFolderError_) block("destination_unavailable");
    } else {
        block("destination_not_configured");
    }
    if (!exportJobs_ || exportJobs_->storageError()) block("history_unavailable");
    json history = json::object();
    if (exportJobs_) {
        std::optional<std::string> failed;
        try {
            history = co_await exportJobs_->history(10, std::nullopt);
        } catch (...) {
            // Only the text is kept here. Acting on it waits until self has been checked, since
            // block() is local but setExportHistoryError() writes to a member.
            failed = failureText(std::current_exception());
        }
        if (!self) throw AgentError("Agent access has been disabled");
        if (failed) {
            history = json::object();
            block("history_unavailable");
            setExportHistoryError(QString::fromStdString(*failed));
        } else {
            setExportHistoryError(std::nullopt);
        }
    }
    json jobIDs = json::array();
    if (history.contains("jobs"))
        for (const auto& job : history["jobs"])
            if (job.contains("job_id") && job["job_id"].is_string()) jobIDs.push_back(job["job_id"]);
    // Derived from the blockers, not from the read alone, so a storage error found earlier also
    // counts.
    const bool historyAvailable =
        std::find(blockers.begin(), blockers.end(), "history_unavailable") == blockers.end();
    // exportsAllowed is true only with no blocker at all, while exportPermissionEnabled shows the
    // user's switch by itself. With the switch on but no folder chosen, the first is false and the
    // second true.
    co_return AgentProtocol::text(
        json{{"appVersion", PAXELLON_APP_VERSION},
             {"collectionsAllowed", allowCollections_},
             {"exportsAllowed", blockers.empty()},
             {"exportPermissionEnabled", allowExports_},
             {"exportDestinationConfigured", exportBookmark_.has_value()},
             {"exportDestinationReady", exportBookmark_.has_value() && !exportFolderError_},
             {"exportHistoryAvailable", historyAvailable},
             {"exportBlockers", blockers},
             {"exportHistory", history},
             {"exportJobs", jobIDs},
             {"sourceCount", static_cast<std::int64_t>(library.archives().size())},
             {"searchModelLoaded", library.searchService() != nullptr},
             {"note",
              "Destination readiness reflects bookmark resolution, not guaranteed current disk availability. "
              "Export "
              "receipts persist across app restarts. Agent providers may receive returned metadata, "
              "previews, and files "
              "you authorize for export."}});
}

// ---- exports ----

QCoro::Task<json> AgentAccess::startExport(const std::string& name, const json& arguments,
                                           LibraryStore& library, const RequestContext& context) {
    QPointer<AgentAccess> self(this);
    // Fetched once and handed to the whole job, so all items of an export go to the same folder
    // even if the user picks another one meanwhile.
    const Blob bookmark = requireExportDestination(context.generation, context.cancellation);
    if (!exportJobs_)
        throw AgentError(exportHistoryError_ ? exportHistoryError_->toStdString()
                                             : "Export history unavailable");
    const std::string requestID = arguments.at("request_id").get<std::string>();
    const std::string format =
        arguments.contains("format") ? arguments["format"].get<std::string>() : "original";
    // Exactly one of these two is filled. A collection is looked up by its id and not by its
    // current photos, so a repeated request need not read the collection again.
    std::optional<std::vector<std::int64_t>> photoIDs;
    std::optional<std::int64_t> collectionID;
    if (name == "export_photo") {
        photoIDs = std::vector<std::int64_t>{int64Argument("photo_id", arguments).value_or(0)};
    } else if (name == "export_photos") {
        photoIDs.emplace();
        for (const auto& element : arguments.at("photo_ids"))
            photoIDs->push_back(element.is_number_integer()
                                    ? element.get<std::int64_t>()
                                    : static_cast<std::int64_t>(element.get<double>()));
    } else {
        collectionID = int64Argument("collection_id", arguments).value_or(0);
    }
    // Comes before the check for a running job, so a client that repeats its request after losing
    // the reply gets the earlier answer instead of "already running".
    const auto replay = co_await exportJobs_->lookup(requestID, format, collectionID, photoIDs);
    if (!self) throw AgentError("Agent access has been disabled");
    if (replay) co_return AgentProtocol::text(*replay);
    if (!exportJobs_) throw AgentError("Export history unavailable");
    // One export job at a time. The work tool's busy flag does not cover this, because it is
    // released when the reply is made while the job may still be running.
    if (exportJobs_->activeID())
        throw AgentError("An export is already running; poll get_export or cancel it first");
    std::vector<std::int64_t> list = photoIDs.value_or(std::vector<std::int64_t>{});
    if (collectionID) {
        if (auto database = library.db()) {
            const std::int64_t id = *collectionID;
            auto read = [database, id] { return database->collectionExportSnapshot(id, 10000); };
            try {
                // The photo list is fixed at this point; photos added to the collection later are
                // not part of the job. A collection above 10000 items is refused whole rather than
                // cut short.
                list = (co_await runOnPool(Pool::blocking, read)).photoIDs;
            } catch (const CollectionReadError& error) {
                if (error.kind() == CollectionReadError::Kind::tooManyPhotos)
                    throw AgentError(
                        "Collection exceeds the " + std::to_string(error.limit()) +
                        "-item export job limit; export smaller batches instead. No files were exported.");
                if (error.kind() == CollectionReadError::Kind::notFound)
                    throw AgentError("Collection not found");
                throw;
            }
            if (!self) throw AgentError("Agent access has been disabled");
        }
    }
    if (list.empty()) throw AgentError("Collection is empty; no files were exported");
    // A set drops repeats, so the ids 5, 8, 5 give a size of 2 against 3 and the batch is refused.
    if (std::set<std::int64_t>(list.begin(), list.end()).size() != list.size())
        throw AgentError("Duplicate photo IDs are not allowed in an export batch");
    // Repeated for its checks only: the waits above gave the user time to turn exports off, and
    // this is the last point before the job starts.
    requireExportDestination(context.generation, context.cancellation);
    if (!exportJobs_) throw AgentError("Export history unavailable");

    const QUuid generation = context.generation;
    // Everything is captured by value because the job can go on after this coroutine and its
    // arguments are gone. self is a QPointer for the same reason, and generation lets later steps
    // see that access was restarted.
    AgentExportJobs::Export exportItem = [self, format, bookmark, generation](std::int64_t photoID,
                                                                              CancellationToken token) {
        return agentshapes::exportItem(self, photoID, format, bookmark, generation, token);
    };
    // A single photo leaves this empty, so no manifest is written for it; batches and collections
    // get one.
    AgentExportJobs::PublishManifest publish;
    if (name != "export_photo")
        publish = [self, bookmark, generation](std::string manifest, CancellationToken token) {
            return agentshapes::writeManifest(self, std::move(manifest), bookmark, generation, token);
        };
    co_return AgentProtocol::text(co_await exportJobs_->start(requestID, list, format, collectionID,
                                                              std::move(exportItem), std::move(publish),
                                                              context.cancellation));
}

QCoro::Task<json> AgentAccess::followExport(const std::string& name, const json& arguments, int limit) {
    // Export permission is not asked for here, so after the user turns exports off a client can
    // still read past jobs and cancel one. Only the history has to be open.
    if (!exportJobs_)
        throw AgentError(exportHistoryError_ ? exportHistoryError_->toStdString()
                                             : "Export history unavailable");
    if (name == "list_exports")
        co_return AgentProtocol::text(
            co_await exportJobs_->history(limit, int64Argument("before", arguments)));
    const std::string jobID = arguments.at("job_id").get<std::string>();
    if (name == "get_export") co_return AgentProtocol::text(co_await exportJobs_->status(jobID));
    if (name == "cancel_export") co_return AgentProtocol::text(co_await exportJobs_->cancel(jobID));
    // The remaining name is get_export_items; route() sends no others here. A missing offset
    // starts at the first item.
    co_return AgentProtocol::text(
        co_await exportJobs_->items(jobID, limit, int64Argument("offset", arguments).value_or(0)));
}

}  // namespace pax
