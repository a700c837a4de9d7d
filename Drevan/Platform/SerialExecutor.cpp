/*
 * Binds the executor to the pool context that its work runs in.
 */
#include "Platform/SerialExecutor.h"

namespace pax {

SerialExecutor::SerialExecutor(QThreadPool* pool) : context_(ExecutionContext::threadPool(pool)) {}

SerialExecutor::~SerialExecutor() = default;

}  // namespace pax
