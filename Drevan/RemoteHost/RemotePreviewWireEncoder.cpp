#include "RemoteHost/RemotePreviewWireEncoder.h"

#include "Platform/SerialExecutor.h"
#include "Platform/ThreadPools.h"
#include "Previews/StoredPreviewJPEG.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pax {

namespace {

// The one queue every batch waits its turn on, kept for the life of the process.
SerialExecutor& wireQueue() {
    static SerialExecutor executor(&threadPool(Pool::wirePreviewEncode));
    return executor;
}

// Set by the caller's cancellation, read by the queue between previews.
class CancellationFlag {
public:
    void set() {
        std::lock_guard lock(lock_);
        cancelled_ = true;
    }
    bool isSet() const {
        std::lock_guard lock(lock_);
        return cancelled_;
    }

private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
};

std::string_view brandAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return {reinterpret_cast<const char*>(bytes.data()) + offset, 4};
}

std::vector<std::uint8_t> converted(std::vector<std::uint8_t> bytes, bool acceptsAVIF) {
    if (bytes.size() > RemotePreviewWireEncoder::byteLimit)
        throw PreviewDeliveryError(PreviewDeliveryError::Kind::tooLarge);
    const auto type = RemotePreviewWireEncoder::imageTypeIdentifier(bytes);
    if (!type) throw PreviewDeliveryError(PreviewDeliveryError::Kind::unsupportedOrInvalidImage);
    if (*type != "public.avif" || acceptsAVIF) return bytes;
    auto jpeg = makePreviewJPEG(bytes);
    if (jpeg.size() > RemotePreviewWireEncoder::byteLimit)
        throw PreviewDeliveryError(PreviewDeliveryError::Kind::tooLarge);
    return jpeg;
}

}  // namespace

std::optional<std::string_view> RemotePreviewWireEncoder::imageTypeIdentifier(
    std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return "public.jpeg";
    // An ISO base media file: its first box is `ftyp`, with the major brand
    // and, after the minor version, the compatible brands.
    if (bytes.size() < 16 || brandAt(bytes, 4) != "ftyp") return std::nullopt;
    const std::size_t boxSize = (std::size_t(bytes[0]) << 24) | (std::size_t(bytes[1]) << 16) |
                                (std::size_t(bytes[2]) << 8) | std::size_t(bytes[3]);
    if (boxSize < 16 || boxSize > bytes.size()) return std::nullopt;
    const auto major = brandAt(bytes, 8);
    if (major == "avif") return "public.avif";
    if (major == "heic" || major == "heix") return "public.heic";
    if (major != "mif1") return std::nullopt;  // sequences (avis, msf1, hevc) and other files
    bool avif = false, heic = false;
    for (std::size_t offset = 16; offset + 4 <= boxSize; offset += 4) {
        const auto brand = brandAt(bytes, offset);
        avif = avif || brand == "avif";
        heic = heic || brand == "heic" || brand == "heix";
    }
    if (avif) return "public.avif";
    if (heic) return "public.heic";
    return "public.heif";
}

QCoro::Task<PreviewTable> RemotePreviewWireEncoder::compatible(PreviewTable previews, bool acceptsAVIF,
                                                               CancellationToken cancellation) {
    if (cancellation.isCancelled()) throw CancelledError();
    auto flag = std::make_shared<CancellationFlag>();
    const auto registration = cancellation.onCancel([flag] { flag->set(); });
    auto input = std::make_shared<PreviewTable>(std::move(previews));
    auto walk = [input, flag, acceptsAVIF]() -> PreviewTable {
        std::vector<std::int64_t> ids;
        ids.reserve(input->size());
        for (const auto& entry : *input) ids.push_back(entry.first);
        std::sort(ids.begin(), ids.end());
        PreviewTable output;
        std::size_t total = 0;
        for (const auto id : ids) {
            if (flag->isSet()) throw CancelledError();
            auto bytes = converted(std::move(input->at(id)), acceptsAVIF);
            if (flag->isSet()) throw CancelledError();
            if (byteLimit - total < bytes.size())
                throw PreviewDeliveryError(PreviewDeliveryError::Kind::tooLarge);
            total += bytes.size();
            output.emplace(id, std::move(bytes));
        }
        if (flag->isSet()) throw CancelledError();
        return output;
    };
    co_return co_await wireQueue().run(walk);
}

}  // namespace pax
