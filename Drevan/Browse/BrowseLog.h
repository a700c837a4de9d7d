#pragma once

// The browse engine's measurements: one info line per read, reload and page
// load on paxellon.browse-performance, and intervals (signposts) that log
// their begin and end with elapsed milliseconds at debug level.

#include "Platform/Coroutines.h"
#include "Platform/Logging.h"

#include <QString>

#include <chrono>
#include <coroutine>

namespace pax::browse {

using MonotonicClock = std::chrono::steady_clock;

inline double elapsedMilliseconds(MonotonicClock::time_point start) {
    return std::chrono::duration<double, std::milli>(MonotonicClock::now() - start).count();
}

inline QString milliseconds(double value) {
    return QString::number(value, 'f', 1);
}

// A named interval: begin() and end() each log one debug line.
class Signpost {
public:
    explicit Signpost(const char* name) : name_(name), start_(MonotonicClock::now()) {}
    void begin(const QString& message) const {
        qCDebug(lcBrowsePerformance).noquote() << name_ << "begin" << message;
    }
    void end(const QString& message) const {
        qCDebug(lcBrowsePerformance).noquote()
            << name_ << "end" << message << "elapsed_ms=" + milliseconds(elapsedMilliseconds(start_));
    }

private:
    const char* name_;
    MonotonicClock::time_point start_;
};

// Resumes the caller in a later turn of the main loop, as a task started from
// a handler does.
struct NextTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const {
        ExecutionContext::mainThread().resume(handle);
    }
    void await_resume() const noexcept {}
};

}  // namespace pax::browse
