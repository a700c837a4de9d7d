/*
 * Rethrows a stored exception so that its type selects the log text; the pointer must not be null,
 * as rethrow_exception requires.
 */
#include "Platform/KeyedTask.h"

#include "Platform/Error.h"
#include "Platform/Logging.h"

namespace pax::detail {

void reportKeyedTaskError(std::exception_ptr error) noexcept {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        qCWarning(lcPlatform) << "keyed task failed:" << e.what();
    } catch (...) {
        qCWarning(lcPlatform) << "keyed task failed with an unknown error";
    }
}

}  // namespace pax::detail
