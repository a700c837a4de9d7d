#pragma once

#include "Platform/Coroutines.h"

#include <coroutine>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace pax {

// Bounds how many videos of one indexing run are read at the same time: three
// slots, waiters served first come, first served, a freed slot handed straight
// to the oldest waiter. Its small state is guarded by one lock, so acquire and
// release never overlap; waiting does not react to cancellation (a waiter that
// gets a slot after being cancelled gives it back itself).
//
// Hold slots through Slot: it gives the slot back on every path, also when the
// work in between throws.
class VideoExtractionGate {
public:
    static constexpr int limit = 3;

    // A held slot; released when it goes out of scope (or by release()).
    class [[nodiscard]] Slot {
    public:
        Slot() = default;
        Slot(Slot&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() { release(); }

        bool isHeld() const noexcept { return gate_ != nullptr; }
        void release() noexcept;

    private:
        friend class VideoExtractionGate;
        explicit Slot(VideoExtractionGate* gate) : gate_(gate) {}
        VideoExtractionGate* gate_ = nullptr;
    };

    VideoExtractionGate() = default;
    ~VideoExtractionGate();
    VideoExtractionGate(const VideoExtractionGate&) = delete;
    VideoExtractionGate& operator=(const VideoExtractionGate&) = delete;

    // Returns once the caller holds a slot; the coroutine continues in its own
    // context.
    QCoro::Task<> acquire();
    // The same for code running on a pool thread: blocks until a slot is free.
    void acquireBlocking();
    // Gives one slot back; never below zero.
    void release();

    QCoro::Task<Slot> slot();
    Slot slotBlocking();

    int active() const;
    std::size_t waiting() const;

private:
    struct Waiter;
    class Acquire;

    mutable std::mutex mutex_;
    int active_ = 0;
    std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace pax
