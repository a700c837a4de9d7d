#pragma once

#include <QCoro/QCoroTask>

#include <functional>

namespace pax {

// Starts `body` at the next turn of the main loop with nobody awaiting it: a
// failure ends it there (logged; a cancellation is a normal end) and never
// reaches the caller. The body guards what it touches (QPointer, weak_ptr).
void startOnMainThread(std::function<QCoro::Task<>()> body);

}  // namespace pax
