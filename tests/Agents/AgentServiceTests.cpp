// The loopback service: framing, limits, token, lifetime and the connection file,
// driven by a raw client on 127.0.0.1.

#include "AgentsTestSupport.h"

#include "AgentProtocol.h"
#include "Agents/AgentLibrary.h"
#include "Database/AppDatabase.h"
#include "Database/Archive.h"
#include "Platform/UserDefaults.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"
#include "support/Eventually.h"

#include <QCoro/QCoroSignal>
#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <mutex>

using namespace pax;
using namespace pax::testing;
using nlohmann::json;

namespace {

// Fires the waits handed to it when the test says so.
class Gate : public QObject {
    Q_OBJECT
public:
    // Runs the agent service against real TCP clients while the test controls time. The service's
    // waits and the held search are coroutines that suspend on gates, and a test frees them by
    // opening the gate. An open reaches only the waits already suspended, so tests first poll the
    // waiting and connection counts, then open, then poll for the effect. Blocking client reads go
    // to a pool thread, while the test's thread keeps the event loop and the service going.
    int waiting = 0;
    void open() { Q_EMIT opened(); }
Q_SIGNALS:
    void opened();
};

// Counts itself in before suspending and out after resuming, so `waiting` is the number of waits
// now held. The signal is not remembered: a wait that begins after open() stays held until the
// next one.
QCoro::Task<> waitFor(Gate* gate) {
    ++gate->waiting;
    co_await qCoro(gate, &Gate::opened);
    --gate->waiting;
}

// Search held open until the gate opens.
class HeldLibrary final : public AgentLibrary {
public:
    explicit HeldLibrary(Gate* gate) : gate_(gate) {}
    QCoro::Task<std::vector<Photo>> photos(std::vector<std::int64_t>) override {
        co_return std::vector<Photo>{};
    }
    // Holds the request at the step before the search, which keeps the service busy for as long as
    // a test needs.
    QCoro::Task<bool> isTextSearchReady(std::optional<std::int64_t>) override {
        co_await waitFor(gate_);
        co_return true;
    }
    QCoro::Task<std::vector<ScoredID>> searchByText(std::string, std::optional<std::int64_t>) override {
        co_return std::vector<ScoredID>{};
    }

private:
    Gate* gate_;
};

class AgentService : public ::testing::Test {
protected:
    void SetUp() override {
        runToEnd(store->open());
        ASSERT_NE(store->db(), nullptr);
        auto options = privateOptions(folder);
        // Picks the gate by the span asked for: the first-line deadline goes to its own gate and
        // all other spans to `lifetime`. The cancellation token is ignored, so a wait resumes only
        // when its gate opens.
        options.sleep = [this](std::chrono::nanoseconds span, CancellationToken) {
            return waitFor(span == AgentAccess::firstLineDeadline ? &firstLine : &lifetime);
        };
        options.makeLibrary = [this](LibraryStore&) { return std::make_unique<HeldLibrary>(&searchGate); };
        service = std::make_unique<AgentAccess>(options);
        service->attach(*store);
        service->start(true, store.get());
        ASSERT_TRUE(service->enabled());
        ASSERT_NE(service->port(), 0);
    }
    void TearDown() override {
        // Lets held searches and first-line waits resume while the service still exists; the
        // service is then destroyed before the gates go.
        searchGate.open();
        firstLine.open();
        service.reset();
    }

    json tokenFile() {
        std::ifstream in(*service->connectionFileURL());
        return json::parse(in);
    }
    std::string token() { return tokenFile().at("token").get<std::string>(); }
    std::string line(const std::string& name, json arguments = json::object()) {
        return json{{"token", token()}, {"name", name}, {"arguments", arguments}}.dump() + "\n";
    }
    json ask(const std::string& bytes) {
        const auto reply = exchange(service->port(), bytes);
        EXPECT_FALSE(reply.empty());
        EXPECT_EQ(reply.back(), '\n');
        return json::parse(reply.substr(0, reply.find('\n')));
    }

    std::filesystem::path folder = makeScratchFolder("paxellon-agents-");
    AppSettings settings{UserDefaults::standard()};
    std::unique_ptr<LibraryStore> store =
        std::make_unique<LibraryStore>(settings, store::Services{}, LibraryStore::Options{true});
    // The gates come before the service in declaration order, so they are destroyed after it and
    // the pointers its waits hold stay valid until then.
    Gate lifetime;
    Gate firstLine;
    Gate searchGate;
    std::unique_ptr<AgentAccess> service;
};

TEST_F(AgentService, ConnectionFileIsPrivateAndNamesTheListener) {
    const auto file = *service->connectionFileURL();
    struct stat info {};
    // lstat does not follow links, so a symbolic link in place of the file would fail the
    // regular-file check.
    ASSERT_EQ(::lstat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, ::getuid());
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(file.parent_path().filename(), "Agents");
    const json content = tokenFile();
    EXPECT_EQ(content.size(), 2u);
    EXPECT_EQ(content.at("port").get<int>(), service->port());
    const auto text = content.at("token").get<std::string>();
    EXPECT_EQ(text.size(), 64u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(service->status(), QStringLiteral("Ready · this computer only"));

    service->stop();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(service->status(), QStringLiteral("Off"));
}

TEST_F(AgentService, AnotherBundleWritesItsOwnFolder) {
    auto options = privateOptions(folder);
    options.bundleIdentifier = "org.example.other";
    AgentAccess other(options);
    EXPECT_EQ(other.connectionFileURL()->parent_path().filename(), "Agents-org.example.other");
}

TEST_F(AgentService, FramingAndTokenCases) {
    const std::string good = token();
    std::string wrongLast = good;
    // Changes the last character to a different hex digit and keeps the length, so only a
    // comparison that reaches the end tells the two apart.
    wrongLast.back() = wrongLast.back() == 'a' ? 'b' : 'a';
    // A get_status line padded to an exact length with a member the dispatcher ignores.
    auto padded = [&](std::size_t length) {
        json request = {{"token", good}, {"name", "get_status"}, {"arguments", json::object()}, {"pad", ""}};
        // Measures the line with an empty pad; each 'x' needs no escape and adds one byte, so the
        // dump comes out at `length`. The length must be at least `base`, or the unsigned
        // difference wraps.
        const auto base = request.dump().size();
        request["pad"] = std::string(length - base, 'x');
        return request.dump();
    };
    struct Case {
        const char* name;
        std::string bytes;
        // Empty: closed without a byte; "ok": a successful result; else the error text.
        std::string expect;
        bool endStream = false;
    };
    // A line may hold 65535 bytes before its newline; with one more the connection is closed
    // without a reply. An array and an empty object parse, so they get as far as the token check
    // and fail there, while a bare string is turned away earlier. With a good token come the
    // checks on the request's shape, the tool's name and its arguments.
    const std::vector<Case> cases = {
        {"65535 bytes and the newline are answered", padded(65535) + "\n", "ok"},
        {"65536 bytes and the newline are closed", padded(65536) + "\n", ""},
        {"a line that is only the newline", "\n", "The request is not valid JSON"},
        {"a bare JSON string", "\"hello\"\n", "The request is not valid JSON"},
        {"an array", "[1,2]\n", "Unauthorized"},
        {"an empty object", "{}\n", "Unauthorized"},
        {"the wrong last token byte",
         json{{"token", wrongLast}, {"name", "get_status"}, {"arguments", json::object()}}.dump() + "\n",
         "Unauthorized"},
        {"a token one byte longer",
         json{{"token", good + "0"}, {"name", "get_status"}, {"arguments", json::object()}}.dump() + "\n",
         "Unauthorized"},
        {"a token that is not text",
         json{{"token", 7}, {"name", "get_status"}, {"arguments", json::object()}}.dump() + "\n",
         "Unauthorized"},
        {"arguments missing", json{{"token", good}, {"name", "get_status"}}.dump() + "\n", "Invalid request"},
        {"an unknown tool", line("delete_everything"), "Unknown tool"},
        {"an argument outside the schema", line("get_photo", {{"photo_id", 0}}),
         "Invalid argument: photo_id"},
        {"two lines: only the first is answered", line("get_status") + line("list_sources"), "ok"},
        {"the stream ends before a newline", line("get_status").substr(0, 20), "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = exchange(service->port(), c.bytes, c.endStream);
        if (c.expect.empty()) {
            EXPECT_EQ(reply, "");
            continue;
        }
        ASSERT_FALSE(reply.empty());
        // A newline found first at the last position means exactly one line came back, which
        // covers the case that sends two requests.
        EXPECT_EQ(reply.find('\n'), reply.size() - 1) << "one line only";
        const json value = json::parse(reply);
        if (c.expect == "ok") {
            EXPECT_FALSE(value.at("isError").get<bool>()) << reply;
            EXPECT_TRUE(resultValue(value).contains("appVersion"));
        } else {
            EXPECT_EQ(errorOf(value).rfind(c.expect, 0), 0u) << errorOf(value);
        }
    }
    EXPECT_TRUE(eventually([&] { return service->connectionCount() == 0; }));
}

TEST_F(AgentService, ALineSplitOverSeveralReadsIsJoined) {
    const std::string request = line("get_status");
    const std::uint16_t port = service->port();
    auto work = [port, request] {
        RawClient client(port);
        // Sends seven bytes at a time with a 2 ms pause, so the service is likely to see the line
        // in pieces, with a key or the token cut anywhere.
        for (std::size_t i = 0; i < request.size(); i += 7) {
            client.send(request.substr(i, 7));
            ::usleep(2000);
        }
        return client.readToEnd();
    };
    // The client blocks, so it runs on the pool; on this thread it would stop the event loop that
    // has to serve it.
    const auto reply = runToEnd(runOnPool(Pool::blocking, work));
    ASSERT_FALSE(reply.empty());
    EXPECT_FALSE(json::parse(reply).at("isError").get<bool>());
}

TEST_F(AgentService, AFifthConnectionIsClosedUntilOneOfFourGoes) {
    const std::uint16_t port = service->port();
    std::vector<std::unique_ptr<RawClient>> open;
    for (int i = 0; i < 4; ++i) {
        open.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(open.back()->connected());
    }
    // A client can be connected as far as the system is concerned before the service has taken it
    // in. The fifth connection must wait for the service's own count of four, or it might get a
    // slot.
    ASSERT_TRUE(eventually([&] { return service->connectionCount() == 4; }));
    EXPECT_EQ(exchange(port, line("get_status")), "");
    open.front()->close();
    ASSERT_TRUE(eventually([&] { return service->connectionCount() == 3; }));
    EXPECT_FALSE(ask(line("get_status")).at("isError").get<bool>());
}

TEST_F(AgentService, AConnectionEndsWhenItsLifetimeRunsOut) {
    const std::uint16_t port = service->port();
    RawClient client(port);
    ASSERT_TRUE(client.send("{\"token\":"));
    // The count of waits matters as much as the connection: opening the gate before the wait has
    // begun would free nothing.
    ASSERT_TRUE(eventually([&] { return service->connectionCount() == 1 && lifetime.waiting == 1; }));
    lifetime.open();
    EXPECT_TRUE(eventually([&] { return service->connectionCount() == 0; }));
    auto read = [&client] { return client.readToEnd(); };
    EXPECT_EQ(runToEnd(runOnPool(Pool::blocking, read)), "");
}

// Silent connections may not hold the four slots for the whole lifetime: one
// that has not sent a whole line by the first-line deadline goes. A token
// challenge is a whole line: it is answered with the proof, and the request
// may follow on the same connection.
TEST_F(AgentService, SilentConnectionsGoAtTheFirstLineDeadlineAndAChallengeIsAnswered) {
    const std::uint16_t port = service->port();
    RawClient silent(port);
    RawClient partial(port);
    RawClient challenger(port);
    ASSERT_TRUE(partial.send("{\"token\":"));
    const std::string challenge(64, 'c');
    ASSERT_TRUE(challenger.send(json{{"challenge", challenge}}.dump() + "\n"));
    // All three connections, the challenger too, start a first-line wait. Opening the gate ends
    // all three waits, but the challenger has sent a whole line and keeps its connection.
    ASSERT_TRUE(eventually([&] { return service->connectionCount() == 3 && firstLine.waiting == 3; }));
    firstLine.open();
    EXPECT_TRUE(eventually([&] { return service->connectionCount() == 1; }));

    ASSERT_TRUE(challenger.send(line("get_status")));
    auto read = [&challenger] { return challenger.readToEnd(); };
    const std::string reply = runToEnd(runOnPool(Pool::blocking, read));
    const auto newline = reply.find('\n');
    ASSERT_NE(newline, std::string::npos) << reply;
    EXPECT_EQ(json::parse(reply.substr(0, newline)),
              json({{"proof", AgentProtocol::tokenProof(token(), challenge)}}));
    // The second line runs from just after the first newline up to the next one: the proof comes
    // first, the answer to get_status after it.
    const json answer = json::parse(reply.substr(newline + 1, reply.find('\n', newline + 1) - newline - 1));
    EXPECT_FALSE(answer.at("isError").get<bool>());
    auto readSilent = [&silent] { return silent.readToEnd(); };
    EXPECT_EQ(runToEnd(runOnPool(Pool::blocking, readSilent)), "");
}

TEST_F(AgentService, StoppingMidRequestWritesNoReplyAndRemovesTheFile) {
    const std::uint16_t port = service->port();
    const auto file = *service->connectionFileURL();
    const std::string request = line("search", {{"query", "dog"}});
    auto work = [port, request] {
        RawClient client(port);
        client.send(request);
        return client.readToEnd();
    };
    auto pending = runOnPool(Pool::blocking, work);
    // Both conditions together show that the request was admitted and is held at the gate, so
    // stop() lands in the middle of it.
    ASSERT_TRUE(eventually([&] { return service->busy() && searchGate.waiting == 1; }));
    service->stop();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(runToEnd(std::move(pending)), "");
    // The held request is still suspended after stop(); once the gate opens it has to finish and
    // clear the busy mark.
    searchGate.open();
    EXPECT_TRUE(eventually([&] { return !service->busy(); }));
}

TEST_F(AgentService, BusyAdmitsStatusToolsAndClearsAfterEveryWorkTool) {
    const std::uint16_t port = service->port();
    const std::string first = line("search", {{"query", "dog"}});
    auto held = [port, first] {
        RawClient client(port);
        client.send(first);
        return client.readToEnd();
    };
    auto pending = runOnPool(Pool::blocking, held);
    ASSERT_TRUE(eventually([&] { return service->busy() && searchGate.waiting == 1; }));
    EXPECT_EQ(errorOf(ask(line("search", {{"query", "cat"}}))),
              "Another agent request is running; retry shortly");
    EXPECT_FALSE(ask(line("get_status")).at("isError").get<bool>());
    // This error comes from the job lookup, so get_export got past the busy check as get_status
    // did.
    EXPECT_EQ(errorOf(ask(line("get_export", {{"job_id", "nope"}}))), "Export job not found");
    searchGate.open();
    const json done = json::parse(runToEnd(std::move(pending)));
    EXPECT_EQ(resultValue(done), json({{"results", json::array()}}));
    EXPECT_FALSE(service->busy());
    // A failing work tool releases it too.
    EXPECT_EQ(errorOf(ask(line("get_photo", {{"photo_id", 424242}}))), "Photo not found");
    EXPECT_FALSE(service->busy());
    // The gate holds new waits again, as opening it freed only the search then waiting. An answer
    // here shows that the source is checked before readiness, where the request would hang.
    EXPECT_EQ(errorOf(ask(line("search", {{"query", "dog"}, {"source_id", 999}}))), "Source not found");
    EXPECT_FALSE(service->busy());
    EXPECT_TRUE(service->lastActivity().startsWith(QStringLiteral("search · ")));
}

TEST_F(AgentService, RestartGivesANewPortAndTokenAndDropsTheOldGeneration) {
    const auto oldToken = token();
    const auto oldGeneration = service->generation();
    service->start(true, store.get());
    EXPECT_NE(token(), oldToken);
    EXPECT_NE(service->generation(), oldGeneration);
    EXPECT_EQ(tokenFile().at("port").get<int>(), service->port());
    // Carries the new, valid token with the old generation, so only the generation can be the
    // reason for the refusal.
    const json stale = runToEnd(service->handleRequest(
        json{{"token", token()}, {"name", "get_status"}, {"arguments", json::object()}}.dump(),
        oldGeneration));
    EXPECT_EQ(errorOf(stale), "Agent access has been disabled");
    EXPECT_FALSE(ask(line("get_status")).at("isError").get<bool>());
}

TEST_F(AgentService, SettingsAreStoredAndTheLibraryMustBeOpen) {
    service->setAllowCollections(true);
    service->setAllowExports(true);
    // A second UserDefaults under the same name reads the stored values back. This test never sets
    // agents.enabled itself; start(true) in SetUp stored it.
    UserDefaults defaults("agents-test");
    EXPECT_TRUE(defaults.boolValue("agents.allowCollections"));
    EXPECT_TRUE(defaults.boolValue("agents.allowExports"));
    EXPECT_TRUE(defaults.boolValue("agents.enabled"));

    AppSettings otherSettings{UserDefaults::standard()};
    LibraryStore unopened(otherSettings, store::Services{}, LibraryStore::Options{true});
    service->start(true, &unopened);
    EXPECT_EQ(errorOf(ask(line("get_status"))), "Library is still starting");
    EXPECT_EQ(service->lastActivity(), QStringLiteral("No agent activity this session"));
    // `unopened` goes out of scope before TearDown runs, so the service has to be stopped while
    // that store still exists.
    service->stop();
}

// Every message of every category, from any thread.
struct LogCapture {
    // Qt takes a plain function as message handler, with no object to pass along, so the lock and
    // the lines live in statics shared by all captures.
    static std::mutex& mutex() {
        static std::mutex lock;
        return lock;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> captured;
        return captured;
    }
    static void handler(QtMsgType, const QMessageLogContext& context, const QString& message) {
        std::lock_guard lock(mutex());
        lines().push_back(std::string(context.category ? context.category : "") + ": " +
                          message.toStdString());
    }
    LogCapture() {
        lines().clear();
        // Turns on every category, since a message that is filtered out would never reach the
        // handler and would go unchecked.
        QLoggingCategory::setFilterRules(QStringLiteral("*=true"));
        previous_ = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture() {
        // Qt keeps one handler for the whole process, so the earlier one must return or later
        // tests would still log into this capture.
        qInstallMessageHandler(previous_);
        QLoggingCategory::setFilterRules(QString());
    }
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex());
        return lines();
    }

private:
    QtMessageHandler previous_ = nullptr;
};

TEST_F(AgentService, NoLogLineCarriesTheTokenOrARequestLine) {
    LogCapture capture;
    const std::string marker = "zq-request-marker-41";
    const std::string first = token();
    // Each line takes a different way through the service: a good request, a wrong token, broken
    // JSON, an unknown tool, a bad argument, a missing record, a line over the size limit and one
    // that is never finished. The marker sits in all but the missing-record line.
    const std::vector<std::string> lines = {
        json{{"token", first}, {"name", "get_status"}, {"arguments", json::object()}, {"note", marker}}
                .dump() +
            "\n",
        json{{"token", first + "0"}, {"name", "get_status"}, {"arguments", {{"x", marker}}}}.dump() + "\n",
        "{\"token\":\"" + first + "\",\"name\":\"" + marker + "\"\n",
        line(marker),
        line("get_photo", {{"photo_id", marker}}),
        line("get_photo", {{"photo_id", 424242}}),
        json{{"token", first}, {"name", "get_status"}, {"pad", std::string(70'000, 'y') + marker}}.dump() +
            "\n",
        line("list_sources").substr(0, 30) + marker,
    };
    for (const auto& bytes : lines) exchange(service->port(), bytes, true);
    service->stop();
    // SetUp started the service before the capture began, so this restart is what puts the start
    // messages and a new token under test.
    service->start(true, store.get());
    const std::string second = token();
    EXPECT_NE(second, first);
    EXPECT_FALSE(ask(line("get_status")).at("isError").get<bool>());
    service->stop();
    for (const auto& logged : capture.taken()) {
        EXPECT_EQ(logged.find(first), std::string::npos) << logged;
        EXPECT_EQ(logged.find(second), std::string::npos) << logged;
        EXPECT_EQ(logged.find(marker), std::string::npos) << logged;
        // With its quotes, this finds the key of a logged request line even where the token's
        // value does not appear.
        EXPECT_EQ(logged.find("\"token\""), std::string::npos) << logged;
    }
}

TEST(AgentArguments, IntegersAreReadFromAnyJSONNumber) {
    EXPECT_EQ(AgentAccess::int64Argument("a", json{{"a", 3.0}}), 3);
    // This is 2 to the power 53, plus 1: a double cannot hold it and would give 9007199254740992,
    // so the value must not pass through one.
    EXPECT_EQ(AgentAccess::int64Argument("a", json{{"a", 9007199254740993LL}}), 9007199254740993LL);
    EXPECT_EQ(AgentAccess::int64Argument("a", json{{"a", "3"}}), std::nullopt);
    EXPECT_EQ(AgentAccess::int64Argument("a", json::object()), std::nullopt);
}

}  // namespace

#include "AgentServiceTests.moc"
