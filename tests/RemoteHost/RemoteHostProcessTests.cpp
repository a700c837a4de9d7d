// The dispatcher behind a real host core in another process: a device pairs
// from the printed invite link over 127.0.0.1 and reads the library.

#include "HostCoreTestSupport.h"
#include "HostModelTestSupport.h"
#include "HostProcess.h"
#include "MediaFixtures.h"
#include "RelayLinkTestSupport.h"

#include "Database/AppDatabase.h"
#include "Database/Archive.h"
#include "Database/Photo.h"
#include "PaxellonKit/Core/CollectionEditMessages.h"
#include "PaxellonKit/Core/LibrarySnapshotMessages.h"
#include "PaxellonKit/Core/MediaDescription.h"
#include "PaxellonKit/Core/PhotoMessages.h"
#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/RelayMux.h"
#include "PaxellonKit/RelayStream.h"
#include "PaxellonKit/RemoteBody.h"
#include "PaxellonKit/RemoteConnection.h"
#include "Previews/PreviewStore.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

using namespace pax;
using namespace std::chrono_literals;
using pax::testing::runToEnd;

namespace {

// A library of one archive and its Photos library, written before the host opens it.
struct FixtureLibrary {
    // Leaves on disk what the host process will find: the index, one real file and the stored
    // previews. The test keeps no database handle after this constructor, so the host opens the
    // folder by itself afterwards.
    FixtureLibrary() : folder(pax::testing::makeScratchFolder("paxellon-remote-library-")) {
        const auto database = AppDatabase::open(folder / "index.sqlite");
        Archive archive;
        archive.name = "Alpha";
        const auto files = folder / "files";
        std::filesystem::create_directories(files);
        original = std::string(100'000, '\0');
        // The pattern repeats only every 253 bytes, because 7 and 253 share no factor. A range cut
        // at a wrong offset therefore shows up in a comparison: byte 0 is 0, byte 10 is 70 and
        // byte 11 is 77.
        for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<char>((i * 7) % 253);
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before anything reads the file.
        std::ofstream(files / "a.jpg", std::ios::binary) << original;
        archive.lastResolvedPath = files.string();
        archive.rootBookmark = SecurityScopedBookmarkStore::makeUnscopedBookmarkForTesting(files.string());
        archive.createdAt = now();
        archive.updatedAt = archive.createdAt;
        alpha = *database->insertArchive(archive).id;
        archive.name = "Photos";
        archive.kind = ArchiveKind::photosLibrary;
        // The same struct serves for the second archive, so both fields must be emptied. Otherwise
        // the Photos row would point at Alpha's folder too.
        archive.lastResolvedPath.reset();
        archive.rootBookmark.reset();
        photos = *database->insertArchive(archive).id;
        std::vector<Photo> rows;
        for (const auto& [archiveID, name] :
             {std::pair{alpha, "a.jpg"}, std::pair{alpha, "b.jpg"}, std::pair{photos, "p.jpg"}}) {
            Photo photo;
            photo.archiveId = archiveID;
            photo.relativePath = name;
            photo.fileName = name;
            photo.fileExtension = "jpg";
            photo.processingState = ProcessingState::complete;
            photo.fileModifiedAt = archive.createdAt;
            photo.createdAt = archive.createdAt;
            photo.updatedAt = archive.createdAt;
            rows.push_back(photo);
        }
        // The ids are taken to be in the order of the rows. The preview loop pairs them by index,
        // and the tests name photos by position: ids[0] is a.jpg, ids[1] is b.jpg and ids[2] is
        // p.jpg.
        ids = database->insertPhotos(rows);
        // With their previews stored, as indexing leaves them: the store
        // queues complete photos without one for indexing again when it opens.
        std::vector<PreviewRecord> previews;
        for (std::size_t i = 0; i < ids.size(); ++i)
            previews.push_back(PreviewRecord{ids[i], rows[i].archiveId, Blob{'J', 'P', 'E', 'G'}});
        // The blob is four letters rather than an image, which is enough because no test here asks
        // for a preview's picture.
        PreviewStore::open(folder / "previews.sqlite")->savePreviews(previews);
    }
    // The tests declare the library before the host process, so the process object is destroyed
    // first and the folder goes after it.
    ~FixtureLibrary() { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
    std::int64_t alpha = 0;
    std::int64_t photos = 0;
    std::vector<std::int64_t> ids;
    std::string original;  // a.jpg's bytes; b.jpg has no file
};

// Runs the request tool with `arguments`; its standard output, and its exit status.
std::pair<std::string, int> runTool(const std::vector<std::string>& arguments) {
    // The child writes to pipe[1] and the parent reads from pipe[0]. Only standard output is
    // caught; the tool's standard error still goes where the test's own goes.
    int pipe[2];
    // A status of -1 stands for no normal exit, either because there was no pipe or because a
    // signal ended the child. A program that could not be started shows as 127 instead.
    if (::pipe(pipe) != 0) return {"", -1};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipe[1], STDOUT_FILENO);
        ::close(pipe[0]);
        ::close(pipe[1]);
        // execv takes pointers to non-const characters but does not write through them, hence the
        // casts. The pointers lead into `arguments`, which stays alive until the child's image is
        // replaced.
        std::vector<char*> argv{const_cast<char*>(PAXELLON_REMOTE_REQUEST_TOOL)};
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        // execv finds the end of the list by this null pointer.
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipe[1]);
    std::string output;
    char buffer[4096];
    // read returns 0 only when each write end is closed, which is why the parent has just closed
    // its own. The output is drained before waitpid, because a tool that prints more than the pipe
    // holds would block in write and never exit.
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;) output.append(buffer, got);
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is asked first.
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Reads the raw bytes, whitespace and zeros included. A file that cannot be opened gives an empty
// string, so the comparison in the test fails instead of this function.
std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

template <class T>
T decoded(const RemoteResponse& response) {
    // An EXPECT is used because ASSERT macros need a function returning void. A wrong status is
    // recorded and the body is decoded all the same.
    EXPECT_EQ(response.status, 200);
    return RemoteProtocol::decodeBody<T>(response.body);
}

}  // namespace

// This host runs without --model, so nobody has to answer a pairing request and pair completes by
// itself. Everything after it goes over that one connection.
TEST(RemoteHostProcessTests, APairedDeviceReadsAndEditsTheLibraryOfAHostInAnotherProcess) {
    FixtureLibrary library;
    kittest::HostProcess host(PAXELLON_REMOTE_TEST_HOST, {"--library", library.folder.string()});
    const RemoteIdentity device;
    // The coroutine reaches its captures through the lambda object, so that object must outlive
    // the run. It is kept in a named variable for this, and runToEnd finishes the task before the
    // locals it refers to are destroyed.
    auto body = [&]() -> QCoro::Task<> {
        const auto invite =
            PairingInvite::fromLink(host.inviteLink(), RemoteDate(std::chrono::system_clock::now()));
        const auto hello = kittest::laptopHello();
        auto paired = co_await RemoteConnection::pair(invite, device, hello, 5s, 5s, {}, [] {});
        auto& connection = paired.connection;
        // Every request's parts are named before it is awaited (GCC 12 and temporaries in co_await).
        auto ask = [&](std::string op, std::optional<RemoteConnection::Meta> meta, Bytes requestBody) {
            // A plain function rather than a coroutine: it hands back the task that request made,
            // so the caller awaits the request directly.
            return connection->request(std::move(op), std::move(meta), std::move(requestBody), 10s);
        };

        const auto snapshot = decoded<LibrarySnapshotDTO>(co_await ask("library.snapshot", std::nullopt, {}));
        std::vector<std::int64_t> archives;
        for (const auto& archive : snapshot.archives) archives.push_back(archive.id);
        // The index holds two archives, but the Photos library must not be listed for a device.
        EXPECT_EQ(archives, std::vector<std::int64_t>{library.alpha});

        BrowseQueryDTO query;
        // Ten is more than the visible photos, so a single page must hold them all. The sort by
        // name makes the order certain.
        query.limit = 10;
        query.sort = PhotoSortDTO::nameAZ;
        const auto page = decoded<BrowsePageDTO>(
            co_await ask("browse.page", std::nullopt, RemoteProtocol::encodeBody(query)));
        std::vector<std::string> names;
        for (const auto& photo : page.photos) names.push_back(photo.fileName);
        // p.jpg is indexed as well; it is missing here because its archive is the Photos library.
        EXPECT_EQ(names, (std::vector<std::string>{"a.jpg", "b.jpg"}));

        // A refusal reaches the client as an error with the host's status and reason.
        auto refusal = [&](std::string op, std::optional<RemoteConnection::Meta> meta,
                           Bytes requestBody) -> QCoro::Task<std::optional<RemoteError>> {
            // A request that succeeds gives nullopt. The checks below then compare 0 and an empty
            // text with what was expected, which fails readably instead of reading an empty
            // optional.
            try {
                co_await ask(std::move(op), std::move(meta), std::move(requestBody));
            } catch (...) {
                co_return kittest::remoteError(std::current_exception());
            }
            co_return std::nullopt;
        };
        RemoteConnection::Meta hiddenPhoto{{"photoID", std::to_string(library.ids[2])}};
        // The photo has a row in the index, so this 404 is about what a device may see and not
        // about an unknown id.
        const auto hidden = co_await refusal("stacks.frames", hiddenPhoto, {});
        EXPECT_EQ(hidden.has_value() ? hidden->status() : 0, 404);
        EXPECT_EQ(hidden.has_value() ? hidden->text() : "", "not available to this device");

        const CollectionNameDTO name{std::nullopt, "Trip"};
        const auto created = decoded<CollectionEditResultDTO>(
            co_await ask("collections.create", std::nullopt, RemoteProtocol::encodeBody(name)));
        EXPECT_TRUE(created.collection);
        // ASSERT macros contain a plain return, which a coroutine may not have. The check is
        // therefore an EXPECT followed by co_return, so that the empty optional is not read below.
        if (!created.collection) co_return;
        // All three ids are sent, p.jpg among them. The host must leave that one out and still add
        // the others, so both the change count and the collection's photo count are 2.
        const CollectionMembersDTO members{created.collection->id, library.ids};
        const auto added = decoded<CollectionEditResultDTO>(
            co_await ask("collections.addPhotos", std::nullopt, RemoteProtocol::encodeBody(members)));
        EXPECT_EQ(added.changed, 2);
        EXPECT_EQ(added.collection ? added.collection->photoCount : -1, 2);

        // A body that is no JSON leaves the session up.
        Bytes broken(1, '{');
        const auto malformed = co_await refusal("browse.count", std::nullopt, broken);
        EXPECT_EQ(malformed.has_value() ? malformed->status() : 0, 400);
        const auto count = decoded<BrowseCountDTO>(
            co_await ask("browse.count", std::nullopt, RemoteProtocol::encodeBody(query)));
        EXPECT_EQ(count.count, 2);
        co_await connection->close();
    };
    runToEnd(body());
}

TEST(RemoteHostProcessTests, APeerThatChecksNothingGetsTheCataloguesAnswersOnOneSession) {
    FixtureLibrary library;
    kittest::HostProcess host(PAXELLON_REMOTE_TEST_HOST, {"--library", library.folder.string()});
    const auto scratch = pax::testing::makeScratchFolder("paxellon-request-tool-");
    // The stream is a temporary and closes before the path is returned, so the tool finds a
    // complete file.
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(scratch / name, std::ios::binary) << bytes;
        return (scratch / name).string();
    };
    // The brackets balance, so the text is well-formed JSON nested 4000 arrays deep. The host has
    // to answer it as malformed and stay alive for the requests that follow it.
    std::string deep(4000, '[');
    deep += std::string(4000, ']');
    const auto a = std::to_string(library.ids[0]);
    // One run of the tool sends ten requests over one pairing. Each --op starts a request, and the
    // --meta, --body and --out after it belong to that request until the next --op.
    const auto [output, status] = runTool({
        "--invite",
        host.inviteLink(),
        "--op",
        "media.original",
        "--meta",
        "photoID=" + a,
        "--meta",
        "offset=10",
        "--meta",
        "length=61500",
        "--out",
        (scratch / "range").string(),
        "--op",
        "media.original",
        "--meta",
        "photoID=" + a,
        "--out",
        (scratch / "whole").string(),
        "--op",
        "media.original",
        "--meta",
        "photoID=" + std::to_string(library.ids[1]),
        "--op",
        "stacks.frames",
        "--meta",
        "photoID=12abc",
        "--op",
        "stacks.frames",
        "--meta",
        "photoID=" + std::to_string(library.ids[2]),
        "--op",
        "browse.count",
        "--body",
        write("broken", "{\"limit\":"),
        "--op",
        "photos.byIDs",
        "--body",
        write("deep", deep),
        "--op",
        "photos.byIDs",
        "--body",
        write("typed", "{\"ids\":\"all\"}"),
        "--op",
        "search.snapshotPage",
        "--body",
        write("token",
              "{\"snapshot\":\"00000000-0000-0000-0000-000000000001\","
              "\"view\":\"00000000-0000-0000-0000-000000000002\",\"offset\":0,\"limit\":10}"),
        "--op",
        "library.snapshot",
    });
    // Seven of the ten requests are refused and the tool still has to exit with 0. The exit status
    // therefore says that the session ran through, while the refusals are judged from the printed
    // lines.
    EXPECT_EQ(status, 0) << output;
    // Each answer's first line, in order.
    std::vector<std::string> answers;
    // rfind with position 0 is a test for a prefix. Lines that begin otherwise, such as the
    // \"meta\" ones, are passed over here.
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("status ", 0) == 0 || line.rfind("reason ", 0) == 0) answers.push_back(line);
    // A 200 has no reason line, so it stands alone, while each refusal gives a pair. The id
    // \"12abc\" must be malformed and not read as 12. The last 200 shows that the session outlived
    // the seven refusals before it.
    const std::vector<std::string> expected{
        "status 200", "status 200",
        "status 404", "reason the file is not available on the computer right now",
        "status 400", "reason malformed request",
        "status 404", "reason not available to this device",
        "status 400", "reason malformed request",
        "status 400", "reason malformed request",
        "status 400", "reason malformed request",
        "status 404", "reason Search results changed or expired. Refresh this search.",
        "status 200",
    };
    EXPECT_EQ(answers, expected) << output;
    // Offset 10 and length 61500 mean the bytes from 10 to 61509, so the file written by the tool
    // begins with the value 70.
    EXPECT_EQ(fileText(scratch / "range"), library.original.substr(10, 61'500));
    EXPECT_EQ(fileText(scratch / "whole"), library.original);
    // The total is the size of the whole file, 100000, and not the 61500 bytes of the range.
    EXPECT_NE(output.find("meta totalLength=100000"), std::string::npos);
    std::filesystem::remove_all(scratch);
}

// The host model in another process, as the application runs it: the owner's
// decision, trust kept on disk across runs, and the removal of a device.
TEST(RemoteHostProcessTests, TheOwnerDecidesAndTrustOutlivesTheHostProcess) {
    FixtureLibrary library;
    const RemoteIdentity device;
    // Filled during the first host run and used in the second, so it has to live outside the block
    // that ends the first process.
    std::optional<TrustedHost> remembered;
    {
        kittest::HostProcess host(PAXELLON_REMOTE_TEST_HOST,
                                  {"--library", library.folder.string(), "--model"});
        const auto now = [] { return RemoteDate(std::chrono::system_clock::now()); };
        // Denied: nothing is stored, and the invite is gone.
        auto denied = pax::testing::startPairing(PairingInvite::fromLink(host.inviteLink(), now()), device);
        // The pairing attempt goes on while the test talks to the host. Waiting for this line
        // makes sure that there is a request to decide on before \"deny\" is sent.
        EXPECT_EQ(runToEnd(host.until("pending")), "pending " + kittest::laptopHello().name);
        host.send("deny");
        // `done` is set whether the attempt succeeded or not, so the result is looked at only
        // after it.
        ASSERT_TRUE(pax::testing::eventually([&] { return denied->done; }));
        EXPECT_FALSE(denied->paired.has_value());
        host.send("peers");
        // The count follows the word directly, and each stored device would come after it as its
        // fingerprint, a slash and its rights. With nobody stored the line is just \"peers0\".
        EXPECT_EQ(runToEnd(host.until("peers")), "peers0");

        // Allowed (view only) from a new invite: stored, and the device browses.
        host.send("invite");
        // The line that comes back may still be the invite printed at the start, which the denial
        // has used up. The loop reads on until a different link appears.
        std::string link = runToEnd(host.until("invite "));
        while (link == "invite " + host.inviteLink()) link = runToEnd(host.until("invite "));
        // The first seven characters are the word \"invite\" and its space; the rest is the link.
        auto allowed = pax::testing::startPairing(PairingInvite::fromLink(link.substr(7), now()), device);
        runToEnd(host.until("pending"));
        host.send("allow");
        ASSERT_TRUE(pax::testing::eventually([&] { return allowed->done; }));
        ASSERT_TRUE(allowed->paired.has_value());
        EXPECT_EQ(runToEnd(host.until("paired")), "paired " + kittest::laptopHello().name);
        host.send("peers");
        EXPECT_EQ(runToEnd(host.until("peers")), "peers1 " + device.fingerprint() + "/view");
        auto& connection = *allowed->paired->connection;
        // Compared with an optional holding false, so a greeting that leaves the field out fails
        // here as well.
        EXPECT_EQ(connection.hostHello().canEditCollections, std::optional<bool>(false));
        const auto snapshot = pax::testing::HostModelTestRequests::send(connection, "library.snapshot");
        EXPECT_EQ(snapshot.status, 200) << snapshot.reason;
        const auto edit = pax::testing::HostModelTestRequests::send(
            connection, "collections.create",
            pax::testing::textOf(RemoteProtocol::encodeBody(CollectionNameDTO{std::nullopt, "Trip"})));
        // The device was told that it may not edit and asks anyway. The host must refuse by itself
        // and not rely on the client to respect the greeting.
        EXPECT_EQ(edit.status, 405);
        runToEnd(connection.close());

        // What a device would remember about its host, taken from the finished pairing. The id is
        // the fingerprint of the host's signing key. The port is left out because the next process
        // may listen on another one.
        TrustedHost host_;
        host_.id = RemoteIdentity::fingerprint(connection.host().signingKey);
        host_.name = "Library Host";
        host_.identity = connection.host();
        host_.endpoints = {"127.0.0.1"};
        host_.pairedAt = now();
        host_.peerID = device.fingerprint();
        remembered = host_;
        host.send("quit");
    }
    // Looked at between the two runs, when only what is on disk can carry the pairing over.
    ASSERT_TRUE(std::filesystem::is_directory(library.folder / "Remote" / "trust"));

    // The next run knows the device from its trust storage.
    kittest::HostProcess host(PAXELLON_REMOTE_TEST_HOST, {"--library", library.folder.string(), "--model"});
    // The address and keys come from the first run; only the port belongs to the new process.
    remembered->port = host.port();
    auto session = runToEnd(pax::testing::connectToHost(*remembered, device));
    // No \"allow\" was sent in this run, so the host can know the fingerprint only from what the
    // first run stored.
    EXPECT_EQ(session->hostHello().peerID, device.fingerprint());
    runToEnd(session->close());

    // Removed: the next session is refused.
    host.send("remove " + device.fingerprint());
    // The answer is awaited before the device tries again, which makes sure that the removal has
    // been carried out by then.
    host.send("peers");
    EXPECT_EQ(runToEnd(host.until("peers")), "peers0");
    try {
        runToEnd(pax::testing::connectToHost(*remembered, device));
        // Without this line a session that opened would let the test pass without a word.
        ADD_FAILURE() << "a removed device opened a session";
    } catch (const RemoteError& refusal) {
        EXPECT_EQ(refusal.status(), 403);
        EXPECT_EQ(refusal.text(), "this device is no longer paired");
    }
    host.send("activity");
    const auto activity = runToEnd(host.until("activity"));
    // Only the start of the line is compared, up to the first separator, so whatever activity
    // follows it does not matter.
    EXPECT_EQ(activity.rfind("activity Test Laptop: access removed (denied) | ", 0), 0u) << activity;
}

// The host model in another process reached only through the fake relay: an
// internet invite, the owner's allow, the library read over the pairing's
// channel and over a session with the credential the greeting carried, and a
// dropped relay connection redialled once.
TEST(RemoteHostProcessTests, ADeviceReachesTheHostProgramThroughTheRelayFromAnInternetInvite) {
    FixtureLibrary library;
    // Declared before the host process and so destroyed after it, which keeps the relay there for
    // as long as the host may be connected.
    pax::testing::LoggedRelay relay;
    // The public half of the fake relay's own key pair, handed to the host program so that it can
    // check what the fake signs.
    const std::string key =
        RelayAdmission::base64URL(crypto::ed25519PublicKey(kittest::FakeRelay::relaySeed()));
    kittest::HostProcess host(PAXELLON_REMOTE_TEST_HOST,
                              {"--library", library.folder.string(), "--model", "--relay-key", key,
                               "--lease-service", relay.origin()});
    host.send("reach on");
    // The link must be up before an internet invite is asked for, since the invite can be used
    // only through the relay.
    ASSERT_EQ(runToEnd(host.until("relay ")), "relay up");
    host.send("internet-invite");
    const std::string line = runToEnd(host.until("invite "));
    ASSERT_NE(line, "invite " + host.inviteLink());
    const auto invite = PairingInvite::fromLink(line.substr(7), RemoteDate(std::chrono::system_clock::now()));
    ASSERT_TRUE(invite.endpoints.empty());
    const RemoteIdentity device;
    auto attempt = pax::testing::startPairing(invite, device);
    EXPECT_EQ(runToEnd(host.until("pending")), "pending " + kittest::laptopHello().name);
    host.send("allow");
    ASSERT_TRUE(pax::testing::eventually([&] { return attempt->done; }));
    ASSERT_TRUE(attempt->paired) << (attempt->refusal ? attempt->refusal->text() : "");
    auto& pairing = *attempt->paired->connection;
    EXPECT_EQ(pax::testing::HostModelTestRequests::send(pairing, "library.snapshot").status, 200);
    // Both are dereferenced further down, after the pairing connection is closed, so the test
    // stops here if either is missing.
    ASSERT_TRUE(pairing.hostHello().relayCredential);
    ASSERT_TRUE(pairing.hostHello().relay);
    runToEnd(pairing.close());

    // No endpoint and no port are filled in, which leaves the relay as the only way to the host.
    // The closed connection is still held by `attempt`, so its identity and greeting can be read.
    TrustedHost trusted;
    trusted.id = RemoteIdentity::fingerprint(pairing.host().signingKey);
    trusted.name = "Library Host";
    trusted.identity = pairing.host();
    trusted.pairedAt = RemoteDate(std::chrono::system_clock::now());
    trusted.peerID = device.fingerprint();
    trusted.relay = pairing.hostHello().relay;
    trusted.relayCredential = pairing.hostHello().relayCredential;
    RelayDialer dialer;
    const auto overRelay = [&]() -> std::shared_ptr<RemoteConnection> {
        auto mux = runToEnd(dialer.dial(*trusted.relay, RelayMux::Role::client,
                                        {*trusted.relayCredential, device.signingPrivateKey()}));
        // The stream is given the mux as well, because the local handle ends with this lambda
        // while the session still needs the connection beneath its channel.
        auto stream = std::make_shared<MuxOwnedStream>(runToEnd(mux->openChannel()), mux);
        return runToEnd(RemoteConnection::openSession(stream, trusted, device, kittest::laptopHello(), 10s));
    };
    {
        auto session = overRelay();
        BrowseQueryDTO query;
        query.limit = 10;
        query.sort = PhotoSortDTO::nameAZ;
        const auto page = pax::testing::HostModelTestRequests::send(
            *session, "browse.page", pax::testing::textOf(RemoteProtocol::encodeBody(query)));
        ASSERT_EQ(page.status, 200) << page.reason;
        const auto photos = RemoteProtocol::decodeBody<BrowsePageDTO>(page.body).photos;
        EXPECT_EQ(photos.size(), 2u);
        runToEnd(session->close());
    }

    // The relay drops every host: the program's link redials once and serves again.
    ASSERT_EQ(std::system(("curl -sf -X POST " + relay.origin() + "/test/drop-hosts -o /dev/null").c_str()),
              0);
    // Only dials to /host count, since the device's own dials are logged too. The two are the
    // first connection and the one after the drop.
    ASSERT_TRUE(pax::testing::eventually([&] {
        const auto dials = relay.dials();
        return std::count(dials.begin(), dials.end(), "/host") == 2;
    }));
    // A logged dial does not mean that the link is ready. The state is asked for again on each
    // round until the host reports it up.
    ASSERT_TRUE(pax::testing::eventually([&] {
        host.send("relay");
        return runToEnd(host.until("relay ")) == "relay up";
    }));
    auto again = overRelay();
    EXPECT_EQ(pax::testing::HostModelTestRequests::send(*again, "library.snapshot").status, 200);
    runToEnd(again->close());
    const auto dials = relay.dials();
    // Counted again at the end, because the wait above would also have passed just before an
    // unwanted third dial.
    EXPECT_EQ(std::count(dials.begin(), dials.end(), "/host"), 2);
    host.send("quit");
}

// The host's media services in another process, as the application runs
// them: a paired device describes a clip, has it converted, and streams the
// copy and the original in ranges.
TEST(RemoteHostProcessTests, APairedDeviceWatchesAClipTheHostConverts) {
    const auto folder = pax::testing::makeScratchFolder("paxellon-remote-clip-");
    const auto files = folder / "files";
    std::filesystem::create_directories(files);
    const auto clip = files / "clip.avi";
    // The clip has MPEG-4 video and PCM sound in an AVI container. The copy checked below must
    // have H.264 video and AAC sound, so both tracks have to be converted.
    pax::testing::makeClip(clip, "mpeg4", "pcm_s16le");
    std::int64_t clipID = 0;
    {
        // The handle lives only in this block, so the test has let go of the index before the host
        // starts.
        const auto database = AppDatabase::open(folder / "index.sqlite");
        Archive archive;
        archive.name = "Alpha";
        archive.lastResolvedPath = files.string();
        archive.rootBookmark = SecurityScopedBookmarkStore::makeUnscopedBookmarkForTesting(files.string());
        archive.createdAt = now();
        archive.updatedAt = archive.createdAt;
        Photo photo;
        photo.archiveId = *database->insertArchive(archive).id;
        photo.relativePath = photo.fileName = "clip.avi";
        photo.fileExtension = "avi";
        photo.fileSize = static_cast<std::int64_t>(std::filesystem::file_size(clip));
        photo.videoTimeSeconds = 0;
        photo.processingState = ProcessingState::complete;
        photo.fileModifiedAt = photo.createdAt = photo.updatedAt = archive.createdAt;
        clipID = database->insertPhotos({photo}).at(0);
        PreviewStore::open(folder / "previews.sqlite")
            ->savePreviews({PreviewRecord{clipID, photo.archiveId, Blob{'J', 'P', 'E', 'G'}}});
    }
    // Held by pointer so that the test can end the process at a chosen moment: the folder has no
    // owner here and is removed by hand afterwards.
    auto running = std::make_unique<kittest::HostProcess>(
        PAXELLON_REMOTE_TEST_HOST, std::vector<std::string>{"--library", folder.string(), "--model"});
    auto& host = *running;
    const RemoteIdentity device;
    auto pairing = pax::testing::startPairing(
        PairingInvite::fromLink(host.inviteLink(), RemoteDate(std::chrono::system_clock::now())), device);
    runToEnd(host.until("pending"));
    host.send("allow");
    ASSERT_TRUE(pax::testing::eventually([&] { return pairing->done; }));
    ASSERT_TRUE(pairing->paired.has_value());
    auto& connection = *pairing->paired->connection;
    const RemoteConnection::Meta clipMeta{{"photoID", std::to_string(clipID)}};
    auto ask = [&](std::string op) { return runToEnd(connection.request(std::move(op), clipMeta, {}, 30s)); };
    // Takes the meta by value and adds the photo's id, so a caller names only the range; an empty
    // meta fetches the whole body. The sink is read after runToEnd, when the stream is complete.
    auto download = [&](std::string op, RemoteConnection::Meta meta) {
        meta["photoID"] = std::to_string(clipID);
        auto sink = std::make_shared<DataBodySink>();
        runToEnd(connection.streamRequest(std::move(op), std::move(meta), {}, sink, 30s));
        const auto bytes = sink->data();
        return std::string(bytes.begin(), bytes.end());
    };

    const auto description = decoded<MediaDescriptionDTO>(ask("media.describe"));
    EXPECT_EQ(description.videoCodec, "mpeg4");
    EXPECT_EQ(description.container, "avi");

    PlaybackStatusDTO status;
    // The same request is repeated until the conversion settles. \"unsupported\" ends the wait as
    // well, so that case fails in the next check with the host's message instead of after a
    // minute.
    ASSERT_TRUE(pax::testing::eventually(
        [&] {
            status = decoded<PlaybackStatusDTO>(ask("media.playbackPrepare"));
            return status.state == PlaybackStatusDTO::State::ready ||
                   status.state == PlaybackStatusDTO::State::unsupported;
        },
        60s));
    ASSERT_EQ(status.state, PlaybackStatusDTO::State::ready) << status.message.value_or("");
    const auto copy = download("media.playback", {});
    // A ready status without a byte count becomes -1, which no size can equal.
    EXPECT_EQ(static_cast<std::int64_t>(copy.size()), status.byteCount.value_or(-1));
    // These are bytes 100 to 5099 of the copy, compared with the full download made just before.
    EXPECT_EQ(download("media.playback", {{"offset", "100"}, {"length", "5000"}}), copy.substr(100, 5000));
    // The probe reads a file, so the downloaded bytes are written out first.
    const auto copyFile = folder / "copy.mp4";
    std::ofstream(copyFile, std::ios::binary) << copy;
    EXPECT_EQ(pax::testing::probeField(copyFile, "v:0", "codec_name"), "h264");
    EXPECT_EQ(pax::testing::probeField(copyFile, "a:0", "codec_name"), "aac");

    // Bytes 1000 to 5095 of the AVI itself, which shows that the original is still served in its
    // own format once a copy exists.
    EXPECT_EQ(download("media.original", {{"offset", "1000"}, {"length", "4096"}}),
              fileText(clip).substr(1000, 4096));
    runToEnd(connection.close());
    running.reset();  // the host has quit and ended before its folder goes
    std::filesystem::remove_all(folder);
}
