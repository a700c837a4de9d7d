#pragma once

// Cancels a token at a known point inside a read: when the next SELECT of the
// catalogue starts running (its first step), so a test can stop a statement
// mid-flight without guessing with sleeps. Every connection opened while a
// StatementCanceller exists carries the hook; it fires once per arm().

#include "Platform/Cancellation.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <string_view>

namespace pax::testing {

class StatementCanceller {
public:
    // Before the library is opened: connections opened earlier do not see it.
    StatementCanceller() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install)); }
    ~StatementCanceller() {
        armed().store(nullptr);
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&install));
    }
    StatementCanceller(const StatementCanceller&) = delete;
    StatementCanceller& operator=(const StatementCanceller&) = delete;

    // The next SELECT to start (on any thread) cancels `source`. The snapshot
    // read that opens each read transaction does not count.
    void arm(CancellationSource& source) { armed().store(&source); }
    // Whether the armed cancel happened.
    bool fired() const { return armed().load() == nullptr; }

private:
    static std::atomic<CancellationSource*>& armed() {
        static std::atomic<CancellationSource*> source{nullptr};
        return source;
    }
    static int onStatement(unsigned type, void*, void* statement, void*) {
        if (type != SQLITE_TRACE_STMT || !armed().load()) return 0;
        const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        const std::string_view sql = text ? text : "";
        if (!sql.starts_with("SELECT") || sql.find("sqlite_master") != std::string_view::npos) return 0;
        if (CancellationSource* source = armed().exchange(nullptr)) source->cancel();
        return 0;
    }
    static int install(sqlite3* database, char**, const sqlite3_api_routines*) {
        sqlite3_trace_v2(database, SQLITE_TRACE_STMT, &onStatement, nullptr);
        return SQLITE_OK;
    }
};

}  // namespace pax::testing
