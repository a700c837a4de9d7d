#pragma once

#include "Database/Photo.h"

#include <string_view>

// ProcessingState as SQL literals. Statements splice these into their text instead of binding a parameter,
// because the partial indexes ("WHERE processingState = 4") only serve statements that spell the same
// literal.
#define PAX_STATE_SQL_PENDING "0"
#define PAX_STATE_SQL_PREVIEWED "1"
#define PAX_STATE_SQL_HASHED "2"
#define PAX_STATE_SQL_EMBEDDED "3"
#define PAX_STATE_SQL_COMPLETE "4"
#define PAX_STATE_SQL_FAILED "5"
#define PAX_STATE_SQL_SKIPPED "6"
#define PAX_STATE_SQL_MISSING "7"

namespace pax::catalog::detail {
constexpr bool spells(std::string_view literal, ProcessingState state) {
    return literal.size() == 1 && literal[0] - '0' == storedValue(state);
}
static_assert(spells(PAX_STATE_SQL_PENDING, ProcessingState::pending));
static_assert(spells(PAX_STATE_SQL_PREVIEWED, ProcessingState::previewed));
static_assert(spells(PAX_STATE_SQL_HASHED, ProcessingState::hashed));
static_assert(spells(PAX_STATE_SQL_EMBEDDED, ProcessingState::embedded));
static_assert(spells(PAX_STATE_SQL_COMPLETE, ProcessingState::complete));
static_assert(spells(PAX_STATE_SQL_FAILED, ProcessingState::failed));
static_assert(spells(PAX_STATE_SQL_SKIPPED, ProcessingState::skipped));
static_assert(spells(PAX_STATE_SQL_MISSING, ProcessingState::missing));
}  // namespace pax::catalog::detail
