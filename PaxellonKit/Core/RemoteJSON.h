#pragma once

// The one JSON writer and reader of the remote protocol, over nlohmann-json.
//
// Writer: keys of every object in ascending byte order, compact, "/" written
// "\/", text that is not valid UTF-8 written with U+FFFD, and a number that is
// not finite refused. Reader: strict JSON of bounded nesting; the field
// helpers (RemoteJSONFields.h) then take an integer only from a number with an
// integral value in range, a date from seconds since 1970, bytes from padded
// standard Base64, and treat null as absent. Other users (token payloads,
// agent replies) pick the slash and indentation options they need.
//
// Only the nlohmann forward declarations are included here; the full header
// stays in .cpp files.

#include "Platform/Error.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <string>
#include <string_view>

namespace pax {

// A point in time as the remote protocol carries it: seconds since 1970 as a double.
using RemoteDate = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;

inline RemoteDate remoteDate(double secondsSince1970) {
    return RemoteDate(std::chrono::duration<double>(secondsSince1970));
}
inline double remoteSeconds(RemoteDate date) {
    return date.time_since_epoch().count();
}

// Seconds between 1970-01-01 and 2001-01-01, both UTC.
inline constexpr double kSecondsFrom1970To2001 = 978307200.0;

// A JSON text that cannot be read as the message expected, or a value that
// cannot be written.
class RemoteJSONError : public Error {
public:
    enum class Kind { decoding, encoding };
    RemoteJSONError(Kind kind, std::string detail);
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

struct JSONWriteOptions {
    bool escapeSlash = true;  // "/" as "\/", as the protocol writes it
    int indent = -1;          // below 0: compact
};

// Objects nested deeper than this are refused before parsing; no message of
// the protocol comes near it.
inline constexpr int kMaxJSONDepth = 32;

// Throws RemoteJSONError(encoding) when a number is not finite.
std::string writeJSON(const nlohmann::json& value, JSONWriteOptions options = {});
// Throws RemoteJSONError(decoding) on anything but one JSON value of bounded nesting.
nlohmann::json readJSON(std::string_view text);

}  // namespace pax
