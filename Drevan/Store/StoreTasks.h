#pragma once

// Waiting for a task the store started, from a coroutine on the main thread.

#include "Store/StoreRecords.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

namespace pax::store {

// Returns once the task has finished; at once when it already has. Waiting
// never cancels the task.
inline QCoro::Task<> waitForTask(TaskHandle task) {
    if (task.state().isFinished()) co_return;
    co_await qCoro(&task.state(), &StoreTaskState::finished);
}

}  // namespace pax::store
