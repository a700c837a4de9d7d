#pragma once

#include "Platform/Coroutines.h"
#include "Platform/TaskScope.h"

#include <QCoro/QCoroTask>

#include <filesystem>
#include <string>

namespace pax::testing {

// A new private folder under the temporary folder (mkdtemp), e.g. prefix "paxellon-db-".
std::filesystem::path makeScratchFolder(const std::string& prefix);

// Path of a file under tests/fixtures.
std::filesystem::path fixturePath(const std::string& relative);

// Runs an event loop until the task finishes and returns its result; rethrows
// its exception. The task may hop between threads meanwhile.
template <class T>
T runToEnd(QCoro::Task<T>&& task) {
    return pax::waitFor(std::move(task));
}
template <class T>
T runToEnd(pax::ScopedTask<T>&& task) {
    return pax::waitFor(std::move(task));
}

}  // namespace pax::testing
