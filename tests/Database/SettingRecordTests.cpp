/*
 * Checks how a key and its text value travel between a Setting and the setting table, by saving,
 * decoding, erasing and encoding. The fixture's write and read helpers hand a Connection to each
 * lambda and pass its result back. The last test gives decode rows with a missing column, a NULL
 * or another type, which it must refuse with DecodingError.
 */
#include "CatalogTestSupport.h"
#include "Database/Setting.h"

using namespace pax;
using namespace pax::testing;

namespace {

class SettingRecordTests : public CatalogTest {};

}  // namespace

TEST_F(SettingRecordTests, TextOneStaysTextAndRowsRoundTrip) {
    write([](Connection& c) {
        Setting{"burstRegroupDone", "1"}.save(c);
        Setting{"burstRegroupDone", "1"}.save(c);  // replaces, never duplicates
        Setting{"other", "x"}.save(c);
    });
    EXPECT_EQ(count("SELECT count(*) FROM setting WHERE key = 'burstRegroupDone'"), 1);
    // The local variable hides the fixture's method of the same name even in its own initializer,
    // so the call needs this.
    const auto read = this->read([](Connection& c) {
        auto statement = c.prepare("SELECT key, value FROM setting WHERE key = ?");
        statement.bindAll(std::string("burstRegroupDone"));
        EXPECT_TRUE(statement.step());
        return Setting::decode(statement);
    });
    EXPECT_EQ(read, (Setting{"burstRegroupDone", "1"}));
    EXPECT_EQ(read.value.size(), 1u);
    // The first erase reports that a row went; the second finds none and returns false instead of
    // throwing.
    EXPECT_TRUE(write([](Connection& c) { return Setting{"other", ""}.erase(c); }));
    EXPECT_FALSE(write([](Connection& c) { return Setting{"other", ""}.erase(c); }));
    EXPECT_EQ(count("SELECT count(*) FROM setting WHERE key = 'other'"), 0);
}

TEST_F(SettingRecordTests, EncodesExactlyKeyAndValue) {
    const auto columns = Setting{"a", "b"}.encode();
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0].first, "key");
    EXPECT_EQ(columns[1].first, "value");
    EXPECT_EQ(columns[0].second, DatabaseValue(std::string("a")));
    EXPECT_EQ(columns[1].second, DatabaseValue(std::string("b")));
}

TEST_F(SettingRecordTests, MissingOrNonTextColumnsFailToDecode) {
    const char* queries[] = {
        "SELECT 'k' AS key",                  // no value column
        "SELECT 'k' AS key, 1 AS value",      // a number is not text
        "SELECT NULL AS key, 'v' AS value",   // NULL key
        "SELECT 'k' AS key, x'01' AS value",  // bytes are not text
    };
    for (const char* query : queries) {
        EXPECT_THROW(read([&](Connection& c) {
                         auto statement = c.prepare(query);
                         // The statement must stand on a row before decode, so a failure comes
                         // from the columns and not from an empty result.
                         EXPECT_TRUE(statement.step());
                         return Setting::decode(statement);
                     }),
                     DecodingError)
            << query;
    }
}
