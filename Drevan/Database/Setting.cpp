/*
 * Reads and writes rows of the setting table, refusing to decode values that are not text. The
 * column name is quoted in the SQL because KEY is a keyword there.
 */
#include "Database/Setting.h"

namespace pax {

namespace {

std::string textColumn(const Statement& row, std::string_view name) {
    const auto index = row.columnIndex(name);
    auto value = row.value(index);
    // The variant keeps the stored kind, so an integer 1 ends in the error instead of becoming
    // "1".
    if (auto* text = std::get_if<std::string>(&value)) return std::move(*text);
    throw DecodingError("setting." + std::string(name) + " is not text");
}

}  // namespace

Setting Setting::decode(const Statement& row) {
    return Setting{textColumn(row, "key"), textColumn(row, "value")};
}

std::vector<std::pair<std::string, DatabaseValue>> Setting::encode() const {
    return {{"key", DatabaseValue(key)}, {"value", DatabaseValue(value)}};
}

void Setting::save(Connection& connection) const {
    Statement statement(connection, "INSERT OR REPLACE INTO setting (\"key\", \"value\") VALUES (?, ?)");
    statement.bindAll(key, value).run();
}

bool Setting::erase(Connection& connection) const {
    return connection.execute("DELETE FROM setting WHERE \"key\" = ?", key) > 0;
}

}  // namespace pax
