/*
 * Builds the clock value from the real continuous clock: one callable reads it, the other sleeps
 * on it, cancellably.
 */
#include "Platform/ContinuousTime.h"

namespace pax {

ContinuousTime ContinuousTime::system() {
    return ContinuousTime{[] { return ContinuousClock::now(); },
                          [](std::chrono::milliseconds span, CancellationToken token) -> QCoro::Task<> {
                              return sleepFor<ContinuousClock>(span, std::move(token));
                          }};
}

}  // namespace pax
