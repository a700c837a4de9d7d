#pragma once

// What the store needs of services built above it or beside it, and the
// factories the application hands it at start-up. The real services are
// reached through forward-declared types (built by their own areas) or the
// small interfaces here.

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace pax {

class AppDatabase;
class PreviewStore;
class LibraryStore;
// Built by their own areas; the store only keeps them.
class PhotoEmbedder;
class SearchService;
class SearchIndexPersistence;
class EmbeddingCoordinator;
class TranscriptionCoordinator;
class PreviewUpgradeCoordinator;
class Transcriber;
struct ViewerContext;

namespace store {

// Asks a running embedding pass to stop at its next check (the coordinator's
// own types stay out of the store's headers).
void cancelEmbeddingPass(std::shared_ptr<EmbeddingCoordinator> coordinator);
void cancelTranscriptionPass(std::shared_ptr<TranscriptionCoordinator> coordinator);

// The agent service as the store owns it: made with the store, listening for
// nothing until the root view attaches it.
class AgentService {
public:
    virtual ~AgentService() = default;
    virtual void attach(LibraryStore& store) = 0;
    // Turns the service off: listener, connections and the connection file go.
    virtual void stop() {}
    // The store the service reaches the library through.
    virtual void setLibrary(LibraryStore*) {}
    // Whether agents may change collections (stored with the service's settings).
    virtual void setAllowCollections(bool) {}
};

// The remote host model as the store drives it while opening.
class RemoteHost {
public:
    virtual ~RemoteHost() = default;
    // Absent or true: the opening arms the model; false keeps it off.
    virtual std::optional<bool> supportedOverride() const = 0;
    virtual void startObserving() = 0;
    // Applies the current sharing policy (start or stay off).
    virtual QCoro::Task<> reconcile() = 0;
    // Stops sharing and deletes the remote-access trust storage (a fresh identity follows).
    virtual QCoro::Task<> resetRemoteStorage() { co_return; }
};

// A host model that serves nothing: what the store has until the remote host
// area hands it the real one.
class InertRemoteHost final : public RemoteHost {
public:
    std::optional<bool> supportedOverride() const override { return std::nullopt; }
    void startObserving() override { ++armedCount; }
    QCoro::Task<> reconcile() override {
        ++reconcileCount;
        co_return;
    }
    int armedCount = 0;
    int reconcileCount = 0;
};

// How the store makes the services it does not build itself. Empty factories
// give absent services.
struct Services {
    // Runs on a pool thread; absent (or a throw) when the model cannot be loaded.
    std::function<std::shared_ptr<PhotoEmbedder>()> makeEmbedder;
    // The speech recogniser of a transcription pass; absent: the one on this computer.
    std::function<std::shared_ptr<Transcriber>()> makeTranscriber;
    std::function<std::unique_ptr<AgentService>()> makeAgentService;
    std::function<std::unique_ptr<RemoteHost>(LibraryStore&)> makeRemoteHost;
    // Whether the Blackmagic RAW decoder can be loaded.
    std::function<bool()> brawSDKAvailable;
};

}  // namespace store
}  // namespace pax
