#pragma once

// Lets a set token interrupt a statement running on a connection.

#include "Database/Sqlite.h"
#include "Platform/Cancellation.h"

namespace pax {

// While it lives, SQLite asks every 10,000 virtual-machine instructions whether
// the token is set and stops the running statement when it is (the statement
// then fails as an interruption). Removed on every way out.
class InterruptibleRead {
public:
    InterruptibleRead(Connection& connection, const CancellationToken& token) : connection_(connection) {
        if (!token.canBeCancelled()) return;
        token.throwIfCancelled();
        connection_.setProgressHandler(10000, [token] { return token.isCancelled(); });
        installed_ = true;
    }
    ~InterruptibleRead() {
        if (installed_) connection_.setProgressHandler(0, {});
    }
    InterruptibleRead(const InterruptibleRead&) = delete;
    InterruptibleRead& operator=(const InterruptibleRead&) = delete;

private:
    Connection& connection_;
    bool installed_ = false;
};

}  // namespace pax
