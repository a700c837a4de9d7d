// A host core over the test delegate's small library, on 127.0.0.1, for tests
// that talk to a host in another process (the kit's own client, the outside
// Python client, ss).
//
// Usage: kit-test-host [--everywhere] [--port P] [--state FILE] [--name NAME]
//   --everywhere  listen on every interface instead of 127.0.0.1 alone
//                 (the invite still names 127.0.0.1)
//   --port P      listen on port P (a restarted host where it was)
//   --state FILE  the host's identity and paired devices: taken from FILE
//                 when it exists, written there by "save-state"
//   --name NAME   the name the host goes by ("Test Host" by default)
//
// Prints, one line each, once ready: "port P" and "invite LINK".
// Reads commands from standard input, one a line:
//   hold                    hold every reply until "release"; prints "holding"
//   release                 let held replies go; prints "released"
//   wait-held N             prints "held N" once N replies are held
//   wait-sessions N         prints "sessions N" once N sessions are open
//   report-handled          prints "handled " and what reached handle(), in
//                           order, joined by "|" ("op" or "op photoID")
//   announce L C S REASON   announces revisions L, C, S with REASON
//                           (library, collections, searchIndex, multiple, access)
//   serve-library N         answers the snapshot, a browse page and a text search
//                           with photos 1 to N (photo i scored 1 - i/(N+1)), the
//                           records of the ids asked, and preview batches with a
//                           few bytes for each id asked; prints "serving N"
//   hello-without FEATURE   sessions opened from now on are greeted without
//                           FEATURE; prints "hello-without FEATURE"
//   revoke                  removes every device (403 from now on); prints "revoked"
//   sharing off|on          refuses every device with 401, or stops; prints "sharing …"
//   serve-original ID SIZE SEED [stall BYTES]
//                           answers "media.original" for ID with SIZE bytes of
//                           originalBytes(SIZE, SEED) from the asked offset; with
//                           stall, a reply stops after BYTES bytes of the whole
//                           file and waits for ever, printing "stalled ID";
//                           prints "serving-original ID"
//   report-offsets          prints "offsets " and the offsets the originals were
//                           asked from, in order, joined by "|"
//   save-state              writes the state file; prints "saved"
//   quit                    stops the host and exits 0
// Diagnostics lines of the kit go to standard error.

#include "../TestHostDelegate.h"
#include "TestHostProgram.h"

#include "PaxellonKit/Core/LibrarySnapshotMessages.h"
#include "PaxellonKit/Core/PhotoMessages.h"
#include "PaxellonKit/Core/PhotoRowsJSON.h"
#include "PaxellonKit/Core/RemoteIdentity.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/Core/SearchMessages.h"
#include "PaxellonKit/Core/TrustRecords.h"
#include "PaxellonKit/RemoteBody.h"
#include "PaxellonKit/RemoteHostCore.h"
#include "Platform/Completion.h"

#include "Platform/Coroutines.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

using namespace pax;
using State = kittest::TestHostDelegate::State;

namespace {

using kittest::say;

std::optional<HostEventDTO::Reason> reasonNamed(const std::string& name) {
    using R = HostEventDTO::Reason;
    const std::pair<const char*, R> names[] = {{"library", R::library},
                                               {"collections", R::collections},
                                               {"searchIndex", R::searchIndex},
                                               {"multiple", R::multiple},
                                               {"access", R::access}};
    for (const auto& [text, reason] : names)
        if (name == text) return reason;
    return std::nullopt;
}

// A library of `count` photos behind the requests a client session sends.
void serveLibrary(kittest::TestHostDelegate& delegate, std::int64_t count) {
    delegate.with([count](State& state) {
        LibrarySnapshotDTO snapshot;
        snapshot.hostName = state.greeting.name;
        snapshot.libraryRevision = state.greeting.libraryRevision;
        snapshot.collectionsRevision = state.greeting.collectionsRevision;
        snapshot.searchIndexGeneration = state.greeting.searchIndexGeneration;
        snapshot.canSearch = true;
        state.answers[std::string(RemoteOp::librarySnapshot)] = [snapshot](const RemoteRequest&) {
            return RemoteReply::json(snapshot);
        };
        BrowsePageDTO page;
        page.libraryRevision = snapshot.libraryRevision;
        std::vector<ScoredIDDTO> hits;
        for (std::int64_t id = 1; id <= count; ++id) {
            PhotoDTO photo;
            photo.id = id;
            photo.archiveID = 1;
            photo.fileName = "photo" + std::to_string(id) + ".jpg";
            photo.relativePath = photo.fileName;
            photo.fileExtension = "jpg";
            page.photos.push_back(photo);
            hits.push_back({id, 1.0f - float(id) / float(count + 1)});
        }
        state.answers[std::string(RemoteOp::browsePage)] = [page](const RemoteRequest&) {
            return RemoteReply::json(page);
        };
        state.answers[std::string(RemoteOp::photosByIDs)] = [page](const RemoteRequest& request) {
            const auto list = RemoteProtocol::decodeBody<IDListDTO>(request.body);
            std::vector<PhotoDTO> found;
            for (const std::int64_t id : list.ids)
                if (id >= 1 && id <= std::int64_t(page.photos.size()))
                    found.push_back(page.photos[std::size_t(id - 1)]);
            return RemoteReply(200, std::nullopt, encodePhotoListBody(found));
        };
        const Bytes scored = ScoredIDDTO::encodeList(hits);
        state.answers[std::string(RemoteOp::searchText)] = [scored](const RemoteRequest&) {
            return RemoteReply(200, std::nullopt, scored);
        };
        state.answers[std::string(RemoteOp::mediaPreviewBatch)] = [](const RemoteRequest& request) {
            const auto list = RemoteProtocol::decodeBody<IDListDTO>(request.body);
            Bytes body;
            for (const std::int64_t id : list.ids) {
                const Bytes preview(16, std::uint8_t(id));
                const Bytes entry = PreviewBatchCodec::appendEntry(id, preview);
                body.insert(body.end(), entry.begin(), entry.end());
            }
            return RemoteReply(200, std::nullopt, body);
        };
    });
}

// A body that sends its bytes, and after `stallAt` of them waits for ever,
// as a host stuck mid-file until it is killed.
class StallingProducer final : public RemoteBodyProducer {
public:
    StallingProducer(Bytes tail, std::optional<std::size_t> stallAt, std::int64_t id)
        : tail_(std::move(tail)), stallAt_(stallAt), id_(id) {}
    std::int64_t byteCount() const override { return std::int64_t(tail_.size()); }
    QCoro::Task<std::optional<Bytes>> nextChunk() override {
        if (at_ >= tail_.size()) co_return std::nullopt;
        if (stallAt_ && at_ >= *stallAt_) {
            say("stalled " + std::to_string(id_));
            co_await never_->take();
        }
        std::size_t end = std::min(tail_.size(), at_ + RemoteProtocol::chunkSize);
        if (stallAt_ && at_ < *stallAt_) end = std::min(end, *stallAt_);
        Bytes piece(tail_.begin() + std::ptrdiff_t(at_), tail_.begin() + std::ptrdiff_t(end));
        at_ = end;
        co_return piece;
    }
    QCoro::Task<> close() override { co_return; }

private:
    Bytes tail_;
    std::optional<std::size_t> stallAt_;
    std::int64_t id_;
    std::size_t at_ = 0;
    std::shared_ptr<Completion<Done>> never_ = std::make_shared<Completion<Done>>();
};

void serveOriginal(kittest::TestHostDelegate& delegate, std::int64_t id, std::size_t size, std::uint8_t seed,
                   std::optional<std::size_t> stall, std::shared_ptr<std::vector<std::int64_t>> offsets) {
    auto whole = std::make_shared<const Bytes>(kittest::originalBytes(size, seed));
    delegate.with([&](State& state) {
        state.answers[std::string(RemoteOp::mediaOriginal)] = [id, whole, stall,
                                                               offsets](const RemoteRequest& request) {
            if (request.integer(RemoteOp::metaPhotoID).value_or(0) != id)
                return RemoteReply::failure(404, "not found");
            const std::int64_t offset = request.integer(RemoteOp::metaOffset).value_or(0);
            offsets->push_back(offset);
            if (offset < 0 || offset > std::int64_t(whole->size()))
                return RemoteReply::failure(416, "bad offset");
            Bytes tail(whole->begin() + offset, whole->end());
            std::optional<std::size_t> stallAt;
            if (stall && std::int64_t(*stall) > offset) stallAt = std::size_t(std::int64_t(*stall) - offset);
            return RemoteReply(std::make_shared<StallingProducer>(std::move(tail), stallAt, id),
                               RemoteReply::Meta{{"totalLength", std::to_string(whole->size())}});
        };
    });
}

std::optional<TrustState> readState(const std::string& file) {
    std::ifstream input(file, std::ios::binary);
    if (!input) return std::nullopt;
    const std::string text{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
    return decodeTrustState(text);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bool everywhere = false;
    std::uint16_t port = 0;
    std::string stateFile;
    std::string name = "Test Host";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--everywhere") == 0) {
            everywhere = true;
        } else if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            port = static_cast<std::uint16_t>(std::stoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--state") == 0 && i + 1 < argc) {
            stateFile = argv[++i];
        } else if (std::strcmp(argv[i], "--name") == 0 && i + 1 < argc) {
            name = argv[++i];
        } else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    kittest::sendDiagnosticsToStandardError();

    auto delegate = std::make_shared<kittest::TestHostDelegate>();
    const std::optional<TrustState> stored = stateFile.empty() ? std::nullopt : readState(stateFile);
    const RemoteIdentity identity =
        stored ? RemoteIdentity(stored->signing, stored->agreement) : RemoteIdentity();
    delegate->with([&](State& state) {
        state.greeting.name = name;
        if (stored) state.peers = stored->peers;
    });
    auto core = RemoteHostCore::create(delegate, identity);
    if (!kittest::startAndAnnounce(*core, name, everywhere, port)) return 1;
    auto offsets = std::make_shared<std::vector<std::int64_t>>();

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "hold") {
            delegate->with([](State& state) { state.holdReplies = true; });
            say("holding");
        } else if (command == "release") {
            delegate->releaseHeld();
            say("released");
        } else if (command == "wait-held") {
            int count = 0;
            words >> count;
            pax::waitFor(delegate->until([count](const State& state) { return state.held >= count; }));
            say("held " + std::to_string(count));
        } else if (command == "wait-sessions") {
            std::size_t count = 0;
            words >> count;
            pax::waitFor(delegate->until([count](const State& state) {
                return !state.sessionLists.empty() && state.sessionLists.back().size() >= count;
            }));
            say("sessions " + std::to_string(count));
        } else if (command == "report-handled") {
            const auto handled = delegate->with([](State& state) { return state.handled; });
            std::string joined;
            for (const auto& entry : handled) joined += (joined.empty() ? "" : "|") + entry;
            say("handled " + joined);
        } else if (command == "announce") {
            HostEventDTO event;
            std::string reason;
            words >> event.libraryRevision >> event.collectionsRevision >> event.searchIndexGeneration >>
                reason;
            const auto named = reasonNamed(reason);
            if (!words || !named) {
                std::fprintf(stderr, "bad announce: %s\n", line.c_str());
                continue;
            }
            event.reason = *named;
            pax::waitFor(core->announce(event));
            say("announced");
        } else if (command == "serve-library") {
            std::int64_t count = 0;
            words >> count;
            serveLibrary(*delegate, count);
            say("serving " + std::to_string(count));
        } else if (command == "hello-without") {
            std::string feature;
            words >> feature;
            delegate->with([&](State& state) { state.greeting.features.erase(feature); });
            say("hello-without " + feature);
        } else if (command == "revoke") {
            delegate->with([](State& state) {
                for (const auto& peer : state.peers) state.revoked.insert(peer.id);
            });
            say("revoked");
        } else if (command == "sharing") {
            std::string value;
            words >> value;
            delegate->with([&](State& state) {
                if (value == "off")
                    state.authorization = HostAuthorizationDecision::denied(401, "remote access is off");
                else
                    state.authorization.reset();
            });
            say("sharing " + value);
        } else if (command == "serve-original") {
            std::int64_t id = 0;
            std::size_t size = 0;
            int seed = 0;
            std::string word;
            std::size_t stall = 0;
            words >> id >> size >> seed;
            const bool stalls = static_cast<bool>(words >> word >> stall) && word == "stall";
            serveOriginal(*delegate, id, size, std::uint8_t(seed),
                          stalls ? std::optional<std::size_t>(stall) : std::nullopt, offsets);
            say("serving-original " + std::to_string(id));
        } else if (command == "report-offsets") {
            const std::string joined = delegate->with([&](State&) {
                std::string text;
                for (const std::int64_t offset : *offsets)
                    text += (text.empty() ? "" : "|") + std::to_string(offset);
                return text;
            });
            say("offsets " + joined);
        } else if (command == "save-state") {
            TrustState state;
            state.signing = identity.signingPrivateKey().copy();
            state.agreement = identity.agreementPrivateKey().copy();
            state.peers = delegate->with([](State& held) { return held.peers; });
            std::ofstream(stateFile, std::ios::binary | std::ios::trunc) << encodeTrustState(state);
            say("saved");
        } else if (command == "quit") {
            break;
        } else if (!command.empty()) {
            std::fprintf(stderr, "unknown command %s\n", command.c_str());
        }
    }
    delegate->releaseHeld();
    pax::waitFor(core->stop());
    return 0;
}
