// The command line, the line framing and the JSON-RPC loop of paxellon-mcp,
// driven through its standard input and output.

#include "McpHarness.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace pax::testing {
namespace {

// Builds JSON-RPC messages, feeds them to a freshly started process and compares the replies,
// either as parsed JSON or byte for byte. The helpers up to startWithoutService make requests,
// expected errors and a process whose connection file does not exist, so everything but a real
// tool call can be tested without a service. Tests that send several lines to one process rely on
// replies coming in order: a lost or surplus reply shifts the later comparisons. The process keeps
// state between lines, moving from started to initialized to ready, so the order of messages
// within such a test matters.
json initializeRequest(const json& id, const json& params) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"method", "initialize"}, {"params", params}};
}

// The smallest parameters the tests expect to be accepted: a version string plus two objects. The
// version is passed through unchecked, so callers can also ask for unknown or empty versions.
json initializeParams(const std::string& version) {
    return {{"protocolVersion", version},
            {"capabilities", json::object()},
            {"clientInfo", {{"name", "tester"}, {"version", "1"}}}};
}

// For comparison with a parsed reply, where key order and spacing do not count. Use rawErrorLine
// when the exact bytes matter.
json errorReply(const json& id, int code, const std::string& message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

// Spells out the exact output line, with keys in alphabetical order and no blanks. The id is
// inserted as raw JSON text, so a string id must bring its own quotes ("\"x\"") and an unknown one
// is the word null. The message is not escaped either, so it must not contain quotes or
// backslashes.
std::string rawErrorLine(const std::string& id, int code, const std::string& message) {
    return "{\"error\":{\"code\":" + std::to_string(code) + ",\"message\":\"" + message + "\"},\"id\":" + id +
           ",\"jsonrpc\":\"2.0\"}";
}

// A ping line padded with blanks inside the object to exactly `size` bytes.
std::string pingOfSize(std::size_t size, int id) {
    // The size leaves out the newline that sendLine adds. With a one-digit id, head and tail take
    // 1 + 39 bytes, so a size of 65536 gives 65496 blanks. A size below head plus tail would wrap
    // the unsigned subtraction, so callers must ask for at least that much.
    const std::string head = "{";
    const std::string tail = "\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"ping\"}";
    return head + std::string(size - head.size() - tail.size(), ' ') + tail;
}

// The path is only expected to fail once a tool call needs it. McpProcess can be neither copied
// nor moved; returning the temporary directly works because it is constructed in the caller's
// variable.
McpProcess startWithoutService() {
    return McpProcess({"--connection", "/nonexistent/connection.json"});
}

TEST(McpCommandLine, WrongArgumentsPrintUsageAndExit64) {
    // Exactly two arguments are accepted, the flag first and spelled in full. The last case has
    // the right count but joins the flag to its value, and "--conn" shows that abbreviations are
    // not taken.
    const std::vector<std::vector<std::string>> cases = {{},
                                                         {"--connection"},
                                                         {"--connection", "a", "b"},
                                                         {"--conn", "a"},
                                                         {"a", "--connection"},
                                                         {"--help"},
                                                         {"--connection=a", "b"}};
    for (const auto& arguments : cases) {
        McpProcess process(arguments);
        // Closing the input first keeps wait() from hanging should the process wrongly accept the
        // arguments and start reading messages.
        process.closeInput();
        EXPECT_EQ(process.wait(), 64) << ::testing::PrintToString(arguments);
        EXPECT_EQ(process.errorOutput(), usageText) << ::testing::PrintToString(arguments);
        EXPECT_EQ(process.remainingOutput(), "") << ::testing::PrintToString(arguments);
    }
}

TEST(McpCommandLine, MissingConnectionFileDoesNotStopStartUp) {
    McpProcess process = startWithoutService();
    // If the reply were an error, operator[] on this mutable temporary would insert a null, so the
    // comparison fails instead of throwing.
    EXPECT_EQ(process.request({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}})["result"], json::object());
    process.closeInput();
    EXPECT_EQ(process.wait(), 0);
    EXPECT_EQ(process.errorOutput(), "");
}

TEST(McpCommandLine, BinaryCarriesItsInformationPropertyList) {
    std::ifstream binary(mcpBinary(), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. The whole binary is read as raw bytes, since the property list may sit anywhere
    // in it.
    const std::string bytes((std::istreambuf_iterator<char>(binary)), std::istreambuf_iterator<char>());
    // The search is for exact bytes, so a property list with white space between key and value
    // would not match.
    EXPECT_NE(bytes.find("<key>CFBundleName</key><string>Paxellon MCP</string>"), std::string::npos);
    EXPECT_NE(bytes.find("<key>CFBundleVersion</key><string>1</string>"), std::string::npos);
}

// One process takes all the cases, so each correct reply also shows that the line before it was
// answered exactly once and did not end the loop.
TEST(McpProtocol, MalformedMessagesGetTheirErrorAndTheLoopGoesOn) {
    struct Case {
        std::string line;
        std::string reply;
    };
    // The replies fall into groups. Text that does not parse, including the invalid UTF-8 byte
    // \xff, gets -32700, and so do bare strings, numbers and null, although they are valid JSON.
    // Arrays, even a batch holding a valid ping, get -32600, as do objects with a wrong version,
    // method or id. Those replies carry a null id even where the line had a usable one, such as
    // the id 1 without a method. Once the envelope is accepted, errors about parameters or unknown
    // methods return the request's own id.
    const std::vector<Case> cases = {
        {"", rawErrorLine("null", -32700, "Parse error")},
        {"{", rawErrorLine("null", -32700, "Parse error")},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"", rawErrorLine("null", -32700, "Parse error")},
        {"\"ping\"", rawErrorLine("null", -32700, "Parse error")},
        {"42", rawErrorLine("null", -32700, "Parse error")},
        {"null", rawErrorLine("null", -32700, "Parse error")},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"p\xff\"}", rawErrorLine("null", -32700, "Parse error")},
        {"[]", rawErrorLine("null", -32600, "Invalid request")},
        {"[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}]",
         rawErrorLine("null", -32600, "Invalid request")},
        {"{}", rawErrorLine("null", -32600, "Invalid request")},
        {"{\"id\":1,\"method\":\"ping\"}", rawErrorLine("null", -32600, "Invalid request")},
        {"{\"jsonrpc\":\"1.0\",\"id\":1,\"method\":\"ping\"}",
         rawErrorLine("null", -32600, "Invalid request")},
        {"{\"jsonrpc\":2,\"id\":1,\"method\":\"ping\"}", rawErrorLine("null", -32600, "Invalid request")},
        {"{\"jsonrpc\":\"2.0\",\"id\":1}", rawErrorLine("null", -32600, "Invalid request")},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":7}", rawErrorLine("null", -32600, "Invalid request")},
        {"{\"jsonrpc\":\"2.0\",\"id\":true,\"method\":\"ping\"}",
         rawErrorLine("null", -32600, "Invalid request ID")},
        {"{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"ping\"}",
         rawErrorLine("null", -32600, "Invalid request ID")},
        {"{\"jsonrpc\":\"2.0\",\"id\":[1],\"method\":\"ping\"}",
         rawErrorLine("null", -32600, "Invalid request ID")},
        {"{\"jsonrpc\":\"2.0\",\"id\":{},\"method\":\"ping\"}",
         rawErrorLine("null", -32600, "Invalid request ID")},
        {"{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\",\"params\":[]}",
         rawErrorLine("3", -32602, "Parameters must be an object")},
        {"{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\",\"params\":null}",
         rawErrorLine("3", -32602, "Parameters must be an object")},
        {"{\"jsonrpc\":\"2.0\",\"id\":\"x\",\"method\":\"resources/list\"}",
         rawErrorLine("\"x\"", -32601, "Method not found")},
        {"{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"notifications/initialized\"}",
         rawErrorLine("4", -32601, "Method not found")},
        // Ids come back as they came; a carriage return before the newline is white space.
        {"{\"jsonrpc\":\"2.0\",\"id\":\"abc\",\"method\":\"ping\"}",
         "{\"id\":\"abc\",\"jsonrpc\":\"2.0\",\"result\":{}}"},
        {"{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}\r",
         "{\"id\":7,\"jsonrpc\":\"2.0\",\"result\":{}}"},
        {"{\"jsonrpc\":\"2.0\",\"id\":-2.5,\"method\":\"ping\"}",
         "{\"id\":-2.5,\"jsonrpc\":\"2.0\",\"result\":{}}"},
    };
    McpProcess process = startWithoutService();
    for (const auto& c : cases) {
        process.sendLine(c.line);
        // readLine gives an empty optional on a timeout, which is unequal to any string, so a lost
        // reply fails here with the offending line printed.
        EXPECT_EQ(process.readLine(), c.reply) << c.line;
    }
    process.closeInput();
    EXPECT_EQ(process.wait(), 0);
    // With every expected reply already read, anything left over would be a surplus one.
    EXPECT_EQ(process.remainingOutput(), "");
    EXPECT_EQ(process.errorOutput(), "");
}

// A message without an id is never answered, not even with an error: params of 5 or a tools/list
// before initialization would be refused if they carried an id.
TEST(McpProtocol, NotificationsGetNoReply) {
    McpProcess process = startWithoutService();
    process.sendLine(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})");
    process.sendLine(R"({"jsonrpc":"2.0","method":"notifications/initialized","params":5})");
    process.sendLine(R"({"jsonrpc":"2.0","method":"tools/list"})");
    // The ping acts as a fence. Since replies come in order, reading id 9 first shows that the
    // three lines before it produced nothing, without waiting for a timeout.
    process.sendLine(R"({"jsonrpc":"2.0","id":9,"method":"ping"})");
    EXPECT_EQ(process.readLine(), R"({"id":9,"jsonrpc":"2.0","result":{}})");
    process.closeInput();
    EXPECT_EQ(process.wait(), 0);
    EXPECT_EQ(process.remainingOutput(), "");
}

TEST(McpProtocol, InitializeAgreesOnAVersion) {
    // A known version is returned as asked; anything else, older, newer or empty, gets 2025-11-25,
    // the newest of the four known. Matching is exact, so the trailing blank in "2024-11-05 "
    // makes it unknown.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"}, {"2025-06-18", "2025-06-18"},
        {"2025-11-25", "2025-11-25"}, {"2023-01-01", "2025-11-25"}, {"2099-12-31", "2025-11-25"},
        {"", "2025-11-25"},           {"2024-11-05 ", "2025-11-25"}};
    for (const auto& [asked, agreed] : cases) {
        // Each version needs a new process, because a second initialize in the same one is
        // refused.
        McpProcess process = startWithoutService();
        const json reply = process.request(initializeRequest(1, initializeParams(asked)));
        // This has to stop the test: reply is const, and operator[] on a const object with an
        // absent key is undefined.
        ASSERT_TRUE(reply.contains("result")) << reply.dump();
        const json& result = reply["result"];
        EXPECT_EQ(result["protocolVersion"], agreed) << asked;
        EXPECT_EQ(result["capabilities"], json({{"tools", json::object()}}));
        EXPECT_EQ(result["serverInfo"], json({{"name", "paxellon"}, {"version", "1.2.0"}}));
        EXPECT_TRUE(result["instructions"].get<std::string>().starts_with(
            "Search and inspect cached previews before selecting."));
        // Pins the result to the four members checked above, so an added one must be reflected
        // here.
        EXPECT_EQ(result.size(), 4u);
    }
}

// Both requests carry the same valid parameters, so only the repetition can cause the refusal.
TEST(McpProtocol, SecondInitializeIsRefused) {
    McpProcess process = startWithoutService();
    ASSERT_TRUE(process.request(initializeRequest(1, initializeParams("2025-06-18"))).contains("result"));
    EXPECT_EQ(process.request(initializeRequest(2, initializeParams("2025-06-18"))),
              errorReply(2, -32602, "Invalid initialization"));
    // Still initialized: the notification makes it ready.
    process.send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    // Had the refusal reset the state, this would be answered with -32002 "Initialize first".
    EXPECT_TRUE(
        process.request({{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/list"}}).contains("result"));
}

TEST(McpProtocol, IncompleteInitializeIsRefusedAndChangesNothing) {
    // After the empty object, each entry breaks a single field, by leaving it out or giving it the
    // wrong type. Null and an array both fail where an object is required.
    const std::vector<json> refused = {
        json::object(),
        {{"capabilities", json::object()}, {"clientInfo", json::object()}},
        {{"protocolVersion", 20241105}, {"capabilities", json::object()}, {"clientInfo", json::object()}},
        {{"protocolVersion", "2025-06-18"}, {"clientInfo", json::object()}},
        {{"protocolVersion", "2025-06-18"}, {"capabilities", json::array()}, {"clientInfo", json::object()}},
        {{"protocolVersion", "2025-06-18"}, {"capabilities", nullptr}, {"clientInfo", json::object()}},
        {{"protocolVersion", "2025-06-18"}, {"capabilities", json::object()}},
        {{"protocolVersion", "2025-06-18"}, {"capabilities", json::object()}, {"clientInfo", "tester"}},
    };
    McpProcess process = startWithoutService();
    // Here params is absent altogether, which differs from the empty object in the list but gets
    // the same error.
    EXPECT_EQ(process.request({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}}),
              errorReply(1, -32602, "Invalid initialization"));
    for (const auto& params : refused)
        EXPECT_EQ(process.request(initializeRequest(2, params)),
                  errorReply(2, -32602, "Invalid initialization"))
            << params.dump();
    // The contents of capabilities and clientInfo are not looked at.
    const json odd = {
        {"protocolVersion", "2025-03-26"}, {"capabilities", {{"x", {1, 2}}}}, {"clientInfo", {{"name", 5}}}};
    // Success here also proves that none of the refused attempts counted as the first initialize,
    // since a second one would be refused.
    EXPECT_EQ(process.request(initializeRequest(3, odd))["result"]["protocolVersion"], "2025-03-26");
}

TEST(McpProtocol, ToolsWaitForTheInitializedNotification) {
    McpProcess process = startWithoutService();
    const json list = {{"jsonrpc", "2.0"}, {"id", 5}, {"method", "tools/list"}};
    const json call = {{"jsonrpc", "2.0"},
                       {"id", 6},
                       {"method", "tools/call"},
                       {"params", {{"name", "get_status"}, {"arguments", json::object()}}}};
    // Ping is answered in any state, even before initialize.
    EXPECT_EQ(process.request({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}}),
              json({{"jsonrpc", "2.0"}, {"id", 1}, {"result", json::object()}}));
    EXPECT_EQ(process.request(list), errorReply(5, -32002, "Initialize first"));

    // Too early: the notification before initialize counts for nothing.
    process.send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    ASSERT_TRUE(process.request(initializeRequest(2, initializeParams("2024-11-05"))).contains("result"));
    // This would succeed if the early notification had been remembered.
    EXPECT_EQ(process.request(list), errorReply(5, -32002, "Initialize first"));
    EXPECT_EQ(process.request(call), errorReply(6, -32002, "Initialize first"));

    process.send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    EXPECT_EQ(process.request(list)["result"]["tools"].size(), 16u);
    // The call now passes the readiness check and fails at the connection file that does not
    // exist. rfind with position 0 matches only at the start, so it returns 0 for the right
    // prefix. If the result is not a failure, value_or gives "" and rfind returns npos, which
    // fails the comparison.
    EXPECT_EQ(
        failureMessage(process.request(call)["result"]).value_or("").rfind("Cannot read connection file", 0),
        0u);
}

TEST(McpProtocol, MalformedToolCallParameters) {
    McpProcess process = startWithoutService();
    // Without this, the calls would be answered with -32002 before their parameters were looked
    // at.
    process.makeReady();
    // The name must be a string, and arguments, if present, an object; null does not count as
    // absent. Leaving arguments out is allowed, as the unknown tool below shows by getting past
    // this check.
    const std::vector<json> refused = {
        json::object(),
        {{"name", 5}},
        {{"name", nullptr}, {"arguments", json::object()}},
        {{"name", "get_status"}, {"arguments", json::array()}},
        {{"name", "get_status"}, {"arguments", nullptr}},
        {{"name", "get_status"}, {"arguments", "{}"}},
    };
    for (const auto& params : refused)
        EXPECT_EQ(
            process.request({{"jsonrpc", "2.0"}, {"id", 8}, {"method", "tools/call"}, {"params", params}}),
            errorReply(8, -32602, "Invalid tool parameters"))
            << params.dump();
    // An unknown tool is an ordinary reply carrying the failure.
    EXPECT_EQ(process.request({{"jsonrpc", "2.0"},
                               {"id", "u"},
                               {"method", "tools/call"},
                               {"params", {{"name", "delete_everything"}}}}),
              json({{"jsonrpc", "2.0"}, {"id", "u"}, {"result", failureResult("Unknown tool")}}));
}

TEST(McpFraming, LineLengthLimit) {
    McpProcess process = startWithoutService();
    process.sendLine(pingOfSize(65536, 1));
    EXPECT_EQ(process.readLine(), R"({"id":1,"jsonrpc":"2.0","result":{}})");
    // This line is a valid ping one byte over the limit, so its length alone causes the refusal.
    // The reply has a null id although the line carries id 2.
    process.sendLine(pingOfSize(65537, 2));
    EXPECT_EQ(process.readLine(), rawErrorLine("null", -32600, "Request too large"));
    process.sendLine(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
    EXPECT_EQ(process.readLine(), R"({"id":3,"jsonrpc":"2.0","result":{}})");

    // A far longer line is dropped as it arrives and answered once.
    process.sendLine(std::string(3 * 1024 * 1024, 'x'));
    // The ping that follows must be the very next reply, which shows that the 3145728 bytes were
    // not cut into several oversized lines.
    EXPECT_EQ(process.readLine(), rawErrorLine("null", -32600, "Request too large"));
    process.sendLine(R"({"jsonrpc":"2.0","id":4,"method":"ping"})");
    EXPECT_EQ(process.readLine(), R"({"id":4,"jsonrpc":"2.0","result":{}})");
    process.closeInput();
    EXPECT_EQ(process.wait(), 0);
    EXPECT_EQ(process.remainingOutput(), "");
}

TEST(McpFraming, MessagesSplitAndJoinedAcrossReads) {
    McpProcess process = startWithoutService();
    // Both messages go out in one write, so a reader that handled one message per read would lose
    // the second.
    process.write(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                  "\n"
                  R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
                  "\n");
    EXPECT_EQ(process.readLine(), R"({"id":1,"jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(process.readLine(), R"({"id":2,"jsonrpc":"2.0","result":{}})");

    const std::string split = R"({"jsonrpc":"2.0","id":3,"method":"ping"})";
    // The 40 bytes go out as five pieces of 7 and a last one of 5. The pause gives the process
    // time to read each piece on its own; without it the pipe could join them again.
    for (std::size_t at = 0; at < split.size(); at += 7) {
        process.write(split.substr(at, 7));
        std::this_thread::sleep_for(5ms);
    }
    // Running into the timeout is the expected outcome, so it is short; the default would cost 20
    // seconds. An ended process would also give nothing, but then the read after the newline
    // fails.
    EXPECT_EQ(process.readLine(300ms), std::nullopt);  // nothing before the newline
    process.write("\n");
    EXPECT_EQ(process.readLine(), R"({"id":3,"jsonrpc":"2.0","result":{}})");
}

TEST(McpFraming, PartialLastLineIsDroppedAtEndOfInput) {
    McpProcess process = startWithoutService();
    // The second message is complete JSON and lacks only its newline, so answering it would mean
    // that end of input had been taken as the end of a line.
    process.write(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                  "\n"
                  R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
    process.closeInput();
    EXPECT_EQ(process.wait(), 0);
    // Nothing was read before the close, so the first reply is still here together with its
    // newline, which readLine would have removed.
    EXPECT_EQ(process.remainingOutput(), "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
    EXPECT_EQ(process.errorOutput(), "");
}

}  // namespace
}  // namespace pax::testing
