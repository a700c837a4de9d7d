// Relaying tool calls to the application: the connection file, the loopback
// exchange and every way it can fail.

#include "McpHarness.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace pax::testing {
namespace {

// Expected when the file's mode, size, type or owner is wrong, before its content matters.
const std::string permissionsText = "Invalid connection file permissions";
// Expected when the content parses as an object or array but lacks a usable port and token. Text
// that does not parse gets a different message, marked "*json" in the tables below.
const std::string invalidFileText = "Invalid connection file";
// Covers both an app that closes before finishing its line and one that stays silent until the
// timeout.
const std::string silentAppText = "App did not respond; check the app before retrying a collection change";

class AgentForwarding : public ::testing::Test {
protected:
    std::filesystem::path folder_ = makeScratchFolder("paxellon-mcp-");
    // Built from folder_, so it must stay declared after it. The fixture does not write the file;
    // tests that need one create it, and MissingFileGivesTheSystemDescription relies on its
    // absence.
    std::filesystem::path connection_ = folder_ / "connection.json";

    // One ready paxellon-mcp per case, so each case reads its file afresh.
    json callOnce(const std::string& tool = "get_photo", const json& arguments = {{"photo_id", 42}},
                  std::vector<std::string> environment = {}) {
        McpProcess process = McpProcess::connectedTo(connection_, std::move(environment));
        process.makeReady();
        return process.call(tool, arguments);
    }
};

TEST_F(AgentForwarding, CallIsRelayedWithTheFileToken) {
    FakeAgentService service;
    writeConnectionFile(folder_, service.port());
    McpProcess process = McpProcess::connectedTo(connection_);
    process.makeReady();

    // The dash outside ASCII and the inner quotes check that text survives being parsed and
    // written again on its way to the app.
    const json arguments = {{"query", "red kayak \xE2\x80\x94 \"quoted\""}, {"limit", 5}};
    const json result = process.call("search", arguments);
    ASSERT_EQ(service.requests().size(), 1u);
    const json sent = json::parse(service.requests()[0]);
    EXPECT_EQ(sent, json({{"name", "search"}, {"arguments", arguments}, {"token", testToken}}));
    // The search for a space starts at the token key because the query text itself contains
    // spaces.
    EXPECT_EQ(service.requests()[0].find(' ', service.requests()[0].find("\"token\"")), std::string::npos)
        << "compact JSON expected";
    // The app's reply is the result, unchanged.
    EXPECT_EQ(result, FakeAgentService::echoReply(service.requests()[0]));

    // A call without arguments sends an empty object.
    process.send(
        {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"}, {"params", {{"name", "get_status"}}}});
    // Reading the reply first ensures the second relay is over before its request is looked up.
    ASSERT_TRUE(process.readLine());
    EXPECT_EQ(json::parse(service.requests().at(1)),
              json({{"name", "get_status"}, {"arguments", json::object()}, {"token", testToken}}));
}

TEST_F(AgentForwarding, EveryCallReadsTheConnectionFileAnew) {
    // One process serves all the calls here, unlike callOnce, so a port or token remembered from
    // an earlier call would show up.
    McpProcess process = McpProcess::connectedTo(connection_);
    process.makeReady();
    // With no failure message value_or gives an empty text, in which the search finds nothing, so
    // an unexpected success fails the check instead of reading an empty optional.
    EXPECT_NE(
        failureMessage(process.call("get_status", json::object())).value_or("").find(std::strerror(ENOENT)),
        std::string::npos);

    FakeAgentService first;
    writeConnectionFile(folder_, first.port());
    EXPECT_FALSE(failureMessage(process.call("get_status", json::object())));
    EXPECT_EQ(first.requests().size(), 1u);

    // The app restarted with another port and token.
    const std::string otherToken(64, 'f');
    FakeAgentService second({}, otherToken);
    writeConnectionFile(folder_, second.port(), otherToken);
    EXPECT_FALSE(failureMessage(process.call("get_status", json::object())));
    ASSERT_EQ(second.requests().size(), 1u);
    EXPECT_EQ(json::parse(second.requests()[0])["token"], otherToken);
    // Still one request: the third call went to the new port and did not touch the old one.
    EXPECT_EQ(first.requests().size(), 1u);
}

TEST_F(AgentForwarding, MissingFileGivesTheSystemDescription) {
    const auto message = failureMessage(callOnce());
    ASSERT_TRUE(message);
    EXPECT_NE(message->find(connection_.string()), std::string::npos) << *message;
    // Comparing with strerror keeps the test independent of the system's wording.
    EXPECT_NE(message->find(std::strerror(ENOENT)), std::string::npos) << *message;
}

TEST_F(AgentForwarding, FileAttributesAreChecked) {
    FakeAgentService service;
    const std::string valid = json{{"port", service.port()}, {"token", testToken}}.dump();
    struct Case {
        std::string label;
        mode_t mode;
        std::string content;
        bool accepted;
    };
    // The mode must be exactly 0600: even the stricter 0400 is refused. The size cases pad valid
    // JSON with trailing spaces, which JSON permits, so the length alone decides, with 4,095 bytes
    // the longest accepted.
    const std::vector<Case> cases = {
        {"0600", 0600, valid, true},
        {"world-readable", 0644, valid, false},
        {"group-readable", 0640, valid, false},
        {"owner executable", 0700, valid, false},
        {"read-only", 0400, valid, false},
        {"set-user-id", 04600, valid, false},
        {"4,095 bytes", 0600, valid + std::string(4095 - valid.size(), ' '), true},
        {"4,096 bytes", 0600, valid + std::string(4096 - valid.size(), ' '), false},
        {"much larger", 0600, valid + std::string(100000, ' '), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        writeFile(connection_, c.content, c.mode);
        const std::size_t before = service.requests().size();
        const json result = callOnce();
        if (c.accepted) {
            EXPECT_FALSE(failureMessage(result)) << result.dump();
            EXPECT_EQ(service.requests().size(), before + 1);
        } else {
            EXPECT_EQ(result, failureResult(permissionsText));
            // Accepted cases make one connection and one request each, so the earlier request
            // count is also the expected connection count. It stays at 1 through the five refused
            // modes and at 2 after the 4,095-byte case. A refused file must not lead to any
            // connection.
            EXPECT_EQ(service.connections(), static_cast<int>(before));
        }
        // The next case starts without a file, so neither mode nor content carries over.
        std::filesystem::remove(connection_);
    }
}

TEST_F(AgentForwarding, FileOfAnotherUserIsRefused) {
    // Fails instead of skipping, so a run without root cannot pass with this rule untested.
    ASSERT_EQ(::getuid(), 0u) << "giving a file away needs root: run the tests as root";
    FakeAgentService service;
    writeConnectionFile(folder_, service.port());
    // The file is otherwise the one a successful call would use, so the owner is the only thing
    // left to refuse.
    ASSERT_EQ(::chown(connection_.c_str(), 12345, 12345), 0);
    EXPECT_EQ(callOnce(), failureResult(permissionsText));
    EXPECT_EQ(service.connections(), 0);
}

// The file behind the link is valid and has the right owner and mode. Refusal therefore shows that
// the link itself is examined and not what it points to.
TEST_F(AgentForwarding, SymbolicLinkIsJudgedByItself) {
    FakeAgentService service;
    auto target = folder_ / "real";
    std::filesystem::create_directory(target);
    writeConnectionFile(target, service.port());
    std::filesystem::create_symlink(target / "connection.json", connection_);
    EXPECT_EQ(callOnce(), failureResult(permissionsText));
    EXPECT_EQ(service.connections(), 0);
}

TEST_F(AgentForwarding, FifoIsRefusedInsteadOfBlocking) {
    // Mode 0600 leaves the file type as the reason for refusal. Opening a FIFO for reading
    // normally waits for a writer, and none ever comes here, so a plain open would hang the call.
    ASSERT_EQ(::mkfifo(connection_.c_str(), 0600), 0);
    EXPECT_EQ(callOnce(), failureResult(permissionsText));
}

TEST_F(AgentForwarding, FileContentIsChecked) {
    FakeAgentService service;
    const auto port = std::to_string(service.port());
    const std::string token = "\"" + testToken + "\"";
    struct Case {
        std::string content;
        std::string failure;  // empty: relayed
    };
    // The first four are relayed: a port written as a whole number with .0 counts, extra keys are
    // ignored, and a token may be any 64 characters, not just hexadecimal digits. Ports outside 1
    // to 65535, fractions and other types are refused, as are tokens of 63 or 65 characters. A
    // bare 42 is reported like text that does not parse, whereas an array is an invalid file.
    const std::vector<Case> cases = {
        {"{\"port\":" + port + ",\"token\":" + token + "}", ""},
        {"{\"port\":" + port + ".0,\"token\":" + token + ",\"pid\":12,\"extra\":[1]}", ""},
        {"{\"port\":" + port + ",\"token\":\"" + std::string(64, 'Z') + "\"}", ""},
        {"{\"port\":" + port + ",\"token\":\"" +
             [] {
                 std::string t;
                 // Each letter takes two bytes, so the token has 64 characters in 128 bytes. It is
                 // accepted, which shows that the length is counted in characters.
                 for (int i = 0; i < 64; ++i) t += "\xC3\xA9";
                 return t;
             }() +
             "\"}",
         ""},
        {"[]", invalidFileText},
        {"[{\"port\":" + port + ",\"token\":" + token + "}]", invalidFileText},
        {"{\"token\":" + token + "}", invalidFileText},
        {"{\"port\":0,\"token\":" + token + "}", invalidFileText},
        {"{\"port\":70000,\"token\":" + token + "}", invalidFileText},
        {"{\"port\":-1,\"token\":" + token + "}", invalidFileText},
        {"{\"port\":80.5,\"token\":" + token + "}", invalidFileText},
        {"{\"port\":\"8080\",\"token\":" + token + "}", invalidFileText},
        {"{\"port\":true,\"token\":" + token + "}", invalidFileText},
        {"{\"port\":null,\"token\":" + token + "}", invalidFileText},
        {"{\"port\":" + port + "}", invalidFileText},
        {"{\"port\":" + port + ",\"token\":\"" + std::string(63, 'a') + "\"}", invalidFileText},
        {"{\"port\":" + port + ",\"token\":\"" + std::string(65, 'a') + "\"}", invalidFileText},
        {"{\"port\":" + port + ",\"token\":12}", invalidFileText},
        {"{\"port\":" + port + ",\"token\":" + token, "*json"},
        {"port=1", "*json"},
        {"", "*json"},
        {"42", "*json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.substr(0, 100));
        writeFile(connection_, c.content);
        // The service proves the token this file names.
        const json file = json::parse(c.content, nullptr, false);
        // Malformed content gives a discarded value instead of an exception, so is_object() is
        // false and the previous proof token stays. That does no harm, since such a case must not
        // connect at all.
        if (file.is_object() && file.contains("token") && file["token"].is_string())
            service.setProofToken(file["token"].get<std::string>());
        const std::size_t before = service.requests().size();
        const json result = callOnce();
        if (c.failure.empty()) {
            EXPECT_FALSE(failureMessage(result)) << result.dump();
            EXPECT_EQ(service.requests().size(), before + 1);
        } else if (c.failure == "*json") {
            const auto message = failureMessage(result);
            ASSERT_TRUE(message);
            // Only the start is compared, as the rest is detail from the parser.
            EXPECT_TRUE(message->starts_with("The connection file is not valid JSON: ")) << *message;
        } else {
            EXPECT_EQ(result, failureResult(c.failure));
        }
        if (!c.failure.empty()) {
            // The four relayed cases come first, so the connection count must stay at 4 for all
            // the refused ones.
            EXPECT_EQ(service.connections(), static_cast<int>(before));
        }
    }
}

// After a crash another local user may hold the port the file names: the
// forwarder has it prove it knows the token first, and sends it neither the
// token nor the call when it cannot.
TEST_F(AgentForwarding, AProcessSquattingTheAgentPortGetsNeitherTokenNorCall) {
    const std::string unproven =
        "The program at the app's port could not prove it is Paxellon; open Paxellon again";
    struct Case {
        std::string label;
        std::optional<std::string> proofToken;  // none: answers as a squatter chooses
        std::string answer;
    };
    // Four ways of not proving the token: sending back what was received, inventing a proof,
    // proving a different token, and never ending the line. All must lead to the same message.
    const std::vector<Case> cases = {
        {"echoes the challenge", std::nullopt, "*echo"},
        {"a made-up proof", std::nullopt, "{\"proof\":\"" + std::string(64, '0') + "\"}\n"},
        {"the proof of another token", std::string(64, 'e'), ""},
        {"an endless line", std::nullopt, std::string(100000, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeAgentService squatter(
            [&](int socket, const std::string& line) {
                // The line arrives without its newline, so the echo adds one to be a complete
                // answer.
                FakeAgentService::sendAll(socket, c.answer == "*echo" ? line + "\n" : c.answer);
                // Whatever comes next would be recorded: nothing must.
                char byte;
                ::recv(socket, &byte, 1, 0);
            },
            c.proofToken);
        writeConnectionFile(folder_, squatter.port());
        EXPECT_EQ(callOnce("search", {{"query", "secret words"}}), failureResult(unproven));
        // Checks whatever the squatter recorded, if anything, for the token and for the query
        // text.
        for (const auto& line : squatter.requests()) {
            EXPECT_EQ(line.find(testToken), std::string::npos) << line;
            EXPECT_EQ(line.find("secret words"), std::string::npos) << line;
        }
    }
    // The genuine service proves itself and is served.
    FakeAgentService service;
    writeConnectionFile(folder_, service.port());
    EXPECT_FALSE(failureMessage(callOnce("get_status", json::object())));
    // One call costs one challenge, and the token follows only in the request after it.
    EXPECT_EQ(service.challenges().size(), 1u);
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(json::parse(service.requests()[0])["token"], testToken);
}

TEST_F(AgentForwarding, AppNotRunning) {
    // Nothing listens on this port, so the connection itself fails; that gets its own advice,
    // unlike an app that connects but stays silent.
    writeConnectionFile(folder_, unusedPort());
    EXPECT_EQ(callOnce(), failureResult("Open Paxellon and enable Settings > Agents"));
}

TEST_F(AgentForwarding, AppRepliesBadly) {
    struct Case {
        std::string label;
        std::string reply;  // written in one piece, then the connection closes
        std::string failure;
    };
    // An answer cut off before its newline counts as no answer, even if bytes came. A bare string
    // is valid JSON but is reported as if it were not, while an array gets the shorter message. In
    // the last case the first line is empty, and the object after it must not be used.
    const std::vector<Case> cases = {
        {"closes without writing", "", silentAppText},
        {"closes before the newline", "{\"content\":[]", silentAppText},
        {"array", "[]\n", "Invalid app response"},
        {"array of objects", "[{\"isError\":false}]\n", "Invalid app response"},
        {"malformed", "{\"content\":\n", "*json"},
        {"scalar", "\"ok\"\n", "*json"},
        {"empty line", "\n{}\n", "*json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeAgentService service(
            [&](int socket, const std::string&) { FakeAgentService::sendAll(socket, c.reply); });
        writeConnectionFile(folder_, service.port());
        const json result = callOnce();
        if (c.failure == "*json") {
            const auto message = failureMessage(result);
            ASSERT_TRUE(message) << result.dump();
            EXPECT_TRUE(message->starts_with("The app's response is not valid JSON: ")) << *message;
        } else {
            EXPECT_EQ(result, failureResult(c.failure));
        }
    }
}

TEST_F(AgentForwarding, ReplyEndsAtItsFirstNewline) {
    // The text value looks like JSON itself but must come back as a plain string. dump() escapes
    // newlines inside strings, so the first raw newline is the end of the reply.
    const json reply = {{"content", {{{"type", "text"}, {"text", "{\"id\":1}"}}}}, {"isError", false}};
    FakeAgentService service([&](int socket, const std::string&) {
        FakeAgentService::sendAll(socket, reply.dump() + "\n{\"more\":true}\ngarbage");
    });
    writeConnectionFile(folder_, service.port());
    EXPECT_EQ(callOnce(), reply);
}

TEST_F(AgentForwarding, ReplySizeLimit) {
    // A reply object whose line, newline included, has exactly `size` bytes.
    auto replyOfSize = [](std::size_t size) {
        const std::string head = "{\"content\":[{\"type\":\"text\",\"text\":\"";
        const std::string tail = "\"}],\"isError\":false}\n";
        // The filler takes up what head and tail leave, so size must be at least their combined
        // length or the subtraction would wrap around.
        return head + std::string(size - head.size() - tail.size(), 'p') + tail;
    };
    // The limit is 4 MiB, 4 × 1024 × 1024 = 4,194,304 bytes with the newline; one byte more is
    // refused.
    for (const auto& [size, accepted] : std::vector<std::pair<std::size_t, bool>>{
             {4194304, true}, {4194305, false}, {6 * 1024 * 1024, false}}) {
        SCOPED_TRACE(size);
        const std::string line = replyOfSize(size);
        FakeAgentService service(
            [&](int socket, const std::string&) { FakeAgentService::sendAll(socket, line); });
        writeConnectionFile(folder_, service.port());
        const json result = callOnce();
        if (accepted) {
            EXPECT_EQ(result, json::parse(line));
        } else {
            EXPECT_EQ(result, failureResult("App response too large"));
        }
    }

    // Endless bytes without a newline stop at the limit too.
    FakeAgentService flood([](int socket, const std::string&) {
        const std::string chunk(65536, 'x');
        // 200 chunks of 65,536 bytes make 13,107,200, over three times the limit, so the reader
        // has to stop by count and not by finding a line end.
        for (int i = 0; i < 200; ++i) FakeAgentService::sendAll(socket, chunk);
    });
    writeConnectionFile(folder_, flood.port());
    EXPECT_EQ(callOnce(), failureResult("App response too large"));
}

TEST_F(AgentForwarding, SilentAppTimesOut) {
    // The handler needs the service it belongs to, which does not exist yet when the lambda is
    // written. The pointer is set before the first call can connect and run the handler.
    FakeAgentService* self = nullptr;
    FakeAgentService service([&](int, const std::string&) { self->idle(30s); });
    self = &service;
    writeConnectionFile(folder_, service.port());
    // 300 ms is far below the 30 seconds the app idles, so the timeout ends the call and keeps the
    // test short.
    McpProcess process = McpProcess::connectedTo(
        connection_, {"PAXELLON_MCP_IO_TIMEOUT_MS=300"});  // honoured under the test host
    process.makeReady();
    EXPECT_EQ(process.call("get_status", json::object()), failureResult(silentAppText));
    // The loop goes on after the failure.
    EXPECT_EQ(process.request({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "ping"}})["result"], json::object());
}

TEST_F(AgentForwarding, RequestLineLimit) {
    // Input of exactly the line limit whose relayed form, with the token, is longer.
    std::string query;
    // The 468 letters with 65 accents and 32 with 64 carry 32,468 accents of two bytes each. With
    // the 500 letters that is 65,436 bytes, and the JSON around the query adds the 100 that are
    // missing to 65,536.
    for (int i = 0; i < 500; ++i) {
        query += 'a';
        for (int k = 0; k < (i < 468 ? 65 : 64); ++k) query += "\xCC\x81";
    }
    const std::string line =
        "{  \"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":{\"arguments\":{\"query\":\"" +
        query + "\"},\"name\":\"search\"}}";
    // Guards the arithmetic above: with another length the test would no longer sit on the limit.
    ASSERT_EQ(line.size(), 65536u);

    FakeAgentService service;
    writeConnectionFile(folder_, service.port());
    McpProcess process = McpProcess::connectedTo(connection_);
    process.makeReady();
    process.sendLine(line);
    const auto reply = process.readLine();
    ASSERT_TRUE(reply);
    // The refusal is an ordinary tool result under the request's id, not a JSON-RPC error.
    EXPECT_EQ(json::parse(*reply),
              json({{"jsonrpc", "2.0"}, {"id", 1}, {"result", failureResult("Request too large")}}));
    // The app saw a connection that closed without data.
    EXPECT_EQ(service.waitForRequests(1), std::vector<std::string>{""});
}

// A search text of exactly `bytes` UTF-8 bytes within the query's 500
// characters: each letter carries combining accents.
std::string queryOfBytes(std::size_t bytes) {
    // bytes must be at least this many, or the subtractions below would wrap around.
    const std::size_t letters = 500;
    const bool wide = (bytes - letters) % 2 != 0;  // one two-byte letter evens the rest out
    // For 1,503 bytes the rest is 1,003, which is odd: one letter becomes two bytes wide and 501
    // accents of two bytes fill the remainder, 500 + 1 + 1,002.
    std::size_t marks = (bytes - letters - (wide ? 1 : 0)) / 2;
    std::string query;
    for (std::size_t i = 0; i < letters; ++i) {
        query += (wide && i == 0) ? "\xC3\xA9" : "a";
        // Shares what is left among the letters still to come. The last letter divides by 1 and
        // takes the remainder, so no accent is lost.
        const std::size_t here = marks / (letters - i);
        for (std::size_t k = 0; k < here; ++k) query += "\xCC\x81";
        marks -= here;
    }
    EXPECT_EQ(query.size(), bytes);
    return query;
}

// The relayed line and its newline together stay within the limit: a line one
// byte short of it goes through, a line of exactly the limit does not.
TEST_F(AgentForwarding, RelayedLineCountsItsNewline) {
    FakeAgentService service;
    writeConnectionFile(folder_, service.port());
    McpProcess process = McpProcess::connectedTo(connection_);
    process.makeReady();
    // Size of the relayed line with an empty query. Accented text is written as it is, so every
    // query byte adds exactly one to this size.
    const std::size_t base =
        json({{"name", "search"}, {"arguments", {{"query", ""}}}, {"token", testToken}}).dump().size();
    struct Case {
        std::size_t relayedSize;
        bool relayed;
    } cases[] = {{65535, true}, {65536, false}};
    int id = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relayedSize);
        const std::size_t before = service.requests().size();
        const json reply = process.call("search", {{"query", queryOfBytes(c.relayedSize - base)}}, id++);
        if (c.relayed) {
            ASSERT_EQ(service.waitForRequests(before + 1).size(), before + 1);
            // The recorded line has no newline: 65,535 bytes here, 65,536 on the wire.
            EXPECT_EQ(service.requests().back().size(), c.relayedSize);
            // This test is about size alone, so any reply other than the size refusal will do.
            EXPECT_NE(reply, failureResult("Request too large"));
        } else {
            EXPECT_EQ(reply, failureResult("Request too large"));
        }
    }
}

TEST_F(AgentForwarding, NoSocketOutlivesACall) {
    FakeAgentService silent([](int, const std::string&) {});
    FakeAgentService array([](int socket, const std::string&) { FakeAgentService::sendAll(socket, "[]\n"); });
    FakeAgentService ok;
    McpProcess process = McpProcess::connectedTo(connection_);
    process.makeReady();
    // Taken once the process is ready, so descriptors opened during start-up belong to the
    // baseline.
    const auto baseline = process.openDescriptors();
    // Four endings of a call: no connection, a close without a reply, an unusable reply and
    // success. The same process runs them all, so a descriptor left open by one would show in the
    // next comparison too.
    for (uint16_t port : {unusedPort(), silent.port(), array.port(), ok.port()}) {
        writeConnectionFile(folder_, port);
        process.call("get_photo", {{"photo_id", 1}});
        EXPECT_EQ(process.openDescriptors(), baseline) << "port " << port;
    }
    // Here the call fails after the file has been read, which also checks that the file's own
    // descriptor is closed on that path.
    writeFile(connection_, "{", 0600);
    process.call("get_photo", {{"photo_id", 1}});
    EXPECT_EQ(process.openDescriptors(), baseline);
}

}  // namespace
}  // namespace pax::testing
