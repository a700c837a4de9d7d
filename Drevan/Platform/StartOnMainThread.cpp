/*
 * Posts a wrapper coroutine to the main thread that awaits the body and keeps its exceptions from
 * going further.
 */
#include "Platform/StartOnMainThread.h"

#include "Platform/Cancellation.h"
#include "Platform/Coroutines.h"
#include "Platform/Logging.h"

#include <exception>

namespace pax {

namespace {

// Takes `body` by value: the copy lives in this frame, so a coroutine lambda's captures outlast
// the posted closure.
QCoro::Task<> runUnheeded(std::function<QCoro::Task<>()> body) {
    try {
        co_await body();
    } catch (const CancelledError&) {
    } catch (const std::exception& error) {
        qCDebug(lcPlatform) << "unheeded task ended:" << error.what();
    } catch (...) {
        qCDebug(lcPlatform) << "unheeded task ended with an unknown failure";
    }
}

}  // namespace

void startOnMainThread(std::function<QCoro::Task<>()> body) {
    ExecutionContext::mainThread().post([body = std::move(body)] { runUnheeded(body); });
}

}  // namespace pax
