#pragma once

// What a session keeps of a host's library on disk, and the keys of its
// browse pages. The record (".library.json" in the host's folder of the
// preview disk cache) holds the host's hello without its connection details,
// its library snapshot and the held browse pages, so that a reopened tab shows
// the library before it connects. A page's key is the JSON of the query and
// the library state it was fetched under, with keys sorted at every level, so
// equal states give equal bytes.
//
// Dates in the record and the keys are seconds since 2001-01-01 UTC (the
// protocol's own messages count from 1970); keys in the record are padded
// standard Base64.

#include "RemoteClient/HostSession.h"

#include "PaxellonKit/Core/LibrarySnapshotMessages.h"
#include "PaxellonKit/Core/PhotoMessages.h"
#include "PaxellonKit/Core/SessionMessages.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pax {

// The library state a page was fetched under; its sorted-key JSON is the page's key.
struct HostSession::Context {
    BrowseQueryDTO query;
    std::optional<std::int64_t> index;
    std::optional<std::int64_t> library;
    std::optional<std::int64_t> collections;
    std::vector<std::int64_t> archives;  // ascending
    std::optional<HostSettingsDTO> settings;

    // None when it cannot be written (a number that is not finite).
    std::optional<std::string> key() const;
};

// A context without its query, written once: the keys it gives are the text
// before the query, the query's JSON and the text after it, byte for byte
// the context's key() with that query.
struct HostSession::KeyState {
    Context state;                           // its query is not used
    std::optional<std::string> beforeQuery;  // none when the state cannot be written
    std::string afterQuery;

    explicit KeyState(Context context);
    std::optional<std::string> key(const BrowseQueryDTO& query) const;
};

// A key read back for its query alone.
struct HostSession::StoredQuery {
    BrowseQueryDTO query;
    static std::optional<StoredQuery> fromKey(std::string_view key);
};

// The page and the snapshot are shared with the session, never changed: a
// record made for a write copies neither.
struct HostSession::CachedPage {
    std::string key;
    std::shared_ptr<const BrowsePageDTO> page;  // never null
    bool operator==(const CachedPage& other) const { return key == other.key && *page == *other.page; }
};

struct HostSession::CachedLibrary {
    HostHello hello;
    std::shared_ptr<const LibrarySnapshotDTO> snapshot;  // never null
    std::vector<CachedPage> pages;  // oldest first
    bool operator==(const CachedLibrary& other) const {
        return hello == other.hello && *snapshot == *other.snapshot && pages == other.pages;
    }

    // Compact JSON; none when something cannot be written.
    std::optional<std::string> encode() const;
    // None for anything but a whole record.
    static std::optional<CachedLibrary> decode(std::string_view json);
};

}  // namespace pax
