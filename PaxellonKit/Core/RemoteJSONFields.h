#pragma once

// Field readers and writers behind every message of the remote protocol.
// Included only by .cpp files: it brings in the full nlohmann header.
//
// Reading: a required key that is missing or null fails the whole body, an
// optional one reads as absent, a present value of the wrong type fails, and
// keys not asked for are ignored. Writing: absent optionals are left out.

#include "PaxellonKit/Core/Bytes.h"
#include "PaxellonKit/Core/RemoteJSON.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pax::jsonfield {

// The enum case whose wire name is `name`: names are listed in case order.
template <class E, std::size_t N>
std::optional<E> caseFromName(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == name) return static_cast<E>(i);
    return std::nullopt;
}

using Value = nlohmann::json;

[[noreturn]] void fail(std::string detail);

// Scalar conversions; each fails on a value of another JSON type.
bool readBool(const Value& value);
std::int64_t readInt64(const Value& value);
std::uint32_t readUInt32(const Value& value);
double readDouble(const Value& value);  // finite only
float readFloat(const Value& value);    // finite and within float range
std::string readString(const Value& value);
RemoteDate readDate(const Value& value);
Bytes readBytes(const Value& value);
std::set<std::string> readStringSet(const Value& value);
std::vector<std::string> readStringList(const Value& value);
std::vector<std::int64_t> readInt64List(const Value& value);

inline void read(const Value& v, bool& out) {
    out = readBool(v);
}
inline void read(const Value& v, std::int64_t& out) {
    out = readInt64(v);
}
inline void read(const Value& v, std::uint32_t& out) {
    out = readUInt32(v);
}
inline void read(const Value& v, double& out) {
    out = readDouble(v);
}
inline void read(const Value& v, float& out) {
    out = readFloat(v);
}
inline void read(const Value& v, std::string& out) {
    out = readString(v);
}
inline void read(const Value& v, RemoteDate& out) {
    out = readDate(v);
}
inline void read(const Value& v, Bytes& out) {
    out = readBytes(v);
}
inline void read(const Value& v, std::set<std::string>& out) {
    out = readStringSet(v);
}
inline void read(const Value& v, std::vector<std::string>& out) {
    out = readStringList(v);
}
inline void read(const Value& v, std::vector<std::int64_t>& out) {
    out = readInt64List(v);
}
// Records and enumerations provide fromJSON(const Value&, T&) next to their type.
template <class T>
auto read(const Value& v, T& out) -> decltype(fromJSON(v, out)) {
    fromJSON(v, out);
}
template <class T>
void read(const Value& v, std::vector<T>& out) {
    if (!v.is_array()) fail("expected an array");
    out.clear();
    out.reserve(v.size());
    for (const auto& item : v) {
        T element{};
        read(item, element);
        out.push_back(std::move(element));
    }
}

inline void write(Value& v, bool in) {
    v = in;
}
inline void write(Value& v, std::int64_t in) {
    v = in;
}
inline void write(Value& v, std::uint32_t in) {
    v = in;
}
inline void write(Value& v, double in) {
    v = in;
}
// The double whose shortest text is the float's own: 0.62f goes out as 0.62.
void write(Value& v, float in);
inline void write(Value& v, const std::string& in) {
    v = in;
}
inline void write(Value& v, RemoteDate in) {
    v = remoteSeconds(in);
}
void write(Value& v, const Bytes& in);
inline void write(Value& v, const std::set<std::string>& in) {
    v = Value(in);
}
inline void write(Value& v, const std::vector<std::string>& in) {
    v = Value(in);
}
inline void write(Value& v, const std::vector<std::int64_t>& in) {
    v = Value(in);
}
template <class T>
auto write(Value& v, const T& in) -> decltype(toJSON(v, in)) {
    toJSON(v, in);
}
template <class T>
void write(Value& v, const std::vector<T>& in) {
    v = Value::array();
    auto& array = v.get_ref<Value::array_t&>();
    array.reserve(in.size());
    for (const auto& element : in) {
        Value item;
        write(item, element);
        array.push_back(std::move(item));
    }
}

// The object of a message body; fails when the value is not an object.
const Value& object(const Value& value);

// The member under `key`, or null when it is missing or JSON null.
const Value* member(const Value& object, const char* key);

template <class T>
T required(const Value& object, const char* key) {
    const Value* found = member(object, key);
    if (!found) fail(std::string("missing key ") + key);
    T value{};
    read(*found, value);
    return value;
}

template <class T>
std::optional<T> optional(const Value& object, const char* key) {
    const Value* found = member(object, key);
    if (!found) return std::nullopt;
    T value{};
    read(*found, value);
    return value;
}

template <class T>
void put(Value& object, const char* key, const T& value) {
    write(object[key], value);
}

template <class T>
void put(Value& object, const char* key, const std::optional<T>& value) {
    if (value) write(object[key], *value);
}

}  // namespace pax::jsonfield
