// A host that means harm, on 127.0.0.1 through the test delegate's switches:
// names that climb out of folders, bodies that stop early, files that change
// between attempts, a hello that floods the endpoint list, and revisions no
// honest host sends. The client must write nowhere else, replace nothing,
// deliver nothing short, keep a host it can store, and keep running.

#include "DownloadRig.h"

#include "RemoteClient/BatchDownload.h"
#include "RemoteClient/RemoteLibrariesModel.h"

#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/Core/TrustVault.h"
#include "PaxellonKit/RemoteBody.h"

#include <gtest/gtest.h>

#include <limits>

namespace pax {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::pattern;
using testing::photoOf;
using testing::readBytes;
using testing::SessionRig;
using State = kittest::TestHostDelegate::State;
using ItemCase = BatchDownload::ItemState::Case;
namespace fs = std::filesystem;

// Sends the first `sent` bytes of a body, then fails as a host that went away.
class StoppingProducer final : public RemoteBodyProducer {
public:
    StoppingProducer(Bytes tail, std::size_t sent) : tail_(std::move(tail)), sent_(sent) {}
    std::int64_t byteCount() const override { return std::int64_t(tail_.size()); }
    QCoro::Task<std::optional<Bytes>> nextChunk() override {
        if (at_ >= sent_) throw RemoteError::unavailable("The host went away.");
        const std::size_t end = std::min(sent_, at_ + RemoteProtocol::chunkSize);
        Bytes piece(tail_.begin() + std::ptrdiff_t(at_), tail_.begin() + std::ptrdiff_t(end));
        at_ = end;
        co_return piece;
    }
    QCoro::Task<> close() override { co_return; }

private:
    Bytes tail_;
    std::size_t sent_;
    std::size_t at_ = 0;
};

// A file's content in a form a failed comparison prints briefly.
std::string summary(const Bytes& bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return std::to_string(bytes.size()) + " bytes #" + std::to_string(std::hash<std::string_view>{}(text));
}

HostSession& connected(SessionRig& rig) {
    rig.answerSnapshots();
    HostSession& session = rig.make();
    session.connect();
    EXPECT_TRUE(rig.waitForState(ConnectionState::connected()));
    return session;
}

TEST(HostileHostTests, NamesBodiesAndChangedFilesNeverWriteOutsideTheirFoldersOrDeliverAShortFile) {
    SessionRig rig;
    const fs::path scratch = testing::makeScratchFolder("paxellon-hostile-host-");
    const fs::path transfers = scratch / "transfers";
    const fs::path chosen = scratch / "chosen";
    fs::create_directories(chosen);
    std::ofstream(chosen / "x.mov") << "the user's own";
    // Where "../../x.mov" would land if it climbed out of the chosen folder.
    const fs::path climbed = chosen / ".." / ".." / "x.mov";
    const bool climbedExisted = fs::exists(climbed);

    const std::string longName = std::string(300, 'n') + ".jpg";
    struct Item {
        std::int64_t id;
        std::string name;
        std::size_t size;
        bool whole;  // arrives whole and is delivered
    };
    const std::vector<Item> items = {
        {1, "../../x.mov", 120'000, true},
        {2, "a/b", 90'000, true},
        {3, "..", 80'000, true},
        {4, "", 70'000, true},
        {5, std::string("ctl\x01\x1b[2J\x7f.jpg"), 60'000, true},
        {6, longName, 50'000, true},
        {7, "clip.mov/../../../y", 40'000, true},
        {8, "short.mov", 300'000, false},    // every body stops early
        {9, "changed.mov", 300'000, false},  // another file on the second attempt
    };
    std::map<std::int64_t, Bytes> originals;
    for (const Item& item : items) originals[item.id] = pattern(item.size, std::uint8_t(item.id));
    auto attempts = std::make_shared<std::map<std::int64_t, int>>();
    rig.host.delegate->with([&](State& state) {
        state.answers[std::string(RemoteOp::mediaOriginal)] = [originals,
                                                               attempts](const RemoteRequest& request) {
            const std::int64_t id = request.integer(RemoteOp::metaPhotoID).value_or(0);
            const std::int64_t offset = request.integer(RemoteOp::metaOffset).value_or(0);
            const int attempt = ++(*attempts)[id];
            Bytes whole = originals.at(id);
            if (id == 9 && attempt > 1) whole.resize(whole.size() + 1000, 7);
            if (offset > std::int64_t(whole.size())) return RemoteReply(416, std::nullopt, {});
            Bytes tail(whole.begin() + offset, whole.end());
            const RemoteReply::Meta meta{{"totalLength", std::to_string(whole.size())}};
            if (id == 8 || (id == 9 && attempt == 1))
                return RemoteReply(std::make_shared<StoppingProducer>(std::move(tail), 100'000), meta);
            return RemoteReply(
                std::make_shared<DataBodyProducer>(std::move(tail), std::int64_t(RemoteProtocol::chunkSize)),
                meta);
        };
    });
    HostSession& session = connected(rig);

    DownloadManager::Setup setup;
    setup.hostID = rig.trusted.id;
    setup.location.root = transfers;
    setup.network = rig.network;
    setup.fetch = session.downloadHooks().fetch;
    auto manager = std::make_shared<DownloadManager>(std::move(setup));
    // Nothing the manager ever marks ready is short or mixed.
    std::vector<std::string> notWhole;
    QObject::connect(manager.get(), &DownloadManager::jobsChanged, [&] {
        for (const auto& job : manager->jobs()) {
            if (!job.stage.is(DownloadManager::Stage::Case::readyToSave) || !job.fileURL) continue;
            if (summary(readBytes(*job.fileURL)) != summary(originals.at(job.id)))
                notWhole.push_back(std::to_string(job.id));
        }
    });

    std::vector<PhotoDTO> photos;
    for (const Item& item : items) photos.push_back(photoOf(item.id, item.name, std::int64_t(item.size)));
    auto runBatch = [&](const std::vector<PhotoDTO>& photos) {
        auto batch = std::make_unique<BatchDownload>(photos, "Download", false, manager,
                                                     BatchDownload::folderDelivery(chosen), rig.clock.time());
        EXPECT_FALSE(batch->ensureRoom());
        for (int step = 0; step < 600 && !batch->phase().is(BatchDownload::Phase::Case::finished); ++step) {
            // A dropped connection comes back on the session's back-off.
            rig.advance(100ms, 50ms);
            eventually([&] { return batch->phase().is(BatchDownload::Phase::Case::finished); }, 20ms);
        }
        EXPECT_TRUE(batch->phase().is(BatchDownload::Phase::Case::finished));
        return batch;
    };
    // A body that stopped may have ended the connection; the session comes
    // back on its back-off before the next run.
    auto reconnected = [&] {
        for (int step = 0; step < 100 && session.state() != ConnectionState::connected(); ++step) {
            rig.advance(100ms, 50ms);
            eventually([&] { return session.state() == ConnectionState::connected(); }, 20ms);
        }
        return session.state() == ConnectionState::connected();
    };
    auto first = runBatch(photos);
    ASSERT_TRUE(reconnected()) << session.state().text();
    // The second run retries the two that failed: the short one stops again,
    // the changed one resumes onto a partial of another version.
    auto second = runBatch(photos);
    std::map<std::int64_t, BatchDownload::ItemState> outcome;
    for (const auto& item : second->items()) outcome[item.photo.id] = item.state;
    // When the short one's drop ended the connection before the changed one's
    // request went out, that one failed unasked: the user tries it once more.
    for (int retry = 0; retry < 5 && (*attempts)[9] < 2; ++retry) {
        ASSERT_TRUE(reconnected()) << session.state().text();
        outcome[9] = runBatch({photos.back()})->items().front().state;
    }
    for (const Item& item : items) {
        SCOPED_TRACE(item.id);
        EXPECT_EQ(outcome[item.id].which, item.whole ? ItemCase::saved : ItemCase::failed)
            << outcome[item.id].message;
    }
    EXPECT_EQ(notWhole, std::vector<std::string>{});
    EXPECT_GE((*attempts)[9], 2);

    // The user's file is untouched, and every file is where it belongs: the
    // chosen folder directly, or the transfer folder of this host.
    const Bytes own = readBytes(chosen / "x.mov");
    EXPECT_EQ(std::string(own.begin(), own.end()), "the user's own");
    std::multiset<std::string> delivered;
    for (const fs::path& file : testing::filesUnder(scratch)) {
        SCOPED_TRACE(file.string());
        const bool inChosen = file.parent_path() == chosen;
        const bool inTransfers = file.parent_path() == transfers / rig.trusted.id;
        EXPECT_TRUE(inChosen || inTransfers);
        EXPECT_LE(file.filename().string().size(), 255u);
        if (inChosen && file.filename() != "x.mov") delivered.insert(summary(readBytes(file)));
        // A partial file left for a later resume never carries a final name.
        if (inTransfers) {
            EXPECT_EQ(file.extension(), ".part");
        }
    }
    // Each whole file once per run, under a name of its own.
    std::multiset<std::string> expected;
    for (const Item& item : items)
        if (item.whole) expected.insert({summary(originals.at(item.id)), summary(originals.at(item.id))});
    EXPECT_EQ(delivered, expected);
    // The user's "x.mov" made the climbing name take the next free ones.
    EXPECT_EQ(summary(readBytes(chosen / "x 2.mov")), summary(originals.at(1)));
    EXPECT_EQ(summary(readBytes(chosen / "x 3.mov")), summary(originals.at(1)));
    if (!climbedExisted) {
        EXPECT_FALSE(fs::exists(climbed));
    }
    fs::remove_all(scratch);
}

TEST(HostileHostTests, AHelloFloodingTheEndpointListLeavesAHostTheVaultStillSaves) {
    const fs::path folder = testing::makeScratchFolder("paxellon-hostile-hello-");
    const RemoteDate wallNow = remoteDate(1'800'000'000);
    kittest::HostHarness host;
    host.start();
    std::vector<std::string> flood{std::string(300, 'x') + ":7000"};
    for (int i = 0; i < 100; ++i) flood.push_back("192.168.7." + std::to_string(i) + ":7000");
    flood.push_back("192.168.7.0:7000");
    host.delegate->with([&](State& state) { state.greeting.endpoints = flood; });
    std::string hostID;
    {
        RemoteLibrariesModel::Options options;
        options.dataFolder = folder;
        options.network = std::make_shared<testing::TestNetworkPath>();
        options.wallClock = [wallNow] { return wallNow; };
        options.videoProbe = [](const VideoCacheLocation&) {
            return std::optional<std::int64_t>(1'000'000'000'000);
        };
        RemoteLibrariesModel model(std::move(options));
        ASSERT_TRUE(model.ensureVault());
        const RemoteIdentity device = model.vault()->identity();
        host.trust(device);
        TrustedHost record = host.trustedHost(device.fingerprint());
        record.endpoints = {"127.0.0.1:" + std::to_string(host.port)};
        hostID = record.id;
        model.vault()->saveHost(record);
        const auto* tab = model.openTab(record);
        ASSERT_NE(tab, nullptr);
        const auto session = tab->session;
        ASSERT_TRUE(eventually([&] { return session->state() == ConnectionState::connected(); }));
        // The connection is recorded: the merged list passed the store's checks.
        ASSERT_TRUE(
            eventually([&] { return model.hosts().size() == 1 && model.hosts()[0].lastConnectedAt; }));
        EXPECT_EQ(model.hosts()[0].lastConnectedAt, wallNow);
        session->close();
    }
    SessionRig::settle(5);
    const TrustVault reopened(folder / "RemoteClient" / "trust");
    const auto hosts = reopened.hosts();
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0].id, hostID);
    ASSERT_EQ(hosts[0].endpoints.size(), 16u);
    EXPECT_EQ(hosts[0].endpoints.front(), "192.168.7.0:7000");
    for (const auto& endpoint : hosts[0].endpoints) EXPECT_LE(endpoint.size(), 253u);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

TEST(HostileHostTests, OddRevisionsAndBrokenSnapshotsLeaveTheSessionConnected) {
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
    auto snapshotOf = [](std::int64_t library, std::int64_t collections, std::int64_t index) {
        LibrarySnapshotDTO snapshot;
        snapshot.hostName = "Studio";
        snapshot.libraryRevision = library;
        snapshot.collectionsRevision = collections;
        snapshot.searchIndexGeneration = index;
        snapshot.canSearch = true;
        return RemoteReply::json(snapshot);
    };
    struct Case {
        const char* name;
        HostEventDTO event;
        RemoteReply answer;
        std::int64_t libraryRevision;  // what the session holds afterwards
    };
    const auto event = [](std::int64_t library, std::int64_t collections, std::int64_t index) {
        HostEventDTO made;
        made.libraryRevision = library;
        made.collectionsRevision = collections;
        made.searchIndexGeneration = index;
        made.reason = HostEventDTO::Reason::multiple;
        return made;
    };
    const std::vector<Case> cases = {
        {"negative", event(-5, -1, -9), snapshotOf(-5, -1, -9), -5},
        {"extremes", event(most, least, most), snapshotOf(most, least, most), most},
        {"backwards", event(1, 1, 1), snapshotOf(1, 1, 1), 1},
        {"snapshot not JSON", event(8, 3, 2), RemoteReply(200, std::nullopt, toBytes("{not json")), 7},
        {"snapshot of the wrong types", event(8, 3, 2),
         RemoteReply(200, std::nullopt, toBytes(R"({"libraryRevision":"eight","hostName":[]})")), 7},
        {"snapshot refused", event(8, 3, 2), RemoteReply(500, std::nullopt, {}), 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionRig rig;
        HostSession& session = connected(rig);
        ASSERT_TRUE(eventually([&] { return session.snapshot().has_value(); }));
        const std::string snapshotOp(RemoteOp::librarySnapshot);
        const int before = rig.handledCount(snapshotOp);
        const RemoteReply answer = c.answer;
        rig.host.delegate->with([&](State& state) {
            state.answers[snapshotOp] = [answer](const RemoteRequest&) { return answer; };
        });
        const std::size_t sleepsBefore = rig.clock.sleeps().size();
        testing::runToEnd(rig.host.core->announce(c.event));
        // The event arrives in real time and starts the live refresh's wait.
        ASSERT_TRUE(eventually([&] {
            const auto sleeps = rig.clock.sleeps();
            return std::find(sleeps.begin() + std::ptrdiff_t(sleepsBefore), sleeps.end(), 800ms) !=
                   sleeps.end();
        }));
        rig.advance(800ms, 100ms);
        ASSERT_TRUE(eventually([&] { return rig.handledCount(snapshotOp) == before + 1; }));
        // The connection still carries requests; its answer comes after the
        // snapshot's, so the session has taken that in by then.
        bool answered = false;
        RemoteHostSession::Request ping =
            [&answered](std::shared_ptr<RemoteConnection> connection) -> QCoro::Task<> {
            const RemoteLibraryClient client(std::move(connection));
            co_await client.ping();
            answered = true;
        };
        testing::runToEnd(session.requireConnection(RemoteHostSession::Connection::library, ping));
        EXPECT_TRUE(answered);
        EXPECT_TRUE(eventually([&] { return session.snapshot()->libraryRevision == c.libraryRevision; }))
            << session.snapshot()->libraryRevision;
        rig.advance(1s, 100ms);
        EXPECT_EQ(session.state(), ConnectionState::connected());
        EXPECT_EQ(session.snapshot()->libraryRevision, c.libraryRevision);
    }
}

}  // namespace
}  // namespace pax
