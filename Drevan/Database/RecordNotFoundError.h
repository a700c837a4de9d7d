#pragma once

// An update keyed by a record's id matched no row.

#include "Platform/Error.h"

#include <cstdint>
#include <string>

namespace pax {

class RecordNotFoundError : public Error {
public:
    RecordNotFoundError(std::string table, std::int64_t id)
        : Error("The item is no longer in the library.",
                "no " + table + " row with id " + std::to_string(id)),
          table_(std::move(table)),
          id_(id) {}

    const std::string& table() const noexcept { return table_; }
    std::int64_t id() const noexcept { return id_; }

private:
    std::string table_;
    std::int64_t id_;
};

}  // namespace pax
