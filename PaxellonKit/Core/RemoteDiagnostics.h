#pragma once

// The kit's one outlet for diagnostic lines about remote connections. The kit
// keeps, prints and stores nothing: each line goes to a sink the embedding
// application may install, and with none installed the line's text is never
// even built. Reporters never put a key, a secret or a pairing link in a line.

#include <functional>
#include <string>

namespace pax::RemoteDiagnostics {

using Sink = std::function<void(const std::string&)>;

// Replaces the sink; an empty function removes it. The old sink is released
// outside the lock.
void setSink(Sink sink);
bool isEnabled();

// Builds the line with `makeLine` only when a sink is installed, and calls the
// sink outside the lock on the reporter's own thread.
void emitLine(const std::function<std::string()>& makeLine);

template <class F>
void emit(F&& makeLine) {
    if (!isEnabled()) return;
    emitLine(std::function<std::string()>(std::forward<F>(makeLine)));
}

}  // namespace pax::RemoteDiagnostics
