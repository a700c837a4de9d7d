#include "PaxellonKit/Core/RemoteDiagnostics.h"

#include <memory>
#include <mutex>
#include <utility>

namespace pax::RemoteDiagnostics {

namespace {

struct Storage {
    std::mutex lock;
    std::shared_ptr<const Sink> sink;
};

Storage& storage() {
    static Storage* instance = new Storage;  // kept for the life of the process
    return *instance;
}

std::shared_ptr<const Sink> currentSink() {
    auto& s = storage();
    std::lock_guard guard(s.lock);
    return s.sink;
}

}  // namespace

void setSink(Sink sink) {
    auto replacement = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
    std::shared_ptr<const Sink> old;
    {
        auto& s = storage();
        std::lock_guard guard(s.lock);
        old = std::exchange(s.sink, std::move(replacement));
    }
    // `old` goes here, outside the lock.
}

bool isEnabled() {
    return currentSink() != nullptr;
}

void emitLine(const std::function<std::string()>& makeLine) {
    const auto sink = currentSink();
    if (!sink) return;
    try {
        (*sink)(makeLine());
    } catch (...) {
        // Emitting never fails its reporter.
    }
}

}  // namespace pax::RemoteDiagnostics
