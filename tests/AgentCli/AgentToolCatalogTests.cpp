// The tool catalogue as agents see it through tools/list, the argument check
// every call passes before it is relayed, and the result envelope.

#include "AgentProtocol.h"
#include "McpHarness.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace pax::testing {
namespace {

// Keywords of JSON Schema (draft 2020-12 validation vocabulary and annotations)
// with the JSON type their value must have.
bool keywordValueIsValid(const std::string& keyword, const json& value) {
    static const std::set<std::string> types = {"string", "integer", "number", "boolean",
                                                "object", "array",   "null"};
    // The set lookup runs only after is_string, because get<std::string> throws on another JSON
    // type. A list of types such as ["string", "null"], which JSON Schema itself permits, is
    // therefore refused.
    if (keyword == "type") return value.is_string() && types.contains(value.get<std::string>());
    if (keyword == "minimum" || keyword == "maximum") return value.is_number();
    if (keyword == "minLength" || keyword == "maxLength" || keyword == "minItems" || keyword == "maxItems")
        return value.is_number_integer() && value.get<long long>() >= 0;
    if (keyword == "enum") return value.is_array() && !value.empty();
    if (keyword == "default" || keyword == "description") return true;
    if (keyword == "items") return value.is_object();
    // A keyword not handled above counts as a problem, so a misspelt "minLenght" is reported
    // instead of being ignored. A catalogue entry that starts using "pattern", for example, needs
    // a line here first.
    return false;
}

// Structural check of one property schema; returns what is wrong, or "".
std::string schemaProblem(const json& schema) {
    if (!schema.is_object()) return "not an object";
    // Later lines read schema["type"] through a const reference, and operator[] on a const json
    // with a missing key is undefined behaviour, so its absence has to end the check here.
    if (!schema.contains("type")) return "no type";
    for (const auto& [keyword, value] : schema.items()) {
        if (!keywordValueIsValid(keyword, value)) return "bad keyword " + keyword;
        // An array's element schema goes through the same check, and the prefix shows the depth:
        // an element with minimum 5 and maximum 1 yields "items: minimum above maximum". The value
        // has already been shown to be an object.
        if (keyword == "items")
            if (auto inner = schemaProblem(value); !inner.empty()) return "items: " + inner;
    }
    const std::string type = schema["type"];
    if (schema.contains("minimum") && schema.contains("maximum") && schema["minimum"] > schema["maximum"])
        return "minimum above maximum";
    // Because an enum is refused here on anything but a string, the option check further down can
    // demand strings without looking at the type again.
    if ((schema.contains("minLength") || schema.contains("maxLength") || schema.contains("enum")) &&
        type != "string")
        return "string keyword on " + type;
    if ((schema.contains("items") || schema.contains("minItems") || schema.contains("maxItems")) &&
        type != "array")
        return "array keyword on " + type;
    if (type == "array" && !schema.contains("items")) return "array without items";
    if (schema.contains("enum"))
        for (const auto& option : schema["enum"])
            if (!option.is_string()) return "enum option of the wrong type";
    if (schema.contains("default") && type == "string" && schema.contains("enum")) {
        bool listed = false;
        for (const auto& option : schema["enum"]) listed = listed || option == schema["default"];
        if (!listed) return "default not among the options";
    }
    return "";
}

// Pins the whole catalogue. Entries are compared by position, so adding, removing or moving a tool
// means changing this table and possibly the fixed indexes at the end of the test.
TEST(AgentToolCatalog, ListingIsSixteenWellFormedTools) {
    struct Expected {
        std::string name;
        // Property names are compared as a set, without order, but required is a vector and its
        // order counts: export_photo must list photo_id before request_id.
        std::set<std::string> properties;
        std::vector<std::string> required;
        bool writes;
        bool idempotent;
    };
    // search is the one row that neither writes nor is marked idempotent; cancel_export and
    // add_to_collection write and are still idempotent.
    const std::vector<Expected> expected = {
        {"get_status", {}, {}, false, true},
        {"list_sources", {}, {}, false, true},
        {"search", {"query", "source_id", "limit"}, {"query"}, false, false},
        {"get_photo", {"photo_id"}, {"photo_id"}, false, true},
        {"get_preview", {"photo_id"}, {"photo_id"}, false, true},
        {"export_photo", {"photo_id", "format", "request_id"}, {"photo_id", "request_id"}, true, false},
        {"export_photos", {"photo_ids", "format", "request_id"}, {"photo_ids", "request_id"}, true, false},
        {"export_collection",
         {"collection_id", "format", "request_id"},
         {"collection_id", "request_id"},
         true,
         false},
        {"list_exports", {"limit", "before"}, {}, false, true},
        {"get_export_items", {"job_id", "limit", "offset"}, {"job_id"}, false, true},
        {"get_export", {"job_id"}, {"job_id"}, false, true},
        {"cancel_export", {"job_id"}, {"job_id"}, true, true},
        {"list_collections", {}, {}, false, true},
        {"get_collection", {"collection_id", "limit", "offset"}, {"collection_id"}, false, true},
        {"create_collection", {"name"}, {"name"}, true, false},
        {"add_to_collection", {"collection_id", "photo_ids"}, {"collection_id", "photo_ids"}, true, true},
    };

    // The connection file does not exist, so the handshake and the listing have to succeed without
    // any application to talk to.
    McpProcess process({"--connection", "/nonexistent"});
    process.makeReady();
    const json tools =
        process.request({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}})["result"]["tools"];
    ASSERT_TRUE(tools.is_array());
    // Stops the test on a different count, since the loop below uses one index for both lists and
    // would run past the end of expected if the reply had more tools.
    ASSERT_EQ(tools.size(), expected.size());
    for (std::size_t i = 0; i < tools.size(); ++i) {
        const json& tool = tools[i];
        const Expected& want = expected[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(tool.size(), 4u);
        EXPECT_EQ(tool["name"], want.name);
        ASSERT_TRUE(tool["description"].is_string());
        EXPECT_FALSE(tool["description"].get<std::string>().empty());

        const json& schema = tool["inputSchema"];
        EXPECT_EQ(schema["type"], "object");
        EXPECT_EQ(schema["additionalProperties"], false);
        ASSERT_TRUE(schema["properties"].is_object());
        ASSERT_TRUE(schema["required"].is_array());
        std::set<std::string> properties;
        for (const auto& [name, property] : schema["properties"].items()) {
            properties.insert(name);
            EXPECT_EQ(schemaProblem(property), "") << name;
        }
        EXPECT_EQ(properties, want.properties);
        // A tool with no required arguments is expected to send [], since an empty vector converts
        // to an empty array and not to null.
        EXPECT_EQ(schema["required"], json(want.required));
        for (const auto& name : schema["required"]) EXPECT_TRUE(properties.contains(name.get<std::string>()));

        // readOnlyHint is the inverse of writes: cancel_export, with true and true, must announce
        // readOnlyHint false and idempotentHint true. The object is compared whole, so an extra or
        // missing hint fails too.
        EXPECT_EQ(tool["annotations"], json({{"readOnlyHint", !want.writes},
                                             {"destructiveHint", false},
                                             {"idempotentHint", want.idempotent},
                                             {"openWorldHint", false}}));
    }
    // Index 14 is create_collection, counted from 0. The full wording is pinned, since this text
    // is what tells an agent not to repeat a call that may already have created a collection.
    EXPECT_EQ(
        tools[14]["description"],
        "Create a named collection, only when the user requests it. Returns its ID; do not retry blindly "
        "after a lost response.");
    EXPECT_EQ(tools[6]["inputSchema"]["properties"]["photo_ids"],
              json({{"type", "array"},
                    {"items", {{"type", "integer"}, {"minimum", 1}}},
                    {"minItems", 1},
                    {"maxItems", 1000}}));
    EXPECT_EQ(tools[8]["inputSchema"]["properties"]["limit"],
              json({{"type", "integer"}, {"minimum", 1}, {"maximum", 100}, {"default", 20}}));
    EXPECT_EQ(tools[5]["inputSchema"]["properties"]["format"],
              json({{"type", "string"}, {"enum", {"original", "preview"}}, {"default", "original"}}));
}

// Returns count consecutive ids from first, so ids(3) is [1,2,3]. With the default start each id
// is valid by itself, and the length of the list decides the outcome.
json ids(std::size_t count, long long first = 1) {
    json list = json::array();
    for (std::size_t i = 0; i < count; ++i) list.push_back(first + static_cast<long long>(i));
    return list;
}

std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

struct ValidationCase {
    std::string tool;
    json arguments;
    std::string failure;  // empty: the call passes and is relayed
};

// Both tests that follow walk this table, one through the running process and one through
// AgentProtocol::validate, so a new row is checked on both paths. Limits appear as neighbouring
// values: for search, limit 100 passes and 101 fails.
std::vector<ValidationCase> validationCases() {
    // Three bytes. 500 of them are 1500 bytes and 1000 code points and still pass the query limit
    // of 500, which shows that the limit counts neither bytes nor code points.
    const std::string acute = "e\xCC\x81";                          // one character, two code points
    // Eight bytes. 300 of them make 600 code points, above 500, but just 300 characters, so the
    // query passes.
    const std::string thumbs = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // emoji with skin tone: one character
    // Two bytes each tell the two limits on request ids apart: 512 copies are 1024 bytes, within
    // the byte limit, and fail the schema as too long; 513 copies are 1026 bytes and get the byte
    // message.
    const std::string eAcute = "\xC3\xA9";                          // é, two bytes
    // Some rows fix which check speaks first: a photo_id of 0 next to a request_id of 1025 bytes
    // reports the byte limit, not the photo_id. Whole-valued 3.0 counts as an integer, and
    // repeated ids in a list are accepted. In braces, a pair that begins with a string becomes an
    // object member, whereas {7, 7, 7} becomes an array.
    return {
        // Tool names, before any argument is looked at.
        {"get_photos", {{"photo_id", 1}}, "Unknown tool"},
        {"Get_Photo", {{"photo_id", 1}}, "Unknown tool"},
        {"nope", {{"anything", json::array()}}, "Unknown tool"},
        // Required and unsupported arguments.
        {"get_photo", json::object(), "Missing or unsupported arguments"},
        {"get_photo", {{"photo_id", 1}, {"extra", 1}}, "Missing or unsupported arguments"},
        {"get_status", {{"verbose", true}}, "Missing or unsupported arguments"},
        {"export_photo", {{"photo_id", 1}}, "Missing or unsupported arguments"},
        {"add_to_collection", {{"collection_id", 1}}, "Missing or unsupported arguments"},
        {"get_status", json::object(), ""},
        {"list_collections", json::object(), ""},
        // Integers.
        {"get_photo", {{"photo_id", 3}}, ""},
        {"get_photo", {{"photo_id", 3.0}}, ""},
        {"get_photo", {{"photo_id", 3.5}}, "Invalid argument: photo_id"},
        {"get_photo", {{"photo_id", true}}, "Invalid argument: photo_id"},
        {"get_photo", {{"photo_id", "3"}}, "Invalid argument: photo_id"},
        {"get_photo", {{"photo_id", 0}}, "Invalid argument: photo_id"},
        {"get_photo", {{"photo_id", -4}}, "Invalid argument: photo_id"},
        {"get_photo", {{"photo_id", nullptr}}, "Invalid argument: photo_id"},
        {"get_photo", {{"photo_id", 4611686018427387904LL}}, ""},
        {"get_photo", {{"photo_id", 9223372036854775807LL}}, "Invalid argument: photo_id"},
        {"get_photo", {{"photo_id", 1e300}}, "Invalid argument: photo_id"},
        {"search", {{"query", "cat"}, {"limit", 100}}, ""},
        {"search", {{"query", "cat"}, {"limit", 101}}, "Invalid argument: limit"},
        {"search", {{"query", "cat"}, {"limit", 0}}, "Invalid argument: limit"},
        {"search", {{"query", "cat"}, {"source_id", 0}}, "Invalid argument: source_id"},
        {"get_export_items", {{"job_id", "j"}, {"offset", 0}}, ""},
        {"get_export_items", {{"job_id", "j"}, {"offset", 10000}}, ""},
        {"get_export_items", {{"job_id", "j"}, {"offset", 10001}}, "Invalid argument: offset"},
        {"get_export_items", {{"job_id", "j"}, {"offset", -1}}, "Invalid argument: offset"},
        {"get_collection", {{"collection_id", 2}, {"offset", 10000000}}, ""},
        {"get_collection", {{"collection_id", 2}, {"offset", 10000001}}, "Invalid argument: offset"},
        // Texts: blank, length in characters, enumerations.
        {"search", {{"query", ""}}, "Invalid argument: query"},
        {"search", {{"query", " \t\n\r "}}, "Invalid argument: query"},
        {"search", {{"query", "\xE3\x80\x80\xC2\xA0"}}, "Invalid argument: query"},  // ideographic, no-break
        {"search", {{"query", "  cats  "}}, ""},
        {"search", {{"query", std::string(500, 'a')}}, ""},
        {"search", {{"query", std::string(501, 'a')}}, "Invalid argument: query"},
        {"search", {{"query", repeat(thumbs, 300)}}, ""},
        {"search", {{"query", repeat(acute, 500)}}, ""},
        {"search", {{"query", repeat(acute, 501)}}, "Invalid argument: query"},
        {"search", {{"query", 5}}, "Invalid argument: query"},
        {"create_collection", {{"name", std::string(120, 'n')}}, ""},
        {"create_collection", {{"name", std::string(121, 'n')}}, "Invalid argument: name"},
        {"create_collection", {{"name", "\n"}}, "Invalid argument: name"},
        {"export_photo", {{"photo_id", 1}, {"request_id", "r"}, {"format", "preview"}}, ""},
        {"export_photo", {{"photo_id", 1}, {"request_id", "r"}, {"format", "original"}}, ""},
        {"export_photo",
         {{"photo_id", 1}, {"request_id", "r"}, {"format", "ORIGINAL"}},
         "Invalid argument: format"},
        {"export_photo",
         {{"photo_id", 1}, {"request_id", "r"}, {"format", " original"}},
         "Invalid argument: format"},
        {"export_photo",
         {{"photo_id", 1}, {"request_id", "r"}, {"format", "original "}},
         "Invalid argument: format"},
        {"export_photo",
         {{"photo_id", 1}, {"request_id", "r"}, {"format", "jpeg"}},
         "Invalid argument: format"},
        // Request and job ids: the byte limit comes before the schema check.
        {"export_photo", {{"photo_id", 1}, {"request_id", std::string(100, 'r')}}, ""},
        {"export_photo",
         {{"photo_id", 1}, {"request_id", std::string(101, 'r')}},
         "Invalid argument: request_id"},
        {"export_photo",
         {{"photo_id", 1}, {"request_id", std::string(1024, 'r')}},
         "Invalid argument: request_id"},
        {"export_photo",
         {{"photo_id", 1}, {"request_id", std::string(1025, 'r')}},
         "request_id exceeds 1024 UTF-8 bytes"},
        {"export_photo",
         {{"photo_id", 1}, {"request_id", repeat(eAcute, 512)}},
         "Invalid argument: request_id"},
        {"export_photo",
         {{"photo_id", 1}, {"request_id", repeat(eAcute, 513)}},
         "request_id exceeds 1024 UTF-8 bytes"},
        {"export_photo",
         {{"photo_id", 0}, {"request_id", std::string(1025, 'r')}},
         "request_id exceeds 1024 UTF-8 bytes"},
        {"export_photo", {{"photo_id", 1}, {"request_id", 12}}, "Invalid argument: request_id"},
        {"get_export", {{"job_id", std::string(1025, 'j')}}, "job_id exceeds 1024 UTF-8 bytes"},
        {"cancel_export", {{"job_id", "   "}}, "Invalid argument: job_id"},
        // Id lists.
        {"export_photos", {{"photo_ids", json::array()}, {"request_id", "r"}}, "Invalid argument: photo_ids"},
        {"export_photos", {{"photo_ids", ids(1000)}, {"request_id", "r"}}, ""},
        {"export_photos", {{"photo_ids", ids(1001)}, {"request_id", "r"}}, "Invalid argument: photo_ids"},
        {"export_photos", {{"photo_ids", {7, 7, 7}}, {"request_id", "r"}}, ""},
        {"export_photos", {{"photo_ids", {1, 0}}, {"request_id", "r"}}, "Invalid argument: photo_ids"},
        {"export_photos", {{"photo_ids", {1, "2"}}, {"request_id", "r"}}, "Invalid argument: photo_ids"},
        {"export_photos", {{"photo_ids", 5}, {"request_id", "r"}}, "Invalid argument: photo_ids"},
        {"add_to_collection", {{"collection_id", 1}, {"photo_ids", ids(100)}}, ""},
        {"add_to_collection", {{"collection_id", 1}, {"photo_ids", ids(101)}}, "Invalid argument: photo_ids"},
    };
}

TEST(AgentToolCatalog, EveryCallIsCheckedBeforeItIsRelayed) {
    auto folder = makeScratchFolder("paxellon-mcp-");
    FakeAgentService service;
    // The service has to exist first, because its port is chosen when it is built and the process
    // finds it through the connection file.
    McpProcess process = McpProcess::connectedTo(writeConnectionFile(folder, service.port()));
    process.makeReady();

    std::size_t relayed = 0;
    for (const auto& c : validationCases()) {
        SCOPED_TRACE(c.tool + " " + c.arguments.dump().substr(0, 120));
        const json result = process.call(c.tool, c.arguments);
        if (c.failure.empty()) {
            // No waiting is needed: the service records a request before its handler answers, and
            // call returns after that answer. The assertion also protects back() below from an
            // empty list.
            ASSERT_EQ(service.requests().size(), relayed + 1);
            const json sent = json::parse(service.requests().back());
            EXPECT_EQ(sent["name"], c.tool);
            EXPECT_EQ(sent["arguments"], c.arguments);
            // The fake service answers with the request line wrapped as text, so equality here
            // means the reply came back through the process unaltered.
            EXPECT_EQ(result, FakeAgentService::echoReply(service.requests().back()));
            ++relayed;
        } else {
            // A refusal arrives as an ordinary result with isError true, not as a JSON-RPC error;
            // call would throw on a reply without a result.
            EXPECT_EQ(result, failureResult(c.failure));
            EXPECT_EQ(service.requests().size(), relayed) << "a refused call reached the app";
        }
    }
}

// The same catalogue linked into the application answers identically.
TEST(AgentToolCatalog, LibraryValidatesLikeTheTool) {
    for (const auto& c : validationCases()) {
        SCOPED_TRACE(c.tool + " " + c.arguments.dump().substr(0, 120));
        if (c.failure.empty()) {
            EXPECT_NO_THROW(AgentProtocol::validate(c.tool, c.arguments));
        } else {
            try {
                // validate reports a refusal by throwing AgentError, so returning at all is the
                // failure that the next line records. Another exception type is not caught here
                // and fails the test as well.
                AgentProtocol::validate(c.tool, c.arguments);
                ADD_FAILURE() << "accepted";
            } catch (const AgentError& error) {
                EXPECT_EQ(error.message(), c.failure);
            }
        }
    }
}

TEST(AgentToolCatalog, EnvelopeCarriesSortedCompactJson) {
    // The keys are given out of order at both levels to show that the text is sorted throughout,
    // with null kept and the slash left unescaped.
    const json value = {{"zeta", 1}, {"alpha", {{"b", "x/y"}, {"a", nullptr}}}};
    EXPECT_EQ(AgentProtocol::text(value),
              json({{"content", {{{"type", "text"}, {"text", R"({"alpha":{"a":null,"b":"x/y"},"zeta":1})"}}}},
                    {"isError", false}}));
    EXPECT_EQ(AgentProtocol::text(json::array({1, 2}), true)["content"][0]["text"], "[1,2]");
    EXPECT_EQ(AgentProtocol::failure("Unknown tool"),
              json({{"content", {{{"type", "text"}, {"text", R"({"error":"Unknown tool"})"}}}},
                    {"isError", true}}));
}

TEST(AgentToolCatalog, EnvelopeOfUnwritableValues) {
    // A number JSON cannot carry makes the whole value unwritable.
    const json infinite = {{"score", std::numeric_limits<double>::infinity()}};
    // nlohmann's dump alone would write infinity as null, so the expected "{}" has to come from
    // AgentProtocol::text itself.
    EXPECT_EQ(AgentProtocol::text(infinite)["content"][0]["text"], "{}");
    // Bytes that are not UTF-8 (a file name from disk) become U+FFFD instead.
    const json name = {{"name", std::string("IMG_\xff\xfe.jpg")}};
    // Two stray bytes yield two replacement characters, one per byte, and the rest of the name
    // survives. By default dump throws on invalid UTF-8 instead of replacing it.
    EXPECT_EQ(AgentProtocol::text(name)["content"][0]["text"],
              "{\"name\":\"IMG_\xEF\xBF\xBD\xEF\xBF\xBD.jpg\"}");
}

// The unit is the grapheme cluster. The family below is three emoji and two joiners, 18 bytes and
// five code points, and counts as 1, just as the pair of CR and LF does.
TEST(AgentToolCatalog, CharacterCountIsUserPerceived) {
    EXPECT_EQ(AgentProtocol::characterCount(""), 0u);
    EXPECT_EQ(AgentProtocol::characterCount("abc"), 3u);
    EXPECT_EQ(AgentProtocol::characterCount("e\xCC\x81"), 1u);
    EXPECT_EQ(AgentProtocol::characterCount("\r\n"), 1u);
    // Family emoji joined with zero-width joiners.
    EXPECT_EQ(AgentProtocol::characterCount(
                  "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"),
              1u);
    EXPECT_EQ(AgentProtocol::characterCount("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"), 1u);  // flag
}

}  // namespace
}  // namespace pax::testing
