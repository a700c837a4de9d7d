#include "RemoteHost/RemotePreviewWireEncoder.h"

#include "Platform/Coroutines.h"
#include "Platform/SerialExecutor.h"
#include "Platform/ThreadPools.h"
#include "Previews/StoredPreviewJPEG.h"

#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <exception>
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

bool needsConversion(std::span<const std::uint8_t> bytes, bool acceptsAVIF) {
    return !acceptsAVIF && bytes.size() <= RemotePreviewWireEncoder::byteLimit &&
           RemotePreviewWireEncoder::imageTypeIdentifier(bytes) == "public.avif";
}

std::vector<std::uint8_t> converted(std::vector<std::uint8_t> bytes, bool acceptsAVIF,
                                    const RemotePreviewWireEncoder::Conversion& toJPEG) {
    if (bytes.size() > RemotePreviewWireEncoder::byteLimit)
        throw PreviewDeliveryError(PreviewDeliveryError::Kind::tooLarge);
    const auto type = RemotePreviewWireEncoder::imageTypeIdentifier(bytes);
    if (!type) throw PreviewDeliveryError(PreviewDeliveryError::Kind::unsupportedOrInvalidImage);
    if (*type != "public.avif" || acceptsAVIF) return bytes;
    auto jpeg = toJPEG ? toJPEG(bytes) : makePreviewJPEG(bytes);
    if (jpeg.size() > RemotePreviewWireEncoder::byteLimit)
        throw PreviewDeliveryError(PreviewDeliveryError::Kind::tooLarge);
    return jpeg;
}

// One batch's previews in ascending id, converted by the walking thread and
// by helpers on the wire-preview pool side by side. Entries are taken in
// order, and none after a failure or a cancellation, so every entry before
// the first that failed has been converted: read in order, the outcome is the
// one a walk of one entry after another would give.
class BatchConversion : public std::enable_shared_from_this<BatchConversion> {
public:
    BatchConversion(PreviewTable& input, bool acceptsAVIF, std::shared_ptr<CancellationFlag> flag,
                    RemotePreviewWireEncoder::Conversion toJPEG)
        : acceptsAVIF_(acceptsAVIF), flag_(std::move(flag)), toJPEG_(std::move(toJPEG)) {
        ids_.reserve(input.size());
        for (const auto& entry : input) ids_.push_back(entry.first);
        std::sort(ids_.begin(), ids_.end());
        inputs_.reserve(ids_.size());
        for (const auto id : ids_) inputs_.push_back(std::move(input.at(id)));
        outputs_.resize(ids_.size());
        failures_.resize(ids_.size());
        taken_.assign(ids_.size(), false);
    }

    PreviewTable run() {
        std::size_t conversions = 0;
        for (const auto& bytes : inputs_) conversions += needsConversion(bytes, acceptsAVIF_) ? 1 : 0;
        // Passing previews on costs next to nothing: helpers only pay for conversions.
        const auto width =
            static_cast<std::size_t>(std::max(threadPool(Pool::wirePreviewEncode).maxThreadCount(), 1));
        const std::size_t helpers = conversions > 1 ? std::min(conversions, width) - 1 : 0;
        for (std::size_t i = 0; i < helpers; ++i) {
            const ExecutionContext helper =
                ExecutionContext::threadPool(&threadPool(Pool::wirePreviewEncode));
            helper.post([self = shared_from_this()] { self->work(); });
        }
        work();
        {
            // A helper that took no entry yet takes none from here on.
            std::unique_lock lock(lock_);
            settled_.wait(lock, [this] { return busy_ == 0; });
        }
        PreviewTable output;
        std::size_t total = 0;
        for (std::size_t index = 0; index < ids_.size(); ++index) {
            if (failures_[index]) std::rethrow_exception(failures_[index]);
            if (!taken_[index]) throw CancelledError();
            auto& bytes = outputs_[index];
            if (RemotePreviewWireEncoder::byteLimit - total < bytes.size())
                throw PreviewDeliveryError(PreviewDeliveryError::Kind::tooLarge);
            total += bytes.size();
            output.emplace(ids_[index], std::move(bytes));
        }
        if (flag_->isSet()) throw CancelledError();
        return output;
    }

private:
    void work() {
        for (;;) {
            std::size_t index = 0;
            {
                std::lock_guard lock(lock_);
                if (stopped_ || next_ == ids_.size()) return;
                if (flag_->isSet()) {
                    stopped_ = true;
                    return;
                }
                index = next_++;
                taken_[index] = true;
                ++busy_;
            }
            std::exception_ptr failure;
            std::vector<std::uint8_t> bytes;
            try {
                bytes = converted(std::move(inputs_[index]), acceptsAVIF_, toJPEG_);
                if (flag_->isSet()) throw CancelledError();
            } catch (...) {
                failure = std::current_exception();
            }
            {
                std::lock_guard lock(lock_);
                outputs_[index] = std::move(bytes);
                failures_[index] = failure;
                if (failure) stopped_ = true;
                --busy_;
            }
            settled_.notify_all();
        }
    }

    const bool acceptsAVIF_;
    const std::shared_ptr<CancellationFlag> flag_;
    const RemotePreviewWireEncoder::Conversion toJPEG_;
    std::vector<std::int64_t> ids_;
    // Each entry's slots belong to whoever took it until it is settled.
    std::vector<std::vector<std::uint8_t>> inputs_;
    std::vector<std::vector<std::uint8_t>> outputs_;
    std::vector<std::exception_ptr> failures_;
    std::mutex lock_;
    std::condition_variable settled_;
    std::vector<bool> taken_;  // under lock_, as the rest below
    std::size_t next_ = 0;
    std::size_t busy_ = 0;
    bool stopped_ = false;
};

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
                                                               CancellationToken cancellation,
                                                               Conversion toJPEG) {
    if (cancellation.isCancelled()) throw CancelledError();
    auto flag = std::make_shared<CancellationFlag>();
    const auto registration = cancellation.onCancel([flag] { flag->set(); });
    auto input = std::make_shared<PreviewTable>(std::move(previews));
    auto walk = [input, flag, acceptsAVIF, toJPEG = std::move(toJPEG)]() -> PreviewTable {
        if (flag->isSet()) throw CancelledError();
        return std::make_shared<BatchConversion>(*input, acceptsAVIF, flag, toJPEG)->run();
    };
    co_return co_await wireQueue().run(walk);
}

}  // namespace pax
