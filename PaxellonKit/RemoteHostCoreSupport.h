#pragma once

// Helpers shared by the host core's source files; not for other code.

#include "PaxellonKit/Core/FrameCodec.h"
#include "PaxellonKit/Core/RemoteError.h"
#include "Platform/Completion.h"

#include "Platform/Cancellation.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace pax::hostcore {

// The error's text for diagnostics lines and listener states.
std::string describe(std::exception_ptr error);

// Seconds with one decimal, in the C locale ("2.0s").
std::string secondsText(std::chrono::nanoseconds span);

// The first characters of an id, as diagnostics lines show it.
inline std::string shortID(const std::string& id, std::size_t count) {
    return id.substr(0, count);
}

Frame replyFrame(FrameKind kind, std::uint32_t id, std::optional<std::int64_t> status,
                 std::optional<std::map<std::string, std::string>> meta, Bytes body);

namespace detail {
template <class T>
QCoro::Task<> deliverInto(std::function<QCoro::Task<T>()> start, std::shared_ptr<Completion<T>> result) {
    try {
        result->setValue(co_await start());
    } catch (...) {
        result->setError(std::current_exception());
    }
}
}  // namespace detail

// Waits for `start()`'s answer until `token` fires: a delegate call takes no
// token, so a race against a timer must be able to stop waiting for it. The
// call itself goes on and its late answer is dropped.
template <class T>
QCoro::Task<T> untilCancelled(std::function<QCoro::Task<T>()> start, CancellationToken token) {
    auto result = std::make_shared<Completion<T>>();
    auto registration =
        token.onCancel([result] { result->setError(std::make_exception_ptr(CancelledError())); });
    (void)detail::deliverInto<T>(std::move(start), result);
    co_return co_await result->take();
}

}  // namespace pax::hostcore
