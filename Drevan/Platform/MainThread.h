#pragma once

// Types whose state lives on the main thread say so at their public entry
// points: a call from any other thread ends the process with the type's name,
// in every build, before it can corrupt that state.

namespace pax {

bool isMainThread() noexcept;
// No check before the application object exists (start-up, plain tests).
void assertMainThread(const char* type) noexcept;

}  // namespace pax
