#pragma once

// Internal to the runtime: the one-at-a-time queue behind SerialExecutor and
// pool hops. Not for use outside Drevan/Platform.

#include "Platform/Coroutines.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace pax::detail {

struct Job {
    std::coroutine_handle<> handle;
    std::function<void()> function;
    void run();
};

class SerialQueue : public std::enable_shared_from_this<SerialQueue> {
public:
    explicit SerialQueue(QThreadPool* pool);

    void enqueue(Job job);
    bool isCurrent() const;

private:
    void startDraining();
    void drain();

    QThreadPool* pool_;
    std::mutex mutex_;
    std::deque<Job> jobs_;
    bool scheduled_ = false;  // a drain is queued on the pool or running
};

struct ContextAccess {
    static const std::shared_ptr<SerialQueue>& queue(const ExecutionContext& context) {
        return context.queue_;
    }
    static ExecutionContext context(std::shared_ptr<SerialQueue> queue) {
        return ExecutionContext(std::move(queue));
    }
};

// Sends a job to a context now.
void deliver(const ExecutionContext& context, Job job);
// Sends a job to a context after what this thread sent before; hops leave only
// when the current step ends.
void dispatch(const ExecutionContext& context, Job job, bool isHop);

}  // namespace pax::detail
