// A host core whose delegate answers library requests through the request
// dispatcher over a library store opened on a data folder, on 127.0.0.1, for
// tests that talk to a host in another process.
//
// Usage: remote-test-host --library <data folder> [--everywhere] [--share-photos] [--model]
//                         [--relay-key KEY] [--lease-service URL] [--keep-without-camera]
//   --library       the application data folder whose library is served
//   --everywhere    listen on every interface instead of 127.0.0.1 alone
//                   (the invite still names 127.0.0.1)
//   --share-photos  devices see the Photos library too
//   --model         serve through the host model, as the application does:
//                   trust in <data folder>/Remote/trust, the owner's
//                   decisions from standard input (see runModelHost below)
//   --relay-key     the relay service's public key (Base64URL), as the settings hold it
//   --lease-service the relay lease service's base address, as the settings hold it
//   --keep-without-camera  the library's runs keep images with no camera data
//
// Prints, one line each, once ready: "port P" and "invite LINK".
// Reads commands from standard input, one a line:
//   wait-sessions N   prints "sessions N" once N sessions are open
//   quit              stops the host and exits 0
// Paired devices may edit collections. Diagnostics go to standard error.

#include "../../Kit/host/TestHostProgram.h"
#include "PaxellonKit/Core/RemoteIdentity.h"
#include "PaxellonKit/Core/SessionMessages.h"
#include "PaxellonKit/RelayKeys.h"
#include "PaxellonKit/RemoteHostCore.h"
#include "Platform/AsyncLimiter.h"
#include "Platform/Coroutines.h"
#include "Platform/TestHost.h"
#include "Platform/UserDefaults.h"
#include "RemoteHost/RemoteDispatcher.h"
#include "RemoteHost/RemoteHostMedia.h"
#include "RemoteHost/RemoteHostModel.h"
#include "RemoteHost/RemoteHostServices.h"
#include "RemoteHost/RemoteSearchSnapshotStore.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

using namespace pax;

namespace {

using kittest::say;

class ProgramHostServices final : public RemoteHostServices {
public:
    explicit ProgramHostServices(LibraryStore& store) : store_(store) {}
    TaskScope& taskScope() const override { return tasks_; }
    std::optional<HiddenIDCache>& hiddenIDCache() override { return cache_; }
    std::optional<bool> searchSortOverride() const override { return std::nullopt; }
    std::optional<std::string> playbackSourceOverride(const Photo&) const override { return std::nullopt; }
    AsyncLimiter& renderBudget() override { return budget_; }
    RemoteSearchSnapshotStore* searchSnapshots() override { return &snapshots_; }
    // No playback conversions or clip descriptions here.
    RemoteMediaServices* media() override { return nullptr; }
    // The stored bytes as they are: the program's devices decode every kind.
    QCoro::Task<PreviewTable> compatiblePreviews(PreviewTable previews, bool, CancellationToken) override {
        co_return previews;
    }
    QCoro::Task<std::optional<std::map<std::string, std::int64_t>>> folderCounts(
        std::int64_t archiveID) override {
        IDList archives{archiveID};
        auto counts = co_await LibraryStore::loadFolderCounts(std::move(archives), store_.db());
        const auto found = counts.find(archiveID);
        if (found == counts.end()) co_return std::nullopt;
        co_return found->second;
    }

private:
    LibraryStore& store_;
    std::optional<HiddenIDCache> cache_;
    AsyncLimiter budget_{2};
    RemoteSearchSnapshotStore snapshots_;
    mutable TaskScope tasks_;
};

// Pairs every device (with the right to edit collections), serves every
// paired device, and hands each request to a dispatcher on the main thread.
class LibraryHostDelegate final : public RemoteHostDelegate {
public:
    LibraryHostDelegate(LibraryStore& store, ProgramHostServices& services)
        : store_(store), services_(services) {}

    QCoro::Task<std::optional<TrustedPeer>> trustedPeer(Bytes agreementKey) override {
        std::lock_guard lock(mutex_);
        for (const auto& peer : peers_)
            if (peer.identity.agreementKey == agreementKey) co_return peer;
        co_return std::nullopt;
    }
    QCoro::Task<HostAuthorizationDecision> refusalReason() override {
        co_return HostAuthorizationDecision::allowed();
    }
    QCoro::Task<HostAuthorizationDecision> authorize(TrustedPeer) override {
        co_return HostAuthorizationDecision::allowed();
    }
    QCoro::Task<HostHello> sessionOpened(TrustedPeer peer) override {
        co_await resumeOnMainThread();
        HostHello greeting;
        greeting.name = "Library Host";
        greeting.protocolMinor = RemoteProtocol::minorVersion;
        greeting.features = RemoteProtocol::features();
        greeting.peerID = peer.id;
        greeting.libraryRevision = store_.libraryRevision();
        greeting.collectionsRevision = store_.collectionsRevision();
        greeting.searchIndexGeneration = store_.searchIndexGeneration();
        greeting.canSearch = store_.embedder() != nullptr;
        greeting.settings = RemoteDispatcher(store_, services_).hostSettings();
        greeting.canEditCollections = peer.canEditCollections();
        co_return greeting;
    }
    QCoro::Task<RemoteReply> handle(RemoteRequest request, TrustedPeer peer) override {
        co_await resumeOnMainThread();
        RemoteDispatcher dispatcher(store_, services_);
        co_return co_await dispatcher.handle(std::move(request), peer.id);
    }
    QCoro::Task<bool> approvePairing(PairingCandidate) override { co_return true; }
    QCoro::Task<> didPair(TrustedPeer peer) override {
        std::lock_guard lock(mutex_);
        peers_.push_back(peer.withCollectionEditing(true));
        co_return;
    }
    QCoro::Task<> sessionsChanged(std::vector<RemoteSessionInfo> sessions) override {
        {
            std::lock_guard lock(mutex_);
            sessionCount_ = sessions.size();
        }
        sessionsSeen_.notify_all();
        co_return;
    }
    QCoro::Task<> recordActivity(std::string, TrustedPeer) override { co_return; }

    // Blocks the calling thread (never the main one) until `count` sessions are open.
    void waitForSessions(std::size_t count) {
        std::unique_lock lock(mutex_);
        sessionsSeen_.wait(lock, [&] { return sessionCount_ >= count; });
    }

private:
    LibraryStore& store_;
    ProgramHostServices& services_;
    std::mutex mutex_;
    std::vector<TrustedPeer> peers_;
    std::size_t sessionCount_ = 0;
    std::condition_variable sessionsSeen_;
};

// The host model over the store, sharing on, no address but loopback in its
// invites. Prints "port P" and a first "invite LINK" once serving, then "pending NAME" when a device
// asks to pair and "paired NAME" when one was stored. Commands, one a line:
//   invite            prints "invite LINK"
//   internet-invite   prints "invite LINK" or "problem TEXT"
//   allow | allow-editing | deny
//   grant ID | revoke ID | remove ID
//   status            prints "status KIND PORT"
//   activity          prints "activity PEER: OP[ (denied)] | ..." newest first, on one line
//   peers             prints "peersN ID/edit|view ..." on one line
//   sharing on|off    switches sharing
//   reach on|off      switches reach from anywhere, then prints "relay STATE[ TEXT]"
//   relay             prints "relay STATE[ TEXT]": the link's state and the relay problem
//   quit
int runModelHost(LibraryStore& store) {
    // As the application: descriptions and playback copies through the host's media services.
    RemoteHostMedia media;
    RemoteHostModel model(store);
    model.setMediaServices(&media);
    model.setLocalAddressesOverride(std::vector<std::string>{});
    store.settings().setRemoteDiscoverable(false);
    QObject::connect(&model, &RemoteHostModel::pendingPairingChanged, [&model] {
        if (model.pendingPairing()) say("pending " + model.pendingPairing()->name);
    });
    std::size_t knownPeers = 0;
    QObject::connect(&model, &RemoteHostModel::pairedPeersChanged, [&model, &knownPeers] {
        if (model.pairedPeers().size() > knownPeers) say("paired " + model.pairedPeers().back().name);
        knownPeers = model.pairedPeers().size();
    });
    model.startObserving();
    pax::waitFor(model.setSharingEnabled(true));
    knownPeers = model.pairedPeers().size();
    if (model.status().which != RemoteHostStatus::Case::serving) {
        std::fprintf(stderr, "the host did not start: %s\n", model.status().message.c_str());
        return 1;
    }
    say("port " + std::to_string(model.status().port));
    pax::waitFor(model.createInvite());
    say("invite " + (model.invite() ? model.invite()->linkText() : std::string()));

    const auto command = [&model](const std::string& line) -> QCoro::Task<> {
        std::istringstream words(line);
        std::string verb, argument;
        words >> verb >> argument;
        if (verb == "invite") {
            co_await model.createInvite();
            say(model.invite() ? "invite " + model.invite()->linkText() : std::string("problem no invite"));
        } else if (verb == "internet-invite") {
            co_await model.createInternetInvite();
            say(model.invite() ? "invite " + model.invite()->linkText()
                               : "problem " + model.internetInviteProblem().value_or(""));
        } else if (verb == "allow" || verb == "allow-editing") {
            model.allowPendingPairing(verb == "allow-editing");
        } else if (verb == "deny") {
            model.resolvePendingPairing(false);
        } else if (verb == "grant" || verb == "revoke") {
            co_await model.setCollectionEditing(verb == "grant", argument);
        } else if (verb == "remove") {
            co_await model.removePeer(argument);
        } else if (verb == "status") {
            say("status " + model.status().kindText() + " " + std::to_string(model.servingPort()));
        } else if (verb == "activity") {
            std::string rows;
            for (const auto& row : model.activity())
                rows += (rows.empty() ? "" : " | ") + row.peerName + ": " + row.op +
                        (row.denied ? " (denied)" : "");
            say("activity " + rows);
        } else if (verb == "peers") {
            std::string peers;
            for (const auto& peer : model.pairedPeers())
                peers += " " + peer.id + "/" + (peer.canEditCollections() ? "edit" : "view");
            say("peers" + std::to_string(model.pairedPeers().size()) + peers);
        } else if (verb == "sharing") {
            co_await model.setSharingEnabled(argument == "on");
            say("status " + model.status().kindText() + " " + std::to_string(model.servingPort()));
        } else if (verb == "reach" || verb == "relay") {
            if (verb == "reach") co_await model.setReachFromAnywhere(argument == "on");
            const auto problem = model.relayProblem();
            say("relay " + model.relayStatusKind().toStdString() +
                (problem ? " " + *problem : std::string()));
        } else if (verb == "quit") {
            QCoreApplication::quit();
        } else if (!verb.empty()) {
            std::fprintf(stderr, "unknown command %s\n", verb.c_str());
        }
    };
    // Lines are read beside the event loop and handled on the main thread, in order.
    std::thread reader([&command] {
        std::string line;
        while (std::getline(std::cin, line)) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [&command, line] { command(line); }, Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    // The reader ends with standard input; the caller closes it after "quit".
    reader.detach();
    if (model.core()) pax::waitFor(model.core()->stop());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The library is the folder given, opened as a test host opens its own.
    setenv("PAXELLON_TEST_HOST", "1", 1);
    QCoreApplication app(argc, argv);
    bool everywhere = false;
    bool sharePhotos = false;
    bool useModel = false;
    bool keepWithoutCamera = false;
    std::string library;
    std::optional<std::string> relayKey;
    std::optional<std::string> leaseService;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--everywhere") == 0) {
            everywhere = true;
        } else if (std::strcmp(argv[i], "--share-photos") == 0) {
            sharePhotos = true;
        } else if (std::strcmp(argv[i], "--model") == 0) {
            useModel = true;
        } else if (std::strcmp(argv[i], "--keep-without-camera") == 0) {
            keepWithoutCamera = true;
        } else if (std::strcmp(argv[i], "--library") == 0 && i + 1 < argc) {
            library = argv[++i];
        } else if (std::strcmp(argv[i], "--relay-key") == 0 && i + 1 < argc) {
            relayKey = argv[++i];
        } else if (std::strcmp(argv[i], "--lease-service") == 0 && i + 1 < argc) {
            leaseService = argv[++i];
        } else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (library.empty()) {
        std::fprintf(
            stderr,
            "usage: remote-test-host --library <data folder> [--everywhere] [--share-photos] [--model]\n");
        return 2;
    }
    kittest::sendDiagnosticsToStandardError();

    overrideTestDataDirectoryForTesting(library);
    // Where the application reads them: its settings.
    if (relayKey) UserDefaults::standard().setString(RelayAdmission::relayKeySetting, *relayKey);
    if (leaseService) UserDefaults::standard().setString(RelayAdmission::leaseServiceSetting, *leaseService);
    AppSettings settings(UserDefaults::standard());
    settings.setRemoteSharePhotosLibrary(sharePhotos);
    if (keepWithoutCamera) settings.setIgnoreNonCameraImages(false);
    LibraryStore store(settings, store::Services{}, LibraryStore::Options{true});
    pax::waitFor(store.open());
    if (!store.db()) {
        std::fprintf(stderr, "the library at %s did not open\n", library.c_str());
        return 1;
    }
    if (useModel) return runModelHost(store);

    ProgramHostServices services(store);
    auto delegate = std::make_shared<LibraryHostDelegate>(store, services);
    const RemoteIdentity identity;
    auto core = RemoteHostCore::create(delegate, identity);
    if (!kittest::startAndAnnounce(*core, "Library Host", everywhere)) return 1;

    // The main thread runs the event loop the dispatcher works on; commands
    // are read beside it.
    std::thread commands([&delegate] {
        std::string line;
        while (std::getline(std::cin, line)) {
            std::istringstream words(line);
            std::string command;
            words >> command;
            if (command == "wait-sessions") {
                std::size_t count = 0;
                words >> count;
                delegate->waitForSessions(count);
                say("sessions " + std::to_string(count));
            } else if (command == "quit") {
                break;
            } else if (!command.empty()) {
                std::fprintf(stderr, "unknown command %s\n", command.c_str());
            }
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    commands.join();
    pax::waitFor(core->stop());
    return 0;
}
