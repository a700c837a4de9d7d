// The remote folder list over a session of the test's own whose library
// connection is a real client connection in memory: the test plays the host,
// reads each "browse.folders" request and answers (or refuses) it when it
// chooses, so the order of replies, resets and reloads is the test's.

#include "Browse/FolderListModel.h"
#include "PaxellonKit/Core/Bytes.h"
#include "PaxellonKit/Core/Crypto.h"
#include "PaxellonKit/Core/Noise.h"
#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/RemoteConnection.h"
#include "PaxellonKit/SecureChannel.h"
#include "StreamTestSupport.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <deque>

namespace pax {
namespace {

using testing::eventually;
using testing::runToEnd;

// A session with one library connection in memory; the test answers as the host.
class TestSession final : public RemoteHostSession {
public:
    explicit TestSession(std::set<std::string> features = {"folders"}) {
        auto [clientStream, hostStream] = kittest::MemoryStream::pair();
        const SecretBytes hostKey = crypto::randomSecret(32);
        NoiseHandshake client(NoisePattern::ik, true, crypto::randomSecret(32), std::nullopt,
                              crypto::x25519PublicKey(hostKey), std::nullopt, Bytes{});
        NoiseHandshake host(NoisePattern::ik, false, hostKey, std::nullopt, std::nullopt, std::nullopt,
                            Bytes{});
        host.readMessage(client.writeMessage({}));
        client.readMessage(host.writeMessage({}));
        auto channel = std::make_shared<SecureChannel>(clientStream);
        channel->setTransport(client.split());
        hostChannel = std::make_shared<SecureChannel>(hostStream);
        hostChannel->setTransport(host.split());
        HostHello helloValue;
        helloValue.features = std::move(features);
        hello = helloValue;
        connection = RemoteConnection::create(channel, RemotePublicIdentity{}, helloValue, ClientHello{});
        listen();
    }

    std::optional<HostHello> hostHello() const override { return hello; }
    std::optional<LibrarySnapshotDTO> snapshot() const override { return library; }
    QCoro::Task<> requireConnection(Connection which, Request request) override {
        EXPECT_EQ(which, Connection::library);
        if (!connected) throw Error("Not connected to \u201CStudio\u201D.");
        try {
            co_await request(connection);
        } catch (...) {
            ++failuresSeen;
            throw;
        }
    }
    void addLibraryObserver(LibraryChangeObserver* observer) override {
        std::erase_if(observers, [&](const QPointer<LibraryChangeObserver>& entry) {
            return entry.isNull() || entry.data() == observer;
        });
        observers.emplace_back(observer);
    }
    void notifyLibraryChange(const LibraryChange& change) override {
        const auto live = observers;
        for (const auto& observer : live)
            if (observer) observer->libraryDidChange(change);
    }

    // The requests the host has read and not yet answered, oldest first.
    std::deque<Frame> pending;
    std::vector<nlohmann::json> requestBodies;

    void answer(FolderListDTO reply) {
        ASSERT_FALSE(pending.empty());
        Frame request = pending.front();
        pending.pop_front();
        Frame frame;
        frame.header.kind = FrameKind::response;
        frame.header.id = request.header.id;
        frame.header.status = 200;
        frame.body = RemoteProtocol::encodeBody(reply);
        runToEnd(hostChannel->send(frame));
    }
    void refuse(std::int64_t status, const std::string& reason) {
        ASSERT_FALSE(pending.empty());
        Frame request = pending.front();
        pending.pop_front();
        Frame frame;
        frame.header.kind = FrameKind::error;
        frame.header.id = request.header.id;
        frame.header.status = status;
        frame.header.meta = std::map<std::string, std::string>{{"reason", reason}};
        runToEnd(hostChannel->send(frame));
    }

    std::optional<HostHello> hello;
    std::optional<LibrarySnapshotDTO> library;
    bool connected = true;
    int failuresSeen = 0;
    std::vector<QPointer<LibraryChangeObserver>> observers;
    std::shared_ptr<SecureChannel> hostChannel;
    std::shared_ptr<RemoteConnection> connection;

private:
    QCoro::Task<> listen() {
        while (true) {
            Frame request;
            try {
                request = co_await hostChannel->receive();
            } catch (...) {
                co_return;
            }
            EXPECT_EQ(request.header.op, "browse.folders");
            requestBodies.push_back(nlohmann::json::parse(asStringView(request.body)));
            pending.push_back(std::move(request));
        }
    }
};

FolderListDTO listOf(std::vector<std::string> paths, bool truncated = false) {
    FolderListDTO list;
    for (const auto& path : paths)
        list.folders.push_back(
            {path, FolderTree::folderName(path), static_cast<std::int64_t>(path.size()), true});
    list.isTruncated = truncated;
    return list;
}

std::vector<std::string> pathsOf(const FolderListModel& model) {
    std::vector<std::string> paths;
    for (const auto& folder : model.folders()) paths.push_back(folder.path);
    return paths;
}

class FolderListTest : public ::testing::Test {
protected:
    std::shared_ptr<TestSession> session = std::make_shared<TestSession>();
    bool requested(std::size_t count) {
        return eventually([&] { return session->requestBodies.size() >= count; }) &&
               session->requestBodies.size() == count;
    }
};

TEST_F(FolderListTest, TwoReloadsInARowMakeOneRequestThenExactlyOneMore) {
    FolderListModel model(session, LibraryScope::archive(12, "Card"));
    model.reload();
    model.reload();
    model.reload();
    ASSERT_TRUE(requested(1));
    EXPECT_TRUE(model.isLoading());
    session->answer(listOf({"2019"}));
    // The first reply is applied, and one more request follows.
    ASSERT_TRUE(eventually([&] { return pathsOf(model) == std::vector<std::string>{"2019"}; }));
    EXPECT_TRUE(model.hasLoaded());
    ASSERT_TRUE(requested(2));
    session->answer(listOf({"2019", "2020"}, true));
    ASSERT_TRUE(eventually([&] { return !model.isLoading(); }));
    EXPECT_EQ(pathsOf(model), (std::vector<std::string>{"2019", "2020"}));
    EXPECT_TRUE(model.isTruncated());
    EXPECT_EQ(session->requestBodies.size(), 2u);
    EXPECT_EQ(session->requestBodies[0].at("archiveID"), 12);
    EXPECT_FALSE(session->requestBodies[0].contains("folderPath"));
}

TEST_F(FolderListTest, AReplyThatArrivesAfterAccessWasRemovedChangesNothing) {
    FolderListModel model(session, LibraryScope::archive(12, "Card"));
    model.reload();
    ASSERT_TRUE(requested(1));
    session->answer(listOf({"old"}));
    ASSERT_TRUE(eventually([&] { return model.hasLoaded() && !model.isLoading(); }));
    model.reload();
    ASSERT_TRUE(requested(2));
    const auto before = model.generation();
    QSignalSpy loaded(&model, &FolderListModel::hasLoadedChanged);
    session->notifyLibraryChange({.accessRemoved = true});
    EXPECT_EQ(model.generation(), before + 1);
    EXPECT_TRUE(model.folders().empty());
    EXPECT_FALSE(model.hasLoaded());
    session->answer(listOf({"late"}));
    ASSERT_TRUE(eventually([&] { return !model.isLoading(); }));
    EXPECT_TRUE(model.folders().empty());
    EXPECT_FALSE(model.hasLoaded());
    EXPECT_EQ(loaded.count(), 1);  // only the reset
    // No load starts on its own afterwards.
    EXPECT_TRUE(session->pending.empty());
}

TEST_F(FolderListTest, ALibraryChangeReloadsOnlyALoadedList) {
    FolderListModel model(session, LibraryScope::folder(12, "Card", "Trips"));
    session->notifyLibraryChange({.library = true});
    session->notifyLibraryChange({.collections = true, .index = true});
    EXPECT_FALSE(model.isLoading());
    model.reload();
    ASSERT_TRUE(requested(1));
    session->answer(listOf({"Trips/2019"}));
    ASSERT_TRUE(eventually([&] { return model.hasLoaded() && !model.isLoading(); }));
    session->notifyLibraryChange({.collections = true});
    EXPECT_FALSE(model.isLoading());
    session->notifyLibraryChange({.library = true});
    EXPECT_TRUE(model.isLoading());
    ASSERT_TRUE(requested(2));
    session->answer(listOf({"Trips/2019", "Trips/2020"}));
    ASSERT_TRUE(eventually([&] { return model.folders().size() == 2; }));
}

TEST_F(FolderListTest, AFailedLoadKeepsTheFoldersAndSaysWhyUntilALoadSucceeds) {
    FolderListModel model(session, LibraryScope::archive(3, "Card"));
    model.reload();
    ASSERT_TRUE(requested(1));
    session->answer(listOf({"a"}));
    ASSERT_TRUE(eventually([&] { return !model.isLoading(); }));
    model.reload();
    ASSERT_TRUE(requested(2));
    session->refuse(500, "disk on fire");
    ASSERT_TRUE(eventually([&] { return !model.isLoading(); }));
    ASSERT_TRUE(model.lastError());
    EXPECT_FALSE(model.lastError()->isEmpty());
    EXPECT_EQ(pathsOf(model), std::vector<std::string>{"a"});
    EXPECT_TRUE(model.hasLoaded());
    EXPECT_EQ(session->failuresSeen, 1);
    model.reload();
    ASSERT_TRUE(requested(3));
    session->answer(listOf({"a", "b"}));
    ASSERT_TRUE(eventually([&] { return !model.isLoading(); }));
    EXPECT_FALSE(model.lastError());

    // Without a connection: the session's own sentence, nothing sent.
    session->connected = false;
    model.reload();
    ASSERT_TRUE(eventually([&] { return model.lastError().has_value(); }));
    EXPECT_EQ(*model.lastError(), QStringLiteral("Not connected to \u201CStudio\u201D."));
    EXPECT_EQ(session->requestBodies.size(), 3u);
}

TEST_F(FolderListTest, AHostWithoutFoldersOrAScopeWithoutThemIsLoadedWithoutAsking) {
    const std::vector<std::pair<std::set<std::string>, LibraryScope>> cases = {
        {{"search"}, LibraryScope::archive(1, "A")},
        {{"folders"}, LibraryScope::all()},
        {{"folders"}, LibraryScope::collection(4, "Picks")},
    };
    for (const auto& [features, scope] : cases) {
        auto quiet = std::make_shared<TestSession>(features);
        FolderListModel model(quiet, scope);
        model.reload();
        EXPECT_TRUE(model.hasLoaded());
        EXPECT_FALSE(model.isLoading());
        EXPECT_TRUE(model.entries().size() == 0 || scope.asArchive());
    }
    auto noHello = std::make_shared<TestSession>();
    noHello->hello.reset();
    FolderListModel model(noHello, LibraryScope::archive(1, "A"));
    model.reload();
    EXPECT_TRUE(model.hasLoaded());
    QCoreApplication::processEvents();
    EXPECT_TRUE(noHello->requestBodies.empty());
}

TEST_F(FolderListTest, FolderPathsAreSentWithoutTheirOuterSlashes) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"/Trips/2019/", "Trips/2019"}, {"/", std::nullopt}, {"Trips", "Trips"}};
    std::size_t count = 0;
    for (const auto& [path, sent] : cases) {
        FolderListModel model(session, LibraryScope::folder(12, "Card", path));
        model.reload();
        ASSERT_TRUE(requested(++count)) << path;
        const auto& body = session->requestBodies.back();
        if (sent)
            EXPECT_EQ(body.at("folderPath"), *sent) << path;
        else
            EXPECT_FALSE(body.contains("folderPath")) << path;
        session->answer({});
        ASSERT_TRUE(eventually([&] { return !model.isLoading(); }));
    }
}

TEST_F(FolderListTest, RowsAreTheSubArchivesInOrderThenTheFolders) {
    LibrarySnapshotDTO library;
    const auto archive = [](std::int64_t id, std::string name, std::optional<std::int64_t> parent,
                            std::int64_t order) {
        ArchiveDTO dto;
        dto.id = id;
        dto.name = std::move(name);
        dto.parentID = parent;
        dto.sortOrder = order;
        dto.totalPhotos = id * 10;
        dto.totalVideos = 1;
        return dto;
    };
    library.archives = {archive(12, "Card", 12, 0),    archive(20, "B", 12, 2),
                        archive(21, "Z", 12, 1),       archive(22, "A", 12, 1),
                        archive(30, "Under A", 22, 0), archive(40, "Elsewhere", std::nullopt, 0)};
    session->library = library;
    FolderListModel model(session, LibraryScope::archive(12, "Card"));
    model.reload();
    ASSERT_TRUE(requested(1));
    session->answer(listOf({"Trips/2019"}));
    ASSERT_TRUE(eventually([&] { return !model.isLoading(); }));
    const auto rows = model.entries();
    std::vector<std::string> names, ids;
    for (const auto& row : rows) {
        names.push_back(row.name);
        ids.push_back(row.id());
    }
    // Not itself, though its record names it as its parent.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "Z", "B", "2019"}));
    EXPECT_EQ(ids, (std::vector<std::string>{"a-22", "a-21", "a-20", "f-12-Trips/2019"}));
    EXPECT_EQ(rows[0],
              (FolderEntry{FolderEntry::Kind::archive, "A", 221, true, LibraryScope::archive(22, "A")}));
    EXPECT_FALSE(rows[1].hasChildren);
    EXPECT_EQ(rows[3], (FolderEntry{FolderEntry::Kind::folder, "2019", 10, true,
                                    LibraryScope::folder(12, "Card", "Trips/2019")}));
    EXPECT_EQ(
        (FolderEntry{FolderEntry::Kind::folder, "Picks", 0, false, LibraryScope::collection(4, "Picks")})
            .id(),
        "other-Picks");
    // Without a snapshot: the folders only.
    session->library.reset();
    EXPECT_EQ(model.entries().size(), 1u);
}

TEST_F(FolderListTest, TheSessionHoldsTheModelWeaklyAndOnce) {
    auto model = std::make_unique<FolderListModel>(session, LibraryScope::archive(1, "A"));
    session->addLibraryObserver(model.get());
    EXPECT_EQ(session->observers.size(), 1u);
    model.reset();
    session->notifyLibraryChange({.library = true, .accessRemoved = true});  // a gone model is skipped
    EXPECT_TRUE(session->observers.front().isNull());
}

}  // namespace
}  // namespace pax
