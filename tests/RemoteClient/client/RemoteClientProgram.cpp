// The client side of remote access as a program of its own, for tests that
// drive a host in another process: it pairs from an invite link (keeping the
// host in a trust vault in its data folder) or opens the host it paired with
// before, runs a session and prints what happens.
//
// Usage: remote-client-program [--pair LINK | --unpaired LINK] [--address-closed]
//   --pair LINK       pair first; the pairing connection becomes the session's
//   --unpaired LINK   dial the host the link names without ever pairing, as a
//                     device the host does not know would
//   --address-closed  the host's addresses are dialled at a closed port until
//                     "address open"
//
// Prints, one line each: "identity FINGERPRINT" (its own, first), "paired
// HOSTID", "state STATE" (after a refusal also "denied TEXT", the sentence a
// user reads), "failure TEXT", "transport TEXT", and the answers to its
// commands. Reads commands from
// standard input, one a line:
//   connect              starts a connect cycle
//   browse               prints "browse N" with the photos of the first page
//   search TEXT          prints "search N" with the hits
//   previews ID...       prints "previews N" with the previews received
//   video NAME [convert] plays the clip of that file name from the last
//                        browse page through the video centre: prints "video
//                        playing URL" with its loopback URL, and "video
//                        complete" once the whole original is in the cache;
//                        with "convert" the player is said to have failed on
//                        the original, and a second "video playing URL" names
//                        the host's converted copy
//   video-stop           stops and forgets the clips started
//   address open|closed  opens or closes the host's addresses
//   path-change          another interface: the session hears of a new path
//   download ID NAME SIZE  downloads the original of photo ID (its host file
//                        name NAME, SIZE bytes) into the transfer folder in the
//                        data folder, resuming a partial file; prints
//                        "download ID STAGE [TEXT]" as its stage changes and
//                        "downloaded ID PATH" once it is whole; each request
//                        for its bytes prints "fetch ID OFFSET" as it goes out
//   save-batch FOLDER NAME...  saves the originals of those file names from
//                        the last browse page into FOLDER as one batch, a
//                        taken name getting the next free one; prints "batch
//                        PHASE saved N failed M" when the batch ends and
//                        "batch-failed NAME TEXT" for each failed item
//   scroll SORT MEDIA [AFTER BEFORE]  pages the whole library through the
//                        browse model in that sort (nameAZ, captureNewest, …)
//                        and media filter (all, photos, videos), as a grid
//                        scrolled to its end: prints "scrolled N ID,ID,…" in
//                        its order. With AFTER and BEFORE (seconds since 1970)
//                        the capture dates chosen as a filter's first and last
//                        day; first prints "bounds AFTER BEFORE", the bounds
//                        its page queries carry
//   watch SORT           keeps a browse model of the whole library in that
//                        sort, as an open grid does, and prints "watched N
//                        TOTAL ID,ID,…" with its item count, its known total
//                        ("-" while unknown) and rows whenever one changes
//                        (host changes reach it by quiet refresh)
//   find SORT RELEVANCE TEXT  searches the whole library for TEXT through the
//                        search model in that saved sort with that relevance
//                        chosen, as the search field does; once the rows of
//                        its first page are in, prints "found snapshot
//                        SNAPSHOT VIEW TOTAL ID,ID,…" for a search the host
//                        keeps, or "found scored TOTAL ID,ID,…" for one this
//                        device cut itself, with the rows shown
//   relevance R          chooses relevance R for the search shown, as the
//                        relevance control does, and prints its "found" line
//                        once the search shown changed
//   find-photo FILE KEEP finds by the photo in FILE, as Find by Photo does,
//                        writing the JPEG it prepared into KEEP; prints
//                        "subject DIGEST" and the "found" line
//   watch-search TEXT    keeps a search model of the whole library, as a
//                        tab's search field does, searches it for TEXT and
//                        prints "searched N TOTAL ID,ID,…" with its result rows'
//                        count, its total and rows whenever one changes
//   quit                 closes the session and exits 0
// A failed command prints "error TEXT".

#include "RemoteClient/BatchDownload.h"
#include "RemoteClient/BrowseModel.h"
#include "RemoteClient/ClientHelloBuilder.h"
#include "RemoteClient/DownloadManager.h"
#include "RemoteClient/HostPreferences.h"
#include "RemoteClient/HostSession.h"
#include "RemoteClient/SearchModel.h"
#include "RemoteClient/SearchModelSupport.h"

#include "Playback/RemoteVideo.h"
#include "Playback/VideoCache.h"
#include "Playback/VideoCenter.h"
#include "Shell/MacDescription.h"

#include "Platform/NetworkPathSource.h"

#include "PaxellonKit/Core/PairingInvite.h"
#include "PaxellonKit/Core/TrustVault.h"
#include "PaxellonKit/RemoteLibraryClient.h"

#include "Platform/Clocks.h"
#include "Platform/Coroutines.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>

using namespace pax;
using namespace std::chrono_literals;

namespace {

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// A path the program changes by command.
class ScriptedPath final : public NetworkPathSource {
public:
    bool isSatisfied() const override { return true; }
    bool isExpensive() const override { return false; }
    std::optional<QString> interfaceName() const override { return name_; }
    bool reachesLocalNetwork() const override { return true; }
    NetworkPathUpdates updates() override {
        auto channel = std::make_shared<detail::NetworkPathChannel>();
        channels_.push_back(channel);
        return NetworkPathUpdates(channel, [] {});
    }
    void change() {
        name_ = *name_ == "Wi-Fi" ? QStringLiteral("Wired") : QStringLiteral("Wi-Fi");
        for (const auto& weak : channels_)
            if (auto channel = weak.lock()) channel->push(true);
    }

private:
    std::optional<QString> name_ = QStringLiteral("Wi-Fi");
    std::vector<std::weak_ptr<detail::NetworkPathChannel>> channels_;
};

std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& known) {
        return known.userMessage();
    } catch (const std::exception& other) {
        return other.what();
    }
}

// What the commands keep between them: the last browse page's photos and the
// clips started from it.
struct Kept {
    std::vector<PhotoDTO> photos;
    std::vector<std::unique_ptr<RemoteVideo>> videos;
    std::unique_ptr<BatchDownload> batch;
    std::unique_ptr<BrowseModel> watched;
    std::unique_ptr<SearchModel> search;
    // Where the search model's next prepared query JPEG is written.
    std::shared_ptr<std::filesystem::path> prepared = std::make_shared<std::filesystem::path>();
    std::unique_ptr<SearchModel> watchedSearch;

    // The photo of that file name on the last browse page; says so when there is none.
    const PhotoDTO* named(const std::string& name) const {
        const auto found = std::find_if(photos.begin(), photos.end(),
                                        [&](const PhotoDTO& photo) { return photo.fileName == name; });
        if (found != photos.end()) return &*found;
        say("error no photo named " + name + " on the last browse page");
        return nullptr;
    }
};

void saveBatch(const std::shared_ptr<HostSession>& session, Kept& kept, const std::filesystem::path& folder,
               const std::vector<std::string>& names) {
    std::vector<PhotoDTO> photos;
    for (const std::string& name : names) {
        const PhotoDTO* found = kept.named(name);
        if (found == nullptr) return;
        photos.push_back(*found);
    }
    kept.batch = std::make_unique<BatchDownload>(photos, "Download", false, session->downloads(),
                                                 BatchDownload::folderDelivery(folder));
    BatchDownload* batch = kept.batch.get();
    QObject::connect(batch, &BatchDownload::phaseChanged, batch, [batch] {
        using Phase = BatchDownload::Phase::Case;
        const Phase phase = batch->phase().which;
        if (phase != Phase::finished && phase != Phase::cancelled) return;
        for (const auto& item : batch->failedItems())
            say("batch-failed " + item.photo.fileName + " " + item.state.message);
        say(std::string("batch ") + (phase == Phase::finished ? "finished" : "cancelled") + " saved " +
            std::to_string(batch->savedItems()) + " failed " + std::to_string(batch->failedItems().size()));
    });
    if (const auto refusal = batch->ensureRoom()) say("error " + *refusal);
}

void playVideo(const std::shared_ptr<HostSession>& session, Kept& kept, const std::string& name,
               bool convert) {
    const PhotoDTO* found = kept.named(name);
    if (found == nullptr) return;
    auto video = std::make_unique<RemoteVideo>(*found, session->videos());
    RemoteVideo* shown = video.get();
    const std::int64_t id = found->id;
    auto failedOnce = std::make_shared<bool>(false);
    QObject::connect(shown, &RemoteVideo::phaseChanged, shown, [shown, convert, failedOnce] {
        const RemoteVideoPhase& phase = shown->phase();
        if (phase.which == RemoteVideoPhase::Case::playing) {
            say("video playing " + phase.url.toString().toStdString());
            // As a player that cannot decode the original would.
            if (convert && !*failedOnce) {
                *failedOnce = true;
                shown->nativePlaybackFailed();
            }
        } else if (phase.which == RemoteVideoPhase::Case::failed) {
            say("video failed " + phase.text.toStdString());
        }
    });
    const std::shared_ptr<VideoCenter> center = session->videos();
    QObject::connect(center.get(), &VideoCenter::completeOriginalsChanged, shown, [center, id] {
        if (center->completeOriginals().contains(id)) say("video complete");
    });
    kept.videos.push_back(std::move(video));
    shown->start();
}

// Asks for the next page whenever the model may take one, as a grid held at
// its end does, until the scope is whole.
QCoro::Task<> scrollToEnd(std::shared_ptr<HostSession> session, PhotoSortDTO sort,
                          LibraryFiltersDTO filters) {
    session->preferences().setSort(sort);
    const bool dated = filters.capturedAfter || filters.capturedBefore;
    session->preferences().setFilters(filters);
    BrowseModel model(session, LibraryScope::all());
    model.reloadPreservingIfUnchanged();
    if (dated) {
        // Exact to the last bit, for a comparison with another calendar's arithmetic.
        const auto seconds = [](const std::optional<RemoteDate>& date) {
            char text[40] = "-";
            if (date) std::snprintf(text, sizeof text, "%.17g", remoteSeconds(*date));
            return std::string(text);
        };
        const BrowseQueryDTO query = model.pageQuery(0);
        say("bounds " + seconds(query.capturedAfter) + " " + seconds(query.capturedBefore));
    }
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!model.isComplete()) {
        if (model.lastError()) throw std::runtime_error(*model.lastError());
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the scope never ended");
        // Asked again while it loads, a page is refused, not repeated.
        if (model.hasLoadedFirstPage()) model.loadPage(model.lastContiguousPage().value_or(-1) + 1);
        co_await sleepFor(5ms);
    }
    std::string ids;
    for (std::size_t row = 0; row < model.photos().size(); ++row)
        ids += (row ? "," : "") + std::to_string(model.photos().id(row));
    say("scrolled " + std::to_string(model.photos().size()) + " " + ids);
}

void watch(const std::shared_ptr<HostSession>& session, Kept& kept, PhotoSortDTO sort) {
    session->preferences().setSort(sort);
    kept.watched = std::make_unique<BrowseModel>(session, LibraryScope::all());
    BrowseModel* model = kept.watched.get();
    auto last = std::make_shared<std::string>();
    const auto report = [model, last] {
        // Once shown, an emptied model is reported too.
        if (last->empty() && !model->hasLoadedFirstPage()) return;
        std::string line = "watched " + std::to_string(model->itemCount()) + " " +
                           (model->total() ? std::to_string(*model->total()) : "-") + " ";
        for (std::size_t row = 0; row < model->photos().size(); ++row)
            line += (row ? "," : "") + std::to_string(model->photos().id(row));
        if (line == *last) return;
        *last = line;
        say(line);
    };
    QObject::connect(model, &BrowseModel::photosChanged, model, report);
    QObject::connect(model, &BrowseModel::itemCountChanged, model, report);
    QObject::connect(model, &BrowseModel::totalChanged, model, report);
    QObject::connect(model, &BrowseModel::hasLoadedFirstPageChanged, model, report);
    model->reloadPreservingIfUnchanged();
}

// The device's own query-image maker, its bytes kept where the test reads them.
QCoro::Task<Bytes> encodeKeeping(QUrl url, CancellationToken token,
                                 std::shared_ptr<std::filesystem::path> keep) {
    const SearchModel::ImageEncoder encode = searchdetail::defaultImageEncoder();
    Bytes bytes = co_await encode(std::move(url), std::move(token));
    std::ofstream(*keep, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    co_return bytes;
}

SearchModel& searchModel(const std::shared_ptr<HostSession>& session, Kept& kept) {
    if (!kept.search) {
        SearchModel::ImageEncoder encode = [keep = kept.prepared](QUrl url, CancellationToken token) {
            return encodeKeeping(std::move(url), std::move(token), keep);
        };
        kept.search = std::make_unique<SearchModel>(session, false, std::move(encode));
    }
    return *kept.search;
}

// Once nothing is in flight and the rows of the first page are in (or the
// search failed), prints what the search shows.
QCoro::Task<> reportSearch(QPointer<SearchModel> held) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (held) {
        const bool firstPage = held->rankedIDs().empty() || held->hydrated().count(0) > 0;
        if (held->lastError()) throw std::runtime_error(*held->lastError());
        if (!held->isSearching() && !held->isPreparingImage() && held->hydrating().empty() && firstPage)
            break;
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the search never settled");
        co_await sleepFor(5ms);
    }
    if (!held) co_return;
    std::string ids;
    for (std::size_t row = 0; row < held->results().size(); ++row)
        ids += (row ? "," : "") + std::to_string(held->results()[row].id);
    const auto& info = held->snapshotInfo();
    say("found " + (info ? "snapshot " + info->snapshot + " " + info->view : std::string("scored")) + " " +
        std::to_string(held->totalCount()) + " " + ids);
}

// Keeps a search model of the whole library searched for TEXT, as an open
// search field does, and prints its rows whenever they change.
void watchSearch(const std::shared_ptr<HostSession>& session, Kept& kept, std::string text) {
    kept.watchedSearch = std::make_unique<SearchModel>(session);
    SearchModel* model = kept.watchedSearch.get();
    auto last = std::make_shared<std::string>();
    const auto report = [model, last] {
        std::string line = "searched " + std::to_string(model->results().size()) + " " +
                           std::to_string(model->totalCount()) + " ";
        for (std::size_t row = 0; row < model->results().size(); ++row)
            line += (row ? "," : "") + std::to_string(model->results()[row].id);
        if (line == *last) return;
        *last = line;
        say(line);
    };
    QObject::connect(model, &SearchModel::resultsChanged, model, report);
    QObject::connect(model, &SearchModel::rankedIDsChanged, model, report);
    QObject::connect(model, &SearchModel::snapshotInfoChanged, model, report);
    QObject::connect(model, &SearchModel::lastErrorChanged, model, [model] {
        if (model->lastError()) say("error " + *model->lastError());
    });
    model->setQuery(std::move(text));
    model->submit();
}

const char* stageName(DownloadManager::Stage::Case stage) {
    using Case = DownloadManager::Stage::Case;
    switch (stage) {
        case Case::failed:
            return "failed";
        case Case::queued:
            return "queued";
        case Case::running:
            return "running";
        case Case::readyToSave:
            return "readyToSave";
        case Case::saving:
            return "saving";
        case Case::saved:
            return "saved";
        case Case::cancelled:
            return "cancelled";
    }
    return "unknown";
}

QCoro::Task<> runCommand(std::shared_ptr<HostSession> session, std::string line, std::shared_ptr<bool> open,
                         std::shared_ptr<ScriptedPath> path, std::shared_ptr<Kept> kept) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    try {
        if (command == "connect") {
            session->connect();
        } else if (command == "browse") {
            RemoteHostSession::Request browse = [kept](std::shared_ptr<RemoteConnection> c) -> QCoro::Task<> {
                const RemoteLibraryClient client(std::move(c));
                BrowseQueryDTO query;
                query.limit = 200;
                query.sort = PhotoSortDTO::dateAddedNewest;
                BrowsePageDTO page = co_await client.browsePage(query);
                kept->photos = std::move(page.photos);
            };
            co_await session->requireConnection(RemoteHostSession::Connection::library, browse);
            say("browse " + std::to_string(kept->photos.size()));
        } else if (command == "search") {
            std::string text;
            std::getline(words >> std::ws, text);
            auto count = std::make_shared<std::size_t>(0);
            RemoteHostSession::Request search = [count,
                                                 text](std::shared_ptr<RemoteConnection> c) -> QCoro::Task<> {
                const RemoteLibraryClient client(std::move(c));
                SearchRequestDTO request;
                request.query = text;
                request.limit = 200;
                const SearchAnswer answer = co_await client.searchText(request);
                *count = answer.hits.size();
            };
            co_await session->requireConnection(RemoteHostSession::Connection::library, search);
            say("search " + std::to_string(*count));
        } else if (command == "previews") {
            std::vector<std::int64_t> ids;
            for (std::int64_t id = 0; words >> id;) ids.push_back(id);
            const auto previews = co_await session->previewBatch(ids, {});
            say("previews " + std::to_string(previews.size()));
        } else if (command == "video") {
            std::string name;
            std::string mode;
            words >> name >> mode;
            playVideo(session, *kept, name, mode == "convert");
        } else if (command == "video-stop") {
            for (const auto& video : kept->videos) video->stop();
            kept->videos.clear();
            say("video stopped");
        } else if (command == "address") {
            std::string state;
            words >> state;
            *open = state == "open";
            say("address " + state);
        } else if (command == "download") {
            PhotoDTO photo;
            words >> photo.id >> photo.fileName >> photo.fileSize;
            if (!words || !session->downloads()) throw std::runtime_error("bad download");
            if (const auto refusal = session->downloads()->ensureRoom(photo)) say("error " + *refusal);
        } else if (command == "save-batch") {
            std::string folder;
            words >> folder;
            std::vector<std::string> names;
            for (std::string name; words >> name;) names.push_back(name);
            if (folder.empty() || names.empty()) throw std::runtime_error("bad save-batch");
            saveBatch(session, *kept, folder, names);
        } else if (command == "scroll") {
            std::string sortName;
            std::string mediaName;
            words >> sortName >> mediaName;
            const auto sort = photoSortFromName(sortName);
            const auto media = mediaFilterFromName(mediaName);
            if (!sort || !media) throw std::runtime_error("bad scroll");
            LibraryFiltersDTO filters;
            filters.mediaType = *media;
            if (double after = 0, before = 0; words >> after >> before) {
                filters.capturedAfter = RemoteDate(std::chrono::duration<double>(after));
                filters.capturedBefore = RemoteDate(std::chrono::duration<double>(before));
            }
            co_await scrollToEnd(session, *sort, std::move(filters));
        } else if (command == "watch") {
            std::string sortName;
            words >> sortName;
            const auto sort = photoSortFromName(sortName);
            if (!sort) throw std::runtime_error("bad watch");
            watch(session, *kept, *sort);
        } else if (command == "find") {
            std::string sortName;
            double relevance = 0;
            std::string text;
            words >> sortName >> relevance;
            std::getline(words >> std::ws, text);
            const auto sort = photoSortFromName(sortName);
            if (!sort || text.empty()) throw std::runtime_error("bad find");
            // As a tab searches: with the host's library snapshot in hand.
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (!session->snapshot()) {
                if (std::chrono::steady_clock::now() > deadline)
                    throw std::runtime_error("no library snapshot");
                co_await sleepFor(5ms);
            }
            session->preferences().setSort(*sort);
            session->preferences().chooseRelevance(relevance);
            QPointer<SearchModel> model = &searchModel(session, *kept);
            model->setQuery(text);
            co_await model->submit();
            co_await reportSearch(model);
        } else if (command == "relevance") {
            double relevance = 0;
            words >> relevance;
            if (!words || !kept->search) throw std::runtime_error("bad relevance");
            QPointer<SearchModel> held = kept->search.get();
            const int before = held->intentRevision();
            session->preferences().chooseRelevance(relevance);
            held->applyRelevanceChange();
            const auto deadline = std::chrono::steady_clock::now() + 120s;
            while (held && held->intentRevision() == before) {
                if (held->lastError()) throw std::runtime_error(*held->lastError());
                if (std::chrono::steady_clock::now() > deadline)
                    throw std::runtime_error("the relevance changed nothing");
                co_await sleepFor(5ms);
            }
            co_await reportSearch(held);
        } else if (command == "find-photo") {
            std::string file;
            std::string keep;
            words >> file >> keep;
            if (file.empty() || keep.empty()) throw std::runtime_error("bad find-photo");
            QPointer<SearchModel> model = &searchModel(session, *kept);
            *kept->prepared = keep;
            co_await model->findByImage(QUrl::fromLocalFile(QString::fromStdString(file)));
            if (!model) co_return;
            if (const auto* digest = std::get_if<SearchResultCache::ImageDigest>(&model->imageSubject()))
                say("subject " + digest->digest);
            co_await reportSearch(model);
        } else if (command == "watch-search") {
            std::string text;
            std::getline(words >> std::ws, text);
            watchSearch(session, *kept, std::move(text));
        } else if (command == "path-change") {
            path->change();
            say("path " + session->pathDescription());
        } else if (!command.empty()) {
            say("error unknown command " + command);
        }
    } catch (...) {
        say("error " + describe(std::current_exception()));
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::optional<std::string> link;
    bool pairing = true;
    bool closed = false;
    for (int i = 1; i < argc; ++i) {
        if ((std::strcmp(argv[i], "--pair") == 0 || std::strcmp(argv[i], "--unpaired") == 0) &&
            i + 1 < argc) {
            pairing = std::strcmp(argv[i], "--pair") == 0;
            link = argv[++i];
        } else if (std::strcmp(argv[i], "--address-closed") == 0) {
            closed = true;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    const std::filesystem::path dataFolder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString();
    TrustVault vault(dataFolder / "Paxellon" / "RemoteClient" / "Trust");
    const RemoteIdentity identity = vault.identity();
    const ClientHello hello = makeClientHello();
    // What a host's owner compares before allowing this device.
    say("identity " + identity.fingerprint());

    std::optional<TrustedHost> host;
    std::shared_ptr<RemoteConnection> paired;
    if (link && !pairing) {
        try {
            const PairingInvite invite =
                PairingInvite::fromLink(*link, RemoteDate(std::chrono::system_clock::now()));
            TrustedHost named;
            named.identity = RemotePublicIdentity{invite.signingKey, invite.agreementKey};
            named.id = RemoteIdentity::fingerprint(invite.signingKey);
            named.name = "Unpaired Host";
            named.endpoints = invite.endpoints;
            named.port = static_cast<std::uint16_t>(invite.port);
            host = named;
        } catch (...) {
            say("error " + describe(std::current_exception()));
            return 1;
        }
    } else if (link) {
        try {
            const RemoteDate now(std::chrono::system_clock::now());
            const PairingInvite invite = PairingInvite::fromLink(*link, now);
            RemoteConnection::Paired result =
                pax::waitFor(RemoteConnection::pair(invite, identity, hello, 5s, 15s));
            TrustedHost made;
            made.identity = RemotePublicIdentity{invite.signingKey, invite.agreementKey};
            made.id = RemoteIdentity::fingerprint(invite.signingKey);
            made.name = result.result.hostName;
            made.endpoints = invite.endpoints;
            made.port = static_cast<std::uint16_t>(invite.port);
            made.pairedAt = now;
            made.peerID = result.result.peerID;
            made.relay = invite.relay;
            vault.saveHost(made);
            host = made;
            paired = result.connection;
            say("paired " + made.id);
        } catch (...) {
            say("error " + describe(std::current_exception()));
            return 1;
        }
    } else {
        const auto hosts = vault.hosts();
        if (hosts.empty()) {
            say("error no paired host");
            return 1;
        }
        host = hosts.front();
    }

    auto open = std::make_shared<bool>(!closed);
    auto path = std::make_shared<ScriptedPath>();
    HostSession::Setup setup;
    setup.host = *host;
    setup.identity = identity;
    setup.network = path;
    const HostSession::LocalDialer real = HostSession::defaultLocalDialer();
    setup.localDialer = [open, real](std::string address, std::uint16_t port,
                                     std::chrono::milliseconds timeout, CancellationToken token) {
        return *open ? real(std::move(address), port, timeout, std::move(token))
                     : real("127.0.0.1", 1, timeout, std::move(token));
    };
    setup.onConnected = [&vault](HostSession& session) { vault.saveHost(session.host()); };
    std::shared_ptr<HostSession> session = HostSession::create(std::move(setup));
    session->setVideos(VideoCenter::make(host->id, VideoCache::makeStandard(), *path, session->videoHooks(),
                                         localPlaybackCapabilities()));
    auto kept = std::make_shared<Kept>();
    QObject::connect(session.get(), &HostSession::stateChanged, [&] {
        say("state " + session->state().text());
        if (session->state().which == ConnectionState::Case::denied)
            say("denied " + session->state().reason.message(session->hostName()));
    });
    QObject::connect(session.get(), &HostSession::lastFailureChanged,
                     [&] { say("failure " + session->lastFailure().value_or("")); });
    QObject::connect(session.get(), &HostSession::transportDescriptionChanged,
                     [&] { say("transport " + session->transportDescription().value_or("")); });
    DownloadManager::Setup downloads;
    downloads.hostID = host->id;
    downloads.location.root = dataFolder / "Paxellon" / "RemoteClient" / "Transfers";
    downloads.network = path;
    HostSession::DownloadHooks hooks = session->downloadHooks();
    downloads.fetch = [fetch = std::move(hooks.fetch)](std::int64_t photoID, std::int64_t offset,
                                                       std::shared_ptr<RemoteBodySink> sink,
                                                       CancellationToken token) {
        say("fetch " + std::to_string(photoID) + " " + std::to_string(offset));
        return fetch(photoID, offset, std::move(sink), std::move(token));
    };
    downloads.onIdle = std::move(hooks.onIdle);
    auto manager = std::make_shared<DownloadManager>(std::move(downloads));
    session->setDownloads(manager);
    manager->setLocalCopies(session->videos());
    std::map<std::int64_t, DownloadManager::Stage> shown;
    QObject::connect(manager.get(), &DownloadManager::jobsChanged, [&] {
        for (const auto& job : manager->jobs()) {
            const auto before = shown.find(job.id);
            if (before != shown.end() && before->second == job.stage) continue;
            shown[job.id] = job.stage;
            say("download " + std::to_string(job.id) + " " + stageName(job.stage.which) +
                (job.stage.message.empty() ? "" : " " + job.stage.message));
            if (job.stage.is(DownloadManager::Stage::Case::readyToSave) && job.fileURL)
                say("downloaded " + std::to_string(job.id) + " " + job.fileURL->string());
        }
    });
    if (paired)
        session->adoptPairedConnection(paired);
    else
        session->connect();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            session->close();
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, std::size_t(got));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line == "quit") {
                kept->batch.reset();
                kept->videos.clear();
                kept->watched.reset();
                kept->search.reset();
                kept->watchedSearch.reset();
                session->close();
                QCoreApplication::quit();
                return;
            }
            runCommand(session, line, open, path, kept);
        }
    });
    const int status = app.exec();
    kept->batch.reset();
    kept->videos.clear();
    kept->watched.reset();
    kept->search.reset();
    kept->watchedSearch.reset();
    session.reset();
    return status;
}
