#pragma once

#include <QCoro/QCoroTask>

#include <filesystem>
#include <string>

namespace pax::testing {

// A new private folder under the temporary folder (mkdtemp), e.g. prefix "paxellon-db-".
std::filesystem::path makeScratchFolder(const std::string& prefix);

// Path of a file under tests/fixtures.
std::filesystem::path fixturePath(const std::string& relative);

// Runs an event loop until the task finishes and returns its result; rethrows
// its exception.
template <class T>
T runToEnd(QCoro::Task<T>&& task) {
    return QCoro::waitFor(std::move(task));
}

}  // namespace pax::testing
