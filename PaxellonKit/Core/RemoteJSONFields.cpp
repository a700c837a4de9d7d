/*
 * Converts single JSON values to and from C++ types, failing by exception on anything that does
 * not fit. The header's read and write overloads lead here, and its required and optional
 * templates look keys up through member before converting. Every failure goes through fail, so
 * callers see one decoding error type. Numbers need the most care, because the parser may hold the
 * same quantity as a signed, unsigned or floating value.
 */
#include "PaxellonKit/Core/RemoteJSONFields.h"

#include "PaxellonKit/Core/Base64.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace pax::jsonfield {
namespace {

// 2^63 and 2^32 as doubles: integral values below them fit.
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo32 = 4294967296.0;

// An integral number the parser could only keep as a double. Its text may
// have been a little past the range and rounded onto its end (-2^63 stands
// for -9223372036854775809 too), so -2^63 itself is refused here; as an
// integer text it never reaches this path.
double integralDouble(const Value& value, double low, double high, bool lowIncluded) {
    // Fractions and exponents are fine as long as the value is whole: 1e3 and 3.0 pass, 3.5 does
    // not. The upper bound is exclusive because the largest 64-bit integer has no exact double;
    // 2^63 is the nearest one and would not fit.
    const double d = value.get_ref<const double&>();
    if (!std::isfinite(d) || std::trunc(d) != d || d < low || (!lowIncluded && d == low) || d >= high)
        fail("expected an integer in range");
    return d;
}

}  // namespace

// Never returns, which is why the switches below can end in a call to it without a return value.
void fail(std::string detail) {
    throw RemoteJSONError(RemoteJSONError::Kind::decoding, std::move(detail));
}

bool readBool(const Value& value) {
    if (!value.is_boolean()) fail("expected true or false");
    return value.get_ref<const bool&>();
}

std::int64_t readInt64(const Value& value) {
    switch (value.type()) {
        case Value::value_t::number_integer:
            return value.get_ref<const std::int64_t&>();
        case Value::value_t::number_unsigned: {
            // The parser stores non-negative integers as unsigned, so an ordinary 5 arrives here.
            // Values from 2^63 up would turn negative in the cast and are refused.
            const std::uint64_t u = value.get_ref<const std::uint64_t&>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                fail("integer out of range");
            return static_cast<std::int64_t>(u);
        }
        case Value::value_t::number_float:
            // The range is checked before the cast, since converting a double that does not fit an
            // integer is undefined behaviour.
            return static_cast<std::int64_t>(integralDouble(value, -kTwoTo63, kTwoTo63, false));
        default:
            fail("expected an integer");
    }
}

std::uint32_t readUInt32(const Value& value) {
    switch (value.type()) {
        case Value::value_t::number_integer: {
            // Negative numbers from a text land here, as do signed values set in code, hence both
            // bounds.
            const std::int64_t i = value.get_ref<const std::int64_t&>();
            if (i < 0 || i > 0xFFFFFFFFLL) fail("integer out of range");
            return static_cast<std::uint32_t>(i);
        }
        case Value::value_t::number_unsigned: {
            const std::uint64_t u = value.get_ref<const std::uint64_t&>();
            if (u > 0xFFFFFFFFULL) fail("integer out of range");
            return static_cast<std::uint32_t>(u);
        }
        case Value::value_t::number_float:
            // Zero is allowed and 2^32 is not: 4294967295.0 passes, 4294967296.0 fails.
            return static_cast<std::uint32_t>(integralDouble(value, 0, kTwoTo32, true));
        default:
            fail("expected an integer");
    }
}

double readDouble(const Value& value) {
    double d = 0;
    switch (value.type()) {
        case Value::value_t::number_integer:
            // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
            d = static_cast<double>(value.get_ref<const std::int64_t&>());
            break;
        case Value::value_t::number_unsigned:
            d = static_cast<double>(value.get_ref<const std::uint64_t&>());
            break;
        case Value::value_t::number_float:
            d = value.get_ref<const double&>();
            break;
        default:
            fail("expected a number");
    }
    if (!std::isfinite(d)) fail("number not finite");
    return d;
}

float readFloat(const Value& value) {
    const double d = readDouble(value);
    // Tested on the double, before narrowing: 1e39 is finite there but has no float value.
    if (std::fabs(d) > std::numeric_limits<float>::max()) fail("number out of range");
    return static_cast<float>(d);
}

std::string readString(const Value& value) {
    if (!value.is_string()) fail("expected a text");
    return value.get_ref<const std::string&>();
}

RemoteDate readDate(const Value& value) {
    return remoteDate(readDouble(value));
}

Bytes readBytes(const Value& value) {
    if (!value.is_string()) fail("expected Base64 text");
    auto decoded = base64Decode(value.get_ref<const std::string&>());
    if (!decoded) fail("not Base64");
    return toBytes(*decoded);
}

std::set<std::string> readStringSet(const Value& value) {
    if (!value.is_array()) fail("expected an array");
    std::set<std::string> set;
    // Repeated entries merge without an error, while a single entry that is not a string fails the
    // whole set. readStringList keeps order and duplicates.
    for (const auto& item : value) set.insert(readString(item));
    return set;
}

std::vector<std::string> readStringList(const Value& value) {
    if (!value.is_array()) fail("expected an array");
    std::vector<std::string> list;
    list.reserve(value.size());
    for (const auto& item : value) list.push_back(readString(item));
    return list;
}

std::vector<std::int64_t> readInt64List(const Value& value) {
    if (!value.is_array()) fail("expected an array");
    std::vector<std::int64_t> list;
    list.reserve(value.size());
    for (const auto& item : value) list.push_back(readInt64(item));
    return list;
}

void write(Value& v, float in) {
    // Widened as it is, a float prints with the digits of its binary error.
    char text[32];
    // Printing the shortest text and reading it back as a double drops the extra digits: 0.1f
    // widens to about 0.10000000149, but its text "0.1" gives the double 0.1.
    const auto written = std::to_chars(text, text + sizeof text, in);
    // The plain widening stays as the fallback. An infinite or NaN input keeps it, and writeJSON
    // then refuses the value.
    double shortest = static_cast<double>(in);
    if (written.ec == std::errc() && std::isfinite(in)) std::from_chars(text, written.ptr, shortest);
    v = shortest;
}

void write(Value& v, const Bytes& in) {
    v = base64Encode(asStringView(in));
}

// Hands back the same reference, so it can be called purely as a check, as the fromJSON functions
// do.
const Value& object(const Value& value) {
    if (!value.is_object()) fail("expected an object");
    return value;
}

// The result points into the given object, so it must not outlive it or a change to that member.
const Value* member(const Value& object, const char* key) {
    if (!object.is_object()) fail("expected an object");
    const auto& map = object.get_ref<const Value::object_t&>();
    const auto found = map.find(key);
    // Null and missing are merged here, which makes required fail and optional return nullopt for
    // both.
    if (found == map.end() || found->second.is_null()) return nullptr;
    return &found->second;
}

}  // namespace pax::jsonfield
