#pragma once

// Files copied into one folder several at a time and named in the order they
// were handed in. A copy's flush waits for the disk, and the disk writes the
// flushes that wait together in one go, so copies overlap; names still go in
// order, so a second "IMG_0001.JPG" always becomes "IMG_0001-2.JPG", and a
// file is counted only once it stands under its name.
//
// Main thread (or one context); filling and naming run on `pool`, since the
// folder may be on a drive that stops answering: each fill in a queue of its
// own, so fills overlap, the names one after another.

#include "Platform/Coroutines.h"
#include "Platform/FilePublisher.h"

#include <QCoro/QCoroTask>

class QThreadPool;

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace pax {

class OrderedCopies {
public:
    // Fills and flushes a partial of the publisher; nothing when the file
    // could not be had (the fill says why in the log).
    using Fill = std::function<std::optional<FilePublisher::Partial>(FilePublisher&)>;

    // Copies under way at once for one disk: fewer leave the disk waiting
    // between flushes, more gain little.
    static constexpr std::size_t usualDepth = 8;

    using Made = std::shared_ptr<FilePublisher::Partial>;
    // Takes each copy as it starts and gives what to await for it: an owner
    // keeps copies that outlive this (its coroutine ended at a wait) counted
    // until they end.
    using Keeper = std::function<QCoro::Task<Made>(QCoro::Task<Made>)>;

    // `onNamed` hears, in order, whether each file now stands under its name.
    OrderedCopies(std::shared_ptr<FilePublisher> publisher, QThreadPool& pool, std::size_t depth,
                  std::function<void(bool named)> onNamed);
    OrderedCopies(const OrderedCopies&) = delete;
    OrderedCopies& operator=(const OrderedCopies&) = delete;

    // Starts `fill`; while `depth` copies are under way, names the oldest first.
    QCoro::Task<> add(Fill fill);
    // Names every copy under way.
    QCoro::Task<> finish();
    // Waits for the copies under way and names none of them: their partials go.
    QCoro::Task<> abandon();

    std::size_t underWay() const { return pending_.size(); }
    void keepCopies(Keeper keeper) { keeper_ = std::move(keeper); }

private:
    QCoro::Task<> nameOldest();

    std::shared_ptr<FilePublisher> publisher_;
    QThreadPool* pool_;
    ExecutionContext naming_;
    std::size_t depth_;
    std::function<void(bool)> onNamed_;
    std::deque<QCoro::Task<Made>> pending_;
    Keeper keeper_;
};

}  // namespace pax
