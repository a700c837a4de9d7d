#include "Platform/Clocks.h"

#include "Platform/Coroutines.h"
#include "Platform/Error.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace pax {

namespace {

std::int64_t readClock(clockid_t clock) noexcept {
    timespec now{};
    clock_gettime(clock, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

[[noreturn]] void failSystemCall(const char* what) {
    const int error = errno;
    throw Error("The application could not set up its timers.",
                std::string(what) + ": " + std::strerror(error));
}

// One thread that sleeps in epoll on a timerfd per clock, armed for the
// earliest deadline of that clock, so continuous-clock timers also fire on time
// after a suspend.
class TimerService {
public:
    static TimerService& instance() {
        // Kept for the life of the process, like the thread pools: their work
        // may still start and stop timers while the process ends.
        static TimerService* service = new TimerService;
        return *service;
    }

    std::uint64_t start(clockid_t clock, std::int64_t deadline, std::function<void()> fire) {
        std::lock_guard lock(mutex_);
        const auto id = nextId_++;
        auto& clockTimers = clock == CLOCK_BOOTTIME ? continuous_ : monotonic_;
        clockTimers.timers.emplace(std::pair{deadline, id}, std::move(fire));
        deadlines_.emplace(id, std::pair{clock, deadline});
        arm(clockTimers);
        return id;
    }

    bool stop(std::uint64_t id) {
        std::unique_lock lock(mutex_);
        if (auto found = deadlines_.find(id); found != deadlines_.end()) {
            auto& clockTimers = found->second.first == CLOCK_BOOTTIME ? continuous_ : monotonic_;
            clockTimers.timers.erase({found->second.second, id});
            deadlines_.erase(found);
            return true;
        }
        if (std::this_thread::get_id() != thread_.get_id())
            fired_.wait(lock, [&] { return !firing_.contains(id); });
        return false;
    }

private:
    struct ClockTimers {
        clockid_t clock;
        int fd = -1;
        std::map<std::pair<std::int64_t, std::uint64_t>, std::function<void()>> timers;
    };

    TimerService() {
        continuous_.clock = CLOCK_BOOTTIME;
        monotonic_.clock = CLOCK_MONOTONIC;
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        if (epoll_ < 0) failSystemCall("epoll_create1");
        for (auto* clockTimers : {&continuous_, &monotonic_}) {
            clockTimers->fd = timerfd_create(clockTimers->clock, TFD_CLOEXEC | TFD_NONBLOCK);
            if (clockTimers->fd < 0) failSystemCall("timerfd_create");
            watch(clockTimers->fd);
        }
        thread_ = std::thread([this] { loop(); });
    }

    void watch(int fd) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) < 0) failSystemCall("epoll_ctl");
    }

    // Called with the lock held.
    void arm(ClockTimers& clockTimers) {
        itimerspec timer{};
        if (!clockTimers.timers.empty()) {
            // Zero would disarm; a deadline at or before the clock's start fires at once anyway.
            const auto deadline = std::max<std::int64_t>(clockTimers.timers.begin()->first.first, 1);
            timer.it_value.tv_sec = deadline / 1'000'000'000;
            timer.it_value.tv_nsec = deadline % 1'000'000'000;
        }
        timerfd_settime(clockTimers.fd, TFD_TIMER_ABSTIME, &timer, nullptr);
    }

    void loop() {
        epoll_event events[2];
        for (;;) {
            const int count = epoll_wait(epoll_, events, 2, -1);
            for (int i = 0; i < count; ++i) {
                std::uint64_t ignored;
                [[maybe_unused]] auto read = ::read(events[i].data.fd, &ignored, sizeof ignored);
            }
            std::unique_lock lock(mutex_);
            // Due timers of both clocks, most overdue first, so that waits on
            // the two clocks end in the order of their deadlines.
            struct Due {
                std::int64_t lateness;
                std::uint64_t id;
                std::function<void()> fire;
            };
            std::vector<Due> due;
            for (auto* clockTimers : {&continuous_, &monotonic_}) {
                const auto now = readClock(clockTimers->clock);
                while (!clockTimers->timers.empty() && clockTimers->timers.begin()->first.first <= now) {
                    auto first = clockTimers->timers.begin();
                    due.push_back({now - first->first.first, first->first.second, std::move(first->second)});
                    deadlines_.erase(first->first.second);
                    clockTimers->timers.erase(first);
                }
                arm(*clockTimers);
            }
            std::stable_sort(due.begin(), due.end(),
                             [](const Due& a, const Due& b) { return a.lateness > b.lateness; });
            for (auto& timer : due) firing_.insert(timer.id);
            for (auto& timer : due) {
                lock.unlock();
                timer.fire();
                timer.fire = nullptr;  // what it holds goes before stop() may return
                lock.lock();
                firing_.erase(timer.id);
                fired_.notify_all();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable fired_;
    ClockTimers continuous_;
    ClockTimers monotonic_;
    std::map<std::uint64_t, std::pair<clockid_t, std::int64_t>> deadlines_;
    std::uint64_t nextId_ = 1;
    std::set<std::uint64_t> firing_;
    int epoll_ = -1;
    std::thread thread_;
};

// Wakes the sleeping coroutine once: by the timer or by cancellation, whichever
// comes first, and only after await_suspend has finished setting up.
struct SleepState {
    std::coroutine_handle<> handle;
    std::optional<ExecutionContext> context;
    std::atomic<int> outcome{0};  // 0 sleeping, 1 woke on time, 2 cancelled
    std::atomic<int> gate{2};     // the wake-up and the end of the set-up

    void arrive() {
        if (gate.fetch_sub(1, std::memory_order_acq_rel) == 1) context->resume(handle);
    }
    void settle(int how) {
        int expected = 0;
        if (outcome.compare_exchange_strong(expected, how, std::memory_order_acq_rel)) arrive();
    }
};

class SleepWait {
public:
    SleepWait(clockid_t clock, std::int64_t deadline, CancellationToken token)
        : clock_(clock),
          deadline_(deadline),
          token_(std::move(token)),
          state_(std::make_shared<SleepState>()) {}
    SleepWait(const SleepWait&) = delete;
    SleepWait& operator=(const SleepWait&) = delete;
    ~SleepWait() { release(); }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> handle) {
        auto state = state_;
        state->handle = handle;
        state->context = ExecutionContext::current();
        timer_ = TimerService::instance().start(clock_, deadline_, [state] { state->settle(1); });
        registration_ = token_.onCancel([state] { state->settle(2); });
        // From here on the coroutine may run, and this awaiter may be gone.
        state->arrive();
    }

    void await_resume() {
        release();
        if (state_->outcome.load(std::memory_order_acquire) == 2) throw CancelledError();
    }

private:
    void release() {
        if (timer_) TimerService::instance().stop(std::exchange(timer_, 0));
        registration_.reset();
    }

    clockid_t clock_;
    std::int64_t deadline_;
    CancellationToken token_;
    std::shared_ptr<SleepState> state_;
    std::uint64_t timer_ = 0;
    CancellationRegistration registration_;
};

// QCoro's await_transform may copy the awaiter; the wait itself stays put.
// (Not an aggregate: GCC 12 destroys brace-initialised co_await operands twice.)
struct SleepAwaiter {
    explicit SleepAwaiter(std::shared_ptr<SleepWait> wait) : wait(std::move(wait)) {}
    std::shared_ptr<SleepWait> wait;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const { wait->await_suspend(handle); }
    void await_resume() const { wait->await_resume(); }
};

}  // namespace

ContinuousClock::time_point ContinuousClock::now() noexcept {
    return time_point(duration(readClock(CLOCK_BOOTTIME)));
}

MonotonicClock::time_point MonotonicClock::now() noexcept {
    return time_point(duration(readClock(CLOCK_MONOTONIC)));
}

namespace detail {

std::uint64_t startTimer(clockid_t clock, std::int64_t deadlineNanoseconds, std::function<void()> fire) {
    return TimerService::instance().start(clock, deadlineNanoseconds, std::move(fire));
}

bool stopTimer(std::uint64_t id) {
    return TimerService::instance().stop(id);
}

QCoro::Task<> sleepUntil(clockid_t clock, std::int64_t deadlineNanoseconds, CancellationToken token) {
    token.throwIfCancelled();
    if (readClock(clock) >= deadlineNanoseconds) co_return;
    co_await SleepAwaiter(std::make_shared<SleepWait>(clock, deadlineNanoseconds, std::move(token)));
}

}  // namespace detail

}  // namespace pax
