#include "Platform/Coroutines.h"

#include "Platform/Logging.h"
#include "Platform/SerialQueue.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QThreadPool>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace pax {

namespace detail {

namespace {

struct Pending {
    ExecutionContext context;
    Job job;
};

// What this thread is doing for the runtime.
struct ThreadState {
    int scopeDepth = 0;
    const ExecutionContext* context = nullptr;
    const SerialQueue* queue = nullptr;
    // Work this thread sent elsewhere during the current step; it leaves when
    // the step ends.
    std::vector<Pending> pending;
    bool flushPosted = false;
};

thread_local ThreadState threadState;

bool onMainThread() {
    const auto* app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

void flushPending() {
    auto& state = threadState;
    while (!state.pending.empty()) {
        std::vector<Pending> batch;
        batch.swap(state.pending);
        for (auto& item : batch) deliver(item.context, std::move(item.job));
    }
}

// Ends the step: what was sent off during it leaves now.
class StepScope {
public:
    StepScope(const ExecutionContext* context, const SerialQueue* queue)
        : previousContext_(threadState.context), previousQueue_(threadState.queue) {
        ++threadState.scopeDepth;
        threadState.context = context;
        threadState.queue = queue;
    }
    ~StepScope() {
        flushPending();
        --threadState.scopeDepth;
        threadState.context = previousContext_;
        threadState.queue = previousQueue_;
    }
    StepScope(const StepScope&) = delete;
    StepScope& operator=(const StepScope&) = delete;

private:
    const ExecutionContext* previousContext_;
    const SerialQueue* previousQueue_;
};

void runOnMainThread(Job job);

}  // namespace

void deliver(const ExecutionContext& context, Job job) {
    if (context.isMainThread())
        runOnMainThread(std::move(job));
    else
        ContextAccess::queue(context)->enqueue(std::move(job));
}

namespace {

void runOnMainThread(Job job) {
    auto* app = QCoreApplication::instance();
    // Pool work still draining after the application object has gone (the
    // process is ending) has no main thread left to finish on: dropped.
    if (!app && QCoreApplication::closingDown()) return;
    if (!app) qFatal("paxellon: a coroutine hopped to the main thread, but there is no application object");
    QMetaObject::invokeMethod(
        app,
        [job = std::move(job)]() mutable {
            const auto context = ExecutionContext::mainThread();
            StepScope scope(&context, nullptr);
            job.run();
        },
        Qt::QueuedConnection);
}

// Outside any step on the main thread: the caller is still on the stack, so the
// hop waits for the next turn of the event loop.
void scheduleFlushOnMainThread() {
    if (threadState.flushPosted) return;
    threadState.flushPosted = true;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            threadState.flushPosted = false;
            flushPending();
        },
        Qt::QueuedConnection);
}

}  // namespace

void Job::run() {
    if (handle)
        handle.resume();
    else
        function();
}

// Without a pool: the engines' pool, never the application's global pool.
SerialQueue::SerialQueue(QThreadPool* pool) : pool_(pool ? pool : &threadPool(Pool::engines)) {}

void SerialQueue::enqueue(Job job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        if (scheduled_) return;
        scheduled_ = true;
    }
    startDraining();
}

void SerialQueue::startDraining() {
    pool_->start([self = shared_from_this()] { self->drain(); });
}

bool SerialQueue::isCurrent() const {
    return threadState.queue == this;
}

void SerialQueue::drain() {
    // Give the pool thread back now and then, so one busy queue cannot keep it.
    constexpr int jobsPerTurn = 64;
    const ExecutionContext context = ContextAccess::context(shared_from_this());
    for (int done = 0;; ++done) {
        Job job;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) {
                scheduled_ = false;
                return;
            }
            if (done == jobsPerTurn) break;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        StepScope scope(&context, this);
        job.run();
    }
    startDraining();
}

void dispatch(const ExecutionContext& context, Job job, bool isHop) {
    auto& state = threadState;
    state.pending.push_back({context, std::move(job)});
    if (state.scopeDepth > 0 && isHop) return;
    if (isHop && onMainThread()) {
        scheduleFlushOnMainThread();
        return;
    }
    // Plain functions leave at once (someone may block on their result), after
    // whatever this thread sent before them.
    flushPending();
}

void hop(const ExecutionContext& context, std::coroutine_handle<> handle) {
    dispatch(context, Job{handle, {}}, true);
}

struct BlockingWaiter::Private {
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
    QEventLoop* loop = nullptr;
};

BlockingWaiter::BlockingWaiter() : d(std::make_unique<Private>()) {}
BlockingWaiter::~BlockingWaiter() = default;

void BlockingWaiter::finish() {
    std::lock_guard lock(d->mutex);
    d->done = true;
    // Posted, not called: a quit before exec() starts would be lost.
    if (d->loop) QMetaObject::invokeMethod(d->loop, &QEventLoop::quit, Qt::QueuedConnection);
    d->condition.notify_all();
}

void BlockingWaiter::wait() {
    // Whatever this step sent off must leave, or the wait would never end; the
    // nested loop's events then run as steps of their own.
    auto& state = threadState;
    flushPending();
    const auto savedDepth = std::exchange(state.scopeDepth, 0);
    const auto* savedContext = std::exchange(state.context, nullptr);
    const auto* savedQueue = std::exchange(state.queue, nullptr);

    if (QCoreApplication::instance() && QThread::currentThread()->eventDispatcher()) {
        QEventLoop loop;
        std::unique_lock lock(d->mutex);
        d->loop = &loop;
        while (!d->done) {
            lock.unlock();
            loop.exec();
            lock.lock();
        }
        d->loop = nullptr;
    } else {
        std::unique_lock lock(d->mutex);
        d->condition.wait(lock, [&] { return d->done; });
    }

    state.scopeDepth = savedDepth;
    state.context = savedContext;
    state.queue = savedQueue;
}

}  // namespace detail

ExecutionContext ExecutionContext::current() {
    if (detail::threadState.context) return *detail::threadState.context;
    if (detail::onMainThread()) return mainThread();
    return threadPool(nullptr);
}

ExecutionContext ExecutionContext::threadPool(QThreadPool* pool) {
    return detail::ContextAccess::context(std::make_shared<detail::SerialQueue>(pool));
}

bool ExecutionContext::isCurrent() const {
    if (!queue_) return detail::threadState.queue == nullptr && detail::onMainThread();
    return queue_->isCurrent();
}

// A woken coroutine's awaiter attached long ago, and its context runs one step
// at a time: nothing to hold back.
void ExecutionContext::resume(std::coroutine_handle<> handle) const {
    detail::deliver(*this, detail::Job{handle, {}});
}

void ExecutionContext::post(std::function<void()> function) const {
    detail::dispatch(*this, detail::Job{{}, std::move(function)}, false);
}

}  // namespace pax
