#pragma once

// One entry of the library database's own key/value table `setting`; numbers
// and flags are kept as text. Fields are stored under their own names as
// column names.

#include "Database/Sqlite.h"

#include <string>
#include <utility>
#include <vector>

namespace pax {

struct Setting {
    std::string key;
    std::string value;

    static constexpr const char* tableName = "setting";

    // Throws DecodingError when "key" or "value" is missing or not text; a
    // number is not taken for text.
    static Setting decode(const Statement& row);
    // Column name and value pairs, "key" first.
    std::vector<std::pair<std::string, DatabaseValue>> encode() const;

    // INSERT OR REPLACE by key.
    void save(Connection& connection) const;
    // Removes the row of `key`; true when there was one.
    bool erase(Connection& connection) const;

    friend bool operator==(const Setting&, const Setting&) = default;
};

}  // namespace pax
