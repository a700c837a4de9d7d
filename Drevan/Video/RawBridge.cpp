#include "Video/RawBridge.h"

#include <mutex>
#include <utility>

namespace pax {

RawClipExtraction UnavailableRawBridge::extractClip(const std::filesystem::path&, std::int64_t, double,
                                                    double, std::int64_t) const {
    throw RawBridgeError("The Blackmagic RAW decoder is not installed.");
}

namespace RawBridgeRegistry {

namespace {
std::mutex mutex;
std::shared_ptr<const RawBridge>& current() {
    static std::shared_ptr<const RawBridge> bridge = std::make_shared<UnavailableRawBridge>();
    return bridge;
}
}  // namespace

std::shared_ptr<const RawBridge> installed() {
    std::lock_guard lock(mutex);
    return current();
}

std::shared_ptr<const RawBridge> install(std::shared_ptr<const RawBridge> bridge) {
    if (!bridge) bridge = std::make_shared<UnavailableRawBridge>();
    std::lock_guard lock(mutex);
    return std::exchange(current(), std::move(bridge));
}

}  // namespace RawBridgeRegistry
}  // namespace pax
