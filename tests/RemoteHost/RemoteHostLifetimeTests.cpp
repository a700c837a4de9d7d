// Every owner of the remote host ends its work with itself: destroyed while
// its work waits, the wait released, nothing of it runs again (whoever waited
// hears so), and idle() ends only once its work has.

#include "HostModelTestSupport.h"
#include "RelayLinkTestSupport.h"

#include "HostCoreTestSupport.h"
#include "PaxellonKit/Core/RelayError.h"
#include "Platform/Completion.h"
#include "RemoteHost/RemoteFolderCounts.h"
#include "RemoteHost/RemoteMediaDescriber.h"
#include "RemoteHost/RemoteMediaServices.h"
#include "RemoteHost/RemotePlaybackConversions.h"
#include "RemoteHost/RemoteRelayLink.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace pax;
using namespace pax::testing;

namespace {

using Gate = Completion<Done>;

// One owner with work that waits at `gate`.
class Rig {
public:
    virtual ~Rig() = default;
    // Starts the owner's work, which waits at the gate; what it ended with, in words.
    virtual QCoro::Task<std::string> work() = 0;
    virtual void destroyOwner() = 0;
    virtual QCoro::Task<> idle() = 0;
    // What the work ends with when its owner stays.
    virtual std::string released() const = 0;
    // What whoever waited hears once the owner went.
    virtual std::string abandoned() const { return "cancelled"; }

    std::shared_ptr<Gate> gate = Gate::make();
};

QCoro::Task<std::string> outcomeOf(QCoro::Task<std::string> work) {
    try {
        co_return co_await work;
    } catch (const CancelledError&) {
        co_return "cancelled";
    } catch (const std::exception& error) {
        co_return std::string("failed: ") + error.what();
    }
}

// A clip's description, its probe held.
class DescriberRig final : public Rig {
public:
    DescriberRig() {
        describer = std::make_unique<RemoteMediaDescriber>(
            [gate = gate](std::filesystem::path,
                          std::string) -> QCoro::Task<RemoteMediaDescriber::Description> {
                co_await gate->wait();
                MediaDescriptionDTO description;
                description.container = "probed";
                co_return description;
            });
    }
    QCoro::Task<std::string> work() override {
        auto* describer = this->describer.get();
        co_return (co_await describer->describe("key", "/nowhere/clip.mov", "mov")).container;
    }
    void destroyOwner() override { describer.reset(); }
    QCoro::Task<> idle() override { return describer->taskScope().idle(); }
    std::string released() const override { return "probed"; }

    std::unique_ptr<RemoteMediaDescriber> describer;
};

// A conversion's start, its clip's resolution held.
class ConversionsRig final : public Rig {
public:
    ConversionsRig()
        : conversions(std::make_unique<RemotePlaybackConversions>(
              [](std::filesystem::path source, std::optional<double>, RemotePlaybackConversions::Progress)
                  -> QCoro::Task<std::filesystem::path> { co_return source; })) {}
    QCoro::Task<std::string> work() override {
        auto* conversions = this->conversions.get();
        RemoteMediaServices::SourceResolver source = [gate = gate]() -> QCoro::Task<ClipSource> {
            co_await gate->wait();
            co_return ClipSource{"/nowhere/clip.mov", nullptr, nullptr};
        };
        const auto status = co_await conversions->prepare(7, "peer", 10.0, std::move(source));
        co_return status.state == PlaybackStatusDTO::State::converting ? "converting" : "another state";
    }
    void destroyOwner() override { conversions.reset(); }
    QCoro::Task<> idle() override { return conversions->taskScope().idle(); }
    std::string released() const override { return "converting"; }

    std::unique_ptr<RemotePlaybackConversions> conversions;
};

// A relay link's start, its dial held.
class LinkRig final : public Rig {
public:
    LinkRig() {
        link = std::make_unique<RemoteRelayLink>(
            [gate = gate](RelayRoute, RelayDialer::Credentials,
                          websocket::Headers) -> QCoro::Task<std::shared_ptr<RelayMux>> {
                co_await gate->wait();
                throw RelayError(RelayError::Case::timeout);
            },
            fakeRelayKeys());
    }
    QCoro::Task<std::string> work() override {
        auto* link = this->link.get();
        co_await link->start(host, leaseFor(host, "https://relay.invalid"), std::nullopt,
                             [] { return std::vector<TrustedPeer>{}; }, {});
        co_return link->status().kindText();
    }
    void destroyOwner() override { link.reset(); }
    QCoro::Task<> idle() override { return link->idle(); }
    std::string released() const override { return "failed"; }

    RemoteIdentity host;
    std::unique_ptr<RemoteRelayLink> link;
};

// Media services whose playback preparation waits at the gate.
class HeldMedia final : public RemoteMediaServices {
public:
    explicit HeldMedia(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    QCoro::Task<PlaybackStatusDTO> preparePlayback(std::int64_t, std::string, std::optional<double>,
                                                   SourceResolver) override {
        co_await gate_->wait();
        PlaybackStatusDTO status;
        status.state = PlaybackStatusDTO::State::converting;
        co_return status;
    }
    std::optional<PlayableCopy> readyPlayableCopy(std::int64_t) override { return std::nullopt; }
    std::string descriptionKey(const Photo&) override { return {}; }
    std::optional<MediaDescriptionDTO> cachedDescription(const std::string&) override { return std::nullopt; }
    QCoro::Task<MediaDescriptionDTO> describe(std::string, std::filesystem::path, std::string) override {
        co_return MediaDescriptionDTO{};
    }

private:
    std::shared_ptr<Gate> gate_;
};

class LifetimeTest : public HostModelTest {
protected:
    // A request of the host model, its dispatcher held at the media services.
    class ModelRig final : public Rig {
    public:
        explicit ModelRig(LifetimeTest& test) : test_(test), media_(gate) {
            test.model->setMediaServices(&media_);
            delegate_ = test.model->delegateProxy();
        }
        QCoro::Task<std::string> work() override {
            RemoteRequest request{
                "media.playbackPrepare", {{"photoID", std::to_string(test_.clip)}}, {}, {"playback"}};
            // As the core asks: through the delegate, which answers for a model that went.
            const auto delegate = delegate_;
            const RemoteReply reply =
                co_await delegate->handle(std::move(request), kittest::peerFor(device_, "Phone"));
            if (reply.status != 200) co_return std::to_string(reply.status) + " " + reasonOf(reply);
            const auto status = RemoteProtocol::decodeBody<PlaybackStatusDTO>(reply.body);
            co_return status.state == PlaybackStatusDTO::State::converting ? "200 converting"
                                                                           : "200 another state";
        }
        void destroyOwner() override { test_.model.reset(); }
        QCoro::Task<> idle() override { return test_.model->idle(); }
        std::string released() const override { return "200 converting"; }
        std::string abandoned() const override { return std::string("503 ") + hostStoppingReason; }

    private:
        LifetimeTest& test_;
        HeldMedia media_;
        RemoteIdentity device_;
        std::shared_ptr<RemoteHostDelegateProxy> delegate_;
    };

    // The photos per folder of an archive, the count held.
    class FolderCountsRig final : public Rig {
    public:
        FolderCountsRig(LibraryStore& store, std::int64_t archive) : store_(store), archive_(archive) {
            counts = std::make_unique<RemoteFolderCounts>(
                [gate = gate](std::shared_ptr<AppDatabase>,
                              std::int64_t) -> QCoro::Task<RemoteFolderCounts::Counts> {
                    co_await gate->wait();
                    co_return RemoteFolderCounts::Counts{{"folder", 3}};
                });
        }
        QCoro::Task<std::string> work() override {
            auto* counts = this->counts.get();
            const auto found = co_await counts->counts(store_, archive_);
            co_return found ? std::to_string(found->at("folder")) : std::string("none");
        }
        void destroyOwner() override { counts.reset(); }
        QCoro::Task<> idle() override { return counts->taskScope().idle(); }
        std::string released() const override { return "3"; }

        std::unique_ptr<RemoteFolderCounts> counts;

    private:
        LibraryStore& store_;
        std::int64_t archive_;
    };

    void SetUp() override {
        HostModelTest::SetUp();
        addArchive("Clips", "/nowhere");
        clip = addPhotos({{0, "clip.mov", 10, 0, std::nullopt, std::nullopt, true}}).front();
        reload();
    }

    std::unique_ptr<Rig> make(const std::string& owner) {
        if (owner == "describer") return std::make_unique<DescriberRig>();
        if (owner == "conversions") return std::make_unique<ConversionsRig>();
        if (owner == "relayLink") return std::make_unique<LinkRig>();
        if (owner == "folderCounts") return std::make_unique<FolderCountsRig>(store(), archives.front());
        return std::make_unique<ModelRig>(*this);
    }

    std::int64_t clip = 0;
};

// The host model goes last: its row leaves the test without a model.
const std::vector<std::string> owners{"describer", "conversions", "relayLink", "folderCounts", "hostModel"};

TEST_F(LifetimeTest, AnOwnerGoneWhileItsWorkWaitsRunsNoneOfItOnceTheWaitEnds) {
    for (const auto& owner : owners) {
        SCOPED_TRACE(owner);
        auto rig = make(owner);
        auto outcome = outcomeOf(rig->work());
        ASSERT_FALSE(outcome.isReady()) << "the work waits at the gate";
        rig->destroyOwner();
        rig->gate->setValue(Done{});
        EXPECT_EQ(runToEnd(std::move(outcome)), rig->abandoned());
    }
}

TEST_F(LifetimeTest, IdleEndsOnlyOnceTheOwnersWorkHasEnded) {
    for (const auto& owner : owners) {
        SCOPED_TRACE(owner);
        auto rig = make(owner);
        auto outcome = outcomeOf(rig->work());
        auto idle = rig->idle();
        ASSERT_FALSE(outcome.isReady());
        EXPECT_FALSE(idle.isReady()) << "idle while the work still waits";
        rig->gate->setValue(Done{});
        EXPECT_EQ(runToEnd(std::move(outcome)), rig->released());
        runToEnd(std::move(idle));
    }
}

}  // namespace
